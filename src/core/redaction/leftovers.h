#pragma once
// What of each kind of hidden information a document still holds, read from its objects
// without the code that removes them: a kind it misses is still found here.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vivuruzoriz {

// `kind` is a sanitize option's name ("comments", "javascript", …); embedded files and
// hidden layers are checked on their own and give 0 here.
int kind_left(const mupdf::Document& doc, const QString& kind);

// The subtype of every comment the file still holds, however it is reached.
QStringList comments_left(const mupdf::Document& doc);

// The names of the file's layers, as a reader's layer list shows them.
QStringList layer_names(const mupdf::Document& doc);

// The pages (from 0) of a written file whose drawing, text or ink, changes when every
// layer is turned on: each still hides content.
QList<int> pages_hiding_content(const QByteArray& written);

}  // namespace vivuruzoriz

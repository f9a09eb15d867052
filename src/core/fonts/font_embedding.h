#pragma once
// Embedding fonts that a PDF only names.
#include "core/mupdf/document.h"

#include <QList>
#include <QMap>
#include <QString>

namespace vivuruzoriz {

// Base names that stand for the standard fonts; these are never embedded.
extern const QStringList BUILT_IN;

struct FontReport {
    QMap<QString, QString> embedded;  // base font name as found -> installed family
    QStringList missing;              // base names left unembedded, in order met

    QString message() const;
};

FontReport embed_fonts(mupdf::Document& doc);
// Never fails: a problem with fonts must not stop a save.
FontReport embed_quietly(mupdf::Document& doc);
bool is_built_in(const QString& font_name);

}  // namespace vivuruzoriz

#pragma once
// The texts a written file gives its content besides the letters drawn: the alternate,
// actual and expansion texts of structure elements and of the marked content of pages.
// The redaction check names them when a term is left in one.
#include "core/mupdf/document.h"

#include <QList>
#include <QString>

namespace vivuruzoriz {

struct DescribedText {
    QString holder;  // what holds it, as the report names it: "alternate text of a figure"
    QString text;
};

// Every such text of `doc`, structure elements first, then each page's marked content.
QList<DescribedText> described_texts(const mupdf::Document& doc);

}  // namespace vivuruzoriz

#pragma once
// The letters a content stream draws, as MuPDF decodes each glyph through its font's
// encoding, ToUnicode map or CMap, with every optional-content group and membership
// dictionary taken as on: what a reader shows once any layer is switched on.
#include "core/mupdf/document.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::mupdf {

struct DrawnText {
    QStringList layers;  // the named layers open around the letters, outermost first
    QString text;        // in drawing order, runs of one layer joined

    bool operator==(const DrawnText&) const = default;
};

// `contents` is a stream or an array of streams (a page's /Contents); `resources` its
// resource dictionary. One entry per set of open layers, in the order first drawn.
QList<DrawnText> drawn_text(const Document& doc, const Obj& contents, const Obj& resources);

}  // namespace vivuruzoriz::mupdf

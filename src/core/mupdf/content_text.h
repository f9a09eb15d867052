#pragma once
// The text a page's own content draws, read through MuPDF's text device with every span's
// style and letters, and the transform from unrotated page coordinates to PDF user space.
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/document.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace vivuruzoriz::mupdf {

struct StextLetter {
    char32_t c = 0;
    QPointF origin;
    QRectF bbox;
    double advance = 0;  // from the origin to the letter's end, along its baseline

    bool operator==(const StextLetter&) const = default;
};

// Consecutive letters of one line in one font, size, colour and opacity.
struct StextSpan {
    QString text;
    QString font;
    double size = 0;
    quint32 color = 0;  // 24-bit sRGB
    int flags = 0;      // 2 italic, 4 serif, 8 monospaced, 16 bold
    int alpha = 255;
    QPointF origin;  // baseline start of the first letter that is not a space
    QRectF bbox;     // the box of the letters that are not spaces (of all, when all are)
    QList<StextLetter> chars;  // filled only when letters were asked for

    bool operator==(const StextSpan&) const = default;
};

struct StextLine {
    QPointF dir;
    QRectF bbox;
    QList<StextSpan> spans;

    bool operator==(const StextLine&) const = default;
};

struct StextBlock {
    int type = 0;  // 0 text; other kinds are listed without lines
    QRectF bbox;
    QList<StextLine> lines;

    bool operator==(const StextBlock&) const = default;
};

// The text that the page's content streams draw (annotations and widgets left out), in
// unrotated page coordinates, in MuPDF's order. Invisible text (render mode 3) comes with
// alpha 0.
QList<StextBlock> page_content_text(const Document& doc, int index, bool letters);

// Unrotated page coordinates (y down) -> the page's PDF user space.
Matrix unrotated_to_pdf(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf

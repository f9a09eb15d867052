#pragma once
// Markup annotations made and drawn by MuPDF. Geometry here is in MuPDF's page space
// (the page as displayed, origin top-left, y down); the caller converts.
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>

namespace vivuruzoriz::mupdf {

struct AnnotRecipe {
    QByteArray subtype;  // "Square", "FreeText", ...
    std::optional<QRectF> rect;
    QList<QPointF> line;                  // two points
    QList<QList<QPointF>> ink;            // strokes
    QList<QPointF> vertices;
    QList<std::array<QPointF, 4>> quads;  // upper-left, upper-right, lower-left, lower-right
    std::optional<std::array<float, 3>> color;
    std::optional<std::array<float, 3>> interior;
    std::optional<float> border_width;
    bool cloudy = false;
    QByteArray line_start;  // line ending names ("None", "ClosedArrow"); empty: leave
    QByteArray line_end;
    QByteArray icon;
    std::optional<float> opacity;
    // FreeText: default appearance in Helvetica.
    float font_size = 12;
    std::array<float, 3> text_color{0, 0, 0};
    QList<QPointF> callout;  // three points in PDF space; with an open arrow at the first
    int rotate = 0;          // /Rotate of a FreeText
    QString author;
    QString contents;
    std::optional<QByteArray> file;
    QString file_name;
};

// Creates the annotation on the page (appended to /Annots), lets MuPDF draw it and returns
// its object number.
int create_annot(const Document& doc, int page, const AnnotRecipe& recipe);
// Gives the annotation a pop-up box (page space) and returns the pop-up's object number.
int set_annot_popup(const Document& doc, int page, int annot_num, const QRectF& rect);
// Draws the annotation's appearance anew from its dictionary.
void update_annot(const Document& doc, int page, int annot_num);
// The annotation alone on a transparent background, as displayed, at scale; none when the
// page holds no such annotation.
std::optional<RgbaPixels> render_annot(const Document& doc, int page, int annot_num, double scale);
// The bytes of an embedded file (its /FS dictionary).
QByteArray embedded_file(const Document& doc, const Obj& filespec);

}  // namespace vivuruzoriz::mupdf

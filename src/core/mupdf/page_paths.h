#pragma once
// The vector paths a page's content draws, read back as plain records in unrotated page
// coordinates, and content cuts: a filter over the page's content that drops chosen letters
// and paths and whitens picture pixels, leaving annotations and links alone.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <array>
#include <optional>

namespace vivuruzoriz::mupdf {

// One item of a path: "l" a line (2 points), "re" an upright rectangle (rect), "qu" a
// quadrilateral (4 corners), "c" a cubic curve (4 points).
struct PathItem {
    QByteArray kind;
    QList<QPointF> points;
    QRectF rect;
    bool operator==(const PathItem&) const = default;
};

struct PagePath {
    QList<PathItem> items;
    QRectF rect;
    QRectF painted;  // what MuPDF counts as its area: the box with the stroke's reach
    QRectF fill_painted;  // the fill's own area; null when not filled
    std::optional<std::array<double, 3>> color;  // stroke
    std::optional<std::array<double, 3>> fill;
    double width = 0;  // stroke width in page points; 0 when not stroked
    QList<double> dashes;
    bool even_odd = false;
    bool close_path = false;
    int line_join = 0;
    std::array<int, 3> line_cap{0, 0, 0};
    double stroke_opacity = 1;
    double fill_opacity = 1;
    bool operator==(const PagePath&) const = default;
};

// Every filled or stroked path of the page's content (form contents included, annotations
// left out) in drawing order; a path filled and then stroked is one record.
QList<PagePath> page_paths(const Document& doc, int index);

// Unrotated boxes of what a cut takes.
struct ContentCuts {
    QList<QRectF> letters_centred;  // letters whose box centre lies inside one go
    QList<QRectF> letters_touched;  // letters whose box meets one go
    QList<QRectF> paths_painted;    // filled or stroked paths whose painted area is one of these go
    QList<QRectF> pixels;           // picture pixels under these turn white
};

// Filters the page's content (and private copies of the forms it draws) through cuts. The
// page gets new content and resources; annotations are not touched.
void cut_page_content(Document& doc, int index, const ContentCuts& cuts);

// The same cut for letters whose box centre lies inside one of the boxes, given in the page's
// PDF user space as annotations store them.
void cut_letters_centred_in(const Document& doc, int index, const QList<QRectF>& user_boxes);

// Letters of the page's content as they are drawn: the content cut down to them, in the
// page's PDF user space, and the resources it names (the page's own font objects).
struct LiftedLetters {
    QByteArray content;
    Obj resources;
    int letters = 0;  // glyphs kept
};
// The letters whose box centre lies inside one of the boxes and whose baseline origin is one
// of the origins (unrotated page coordinates, to 0.2 pt); other text, paths, clips,
// pictures and forms (with their letters) are left out. With characters (one per origin), a letter at an origin is taken only
// when it reads as that character or as none known: TeX draws "≠" as a slash and "=" at one
// origin. A space drawn at one of blanks (origins again) is taken too, uncounted. The page
// stays as it was.
LiftedLetters lift_letters(Document& doc, int index, const QList<QRectF>& boxes, const QList<QPointF>& origins,
                           const QList<char32_t>& characters = {}, const QList<QPointF>& blanks = {});

}  // namespace vivuruzoriz::mupdf

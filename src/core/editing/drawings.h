#pragma once
// Drawn shapes of a page (rules, lines, boxes, underlines; never the page background), the
// decorations and link areas that belong to a text line, and the eraser. Removing content
// goes through our own filter of the page content, so links and comments over the area and
// the user's pending redaction marks are never touched.
#include "core/document/session.h"
#include "core/editing/edit_result.h"
#include "core/mupdf/page_paths.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>

namespace vivuruzoriz::editing {

// A path whose box covers more than this share of the crop box is the page's background.
inline constexpr double BACKGROUND_SHARE = 0.8;

// A link annotation of a page.
struct PageLink {
    int page = 0;
    QRectF from;  // unrotated page coordinates
    int xref = 0; // the annotation's object number; 0 when written directly into /Annots
    QString uri;  // empty unless it opens a web address
    bool operator==(const PageLink&) const = default;
};

struct PageDrawing {
    int page = 0;
    int index = 0;  // position among all the page's paths, skipped ones counted
    QRectF rect;    // unrotated page coordinates
    mupdf::PagePath path;

    // The path description takes no part.
    bool operator==(const PageDrawing& o) const { return page == o.page && index == o.index && rect == o.rect; }
};

QList<PageDrawing> page_drawings(const PdfSession& session, int index);
// The shapes as they stand now, found by their geometry. Throws PdfError when one is gone.
QList<PageDrawing> current_drawings(const PdfSession& session, int index, const QList<PageDrawing>& drawings);
// The link as it stands now. Throws PdfError when it is gone.
PageLink current_link(const PdfSession& session, const PageLink& link);

// Draws the path again, shifted, in front of the page content.
void redraw(mupdf::Document& doc, int page, const mupdf::PagePath& path, double dx = 0, double dy = 0);
void redraw(mupdf::Document& doc, int page, const QList<mupdf::PagePath>& paths, double dx = 0, double dy = 0);

// Removes exactly these shapes; other shapes stay where they are in the content, under their
// own clips. Throws PdfError, changing nothing, when a shape is no longer on the page as listed.
EditResult remove_drawings(PdfSession& session, int index, const QList<PageDrawing>& drawings);
// "rotate_cw", "rotate_ccw", "flip_h" or "flip_v" about each shape's centre as the reader
// sees the page; another operation throws std::invalid_argument.
EditResult transform_drawings(PdfSession& session, int index, const QList<PageDrawing>& drawings,
                              const QString& operation);
mupdf::PagePath transformed_path(const mupdf::Document& doc, int page, const mupdf::PagePath& path,
                                 const QString& operation);
EditResult recolor_drawings(PdfSession& session, int index, const QList<PageDrawing>& drawings,
                            const std::array<double, 3>& color);

// A filled bar under a text line of the given box, baseline origin, size and colour.
EditResult add_underline(PdfSession& session, int index, const QRectF& rect, const QPointF& origin, double size,
                         const std::array<double, 3>& color);
// The shapes that belong to a text line: thin rules under or through it, frames around it.
QList<PageDrawing> decorations(const QList<PageDrawing>& drawings, const QRectF& rect, double size);

QList<PageLink> page_links(const PdfSession& session, int index);
// The links lying at least half over the line's box (grown by 1).
QList<PageLink> links_over(const PdfSession& session, int page, const QRectF& rect);

struct LinkMove {
    PageLink link;
    double dx = 0;
    double dy = 0;
    int target = 0;
};
EditResult move_links(PdfSession& session, const QList<LinkMove>& moves);
EditResult delete_links(PdfSession& session, int page, const QList<PageLink>& links);

// The brush squares of an eraser stroke.
QList<QRectF> eraser_boxes(const QList<QPointF>& points, double brush);
bool touches(const mupdf::PagePath& path, const QRectF& box);
// Removes the shapes the brush touches (whole), the letters under it and whitens picture
// pixels under it; links and comments stay.
EditResult erase(PdfSession& session, int index, const QList<QPointF>& points, double brush);

}  // namespace vivuruzoriz::editing

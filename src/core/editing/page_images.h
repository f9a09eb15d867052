#pragma once
// The pictures a page draws, as placements that can be moved, resized, replaced, turned,
// mirrored, deleted and newly placed. A changed placement is cut out of the page content
// and drawn again: a moved one as the same object, a turned or replaced one as a new PNG
// picture, upright and filling its box.
#include "core/document/session.h"
#include "core/editing/edit_result.h"
#include "core/editing/page_space.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

namespace vivuruzoriz::editing {

// One drawing of an image object on a page.
struct PageImage {
    int page = 0;
    int xref = 0;      // the image object's number
    QString name;      // its resource name, without the slash
    QRectF rect;       // the box it covers, unrotated page coordinates
    bool operator==(const PageImage&) const = default;
};

// The placements of page `index` in drawing order; inline pictures are not offered.
QList<PageImage> page_images(const PdfSession& session, int index);
// The placement's picture as PNG, with its transparency.
QByteArray image_png(const PdfSession& session, const PageImage& image);

// Cuts the page content's invocations of the image's resource name. Other placements the
// cut took with it are drawn again where they were. Throws PdfError, changing nothing, when
// the page content does not draw the image itself (a form does) or the placement is gone.
EditResult remove_image_invocations(PdfSession& session, const PageImage& image);
// The same for several placements at once: each page's resource name is cut once, and only
// placements not in the list come back.
EditResult remove_image_placements(PdfSession& session, const QList<PageImage>& images);

// Deleting also takes the image's name out of the page's resources once the page no longer
// draws it, so that an image nothing else draws leaves the saved file.
EditResult delete_image(PdfSession& session, const PageImage& image);
EditResult delete_image_placements(PdfSession& session, const QList<PageImage>& images);
// Draws the PNG upright to the reader, stretched to fill rect, in front of the page content.
EditResult place_image(PdfSession& session, int index, const QRectF& rect, const QByteArray& png);
// A moved or resized placement draws the same image object (colour space, ICC profile and
// mask as they were), turned and mirrored as before, with its box at new_rect.
EditResult move_image(PdfSession& session, const PageImage& image, const QRectF& new_rect);
// The same onto page target (new_rect in that page's unrotated coordinates).
EditResult move_image_to(PdfSession& session, const PageImage& image, int target, const QRectF& new_rect);
// The matrix from the placement's unit square to unrotated page coordinates.
Matrix placement_matrix(const PdfSession& session, const PageImage& image);
// Draws the placement's image object on page target through matrix carried so that the
// placement's box becomes rect; used after the placement was cut.
EditResult redraw_image(PdfSession& session, const PageImage& image, const Matrix& matrix, int target,
                        const QRectF& rect);
// The new picture, fitted with its proportions into the old box and centred in it.
EditResult replace_image(PdfSession& session, const PageImage& image, const QByteArray& png);
// "rotate_cw", "rotate_ccw", "flip_h" or "flip_v" as the reader sees the page; any other
// operation throws std::invalid_argument.
EditResult transform_image(PdfSession& session, const PageImage& image, const QString& operation);

// Takes those of the names that the page content no longer draws out of the page's own
// resources (kept when a form of the page draws with the page's resources).
void drop_unused_image_names(mupdf::Document& doc, int page, const QSet<QString>& names);

// The placement as it stands now: the same image object and resource name over the same
// box. Throws PdfError when the page changed and it is gone.
PageImage current_image(const PdfSession& session, const PageImage& image);

}  // namespace vivuruzoriz::editing

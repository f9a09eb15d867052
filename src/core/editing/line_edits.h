#pragma once
// Changing the page's own text lines: retyping, moving (also onto another page), restyling,
// deleting and writing new lines, and lifting a group of lines, images, shapes and link
// areas and putting it down together, so that nothing put down is erased by a later lift.
// Lines are taken out exactly (remove_lines) and written again on their baseline or shifted.
#include "core/document/session.h"
#include "core/editing/drawings.h"
#include "core/editing/edit_result.h"
#include "core/editing/page_images.h"
#include "core/editing/text_lines.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>

namespace vivuruzoriz::editing {

// Offsets are unrotated page points; with a target page the object keeps its coordinates
// plus the offset on that page.
struct LineMove {
    TextLine line;
    double dx = 0;
    double dy = 0;
    std::optional<int> target;
};
struct ImageMove {
    PageImage image;
    double dx = 0;
    double dy = 0;
    std::optional<int> target;
};
struct ShapeMove {
    PageDrawing shape;
    double dx = 0;
    double dy = 0;
    std::optional<int> target;
};

// A blank text deletes the line. Throws PdfError for a text with a line feed.
EditResult replace_line(PdfSession& session, const TextLine& line, const QString& new_text);
EditResult move_line(PdfSession& session, const TextLine& line, double dx, double dy,
                     std::optional<int> target = std::nullopt);
EditResult move_group(PdfSession& session, const QList<LineMove>& lines, const QList<ImageMove>& images,
                      const QList<ShapeMove>& shapes = {}, const QList<LinkMove>& links = {});
EditResult delete_group(PdfSession& session, const QList<TextLine>& lines = {}, const QList<PageImage>& images = {},
                        const QList<PageDrawing>& shapes = {}, const QList<PageLink>& links = {});
EditResult delete_line(PdfSession& session, const TextLine& line);

struct Restyle {
    std::optional<double> size;  // 0 keeps the line's size
    std::optional<std::array<double, 3>> color;
    std::optional<QString> family;  // "sans", "serif" or "mono"
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<QString> font;  // a family name from the font list
};
EditResult restyle_line(PdfSession& session, const TextLine& line, const Restyle& style);

struct NewText {
    double size = 12;
    std::array<double, 3> color{0, 0, 0};
    QString family = QStringLiteral("sans");
    bool bold = false;
};
// point is the top-left corner in displayed page coordinates; lines split at line feeds.
EditResult add_text(PdfSession& session, int index, const QPointF& point, const QString& text,
                    const NewText& style = {});

// The line as it stands now on its page. Throws PdfError when the page changed and it is gone.
TextLine current_line(const PdfSession& session, const TextLine& line);

}  // namespace vivuruzoriz::editing

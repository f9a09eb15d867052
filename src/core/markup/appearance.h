#pragma once
// Appearance items: stamp annotations drawn from a small upright one-page PDF (the source),
// which is stored inside the annotation so the item can be remade or flattened later.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace vivuruzoriz {

inline constexpr const char* SOURCE_KEY = "VAVISource";

// A generated source's bytes: fonts subset (a failure there leaves them whole), objects
// nothing refers to removed, duplicates merged, streams compressed.
QByteArray finish_pdf(mupdf::Document& doc);
// Width and height of the source's first page in points.
QSizeF source_size(const QByteArray& source);
// The source turned counter-clockwise by angle degrees on a page that grows to fit; the
// same bytes for a multiple of 360.
QByteArray rotate_pdf(const QByteArray& source, double angle);

struct EmbeddedForm {
    int num = 0;  // object number of the Form XObject
    double width = 0;
    double height = 0;
};
// A new Form XObject in doc showing the source's first page, with /BBox [0 0 w h].
EmbeddedForm embed_form(mupdf::Document& doc, const QByteArray& source);

// The stored upright source of an appearance annotation; none for other annotations.
std::optional<QByteArray> read_source(const mupdf::Document& doc, int annot_num);
// Adds the stamp at rect (unrotated page space: origin at the crop box's top-left, y down)
// and returns its object number. The picture is upright on the page as displayed under the
// rotation turn (0, 90, 180 or 270; none: the page's rotation now). The appearance keeps the
// upright source with the turn as its /Matrix, so the item can be remade the same way up
// after its page was turned.
int add_appearance_annot(mupdf::Document& doc, int page, const QRectF& rect, const QByteArray& source,
                         const QString& name, const QString& title = {}, const QString& contents = {},
                         std::optional<int> turn = std::nullopt);
// Draws the source into the page content at rect, over the content or (overlay false) under it,
// turned as add_appearance_annot turns it, so it looks as the annotation did.
void flatten_source(mupdf::Document& doc, int page, const QRectF& rect, const QByteArray& source,
                    bool overlay = true, std::optional<int> turn = std::nullopt);
// The page rotation an appearance annotation's picture is upright under: its appearance's
// /Matrix, or for an appearance drawn turned into its content, that content's turn.
std::optional<int> appearance_turn(const mupdf::Document& doc, int annot_num);

}  // namespace vivuruzoriz

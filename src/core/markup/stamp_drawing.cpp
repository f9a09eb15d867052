/*
 * Builds a one-page PDF by appending drawing operators to a single content string, while fonts and
 * pictures go into the same document as they are drawn. Callers measure from the top-left with y
 * downward, and the methods flip y because PDF counts from the bottom-left. Later calls paint over
 * earlier ones. finish comes last: it gathers fonts, pictures and the opacity state into the
 * resources and inserts the page.
 */
#include "core/markup/stamp_drawing.h"

#include "core/markup/appearance.h"
#include "core/pages/pdf_content.h"
#include "core/storage/resources.h"
#include "core/mupdf/convert_image.h"

#include <cmath>

namespace vivuruzoriz::stamp_drawing {
namespace {

// Bezier handle length of a quarter circle, as a fraction of the radius.
constexpr double KAPPA = 0.5523;

using pdf_content::color_ops;
using pdf_content::num;

}  // namespace

Rgb mix(const Rgb& a, const Rgb& b, double t)
{
    // t isn't limited to 0..1, so a value outside runs past a or b. Channels 0.2 and 0.8 at t =
    // 0.25 give 0.35.
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

double runs_width(const QList<FaceRun>& runs, double size)
{
    double out = 0;
    for (const FaceRun& run : runs)
        out += run.face.width(run.text, size);
    return out;
}

Canvas::Canvas(double width, double height, double opacity)
    : width_(width), height_(height), opacity_(opacity), doc_(mupdf::Document::create()),
      font_dict_(doc_.new_dict(2))
{
    // One graphics state for the whole page gives every fill, stroke and text the opacity.
    content_ = "/GSStamp gs\n";
}

void Canvas::fill_rect(double x0, double y0, double x1, double y1, const Rgb& color)
{
    // The re operator wants the lower-left corner, hence y1 and not y0: on a page 100 high, y0 =
    // 10 and y1 = 30 give a corner at 70 and a height of 20.
    content_ += color_ops(color, "rg") + ' ' + num(x0) + ' ' + num(y(y1)) + ' ' + num(x1 - x0) + ' ' +
                num(y1 - y0) + " re f\n";
}

void Canvas::stroke_rect(double x0, double y0, double x1, double y1, double line_width, const Rgb& color)
{
    content_ += color_ops(color, "RG") + ' ' + num(line_width) + " w " + num(x0) + ' ' + num(y(y1)) + ' ' +
                num(x1 - x0) + ' ' + num(y1 - y0) + " re S\n";
}

void Canvas::stroke_rounded_rect(double x0, double y0, double x1, double y1, double r, double line_width,
                                 const Rgb& color)
{
    // At most half the shorter side, so neighbouring arcs can't overlap: a 40 by 10 box asked for
    // r = 8 gets 5.
    r = std::max(0.0, std::min(r, std::min(x1 - x0, y1 - y0) / 2));
    const double k = r * KAPPA;
    const double top = y(y0);
    const double bottom = y(y1);
    auto pt = [](double x, double yy) { return num(x) + ' ' + num(yy) + ' '; };
    QByteArray path = color_ops(color, "RG") + ' ' + num(line_width) + " w\n";
    path += pt(x0 + r, top) + "m\n";
    path += pt(x1 - r, top) + "l\n";
    path += pt(x1 - r + k, top) + pt(x1, top - r + k) + pt(x1, top - r) + "c\n";
    path += pt(x1, bottom + r) + "l\n";
    path += pt(x1, bottom + r - k) + pt(x1 - r + k, bottom) + pt(x1 - r, bottom) + "c\n";
    path += pt(x0 + r, bottom) + "l\n";
    path += pt(x0 + r - k, bottom) + pt(x0, bottom + r - k) + pt(x0, bottom + r) + "c\n";
    path += pt(x0, top - r) + "l\n";
    path += pt(x0, top - r + k) + pt(x0 + r - k, top) + pt(x0 + r, top) + "c\nh S\n";
    content_ += path;
}

void Canvas::stroke_polyline(const QList<QPointF>& points, bool closed, double line_width, const Rgb& color,
                             bool round)
{
    if (points.isEmpty())
        return;
    // q and Q keep the round caps and joins from leaking into later strokes, which set only colour
    // and width.
    QByteArray path = "q " + color_ops(color, "RG") + ' ' + num(line_width) + " w" +
                      (round ? " 1 J 1 j" : "") + '\n';
    for (qsizetype i = 0; i < points.size(); ++i)
        path += num(points[i].x()) + ' ' + num(y(points[i].y())) + (i == 0 ? " m\n" : " l\n");
    path += closed ? "h S Q\n" : "S Q\n";
    content_ += path;
}

void Canvas::text(const QList<FaceRun>& runs, double size, double x, double baseline, const Rgb& color,
                  double outline_width)
{
    for (const FaceRun& run : runs) {
        if (!run.face.buffer)
            throw FontError(QStringLiteral("The font %1 can't be embedded.").arg(run.face.family));
        auto it = fonts_.find(run.face.fontname);
        if (it == fonts_.end()) {
            mupdf::TextFont program = mupdf::TextFont::from_data(*run.face.buffer);
            // This must run before program is moved into fonts_ below. The key is the name that
            // the Tf operator uses.
            font_dict_.put(run.face.fontname.toLatin1().constData(), program.add_composite(doc_));
            it = fonts_.emplace(run.face.fontname, Font{run.face, std::move(program)}).first;
        }
        // toUcs4 joins surrogate pairs, so each code point gives one glyph, written as four hex
        // digits: glyph 36 becomes 0024.
        QByteArray glyphs;
        for (const uint u : run.text.toUcs4())
            glyphs += QByteArray::number(it->second.program.glyph(char32_t(u)), 16).rightJustified(4, '0');
        content_ += "q BT\n/" + run.face.fontname.toLatin1() + ' ' + num(size) + " Tf\n" + color_ops(color, "rg") + '\n';
        // Mode 2 fills and then strokes the letters; the closing Q puts the mode back.
        if (outline_width > 0)
            content_ += color_ops(color, "RG") + ' ' + num(outline_width) + " w 2 Tr\n";
        content_ += "1 0 0 1 " + num(x) + ' ' + num(y(baseline)) + " Tm\n<" + glyphs + "> Tj\nET Q\n";
        // The same advance that runs_width adds up, so text centred by that sum really is centred.
        x += run.face.width(run.text, size);
    }
}

void Canvas::picture(const QByteArray& data)
{
    const mupdf::AddedImage image = mupdf::add_image(doc_, data);
    if (!xobjects_)
        xobjects_ = doc_.new_dict(1);
    const QByteArray name = "Im" + QByteArray::number(xobjects_.dict_len());
    xobjects_.put(name.constData(), image.ref);
    // An image fills the unit square, so the matrix scales it to the page size.
    content_ += "q " + num(width_) + " 0 0 " + num(height_) + " 0 0 cm /" + name + " Do Q\n";
}

QByteArray Canvas::finish()
{
    mupdf::Obj resources = doc_.new_dict(2);
    if (!fonts_.empty())
        resources.put("Font", font_dict_);
    if (xobjects_)
        resources.put("XObject", xobjects_);
    // The content opens with /GSStamp gs, so the name put below must match it; ca covers fills and
    // CA strokes.
    mupdf::Obj state = doc_.new_dict(3);
    state.put_name("Type", "ExtGState");
    state.put_real("ca", opacity_);
    state.put_real("CA", opacity_);
    mupdf::Obj states = doc_.new_dict(1);
    states.put("GSStamp", state);
    resources.put("ExtGState", states);
    // Each call inserts a page, so finish is meant to run once per canvas.
    doc_.insert_page(-1, QRectF(0, 0, width_, height_), 0, resources, content_);
    return finish_pdf(doc_);
}

}  // namespace vivuruzoriz::stamp_drawing

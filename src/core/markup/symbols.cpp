/*
 * Turns a symbol's name, colour and size into a one-page PDF whose page is exactly the mark's box.
 * The table supplies the default sizes, and the name is looked up before anything is drawn, so an
 * unknown one throws early. Each mark is then written as PDF drawing operators, which become the
 * content of the single page.
 */
#include "core/markup/symbols.h"

#include "core/base/errors.h"
#include "core/markup/appearance.h"
#include "core/pages/pdf_content.h"

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::symbols {

const QList<Symbol> SYMBOLS = {
    {QStringLiteral("cross"), QStringLiteral("Cross"), 12.0, 12.0},
    {QStringLiteral("check"), QStringLiteral("Check Mark"), 13.0, 12.0},
    {QStringLiteral("circle"), QStringLiteral("Circle"), 24.0, 16.0},
    {QStringLiteral("line"), QStringLiteral("Line"), 36.0, 6.0},
    {QStringLiteral("dot"), QStringLiteral("Dot"), 6.0, 6.0},
};

namespace {

using pdf_content::color_ops;
using pdf_content::num;

// Bezier control distance for a quarter ellipse.
constexpr double KAPPA = 0.5522847498;

// An ellipse path inside (x0, y0, x1, y1), PDF space.
QByteArray ellipse(double x0, double y0, double x1, double y1)
{
    const double cx = (x0 + x1) / 2;
    const double cy = (y0 + y1) / 2;
    const double rx = (x1 - x0) / 2;
    const double ry = (y1 - y0) / 2;
    const double kx = rx * KAPPA;
    const double ky = ry * KAPPA;
    auto pt = [](double x, double y) { return num(x) + ' ' + num(y) + ' '; };
    // Starts at the rightmost point and runs counter-clockwise through four quarter curves back to
    // it. No paint operator is written, so the caller appends S or f.
    return pt(cx + rx, cy) + "m\n" + pt(cx + rx, cy + ky) + pt(cx + kx, cy + ry) + pt(cx, cy + ry) + "c\n" +
           pt(cx - kx, cy + ry) + pt(cx - rx, cy + ky) + pt(cx - rx, cy) + "c\n" + pt(cx - rx, cy - ky) +
           pt(cx - kx, cy - ry) + pt(cx, cy - ry) + "c\n" + pt(cx + kx, cy - ry) + pt(cx + rx, cy - ky) +
           pt(cx + rx, cy) + "c\n";
}

}  // namespace

const Symbol& lookup(const QString& name)
{
    for (const Symbol& s : SYMBOLS)
        if (s.name == name)
            return s;
    throw PdfError(QStringLiteral("Unknown symbol '%1'").arg(name));
}

QByteArray render(const QString& name, const std::array<double, 3>& color, std::optional<double> width,
                  std::optional<double> height)
{
    const Symbol& s = lookup(name);
    const double w = width.value_or(s.width);
    const double h = height.value_or(s.height);
    // The stroke is 12% of the shorter side but at least 1 point: a 12 by 12 cross gets 1.44, a 36
    // by 6 line would get 0.72 and is raised to 1.
    const double stroke = std::max(1.0, std::min(w, h) * 0.12);
    // A round cap reaches half the stroke width past its end point, so the inset is that half plus
    // 0.5: 1.22 for the default cross.
    const double pad = stroke / 2 + 0.5;
    // Points are given from the top-left with y down; the page has y up.
    auto pt = [h](double x, double y) { return num(x) + ' ' + num(h - y) + ' '; };
    // Sets both stroke and fill colour, since the dot is filled and the others are stroked.
    QByteArray content = color_ops(color, "RG") + ' ' + color_ops(color, "rg") + '\n';
    if (name == QLatin1String("cross")) {
        content += num(stroke) + " w 1 J\n" + pt(pad, pad) + "m " + pt(w - pad, h - pad) + "l S\n" +
                   pt(w - pad, pad) + "m " + pt(pad, h - pad) + "l S\n";
    } else if (name == QLatin1String("check")) {
        content += num(stroke) + " w 1 J 1 j\n" + pt(pad, 0.55 * h) + "m " + pt(0.38 * w, h - pad) + "l " +
                   pt(w - pad, pad) + "l S\n";
    } else if (name == QLatin1String("circle")) {
        content += num(stroke) + " w\n" + ellipse(pad, pad, w - pad, h - pad) + "S\n";
    } else if (name == QLatin1String("line")) {
        content += num(std::max(1.0, 0.25 * h)) + " w 1 J\n" + pt(pad, h / 2) + "m " + pt(w - pad, h / 2) + "l S\n";
    } else {  // dot
        // A fill does not spread past its path, so the dot needs no inset and touches all four
        // edges.
        content += ellipse(0, 0, w, h) + "f\n";
    }

    mupdf::Document doc = mupdf::Document::create();
    doc.insert_page(-1, QRectF(0, 0, w, h), 0, doc.new_dict(1), content);
    return finish_pdf(doc);
}

}  // namespace vivuruzoriz::symbols

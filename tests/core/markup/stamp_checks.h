#pragma once
// Looking at stamp source PDFs from outside: poppler's tools read the text, the fonts and
// the pixels (on a transparent background) back.
#include "pdf_builder.h"
#include "core/mupdf/rgba_pictures.h"

#include <QSizeF>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <cmath>

namespace vivuruzoriz::test {

inline bool poppler_available()
{
    return tool_available("pdftotext") && tool_available("pdffonts") && tool_available("pdftocairo");
}

inline QString pdf_text(const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString file = write_file(dir, "t.pdf", pdf);
    QByteArray out;
    if (run_tool("pdftotext", {file, "-"}, &out) != 0)
        return QStringLiteral("<pdftotext failed>");
    return QString::fromUtf8(out).simplified();
}

inline QString pdf_fonts(const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString file = write_file(dir, "t.pdf", pdf);
    QByteArray out;
    run_tool("pdffonts", {file}, &out);
    return QString::fromUtf8(out);
}

// Straight RGBA pixels of the first page on a transparent background.
struct Picture {
    mupdf::RgbaPicture px;
    double scale = 1;  // pixels per point

    std::array<int, 4> at(double x, double y) const
    {
        const int ix = std::clamp(int(x * scale), 0, px.width - 1);
        const int iy = std::clamp(int(y * scale), 0, px.height - 1);
        const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + (iy * px.width + ix) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    int alpha(double x, double y) const { return at(x, y)[3]; }
    // Opaque enough and within tolerance of the colour (0 to 1 channels).
    bool is(double x, double y, const std::array<double, 3>& c, int tolerance = 14) const
    {
        const auto p = at(x, y);
        if (p[3] < 200)
            return false;
        for (int k = 0; k < 3; ++k)
            if (std::abs(p[k] - int(std::lround(c[k] * 255))) > tolerance)
                return false;
        return true;
    }
};

inline Picture pdf_picture(const QByteArray& pdf, double dpi = 288)
{
    QTemporaryDir dir;
    const QString file = write_file(dir, "t.pdf", pdf);
    const QString base = dir.filePath("shot");
    Picture pic;
    pic.scale = dpi / 72.0;
    if (run_tool("pdftocairo", {"-png", "-transp", "-singlefile", "-r", QString::number(dpi), file, base}) == 0)
        pic.px = mupdf::decode_picture(read_file(base + ".png"));
    return pic;
}

inline bool near_size(const QSizeF& a, const QSizeF& b, double tolerance = 1e-3)
{
    return std::abs(a.width() - b.width()) < tolerance && std::abs(a.height() - b.height()) < tolerance;
}

}  // namespace vivuruzoriz::test

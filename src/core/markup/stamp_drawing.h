#pragma once
// Drawing a stamp's one page: paths, gradient strips and text in the program's own fonts,
// in points measured from the page's top-left corner with y downward.
#include "core/fonts/fallback.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/convert_text.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <map>

namespace vivuruzoriz::stamp_drawing {

using Rgb = std::array<double, 3>;

// a + (b - a) * t on each channel.
Rgb mix(const Rgb& a, const Rgb& b, double t);

// Advance width of runs laid one after another.
double runs_width(const QList<FaceRun>& runs, double size);

class Canvas {
public:
    // Everything is drawn at `opacity` (fills, strokes and text alike).
    Canvas(double width, double height, double opacity);

    double width() const { return width_; }
    double height() const { return height_; }

    void fill_rect(double x0, double y0, double x1, double y1, const Rgb& color);
    // A rectangle with rounded corners of radius r.
    void stroke_rounded_rect(double x0, double y0, double x1, double y1, double r, double line_width,
                             const Rgb& color);
    void stroke_rect(double x0, double y0, double x1, double y1, double line_width, const Rgb& color);
    // Round caps and joins.
    void stroke_polyline(const QList<QPointF>& points, bool closed, double line_width, const Rgb& color,
                         bool round = false);

    // Runs at a baseline one after another from x, each in its own face, embedded as a subset
    // on first use; an outline of outline_width (0: none) is stroked in the same colour.
    void text(const QList<FaceRun>& runs, double size, double x, double baseline, const Rgb& color,
              double outline_width = 0);

    // The picture stretched over the whole page, its transparency kept.
    void picture(const QByteArray& data);

    // The finished source PDF (fonts subset, streams compressed).
    QByteArray finish();

private:
    double y(double top_down) const { return height_ - top_down; }

    double width_;
    double height_;
    double opacity_;
    mupdf::Document doc_;
    QByteArray content_;
    struct Font {
        Face face;
        mupdf::TextFont program;
    };
    std::map<QString, Font> fonts_;  // by resource name
    mupdf::Obj font_dict_;
    mupdf::Obj xobjects_;
};

}  // namespace vivuruzoriz::stamp_drawing

#pragma once
// A PowerPoint (.pptx) package of our own: one blank-layout slide per page, each a picture
// stretched over the slide with text boxes on top.
#include "core/output/office_zip.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

namespace vivuruzoriz::output {

struct SlideRun {
    QString text;
    double size = 12;  // points
    bool bold = false;
    bool italic = false;
    quint32 srgb = 0;
    QString typeface;  // empty: the theme's
};

// The box never wraps its lines: each paragraph is one line of the page, sized to fit.
struct SlideTextBox {
    QRect box;  // EMU
    QList<QList<SlideRun>> paragraphs;
    // Each paragraph's exact line height in points, so the lines land where the page has
    // them; a missing or zero entry leaves the font's own.
    QList<double> line_heights;
    // Paragraphs read right to left (set flush right); a missing entry is left to right.
    QList<bool> right_to_left;
};

struct Slide {
    QByteArray png;  // the picture over the whole slide
    QList<SlideTextBox> text_boxes;
};

// Slides go into the ZIP file as they come, so only one page picture is held at a time.
class PptxWriter {
public:
    // The slide size in EMU. Throws PdfError when the file can't be made.
    PptxWriter(const QString& path, qint64 width, qint64 height);
    PptxWriter(const PptxWriter&) = delete;
    PptxWriter& operator=(const PptxWriter&) = delete;

    void add(const Slide& slide);
    // Writes the presentation's other parts and closes the file.
    void finish();

private:

    OfficeZip zip_;
    qint64 width_;
    qint64 height_;
    int slides_ = 0;
};

}  // namespace vivuruzoriz::output

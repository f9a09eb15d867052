// PowerPoint slides and Word 97-2003 output.
#include "core/mupdf/convert_text.h"
#include "core/mupdf/export_writers.h"
#include "core/mupdf/pages_copy.h"
#include "core/mupdf/redact_apply.h"
#include "core/mupdf/structured_text.h"
#include "core/output/font_kinds.h"
#include "core/output/page_text_tidy.h"
#include "core/output/export_formats.h"
#include "core/output/export_word.h"
#include "core/output/pptx_writer.h"
#include "core/output/windows_office.h"
#include "core/text/bidi_line.h"
#include "core/text/reading_order.h"
#include "core/base/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::output {
namespace {

const QString STAGE = QStringLiteral("Exporting page");
constexpr double EMU_PER_POINT = 12700;
// PowerPoint opens slides from 1 inch to 56 inches a side.
constexpr qint64 MIN_SLIDE = 914400;
constexpr qint64 MAX_SLIDE = 51206400;
// The slides' text is set in Arial, Times New Roman or Courier New by the page font's kind:
// their widths are Helvetica's, Times' and Courier's, so the boxes are sized with metrics the
// reader's font shares (LibreOffice's stand-ins for them have the same widths).
const QString SANS_FACE = QStringLiteral("Arial");
const QString SERIF_FACE = QStringLiteral("Times New Roman");
const QString MONO_FACE = QStringLiteral("Courier New");
// Room left for a reader's rounding when a line is shrunk to fit its box.
constexpr double FIT_MARGIN = 0.96;
constexpr double OVERHANG = 1.02;

// Latin ligatures (U+FB00-U+FB06) as their letters: a slide's text is read and edited as text.
QString spelled(const QString& text)
{
    static const char16_t* const LETTERS[] = {u"ff", u"fi", u"fl", u"ffi", u"ffl", u"\u017Ft", u"st"};
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u >= 0xFB00 && u <= 0xFB06)
            out += QString::fromUtf16(LETTERS[u - 0xFB00]);
        else
            out += ch;
    }
    return out;
}

struct SlideFonts {
    mupdf::TextFont sans = mupdf::TextFont::standard("Helvetica");
    mupdf::TextFont sans_bold = mupdf::TextFont::standard("Helvetica-Bold");
    mupdf::TextFont serif = mupdf::TextFont::standard("Times-Roman");
    mupdf::TextFont serif_bold = mupdf::TextFont::standard("Times-Bold");
    mupdf::TextFont serif_italic = mupdf::TextFont::standard("Times-Italic");
    mupdf::TextFont serif_bold_italic = mupdf::TextFont::standard("Times-BoldItalic");
    mupdf::TextFont mono = mupdf::TextFont::standard("Courier");

    const mupdf::TextFont& font(const SlideRun& run) const
    {
        if (run.typeface == MONO_FACE)
            return mono;
        if (run.typeface == SERIF_FACE)
            return run.bold ? (run.italic ? serif_bold_italic : serif_bold) : (run.italic ? serif_italic : serif);
        return run.bold ? sans_bold : sans;
    }

    // The run's width in points at its size.
    double width(const SlideRun& run) const
    {
        const mupdf::TextFont& f = font(run);
        const int fallback = f.glyph(U'n');
        double em = 0;
        for (QChar ch : run.text) {
            const int g = f.glyph(ch.unicode());
            em += f.advance(g > 0 ? g : fallback);
        }
        return em * run.size;
    }
};

const QString& face_of(int flags)
{
    if (flags & mupdf::SPAN_MONOSPACED)
        return MONO_FACE;
    return (flags & mupdf::SPAN_SERIF) ? SERIF_FACE : SANS_FACE;
}

// One line of a slide's text: the page's lines that share a baseline (a heading's number and
// its title), left to right.
struct Row {
    QRectF box;  // page points
    QList<SlideRun> runs;
    bool right_to_left = false;
    // The bottom of the row's text at its own size: a raised footnote mark or a lowered
    // index doesn't move it, so the pitch from row to row stays the page's.
    double body_bottom = 0;
};

// The block's text as rows from top to bottom, in page points.
QList<Row> rows_of(const mupdf::PageBlock& block, const mupdf::Affine& to_display)
{
    QList<std::pair<QRectF, const mupdf::PageLine*>> lines;
    for (const mupdf::PageLine& line : block.lines)
        if (std::any_of(line.spans.begin(), line.spans.end(), [](const mupdf::PageSpan& s) { return !s.text.trimmed().isEmpty(); }))
            lines.append({to_display.map_rect(line.box), &line});
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first.top() < b.first.top(); });
    QList<Row> rows;
    QList<QList<std::pair<QRectF, const mupdf::PageLine*>>> members;
    for (const auto& line : lines) {
        const double middle = line.first.center().y();
        int row = -1;
        for (int r = 0; r < rows.size() && row < 0; ++r) {
            if (middle > rows[r].box.top() && middle < rows[r].box.bottom() &&
                rows[r].box.center().y() > line.first.top() && rows[r].box.center().y() < line.first.bottom())
                row = r;
        }
        if (row < 0) {
            rows.append(Row{line.first, {}});
            members.append(QList<std::pair<QRectF, const mupdf::PageLine*>>{});
            row = int(rows.size()) - 1;
        }
        rows[row].box = rows[row].box.united(line.first);
        members[row].append(line);
    }
    for (int r = 0; r < rows.size(); ++r) {
        double size = 0;
        for (const auto& [box, line] : members[r])
            for (const mupdf::PageSpan& span : line->spans)
                if (!span.text.trimmed().isEmpty())
                    size = std::max(size, span.size);
        rows[r].body_bottom = rows[r].box.bottom();
        bool found = false;
        for (const auto& [box, line] : members[r])
            for (const mupdf::PageSpan& span : line->spans)
                if (!span.text.trimmed().isEmpty() && span.size >= 0.9 * size) {
                    const double bottom = to_display.map_rect(span.box).bottom();
                    rows[r].body_bottom = found ? std::max(rows[r].body_bottom, bottom) : bottom;
                    found = true;
                }
    }
    for (int r = 0; r < rows.size(); ++r) {
        // The pieces in the line's reading order: a right-to-left line's from its right end.
        std::stable_sort(members[r].begin(), members[r].end(),
                         [&](const auto& a, const auto& b) { return a.first.left() < b.first.left(); });
        QStringList texts;
        for (const auto& [box, line] : members[r]) {
            QString text;
            for (const mupdf::PageSpan& span : line->spans)
                text += span.text;
            texts.append(text);
        }
        const LineOrder reading = reading_sequence(texts);
        rows[r].right_to_left = reading.right_to_left;
        QList<std::pair<QRectF, const mupdf::PageLine*>> ordered;
        for (const int k : reading.order)
            ordered.append(members[r][k]);
        members[r] = ordered;
        QRectF before;
        for (const auto& [box, line] : members[r]) {
            const double gap = before.isNull() ? 0 : gap_between(before, box);
            before = box;
            for (const mupdf::PageSpan& span : line->spans) {
                if (span.text.isEmpty())
                    continue;
                const SlideRun run{spelled(span.text), std::max(1.0, span.size), (span.flags & mupdf::SPAN_BOLD) != 0,
                                   (span.flags & mupdf::SPAN_ITALIC) != 0, span.srgb, face_of(span.flags)};
                QList<SlideRun>& runs = rows[r].runs;
                // Lines side by side are one line of the slide, a space apart; a full stop
                // set in a font of its own stays with the word it touches.
                const bool touching = gap < 0.1 * box.height() && run.text.front().isPunct() &&
                                      run.text.front().category() != QChar::Punctuation_Open;
                if (&span == &line->spans.front() && !runs.isEmpty() && !runs.back().text.endsWith(QLatin1Char(' ')) &&
                    !run.text.startsWith(QLatin1Char(' ')) && !touching)
                    runs.back().text += QLatin1Char(' ');
                runs << run;
            }
        }
    }
    return rows;
}

// The block as a text box on the slide: kx, ky turn page points into slide points. The font
// shrinks where the widest line would not fit the box, and each line gets the height its
// place on the page leaves it, so the box ends where the block ends.
SlideTextBox text_box(const mupdf::PageBlock& block, const mupdf::Affine& to_display, double kx, double ky,
                      const SlideFonts& fonts, QSizeF slide)
{
    const QRectF page_box = to_display.map_rect(block.box);
    const QRectF box = QRectF(page_box.left() * kx, page_box.top() * ky, std::max(page_box.width(), 4.0) * kx,
                              std::max(page_box.height(), 4.0) * ky)
                           .intersected(QRectF(QPointF(0, 0), slide));
    const QList<Row> rows = rows_of(block, to_display);
    double widest = 0;
    for (const Row& row : rows) {
        double width = 0;
        for (const SlideRun& run : row.runs)
            width += fonts.width(run) * ky;
        widest = std::max(widest, width);
    }
    // A line as wide as its box, give or take the glyphs' side bearings, stays as it is.
    const double fit = widest > box.width() * OVERHANG ? FIT_MARGIN * box.width() / widest : 1.0;
    SlideTextBox out;
    out.box = QRect(int(box.left() * EMU_PER_POINT), int(box.top() * EMU_PER_POINT), int(box.width() * EMU_PER_POINT),
                    int(box.height() * EMU_PER_POINT));
    for (int r = 0; r < rows.size(); ++r) {
        // A line's height is its pitch from the line above, so the space between lines stays
        // above each and the last line ends with the block; lines set closer than their size
        // keep to their pitch, as on the page.
        double height = (r == 0 ? rows[r].box.height() : rows[r].body_bottom - rows[r - 1].body_bottom) * ky;
        QList<SlideRun> runs = rows[r].runs;
        for (SlideRun& run : runs) {
            run.size = std::max(1.0, run.size * ky * fit);
            if (r > 0)
                run.size = std::min(run.size, std::max(height, 1.0));
            else
                height = std::max(height, run.size);
        }
        out.paragraphs << runs;
        out.line_heights << std::max(height, 1.0);
        out.right_to_left << rows[r].right_to_left;
    }
    return out;
}

}  // namespace

QString export_pptx(mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                    const ExportOptions& options, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const int total = int(pages.size());
    const QSizeF first = doc.page_bounds(pages[0]).size();
    const qint64 slide_w = std::clamp(qint64(first.width() * EMU_PER_POINT), MIN_SLIDE, MAX_SLIDE);
    const qint64 slide_h = std::clamp(qint64(first.height() * EMU_PER_POINT), MIN_SLIDE, MAX_SLIDE);

    // The pages without their text: what is left is the slide pictures.
    mupdf::Document scratch = mupdf::Document::create();
    QList<int> positions;
    for (int n = 0; n < total; ++n)
        positions << n;
    mupdf::copy_pages(scratch, doc, pages, positions, mupdf::OutsideTargets::Dropped);
    for (int n = 0; n < total; ++n)
        mupdf::remove_page_text(scratch, n);

    const SlideFonts fonts;
    FontKinds kinds(doc);
    {
        AtomicTarget out(target);
        PptxWriter pptx(out.temp(), slide_w, slide_h);
        for (int n = 0; n < total; ++n) {
            tick(progress, n, total, STAGE);
            Slide slide;
            slide.png = mupdf::png_bytes(render(scratch, n, options.dpi), options.dpi);
            mupdf::StructuredText page = mupdf::structured_text(doc, pages[n]);
            tidy_page_text(page);
            kinds.apply(pages[n], page);
            const double kx = double(slide_w) / EMU_PER_POINT / page.size.width();
            const double ky = double(slide_h) / EMU_PER_POINT / page.size.height();
            const QSizeF slide_size(slide_w / EMU_PER_POINT, slide_h / EMU_PER_POINT);
            // The boxes in the page's reading order, which screen readers and Tab follow.
            for (const int b : block_order(page)) {
                const mupdf::PageBlock& block = page.blocks[b];
                if (block.kind != mupdf::PageBlockKind::Text || block.box.isEmpty())
                    continue;
                slide.text_boxes << text_box(block, page.to_display, kx, ky, fonts, slide_size);
            }
            pptx.add(slide);
        }
        pptx.finish();
        scratch.close();
        out.commit();
    }
    tick(progress, total, total, STAGE);
    return target;
}

QString export_doc(mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                   const ExportOptions& options, const Progress& progress, QStringList* notes)
{
    const QList<int> pages = check_pages(doc, pages_in);
    if (!office::available(QStringLiteral("word")))
        throw PdfError(QStringLiteral("Word 97-2003 needs Microsoft Word on this computer."));
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-word-XXXXXX")));
    if (!work.isValid())
        throw PdfError(QStringLiteral("A working folder for Microsoft Word couldn't be made: %1").arg(work.errorString()));
    const QString docx = work.filePath(QStringLiteral("document.docx"));
    const QString old = work.filePath(QStringLiteral("document.doc"));
    export_docx(doc, pages, docx, options, progress, notes);
    tick(progress, 0, 0, QStringLiteral("Saving as Word 97-2003 with Microsoft Word…"));
    office::word_save_as(docx, old, office::WORD_97_2003);
    QFile in(old);
    if (!in.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Microsoft Word didn't write the Word 97-2003 file."));
    {
        AtomicTarget out(target);
        storage::write_into_reserved(out.temp(), in.readAll());
        out.commit();
    }
    return target;
}

}  // namespace vivuruzoriz::output

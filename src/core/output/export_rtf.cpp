/*
 * Writes pages as one RTF document. The exporter turns each paragraph of a page's reading order,
 * or each picture, into a self-contained group and appends it to an RtfBuilder, which numbers
 * fonts and colours as the runs ask for them. Those tables stand at the head of an RTF file, so
 * document() can be called only after the last page. Pages that need recognition take a shorter
 * path, plain text in font 0 without styles.
 */
#include "core/output/font_kinds.h"
#include "core/output/page_text_tidy.h"
#include "core/output/export_rtf.h"
#include "core/output/page_flow.h"

#include "core/output/export_formats.h"
#include "core/text/bidi_line.h"
#include "core/text/reading_order.h"
#include "core/base/files.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::output {
namespace {

// In the default rounding mode halves go to the even neighbour: 22.5 gives 22 and 23.5 gives 24.
long long even_round(double v)
{
    return (long long)std::nearbyint(v);
}

// The monospaced flag is tested first, so a font flagged both monospaced and serif is "fmodern".
QString family_word(int flags)
{
    if (flags & mupdf::SPAN_MONOSPACED)
        return QStringLiteral("fmodern");
    if (flags & mupdf::SPAN_SERIF)
        return QStringLiteral("froman");
    return QStringLiteral("fswiss");
}

}  // namespace

QString clean_font_name(const QString& name)
{
    // A subset font carries six capitals and a plus sign before its name: "ABCDEF+Arial-BoldMT"
    // becomes "Arial-BoldMT" here and "Arial" once the style is cut off below.
    static const QRegularExpression subset(QStringLiteral("^[A-Z]{6}\\+"));
    QString out = name;
    out.remove(subset);
    out = out.section(QLatin1Char(','), 0, 0).section(QLatin1Char('-'), 0, 0);
    // Nothing is left of a name such as "-Bold", and the font table needs a name.
    return out.isEmpty() ? QStringLiteral("Helvetica") : out;
}

QString rtf_escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += QLatin1Char('\\');
            out += ch;
        } else if (u == '\t') {
            // The space ends the control word and is swallowed by the reader, so it adds no blank.
            out += QStringLiteral("\\tab ");
        } else if (u >= 32 && u <= 127) {
            out += ch;
        } else if (u < 32) {
            continue;
        } else {
            out += QStringLiteral("\\u%1?").arg(int(qint16(u)));
        }
    }
    return out;
}

// Fonts are keyed by their cleaned name, so the bold and regular cuts of a family share one
// number; the runs carry the style as \b and \i. The flags of the first caller settle the family
// word.
int RtfBuilder::font(const QString& name, int flags)
{
    const QString clean = clean_font_name(name.isEmpty() ? QStringLiteral("Helvetica") : name);
    const auto it = font_numbers_.constFind(clean);
    if (it != font_numbers_.constEnd())
        return *it;
    // The number is the entry's place in fonts_, which document() writes as \fN, so entries must
    // keep their order.
    const int number = int(fonts_.size());
    fonts_.append({clean, family_word(flags)});
    font_numbers_.insert(clean, number);
    return number;
}

int RtfBuilder::color(quint32 srgb)
{
    srgb &= 0xffffff;
    // Black is entry 0, the empty one that document() opens the colour table with, which means the
    // reader's automatic colour.
    if (srgb == 0)
        return 0;
    const qsizetype at = colors_.indexOf(srgb);
    // Entry 0 is taken, so the first colour stored is number 1.
    if (at >= 0)
        return int(at) + 1;
    colors_.append(srgb);
    return int(colors_.size());
}

QString RtfBuilder::document() const
{
    QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl");
    // Font 0 must exist even when no run asked for a font: \deff0 and the recognised text both
    // name it.
    if (fonts_.isEmpty())
        out += QStringLiteral("{\\f0\\fswiss Helvetica;}");
    for (int i = 0; i < fonts_.size(); ++i)
        out += QStringLiteral("{\\f%1\\%2 %3;}").arg(i).arg(fonts_[i].second, rtf_escape(fonts_[i].first));
    out += QStringLiteral("}{\\colortbl ;");
    for (quint32 c : colors_)
        out += QStringLiteral("\\red%1\\green%2\\blue%3;").arg((c >> 16) & 0xff).arg((c >> 8) & 0xff).arg(c & 0xff);
    out += QStringLiteral("}\\viewkind4\n");
    out += body_;
    out += QLatin1Char('}');
    return out;
}

QString rtf_image(const mupdf::PageBlock& block, double max_width)
{
    if (block.image.isEmpty())
        return {};
    // Anything but "jpeg" is declared as PNG.
    const QString kind = block.image_type == QLatin1String("jpeg") ? QStringLiteral("jpegblip") : QStringLiteral("pngblip");
    double w = block.box.width();
    double h = block.box.height();
    // A picture 600 by 300 points with 540 to spare becomes 540 by 270. The height is scaled first
    // because it needs the old width.
    if (w > max_width && w > 0) {
        h = h * max_width / w;
        w = max_width;
    }
    // The goal sizes are in twips, 20 to a point, so 540 points is 10800.
    return QStringLiteral("{\\pard\\sa120{\\pict\\%1\\picwgoal%2\\pichgoal%3\n%4}\\par}\n")
        .arg(kind)
        .arg(even_round(w * 20))
        .arg(even_round(h * 20))
        .arg(QString::fromLatin1(block.image.toHex()));
}

QString export_rtf(mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                   const ExportOptions& options, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const std::optional<PageRecognizer> ocr = options.ocr_missing_text ? current_recognizer() : std::nullopt;
    // Stops before a page is read or the target is opened.
    if (options.ocr_missing_text && !ocr)
        throw OcrUnavailable();
    RtfBuilder rtf;
    FontKinds kinds(doc);
    const int total = int(pages.size());
    static const QRegularExpression blank_line(QStringLiteral("\n\n"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total);
        if (n > 0)
            rtf.append(QStringLiteral("\\page\n"));
        if (ocr && ocr->needs_ocr(doc, pages[n])) {
            const QString text = ocr->page_text(doc, pages[n], options.ocr_language);
            for (const QString& part : text.split(blank_line)) {
                if (part.trimmed().isEmpty())
                    continue;
                QString flat = part;
                // Single line breaks must become spaces here, since rtf_escape drops control
                // characters and would run the words together.
                flat.replace(spaces, QStringLiteral(" "));
                rtf.append(QStringLiteral("{\\pard\\sa120\\f0\\fs22 ") + rtf_escape(flat) + QStringLiteral("\\par}\n"));
            }
            continue;
        }
        mupdf::StructuredTextOptions opts;
        opts.images = true;
        // rtf_image writes nothing for a block without its bytes.
        opts.image_bytes = true;
        mupdf::StructuredText page = mupdf::structured_text(doc, pages[n], opts);
        tidy_page_text(page);
        kinds.apply(pages[n], page);
        const double usable = page.size.width() - 72;
        // Fonts go by the family their program names (Noto Naskh Arabic, not NotoNaskhArabic),
        // which readers find installed.
        const auto font_name = [&](const QString& font) {
            const QString family = kinds.family(font);
            return family.isEmpty() ? font : family;
        };
        // A paragraph of the reading order is one RTF paragraph: its printed lines run on.
        for (const QList<OrderedLine>& lines : ordered_paragraphs(page)) {
            if (lines.front().picture()) {
                rtf.append(rtf_image(page.blocks[lines.front().parts.front().block], usable));
                continue;
            }
            QString runs;
            QString plain;     // the paragraph's text so far
            bool gap = false;  // a blank is owed before the next text
            bool line_start = false;
            QRectF before;     // the piece before, in reading order
            bool ends_blank = false;
            bool right_to_left = false;  // the paragraph's direction: that of its first line
            for (OrderedLine line : lines) {
                const bool line_rtl = in_reading_direction(page, line);
                // Runs stay empty until some text is written, so a leading line without text
                // doesn't settle the direction.
                if (runs.isEmpty())
                    right_to_left = line_rtl;
                gap = !runs.isEmpty();
                line_start = !runs.isEmpty();
                for (qsizetype p = 0; p < line.parts.size(); ++p) {
                    const mupdf::PageLine& part = page.blocks[line.parts[p].block].lines[line.parts[p].line];
                    // Pieces 12 points high get a blank between them when they stand more than 1.2
                    // points apart.
                    if (p > 0 && gap_between(before, part.box) > 0.1 * part.box.height())
                        gap = true;
                    before = part.box;
                    for (const mupdf::PageSpan& span : part.spans) {
                        QString text = span.text;
                        if (text.isEmpty())
                            continue;
                        // A word broken at the line's end is joined, its hyphen dropped.
                        if (line_start && broken_word(plain, text)) {
                            plain.chop(1);
                            runs.chop(2);  // "-}": a hyphen is written as itself
                            // The chop took the closing brace along with the hyphen, so it is put
                            // back: "{… exam-}" becomes "{… exam}", and "ple" follows in a run of
                            // its own.
                            runs += QLatin1Char('}');
                            gap = false;
                        }
                        // Only the first span with text on a line can complete a broken word.
                        line_start = false;
                        if (gap && !runs.isEmpty() && !text.startsWith(QLatin1Char(' ')) && !ends_blank)
                            text.prepend(QLatin1Char(' '));
                        gap = false;
                        plain += text;
                        ends_blank = text.endsWith(QLatin1Char(' '));
                        const double size = span.size > 0 ? span.size : 11;
                        // \fs counts half-points: 11.5 points is 23, and nothing goes below 2.
                        QString run = QStringLiteral("{\\f%1\\fs%2\\cf%3")
                                          .arg(rtf.font(font_name(span.font), span.flags))
                                          .arg(std::max<long long>(2, even_round(size * 2)))
                                          .arg(rtf.color(span.srgb));
                        // Readers lay out and shape a run by its direction, and take its
                        // font and size from the associated ones when it runs right to left.
                        if (has_right_to_left(text))
                            run += QStringLiteral("\\rtlch\\af%1\\afs%2")
                                       .arg(rtf.font(font_name(span.font), span.flags))
                                       .arg(std::max<long long>(2, even_round(size * 2)));
                        else if (right_to_left)
                            run += QStringLiteral("\\ltrch");
                        if (span.flags & mupdf::SPAN_BOLD)
                            run += QStringLiteral("\\b");
                        if (span.flags & mupdf::SPAN_ITALIC)
                            run += QStringLiteral("\\i");
                        // The space ends the last control word; without it the text's first
                        // letters would be read as part of that word.
                        run += QLatin1Char(' ') + rtf_escape(text) + QLatin1Char('}');
                        runs += run;
                    }
                }
            }
            if (!runs.isEmpty())
                rtf.append(QStringLiteral("{\\pard%1\\sa120 ").arg(right_to_left ? QStringLiteral("\\rtlpar") : QString()) +
                           runs + QStringLiteral("\\par}\n"));
        }
    }
    {
        AtomicTarget out(target);
        storage::write_into_reserved(out.temp(), rtf.document().toLatin1());
        out.commit();
    }
    tick(progress, total, total);
    return target;
}

}  // namespace vivuruzoriz::output

#include "core/output/export_formats.h"

#include "core/mupdf/content_objects.h"
#include "core/mupdf/structured_text.h"
#include "core/navigation/destinations.h"
#include "core/output/font_kinds.h"
#include "core/output/page_flow.h"
#include "core/output/page_text_tidy.h"
#include "core/output/jpeg2000_writer.h"
#include "core/redaction/tag_texts.h"
#include "core/text/bidi_line.h"
#include "core/text/reading_order.h"
#include "core/base/files.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::output {

namespace {

const QString STAGE = QStringLiteral("Exporting page");

bool xml_allowed(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Drops characters XML 1.0 forbids, raw or as character references.
QString xml_clean(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += ch;
            out += text[++i];
            continue;
        }
        if (ch.isSurrogate() || !xml_allowed(ch.unicode()))
            continue;
        out += ch;
    }
    static const QRegularExpression refs(QStringLiteral("&#(x[0-9a-fA-F]+|[0-9]+);"));
    QString result;
    qsizetype last = 0;
    for (auto it = refs.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString code = m.captured(1);
        bool ok = false;
        const qulonglong v = code.startsWith(QLatin1Char('x')) ? code.mid(1).toULongLong(&ok, 16) : code.toULongLong(&ok, 10);
        if (ok && v <= 0x10FFFF && xml_allowed(char32_t(v)))
            continue;
        result += QStringView(out).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
    }
    if (last == 0)
        return out;
    result += QStringView(out).mid(last);
    return result;
}

// Blocks in reading order: columns one after the other.
QList<mupdf::PageBlock> sorted_blocks(const mupdf::StructuredText& page)
{
    QList<mupdf::PageBlock> out;
    for (int b : block_order(page))
        out.append(page.blocks[b]);
    return out;
}

void write_text_file(const QString& target, const QString& text)
{
    AtomicTarget out(target);
    storage::write_into_reserved(out.temp(), text.toUtf8());
    out.commit();
}

QString html_escape(const QString& text)
{
    QString out = xml_escape(text, true);
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

QString num1(double v)
{
    return QString::number(v, 'f', 1);
}

// Where a link leads in the exported page: a web address, or the section of a page.
QString link_target(const FlowLink& link)
{
    return link.page >= 0 ? QStringLiteral("#page-%1").arg(link.page + 1) : link.uri;
}

// The kind of face a run is set in, as the web page's classes name it.
QString face_kind(int flags)
{
    if (flags & mupdf::SPAN_MONOSPACED)
        return QStringLiteral("mono");
    return (flags & mupdf::SPAN_SERIF) ? QStringLiteral("serif") : QStringLiteral("sans");
}

double area(const QRectF& r)
{
    return r.isEmpty() ? 0 : r.width() * r.height();
}

// Some producers draw a picture as an artifact and tag apart from it an element that says
// where the picture stands and what it shows: a picture without an alternate text of its own
// takes the /Alt of such an element on its page that covers the same place.
void alts_of_placed(const mupdf::Document& doc, int index, PageFlow& flow, const QList<PlacedElement>& placed)
{
    if (placed.isEmpty())
        return;
    const mupdf::Obj page = doc.page_object(index).resolve();
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, index);
    for (FlowItem& item : flow.items) {
        if (item.kind != FlowKind::Picture || !item.picture.alt.isEmpty())
            continue;
        const QRectF& box = item.picture.box;
        double best = 0;
        for (const PlacedElement& p : placed) {
            const mupdf::Obj alt = p.element.resolve().get("Alt").resolve();
            if (p.page.raw() != page.raw() || !alt.is_string() || alt.text().trimmed().isEmpty())
                continue;
            const QRectF there = to_page_space(boxes, p.box);
            const double shared = area(there.intersected(box));
            if (shared > best && shared > 0.5 * std::max(area(there), area(box))) {
                best = shared;
                item.picture.alt = alt.text().trimmed();
            }
        }
    }
}

// Runs as HTML: bold, italics and links kept; a footnote's mark raised; runs in another kind
// of face than the body's (serif, sans-serif, fixed width) in a face of their kind.
QString runs_html(const QList<FlowRun>& runs, const PageFlow& flow, const QString& body_face)
{
    QString text;
    int open_link = -1;
    QString face;  // the kind of the open face span; empty when none is open
    const auto close_face = [&] {
        if (!face.isEmpty())
            text += QStringLiteral("</span>");
        face.clear();
    };
    for (const FlowRun& run : runs) {
        if (run.link != open_link) {
            close_face();
            if (open_link >= 0)
                text += QStringLiteral("</a>");
            if (run.link >= 0)
                text += QStringLiteral("<a href=\"%1\">").arg(html_escape(link_target(flow.links[run.link])));
            open_link = run.link;
        }
        if (run.note >= 0) {
            text += QStringLiteral("<sup>") + html_escape(flow.notes[run.note].mark) + QStringLiteral("</sup>");
            continue;
        }
        const bool blank = run.text.trimmed().isEmpty();
        if (!blank) {
            QString kind = face_kind(run.flags);
            if (kind == body_face)
                kind.clear();
            if (kind != face) {
                close_face();
                if (!kind.isEmpty())
                    text += QStringLiteral("<span class=\"%1\">").arg(kind);
                face = kind;
            }
        }
        QString shown = html_escape(run.text);
        if (!blank && run.raised) {
            // The blank before a raised mark stays outside its <sup>.
            shown = QStringLiteral("<sup>") + html_escape(run.text.trimmed()) + QStringLiteral("</sup>");
            if (run.text.front().isSpace())
                shown.prepend(QLatin1Char(' '));
        }
        if (!blank && (run.flags & mupdf::SPAN_ITALIC))
            shown = QStringLiteral("<i>") + shown + QStringLiteral("</i>");
        if (!blank && (run.flags & mupdf::SPAN_BOLD))
            shown = QStringLiteral("<b>") + shown + QStringLiteral("</b>");
        text += shown;
    }
    close_face();
    if (open_link >= 0)
        text += QStringLiteral("</a>");
    return text;
}

// The body of one page as HTML in reading order: headings and paragraphs, pictures, tables
// as tables and links as links; the page's footnotes after it.
QString page_html(const PageFlow& flow, const HeadingLevels& levels, const QString& body_face)
{
    QStringList out;
    for (const FlowItem& item : flow.items) {
        switch (item.kind) {
        case FlowKind::Table: {
            // A right-to-left table stands at the right, its first cell at its right end.
            QString table = item.right_to_left ? QStringLiteral("<div dir=\"rtl\"><table>\n") : QStringLiteral("<table>\n");
            for (const QStringList& row : item.rows) {
                table += QStringLiteral("<tr>");
                for (const QString& cell : row)
                    table += (reads_right_to_left(cell) ? QStringLiteral("<td dir=\"rtl\">") : QStringLiteral("<td>")) +
                             html_escape(cell) + QStringLiteral("</td>");
                table += QStringLiteral("</tr>\n");
            }
            out << table + (item.right_to_left ? QStringLiteral("</table></div>") : QStringLiteral("</table>"));
            break;
        }
        case FlowKind::Picture:
            out << QStringLiteral("<p><img src=\"data:image/%1;base64,%2\" width=\"%3\" height=\"%4\" alt=\"%5\"/></p>")
                       .arg(item.picture.image_type, QString::fromLatin1(item.picture.image.toBase64()))
                       .arg(std::lround(item.picture.box.width()))
                       .arg(std::lround(item.picture.box.height()))
                       .arg(html_escape(item.picture.alt));
            break;
        case FlowKind::Paragraph:
        case FlowKind::Heading: {
            const QString tag =
                item.kind == FlowKind::Heading ? QStringLiteral("h%1").arg(levels.level(item)) : QStringLiteral("p");
            const QString dir = item.right_to_left ? QStringLiteral(" dir=\"rtl\"") : QString();
            out << QStringLiteral("<%1%2>%3</%1>").arg(tag, dir, runs_html(item.runs, flow, body_face));
            break;
        }
        }
    }
    for (const FlowNote& note : flow.notes)
        out << QStringLiteral("<p class=\"note\"><sup>%1</sup> %2</p>").arg(html_escape(note.mark), runs_html(note.runs, flow, body_face));
    return out.join(QLatin1Char('\n'));
}

}  // namespace

QString xml_safe(const QString& text)
{
    return xml_clean(text);
}

QString xml_escape(const QString& text, bool attribute)
{
    QString out;
    const QString clean = xml_clean(text);
    out.reserve(clean.size());
    for (QChar ch : clean) {
        switch (ch.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"':
            if (attribute)
                out += QStringLiteral("&quot;");
            else
                out += ch;
            break;
        default: out += ch;
        }
    }
    return out;
}

QString document_language(const mupdf::Document& doc)
{
    // A language tag is letters, digits and hyphens (BCP 47); anything else is no tag.
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{1,8}(-[A-Za-z0-9]{1,8})*$"));
    QString lang;
    try {
        if (doc.is_pdf())
            lang = doc.catalog().get("Lang").text().trimmed();
    } catch (const PdfError&) {
        lang.clear();  // an unreadable catalog entry names no language
    }
    return tag.match(lang).hasMatch() ? lang : QStringLiteral("en");
}

QString export_title(const mupdf::Document& doc, const QString& target)
{
    const QString title = doc.metadata("info:Title");
    return title.isEmpty() ? QFileInfo(target).completeBaseName() : title;
}

QString export_html(mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                    const ExportOptions&, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const int total = int(pages.size());
    QList<PageFlow> flows;
    HeadingLevels levels;
    FontKinds kinds(doc);
    const QList<PlacedElement> placed = placed_elements(doc);
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total, STAGE);
        flows.append(page_flow(doc, pages[n], &kinds));
        alts_of_placed(doc, pages[n], flows.back(), placed);
        levels.add(flows.back());
    }
    // The body takes the kind of face most letters are set in.
    QHash<QString, qsizetype> letters;
    for (const PageFlow& flow : flows)
        for (const FlowItem& item : flow.items)
            for (const FlowRun& run : item.runs)
                letters[face_kind(run.flags)] += run.text.trimmed().size();
    QString body_face = QStringLiteral("sans");
    for (auto it = letters.constBegin(); it != letters.constEnd(); ++it)
        if (it.value() > letters.value(body_face))
            body_face = it.key();
    const QString body_family = body_face == QLatin1String("serif")  ? QStringLiteral("serif")
                                : body_face == QLatin1String("mono") ? QStringLiteral("monospace")
                                                                     : QStringLiteral("sans-serif");
    QStringList sections;
    for (int n = 0; n < total; ++n) {
        const QString body = page_html(flows[n], levels, body_face);
        flows[n] = PageFlow();  // its pictures are in the section now
        sections.append(QStringLiteral("<section class=\"page\" id=\"page-%1\">\n%2\n</section>")
                            .arg(pages[n] + 1)
                            .arg(body.trimmed()));
    }
    // Empty elements are self-closed so the page also reads as well-formed XML.
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>")
                       .arg(html_escape(document_language(doc))) +
                   html_escape(export_title(doc, target)) +
                   QStringLiteral("</title>\n<style>body{font-family:") + body_family +
                   QStringLiteral(";max-width:52em;margin:2em auto;padding:0 1em}"
                                  "img{max-width:100%;height:auto}section.page{margin-bottom:2em}hr{margin:2em 0}p.note{font-size:smaller}"
                                  ".sans{font-family:sans-serif}.serif{font-family:serif}.mono{font-family:monospace}</style>\n"
                                  "</head>\n<body>\n");
    html += sections.join(QStringLiteral("\n<hr/>\n"));
    html += QStringLiteral("\n</body>\n</html>\n");
    write_text_file(target, html);
    tick(progress, total, total, STAGE);
    return target;
}

QString export_xml(mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                   const ExportOptions&, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const int total = int(pages.size());
    FontKinds kinds(doc);
    QStringList lines;
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    lines << QStringLiteral("<document title=\"%1\" pages=\"%2\">").arg(xml_escape(export_title(doc, target), true)).arg(total);
    auto box_attrs = [](const QRectF& r) {
        return QStringLiteral("x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"")
            .arg(num1(r.x()), num1(r.y()), num1(r.width()), num1(r.height()));
    };
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total, STAGE);
        mupdf::StructuredTextOptions opts;
        opts.images = true;
        mupdf::StructuredText page = mupdf::structured_text(doc, pages[n], opts);
        kinds.apply(pages[n], page);
        for (mupdf::PageBlock& block : page.blocks)
            for (mupdf::PageLine& line : block.lines)
                to_reading_order(line, aligned_side(page, block, line.box));
        lines << QStringLiteral("  <page number=\"%1\" width=\"%2\" height=\"%3\">")
                     .arg(pages[n] + 1)
                     .arg(QString::number(page.size.width(), 'f', 2), QString::number(page.size.height(), 'f', 2));
        for (const mupdf::PageBlock& block : sorted_blocks(page)) {
            const QRectF box = page.to_display.map_rect(block.box);
            if (block.kind == mupdf::PageBlockKind::Image) {
                lines << QStringLiteral("    <image %1/>").arg(box_attrs(box));
                continue;
            }
            lines << QStringLiteral("    <block %1>").arg(box_attrs(box));
            for (const mupdf::PageLine& line : block.lines) {
                lines << QStringLiteral("      <line>");
                for (const mupdf::PageSpan& span : line.spans) {
                    if (span.text.trimmed().isEmpty())
                        continue;
                    QString attrs = QStringLiteral("font=\"%1\" size=\"%2\" color=\"#%3\"")
                                        .arg(xml_escape(span.font, true), num1(span.size))
                                        .arg(span.srgb, 6, 16, QLatin1Char('0'));
                    if (span.flags & mupdf::SPAN_BOLD)
                        attrs += QStringLiteral(" bold=\"true\"");
                    if (span.flags & mupdf::SPAN_ITALIC)
                        attrs += QStringLiteral(" italic=\"true\"");
                    lines << QStringLiteral("        <span %1>%2</span>").arg(attrs, xml_escape(span.text));
                }
                lines << QStringLiteral("      </line>");
            }
            lines << QStringLiteral("    </block>");
        }
        lines << QStringLiteral("  </page>");
    }
    lines << QStringLiteral("</document>");
    write_text_file(target, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    tick(progress, total, total, STAGE);
    return target;
}

QStringList paragraphs(const mupdf::Document& doc, int index)
{
    mupdf::StructuredTextOptions opts;
    opts.images = true;
    mupdf::StructuredText page = mupdf::structured_text(doc, index, opts);
    tidy_page_text(page);
    QStringList out;
    for (const QList<OrderedLine>& lines : ordered_paragraphs(page)) {
        if (lines.front().picture()) {
            out << QStringLiteral("[Picture]");
            continue;
        }
        QString para;
        for (const OrderedLine& line : lines) {
            const QString text = line_text_in_order(page, line).trimmed();
            if (text.isEmpty())
                continue;
            if (para.endsWith(QLatin1Char('-')) && text[0].isLower()) {
                para.chop(1);
                para += text;
            } else {
                if (!para.isEmpty())
                    para += QLatin1Char(' ');
                para += text;
            }
        }
        if (!para.isEmpty())
            out << para;
    }
    return out;
}

QString export_accessible_text(const mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                               const ExportOptions&, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const int total = int(pages.size());
    QStringList parts;
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total, STAGE);
        parts << QStringLiteral("Page %1\n\n").arg(pages[n] + 1) + paragraphs(doc, pages[n]).join(QStringLiteral("\n\n"));
    }
    write_text_file(target, parts.join(QStringLiteral("\n\n\n")) + QLatin1Char('\n'));
    tick(progress, total, total, STAGE);
    return target;
}

QStringList export_jpeg2000(const mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                            const ExportOptions& options, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const QStringList names = image_file_names(target, pages, ExportFormat::JPX);
    const int total = int(pages.size());
    const double ratio = jpeg2000_ratio(options.jpeg_quality);
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total, STAGE);
        const mupdf::RgbPixels picture = render(doc, pages[n], options.dpi);
        AtomicTarget out(names[n]);
        write_jpeg2000(picture, ratio, out.temp());
        out.commit();
    }
    tick(progress, total, total, STAGE);
    return names;
}

}  // namespace vivuruzoriz::output

/*
 * Builds a Word document from the flow items of pages and writes it as the parts of a zip package.
 * add_page turns one page into body XML kept in memory, while pictures go into the zip at once; on
 * the way, the runs, notes and pictures collect the fonts, relations, footnotes and link targets
 * that later parts need. Which pages are linked to and which level each heading size has is known
 * only after the last page, so marks stand in their place until finish() replaces them. Add the
 * pages in order, then call finish() once.
 */
#include "core/output/word_writer.h"

#include "core/base/errors.h"
#include "core/output/export_formats.h"
#include "core/output/office_zip.h"
#include "core/text/reading_order.h"
#include "core/output/export_rtf.h"

#include <QFile>


#include <algorithm>
#include <cmath>

namespace vivuruzoriz::output {
namespace {

// 914400 EMU to the inch over 72 points to the inch. The control characters in the marks below
// aren't allowed in XML 1.0, so finish() must replace each mark before the document part is
// written.
constexpr qint64 EMU_PER_POINT = 12700;
// Stands in the first paragraph of a page until the end shows whether a link leads there.
const QByteArray PAGE_MARK = "\x01page\x01";

// Stands for a heading's level until every page's headings are known.
QByteArray heading_mark(const FlowItem& heading)
{
    // The size is rounded, so headings of 13.6 and 14.2 points share the mark for 14. finish()
    // rebuilds the mark from the sizes in headings_, which add_page rounds the same way; if the
    // two differed, marks would stay in the XML.
    return "\x02" + QByteArray::number(std::lround(heading.heading_size)) + "\x02";
}

QByteArray num(double v)
{
    // The measures written with this are whole numbers in the file format, so fractions are
    // rounded here and not cut off.
    return QByteArray::number(qint64(std::llround(v)));
}

QByteArray attr(const QString& text)
{
    return xml_escape(text, true).toUtf8();
}

// Text for a w:t: ligatures spelled out, so a reader finds the words, and tabs as blanks.
QByteArray text_of(const QString& text)
{
    QString out = spelled_out(text);
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return xml_escape(out).toUtf8();
}

bool has_right_to_left(const QString& text)
{
    // One Hebrew or Arabic letter is enough. Digits and punctuation have other direction classes
    // and don't count, so a cell of numbers alone stays left to right.
    return std::any_of(text.begin(), text.end(), [](QChar ch) {
        return ch.direction() == QChar::DirR || ch.direction() == QChar::DirAL;
    });
}

QByteArray run(const FlowRun& r, bool link)
{
    // Word formats a run marked w:rtl from the complex-script settings, which is why the font,
    // bold, italic and size are each written in both forms.
    QByteArray props;
    if (link)
        props += "<w:rStyle w:val=\"Hyperlink\"/>";
    const QByteArray font = attr(clean_font_name(r.font));
    props += "<w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font + "\" w:cs=\"" + font + "\"/>";
    if (r.flags & mupdf::SPAN_BOLD)
        props += "<w:b/><w:bCs/>";
    if (r.flags & mupdf::SPAN_ITALIC)
        props += "<w:i/><w:iCs/>";
    // Black is left to the default, and a link takes its colour from the Hyperlink style. The hex
    // value is padded to six digits: 0xFF becomes 0000FF.
    if (r.srgb != 0 && !link)
        props += "<w:color w:val=\"" + QByteArray::number(r.srgb, 16).rightJustified(6, '0').toUpper() + "\"/>";
    if (r.raised)
        props += "<w:vertAlign w:val=\"superscript\"/>";
    if (r.size > 0) {
        // Word counts letter sizes in half points: 10.2 points gives 20.4, written as 20. The
        // floor of 2 keeps tiny text at one point, and a size of zero or less writes nothing, so
        // the style's size applies.
        const QByteArray half = QByteArray::number(std::max<qint64>(2, qint64(std::nearbyint(r.size * 2))));
        props += "<w:sz w:val=\"" + half + "\"/><w:szCs w:val=\"" + half + "\"/>";
    }
    if (has_right_to_left(r.text))
        props += "<w:rtl/>";
    return "<w:r><w:rPr>" + props + "</w:rPr><w:t xml:space=\"preserve\">" + text_of(r.text) + "</w:t></w:r>";
}

// Each face with its kind, so a reader without the face stands in one of the same kind.
QByteArray font_table(const QList<std::pair<QString, int>>& fonts)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<w:fonts xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
    for (const auto& [name, flags] : fonts) {
        // Monospaced is tested first, so a fixed-width face with serifs counts as "modern" and not
        // "roman"; a face with neither flag is "swiss".
        const char* family = (flags & mupdf::SPAN_MONOSPACED) ? "modern" : (flags & mupdf::SPAN_SERIF) ? "roman" : "swiss";
        out += "<w:font w:name=\"" + attr(name) + "\"><w:family w:val=\"" + family + "\"/><w:pitch w:val=\"" +
               ((flags & mupdf::SPAN_MONOSPACED) ? "fixed" : "variable") + "\"/></w:font>";
    }
    return out + "</w:fonts>";
}

// Every part in the package needs a content type, by extension or by name. The media set holds
// "jpeg", but the extension declared is "jpg", because picture() names its files that way.
QByteArray content_types(const QSet<QString>& media, bool footnotes)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    if (media.contains(QStringLiteral("png")))
        out += "<Default Extension=\"png\" ContentType=\"image/png\"/>";
    if (media.contains(QStringLiteral("jpeg")))
        out += "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>";
    out += "<Override PartName=\"/word/document.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
           "<Override PartName=\"/word/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
           "<Override PartName=\"/word/fontTable.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml\"/>";
    if (footnotes)
        out += "<Override PartName=\"/word/footnotes.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml\"/>";
    return out + "</Types>";
}

// The entry point of the package: the target must stay the name under which finish() stores the
// main document.
const char* const PACKAGE_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

// Outline levels count from 0, so Heading1 gets level 0. The size is in half points: 32 means 16
// points. The style keeps a heading on the same page as the paragraph after it.
QByteArray heading_style(int level, int half_points)
{
    const QByteArray n = QByteArray::number(level);
    return "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + n + "\"><w:name w:val=\"heading " + n +
           "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/>"
           "<w:pPr><w:keepNext/><w:spacing w:before=\"240\" w:after=\"120\"/><w:outlineLvl w:val=\"" +
           QByteArray::number(level - 1) + "\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val=\"" +
           QByteArray::number(half_points) + "\"/><w:szCs w:val=\"" + QByteArray::number(half_points) +
           "\"/></w:rPr></w:style>";
}

// The document's language for Word: for its Latin text, and for its right-to-left or East
// Asian text when the language is written so.
QByteArray language(const QString& tag)
{
    static const QStringList RIGHT_TO_LEFT{"ar", "he", "fa", "ur", "yi", "ps", "sd", "ug", "dv", "syr"};
    static const QStringList EAST_ASIAN{"ja", "zh", "ko"};
    // Only the part before the first hyphen picks the script, while the full tag is written:
    // "ar-EG" is found as "ar" and gives w:val and w:bidi both "ar-EG".
    const QString base = tag.section(QLatin1Char('-'), 0, 0).toLower();
    const QByteArray value = attr(tag);
    QByteArray out = "<w:lang w:val=\"" + value + "\"";
    if (RIGHT_TO_LEFT.contains(base))
        out += " w:bidi=\"" + value + "\"";
    if (EAST_ASIAN.contains(base))
        out += " w:eastAsia=\"" + value + "\"";
    return out + "/>";
}

// Defines the styles that the body and notes name by id, so an id changed here must change where
// it is used. Headings are defined for levels 1 to 3 only. Text defaults to 11 points with 6
// points after a paragraph; both table styles set that space to 0, so rows don't grow by it.
QByteArray styles(const QString& lang)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
           "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>" +
           language(lang) + "</w:rPr></w:rPrDefault>"
           "<w:pPrDefault><w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:pPrDefault></w:docDefaults>"
           "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>" +
           heading_style(1, 32) + heading_style(2, 26) + heading_style(3, 24) +
           "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
           "<w:name w:val=\"Default Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/></w:style>"
           "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/>"
           "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>"
           "<w:style w:type=\"paragraph\" w:styleId=\"FootnoteText\"><w:name w:val=\"footnote text\"/>"
           "<w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:after=\"0\"/></w:pPr><w:rPr><w:sz w:val=\"20\"/>"
           "<w:szCs w:val=\"20\"/></w:rPr></w:style>"
           "<w:style w:type=\"character\" w:styleId=\"FootnoteReference\"><w:name w:val=\"footnote reference\"/>"
           "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr></w:style>"
           "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
           "<w:semiHidden/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/>"
           "<w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/>"
           "</w:tblCellMar></w:tblPr></w:style>"
           "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:basedOn w:val=\"TableNormal\"/>"
           "<w:pPr><w:spacing w:after=\"0\"/></w:pPr><w:tblPr><w:tblBorders>"
           "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
           "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
           "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
           "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
           "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
           "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
           "</w:tblBorders></w:tblPr></w:style>"
           "<w:style w:type=\"table\" w:styleId=\"PlainTable\"><w:name w:val=\"Plain Table\"/><w:basedOn w:val=\"TableNormal\"/>"
           "<w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:style></w:styles>";
}

// The page margin: an inch, less on a small page.
double margin_of(const QSizeF& page)
{
    // On a page of 612 by 792 points an eighth of the shorter side is 76.5, so the inch of 72
    // wins. On one of 400 by 300 the margin is 37.5, which always leaves three quarters of the
    // shorter side for text.
    return std::min(72.0, std::min(page.width(), page.height()) / 8);
}

}  // namespace

// The page numbers are needed up front, because a link may lead to a page not added yet and runs()
// must already know whether it will be written. They use the same numbering as add_page and the
// link targets.
WordWriter::WordWriter(const QString& path, const QList<int>& pages, const QString& language)
    : zip_(path, QStringLiteral("Word")), exported_(pages.begin(), pages.end()), language_(language)
{
}

QByteArray WordWriter::empty_paragraph(const QByteArray& new_page)
{
    // Gives the page break and the page's bookmark a paragraph to stand in when the page has no
    // paragraph of its own to carry them.
    return "<w:p>" + (new_page.isEmpty() ? QByteArray() : "<w:pPr>" + new_page + "</w:pPr>") + PAGE_MARK + "</w:p>";
}

QByteArray WordWriter::paragraph(const FlowItem& item, const PageFlow& flow, bool first, const QByteArray& new_page)
{
    // The properties go in the order the schema sets: style, page break, direction. The heading's
    // style id is unfinished here; the mark inside it becomes the level digit in finish().
    QByteArray props;
    if (item.kind == FlowKind::Heading)
        props += "<w:pStyle w:val=\"Heading" + heading_mark(item) + "\"/>";
    if (first)
        props += new_page;
    if (item.right_to_left)
        props += "<w:bidi/>";
    QByteArray out = "<w:p>";
    if (!props.isEmpty())
        out += "<w:pPr>" + props + "</w:pPr>";
    if (first)
        out += PAGE_MARK;
    return out + runs(item.runs, flow, false) + "</w:p>";
}

// Turns runs into XML and registers what they use: linked pages, outside addresses, footnotes and
// fonts. `open` holds the link whose hyperlink element is still open, or -1. For runs with links
// 0, 0, -1, 1 one element spans the first two, the third stands outside, and the fourth opens a
// new one.
QByteArray WordWriter::runs(const QList<FlowRun>& runs, const PageFlow& flow, bool in_note)
{
    QByteArray out;
    // Runs under one link go into one hyperlink; a link to a page that isn't written is text.
    int open = -1;
    for (const FlowRun& r : runs) {
        int link = r.link;
        if (link >= 0) {
            // A target page below 0 marks an outside address, which is kept whatever pages are
            // exported.
            const FlowLink& target = flow.links[link];
            if (target.page >= 0 && !exported_.contains(target.page))
                link = -1;
        }
        if (link != open) {
            if (open >= 0)
                out += "</w:hyperlink>";
            if (link >= 0) {
                const FlowLink& target = flow.links[link];
                if (target.page >= 0) {
                    linked_.insert(target.page);
                    // Page numbers count from 0 here and from 1 in the names: page 4 is linked as
                    // page_5. finish() builds the bookmark's name the same way, and only for the
                    // pages put into linked_.
                    out += "<w:hyperlink w:anchor=\"page_" + QByteArray::number(target.page + 1) + "\">";
                } else if (in_note) {
                    // Notes live in a part of their own with its own relations, so their links are
                    // numbered apart from the body's and both may have an rIdLink1. Looking up the
                    // address inserts it first, so the size already counts it and the ids start at
                    // 1; an address used again keeps its id.
                    QByteArray& id = note_link_ids_[target.uri];
                    if (id.isEmpty()) {
                        id = "rIdLink" + QByteArray::number(note_link_ids_.size());
                        note_links_.append({id, target.uri});
                    }
                    out += "<w:hyperlink r:id=\"" + id + "\">";
                } else {
                    QByteArray& id = link_ids_[target.uri];
                    if (id.isEmpty()) {
                        id = "rIdLink" + QByteArray::number(link_ids_.size());
                        relations_.append({id, target.uri});
                        // Grows together with relations_: entry i of one describes entry i of the
                        // other.
                        external_.append(true);
                    }
                    out += "<w:hyperlink r:id=\"" + id + "\">";
                }
            }
            open = link;
        }
        // A note reference inside a note is written as plain text. This keeps runs() and
        // note_reference() from calling each other without end, and keeps the id taken for the
        // current note right.
        if (r.note >= 0 && !in_note)
            out += note_reference(flow.notes[r.note], flow);
        else
            out += run(r, link >= 0);
        // The first run seen in a face decides the flags that font_table reads its kind from.
        if (const QString face = clean_font_name(r.font); !font_seen_.contains(face)) {
            font_seen_.insert(face);
            fonts_.append({face, r.flags});
        }
    }
    // A link still open at the last run is closed here, so no hyperlink reaches past its paragraph
    // or note.
    if (open >= 0)
        out += "</w:hyperlink>";
    return out;
}

QByteArray WordWriter::note_reference(const FlowNote& note, const PageFlow& flow)
{
    // Ids start at 1, as finish() gives -1 and 0 to the separators. The id is taken before the
    // note's text is built, which adds no footnotes itself.
    const QByteArray id = QByteArray::number(footnotes_.size() + 1);
    // Word numbers its notes 1, 2, ... through the file; a note printed with another mark
    // (a sign, or a number from earlier pages left out) keeps that mark as its own.
    const bool numbered = note.mark == QString::number(numbered_notes_ + 1);
    if (numbered)
        ++numbered_notes_;
    const QByteArray style = "<w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr>";
    const QByteArray mark = "<w:t xml:space=\"preserve\">" + text_of(note.mark) + "</w:t>";
    footnotes_.append("<w:footnote w:id=\"" + id + "\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:r>" +
                      style + (numbered ? QByteArray("<w:footnoteRef/>") : mark) +
                      "</w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>" + runs(note.runs, flow, true) +
                      "</w:p></w:footnote>");
    if (numbered)
        return "<w:r>" + style + "<w:footnoteReference w:id=\"" + id + "\"/></w:r>";
    // customMarkFollows tells Word to show the text after the reference as the mark and to leave
    // this note out of its own numbering.
    return "<w:r>" + style + "<w:footnoteReference w:customMarkFollows=\"1\" w:id=\"" + id + "\"/>" + mark + "</w:r>";
}

QByteArray WordWriter::picture(const FlowItem& item, bool first, const QByteArray& new_page)
{
    const mupdf::PageBlock& block = item.picture;
    const bool jpeg = block.image_type == QStringLiteral("jpeg");
    // One counter, from 1, makes the file name, the relation id and the drawing id differ between
    // pictures. A picture that is used twice is stored twice.
    const int k = ++pictures_;
    const QString part = QStringLiteral("media/image%1.%2").arg(k).arg(jpeg ? QStringLiteral("jpg") : QStringLiteral("png"));
    zip_.put(QStringLiteral("word/") + part, block.image);
    media_types_.insert(jpeg ? QStringLiteral("jpeg") : QStringLiteral("png"));
    const QByteArray id = "rIdPicture" + QByteArray::number(k);
    relations_.append({id, part});
    external_.append(false);
    // As large as on the page, but no wider or taller than the text area.
    const QSizeF page = first_size_.isEmpty() ? QSizeF(612, 792) : first_size_;
    const double room_w = page.width() - 2 * margin_of(page);
    const double room_h = page.height() - 2 * margin_of(page);
    // At least one point each way, so an empty box doesn't divide by zero below.
    double w = std::max(1.0, block.box.width());
    double h = std::max(1.0, block.box.height());
    // One factor for both sides keeps the shape, and 1.0 in the list means a picture is never
    // enlarged. On a 612 by 792 page the room is 468 by 648 points, so a picture of 936 by 500 is
    // halved to 468 by 250, which is 5943600 by 3175000 EMU.
    const double scale = std::min({1.0, room_w / w, room_h / h});
    w *= scale;
    h *= scale;
    const QByteArray cx = num(w * EMU_PER_POINT);
    const QByteArray cy = num(h * EMU_PER_POINT);
    const QByteArray n = QByteArray::number(k);
    QByteArray out = "<w:p>";
    if (!new_page.isEmpty() && first)
        out += "<w:pPr>" + new_page + "</w:pPr>";
    if (first)
        out += PAGE_MARK;
    out += "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx + "\" cy=\"" + cy +
           "\"/><wp:docPr id=\"" + n + "\" name=\"Picture " + n +
           "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
           "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
           "<pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"Picture " + n + "\"/><pic:cNvPicPr/></pic:nvPicPr>"
           "<pic:blipFill><a:blip r:embed=\"" + id + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
           "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
           "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
    return out;
}

QByteArray WordWriter::table(const FlowItem& item)
{
    // The longest row sets the number of columns; it starts at 1 so that a table without rows
    // doesn't divide by zero.
    qsizetype columns = 1;
    for (const QStringList& row : item.rows)
        columns = std::max(columns, row.size());
    const QSizeF page = first_size_.isEmpty() ? QSizeF(612, 792) : first_size_;
    // Widths are in twentieths of a point and shared equally: 468 points of room over 3 columns
    // gives 3120 each. bidiVisual below makes Word show the first cell of each row at the right.
    const QByteArray width = num((page.width() - 2 * margin_of(page)) * 20 / double(columns));
    // Rules only where the page draws them.
    QByteArray out = "<w:tbl><w:tblPr><w:tblStyle w:val=\"" + QByteArray(item.ruled ? "TableGrid" : "PlainTable") +
                     "\"/>" + QByteArray(item.right_to_left ? "<w:bidiVisual/>" : "") +
                     "<w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblLook w:val=\"04A0\"/></w:tblPr><w:tblGrid>";
    for (qsizetype c = 0; c < columns; ++c)
        out += "<w:gridCol w:w=\"" + width + "\"/>";
    out += "</w:tblGrid>";
    for (const QStringList& row : item.rows) {
        out += "<w:tr>";
        for (qsizetype c = 0; c < columns; ++c) {
            // A shorter row is filled with empty cells. Each cell gets a paragraph even without
            // text, because Word needs one in every cell.
            const QString cell = c < row.size() ? row[c] : QString();
            out += "<w:tc><w:tcPr><w:tcW w:w=\"" + width + "\" w:type=\"dxa\"/></w:tcPr><w:p>";
            if (has_right_to_left(cell))
                out += "<w:pPr><w:bidi/></w:pPr>";
            if (!cell.isEmpty())
                out += "<w:r><w:t xml:space=\"preserve\">" + text_of(cell) + "</w:t></w:r>";
            out += "</w:p></w:tc>";
        }
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}

// Builds one page's XML and stores it with its marks still in place. The first page also sets the
// paper size for the whole document.
void WordWriter::add_page(int page, const PageFlow& flow)
{
    if (body_.isEmpty())
        first_size_ = flow.size;
    // Both calls feed the headings: levels_ gathers what it needs to rank them, and headings_
    // records each rounded size so finish() knows which marks to look for.
    levels_.add(flow);
    for (const FlowItem& item : flow.items)
        if (item.kind == FlowKind::Heading)
            headings_.insert(std::lround(item.heading_size));
    // The page's first paragraph starts a new page (but on the first page) and carries the
    // page's bookmark.
    bool first = true;
    const QByteArray new_page = body_.isEmpty() ? QByteArray() : QByteArray("<w:pageBreakBefore/>");
    QByteArray out;
    for (const FlowItem& item : flow.items) {
        switch (item.kind) {
        case FlowKind::Paragraph:
        case FlowKind::Heading: out += paragraph(item, flow, first, new_page); break;
        case FlowKind::Picture: out += picture(item, first, new_page); break;
        case FlowKind::Table:
            // A table can't hold the page break or the bookmark itself, so when it comes first an
            // empty paragraph is put before it.
            if (first)
                out += empty_paragraph(new_page);
            out += table(item);
            break;
        }
        first = false;
    }
    if (first)  // an empty page still takes its page
        out += empty_paragraph(new_page);
    // The two lists stay in step, as finish() reads the page number of body i from the same place.
    body_.append(out);
    body_pages_.append(page);
}

// Resolves the marks and then writes the parts in one go, since the relations, fonts, notes and
// media types are complete only now.
void WordWriter::finish()
{
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                     "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                     "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                     "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";
    QSet<int> marked;
    for (qsizetype i = 0; i < body_.size(); ++i) {
        QByteArray page = body_[i];
        const int number = body_pages_[i];
        QByteArray mark;
        // A page exported twice is linked to where it first comes.
        if (linked_.contains(number) && !marked.contains(number)) {
            marked.insert(number);
            const QByteArray id = QByteArray::number(number + 1);
            mark = "<w:bookmarkStart w:id=\"" + id + "\" w:name=\"page_" + id + "\"/><w:bookmarkEnd w:id=\"" + id + "\"/>";
        }
        // An unlinked page has its mark replaced by nothing. The mark goes either way, so it never
        // reaches the file.
        page.replace(PAGE_MARK, mark);
        // Every size seen anywhere is tried on every page. Levels are asked for only here, when
        // all pages have been added, so one size gets the same level throughout the document.
        for (long size : headings_) {
            FlowItem heading;
            heading.heading_size = double(size);
            page.replace(heading_mark(heading), QByteArray::number(levels_.level(heading)));
        }
        doc += page;
    }
    if (body_.isEmpty() || body_.back().endsWith("</w:tbl>"))
        doc += "<w:p/>";  // the body ends with a paragraph
    const QSizeF size = first_size_.isEmpty() ? QSizeF(612, 792) : first_size_;
    const QByteArray margin = num(margin_of(size) * 20);
    // Page size and margins are in twentieths of a point: 612 by 792 points becomes 12240 by
    // 15840, with margins of 1440.
    doc += "<w:sectPr><w:pgSz w:w=\"" + num(size.width() * 20) + "\" w:h=\"" + num(size.height() * 20) + "\"";
    if (size.width() > size.height())
        doc += " w:orient=\"landscape\"";
    doc += "/><w:pgMar w:top=\"" + margin + "\" w:right=\"" + margin + "\" w:bottom=\"" + margin + "\" w:left=\"" + margin +
           "\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
    zip_.put(QStringLiteral("word/document.xml"), doc);

    // The ids of the fixed parts are words, so they can't clash with the numbered rIdLink and
    // rIdPicture ids.
    QByteArray rels = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rIdStyles\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                      "Target=\"styles.xml\"/>"
                      "<Relationship Id=\"rIdFonts\" "
                      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable\" "
                      "Target=\"fontTable.xml\"/>";
    for (qsizetype i = 0; i < relations_.size(); ++i) {
        const auto& [id, target] = relations_[i];
        // Without the External mode Word would look for a link's address as a part inside the
        // package. Pictures are such parts, so theirs stays a path relative to the word folder.
        if (external_[i])
            rels += "<Relationship Id=\"" + id +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"" +
                    attr(target) + "\" TargetMode=\"External\"/>";
        else
            rels += "<Relationship Id=\"" + id +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" +
                    attr(target) + "\"/>";
    }
    // The relation, the part and its content type all depend on the same test, so a document
    // without notes mentions none of them.
    if (!footnotes_.isEmpty())
        rels += "<Relationship Id=\"rIdFootnotes\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes\" "
                "Target=\"footnotes.xml\"/>";
    rels += "</Relationships>";
    zip_.put(QStringLiteral("word/_rels/document.xml.rels"), rels);
    if (!footnotes_.isEmpty()) {
        // Word's two separator notes come first, as Word writes them.
        QByteArray notes = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                           "<w:footnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                           "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr>"
                           "<w:r><w:separator/></w:r></w:p></w:footnote>"
                           "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:pPr><w:spacing w:after=\"0\"/>"
                           "</w:pPr><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>";
        for (const QByteArray& note : footnotes_)
            notes += note;
        zip_.put(QStringLiteral("word/footnotes.xml"), notes + "</w:footnotes>");
        // A part finds its relations in a file named after it in _rels, so links inside notes are
        // listed here and not with those of the document.
        if (!note_links_.isEmpty()) {
            QByteArray note_rels = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
            for (const auto& [id, target] : note_links_)
                note_rels += "<Relationship Id=\"" + id +
                             "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
                             "Target=\"" + attr(target) + "\" TargetMode=\"External\"/>";
            zip_.put(QStringLiteral("word/_rels/footnotes.xml.rels"), note_rels + "</Relationships>");
        }
    }
    zip_.put(QStringLiteral("word/styles.xml"), styles(language_));
    zip_.put(QStringLiteral("word/fontTable.xml"), font_table(fonts_));
    zip_.put(QStringLiteral("_rels/.rels"), PACKAGE_RELS);
    zip_.put(QStringLiteral("[Content_Types].xml"), content_types(media_types_, !footnotes_.isEmpty()));

    zip_.close();
}

}  // namespace vivuruzoriz::output

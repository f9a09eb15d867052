/*
 * Writes markup into the PDF as annotations and works out the text layout and ink erasing that go
 * with it. add_markup checks the spec, has annot_recipe describe the annotation in MuPDF's terms,
 * creates it, and then adds pop-up, name and stored spec, from which the listing recognises it
 * later. Coordinates in specs are unrotated page coordinates and pass through PageSpace on the
 * way. Text boxes have two drawings, the library's and the program's; drawn_by_program chooses,
 * and drawing, height and text placement must all follow that same choice. Erasing works on the
 * spec alone and returns a new one.
 */
#include "core/markup/markup.h"

#include "core/base/errors.h"
#include "core/markup/appearance.h"
#include "core/markup/markup_internal.h"
#include "core/navigation/destinations.h"
#include "core/document/session.h"
#include "core/fonts/fonts.h"
#include "core/markup/markup_pdf.h"
#include "core/markup/placed_text.h"
#include "core/mupdf/annots_markup.h"
#include "core/base/error_log.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vivuruzoriz {

using namespace markup;

using mupdf::Obj;

namespace markup_pdf {

// The boxes and the matrix are read once, so an instance made before a page is turned or cropped
// must not be used after it.
PageSpace::PageSpace(const mupdf::Document& doc, int page)
    : boxes(mupdf::page_boxes(doc, page)), pdf_to_page(mupdf::page_transform(doc, page))
{
}

QPointF PageSpace::to_pdf(const Point& p) const { return to_pdf_space(boxes, p); }

// PDF space has y pointing up, so a converted box can come out with its corners swapped;
// normalizing restores a positive width and height.
QRectF PageSpace::to_pdf(const Rect& r) const { return to_pdf_space(boxes, r.to_qrect()).normalized(); }

// Goes through PDF space, then applies the page matrix as x' = a x + c y + e and y' = b x + d y +
// f. With the matrix 1 0 0 -1 0 800, the PDF point (10, 700) becomes (10, 100).
QPointF PageSpace::to_mupdf(const Point& p) const
{
    const QPointF q = to_pdf(p);
    const mupdf::Matrix& m = pdf_to_page;
    return QPointF(m.a * q.x() + m.c * q.y() + m.e, m.b * q.x() + m.d * q.y() + m.f);
}

// Two opposite corners are enough because pages turn by quarter turns, which keep a box's sides
// parallel to the axes.
QRectF PageSpace::to_mupdf(const Rect& r) const
{
    return QRectF(to_mupdf(Point(r.x0, r.y0)), to_mupdf(Point(r.x1, r.y1))).normalized();
}

std::optional<Rect> PageSpace::from_pdf_array(const Obj& array) const
{
    const Obj a = array.resolve();
    if (!a.is_array() || a.len() != 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (!a.at(i).resolve().is_number())
            return std::nullopt;
        v[i] = a.at(i).resolve().to_real();
    }
    // A PDF rectangle may name any two opposite corners: 100 200 50 150 is read as x from 50 to
    // 100 and y from 150 to 200.
    const QRectF pdf = QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3])).normalized();
    return Rect::from_qrect(to_page_space(boxes, pdf));
}

// First collects the numbers to remove, then takes their entries out of /Annots. Direct answers
// are included whether or not they are grouped, which also catches the caret of a replacement;
// answers to those answers are not followed.
void delete_annotation(mupdf::Document& doc, int page, int num)
{
    Obj annots = doc.page_annots(page, false);
    if (!annots.is_array())
        return;
    QList<int> doomed{num};
    const Obj target = doc.object(num).resolve();
    if (target.is_dict() && target.get("Popup").is_indirect())
        doomed.append(target.get("Popup").num());
    for (int i = 0; i < annots.len(); ++i) {
        const Obj entry = annots.at(i);
        const Obj irt = entry.resolve().is_dict() ? entry.resolve().get("IRT") : Obj();
        if (irt.is_indirect() && irt.num() == num && entry.num() != num)
            doomed.append(entry.num());
    }
    // Runs backwards so that removing an entry does not shift those still to be checked.
    for (int i = annots.len() - 1; i >= 0; --i) {
        const Obj entry = annots.at(i);
        if (entry.is_indirect() && doomed.contains(entry.num()))
            annots.remove(i);
    }
    mupdf::sync_annots(doc, page);
}

}  // namespace markup_pdf

namespace {

using markup_pdf::PageSpace;

std::array<float, 3> fcolor(const Color& c) { return {float(c[0]), float(c[1]), float(c[2])}; }

// Shortest form with at most 6 significant digits: 12 for 12.0, 10.5 for 10.5.
QString short_number(double v) { return QString::number(v, 'g', 6); }

QString hex_color(const Color& c)
{
    QString out = QStringLiteral("#");
    for (double ch : c) {
        // Channels outside 0 to 1 are clamped before rounding. The colour 1, 0.5, 0 gives 255,
        // 128, 0 and so #FF8000.
        const int v = int(std::nearbyint(std::clamp(ch, 0.0, 1.0) * 255.0));
        out += QStringLiteral("%1").arg(v, 2, 16, QChar('0')).toUpper();
    }
    return out;
}

// Quotes are escaped as well because the result is also used inside a quoted style attribute, for
// the font name.
QString escape_xml(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        switch (ch.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#x27;"); break;
        default: out += ch;
        }
    }
    return out;
}

// The item's own box wins. A note without one gets the default place, and other kinds get none.
std::optional<Rect> written_popup(const PdfSession& session, const MarkupSpec& spec)
{
    if (spec.popup)
        return spec.popup;
    if (spec.kind == Kind::NOTE)
        return default_popup(page_geometry(session, spec.page), spec.rect);
    return std::nullopt;
}

// A box of the given size whose top-left corner is at p.
Rect box_at(const Point& p, double w, double h) { return Rect{p.x(), p.y(), p.x() + w, p.y() + h}; }

// Each side is judged separately, so a box of 0 by 30 becomes 20 by 30.
Rect icon_box(const Rect& r)
{
    // An icon needs some size even when the item's box is a point.
    const double w = r.width() > 1 ? r.width() : 20;
    const double h = r.height() > 1 ? r.height() : 20;
    return box_at(Point(r.x0, r.y0), w, h);
}

// Note and attachment icons stay upright on a turned page, pinned at their box's unrotated
// top-left: the box that puts the icon where the item's box shows. An icon put near the
// page's edge is moved in, so that it is never drawn (or lost) off the page.
Rect upright_icon_box(const PageGeometry& page, const Rect& r)
{
    // The size and the limits are worked out as the page is displayed, because the icon does not
    // turn with the page; upright_rect converts the result back.
    QRectF shown = to_display(page, r.to_qrect());
    shown.setSize(QSizeF(shown.width() > 1 ? shown.width() : 20, shown.height() > 1 ? shown.height() : 20));
    const QSizeF room = page.displayed_size();
    // On a page 600 wide, an icon 20 wide at 590 moves to 580. The outer max keeps it at 0 if the
    // icon is larger than the page.
    shown.moveLeft(std::max(0.0, std::min(shown.left(), room.width() - shown.width())));
    shown.moveTop(std::max(0.0, std::min(shown.top(), room.height() - shown.height())));
    return upright_rect(page, shown);
}

// Adds the caret that marks a replacement, next to the end of the struck text. Without any quads
// there is no such place and nothing is added.
void add_replace_caret(PdfSession& session, const MarkupSpec& spec, int strikeout_num, const PageSpace& space)
{
    const QList<std::array<Point, 4>> quads = _quads(spec.points);
    if (quads.isEmpty())
        return;
    // The last quad is taken as the end of the text, and the 10 by 10 caret starts at its
    // lower-right corner.
    const auto& last = quads.last();
    const Rect end = bounds({last[0], last[1], last[2], last[3]});
    mupdf::AnnotRecipe r;
    r.subtype = "Caret";
    r.rect = space.to_mupdf(box_at(Point(end.x1, end.y1), 10, 10));
    r.color = fcolor(spec.style.color);
    r.author = spec.author;
    r.contents = spec.text;
    mupdf::Document& doc = session.doc();
    const int num = mupdf::create_annot(doc, spec.page, r);
    Obj caret = doc.object(num).resolve();
    caret.put_text("NM", COMPANION_PREFIX + spec.mark_id);
    // Linked as part of a group, the caret is removed along with the strikeout but is not taken
    // for a reply to it.
    caret.put("IRT", doc.object(strikeout_num));
    caret.put_name("RT", "Group");
    // The library stamps new annotations with a date; the companion carries none.
    caret.del("M");
}

}  // namespace

// Local time with its distance from UTC, in PDF form. An offset of 19800 seconds is 330 minutes
// and gives +05'30'; one of -12600 gives -03'30'. The sign is written separately, so the hours and
// minutes are taken from the absolute value.
QString pdf_date_now()
{
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("D:") + now.toString(QStringLiteral("yyyyMMddHHmmss")) + (offset < 0 ? '-' : '+') +
           QStringLiteral("%1'%2'").arg(minutes / 60, 2, 10, QChar('0')).arg(minutes % 60, 2, 10, QChar('0'));
}

// Builds the text for /DS in the order of CSS's font shorthand: weight, slant, size, family. A
// bold 12 point style begins with "font: bold 12pt".
QString _default_style(const Style& style)
{
    QString ds = QStringLiteral("font: ");
    if (style.bold)
        ds += QStringLiteral("bold ");
    if (style.italic)
        ds += QStringLiteral("italic ");
    return ds + short_number(style.font_size) + QStringLiteral("pt '") + style.font +
           QStringLiteral("'; text-align:left; color:") + hex_color(style.color);
}

// Builds the XHTML for /RC: one paragraph for each line and, within it, one span for each stretch
// of equal formatting. An empty line still gives a paragraph, so blank lines are preserved.
QString _rich_text(const QString& text, const Style& style, const Color& color)
{
    QString out = QStringLiteral(
        "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" xfa:APIVersion=\"Acrobat:11.0.0\" "
        "xfa:spec=\"2.0.2\" style=\"");
    out += QStringLiteral("font-size:") + short_number(style.font_size) + QStringLiteral("pt;text-align:left;color:") +
           hex_color(color) + QStringLiteral(";font-family:'") + escape_xml(style.font) + QStringLiteral("'");
    out += QStringLiteral("\">");
    // One format per character of the whole text, line breaks included, so it is indexed by
    // position in the text and not in the line.
    const QList<Format> formats = char_formats(text, style.base_format(), style.runs);
    qsizetype at = 0;
    for (const QString& line : text.split(QChar('\n'))) {
        out += QStringLiteral("<p dir=\"ltr\">");
        qsizetype i = 0;
        while (i < line.size()) {
            const Format f = formats[at + i];
            // Extends the stretch up to the first character with another format or to the end of
            // the line; j is one past its last character.
            qsizetype j = i + 1;
            while (j < line.size() && formats[at + j] == f)
                ++j;
            QString decoration;
            if (f.underline && f.strikeout)
                decoration = QStringLiteral("underline line-through");
            else if (f.underline)
                decoration = QStringLiteral("underline");
            else if (f.strikeout)
                decoration = QStringLiteral("line-through");
            else
                decoration = QStringLiteral("none");
            out += QStringLiteral("<span style=\"font-weight:%1;font-style:%2;text-decoration:%3\">")
                       .arg(f.bold ? QStringLiteral("bold") : QStringLiteral("normal"),
                            f.italic ? QStringLiteral("italic") : QStringLiteral("normal"), decoration);
            out += escape_xml(line.mid(i, j - i)) + QStringLiteral("</span>");
            i = j;
        }
        out += QStringLiteral("</p>");
        // The extra 1 is the line break that split removed. For "ab" and "cd" on two lines, the
        // second line starts at 3.
        at += line.size() + 1;
    }
    return out + QStringLiteral("</body>");
}

// The width the library's own drawing wraps a box's lines at: its text area is the box grown
// by half the border's width, padded by twice that width.
static double library_inset(Kind kind, const Style& style)
{
    // A callout's border must be computed as in annot_recipe, or the width assumed here would
    // differ from the one the library draws with.
    const double border = kind == Kind::CALLOUT ? std::max(style.width / 2, 1.0) : std::max(style.width, 0.0);
    // Padding of twice the border less the half by which the box grows leaves 1.5 borders: 3 for a
    // text box with border 2.
    return 1.5 * border;
}

// The library's own text-box drawing knows only the standard Latin fonts: any other style,
// and text those fonts cannot draw, is drawn by the program with embedded fonts. So is text
// the library would wrap differently from the editor: it breaks lines only at spaces and
// lets a word wider than the box run past its edge, where the editor breaks after hyphens
// and inside such a word.
static bool drawn_by_program(Kind kind, const Style& style, const QString& text, double box_width,
                             const mupdf::Document* doc)
{
    // Checked before any layout, since either condition settles the question without it.
    if (!style.plain_text() || !face(DEFAULT_FAMILY).has_glyphs(text))
        return true;
    TextOptions options = text_options(style, const_cast<mupdf::Document*>(doc));
    options.wrap_width = std::max(1.0, box_width - 2 * library_inset(kind, style));
    for (const QString& paragraph : text.split(QChar('\n'))) {
        const QList<TextLine> lines = layout_lines(paragraph, style.font_size, options);
        // A line that ends in a space was broken where the library would break it too. The last
        // line of a paragraph ends there anyway and is not checked. If "well-known fact" breaks
        // after "well-", the program draws it; if it breaks after "known ", that line passes.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].pieces.isEmpty() || !lines[i].pieces.last().text.back().isSpace())
                return true;
    }
    return false;
}

void _draw_textbox_text(mupdf::Document& doc, int page_index, int xref, const Rect& box, const QString& text,
                        const Style& style)
{
    // The library's drawing stays where its text cannot be found; said in the log, since
    // other readers may then lose the letters the standard fonts lack.
    const auto kept = [xref](const char* why) {
        log_note(QStringLiteral("Drawing a text box's text"),
                 QStringLiteral("Object %1: %2; the library's own drawing of the text stays.").arg(xref).arg(
                     QString::fromLatin1(why)));
    };
    Obj annot = doc.object(xref).resolve();
    const Obj ap = annot.get("AP").resolve().get("N");
    if (!ap.is_stream())
        return kept("it has no appearance stream");
    // Latin-1 gives one character for each byte, so bytes outside the text block return unchanged
    // when the stream is written back.
    const QString stream = QString::fromLatin1(ap.read_stream());
    // Matches the first block that sets a matrix and draws text, up to the nearest ET followed by
    // Q. The matrix numbers are captured because the replacement is placed under the same matrix.
    static const QRegularExpression block(
        QStringLiteral("^q\\n([-+0-9. ]+) cm\\nBT\\n.*?^ET\\nQ$"),
        QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch found = block.match(stream);
    if (!found.hasMatch())
        return kept("its appearance has no text block in the expected form");
    const QString numbers = found.captured(1).trimmed();
    const QStringList parts = numbers.split(QChar(' '), Qt::SkipEmptyParts);
    if (parts.size() != 6)
        return kept("its text block's matrix is not six numbers");
    double m[6];
    for (int i = 0; i < 6; ++i)
        m[i] = parts[i].toDouble();
    // A determinant near zero means the matrix flattens the plane, and the division in inverse
    // would fail.
    const double det = m[0] * m[3] - m[1] * m[2];
    if (std::abs(det) < 1e-12)
        return kept("its text block's matrix cannot be inverted");
    // Inverse of x' = a x + c y + e, y' = b x + d y + f.
    auto inverse = [&](const QPointF& p) {
        // Undoes the shift, then the linear part. With the matrix 1 0 0 1 10 20, the point (15,
        // 25) goes back to (5, 5).
        const double x = p.x() - m[4];
        const double y = p.y() - m[5];
        return QPointF((m[3] * x - m[2] * y) / det, (-m[1] * x + m[0] * y) / det);
    };
    const markup_pdf::PageSpace space(doc, page_index);
    // Starting values beyond any real coordinate, so the first corner replaces them. The lower
    // edge is not needed, as the text hangs from the top.
    double x0 = 1e300, x1 = -1e300, y1 = -1e300;
    // The matrix may turn the box, so any of the four corners can be the extreme one in the text's
    // own coordinates.
    for (const Point& corner : {Point(box.x0, box.y0), Point(box.x1, box.y0), Point(box.x0, box.y1),
                                Point(box.x1, box.y1)}) {
        const QPointF q = inverse(space.to_pdf(corner));
        x0 = std::min(x0, q.x());
        x1 = std::max(x1, q.x());
        y1 = std::max(y1, q.y());
    }
    const double border = std::max(style.width, 0.0);
    TextOptions options = text_options(style, &doc);
    // The width between the borders less the padding on both sides. textbox_height must use the
    // same width, or the box would be sized for other line breaks.
    options.wrap_width = std::max(1.0, x1 - x0 - 2 * border - 2 * PADDING);
    const EmbeddedForm form = embed_form(doc, render(text, style.font_size, options));

    // The original matrix stays in force and a shift inside it places the form against the inner
    // edge of the top and left border. With the top at 100, a border of 1 and a form 30 high, the
    // shift in y is 69.
    const QString replacement = QStringLiteral("q\n%1 cm\nq\n1 0 0 1 %2 %3 cm\n/VAVIText Do\nQ\nQ")
                                    .arg(numbers, QString::number(x0 + border, 'f', 3),
                                         QString::number(y1 - border - form.height, 'f', 3));
    QString updated = stream;
    // Just the matched text block is exchanged; what the library drew around it, such as fill and
    // border, remains.
    updated.replace(found.capturedStart(), found.capturedLength(), replacement);
    doc.update_stream(ap, updated.toLatin1());

    Obj ap_dict = ap.resolve();
    Obj resources = ap_dict.get("Resources");
    // Referenced resources are edited in their own object. Directly held ones are created when
    // missing, then fetched again so that the edit reaches the dictionary in the stream.
    if (!resources.is_indirect()) {
        if (!resources.resolve().is_dict())
            ap_dict.put("Resources", doc.new_dict(1));
        resources = ap_dict.get("Resources");
    }
    resources = resources.resolve();
    if (!resources.get("XObject").resolve().is_dict())
        resources.put("XObject", doc.new_dict(1));
    // The name must be the one that the Do operator in the new stream uses, or the text would not
    // be drawn.
    resources.get("XObject").resolve().put("VAVIText", doc.object(form.num));
    // Default style and rich text describe the same styling for readers that lay the text out
    // themselves.
    annot.put_text("DS", _default_style(style));
    annot.put_text("RC", _rich_text(text, style, style.color));
}

namespace {

// Stamps, signatures and pictures: an annotation drawn by the appearance the item brings.
int add_appearance_markup(PdfSession& session, const MarkupSpec& spec_in, const QString& name)
{
    mupdf::Document& doc = session.doc();
    // Checked before the annotation is made, so an item without a source leaves the document
    // untouched.
    if (!spec_in.source || spec_in.source->isEmpty())
        throw PdfError(QStringLiteral("This item has no appearance to draw."));
    // An item without text gets its kind's label as contents; the stored spec keeps the empty
    // text.
    const QString contents = spec_in.text.isEmpty() ? label(spec_in.kind) : spec_in.text;
    const int num = add_appearance_annot(doc, spec_in.page, spec_in.rect.to_qrect(), *spec_in.source, name,
                                         spec_in.author, contents, spec_in.turn);
    doc.object(num).resolve().put_text(SPEC_KEY, QString::fromLatin1(to_json(spec_in)));
    session.mark_modified();
    return num;
}

// The library's recipe for the item: its colours and lines, then its kind and place.
mupdf::AnnotRecipe annot_recipe(const mupdf::Document& doc, const PageSpace& space, const MarkupSpec& spec_in)
{
    // Only describes the annotation. Specs with too few points throw here, before add_markup has
    // written anything.
    const Kind kind = spec_in.kind;
    const Style& st = spec_in.style;
    mupdf::AnnotRecipe r;
    r.author = spec_in.author;
    r.contents = spec_in.text;
    r.color = fcolor(st.color);
    r.opacity = float(st.opacity);
    const auto stroke_kinds = {Kind::RECT,    Kind::ELLIPSE,  Kind::LINE, Kind::ARROW,
                               Kind::INK,     Kind::POLYGON,  Kind::POLYLINE, Kind::CLOUD};
    const bool stroked = std::find(stroke_kinds.begin(), stroke_kinds.end(), kind) != stroke_kinds.end();
    // Text marks and icons get no border width. Text boxes and callouts set theirs in their own
    // case below.
    if (stroked)
        r.border_width = float(st.width);
    const bool filled = kind == Kind::RECT || kind == Kind::ELLIPSE || kind == Kind::ARROW || kind == Kind::POLYGON ||
                        kind == Kind::CLOUD;
    // An arrow counts as filled for the sake of its closed head. Open shapes such as plain lines
    // and ink ignore a fill.
    if (filled && st.fill)
        r.interior = fcolor(*st.fill);
    const auto page_points = [&](const QList<Point>& pts) {
        QList<QPointF> out;
        for (const Point& p : pts)
            out.append(space.to_mupdf(p));
        return out;
    };

    switch (kind) {
    case Kind::RECT:
        r.subtype = "Square";
        r.rect = space.to_mupdf(spec_in.rect);
        break;
    case Kind::ELLIPSE:
        r.subtype = "Circle";
        r.rect = space.to_mupdf(spec_in.rect);
        break;
    case Kind::LINE:
    case Kind::ARROW:
        if (spec_in.points.size() < 2)
            throw PdfError(QStringLiteral("A line needs two points."));
        r.subtype = "Line";
        // Points after the first two are ignored.
        r.line = page_points(spec_in.points.mid(0, 2));
        if (kind == Kind::ARROW) {
            r.line_start = "None";
            r.line_end = "ClosedArrow";
        }
        break;
    case Kind::INK:
        r.subtype = "Ink";
        for (const QList<Point>& stroke : _ink_strokes(spec_in))
            if (!stroke.isEmpty())
                r.ink.append(page_points(stroke));
        break;
    case Kind::POLYGON:
    case Kind::CLOUD:
    case Kind::POLYLINE:
        r.subtype = kind == Kind::POLYLINE ? "PolyLine" : "Polygon";
        r.vertices = page_points(spec_in.points);
        r.cloudy = kind == Kind::CLOUD;
        break;
    case Kind::HIGHLIGHT:
    case Kind::UNDERLINE:
    case Kind::STRIKEOUT:
    case Kind::REPLACE:
        r.subtype = kind == Kind::HIGHLIGHT ? "Highlight" : kind == Kind::UNDERLINE ? "Underline" : "StrikeOut";
        // The order of the four corners, upper pair before lower pair, is carried over unchanged
        // from _quads.
        for (const auto& q : _quads(spec_in.points))
            r.quads.append({space.to_mupdf(q[0]), space.to_mupdf(q[1]), space.to_mupdf(q[2]), space.to_mupdf(q[3])});
        break;
    case Kind::NOTE:
        r.subtype = "Text";
        r.icon = "Note";
        r.rect = space.to_mupdf(upright_icon_box(page_geometry(doc, spec_in.page), spec_in.rect));
        break;
    case Kind::CARET:
        r.subtype = "Caret";
        r.rect = space.to_mupdf(icon_box(spec_in.rect));
        break;
    case Kind::ATTACH:
        r.subtype = "FileAttachment";
        r.icon = "PushPin";
        r.rect = space.to_mupdf(upright_icon_box(page_geometry(doc, spec_in.page), spec_in.rect));
        r.file = spec_in.source;
        // The attachment needs a file name even when the item has no text.
        r.file_name = spec_in.text.isEmpty() ? QStringLiteral("attachment") : spec_in.text;
        break;
    case Kind::TEXTBOX:
    case Kind::CALLOUT: {
        r.subtype = "FreeText";
        // The style's colour applies to the letters here and goes into text_color instead of the
        // annotation's general colour.
        r.color.reset();
        r.opacity.reset();
        r.font_size = float(st.font_size);
        r.text_color = fcolor(st.color);
        // The text turns with the page's rotation so that it reads upright when the page is
        // displayed.
        r.rotate = space.boxes.rotate;
        if (kind == Kind::TEXTBOX) {
            r.rect = space.to_mupdf(spec_in.rect);
            if (st.fill)
                r.interior = fcolor(*st.fill);
            r.border_width = float(st.width > 0 ? st.width : 0);
        } else {
            if (spec_in.points.size() < 3)
                throw PdfError(QStringLiteral("A callout needs its box and its tip."));
            // The first two points are opposite corners of the callout's box and the third is its
            // tip, hence the minimum of three.
            const Rect box = bounds(spec_in.points.mid(0, 2));
            r.rect = space.to_mupdf(box);
            // A callout without a fill is drawn white, whereas a text box without one has no
            // interior colour.
            r.interior = fcolor(st.fill.value_or(Color{1, 1, 1}));
            // A width of 4 gives a border of 2, and any width under 2 gives 1. library_inset
            // repeats this rule and must change with it.
            r.border_width = float(std::max(st.width / 2, 1.0));
            const auto line = callout_line(box, spec_in.points[2]);
            // These points are passed in PDF space, unlike the rectangle above, which is in
            // MuPDF's page space.
            r.callout = {space.to_pdf(line[0]), space.to_pdf(line[1]), space.to_pdf(line[2])};
        }
        break;
    }
    default:
        throw PdfError(QStringLiteral("Can't create %1").arg(kind_value(kind)));
    }
    return r;
}

// The library gives some kinds (attachments) a pop-up of its own; ours have one only where
// the item says so.
void drop_library_popup(mupdf::Document& doc, int page, Obj& annot)
{
    const Obj own_popup = annot.get("Popup");
    if (!own_popup.is_indirect())
        return;
    // The entry in /Annots goes as well as the reference; otherwise the pop-up would stay on the
    // page without an owner.
    Obj annots = doc.page_annots(page, false);
    for (int i = annots.len() - 1; i >= 0; --i)
        if (annots.at(i).is_indirect() && annots.at(i).num() == own_popup.num())
            annots.remove(i);
    annot.del("Popup");
    mupdf::sync_annots(doc, page);
}

}  // namespace

// Creates the annotation for a spec and returns its object number. Checks and the recipe come
// before create_annot, so an unusable spec is refused while the document is still unchanged.
int add_markup(PdfSession& session, const MarkupSpec& spec_in)
{
    mupdf::Document& doc = session.doc();
    if (spec_in.page < 0 || spec_in.page >= session.page_count())
        throw PdfError(QStringLiteral("Page out of range."));
    const QString name = NM_PREFIX + spec_in.mark_id;
    const Kind kind = spec_in.kind;

    if (uses_appearance(kind))
        return add_appearance_markup(session, spec_in, name);
    if (kind == Kind::INK_ERASER)
        throw PdfError(QStringLiteral("Can't create %1").arg(kind_value(kind)));
    if (kind == Kind::ATTACH && (!spec_in.source || spec_in.source->isEmpty()))
        throw PdfError(QStringLiteral("There is no file to attach."));

    const PageSpace space(doc, spec_in.page);
    const Style& st = spec_in.style;
    // Comes before the callout's box is computed below, because it makes sure that enough points
    // exist.
    const mupdf::AnnotRecipe r = annot_recipe(doc, space, spec_in);
    const bool boxed = kind == Kind::TEXTBOX || kind == Kind::CALLOUT;
    const Rect text_box = kind == Kind::TEXTBOX ? spec_in.rect
                          : kind == Kind::CALLOUT ? bounds(spec_in.points.mid(0, 2))
                                                  : Rect{};
    const bool own_text = boxed && drawn_by_program(kind, st, spec_in.text, text_box.width(), &doc);
    // The measured size is not used. Laying the text out now lets an error surface before the
    // annotation exists, not halfway through drawing it.
    if (own_text)
        layout_size(spec_in.text, st.font_size, text_options(st, &doc));  // a missing letter stops here
    const int num = mupdf::create_annot(doc, spec_in.page, r);
    Obj annot = doc.object(num).resolve();
    if (own_text)
        _draw_textbox_text(doc, spec_in.page, num, text_box, spec_in.text, st);
    annot.put_text("M", pdf_date_now());
    // Must run before the item's own pop-up is set, or it would remove that one too.
    drop_library_popup(doc, spec_in.page, annot);

    MarkupSpec spec = spec_in;
    if (kind == Kind::NOTE || (is_popup_kind(kind) && spec.popup)) {
        // Under this condition there is a box to write: a note falls back to the default and other
        // kinds already have theirs. Storing it in the copy puts the actual place into the saved
        // spec.
        spec.popup = written_popup(session, spec);
        const int popup = mupdf::set_annot_popup(doc, spec.page, num, space.to_mupdf(*spec.popup));
        if (popup > 0)
            doc.object(popup).resolve().put_bool("Open", spec.popup_open);
    }
    if (kind == Kind::ATTACH) {
        Obj fs = annot.get("FS").resolve();
        if (fs.is_dict()) {
            // The name is written under both keys, since older readers look at /F and newer ones
            // at /UF. The description keeps the item's own text, even when the name is the
            // fallback.
            fs.put_text("UF", r.file_name);
            fs.put_text("F", r.file_name);
            fs.put_text("Desc", spec.text);
        }
    }
    // The listing needs both the prefixed name and the stored spec to recognise the item as the
    // program's own.
    annot.put_text("NM", name);
    annot.put_text(SPEC_KEY, QString::fromLatin1(to_json(spec)));
    if (kind == Kind::REPLACE)
        add_replace_caret(session, spec, num, space);
    session.mark_modified();
    return num;
}

// Height a text box of the given width needs. It follows whichever drawing add_markup would choose
// for the same style and text; without a style the library's drawing is assumed.
double textbox_height(const QString& text, double width, double font_size, const std::optional<Style>& style,
                      const mupdf::Document* doc)
{
    if (style && drawn_by_program(Kind::TEXTBOX, *style, text, width, doc)) {
        const double border = std::max(style->width, 0.0);
        // Colour and rules do not change the size.
        TextOptions options = text_options(*style, const_cast<mupdf::Document*>(doc));
        // The same width as in _draw_textbox_text, so the lines counted here are the lines drawn
        // there.
        options.wrap_width = std::max(1.0, width - 2 * border - 2 * PADDING);
        return layout_size(text, font_size, options).height() + 2 * border + 2;
    }
    const double usable = std::max(1.0, width - 2 * TEXTBOX_PADDING);
    const Face helvetica = face(QStringLiteral("Helvetica"));
    auto text_width = [&](const QString& s) { return helvetica.width(s, font_size); };
    int lines = 0;
    for (const QString& paragraph : text.split(QChar('\n'))) {
        QString line;
        int count = 1;
        for (const QString& word : paragraph.split(QChar(' '))) {
            const QString trial = line.isEmpty() ? word : line + QChar(' ') + word;
            // Words are added while they fit. With 100 usable, words of 60, 30 and 40 and spaces
            // of 3, the first two take 93 and the third starts line two. The test for an empty
            // line lets a word that is too wide stand alone instead of adding a blank line before
            // it.
            if (!line.isEmpty() && text_width(trial) > usable) {
                ++count;
                line = word;
            } else {
                line = trial;
            }
        }
        lines += count;
    }
    // Empty text still counts as one line, so the result has room for one.
    return lines * font_size * TEXTBOX_LEADING + 2 * TEXTBOX_PADDING + 2;
}

// Tells where the text of a box starts, in distances from its upper-left corner: left inset, first
// baseline, line spacing, usable width and, for the program's drawing, the font family.
BoxTextPlace box_text_place(Kind kind, const Style& style, const QString& text, double width,
                            const mupdf::Document* doc)
{
    if (drawn_by_program(kind, style, text, width, doc)) {
        // As _draw_textbox_text places its form: inside the border by the text's padding.
        const double border = std::max(style.width, 0.0);
        const TextOptions options = text_options(style, const_cast<mupdf::Document*>(doc));
        const Face main = face_for(text, options.font, options.bold, options.italic, options.doc);
        const double inset = border + PADDING;
        // The baseline lies the font's ascent below the inset, and both ascent and leading scale
        // with the font size.
        return {inset, inset + style.font_size * main.ascent, style.font_size * main.leading,
                std::max(1.0, width - 2 * inset), main.family};
    }
    // The library's own drawing: the first baseline 0.8 em below its padding, lines 1.2 em
    // apart.
    const double inset = library_inset(kind, style);
    // For a text box with border 2 and size 10, the inset is 3, the first baseline 11 and the
    // lines are 12 apart.
    return {inset, inset + 0.8 * style.font_size, 1.2 * style.font_size, std::max(1.0, width - 2 * inset)};
}

namespace {

// Squared distance, which spares the root; callers compare it with a squared radius. For the
// segment from (0, 0) to (10, 0), the point (5, 3) gives 9 and (13, 4) gives 25, measured from the
// end.
double distance2_to_segment(const Point& p, const Point& a, const Point& b)
{
    const Point ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    // Clamping keeps the nearest point on the segment. A segment of no length would divide by
    // zero, so its start is used.
    const double t = len2 == 0 ? 0 : std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0);
    const Point d = p - (a + t * ab);
    return QPointF::dotProduct(d, d);
}

// The stretch of the segment a-b (as parameters 0..1) that lies within radius of the segment
// c-d. The distance is convex along a-b, so the stretch is one interval.
std::optional<std::pair<double, double>> covered(const Point& a, const Point& b, const Point& c, const Point& d,
                                                 double radius)
{
    const double r2 = radius * radius;
    auto f = [&](double t) { return distance2_to_segment(a + t * (b - a), c, d); };
    double lo = 0, hi = 1;
    // Each round drops the third that cannot hold the minimum. After 80 rounds the interval is
    // shorter than 1e-14, so its middle serves as the closest point.
    for (int i = 0; i < 80; ++i) {
        const double m1 = lo + (hi - lo) / 3;
        const double m2 = hi - (hi - lo) / 3;
        if (f(m1) <= f(m2))
            hi = m2;
        else
            lo = m1;
    }
    const double closest = (lo + hi) / 2;
    // If even the closest point is out of reach, no part of the segment is covered.
    if (f(closest) > r2)
        return std::nullopt;
    // f falls up to the closest point and rises after it.
    auto edge = [&](double outside, double inside) {
        if (f(outside) <= r2)
            return outside;
        // Halves the gap while outside stays beyond the radius and inside stays within it. An end
        // that is itself within reach was returned above, so a fully covered segment gives 0 and
        // 1.
        for (int i = 0; i < 60; ++i) {
            const double mid = (outside + inside) / 2;
            if (f(mid) <= r2)
                inside = mid;
            else
                outside = mid;
        }
        return inside;
    };
    // For a-b from (0, 0) to (10, 0), c-d from (5, -5) to (5, 5) and radius 2, the result is 0.3
    // and 0.7.
    return std::pair{edge(0, closest), edge(1, closest)};
}

// Where the eraser's path crosses the segment a-b, in order and merged.
QList<std::pair<double, double>> crossings(const Point& a, const Point& b, const QList<Point>& path, double radius)
{
    QList<std::pair<double, double>> cuts;
    // A path of one point, a single tap, is treated as one segment of no length.
    const qsizetype segments = path.size() == 1 ? 1 : path.size() - 1;
    for (qsizetype i = 0; i < segments; ++i) {
        const Point c = path[i];
        const Point d = path.size() == 1 ? path[i] : path[i + 1];
        if (const auto cut = covered(a, b, c, d, radius))
            cuts.append(*cut);
    }
    // Sorted by start, a stretch can overlap only the merged one before it. The stretches 0.1-0.4,
    // 0.3-0.6 and 0.8-0.9 become 0.1-0.6 and 0.8-0.9.
    std::sort(cuts.begin(), cuts.end());
    QList<std::pair<double, double>> merged;
    for (const auto& cut : cuts) {
        if (!merged.isEmpty() && cut.first <= merged.last().second)
            merged.last().second = std::max(merged.last().second, cut.second);
        else
            merged.append(cut);
    }
    return merged;
}

}  // namespace

// Returns InkUntouched when the eraser met nothing, InkErased when nothing drawable is left, and
// otherwise a changed copy of the spec. The spec passed in is not altered.
EraseResult erase_from_ink(const MarkupSpec& spec, const QList<Point>& path, double radius)
{
    auto near = [&](const Point& p) {
        if (path.isEmpty())
            return false;
        const qsizetype segments = path.size() == 1 ? 1 : path.size() - 1;
        for (qsizetype i = 0; i < segments; ++i) {
            const Point a = path[i];
            const Point b = path.size() == 1 ? path[i] : path[i + 1];
            if (distance2_to_segment(p, a, b) <= radius * radius)
                return true;
        }
        return false;
    };
    bool touched = false;
    QList<QList<Point>> kept;
    for (const QList<Point>& stroke : _ink_strokes(spec)) {
        QList<Point> run;
        for (qsizetype i = 0; i < stroke.size(); ++i) {
            const Point& p = stroke[i];
            // A point under the eraser ends the current run, and the next point outside starts a
            // new one. Runs of fewer than two points are dropped, since they hold no line.
            if (near(p)) {
                touched = true;
                if (run.size() >= 2)
                    kept.append(run);
                run.clear();
                continue;
            }
            // The eraser may pass between two points of a sparse stroke, far from both: the
            // line between them is cut where it crosses, keeping what lies outside.
            if (!run.isEmpty() && !path.isEmpty()) {
                // Both ends lie outside the eraser here, so a cut falls between them and leaves a
                // piece on either side.
                const Point a = run.last();
                const QList<std::pair<double, double>> cuts = crossings(a, p, path, radius);
                if (!cuts.isEmpty()) {
                    touched = true;
                    auto at = [&](double t) { return a + t * (p - a); };
                    // With cuts 0.3-0.4 and 0.6-0.7, the run so far ends at 0.3, the piece from
                    // 0.4 to 0.6 is kept by itself, and a new run starts at 0.7 and goes on to p.
                    run.append(at(cuts.first().first));
                    kept.append(run);
                    for (qsizetype k = 0; k + 1 < cuts.size(); ++k)
                        kept.append({at(cuts[k].second), at(cuts[k + 1].first)});
                    run = {at(cuts.last().second)};
                }
            }
            run.append(p);
        }
        if (run.size() >= 2)
            kept.append(run);
    }
    if (!touched)
        return InkUntouched{};
    if (kept.isEmpty())
        return InkErased{};
    // Identity, style and the other fields carry over; only the geometry is rebuilt.
    MarkupSpec out = spec;
    out.points.clear();
    out.strokes.clear();
    for (const QList<Point>& run : kept) {
        out.points.append(run);
        // The points of all strokes lie in one list and strokes holds their lengths, so runs of 5
        // and 3 points give 8 points and the lengths 5 and 3.
        out.strokes.append(int(run.size()));
    }
    // The box is taken from the remaining points, as the erased parts may have defined its edges.
    out.rect = bounds(out.points);
    return out;
}

}  // namespace vivuruzoriz

/*
 * Draws a finished text comparison as a new PDF: summary pages first, then a sheet for each page
 * index with the old page on the left and the new one on the right. Writer holds the font and the
 * transparency state, and the sheets' content is built as PDF operators that refer to these by
 * name. Layout is reckoned from the top down, like the displayed coordinates the changes carry,
 * and turned into PDF's bottom-up y as operators are written. The document stays in memory until
 * the end, when it is written to out_path in one go.
 */
#include "core/output/compare.h"

#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/convert_text.h"
#include "core/pages/page_contents.h"
#include "core/pages/pdf_content.h"
#include "core/base/files.h"
#include "core/storage/resources.h"

#include <QFile>
#include <QHash>

#include <cmath>
#include <optional>

namespace vivuruzoriz::compare {
namespace {

using pdf_content::num;

constexpr double MARGIN = 36;
constexpr double GAP = 24;
constexpr double HEADER = 28;
constexpr double LETTER_W = 612;
constexpr double LETTER_H = 792;
const char* const FONT = "VAVINoto";

// The colour holds for what follows until another is set, so it goes before text_ops, which sets
// none.
QByteArray grey_fill(double g)
{
    return num(g) + ' ' + num(g) + ' ' + num(g) + " rg\n";
}

// Holds a reference to the document, which must outlive it. The font and the graphics state are
// added once and shared by the report's pages.
class Writer {
public:
    explicit Writer(mupdf::Document& doc) : doc_(doc)
    {
        QFile f(font_path(QStringLiteral("sans")));
        if (!f.open(QIODevice::ReadOnly))
            throw PdfError(QStringLiteral("The program's font NotoSans.ttf is missing."));
        font_.emplace(mupdf::TextFont::from_data(f.readAll()));
        font_ref_ = font_->add_composite(doc_);
        mupdf::Obj gs = doc_.new_dict();
        gs.put_name("Type", "ExtGState");
        // At 0.35 opacity a mark lets the words under it show through; ca is for fills, CA for
        // strokes.
        gs.put_real("ca", 0.35);
        gs.put_real("CA", 0.35);
        gs_ref_ = doc_.add_object(gs);
    }

    double width(const QString& text, double size)
    {
        double w = 0;
        for (char32_t c : text.toUcs4())
            w += glyph_advance(c) * size;
        return w;
    }

    // Greedy wrapping at blanks; a word wider than the box is cut by characters.
    QStringList wrap(const QString& text, double size, double room)
    {
        QStringList lines;
        QString line;
        for (const QString& word : text.split(QLatin1Char(' '))) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (width(candidate, size) <= room || (line.isEmpty() && width(word, size) <= room)) {
                line = candidate;
                continue;
            }
            if (!line.isEmpty())
                lines << line;
            line.clear();
            QString piece;
            // A word that fits a line of its own comes through uncut. The last piece starts the
            // next line, so later words can join it.
            for (const QChar ch : word) {
                if (!piece.isEmpty() && width(piece + ch, size) > room) {
                    lines << piece;
                    piece.clear();
                }
                piece += ch;
            }
            line = piece;
        }
        // Added even when empty, so the result has at least one line.
        lines << line;
        return lines;
    }

    // Text with its baseline starting at (x, y) in PDF space.
    QByteArray text_ops(const QString& text, double x, double y, double size)
    {
        // The composite font is addressed by glyph number in four hex digits: glyph 36 becomes
        // 0024. A hex string needs no escaping of brackets or backslashes.
        QByteArray hex;
        for (char32_t c : text.toUcs4()) {
            const int g = glyph(c);
            hex += QByteArray::number(g, 16).rightJustified(4, '0');
        }
        return "BT /" + QByteArray(FONT) + ' ' + num(size) + " Tf " + num(x) + ' ' + num(y) + " Td <" + hex +
               "> Tj ET\n";
    }

    // The names must match those in the content: FONT in text_ops, VAVIMark in the marks. Summary
    // pages draw no forms and pass no xobjects.
    mupdf::Obj resources(const mupdf::Obj& xobjects = {})
    {
        mupdf::Obj res = doc_.new_dict();
        mupdf::Obj fonts = doc_.new_dict();
        fonts.put(FONT, font_ref_);
        res.put("Font", fonts);
        mupdf::Obj states = doc_.new_dict();
        states.put("VAVIMark", gs_ref_);
        res.put("ExtGState", states);
        if (xobjects)
            res.put("XObject", xobjects);
        return res;
    }

private:
    int glyph(char32_t c)
    {
        auto it = glyphs_.find(c);
        if (it == glyphs_.end())
            it = glyphs_.insert(c, font_->glyph(c));
        return *it;
    }
    double glyph_advance(char32_t c)
    {
        auto it = advances_.find(c);
        if (it == advances_.end())
            it = advances_.insert(c, font_->advance(glyph(c)));
        return *it;
    }

    mupdf::Document& doc_;
    std::optional<mupdf::TextFont> font_;
    mupdf::Obj font_ref_;
    mupdf::Obj gs_ref_;
    // wrap measures the growing line anew for each word, so the same characters come up
    // repeatedly; the caches ask the font once for each.
    QHash<char32_t, int> glyphs_;
    QHash<char32_t, double> advances_;
};

// A paragraph before wrapping: it may take several printed lines, all in one size and colour.
struct SummaryLine {
    QString text;  // empty: a gap of `size`
    double size = 0;
    std::array<double, 3> rgb{0, 0, 0};
};

// Pages count from 0 inside and from 1 in print: first places on pages 4 and 5 give "old p.5, new
// p.6". A side without places is left out.
QString where(const Change& c)
{
    QStringList parts;
    if (const auto p = c.old_page())
        parts << QStringLiteral("old p.%1").arg(*p + 1);
    if (const auto p = c.new_page())
        parts << QStringLiteral("new p.%1").arg(*p + 1);
    return parts.join(QStringLiteral(", "));
}

void summary_pages(mupdf::Document& out, Writer& writer, const Comparison& comparison, const QString& old_label,
                   const QString& new_label)
{
    QList<SummaryLine> lines{
        {QStringLiteral("Document comparison"), 16, {0, 0, 0}},
        {QStringLiteral("Old: ") + old_label, 10, {0.3, 0.3, 0.3}},
        {QStringLiteral("New: ") + new_label, 10, {0.3, 0.3, 0.3}},
        {QString(), 8, {}},
        {comparison.summary(), 11, {0, 0, 0}},
        {QString(), 8, {}},
    };
    for (const Change& c : comparison.changes)
        lines.append({QStringLiteral("%1 (%2): %3").arg(label(c.kind), where(c), c.describe(90, QStringLiteral("->"))), 9,
                      color(c.kind)});

    const double bottom = LETTER_H - MARGIN;
    const double room_x = LETTER_W - 2 * MARGIN;
    QByteArray content;
    bool open = false;
    double y = MARGIN;
    // The first call only opens a page, as there is nothing to insert yet; the one after the loop
    // inserts the page still being filled.
    const auto flush = [&] {
        if (open)
            out.insert_page(-1, QRectF(0, 0, LETTER_W, LETTER_H), 0, writer.resources(), content);
        content.clear();
        open = true;
        y = MARGIN;
    };
    for (const SummaryLine& line : lines) {
        // bottom is 792 - 36 = 756, so a 9-point line starts a new page once y is past 742.5.
        if (!open || y + 1.5 * line.size > bottom)
            flush();
        if (line.text.isEmpty()) {
            y += line.size;
            continue;
        }
        const QStringList wrapped = writer.wrap(line.text, line.size, room_x);
        const double leading = 1.2 * line.size;
        const double used = leading * double(wrapped.size());
        // A paragraph moves to the next page whole. At the top of a page it stays, since flushing
        // there would insert a blank page and gain no room.
        if (y + used > bottom && y > MARGIN)
            flush();
        content += pdf_content::color_ops(line.rgb, "rg") + '\n';
        for (int i = 0; i < wrapped.size(); ++i) {
            // The 16-point title at y = 36 has its baseline at 52 from the top, written as 792 -
            // 52 = 740.
            const double baseline = y + i * leading + line.size;
            content += writer.text_ops(wrapped[i], MARGIN, LETTER_H - baseline, line.size);
        }
        y += std::max(used, leading) + 2;
    }
    flush();
}

// The page's content as a form in `out`, drawn in the page's own user space.
mupdf::Obj page_form(mupdf::Document& out, const mupdf::Document& src, int index, mupdf::GraftMap& graft)
{
    const mupdf::Obj page = src.page_object(index);
    QByteArray data;
    for (const mupdf::Obj& stream : content_streams(page)) {
        data += stream.read_stream();
        // Keeps the last token of one stream apart from the first of the next.
        data += '\n';
    }
    const mupdf::PageBoxes boxes = mupdf::page_boxes(src, index);
    mupdf::Obj dict = out.new_dict();
    dict.put_name("Type", "XObject");
    dict.put_name("Subtype", "Form");
    mupdf::Obj bbox = out.new_array();
    const QRectF& m = boxes.mediabox;
    for (double v : {m.left(), m.top(), m.right(), m.bottom()})
        bbox.push(mupdf::Document::new_real(v));
    // With no Matrix entry, the form keeps the page's user space; the caller's cm places and turns
    // it.
    dict.put("BBox", bbox);
    // A page may inherit its resources from a parent in the page tree.
    const mupdf::Obj res = page.get_inheritable("Resources");
    if (res)
        dict.put("Resources", graft.graft(res));
    return out.add_stream(data, dict);
}

}  // namespace

QString comparison_report(const mupdf::Document& old_doc, const mupdf::Document& new_doc, const Comparison& comparison,
                          const QString& out_path, const QString& old_label, const QString& new_label,
                          const Progress& progress)
{
    mupdf::Document out = mupdf::Document::create();
    Writer writer(out);
    summary_pages(out, writer, comparison, old_label, new_label);

    // Places by side and page.
    QHash<int, QList<std::pair<QRectF, Kind>>> marks[2];
    for (const Change& c : comparison.changes) {
        for (const Place& p : c.old_places)
            marks[0][p.page].append({p.rect, c.kind});
        for (const Place& p : c.new_places)
            marks[1][p.page].append({p.rect, c.kind});
    }
    const mupdf::Document* docs[2] = {&old_doc, &new_doc};
    const QString labels[2] = {old_label, new_label};
    // One map per source document, kept across the loop, so resources shared by several pages are
    // copied once.
    mupdf::GraftMap graft_old(out);
    mupdf::GraftMap graft_new(out);
    mupdf::GraftMap* grafts[2] = {&graft_old, &graft_new};
    const int pairs = std::max(old_doc.page_count(), new_doc.page_count());
    for (int k = 0; k < pairs; ++k) {
        // Nothing has reached out_path yet, so cancelling here leaves it as it was.
        if (!report(progress, k, pairs, QStringLiteral("Drawing page pair")))
            throw Canceled(QStringLiteral("The comparison report was canceled."));
        std::optional<QSizeF> sizes[2];
        for (int s = 0; s < 2; ++s)
            if (k < docs[s]->page_count())
                sizes[s] = docs[s]->page_bounds(k).size();
        double widths[2];
        // k is below the larger page count, so at least one side has a page; a missing one borrows
        // its width.
        for (int s = 0; s < 2; ++s)
            widths[s] = sizes[s] ? sizes[s]->width() : sizes[1 - s]->width();
        const double tallest = std::max(sizes[0] ? sizes[0]->height() : 0.0, sizes[1] ? sizes[1]->height() : 0.0);
        const double W = MARGIN + widths[0] + GAP + widths[1] + MARGIN;
        // Two Letter pages give W = 36 + 612 + 24 + 612 + 36 = 1320 and H = 36 + 28 + 792 + 36 =
        // 892.
        const double H = MARGIN + HEADER + tallest + MARGIN;
        const double top = MARGIN + HEADER;

        QByteArray content;
        mupdf::Obj xobjects = out.new_dict();
        double x = MARGIN;
        for (int s = 0; s < 2; ++s) {
            content += grey_fill(0.25);
            content += writer.text_ops(QStringLiteral("%1 \u2014 page %2").arg(labels[s]).arg(k + 1), x, H - 48, 10);
            if (!sizes[s]) {
                content += grey_fill(0.5);
                content += writer.text_ops(QStringLiteral("(no such page)"), x, H - 84, 10);
                x += widths[s] + GAP;
                continue;
            }
            const QSizeF size = *sizes[s];
            const QByteArray name = "VAVIPage" + QByteArray::number(s);
            xobjects.put(name.constData(), page_form(out, *docs[s], k, *grafts[s]));
            const mupdf::Matrix m = mupdf::page_transform(*docs[s], k);
            // Pages of unequal height align at their top edge, H - top. With H = 892 and top = 64
            // that is 828, so a 792-point page ends at 36 and a 500-point one at 328.
            const double area_bottom = H - top - size.height();
            content += "q " + num(x) + ' ' + num(area_bottom) + ' ' + num(size.width()) + ' ' + num(size.height()) +
                       " re W n\n";
            // page_transform leads to displayed coordinates with y downwards. Negating b and d and
            // taking f from H - top flips y back: an unrotated Letter page, (1 0 0 -1 0 792),
            // becomes (1 0 0 1 x 36) when H is 892.
            content += num(m.a) + ' ' + num(-m.b) + ' ' + num(m.c) + ' ' + num(-m.d) + ' ' + num(x + m.e) + ' ' +
                       num(H - top - m.f) + " cm /" + name + " Do Q\n";
            content += "q 0.5 w 0.75 0.75 0.75 RG " + num(x) + ' ' + num(area_bottom) + ' ' + num(size.width()) + ' ' +
                       num(size.height()) + " re S Q\n";
            // Marks come after the page so that they lie over it, and each sits in its own q and Q
            // so its colour and transparency end with it.
            for (const auto& [rect, kind] : marks[s].value(k)) {
                const double rx = x + rect.left();
                const double ry = H - top - rect.bottom();
                content += "q /VAVIMark gs " + pdf_content::color_ops(color(kind), "rg") + ' ' + num(rx) + ' ' + num(ry) +
                           ' ' + num(rect.width()) + ' ' + num(rect.height()) + " re f Q\n";
                // The line along the lower edge is opaque, as the transparency state ended with
                // the fill.
                content += "q 1 w " + pdf_content::color_ops(color(kind), "RG") + ' ' + num(rx) + ' ' + num(ry) + " m " +
                           num(rx + rect.width()) + ' ' + num(ry) + " l S Q\n";
            }
            x += size.width() + GAP;
        }
        out.insert_page(-1, QRectF(0, 0, W, H), 0, writer.resources(xobjects), content);
    }
    report(progress, 0, 0, QStringLiteral("Saving the report (%1 pages)\u2026").arg(out.page_count()));
    // Subsetting has to wait until the last text is drawn, since it keeps the glyphs the pages
    // use.
    mupdf::subset_fonts(out);
    mupdf::WriteOptions options;
    options.garbage = 3;
    options.compress = true;
    storage::write_bytes_atomic(out_path, out.write(options), storage::NewFileRights::Usual);
    return out_path;
}

}  // namespace vivuruzoriz::compare

#include "core/editing/carried_text.h"

#include "core/editing/kept_tags.h"
#include "core/editing/page_space.h"
#include "core/editing/page_text_writer.h"
#include "core/mupdf/content_text.h"
#include "core/redaction/tokenizer.h"

#include <QSet>

#include <algorithm>

namespace vivuruzoriz::editing {

namespace {

// The character a glyph reads as on the page: a ligature's glyph ("fi" as one) reads as the
// ligature, which the line lists as its letters.
char32_t ligature_of(const Glyph& g)
{
    if (g.tail.isEmpty())
        return g.c;
    const QString letters = QString::fromUcs4(&g.c, 1) + g.tail;
    for (char32_t u = 0xFB00; u <= 0xFB06; ++u)
        if (QChar::decomposition(u) == letters)
            return u;
    return g.c;
}

}  // namespace

std::optional<CarriedLetters> carry_glyphs(mupdf::Document& doc, int page, const QList<Glyph>& glyphs,
                                           const QList<QPointF>& blanks)
{
    if (glyphs.isEmpty())
        return std::nullopt;
    QRectF area;
    QList<QPointF> origins;
    QList<char32_t> characters;
    double largest = 0;
    for (const Glyph& g : glyphs) {
        // Invisible letters (a recognized-text layer) are not part of what the user moves.
        if (g.invisible)
            return std::nullopt;
        area = area.isNull() ? g.box : area.united(g.box);
        origins.append(g.at);
        characters.append(g.c);
        largest = std::max(largest, g.size);
    }
    // The filter measures a glyph by its own outline box, the text reader by the font's
    // ascent and descent: the origins pick the letters, the area only keeps others out.
    area.adjust(-largest, -largest, largest, largest);
    CarriedLetters out;
    out.page = page;
    out.lifted = mupdf::lift_letters(doc, page, {area}, origins, characters, blanks);
    if (out.lifted.letters != glyphs.size()) {
        // A ligature's glyph may read as the ligature itself.
        QList<char32_t> ligatures;
        for (const Glyph& g : glyphs)
            ligatures.append(ligature_of(g));
        if (ligatures != characters)
            out.lifted = mupdf::lift_letters(doc, page, {area}, origins, ligatures, blanks);
    }
    if (out.lifted.letters != glyphs.size() || out.lifted.content.trimmed().isEmpty())
        return std::nullopt;
    return out;
}

namespace {

// Draws the letters through a form of their own, placed by m (the page's PDF space to the
// target's), their content replaced by `content` when given.
void draw_letters(mupdf::Document& doc, const CarriedLetters& letters, int target, const Matrix& m,
                  const QByteArray& content)
{
    mupdf::Obj dict = doc.new_dict();
    dict.put_name("Type", "XObject");
    dict.put_name("Subtype", "Form");
    mupdf::Obj bbox = doc.new_array();
    for (const double v : {-100000.0, -100000.0, 100000.0, 100000.0})
        bbox.push(mupdf::Document::new_real(v));
    dict.put("BBox", bbox);
    if (!letters.lifted.resources.is_null())
        dict.put("Resources", letters.lifted.resources);
    const mupdf::Obj form = doc.add_stream(without_mcids(doc, content, letters.lifted.resources), dict);

    mupdf::Obj xobjects = own_resource_dict(doc, target, "XObject");
    QByteArray name;
    for (int n = 1;; ++n) {
        name = "VAVIText" + QByteArray::number(n);
        if (xobjects.get(name.constData()).is_null())
            break;
    }
    xobjects.put(name.constData(), form);
    append_page_content(doc, target, "q\n" + cm_operator(m) + "\n/" + name + " Do\nQ\n");
}

// The content with every colour it sets taken out, drawn in `color` instead.
QByteArray recoloured(const QByteArray& content, const std::array<double, 3>& color)
{
    static const QSet<QByteArray> sets_colour{"g", "G", "rg", "RG", "k", "K", "cs", "CS", "sc", "SC", "scn", "SCN"};
    QList<std::pair<qsizetype, qsizetype>> cuts;
    qsizetype operands_start = -1;
    for (const Token& t : tokenize(content)) {
        if (t.kind != "op") {
            if (operands_start < 0)
                operands_start = t.start;
            continue;
        }
        if (sets_colour.contains(t.value))
            cuts.append({operands_start < 0 ? t.start : operands_start, t.end});
        operands_start = -1;
    }
    QByteArray out = content;
    for (auto it = cuts.crbegin(); it != cuts.crend(); ++it)
        out.replace(it->first, it->second - it->first, " ");
    QByteArray rgb;
    for (const double c : color)
        rgb += QByteArray::number(std::clamp(c, 0.0, 1.0), 'f', 4) + ' ';
    return rgb + "rg " + rgb + "RG\n" + out;
}

}  // namespace

void put_carried(mupdf::Document& doc, const CarriedLetters& letters, int target, double dx, double dy)
{
    const Matrix from_source = invert(mupdf::unrotated_to_pdf(doc, letters.page));
    const Matrix shift{1, 0, 0, 1, dx, dy};
    const Matrix to_target = mupdf::unrotated_to_pdf(doc, target);
    draw_letters(doc, letters, target, concat(concat(from_source, shift), to_target), letters.lifted.content);
}

void put_restyled(mupdf::Document& doc, const CarriedLetters& letters, const QPointF& origin, double scale,
                  const std::optional<std::array<double, 3>>& color)
{
    const Matrix to_pdf = mupdf::unrotated_to_pdf(doc, letters.page);
    const Matrix about{scale, 0, 0, scale, origin.x() * (1 - scale), origin.y() * (1 - scale)};
    draw_letters(doc, letters, letters.page, concat(concat(invert(to_pdf), about), to_pdf),
                 color ? recoloured(letters.lifted.content, *color) : letters.lifted.content);
}

}  // namespace vivuruzoriz::editing

#include "core/forms/form_detect.h"
#include "core/forms/form_detect_internal.h"
#include "core/forms/form_detect_parts.h"
#include "core/mupdf/text_page.h"

#include <optional>

namespace vivuruzoriz::forms::detect {

QString label_right(const Words& words, const R& box, const QList<R>& others)
{
    const double centre = (box.y0 + box.y1) / 2;
    QList<DWord> near;
    words.each(centre - LABEL_BESIDE, centre + LABEL_BESIDE + words.tallest() / 2, [&](const DWord& w) {
        if (w.r.x0 >= box.x1 - 1 && std::abs((w.r.y0 + w.r.y1) / 2 - centre) <= LABEL_BESIDE)
            near.append(w);
    });
    std::stable_sort(near.begin(), near.end(), [](const DWord& a, const DWord& b) { return a.r.x0 < b.r.x0; });
    QStringList taken;
    double edge = box.x1;
    for (const DWord& w : near) {
        if (taken.size() >= SHORT_LABEL_WORDS || w.r.x0 - edge > LABEL_WORD_GAP || w.text.startsWith(QLatin1Char('(')))
            break;
        taken.append(w.text);
        edge = std::max(edge, w.r.x1);
    }
    return taken.join(QLatin1Char(' '));
}

// The words left of a small box on its middle, nearest first while the gaps stay small:
// its label when it stands there ("Vegetarian [ ]"). Also gives the gap to the box.
static QString label_left_of_box(const Words& words, const R& box, double* gap)
{
    const double centre = (box.y0 + box.y1) / 2;
    QList<DWord> near;
    words.each(centre - LABEL_BESIDE, centre + LABEL_BESIDE + words.tallest() / 2, [&](const DWord& w) {
        if (w.r.x1 <= box.x0 + 1 && std::abs((w.r.y0 + w.r.y1) / 2 - centre) <= LABEL_BESIDE)
            near.append(w);
    });
    std::stable_sort(near.begin(), near.end(), [](const DWord& a, const DWord& b) { return a.r.x1 > b.r.x1; });
    QList<DWord> taken;
    double edge = box.x0;
    for (const DWord& w : near) {
        if (taken.size() >= SHORT_LABEL_WORDS || edge - w.r.x1 > LABEL_WORD_GAP || w.text.endsWith(QLatin1Char(')')))
            break;
        if (taken.isEmpty() && gap)
            *gap = box.x0 - w.r.x1;
        taken.append(w);
        edge = std::min(edge, w.r.x0);
    }
    return join_left_to_right(taken);
}

// A small box's label: the words right of it, or left of it when those are nearer or there
// are none on the right.
static QString box_label(const Words& words, const R& box)
{
    const QString right = label_right(words, box);
    double right_gap = 1e300;
    if (!right.isEmpty()) {
        const double centre = (box.y0 + box.y1) / 2;
        words.each(centre - LABEL_BESIDE, centre + LABEL_BESIDE + words.tallest() / 2, [&](const DWord& w) {
            if (w.r.x0 >= box.x1 - 1 && std::abs((w.r.y0 + w.r.y1) / 2 - centre) <= LABEL_BESIDE)
                right_gap = std::min(right_gap, w.r.x0 - box.x1);
        });
    }
    double left_gap = 1e300;
    const QString left = label_left_of_box(words, box, &left_gap);
    if (!left.isEmpty() && (right.isEmpty() || left_gap + 2 < right_gap))
        return left;
    return right;
}

static QList<R> dedupe_boxes(QList<R> boxes)
{
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const R& a, const R& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; });
    QList<R> kept;
    for (const R& b : boxes) {
        const bool same = std::any_of(kept.begin(), kept.end(), [&](const R& k) {
            return std::abs(k.x0 - b.x0) < JOIN_SLACK && std::abs(k.y0 - b.y0) < JOIN_SLACK &&
                   std::abs(k.x1 - b.x1) < JOIN_SLACK && std::abs(k.y1 - b.y1) < JOIN_SLACK;
        });
        if (!same)
            kept.append(b);
    }
    return kept;
}

// Recognition reads a small square as a "word" of its own.
static bool is_the_box(const DWord& w, const R& box)
{
    if (w.text.size() > 3 || box.w() > CHECK_MAX)
        return false;
    const double iw = std::max(0.0, h_overlap(w.r.x0, w.r.x1, box.x0, box.x1));
    const double ih = std::max(0.0, std::min(w.r.y1, box.y1) - std::max(w.r.y0, box.y0));
    const double area = w.r.w() * w.r.h();
    // On a page scanned askew the word and the box it was read from shift apart a little.
    const double cx = (w.r.x0 + w.r.x1) / 2;
    const double cy = (w.r.y0 + w.r.y1) / 2;
    const bool centred = cx > box.x0 && cx < box.x1 && cy > box.y0 && cy < box.y1;
    return area > 0 && (iw * ih > 0.6 * area || centred);
}

// On a scan, recognition reads a box close to its label as part of the word ("]Student",
// "LIStudent"): a word that starts in the box and goes on past it is the box and its label.
// Gives the label's part of it.
static std::optional<DWord> label_glued_to(const DWord& w, const R& box)
{
    const double centre = (box.y0 + box.y1) / 2;
    if (w.r.x0 < box.x0 - JOIN_SLACK || w.r.x0 >= box.x1 || w.r.x1 < box.x1 + 4 ||
        std::abs((w.r.y0 + w.r.y1) / 2 - centre) > LABEL_BESIDE)
        return std::nullopt;
    QString text = w.text;
    while (!text.isEmpty() && !text.front().isLetterOrNumber())
        text.remove(0, 1);
    // Box edges read as letters come before the label's capital.
    static const QString EDGES = QStringLiteral("LIlJ1|DOoC0");
    for (int k = 2; k >= 1; --k) {
        const bool edges = k < text.size() && EDGES.contains(text[0]) && (k == 1 || EDGES.contains(text[1]));
        if (edges && text[k].isUpper() && text.size() - k >= 2) {
            text.remove(0, k);
            break;
        }
    }
    if (text.isEmpty() || !text.front().isLetter())
        return std::nullopt;
    return DWord{R{box.x1 + 1, w.r.y0, w.r.x1, w.r.y1}, text};
}

// Blanks in boxes that nothing is written in: a small square is a checkbox labelled by the
// words right of it; a larger box is a field when words left of it or a prompt above it
// label it, or when it is tall and stands under a short heading.
void blanks_in_boxes(const Words& words, const QList<R>& boxes, int page, double page_width, bool signatures,
                     QList<Found>& found)
{
    for (const R& box : dedupe_boxes(boxes)) {
            const bool square = box.w() <= CHECK_MAX && box.h() <= CHECK_MAX && std::abs(box.w() - box.h()) < 4;
        bool covered = false;
        std::optional<DWord> glued;
        words.each(box.y0, box.y1 + words.tallest(), [&](const DWord& w) {
            // A word written in the box, not one that reaches over its edge by less than half
            // its height (a label close above a box scanned askew).
            const double inside = std::min(w.r.y1, box.y1) - std::max(w.r.y0, box.y0);
            if (covered || !overlaps(w.r, box) || inside < 0.5 * w.r.h() || is_the_box(w, box))
                return;
            if (square && !glued && (glued = label_glued_to(w, box)))
                return;
            covered = true;
        });
        if (covered)
            continue;
        if (square) {
            QString text = box_label(words, box);
            if (glued) {
                const R after{box.x0, box.y0, glued->r.x1, box.y1};
                text = (glued->text + QLatin1Char(' ') + label_right(words, after)).trimmed();
            }
            const QString label = _clean(text);
            if (!label.isEmpty())
                found.append({label, Blank{page, box, FieldKind::CHECKBOX}});
            continue;
        }
        if (box.w() >= MIN_LINE && box.h() >= 10 && box.h() <= 300 && box.w() < 0.95 * page_width) {
            const QString left = label_left(words, box.x0, box.y1 - BOX_LABEL_LIFT);
            // A heading's descenders may reach the box's top edge, and further on a page
            // scanned askew, whose box is found by its bounds.
            const QString above = label_above(words, box.x0, box.x1, box.y0 + 5 + 0.02 * box.w());
            // A box of several lines under a short heading ("Comments") is there to be written in.
            const qsizetype heading = above.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
            const bool under_heading = box.h() > MULTILINE_BOX && heading > 0 && heading <= SHORT_LABEL_WORDS;
            if (left.isEmpty() && !ends_with_prompt(above) && !under_heading)
                continue;
            const QString label = _clean(left.isEmpty() ? above : left);
            const R inset{box.x0 + 1, box.y0 + 1, box.x1 - 1, box.y1 - 1};
            found.append({label, Blank{page, inset, _kind_for(label, signatures), box.h() > MULTILINE_BOX}});
        }
    }
}

// Checkboxes typed as text: "( )" with room inside, and box glyphs.
QList<R> bracket_and_glyph_boxes(const mupdf::PageText& text)
{
    QList<R> brackets;
    QList<R> glyphs;
    for (const mupdf::TextBlock& block : text.blocks) {
        for (const mupdf::TextLine& line : block.lines) {
            const auto& chars = line.chars;
            for (qsizetype i = 0; i < chars.size(); ++i) {
                if (is_box_glyph(chars[i].c))
                    glyphs.append(r_of(chars[i].box));
                if (chars[i].c != U'(')
                    continue;
                const R open = r_of(chars[i].box);
                for (qsizetype j = i + 1; j < chars.size() && j <= i + 7; ++j) {
                    if (chars[j].c == U')') {
                        const R close = r_of(chars[j].box);
                        const double gap = close.x0 - open.x1;
                        if (gap >= 4) {
                            const double side = std::min(open.h(), BRACKET_BOX_MAX);
                            const double cx = (open.x1 + close.x0) / 2;
                            const double cy = (open.y0 + open.y1) / 2;
                            brackets.append({cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2});
                        }
                        break;
                    }
                    if (!QChar::isSpace(chars[j].c))
                        break;
                }
            }
        }
    }
    return brackets + glyphs;
}

}  // namespace vivuruzoriz::forms::detect

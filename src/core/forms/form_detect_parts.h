#pragma once
// What the stages of finding a page's blanks share: the page's words and the places they
// measure, in unrotated points, y down.
#include "core/forms/fields.h"
#include "core/mupdf/text_page.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::forms::detect {

inline constexpr int OCR_DPI = 200;
// A page of text and drawings is drawn this fine to see what is written in its blanks.
inline constexpr double INK_DPI = 100.0;
// Shares of writing: in the middle of a ticked box, and in a space written in.
inline constexpr double TICKED = 0.1;
inline constexpr double WRITTEN = 0.01;
// A scanned page is drawn at most this big for the line and box search.
inline constexpr double MAX_PICTURE_PIXELS = 40'000'000.0;

// Distances in points on the page, unrotated.
// Pieces of one rule, and rules meeting at a corner or lying on a box's edge, may miss each
// other by this much; so may two boxes found twice.
inline constexpr double JOIN_SLACK = 3;
// Words, and lines of words, whose bottoms are this close stand on one line of text.
inline constexpr double SAME_LINE = 3;
// A label beside a blank has its bottom, or beside a box its middle, this close to the blank's.
inline constexpr double LABEL_BESIDE = 6;
// A box's label on its left stands on a line this far above the box's bottom edge.
inline constexpr double BOX_LABEL_LIFT = 3;
// Words whose bottom lies up to this far above a line are written on it: no blank.
inline constexpr double TEXT_ON_LINE = 12;
// Largest side of the checkbox made between "(" and ")".
inline constexpr double BRACKET_BOX_MAX = 12;
// Largest gap between the words of a checkbox's label, and between the box and the label.
inline constexpr double LABEL_WORD_GAP = 20;
// A line or blank under a prompt that starts at most this far right of the prompt belongs
// to it (an indent).
inline constexpr double INDENT = 20;
// How far above a line words are looked for: the room a field on the line may take.
inline constexpr double ROOM_ABOVE = 26;
// Largest gap between a blank and the label above it, and between the words of a label.
inline constexpr double LABEL_REACH = 40;
// Largest gap between a box and the short heading right over it that names it.
inline constexpr double HEADING_GAP = 8;
// Largest gap between a blank and the label left of it.
inline constexpr double LABEL_COLUMN_GAP = 150;
// A box taller than this is written in on several lines; under a short heading it is a field.
inline constexpr double MULTILINE_BOX = 40;
// An open prompt's field starts this far right of it.
inline constexpr double PROMPT_GAP = 6;
// Fewest underscores that make a typed blank.
inline constexpr int MIN_UNDERSCORES = 3;
// Most words of a checkbox's label, of a heading over a box, and of a prompt ending in ":".
inline constexpr int SHORT_LABEL_WORDS = 6;


inline const QString BOX_GLYPHS = QStringLiteral("\u2610\u25A1\u2751\u2752\u25A2");

struct R {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double w() const { return x1 - x0; }
    double h() const { return y1 - y0; }
};

inline R r_of(const QRectF& q)
{
    const QRectF n = q.normalized();
    return {n.left(), n.top(), n.right(), n.bottom()};
}

inline bool overlaps(const R& a, const R& b)
{
    return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > 0 && std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > 0;
}

inline double h_overlap(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

// Halves to the even number.
inline double round_even(double v) { return std::nearbyint(v); }

struct DWord {
    R r;
    QString text;
};

struct Piece {
    double x0 = 0, x1 = 0, y = 0;
};

// A rule standing upright: its x and its top and bottom.
struct Upright {
    double x = 0, y0 = 0, y1 = 0;
};

// How the page's ink under a blank is read before a field covers it.
enum class Probe {
    NONE,     // typed brackets and box glyphs: their own strokes fill the box
    TICK,     // a drawn check box: marked inside, it is made ticked
    WRITING,  // a space to write in: written in, it is no blank
};

struct Blank {
    int page = 0;
    R rect;
    FieldKind kind = FieldKind::TEXT;
    bool multiline = false;
    Probe probe = Probe::WRITING;
    bool on = false;  // a check box found ticked
};

struct Found {
    QString label;
    Blank blank;
};

inline bool is_box_glyph(char32_t c) { return c < 0x10000 && BOX_GLYPHS.contains(QChar(char16_t(c))); }

// Words sorted by their bottom edge, so that every question about the words near a y only
// looks at those: pages with thousands of lines stay quick.
class Words {
public:
    explicit Words(QList<DWord> words) : words_(std::move(words))
    {
        std::stable_sort(words_.begin(), words_.end(), [](const DWord& a, const DWord& b) { return a.r.y1 < b.r.y1; });
        for (const DWord& w : words_)
            tallest_ = std::max(tallest_, w.r.h());
    }
    bool empty() const { return words_.isEmpty(); }
    const QList<DWord>& all() const { return words_; }
    double tallest() const { return tallest_; }
    // Words whose bottom lies in [lo, hi], in bottom order.
    template <class F>
    void each(double lo, double hi, F&& f) const
    {
        auto it = std::lower_bound(words_.begin(), words_.end(), lo,
                                   [](const DWord& w, double v) { return w.r.y1 < v; });
        for (; it != words_.end() && it->r.y1 <= hi; ++it)
            f(*it);
    }

private:
    QList<DWord> words_;
    double tallest_ = 0;
};


// Ends with ":" or "?": a prompt that asks for an answer.
bool ends_with_prompt(const QString& text);
QString join_left_to_right(QList<DWord> taken);
// The words left of x0 on the line whose bottom is near y, nearest first while they stay close.
QString label_left(const Words& words, double x0, double y);
// The row of words nearest above y over x0..x1 (within reach).
QString label_above(const Words& words, double x0, double x1, double y);

// The stages on boxes (form_detect_boxes.cpp).
QString label_right(const Words& words, const R& box, const QList<R>& others = {});
void blanks_in_boxes(const Words& words, const QList<R>& boxes, int page, double page_width, bool signatures,
                     QList<Found>& found);
QList<R> bracket_and_glyph_boxes(const mupdf::PageText& text);

}  // namespace vivuruzoriz::forms::detect

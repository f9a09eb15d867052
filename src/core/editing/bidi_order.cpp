#include "core/editing/bidi_order.h"

#include "core/base/errors.h"

#include <QString>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>

namespace vivuruzoriz::editing {
namespace {

struct CloseBidi {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};
using Bidi = std::unique_ptr<UBiDi, CloseBidi>;

QString utf16(const QList<char32_t>& text) { return QString::fromUcs4(text.constData(), text.size()); }

QList<char32_t> utf32(const QString& text)
{
    QList<char32_t> out;
    for (const uint c : text.toUcs4())
        out.append(char32_t(c));
    return out;
}

void check(UErrorCode error)
{
    if (U_FAILURE(error))
        throw PdfError(QStringLiteral("The line's reading order can't be worked out (%1).")
                           .arg(QString::fromLatin1(u_errorName(error))));
}

// European digits taken as Arabic ones: a number then keeps to itself instead of joining the
// Latin word before it.
UCharDirection numbers_alone(const void*, UChar32 c)
{
    return u_charDirection(c) == U_EUROPEAN_NUMBER ? U_ARABIC_NUMBER : UCharDirection(U_BIDI_CLASS_DEFAULT);
}

// `text` (which must outlive the result) laid out by the algorithm.
Bidi laid_out(const QString& text, std::optional<bool> rtl, bool separate_numbers = false)
{
    UErrorCode error = U_ZERO_ERROR;
    Bidi bidi(ubidi_open());
    if (!bidi)
        check(U_MEMORY_ALLOCATION_ERROR);
    if (separate_numbers) {
        UBiDiClassCallback* old = nullptr;
        const void* old_context = nullptr;
        ubidi_setClassCallback(bidi.get(), numbers_alone, nullptr, &old, &old_context, &error);
        check(error);
    }
    const UBiDiLevel paragraph = !rtl ? UBIDI_DEFAULT_LTR : *rtl ? 1 : 0;
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), paragraph,
                  nullptr, &error);
    check(error);
    return bidi;
}

QString reordered(UBiDi* bidi, qsizetype length, bool mirror)
{
    QString out(length, QChar());
    UErrorCode error = U_ZERO_ERROR;
    const int32_t written = ubidi_writeReordered(bidi, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                                 mirror ? UBIDI_DO_MIRRORING : 0, &error);
    check(error);
    out.resize(written);
    return out;
}

QList<char32_t> shown(const QList<char32_t>& text, std::optional<bool> rtl, bool mirror)
{
    const QString s = utf16(text);
    const Bidi bidi = laid_out(s, rtl);
    return utf32(reordered(bidi.get(), s.size(), mirror));
}

// The text that `visual` shows when read back by the algorithm itself: reordering is its own
// inverse for the levels that the characters in their shown order get.
QList<char32_t> read_back(const QList<char32_t>& visual, bool rtl, bool separate_numbers, bool mirror)
{
    const QString text = utf16(visual);
    const Bidi bidi = laid_out(text, rtl, separate_numbers);
    return utf32(reordered(bidi.get(), text.size(), mirror));
}

// How well the brackets and quotation marks of a text pair up: opening ones closed after them
// count for, signs left alone against.
int paired_signs(const QList<char32_t>& text)
{
    const auto kind = [](char32_t c) {
        if (c == 0xab || c == 0x2039)
            return U_BPT_OPEN;
        if (c == 0xbb || c == 0x203a)
            return U_BPT_CLOSE;
        return UBidiPairedBracketType(u_getIntPropertyValue(UChar32(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE));
    };
    QList<char32_t> open;
    int score = 0;
    for (const char32_t c : text) {
        const UBidiPairedBracketType k = kind(c);
        if (k == U_BPT_OPEN) {
            open.append(c);
        } else if (k == U_BPT_CLOSE) {
            const char32_t partner = char32_t(c == 0xbb ? 0xab : c == 0x203a ? 0x2039 : u_getBidiPairedBracket(UChar32(c)));
            const qsizetype at = open.lastIndexOf(partner);
            if (at < 0) {
                --score;
            } else {
                score += 1 - int(open.size() - 1 - at);
                open.resize(at);
            }
        }
    }
    return score - int(open.size());
}

// How a simple reader sorts characters into stretches: right-to-left letters, characters
// that hold a left-to-right stretch together (letters, digits and the signs around numbers),
// and the rest, which go with the stretch they stand in.
enum class Side { Right, Left, Neutral };

Side side_of(char32_t c)
{
    switch (u_charDirection(UChar32(c))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
        return Side::Right;
    case U_LEFT_TO_RIGHT:
    case U_EUROPEAN_NUMBER:
    case U_ARABIC_NUMBER:
    case U_EUROPEAN_NUMBER_SEPARATOR:
    case U_EUROPEAN_NUMBER_TERMINATOR:
    case U_COMMON_NUMBER_SEPARATOR:
        return Side::Left;
    default:
        return Side::Neutral;
    }
}

constexpr char32_t LRM = 0x200E;
constexpr char32_t RLM = 0x200F;

QList<char32_t> reversed(QList<char32_t> text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

// Left to right, `text` in stretches: kept ones without `against` letters, each followed by
// one without `with` characters that `turn` sets out (appending to the output); the kept kind first.
template <class Turn>
QList<char32_t> by_stretches(const QList<char32_t>& text, Side against, Side with, Turn turn)
{
    QList<char32_t> out;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype j = i;
        while (j < text.size() && side_of(text[j]) != against)
            ++j;
        out += text.mid(i, j - i);
        i = j;
        while (j < text.size() && side_of(text[j]) != with)
            ++j;
        turn(out, text.mid(i, j - i));
        i = j;
    }
    return out;
}

// Stretches as they are shown read back: the turned ones reversed.
QList<char32_t> read_forward(const QList<char32_t>& shown, Side against, Side with)
{
    return by_stretches(shown, against, with,
                        [](QList<char32_t>& out, const QList<char32_t>& turned) { out += reversed(turned); });
}

// The inverse of read_forward: kept stretches as typed, turned ones reversed. A turned
// stretch must end with one of its own letters, so the blanks and signs after its last one
// go into the next kept stretch behind `mark`, a mark of that stretch's side.
QList<char32_t> lay_forward(const QList<char32_t>& typed, Side against, Side with, char32_t mark)
{
    return by_stretches(typed, against, with, [mark](QList<char32_t>& out, const QList<char32_t>& turned) {
        qsizetype last = turned.size();
        while (last > 0 && side_of(turned[last - 1]) == Side::Neutral)
            --last;
        out += reversed(turned.first(last));
        if (last < turned.size()) {
            out.append(mark);
            out += turned.mid(last);
        }
    });
}

}  // namespace

QList<char32_t> read_by_stretches(const QList<char32_t>& shown, bool rtl_page)
{
    // A right-to-left page is read from its right end: its stretches come in the reverse
    // order, right-to-left ones as they are read, left-to-right ones turned back.
    return rtl_page ? read_forward(reversed(shown), Side::Left, Side::Right)
                    : read_forward(shown, Side::Right, Side::Left);
}

QList<char32_t> stretch_layout(const QList<char32_t>& typed, bool rtl_page)
{
    return rtl_page ? reversed(lay_forward(typed, Side::Left, Side::Right, RLM))
                    : lay_forward(typed, Side::Right, Side::Left, LRM);
}

BidiLevels bidi_levels(const QList<char32_t>& text, std::optional<bool> rtl)
{
    BidiLevels out;
    if (text.isEmpty()) {
        out.right_to_left = rtl.value_or(false);
        return out;
    }
    const QString s = utf16(text);
    const Bidi bidi = laid_out(s, rtl);
    UErrorCode error = U_ZERO_ERROR;
    const UBiDiLevel* levels = ubidi_getLevels(bidi.get(), &error);
    check(error);
    for (qsizetype i = 0; i < s.size(); ++i) {
        out.levels.append(levels[i]);
        if (s[i].isHighSurrogate())
            ++i;
    }
    out.right_to_left = ubidi_getParaLevel(bidi.get()) % 2 == 1;
    return out;
}

QList<char32_t> visual_order(const QList<char32_t>& text, std::optional<bool> rtl, bool mirror)
{
    if (text.isEmpty())
        return {};
    return shown(text, rtl, mirror);
}

QList<char32_t> logical_order(const QList<char32_t>& visual)
{
    if (visual.isEmpty())
        return {};
    const auto strong = [&](UCharDirection wanted, UCharDirection also) {
        return std::count_if(visual.cbegin(), visual.cend(), [&](char32_t c) {
            const UCharDirection d = u_charDirection(UChar32(c));
            return d == wanted || d == also;
        });
    };
    const bool rtl_first = strong(U_RIGHT_TO_LEFT, U_RIGHT_TO_LEFT_ARABIC) >= strong(U_LEFT_TO_RIGHT, U_LEFT_TO_RIGHT);
    struct Reading {
        QList<char32_t> text;
        bool rtl;
        bool mirror;
    };
    // A sign drawn mirrored may read as the sign it shows or (through the text it is marked
    // to stand for) as the one typed; and the same characters in another order can show
    // alike (a number between a Latin word and right-to-left text joins either). Readings
    // whose brackets pair up come first, then those where a number keeps with the word before
    // it.
    QList<Reading> readings;
    for (const bool mirror : {false, true})
        for (const bool rtl : {rtl_first, !rtl_first})
            for (const bool separate : {false, true})
                readings.append({read_back(visual, rtl, separate, mirror), rtl, mirror});
    const auto best = [&](const auto& shows) -> std::optional<QList<char32_t>> {
        const Reading* chosen = nullptr;
        int score = 0;
        for (const Reading& r : readings) {
            if (!shows(r))
                continue;
            const int s = paired_signs(r.text);
            if (!chosen || s > score) {
                chosen = &r;
                score = s;
            }
        }
        return chosen ? std::optional(chosen->text) : std::nullopt;
    };
    if (const auto r = best([&](const Reading& r) { return shown(r.text, std::nullopt, r.mirror) == visual; }))
        return *r;
    if (const auto r = best([&](const Reading& r) { return shown(r.text, r.rtl, r.mirror) == visual; }))
        return *r;
    return readings.front().text;
}

}  // namespace vivuruzoriz::editing

#pragma once
// The Unicode bidirectional algorithm (ICU's, with bracket pairs and mirrored signs) both
// ways: typed text to the order its characters stand along a line, and the characters of a
// line read left to right back to the order they were typed in.
#include <QList>

#include <optional>

namespace vivuruzoriz::editing {

struct BidiLevels {
    QList<int> levels;           // one a character; odd is right to left
    bool right_to_left = false;  // the paragraph's own direction
};

// Levels of the characters of text; the paragraph direction comes from its first strong
// letter unless rtl says.
BidiLevels bidi_levels(const QList<char32_t>& text, std::optional<bool> rtl = std::nullopt);

// The characters left to right as a reader sees them, with mirror those of right-to-left
// stretches mirrored ("(" for ")").
QList<char32_t> visual_order(const QList<char32_t>& text, std::optional<bool> rtl = std::nullopt, bool mirror = true);

// Characters as they stand left to right along a line, in the order they were typed: a
// text that the algorithm lays out that way, preferring one that takes its direction from
// its first strong letter.
QList<char32_t> logical_order(const QList<char32_t>& visual);

// Simple readers (poppler's) take one direction for a whole page: they lay a line's characters
// out left to right and turn round each stretch of the other direction, letters and the
// signs between them alike. read_by_stretches is what such a reader reads from characters
// laid out left to right; stretch_layout is the layout it reads back as `typed`, with marks
// (U+200E, U+200F) where a blank or sign must stay on the side it was typed on.
QList<char32_t> read_by_stretches(const QList<char32_t>& shown, bool rtl_page);
QList<char32_t> stretch_layout(const QList<char32_t>& typed, bool rtl_page);

}  // namespace vivuruzoriz::editing

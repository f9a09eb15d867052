#pragma once
// Cutting a TrueType or OpenType program down to the glyphs a page uses, keeping every glyph
// number, so that text already written with glyph numbers as codes stays valid.
#include <QByteArray>
#include <QSet>

#include <optional>

namespace vivuruzoriz {

// The program with only `glyphs` (and glyph 0) left, and a character map that keeps the
// characters in `chars` that reach them. None when the program cannot be cut.
std::optional<QByteArray> keep_glyphs(const QByteArray& program, const QSet<int>& glyphs, const QSet<char32_t>& chars);

}  // namespace vivuruzoriz

#pragma once
// The bits of a font descriptor's /Flags that this program reads and writes.
namespace vivuruzoriz::font_flags {

inline constexpr int FIXED_PITCH = 1 << 0;
inline constexpr int SERIF = 1 << 1;
// Glyphs outside the standard Latin set.
inline constexpr int SYMBOLIC = 1 << 2;
inline constexpr int NONSYMBOLIC = 1 << 5;
inline constexpr int ITALIC = 1 << 6;
inline constexpr int FORCE_BOLD = 1 << 18;

}  // namespace vivuruzoriz::font_flags

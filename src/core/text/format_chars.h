#pragma once
// Unicode format characters (soft hyphens, zero-width spaces and joiners, word joiners,
// byte-order marks, direction marks): producers keep them in a page's text, yet nobody
// sees them, so finding and comparing text treats them as absent.
#include <QString>

namespace vivuruzoriz::text {

bool is_format_char(char32_t c);
// The text without its format characters.
QString without_format_chars(const QString& text);

}  // namespace vivuruzoriz::text

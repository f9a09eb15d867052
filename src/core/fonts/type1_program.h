#pragma once
// Type 1 font programs as a PDF embeds them (FontFile): the clear-text part, the encrypted
// part and the trailer of zeros, with their lengths, from a PFA, a PFB or an already
// embedded program.
#include <QByteArray>
#include <QSet>

#include <optional>

namespace vivuruzoriz {

struct Type1Program {
    QByteArray data;     // the three parts one after the other, PFB segment headers removed
    int clear_text = 0;  // Length1
    int encrypted = 0;   // Length2
    int trailer = 0;     // Length3
    QByteArray font_name;  // /FontName, without the slash
    double italic_angle = 0;
};

bool is_type1(const QByteArray& program);
// None when the program is not a Type 1 program or its parts cannot be told apart.
std::optional<Type1Program> type1_program(const QByteArray& program);
// The program with only the named glyphs' outlines, .notdef and the parts of accented letters
// drawn from two others; the subroutines stay whole. None when its private part cannot be
// read.
std::optional<Type1Program> keep_type1_glyphs(const Type1Program& program, const QSet<QByteArray>& glyphs);

}  // namespace vivuruzoriz

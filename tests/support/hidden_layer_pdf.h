#pragma once
// A PDF whose text is partly in a layer that is switched off, so search can't see it.
#include <QByteArray>

namespace vivuruzoriz::test {

// Page 1 shows "Visible words" and, in a layer that is switched off, "Classified plan";
// with `scan`, page 2 is only a picture.
QByteArray hidden_layer_pdf(bool scan = false);

// How a line is kept out of sight.
enum class Concealment {
    OffLayer,          // in a layer switched off
    AllOffMembership,  // selected by a membership dictionary that is on only when its layer is off
    Expression,        // selected by a visibility expression (/VE) that is off
    HiddenNoteLayer,   // in a layer inside the appearance of a hidden note
};

// Page 1 shows "Flight roster" in Helvetica and, out of sight, "Reserve pilot: Harriet Quimby"
// drawn as office suites and browsers write it: a subset TrueType font with one-byte codes
// (off layer, hidden note) or an Identity-H CID font with two-byte codes (membership
// dictionary, expression), codes only the font's ToUnicode map turns into letters. The layer
// is named "Reserve", the membership's layer "Crew". Without `line` the page draws only the
// visible line.
QByteArray encoded_layer_pdf(Concealment how, bool line = true);

}  // namespace vivuruzoriz::test

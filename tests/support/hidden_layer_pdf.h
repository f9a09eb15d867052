#pragma once
// A PDF whose text is partly in a layer that is switched off, so search can't see it.
#include <QByteArray>

namespace vivuruzoriz::test {

// Page 1 shows "Visible words" and, in a layer that is switched off, "Classified plan";
// with `scan`, page 2 is only a picture.
QByteArray hidden_layer_pdf(bool scan = false);

}  // namespace vivuruzoriz::test

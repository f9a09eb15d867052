#include "core/forms/labelled_buttons.h"
namespace vivuruzoriz::forms {
void _place_label(PdfSession&, int, const QRectF&, const QByteArray&, const QString&) {}
int remove_labels(PdfSession&, const QString&) { return 0; }
}

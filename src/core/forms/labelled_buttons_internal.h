#pragma once
// What labelled_buttons.cpp shares with label_marks.cpp.
#include "core/document/session.h"

#include <QByteArray>
#include <QRectF>
#include <QString>

namespace vivuruzoriz::forms {

// Places one text mark of kind "fieldlabel" over the text rectangle (unrotated).
void _place_label(PdfSession& session, int page, const QRectF& text_rect, const QByteArray& source,
                  const QString& spec);

}  // namespace vivuruzoriz::forms

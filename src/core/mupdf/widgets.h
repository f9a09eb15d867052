#pragma once
// Form widgets through MuPDF's widget interface: setting values so that MuPDF draws the
// widget anew, and baking widgets into page content. Reading is done on plain objects.
#include "core/mupdf/document.h"

#include <QRectF>
#include <QString>

namespace vivuruzoriz::mupdf {

enum class WidgetWrite { Value, Toggle };

// Sets the value of the widget numbered num on the page and lets MuPDF draw it again:
// Value sets the text (text fields, dropdowns, single-choice lists), Toggle switches a check box or radio button to `on`.
// Gives false when the page holds no such widget. Document scripts are never run.
bool write_widget(const Document& doc, int page, int num, WidgetWrite how, const QString& text, bool on = false);
// Makes a bare widget annotation on the page at rect (PDF user space) through MuPDF, so
// that MuPDF knows it as one of the page's widgets; gives its object number. The caller
// fills in the field entries.
int create_widget(const Document& doc, int page, const QRectF& pdf_rect);
// Lets MuPDF draw the widget's appearance again from its entries. False when the page holds
// no such widget.
bool refresh_widget(const Document& doc, int page, int num);
// Deletes the widget through MuPDF: off the page's /Annots and out of the field tree.
bool delete_widget(const Document& doc, int page, int num);
// Draws each widget's current appearance into its page's content and removes the widgets;
// other annotations stay.
void bake_widgets(const Document& doc);

}  // namespace vivuruzoriz::mupdf

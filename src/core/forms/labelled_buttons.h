#pragma once
// The program's own radio buttons and checkboxes: the widget is only the small circle or box,
// its text is ordinary page content beside it (a page mark), so every viewer and printer shows
// the text while the widget stays a standard one. Also `redraw`, which draws a field again
// after a design change wherever MuPDF's own drawing would lose the program's look.
#include "core/document/session.h"
#include "core/forms/fields.h"
#include "core/pages/page_coords.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz::forms {

inline constexpr double RADIO_TEXT_SIZE = 10.0;
inline constexpr const char* LABEL_KIND = "fieldlabel";

// A line of text: where it starts and its baseline, in the frame the function names.
struct PlacedLine {
    double x = 0;
    double y = 0;
    QString text;
    bool operator==(const PlacedLine&) const = default;
};

// y upwards from the bottom of the area.
struct RadioLayout {
    double cx = 0;
    double cy = 0;
    double r = 0;
    QList<PlacedLine> lines;
};

struct ButtonParts {
    FieldRect button;                    // the circle or box, unrotated
    std::optional<FieldRect> text_rect;  // unrotated; none without text
    QList<PlacedLine> lines;             // from the text rectangle's top-left (as displayed), y = baseline down
    double text_width = 0;
    double text_height = 0;
};

QStringList wrap_label(const QString& text, double width, double size);
RadioLayout radio_layout(double width, double height, const QString& label, double size);
double radio_fit_height(double width, const QString& label, double size);
double radio_min_width(double size);
ButtonParts button_parts(const PageGeometry& page, const FieldRect& box, const QString& label, double size);

// The widget's two looks (on, off); the text is page content, so callers pass an empty label.
void draw_radio_button(mupdf::Document& doc, int xref, const QString& label, double size,
                       const std::optional<QString>& on_name);
void draw_checkbox(mupdf::Document& doc, int xref, const QString& label, double size,
                   const std::optional<QString>& on_name);

// Draws the named field again: labelled buttons with their text marks, list boxes, unsigned
// signature fields and image fields.
void redraw(PdfSession& session, const QString& name);
// Checkbox and radio fields with a labelled widget that still has its text in its own look.
// `fields`: the document's listing when the caller has it at hand.
QStringList old_style_buttons(const PdfSession& session, const std::optional<QList<FormField>>& fields = std::nullopt);
int upgrade_old_buttons(PdfSession& session);
// Takes every text mark of the field off every page; gives how many.
int remove_labels(PdfSession& session, const QString& name);

// The mark's spec text: {"field":...,"button":...}, non-ASCII as \u escapes.
QString label_spec(const QString& field, const QString& button);
// A one-page PDF of the text rectangle with the lines in black Helvetica.
QByteArray label_source(double width, double height, const QList<PlacedLine>& lines, double size);

}  // namespace vivuruzoriz::forms

#pragma once
// Appearance drawing the form files share.
#include "core/forms/widget_appearances.h"
#include "core/markup/appearance.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QStringList>

namespace vivuruzoriz::forms {

// A new Form XObject for the widget, sized by its /Rect and turned by its /MK /R; with box,
// the widget's /MK background and border come first. Gives its object number.
// xobjects are named in its resources for the operators to draw.
// fonts, when given, are the fonts its text is written in; else a look that writes text
// writes it in /Helv.
int _form_xobject(mupdf::Document& doc, int xref, const AppearanceOps& inner, bool box = true,
                  const QMap<QByteArray, int>* xobjects = nullptr, const QMap<QByteArray, int>* fonts = nullptr);
// Makes such an XObject (with box) the widget's normal appearance. A down or rollover look
// drawn as one stream is replaced by it too, so that no look shows an old value; looks by
// state (a button's) are kept.
void _write_widget_appearance(mupdf::Document& doc, int xref, const AppearanceOps& inner,
                              const QMap<QByteArray, int>* xobjects = nullptr,
                              const QMap<QByteArray, int>* fonts = nullptr);
// Where the drawing of text made by render goes so that its first baseline starts at
// baseline_start.
QPointF _own_text_origin(const QString& text, double size, const EmbeddedForm& form, const QPointF& baseline_start);
// A list box: rows from the top, chosen rows highlighted; with multiselect a tick box per row.
// Labels beyond the standard font are drawn in fonts that have their letters; throws
// MissingCharacters, before drawing, for letters no installed font has.
// Both looks of a check box another program left undrawn: its own background and border,
// and when on a tick drawn as a line (no font needed); the on state under on_name.
void _draw_plain_checkbox(mupdf::Document& doc, int xref, const QByteArray& on_name);
// The same for a radio button: a circle in its /MK colours, a dot in it when on.
void _draw_plain_radio(mupdf::Document& doc, int xref, const QByteArray& on_name);
void _draw_list_appearance(mupdf::Document& doc, int xref, const QStringList& labels,
                           const QList<int>& selected, bool multiselect = false);

}  // namespace vivuruzoriz::forms

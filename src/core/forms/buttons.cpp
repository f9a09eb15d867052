/*
 * Reads and writes the click action of a push button, and draws the look of an image field.
 * button_action turns the widget's /A entry and its image mark into a short key, and
 * set_button_action turns such a key back into PDF entries. For an image field, set_image has
 * image_look draw the picture or a prompt as a one-page PDF and embeds that as the widget's
 * appearance. The picture's own bytes are kept beside it under PICTURE_KEY, where stored_picture
 * finds them again.
 */
#include "core/forms/buttons.h"

#include "core/forms/field_objects.h"
#include "core/forms/fields.h"
#include "core/forms/fields_internal.h"
#include "core/forms/widget_appearances.h"
#include "core/markup/appearance.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/convert_image.h"
#include "core/mupdf/fonts_pages.h"
#include "core/pages/page_coords.h"

#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

// Fixed notation with a dot and never an exponent, as PDF content operators need: 12.5 becomes
// 12.50.
QString n2(double v) { return QString::number(v, 'f', 2); }

// A string's text, or a stream's bytes read as Latin-1; anything else is empty.
QString action_text(const Obj& value)
{
    if (value.is_stream())
        return QString::fromLatin1(value.read_stream());
    const Obj v = value.resolve();
    return v.is_string() ? v.text() : QString();
}

// Greedy word wrap of the text into lines no wider than width.
QStringList wrap(const QString& text, double size, double width)
{
    QStringList lines;
    QString line;
    // A word wider than width gets a line of its own and is not split. Runs of spaces count as
    // one, and blank text gives no lines.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString tried = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && mupdf::base14_text_width("helv", tried, size) > width) {
            lines << line;
            line = word;
        } else {
            line = tried;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// The image field's upright look as a one-page PDF of w x h points.
QByteArray image_look(double w, double h, const std::optional<QByteArray>& picture)
{
    mupdf::Document doc = mupdf::Document::create();
    QStringList ops{QStringLiteral("q 1 g 0 0 %1 %2 re f Q").arg(n2(w), n2(h))};
    Obj resources = doc.new_dict(2);
    if (picture) {
        mupdf::AddedImage image;
        try {
            image = mupdf::add_image(doc, *picture);
        } catch (const PdfError& e) {
            throw PdfError(QStringLiteral("That picture couldn't be read: %1").arg(e.message()));
        }
        // The picture keeps its proportions inside a one-point margin. In a 102 x 52 field a 200 x
        // 200 picture has room 100 x 50, so the scale is min(0.5, 0.25) = 0.25 and it is drawn 50
        // x 50 from (26, 1). A field under two points gets room 0, not a negative size.
        const double room_w = std::max(0.0, w - 2);
        const double room_h = std::max(0.0, h - 2);
        const double scale = std::min(room_w / std::max(1, image.width), room_h / std::max(1, image.height));
        const double iw = image.width * scale;
        const double ih = image.height * scale;
        Obj xobjects = doc.new_dict(1);
        xobjects.put("Im0", image.ref);
        resources.put("XObject", xobjects);
        ops << QStringLiteral("q %1 0 0 %2 %3 %4 cm /Im0 Do Q").arg(n2(iw), n2(ih), n2((w - iw) / 2), n2((h - ih) / 2));
    } else {
        Obj font = doc.new_dict(4);
        font.put_name("Type", "Font");
        font.put_name("Subtype", "Type1");
        font.put_name("BaseFont", "Helvetica");
        font.put_name("Encoding", "WinAnsiEncoding");
        Obj fonts = doc.new_dict(1);
        fonts.put("Helv", doc.add_object(font));
        resources.put("Font", fonts);
        // A quarter of the height, held between 5 and 9 points: a height of 28 gives 7, one of 48
        // gives 9.
        const double size = std::min(9.0, std::max(5.0, h / 4));
        const double leading = 1.2 * size;
        const int empty_lines = int(std::floor(h / 24));
        const double box_w = w - 4;
        // PDF y runs upwards, so lines are placed by subtracting. At a height of 48 the size is 9,
        // the leading 10.8 and two lines stay empty, which puts the first baseline at 48 - 21.6 -
        // 9 = 17.4.
        double baseline = h - empty_lines * leading - size;
        for (const QString& line : wrap(QStringLiteral("Click to choose a picture"), size, box_w)) {
            const double x = 2 + (box_w - mupdf::base14_text_width("helv", line, size)) / 2;
            ops << QStringLiteral("BT 0.45 g /Helv %1 Tf %2 %3 Td %4 Tj ET")
                       .arg(n2(size), n2(x), n2(baseline), QString::fromLatin1(pdf_string(line.toLatin1())));
            baseline -= leading;
        }
    }
    // Drawn last, so that the border lies over the white ground and the picture.
    ops << QStringLiteral("q 0.35 G 1 w 0 0 %1 %2 re S Q").arg(n2(w), n2(h));
    doc.insert_page(-1, QRectF(0, 0, w, h), 0, resources, ops.join(QLatin1Char('\n')).toLatin1());
    return finish_pdf(doc);
}

}  // namespace

QString button_action(const mupdf::Document& doc, int xref)
{
    Obj widget = doc.object(xref);
    // The image mark is asked before /A, so a marked widget is an image field whatever action it
    // holds.
    if (widget.get(IMAGE_KEY).resolve().to_bool())
        return QStringLiteral("image");
    const Obj a = widget.get("A").resolve();
    const Obj s = a.get("S").resolve();
    if (!a.is_dict() || !s.is_name())
        return {};
    if (s.is_name("ResetForm"))
        return QStringLiteral("reset");
    if (s.is_name("Named") && a.get("N").resolve().is_name("Print"))
        return QStringLiteral("print");
    if (s.is_name("URI"))
        return QStringLiteral("url:") + action_text(a.get("URI"));
    // Image buttons without the mark are known by the call in their script.
    if (s.is_name("JavaScript") && action_text(a.get("JS")).contains(QLatin1String("buttonImportIcon")))
        return QStringLiteral("image");
    return QStringLiteral("other");
}

void set_button_action(const mupdf::Document& doc, int xref, const QString& action)
{
    if (action == QLatin1String("other"))
        return;
    // The address is checked before the widget is touched, so an empty one throws with the old
    // action still in place.
    QString address;
    if (action.startsWith(QLatin1String("url:"))) {
        address = action.mid(4).trimmed();
        if (address.isEmpty())
            throw PdfError(QStringLiteral("Type the web address the button opens."));
        if (!address.contains(QLatin1String("://")) && !address.startsWith(QLatin1String("mailto:")))
            address.prepend(QLatin1String("https://"));
    }
    Obj widget = doc.object(xref);
    // Every action reaching this line clears the mark, and only the image branch sets it again. A
    // button that stops being an image field would otherwise still be read as one.
    widget.del(IMAGE_KEY);
    Obj a = doc.new_dict(3);
    if (action == QLatin1String("reset")) {
        a.put_name("S", "ResetForm");
    } else if (action == QLatin1String("print")) {
        a.put_name("S", "Named");
        a.put_name("N", "Print");
    } else if (action.startsWith(QLatin1String("url:"))) {
        a.put_name("S", "URI");
        a.put_text("URI", address);
    } else if (action == QLatin1String("image")) {
        a.put_name("S", "JavaScript");
        a.put_string("JS", IMPORT_ICON);
        widget.put_bool(IMAGE_KEY, true);
        Obj mk = widget.get("MK").resolve();
        if (!mk.is_dict()) {
            mk = doc.new_dict(1);
            widget.put("MK", mk);
        }
        // TP 1 is the PDF standard's setting for an icon without a caption.
        mk.put_int("TP", 1);
    } else {
        // The empty key, offered as "Nothing", ends here, as does any key not handled above.
        widget.del("A");
        return;
    }
    widget.put("A", a);
}

std::optional<QByteArray> stored_picture(const mupdf::Document& doc, int xref)
{
    const Obj ref = doc.object(xref).get(PICTURE_KEY);
    // A missing entry, one that is no stream and an empty stream all count as no picture.
    if (!ref.is_indirect() || !ref.is_stream())
        return std::nullopt;
    const QByteArray data = ref.read_stream();
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

void set_image(PdfSession& session, int page_index, int xref, const std::optional<QByteArray>& picture)
{
    mupdf::Document& doc = session.doc();
    std::optional<Obj> widget = _load_widget(doc, page_index, xref);
    if (!widget)
        throw PdfError(QStringLiteral("That image field isn't on this page."));
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page_index);
    const QRectF rect = unrotated_from_pdf(boxes, number_rect(widget->get("Rect")).value_or(QRectF()));
    // The look is drawn at the size the reader sees and then turned with the page. On a page
    // rotated by 90 degrees, a 100 x 40 rectangle is shown as 40 x 100.
    const QRectF shown = to_display(page_geometry(doc, page_index), rect);

    // Everything that can fail happens before the document is touched.
    const QByteArray look = rotate_pdf(image_look(shown.width(), shown.height(), picture), boxes.rotate);
    const EmbeddedForm form = embed_form(doc, look);

    Obj ap = doc.new_dict(1);
    ap.put("N", doc.object(form.num));
    widget->put("AP", ap);
    Obj mk = widget->get("MK").resolve();
    if (!mk.is_dict()) {
        mk = doc.new_dict(2);
        widget->put("MK", mk);
    }
    if (picture)
        mk.put("I", doc.object(form.num));
    else
        mk.del("I");
    mk.put_int("TP", 1);

    if (picture) {
        // Setting the picture the field already keeps must not add a second copy of its stream to
        // the document.
        if (stored_picture(doc, xref) != picture) {
            Obj dict = doc.new_dict(1);
            dict.put_name("Type", "VAVIPicture");
            widget->put(PICTURE_KEY, doc.add_stream(*picture, dict));
        }
    } else {
        widget->del(PICTURE_KEY);
    }
    session.mark_modified();
}

}  // namespace vivuruzoriz::forms

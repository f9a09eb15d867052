// The text of a labelled button as page marks: tagged with the field's name so that a field's
// text can be found on any page, wherever it moved.
#include "core/forms/labelled_buttons.h"

#include "core/forms/labelled_buttons_internal.h"
#include "core/output/page_marks.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vivuruzoriz::forms {

void _place_label(PdfSession& session, int page, const QRectF& text_rect, const QByteArray& source,
                  const QString& spec)
{
    page_marks::place_mark(session, page, text_rect, source, QString::fromLatin1(LABEL_KIND), spec);
}

int remove_labels(PdfSession& session, const QString& name)
{
    return page_marks::remove_marks(session, QString::fromLatin1(LABEL_KIND), std::nullopt, [&name](const QString& spec) {
        const QJsonDocument json = QJsonDocument::fromJson(spec.toUtf8());
        const QJsonValue field = json.object().value(QStringLiteral("field"));
        return json.isObject() && field.isString() && field.toString() == name;
    });
}

}  // namespace vivuruzoriz::forms

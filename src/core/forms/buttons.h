#pragma once
// What a push button does when clicked, stored as standard PDF actions so other viewers do
// the same, and image fields: buttons showing a picture the person filling in chose.
#include "core/document/session.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace vivuruzoriz::forms {

inline constexpr const char* IMAGE_KEY = "VAVIImage";
inline constexpr const char* PICTURE_KEY = "VAVIPicture";
// Other viewers run this on a click; the program only recognises it, never runs it.
inline constexpr const char* IMPORT_ICON = "event.target.buttonImportIcon();";

// (action key, text) of the actions the properties dialog offers, in its order.
inline const QList<QPair<QString, QString>> ACTIONS{
    {QString(), QStringLiteral("Nothing")},
    {QStringLiteral("reset"), QStringLiteral("Clear the form")},
    {QStringLiteral("print"), QStringLiteral("Print")},
    {QStringLiteral("url"), QStringLiteral("Open a web page")},
};

// "", "reset", "print", "url:" and the address, "image" or "other".
QString button_action(const mupdf::Document& doc, int xref);
// "other" leaves the button's action as it is.
void set_button_action(const mupdf::Document& doc, int xref, const QString& action);
// The picture bytes the image field keeps; none without one.
std::optional<QByteArray> stored_picture(const mupdf::Document& doc, int xref);
// Shows the picture (file bytes) in the image field, fitted and upright, or without one the
// empty look.
void set_image(PdfSession& session, int page_index, int xref, const std::optional<QByteArray>& picture);

}  // namespace vivuruzoriz::forms

#pragma once
// Embedding fonts that a PDF only names.
#include "core/fonts/font_report.h"
#include "core/mupdf/document.h"

#include <QList>
#include <QString>

namespace vivuruzoriz {

// Base names that stand for the standard fonts; these are never embedded.
extern const QStringList BUILT_IN;

FontReport embed_fonts(mupdf::Document& doc);
// A problem with the fonts must not stop a save: it is logged and the fonts stay as they
// were. Other failures (out of memory) are no font problem and are thrown on.
FontReport embed_quietly(mupdf::Document& doc);
bool is_built_in(const QString& font_name);

}  // namespace vivuruzoriz

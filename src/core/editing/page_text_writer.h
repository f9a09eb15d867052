#pragma once
// Writes text pieces onto a page: fonts go into the page's resources once per name, and all
// pieces of one writer go into one fresh content stream drawn after the page's content.
#include "core/mupdf/convert_text.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QHash>
#include <QPointF>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace vivuruzoriz::editing {

// The PDF font name of a standard-font short name ("helv" -> "Helvetica"); empty if none.
QByteArray standard_base_font(const QString& short_name);

class PageTextWriter {
public:
    PageTextWriter(mupdf::Document& doc, int page);

    // Puts the program on the page under name (a resource of that name already there is
    // reused) and rewrites its ToUnicode map. Returns the parsed program.
    const mupdf::TextFont& use_program(const QString& name, const QByteArray& program);
    // One of the twelve standard fonts by short name.
    const mupdf::TextFont& use_standard(const QString& short_name);
    const mupdf::TextFont* font(const QString& name) const;

    // Text on a baseline starting at `at` (unrotated page coordinates), rotated counter-
    // clockwise by `rotate` degrees. The font must have been put on the page first.
    void show(const QString& name, const QString& text, const QPointF& at, double size,
              const std::array<double, 3>& color, int rotate, bool invisible = false);

    // Appends what was shown as a new content stream; nothing when nothing was shown.
    void finish();

private:
    struct Entry {
        std::shared_ptr<mupdf::TextFont> font;
        bool composite = false;
    };
    mupdf::Obj font_dict();

    mupdf::Document& doc_;
    int page_;
    QHash<QString, Entry> fonts_;
    QByteArray content_;
    std::array<double, 6> to_pdf_;
};

// Appends data to the page as a new content stream object. When the page's own content
// leaves the graphics state changed (an unbalanced q, a top-level cm, clip or gs), it is
// first wrapped in q ... Q so that the new content draws in the page's default space.
void append_page_content(mupdf::Document& doc, int page, const QByteArray& data);

// Rewrites the composite font's ToUnicode map so that a glyph shared by several characters
// reads back as the plainest of them (U+0020 rather than U+00A0, U+002D rather than U+2010),
// and a ligature as its letters.
// Leaves the map alone when it is not a stream or the program does not parse.
void prefer_plain_unicode(mupdf::Document& doc, const mupdf::Obj& font_object, const QByteArray& program);

}  // namespace vivuruzoriz::editing

// Cutting embedded fonts down to the glyphs the pages use.
#include "core/mupdf/document.h"

#include "core/base/error_log.h"
#include "core/mupdf/guard.h"

#include <QCryptographicHash>
#include <QList>

#include <algorithm>
#include <optional>

namespace vivuruzoriz::mupdf {

namespace {

bool has_subset_tag(const QByteArray& name)
{
    if (name.size() < 8 || name[6] != '+')
        return false;
    return std::all_of(name.cbegin(), name.cbegin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A font dictionary with its descriptor and program; a composite font's come from its
// descendant.
struct FontParts {
    Obj font;
    Obj descendant;
    Obj descriptor;
    Obj file;
    QByteArray digest;  // of the program before cutting
};

std::optional<FontParts> font_parts(const Obj& object)
{
    if (!object.is_dict() || !object.get("Type").is_name("Font"))
        return std::nullopt;
    FontParts parts;
    parts.font = object;
    Obj holder = object;
    if (object.get("Subtype").is_name("Type0")) {
        parts.descendant = object.get("DescendantFonts").resolve().at(0).resolve();
        holder = parts.descendant;
    }
    parts.descriptor = holder.get("FontDescriptor").resolve();
    if (!parts.descriptor.is_dict())
        return std::nullopt;
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
        if (const Obj file = parts.descriptor.get(key); file.is_stream())
            parts.file = file;
    if (parts.file.is_null())
        return std::nullopt;
    return parts;
}

QByteArray digest(const Obj& stream)
{
    return QCryptographicHash::hash(stream.read_stream(), QCryptographicHash::Sha1);
}

}  // namespace

void subset_fonts(Document& doc)
{
    // MuPDF tags only the descriptor's FontName, and also tags programs it leaves whole (a
    // Type 1 font); readers go by BaseFont. So the fonts without a tag are noted first, and
    // afterwards those really cut get the tag on every name, the others lose it again.
    QList<FontParts> untagged;
    for (int num = 1; num < doc.xref_len(); ++num) {
        try {
            const Obj object = doc.object(num).resolve();
            if (object.get("Subtype").is_name("CIDFontType0") || object.get("Subtype").is_name("CIDFontType2"))
                continue;  // reached through its composite font
            std::optional<FontParts> parts = font_parts(object);
            if (!parts || has_subset_tag(parts->descriptor.get("FontName").name()))
                continue;
            parts->digest = digest(parts->file);
            untagged.append(*parts);
        } catch (const MupdfError&) {
            log_recovered(QStringLiteral("Reading a font before cutting the fonts"), std::current_exception(),
                          QStringLiteral("A damaged object is no font the cutter changes either."));
        }
    }
    pdf_document* p = doc.pdf();
    guarded([&](fz_context* c) { pdf_subset_fonts(c, p, 0, nullptr); });
    for (FontParts& parts : untagged) {
        QByteArray name = parts.descriptor.get("FontName").name();
        if (!has_subset_tag(name))
            continue;
        const QByteArray tag = name.left(7);
        if (digest(parts.file) == parts.digest) {
            parts.descriptor.put_name("FontName", name.mid(7).constData());
            continue;
        }
        // The descendant's name is the PostScript name; the composite's own is a display
        // name with spaces.
        QByteArray base = (parts.descendant.is_dict() ? parts.descendant : parts.font).get("BaseFont").name();
        if (has_subset_tag(base))
            base = base.mid(7);
        if (base.isEmpty())
            base = name.mid(7);
        base = tag + base.replace(' ', "");
        parts.font.put_name("BaseFont", base.constData());
        if (parts.descendant.is_dict())
            parts.descendant.put_name("BaseFont", base.constData());
        parts.descriptor.put_name("FontName", base.constData());
    }
}

}  // namespace vivuruzoriz::mupdf

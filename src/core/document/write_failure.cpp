/*
 * Turns a failed save into the error the user reads. not_saved has unreadable_object go through
 * the document's objects again and names the one it returns, or falls back to a vaguer phrase when
 * it returns none. The library's own words go along only as the error's detail.
 */
#include "core/document/write_failure.h"

#include "core/base/error_log.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/object.h"
#include "core/mupdf/object_places.h"

namespace vivuruzoriz {

std::optional<int> unreadable_object(const mupdf::Document& doc)
{
    try {
        // A repair started here would throw away the changes the failed save leaves open.
        const mupdf::RepairBlocked blocked(doc.pdf());
        const int count = doc.xref_len();
        // Counting starts at 1 because entry 0 of a PDF cross-reference table heads the list of
        // free objects and holds none itself.
        for (int num = 1; num < count; ++num) {
            try {
                if (!mupdf::object_exists(doc, num))
                    continue;
                const mupdf::Obj object = doc.object(num);
                if (object.is_stream())
                    object.read_raw_stream();
            } catch (const mupdf::MupdfError& e) {
                // An error that isn't the file's fault says nothing about this object, so it ends
                // the search through the outer catch instead of naming num.
                if (!e.is_file_fault())
                    throw;
                return num;
            }
        }
    } catch (const std::exception&) {
        // Kept from the caller, which is building the message about the failed save; a second
        // exception would take that message's place.
        log_recovered(QStringLiteral("Looking for the object a save could not write"), std::current_exception(),
                      QStringLiteral("The message names no object."));
    }
    return std::nullopt;
}

PdfError not_saved(const mupdf::Document& doc, const QString& name, const mupdf::MupdfError& e)
{
    const QString tail = QStringLiteral(" No file was changed, and your changes are still open.");
    const std::optional<int> number = unreadable_object(doc);
    const QString what = number ? QStringLiteral("object %1 of the document").arg(*number)
                                : QStringLiteral("a part of the document");
    return PdfError(QStringLiteral("%1 was not saved: %2 is damaged and couldn't be written again.").arg(name, what) +
                        tail,
                    e.detail());
}

}  // namespace vivuruzoriz

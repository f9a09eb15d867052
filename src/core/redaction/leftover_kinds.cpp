/*
 * Judges one dictionary at a time by its own entries, so a caller walking a file's objects needs
 * no knowledge of where the dictionary hangs.
 */
#include "core/redaction/leftover_kinds.h"

namespace vivuruzoriz {

using mupdf::Obj;

bool is_comment_annotation(const Obj& dict)
{
    if (!dict.is_dict() || !dict.get("Rect"))
        return false;
    const Obj type = dict.get("Type").resolve();
    const Obj subtype = dict.get("Subtype").resolve();
    // /Type may be missing, but a present one must be Annot.
    if ((type && !type.is_name("Annot")) || !subtype.is_name())
        return false;
    const QByteArray kind = subtype.name();
    return kind != "Link" && kind != "Widget" && kind != "Popup";
}

int script_entries(const Obj& dict)
{
    int count = 0;
    const Obj aa = dict.get("AA").resolve();
    if (aa.is_dict() && aa.dict_len() > 0)
        ++count;
    const Obj js = dict.get("JS");
    const Obj code = js.resolve();
    // White space alone is not code.
    if ((code.is_string() && !code.string_bytes().trimmed().isEmpty()) ||
        (js.is_indirect() && js.is_stream() && !js.read_stream().trimmed().isEmpty()))
        ++count;
    return count;
}

}  // namespace vivuruzoriz

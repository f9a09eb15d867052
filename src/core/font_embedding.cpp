/*
 * Does no embedding: the document is left untouched, reports and their messages are empty, and no
 * name counts as built in.
 */
#include "font_embedding.h"

namespace vivuruzoriz {

// Placeholder until font embedding lands.
FontReport embed_fonts(mupdf::Document&) { return {}; }
FontReport embed_quietly(mupdf::Document& doc)
{
    try {
        return embed_fonts(doc);
    } catch (...) {
        return {};
    }
}
QString FontReport::message() const { return {}; }
bool is_built_in(const QString&) { return false; }

}  // namespace vivuruzoriz

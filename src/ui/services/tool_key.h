#pragma once
// The tools of the tool strip. Settings keep a tool (the strip order, the recent tools) by its
// text key and object names carry it; the program passes ToolKey and converts only there.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz {

enum class ToolKey {
    CREATE,
    EDIT,
    EXPORT,
    ORGANIZE,
    COMPRESS,
    BOOKMARK,
    COMMENT,
    STAMP,
    FILL_SIGN,
    PREPARE_FORM,
    PROTECT,
    REDACT,
    OCR,
    SCANS,
    COMPARE,
    STANDARDS,
};

// The text key settings keep and object names carry, and back; none for text no tool has.
QString tool_key_text(ToolKey key);
std::optional<ToolKey> parse_tool_key(const QString& text);
QStringList tool_key_texts(const QList<ToolKey>& keys);
// The known keys of saved text, in order; unknown text is skipped.
QList<ToolKey> parse_tool_keys(const QStringList& texts);

}  // namespace vivuruzoriz

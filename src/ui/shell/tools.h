#pragma once
// The sixteen tools of the tool strip: what each is called, its icon, the interaction mode
// the window works in while it is open, and its accent colour.
#include "ui/services/modes.h"
#include "ui/services/tool_key.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace vivuruzoriz {

struct Tool {
    ToolKey key;
    QString label;
    QString icon;
    Mode mode;
    bool operator==(const Tool&) const = default;
};

// In the strip's default order.
extern const QList<Tool> TOOLS;
extern const QHash<ToolKey, Tool> TOOL_BY_KEY;
// The tool that stands for a mode entered other than by opening a tool; Form has none.
extern const QHash<Mode, ToolKey> MODE_TOOL;
extern const QHash<ToolKey, QString> ACCENTS;
// The colour of a key that has no accent of its own.
inline constexpr const char* ACCENT = "#c2185b";

// Tools whose feature is not in this version yet, with the reason their strip icon shows.
// A feature takes its tool's row out when it lands.
extern const QHash<ToolKey, QString> UNAVAILABLE_TOOLS;

QString accent(std::optional<ToolKey> key);
QList<ToolKey> tool_keys();

}  // namespace vivuruzoriz

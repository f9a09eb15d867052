/*
 * Holds the one table of tools and derives from it the ordered list, the lookup by key and the
 * accent colours, so a tool is added in a single row. The derived globals are filled at program
 * start, so static initialisers in other files can't rely on them.
 */
#include "ui/menus/tools.h"

namespace vivuruzoriz {

namespace {
struct ToolRow {
    Tool tool;
    const char* accent;
};

const QList<ToolRow>& rows()
{
    // Row order becomes the order of TOOLS and tool_keys(). Keys must be unique: a repeated key
    // would be listed twice in TOOLS, while the hashes would keep only its last row.
    static const QList<ToolRow> table{
        {{"create", "Create PDF", "file-circle-plus", Mode::FORM}, "#e5342b"},
        {{"edit", "Edit PDF", "pen-to-square", Mode::EDIT}, "#e0218a"},
        {{"export", "Export PDF", "file-export", Mode::FORM}, "#d6334f"},
        {{"organize", "Organize Pages", "layer-group", Mode::FORM}, "#3fae49"},
        {{"compress", "Compress PDF", "file-zipper", Mode::FORM}, "#e5342b"},
        {{"bookmark", "Bookmarks", "bookmark", Mode::FORM}, "#2d7be5"},
        {{"comment", "Comment", "comment", Mode::MARKUP}, "#f2c40f"},
        {{"stamp", "Stamp", "stamp", Mode::FORM}, "#9c4fd6"},
        {{"fill_sign", "Fill & Sign", "signature", Mode::FORM}, "#9c4fd6"},
        {{"prepare_form", "Prepare Form", "list-check", Mode::DESIGN}, "#c93fd4"},
        {{"protect", "Protect", "shield-halved", Mode::FORM}, "#6c63e8"},
        {{"redact", "Redact", "eraser", Mode::FORM}, "#e0218a"},
        {{"ocr", "Scan & OCR", "scanner-image", Mode::FORM}, "#3fae49"},
        {{"scans", "Optimize Scans", "wand-magic-sparkles", Mode::FORM}, "#3fae49"},
        {{"compare", "Compare Files", "code-compare", Mode::FORM}, "#e5342b"},
        {{"standards", "PDF Standards", "file-certificate", Mode::FORM}, "#e5342b"},
    };
    return table;
}
}  // namespace

const QList<Tool> TOOLS = [] {
    QList<Tool> out;
    for (const ToolRow& row : rows())
        out.append(row.tool);
    return out;
}();

const QHash<QString, Tool> TOOL_BY_KEY = [] {
    QHash<QString, Tool> out;
    for (const ToolRow& row : rows())
        out.insert(row.tool.key, row.tool);
    return out;
}();

// Mode::FORM has no entry because many tools share it, so it names no single tool. These keys must
// match the table's.
const QHash<Mode, QString> MODE_TOOL{
    {Mode::MARKUP, QStringLiteral("comment")},
    {Mode::EDIT, QStringLiteral("edit")},
    {Mode::DESIGN, QStringLiteral("prepare_form")},
};

const QHash<QString, QString> ACCENTS = [] {
    QHash<QString, QString> out;
    for (const ToolRow& row : rows())
        out.insert(row.tool.key, QString::fromLatin1(row.accent));
    return out;
}();

// Tools whose feature has not landed, with the reason their button gives.
const QHash<QString, QString> UNAVAILABLE_TOOLS{};

// "stamp" gives "#9c4fd6"; a key outside the table gives ACCENT.
QString accent(const QString& key) { return ACCENTS.value(key, QString::fromLatin1(ACCENT)); }

// The match is exact and case-sensitive: "edit" is a key, "Edit" is not.
bool is_tool_key(const QString& key) { return TOOL_BY_KEY.contains(key); }

QStringList tool_keys()
{
    QStringList out;
    for (const Tool& tool : TOOLS)
        out.append(tool.key);
    return out;
}

}  // namespace vivuruzoriz

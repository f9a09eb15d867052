#include "ui/menus/tools.h"

namespace vivuruzoriz {

namespace {
struct ToolRow {
    Tool tool;
    const char* accent;
};

const QList<ToolRow>& rows()
{
    static const QList<ToolRow> table{
        {{"create", "Create PDF", "file-circle-plus", "form"}, "#e5342b"},
        {{"edit", "Edit PDF", "pen-to-square", "edit"}, "#e0218a"},
        {{"export", "Export PDF", "file-export", "form"}, "#d6334f"},
        {{"organize", "Organize Pages", "layer-group", "form"}, "#3fae49"},
        {{"compress", "Compress PDF", "file-zipper", "form"}, "#e5342b"},
        {{"bookmark", "Bookmarks", "bookmark", "form"}, "#2d7be5"},
        {{"comment", "Comment", "comment", "markup"}, "#f2c40f"},
        {{"stamp", "Stamp", "stamp", "form"}, "#9c4fd6"},
        {{"fill_sign", "Fill & Sign", "signature", "form"}, "#9c4fd6"},
        {{"prepare_form", "Prepare Form", "list-check", "design"}, "#c93fd4"},
        {{"protect", "Protect", "shield-halved", "form"}, "#6c63e8"},
        {{"redact", "Redact", "eraser", "form"}, "#e0218a"},
        {{"ocr", "Scan & OCR", "scanner-image", "form"}, "#3fae49"},
        {{"scans", "Optimize Scans", "wand-magic-sparkles", "form"}, "#3fae49"},
        {{"compare", "Compare Files", "code-compare", "form"}, "#e5342b"},
        {{"standards", "PDF Standards", "file-certificate", "form"}, "#e5342b"},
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

const QHash<QString, QString> MODE_TOOL{
    {QStringLiteral("markup"), QStringLiteral("comment")},
    {QStringLiteral("edit"), QStringLiteral("edit")},
    {QStringLiteral("design"), QStringLiteral("prepare_form")},
};

const QHash<QString, QString> ACCENTS = [] {
    QHash<QString, QString> out;
    for (const ToolRow& row : rows())
        out.insert(row.tool.key, QString::fromLatin1(row.accent));
    return out;
}();

// Tools whose feature has not landed, with the reason their button gives.
const QHash<QString, QString> UNAVAILABLE_TOOLS{};

QString accent(const QString& key) { return ACCENTS.value(key, QString::fromLatin1(ACCENT)); }

bool is_tool_key(const QString& key) { return TOOL_BY_KEY.contains(key); }

QStringList tool_keys()
{
    QStringList out;
    for (const Tool& tool : TOOLS)
        out.append(tool.key);
    return out;
}

}  // namespace vivuruzoriz

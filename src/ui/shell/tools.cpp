/*
 * Keeps one table of the tools and derives from it the ordered list, the lookups by key, the
 * accents and the text forms of the keys. Saved tool lists are read through parse_tool_keys() and
 * written through tool_key_texts(), so both directions use the same names.
 */
#include "ui/shell/tools.h"

namespace vivuruzoriz {

namespace {
struct ToolRow {
    // The form a key takes in the settings and in object names. Changing one makes
    // parse_tool_key() reject the name in lists already saved.
    const char* text;
    Tool tool;
    const char* accent;
};

const QList<ToolRow>& rows()
{
    // A function-local static is built on the first call, so the globals below can draw on it
    // during start-up.
    static const QList<ToolRow> table{
        {"create", {ToolKey::CREATE, "Create PDF", "file-circle-plus", Mode::FORM}, "#e5342b"},
        {"edit", {ToolKey::EDIT, "Edit PDF", "pen-to-square", Mode::EDIT}, "#e0218a"},
        {"export", {ToolKey::EXPORT, "Export PDF", "file-export", Mode::FORM}, "#d6334f"},
        {"organize", {ToolKey::ORGANIZE, "Organize Pages", "layer-group", Mode::FORM}, "#3fae49"},
        {"compress", {ToolKey::COMPRESS, "Compress PDF", "file-zipper", Mode::FORM}, "#e5342b"},
        {"bookmark", {ToolKey::BOOKMARK, "Bookmarks", "bookmark", Mode::FORM}, "#2d7be5"},
        {"comment", {ToolKey::COMMENT, "Comment", "comment", Mode::MARKUP}, "#f2c40f"},
        {"stamp", {ToolKey::STAMP, "Stamp", "stamp", Mode::FORM}, "#9c4fd6"},
        {"fill_sign", {ToolKey::FILL_SIGN, "Fill & Sign", "signature", Mode::FORM}, "#9c4fd6"},
        {"prepare_form", {ToolKey::PREPARE_FORM, "Prepare Form", "list-check", Mode::DESIGN}, "#c93fd4"},
        {"protect", {ToolKey::PROTECT, "Protect", "shield-halved", Mode::FORM}, "#6c63e8"},
        {"redact", {ToolKey::REDACT, "Redact", "eraser", Mode::FORM}, "#e0218a"},
        {"ocr", {ToolKey::OCR, "Scan & OCR", "scanner-image", Mode::FORM}, "#3fae49"},
        {"scans", {ToolKey::SCANS, "Optimize Scans", "wand-magic-sparkles", Mode::FORM}, "#3fae49"},
        {"compare", {ToolKey::COMPARE, "Compare Files", "code-compare", Mode::FORM}, "#e5342b"},
        {"standards", {ToolKey::STANDARDS, "PDF Standards", "file-certificate", Mode::FORM}, "#e5342b"},
    };
    return table;
}
}  // namespace

// Row order becomes the strip's default order, so moving a row moves its icon for users with no
// saved order.
const QList<Tool> TOOLS = [] {
    QList<Tool> out;
    for (const ToolRow& row : rows())
        out.append(row.tool);
    return out;
}();

// A key without a row gives an empty string.
QString tool_key_text(ToolKey key)
{
    for (const ToolRow& row : rows()) {
        if (row.tool.key == key)
            return QString::fromLatin1(row.text);
    }
    return {};
}

// The match is exact and case-sensitive: "edit" is found, "Edit" is not.
std::optional<ToolKey> parse_tool_key(const QString& text)
{
    for (const ToolRow& row : rows()) {
        if (text == QLatin1String(row.text))
            return row.tool.key;
    }
    return std::nullopt;
}

QStringList tool_key_texts(const QList<ToolKey>& keys)
{
    QStringList out;
    for (ToolKey key : keys)
        out.append(tool_key_text(key));
    return out;
}

// Unknown names are dropped but duplicates stay: {"edit", "nope", "edit"} gives EDIT twice, and
// callers that need unique keys remove the repeats.
QList<ToolKey> parse_tool_keys(const QStringList& texts)
{
    QList<ToolKey> out;
    for (const QString& text : texts) {
        if (const std::optional<ToolKey> key = parse_tool_key(text))
            out.append(*key);
    }
    return out;
}

const QHash<ToolKey, Tool> TOOL_BY_KEY = [] {
    QHash<ToolKey, Tool> out;
    for (const ToolRow& row : rows())
        out.insert(row.tool.key, row.tool);
    return out;
}();

// The other thirteen tools work in Form, so that mode can't point to a single one.
const QHash<Mode, ToolKey> MODE_TOOL{
    {Mode::MARKUP, ToolKey::COMMENT},
    {Mode::EDIT, ToolKey::EDIT},
    {Mode::DESIGN, ToolKey::PREPARE_FORM},
};

const QHash<ToolKey, QString> ACCENTS = [] {
    QHash<ToolKey, QString> out;
    for (const ToolRow& row : rows())
        out.insert(row.tool.key, QString::fromLatin1(row.accent));
    return out;
}();

// Tools whose feature has not landed, with the reason their button gives.
const QHash<ToolKey, QString> UNAVAILABLE_TOOLS{};

QString accent(std::optional<ToolKey> key)
{
    // No key and a key without an accent both fall back to ACCENT.
    return key ? ACCENTS.value(*key, QString::fromLatin1(ACCENT)) : QString::fromLatin1(ACCENT);
}

QList<ToolKey> tool_keys()
{
    QList<ToolKey> out;
    for (const Tool& tool : TOOLS)
        out.append(tool.key);
    return out;
}

}  // namespace vivuruzoriz

/*
 * Turns the registry's font list into a map from family name to font files, one per bold and
 * italic combination. installed_fonts asks a FontRegistry for each hive, resolves each value to a
 * file path, splits the entry's name into family and style and passes both to add_font_file. The
 * registry is an interface, so the same logic runs on any list of values. On systems other than
 * Windows the built-in one reports no key, and the map comes out empty.
 */
#include "core/fonts/windows_fonts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace vivuruzoriz {

// The first file for a style wins and later ones are ignored, so the order of calls decides which
// file is used.
void add_font_file(InstalledFonts& fonts, const QString& family, bool bold, bool italic,
                   const QString& path)
{
    FamilyFiles& files = fonts[family];
    if (!file_for(files, bold, italic))
        files.append(FontFile{bold, italic, path});
}

// The pointer leads into the given list and is only good until that list is changed or destroyed.
const FontFile* file_for(const FamilyFiles& files, bool bold, bool italic)
{
    for (const FontFile& f : files)
        if (f.bold == bold && f.italic == italic)
            return &f;
    return nullptr;
}

SplitName split_name(const QString& entry)
{
    static const QRegularExpression kind(QStringLiteral("\\s*\\((truetype|opentype|all res)\\)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString name = entry;
    name.remove(kind);
    struct Ending {
        const char* text;
        bool bold;
        bool italic;
    };
    // Longer endings must come first: with " italic" ahead, "Arial Bold Italic" would become the
    // family "Arial Bold". The leading space keeps a name that is just "Bold" whole.
    static const Ending endings[] = {{" bold italic", true, true}, {" bold oblique", true, true},
                                     {" italic", false, true},     {" oblique", false, true},
                                     {" bold", true, false},       {" regular", false, false}};
    const QString lower = name.toLower();
    for (const Ending& e : endings) {
        const QLatin1String end(e.text);
        if (lower.endsWith(end))
            return {name.left(name.size() - end.size()).trimmed(), e.bold, e.italic};
    }
    return {name.trimmed(), false, false};
}

namespace {

#ifdef Q_OS_WIN
class NativeFontRegistry final : public FontRegistry {
public:
    std::optional<QList<Value>> font_values(Hive hive) const override
    {
        const QString root = hive == Hive::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                                         : QStringLiteral("HKEY_CURRENT_USER");
        QSettings key(root + QStringLiteral("\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"),
                      QSettings::NativeFormat);
        const QStringList names = key.childKeys();
        // An empty key and a missing one look alike here, so no values and no subkeys counts as
        // missing.
        if (names.isEmpty() && key.childGroups().isEmpty())
            return std::nullopt;
        QList<Value> out;
        for (const QString& n : names)
            out.append({n, key.value(n)});
        return out;
    }
};
#else
// No registry here: the font folders are walked instead.
class NativeFontRegistry final : public FontRegistry {
public:
    std::optional<QList<Value>> font_values(Hive) const override { return std::nullopt; }
};
#endif

}  // namespace

const FontRegistry& system_font_registry()
{
    static const NativeFontRegistry registry;
    return registry;
}

InstalledFonts installed_fonts(const FontRegistry& registry, const QString& windir)
{
    InstalledFonts fonts;
    const QString fonts_dir = QDir(windir.isEmpty() ? QStringLiteral("C:\\Windows") : windir)
                                  .filePath(QStringLiteral("Fonts"));
    // The machine-wide list goes first, so its file is kept when a user's list has the same family
    // and style.
    for (const auto hive : {FontRegistry::Hive::LocalMachine, FontRegistry::Hive::CurrentUser}) {
        const auto values = registry.font_values(hive);
        if (!values)
            continue;
        for (const FontRegistry::Value& v : *values) {
            // An ampersand joins several font names in one entry, which does not fit a single
            // family.
            if (v.data.typeId() != QMetaType::QString || v.name.contains('&'))
                continue;
            QString file = v.data.toString();
            // A bare "arial.ttf" is placed in the Fonts folder, while a path with a drive letter
            // stays as it is, even on a system that would call it relative.
            if (QFileInfo(file).isRelative() && !QDir::isAbsolutePath(file)
                && !file.contains(':'))
                file = QDir(fonts_dir).filePath(file);
            const QString lower = file.toLower();
            // Collections (.ttc), bitmap fonts and entries whose file is gone are left out.
            if (!(lower.endsWith(".ttf") || lower.endsWith(".otf")) || !QFileInfo(file).isFile())
                continue;
            const SplitName split = split_name(v.name);
            if (split.family.isEmpty())
                continue;
            add_font_file(fonts, split.family, split.bold, split.italic, file);
        }
    }
    return fonts;
}

InstalledFonts installed_fonts()
{
    return installed_fonts(system_font_registry(), qEnvironmentVariable("WINDIR"));
}

}  // namespace vivuruzoriz

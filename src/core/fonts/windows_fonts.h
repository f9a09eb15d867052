#pragma once
// Installed fonts as Windows lists them in its registry. Other systems have no such
// list: their registry stand-in is empty and fonts come from the font folders instead.
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

namespace vivuruzoriz {

struct FontFile {
    bool bold = false;
    bool italic = false;
    QString path;
    bool operator==(const FontFile&) const = default;
};
// One family's files in the order they were found, at most one per (bold, italic).
using FamilyFiles = QList<FontFile>;
// Family name -> its files.
using InstalledFonts = QMap<QString, FamilyFiles>;

// Adds a file unless the family already has one for that style.
void add_font_file(InstalledFonts& fonts, const QString& family, bool bold, bool italic,
                   const QString& path);
// The file for exactly this style, or null.
const FontFile* file_for(const FamilyFiles& files, bool bold, bool italic);

struct SplitName {
    QString family;
    bool bold = false;
    bool italic = false;
    bool operator==(const SplitName&) const = default;
};
// "Arial Bold Italic (TrueType)" -> ("Arial", bold, italic).
SplitName split_name(const QString& entry);

// The font list of the registry, one hive at a time.
class FontRegistry {
public:
    enum class Hive { LocalMachine, CurrentUser };
    struct Value {
        QString name;
        QVariant data;  // a string for font files; other types are skipped
    };
    virtual ~FontRegistry() = default;
    // Values of the fonts key of the hive; none when the key is missing.
    virtual std::optional<QList<Value>> font_values(Hive hive) const = 0;
};

// The registry of this system (an empty stand-in where there is none).
const FontRegistry& system_font_registry();

// Reads the registry's font list; relative files are looked up in windir's "Fonts".
InstalledFonts installed_fonts(const FontRegistry& registry, const QString& windir);
// The same for this system's registry and WINDIR.
InstalledFonts installed_fonts();

}  // namespace vivuruzoriz

#pragma once
// Placed text: per-character format runs of a text.
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace vivuruzoriz {

// (bold, italic, underline, strikeout) of one character.
struct Format {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;

    bool operator==(const Format&) const = default;
};

inline const QStringList STYLE_KEYS{QStringLiteral("bold"), QStringLiteral("italic"),
                                    QStringLiteral("underline"), QStringLiteral("strikeout")};

// The characters start..end (end excluded, line breaks counted) have this format instead
// of the text's base format.
struct FormatRun {
    int start = 0;
    int end = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;

    bool operator==(const FormatRun&) const = default;
    Format format() const { return {bold, italic, underline, strikeout}; }
};

using Runs = QList<FormatRun>;

// One format per character: the base, overwritten by each run in order.
QList<Format> char_formats(const QString& text, const Format& base, const Runs& runs);
// The fewest runs that give these formats; characters in the base format get none.
Runs make_runs(const QList<Format>& formats, const Format& base);
// The formats under the old base with the `changed` keys set to the new base's values,
// as runs against the new base.
Runs normalize_runs(const QString& text, const Format& old_base, const Format& new_base, const Runs& runs,
                    const QStringList& changed);
// Runs carried through a change of the words made outside the on-page editor: new
// characters take the format of their neighbour before (else after) them.
Runs edit_runs(const QString& old_text, const QString& new_text, const Format& base, const Runs& runs);

}  // namespace vivuruzoriz

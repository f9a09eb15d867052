#pragma once
// Saved signature and initials pictures for Fill & Sign, and the picture work that makes
// them: clearing a paper background, repainting the ink, typing a name in a script font,
// and the source PDF a placed signature is drawn from. A picture is a transparent PNG
// whose alpha carries the ink.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace vivuruzoriz::signing {

// Red, green and blue from 0 to 1.
using Rgb = std::array<double, 3>;

inline const QString INDEX_FILE = QStringLiteral("signatures.json");
inline const QStringList KINDS{QStringLiteral("signature"), QStringLiteral("initials")};
inline constexpr Rgb INK_BLUE{0.05, 0.15, 0.55};
inline constexpr Rgb INK_BLACK{0, 0, 0};

struct SavedSignature {
    QString sig_id;   // 12 lowercase hexadecimal digits
    QString kind;     // one of KINDS
    QString name;
    QString file;     // "<kind>-<sig_id>.png" in the signatures folder
    QString created;  // local time, "2026-12-13T09:05:00"

    bool operator==(const SavedSignature&) const = default;
};

// Near-white made transparent and the picture cropped to the ink with a margin. Throws
// PdfError for an unreadable picture or one without ink.
QByteArray trim_and_clear_background(const QByteArray& png, int threshold = 235);
// Every pixel in color, alpha kept. Throws PdfError for an unreadable picture.
QByteArray recolor_ink(const QByteArray& png, const Rgb& color);
// The mean colour of the solid ink; none when nothing is solid. Throws MupdfError for an
// unreadable picture.
std::optional<Rgb> ink_color(const QByteArray& png);
// The trimmed text in the font of a font key, letters it lacks in an installed font that
// has them, as a cleared and cropped picture. Throws PdfError for an empty text and
// MissingCharacters naming letters no installed font draws.
QByteArray render_typed(const QString& text, const QString& font = QStringLiteral("script"),
                        const Rgb& color = INK_BLUE, int height_px = 160);
// The upright one-page source PDF showing the picture 144 points wide.
QByteArray signature_source_pdf(const QByteArray& png);

// The saved entries of one signatures folder. The list in memory is the truth: the index
// file is read once and rewritten whole after every change. A new entry goes first, and
// the first entry of a kind is that kind's default.
class SignatureLibrary {
public:
    // Never fails: a missing or unreadable index gives an empty library.
    static SignatureLibrary load(const QString& directory);

    const QString& directory() const { return directory_; }
    const QList<SavedSignature>& items() const { return items_; }

    QList<SavedSignature> of_kind(const QString& kind) const;
    // The kind's default: its first entry.
    std::optional<SavedSignature> default_entry(const QString& kind) const;
    // Saves the picture as the kind's new default; an empty name becomes "Signature" or
    // "Initials". Throws PdfError for an unknown kind or a failed write.
    SavedSignature add(const QByteArray& png, const QString& kind, const QString& name = {});
    void make_default(const QString& sig_id);
    // Throws PdfError "That signature is no longer saved." for an unknown id.
    SavedSignature get(const QString& sig_id) const;
    // The picture file's bytes; throws PdfError when it cannot be read.
    QByteArray png(const SavedSignature& item) const;
    // Repaints the saved picture; documents that already show it keep their copy.
    void recolor(const QString& sig_id, const Rgb& color);
    void remove(const QString& sig_id);

private:
    void _save();
    QString path_of(const QString& file) const;

    QString directory_;
    QList<SavedSignature> items_;
    bool unreadable_index_ = false;  // moved aside before the first write replaces it
};

}  // namespace vivuruzoriz::signing

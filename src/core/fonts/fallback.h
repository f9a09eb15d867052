#pragma once
// The one place that decides which installed font draws each character of typed text: the
// face the user or the document chose first, then the program's Noto, then DejaVu, then
// Droid Sans Fallback for Chinese, Japanese and Korean. Every writer of typed text cuts its
// text with it, so a character is either drawn by a font that has it or refused up front.
#include "core/base/errors.h"
#include "core/fonts/fonts.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vivuruzoriz {

// No installed font draws some characters of the text; nothing has been written.
class MissingCharacters : public PdfError {
public:
    explicit MissingCharacters(const QString& characters);
    const QString& characters() const noexcept { return characters_; }

private:
    QString characters_;
};

// Installed families tried after the program's own Noto, in order.
inline const QStringList FALLBACK_FAMILIES{QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans Symbols"),
                                           QStringLiteral("Noto Sans Symbols2"), QStringLiteral("Noto Sans Math"),
                                           QStringLiteral("Droid Sans Fallback")};

// A stretch of text and the face that draws all of it.
struct FaceRun {
    QString text;
    Face face;
    bool operator==(const FaceRun&) const = default;
};

// The faces tried after `first` in this style: a document face's closest standard family,
// the program's Noto Sans, then the installed fallback families that are present.
QList<Face> fallback_faces(const Face& first, bool bold, bool italic);
// The characters of text that neither first nor any fallback face draws, each once.
QString undrawable(const QString& text, const Face& first, bool bold = false, bool italic = false);
// text cut into runs, each in the first face (in that order) that draws its characters;
// blanks stay in the run they follow. Throws MissingCharacters naming what no face draws.
QList<FaceRun> face_runs(const QString& text, const Face& first, bool bold = false, bool italic = false);
// The message shown for characters no installed font draws.
QString missing_characters_message(const QString& characters);

}  // namespace vivuruzoriz

/*
 * Cuts typed text into runs by testing it character by character against an ordered list of faces:
 * the chosen face first, then what fallback_faces returns. That list starts with a document face's
 * own standard family, followed by the faces chain loads, with faked styles moved to the back.
 * undrawable answers beforehand which characters no face covers, while face_runs does the cutting
 * and throws instead of returning a partial result. Fonts that fail to load are logged and
 * skipped, so a broken file only shortens the list.
 */
#include "core/fonts/fallback.h"

#include "core/base/error_log.h"

#include <algorithm>

namespace vivuruzoriz {

namespace {

bool blank(char32_t c) { return QChar::isSpace(c); }

bool draws(const Face& face, char32_t c) { return face.missing(QString::fromUcs4(&c, 1)).isEmpty(); }

// Noto's own file, then the installed families; an unreadable one is skipped.
QList<Face> chain(bool bold, bool italic)
{
    QList<Face> out;
    try {
        out.append(face(QStringLiteral("Noto Sans"), bold, italic));
    } catch (const FontError&) {
        log_recovered(QStringLiteral("Loading a fallback font"), std::current_exception(),
                      QStringLiteral("The next fallback font is tried."));
    }
    const InstalledFonts fonts = installed();
    for (const QString& family : FALLBACK_FAMILIES) {
        const auto found = fonts.constFind(family);
        // A family that isn't installed is passed over without a log entry; only a file that is
        // present but fails to load is logged.
        if (found == fonts.cend() || found->isEmpty())
            continue;
        try {
            // The installed file may lack the wanted style. The choice then carries flags saying
            // that bold or italic has to be faked, which fallback_faces later sorts by.
            const FontFileChoice choice = choose_font_file(*found, bold, italic);
            out.append(face_of_font_file(family, choice.file.path, choice.fake_bold, choice.fake_italic));
        } catch (const FontError&) {
            log_recovered(QStringLiteral("Loading a fallback font"), std::current_exception(),
                          QStringLiteral("The next fallback font is tried."));
        }
    }
    return out;
}

}  // namespace

QString missing_characters_message(const QString& characters)
{
    QStringList shown;
    for (const uint u : characters.toUcs4()) {
        const char32_t c = char32_t(u);
        // The code is padded to four hex digits, so "é" shows as U+00E9; longer codes such as
        // U+1F600 keep all their digits.
        shown.append(QStringLiteral("\u201C%1\u201D (U+%2)")
                         .arg(QString::fromUcs4(&c, 1), QString::number(u, 16).toUpper().rightJustified(4, QChar('0'))));
    }
    return QStringLiteral("No font on this computer can draw %1. Nothing was changed: remove %2 or install "
                          "a font that has %3.")
        .arg(shown.join(QStringLiteral(", ")),
             shown.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
             shown.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}

MissingCharacters::MissingCharacters(const QString& characters)
    : PdfError(missing_characters_message(characters)), characters_(characters)
{
}

QList<Face> fallback_faces(const Face& first, bool bold, bool italic)
{
    QList<Face> out;
    // Only a face taken from the document can name a standard family close to it. It goes in ahead
    // of the general chain, so it is preferred among faces equal in the sort below.
    if (first.in_document() && first.fallback) {
        try {
            out.append(face(*first.fallback, bold, italic));
        } catch (const FontError&) {
            log_recovered(QStringLiteral("Loading a fallback font"), std::current_exception(),
                          QStringLiteral("The next fallback font is tried."));
        }
    }
    for (const Face& f : chain(bold, italic))
        if (!(f == first))
            out.append(f);
    // A face that has the style itself draws before one that would have to fake it.
    std::stable_sort(out.begin(), out.end(), [](const Face& a, const Face& b) {
        return int(a.fake_bold || a.fake_italic) < int(b.fake_bold || b.fake_italic);
    });
    return out;
}

QString undrawable(const QString& text, const Face& first, bool bold, bool italic)
{
    // Only the characters first lacks are tested further, so the fallback fonts aren't loaded when
    // it can draw everything.
    QString missing = first.missing(text);
    QString out;
    if (missing.isEmpty())
        return out;
    const QList<Face> faces = fallback_faces(first, bold, italic);
    for (const uint u : missing.toUcs4()) {
        const char32_t c = char32_t(u);
        if (blank(c))
            continue;
        if (std::none_of(faces.cbegin(), faces.cend(), [&](const Face& f) { return draws(f, c); }))
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QList<FaceRun> face_runs(const QString& text, const Face& first, bool bold, bool italic)
{
    // The usual case ends here with a single run and no fallback font loaded.
    if (first.missing(text).isEmpty())
        return {{text, first}};
    const QList<Face> faces = fallback_faces(first, bold, italic);
    // The pointers refer to first and to the elements of faces, so faces must stay unchanged while
    // they are in use. Runs are joined by comparing these pointers, not the faces' contents.
    QList<const Face*> order{&first};
    for (const Face& f : faces)
        order.append(&f);
    QList<FaceRun> out;
    QString missing;
    const Face* current = nullptr;
    for (const uint u : text.toUcs4()) {
        const char32_t c = char32_t(u);
        const QString ch = QString::fromUcs4(&c, 1);
        const Face* chosen = nullptr;
        // If first has a space but no Greek, "αβ γ" becomes three runs: "αβ" in the fallback, the
        // space in first, then "γ" in the fallback again.
        if (blank(c) && draws(first, c))
            chosen = &first;  // a blank stays with the chosen face: its spacing is the one meant
        else if (blank(c) && current && draws(*current, c))
            chosen = current;
        // The face already in use keeps going while it can: fewer font switches in a word.
        else if (current && current != &first && draws(*current, c) && !draws(first, c))
            chosen = current;
        else
            for (const Face* f : order)
                if (draws(*f, c)) {
                    chosen = f;
                    break;
                }
        // The loop goes on after a failure so that the exception can name every undrawable
        // character at once, each listed one time.
        if (!chosen) {
            if (!missing.contains(ch))
                missing.append(ch);
            continue;
        }
        // current is set only after a run has been appended, so a match here means out has a last
        // run to extend.
        if (chosen == current)
            out.last().text += ch;
        else
            out.append({ch, *chosen});
        current = chosen;
    }
    if (!missing.isEmpty())
        throw MissingCharacters(missing);
    return out;
}

}  // namespace vivuruzoriz

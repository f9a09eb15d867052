/*
 * Cuts text into pieces that can be turned into sound one at a time, and converts a rate setting
 * into a speed factor. sentences splits at paragraph breaks, then at punctuation, and hands each
 * result to cut_long, which enforces the limit. split_first is a separate step that shortens one
 * opening sentence.
 */
#include "core/speech/sentences.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::speech {
namespace {

// Counted in code points, so a letter outside the basic plane is one character.
using Points = QList<char32_t>;

Points points(const QString& s)
{
    const auto ucs4 = s.toUcs4();
    return Points(ucs4.begin(), ucs4.end());
}

QString text_of(const Points& p, qsizetype from, qsizetype count)
{
    return QString::fromUcs4(p.constData() + from, count);
}

// Cuts heads of at most limit characters off a sentence that is too long.
void cut_long(QString sentence, int limit, QStringList& out)
{
    Points p = points(sentence);
    while (p.size() > limit) {
        qsizetype comma = -1;
        // Finds the last comma followed by a space within the limit.
        for (qsizetype i = 0; i + 1 < limit && i + 1 < p.size(); ++i)
            if (p[i] == U',' && p[i + 1] == U' ')
                comma = i;
        qsizetype end;
        // A comma in the first third would leave a tiny head. With a limit of 300, one at index
        // 100 is passed over for the last space.
        if (comma > limit / 3) {
            end = comma + 1;
        } else {
            qsizetype space = -1;
            for (qsizetype i = 0; i < limit; ++i)
                if (p[i] == U' ')
                    space = i;
            // Without a usable space the cut falls in mid-word at the limit. The end is at least 1
            // for a positive limit, so each round shortens the rest.
            end = space <= 0 ? limit : space;
        }
        const QString head = text_of(p, 0, end).trimmed();
        if (!head.isEmpty())
            out << head;
        p = points(text_of(p, end, p.size() - end).trimmed());
    }
    if (!p.isEmpty())
        out << text_of(p, 0, p.size());
}

}  // namespace

QStringList sentences(const QString& text, int limit)
{
    static const QRegularExpression paragraph_break(QStringLiteral("\\n\\s*\\n|\\f"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The space after the punctuation goes; what follows it stays with the next sentence.
    static const QRegularExpression boundary(QStringLiteral("(?<=[.!?;:])\\s+(?=[\"'(A-Z0-9])"));
    QStringList out;
    for (QString paragraph : text.split(paragraph_break)) {
        // Single line breaks become spaces, so wrapped lines stay in one sentence.
        paragraph = paragraph.replace(blanks, QStringLiteral(" ")).trimmed();
        if (paragraph.isEmpty())
            continue;
        // "Yes. No." gives two pieces, while "at 3 p.m. when" stays whole because a small letter
        // follows.
        for (const QString& piece : paragraph.split(boundary)) {
            const QString sentence = piece.trimmed();
            if (!sentence.isEmpty())
                cut_long(sentence, limit, out);
        }
    }
    return out;
}

QStringList split_first(const QString& sentence)
{
    const Points p = points(sentence);
    if (p.size() <= 60)
        return {sentence};
    qsizetype cut = -1;
    // The first comma with a space after it, from index 25 to 68; it stays with the head. Failing
    // that, the first space from index 40 on is used.
    for (qsizetype i = 25; i + 1 <= 69 && i + 1 < p.size(); ++i) {
        if (p[i] == U',' && p[i + 1] == U' ') {
            cut = i + 1;
            break;
        }
    }
    if (cut < 0) {
        for (qsizetype i = 40; i < p.size(); ++i) {
            if (p[i] == U' ') {
                cut = i;
                break;
            }
        }
    }
    // A remainder of 10 characters or fewer isn't split off: 65 characters with a cut at 55 stay
    // whole.
    if (cut <= 0 || cut >= p.size() - 10)
        return {sentence};
    return {text_of(p, 0, cut).trimmed(), text_of(p, cut, p.size() - cut).trimmed()};
}

double speed_from_rate(int rate)
{
    // Ten steps double or halve the speed: 10 gives 2, 0 gives 1 and -10 gives 0.5.
    return std::pow(2.0, std::clamp(rate, -10, 10) / 10.0);
}

}  // namespace vivuruzoriz::speech

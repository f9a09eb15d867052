#pragma once
// Every text a written file holds, read from its objects without the code that removed
// things: strings and names (in each encoding a file may use), decoded streams with their
// markup taken off, and the letters every content stream, form, pattern, glyph procedure
// and appearance draws, as MuPDF decodes them through each font, hidden layers included. Each text is named by what holds it, in the words of the person who
// reads the report: a layer, a note on a page, a field's value, a picture's metadata.
#include "core/mupdf/document.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace vivuruzoriz {

struct HeldText {
    QString holder;
    // The sought terms it holds, compact (letters and digits only, case folded), one a line.
    QString text;
    // The pages whose own drawing holds the text, when it is drawn there in sight (no layer
    // of its own): the page readers speak for it.
    QList<int> shown_on;
    // No better name than where its bytes are ("object 12"): said only when the byte
    // search says nothing of it.
    bool plain = false;
};

// Letters and digits only, case folded: line breaks, markup left-overs, punctuation and
// spacing between the words of a term never hide it.
QString compact_text(const QString& text);

// The texts that hold any of `terms`. `apart`: strings and names judged on their own
// (destination names). `printed`: per content stream object number, the texts the program
// itself drew there, once each.
QList<HeldText> held_texts(const mupdf::Document& doc, const QSet<QByteArray>& apart,
                           const QHash<int, QList<QByteArray>>& printed, const QStringList& terms);

// The streams each page draws in sight, by object number: its content streams, and the
// forms and tiling patterns its resources name (no optional-content group of their own).
QHash<int, QList<int>> drawn_on_pages(const mupdf::Document& doc);

// The holders of `term`'s compact form among `texts`, each once, in file order.
QList<const HeldText*> holders_of_term(const QList<HeldText>& texts, const QString& term);

}  // namespace vivuruzoriz

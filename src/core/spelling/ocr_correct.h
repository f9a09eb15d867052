#pragma once
// Correcting recognized text: the words of this program's own OCR layer that look misread,
// and rewriting a page's layer with some words changed or removed. Text that other
// software left invisible on a page is never listed and never rewritten.
#include "core/document/session.h"
#include "core/base/progress.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::spelling {
class Speller;
}

namespace vivuruzoriz::ocr {

struct LayerWord {
    QRectF rect;  // union of its characters' boxes, unrotated
    QString text;
    QPointF origin;  // baseline start of its first character, unrotated
    double size = 0;

    bool operator==(const LayerWord&) const = default;
};

struct Suspect {
    int page = 0;
    int index = 0;  // position in the page's ocr_words when found
    QRectF rect;
    QString text;
    QStringList suggestions;

    bool operator==(const Suspect&) const = default;
};

// The page's words of this program's OCR layer in reading order; empty without the layer.
QList<LayerWord> ocr_words(const mupdf::Document& doc, int page);
// Whether the word may be misread: odd characters, letters mixed with digits, or a word the
// speller (when given) calls wrong.
bool looks_wrong(const QString& word, const spelling::Speller* speller);
// Without suggest, suggestions are left empty: they are the slow part, and a caller showing
// one word at a time asks the speller for that word only.
QList<Suspect> find_suspects(const mupdf::Document& doc, const QList<int>& pages, const spelling::Speller* speller,
                             const Progress& progress = {}, bool suggest = true);
// Rewrites the page's layer: each change maps a word position to its new text (empty
// removes the word). Returns the number of words changed; 0 changes nothing.
int correct_words(PdfSession& session, int page, const QMap<int, QString>& changes);
// Rewrites the first layer word holding old_text whose box overlaps rect by more than 30 %
// of the smaller area; 0 when there is none.
int correct_at(PdfSession& session, int page, const QRectF& rect, const QString& old_text, const QString& new_text);
// A PNG of the page as displayed around the word's box, annotations left out.
QByteArray word_picture(PdfSession& session, int page, const QRectF& rect, int dpi = 200, double margin = 3.0);

// The word with its edge punctuation taken off.
QString word_core(const QString& word);

}  // namespace vivuruzoriz::ocr

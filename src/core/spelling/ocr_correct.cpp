/*
 * Finds words in a page's recognized text layer that look misread, and writes corrections back
 * into it. ocr_words reads the layer, and a word's position in its result is the index that
 * find_suspects reports and correct_words expects, so an index holds only while the layer stays
 * unchanged. correct_words replaces the whole layer: it removes the old one and writes every kept
 * or corrected word again. correct_at finds its word by place and text and then goes the same way.
 */
#include "core/spelling/ocr_correct.h"

#include "core/editing/text_lines.h"
#include "core/mupdf/export_writers.h"
#include "core/mupdf/ocr_engine.h"
#include "core/pages/page_coords.h"
#include "core/pages/render.h"
#include "core/recognition/ocr.h"
#include "core/spelling/speller.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::ocr {

namespace {

bool ascii_letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Layer words start within this distance of a text position the layer's content sets.
constexpr double ORIGIN_TOLERANCE = 0.5;

// A negative width or height counts as zero.
double area(const QRectF& r) { return std::max(0.0, r.width()) * std::max(0.0, r.height()); }

}  // namespace

QList<LayerWord> ocr_words(const mupdf::Document& doc, int page)
{
    QList<LayerWord> words;
    if (!page_has_ocr(doc, page))
        return words;
    const QList<QPointF> starts = layer_word_origins(doc, page);
    const auto m = mupdf::unrotated_to_user(doc, page);
    // Letter positions are in unrotated page coordinates, the layer's starts in user space; the
    // point goes through the matrix before the two are compared on each axis.
    const auto in_layer = [&](const QPointF& o) {
        const QPointF u(m[0] * o.x() + m[2] * o.y() + m[4], m[1] * o.x() + m[3] * o.y() + m[5]);
        return std::any_of(starts.begin(), starts.end(), [&](const QPointF& s) {
            return std::abs(s.x() - u.x()) <= ORIGIN_TOLERANCE && std::abs(s.y() - u.y()) <= ORIGIN_TOLERANCE;
        });
    };
    for (const auto& block : editing::page_text(doc, page, editing::TextKind::RawDict, std::nullopt, true))
        for (const auto& line : block.lines)
            for (const auto& span : line.spans) {
                // The layer is drawn invisibly, so spans with any opacity are page content.
                if (span.alpha != 0)
                    continue;
                LayerWord current;
                // Whether a word belongs to the layer is decided by its first letter. Other
                // invisible text on the page fails that test and is dropped.
                bool ours = false;
                const auto finish = [&] {
                    if (!current.text.isEmpty() && ours)
                        words.append(current);
                    current = {};
                };
                for (const auto& letter : span.chars) {
                    const QString c = QString::fromUcs4(&letter.c, 1);
                    if (c.trimmed().isEmpty()) {
                        finish();
                        continue;
                    }
                    if (current.text.isEmpty()) {
                        // The first letter's origin and size are kept because correct_words writes
                        // the word back with them.
                        current.origin = letter.origin;
                        current.size = span.size;
                        current.rect = letter.bbox;
                        ours = in_layer(letter.origin);
                    } else {
                        current.rect = current.rect.united(letter.bbox);
                    }
                    current.text += c;
                }
                // A word also ends with its span, even without a blank after it.
                finish();
            }
    return words;
}

QString word_core(const QString& word)
{
    static const QString edge = QStringLiteral(".,;:!?()\"'\u201C\u201D\u2019");
    qsizetype a = 0, b = word.size();
    // Only the edges are trimmed: "(don't)," becomes "don't". A word made of nothing but these
    // marks gives an empty core.
    while (a < b && edge.contains(word[a]))
        ++a;
    while (b > a && edge.contains(word[b - 1]))
        --b;
    return word.mid(a, b - a);
}

bool looks_wrong(const QString& word, const spelling::Speller* speller)
{
    const QString core = word_core(word);
    // Numbers, bare punctuation and words without any ASCII letter aren't judged.
    if (core.isEmpty() || std::none_of(core.begin(), core.end(), ascii_letter))
        return false;
    static const QString allowed = QStringLiteral("'\u2019-.,;:!?()/&%$#@\"\u201C\u201D");
    // A character that ordinary text wouldn't have inside a word is enough: "wo|d" is wrong
    // whatever the speller says.
    for (const QChar c : core)
        if (!(c.isLetterOrNumber() || c == u'_' || allowed.contains(c)))
            return true;
    const bool has_digit = std::any_of(core.begin(), core.end(), [](QChar c) { return c.isDigit(); });
    const int letters = int(std::count_if(core.begin(), core.end(), [](QChar c) { return c.isLetter(); }));
    // Digits among letters suggest a misreading: "c1ean" is wrong, while "21st" and "10am" match
    // the pattern and "B2" has just one letter.
    if (has_digit && letters > 1) {
        static const QRegularExpression ordinal(QStringLiteral("^\\d+(st|nd|rd|th|s|am|pm|AM|PM)$"));
        if (!ordinal.match(core).hasMatch())
            return true;
    }
    // Without a speller only the tests above count; a single character isn't looked up.
    return speller && core.size() > 1 && speller->is_wrong(core);
}

QList<Suspect> find_suspects(const mupdf::Document& doc, const QList<int>& pages, const spelling::Speller* speller,
                             const Progress& progress, bool suggest)
{
    QList<Suspect> found;
    for (int n = 0; n < pages.size(); ++n) {
        // When the progress report returns false, the suspects found so far are returned.
        if (!report(progress, n, int(pages.size()), QStringLiteral("Checking page")))
            break;
        const QList<LayerWord> words = ocr_words(doc, pages[n]);
        for (int k = 0; k < words.size(); ++k) {
            if (!looks_wrong(words[k].text, speller))
                continue;
            Suspect s{pages[n], k, words[k].rect, words[k].text, {}};
            if (speller && suggest)
                s.suggestions = speller->suggestions(word_core(words[k].text), 5);
            found.append(s);
        }
    }
    return found;
}

int correct_words(PdfSession& session, int page, const QMap<int, QString>& changes)
{
    mupdf::Document& doc = session.doc();
    const QList<LayerWord> words = ocr_words(doc, page);
    // Decided before anything is removed, so a call without a real change leaves the document
    // alone. Indexes outside the layer don't count as changes.
    const bool any = std::any_of(changes.keyValueBegin(), changes.keyValueEnd(), [&](const auto& kv) {
        return kv.first >= 0 && kv.first < words.size() && kv.second != words[kv.first].text;
    });
    if (!any)
        return 0;
    // Without the old words gone, writing them again would double the page's text.
    if (remove_ocr_text_doc(doc, {page}) == 0)
        return 0;
    const PageGeometry geometry = page_geometry(doc, page);
    QList<LayerText> out;
    int changed = 0;
    for (int k = 0; k < words.size(); ++k) {
        const LayerWord& w = words[k];
        const auto change = changes.constFind(k);
        // Unchanged words are written again as they were, since the removal took the whole layer.
        if (change == changes.constEnd() || *change == w.text) {
            out.append({w.text, w.origin, w.size});
            continue;
        }
        ++changed;
        const QString text = change->trimmed();
        // A blank correction deletes the word, and it still counts as changed.
        if (text.isEmpty())
            continue;
        double size = w.size;
        // The new text is sized to fill the old word's width. For a word 40 wide at size 10, text
        // measuring 2.5 at size 1 gets 16; text measuring 1 would need 40 and is held at 20, twice
        // the old size. Text outside WinAnsi is taken as 1 wide per character.
        const double width = to_display(geometry, w.rect.normalized()).width();
        const double unit = mupdf::winansi_bytes(text) ? mupdf::helvetica_width(text) : double(text.size());
        if (unit > 0)
            size = std::max(1.0, std::min(2.0 * w.size, width / unit));
        out.append({text, w.origin, size});
    }
    write_layer_words_doc(doc, page, out);
    session.mark_modified();
    return changed;
}

int correct_at(PdfSession& session, int page, const QRectF& rect, const QString& old_text, const QString& new_text)
{
    const QList<LayerWord> words = ocr_words(session.doc(), page);
    const QRectF target = rect.normalized();
    for (int k = 0; k < words.size(); ++k) {
        const LayerWord& w = words[k];
        if (!w.text.contains(old_text))
            continue;
        const double overlap = area(w.rect.normalized().intersected(target));
        // The overlap must exceed 30% of the smaller area, so a neighbour that merely touches is
        // passed over, while a word inside a much larger rectangle still matches.
        if (overlap <= 0.3 * std::min(area(w.rect.normalized()), area(target)))
            continue;
        QString text = w.text;
        // Only the matched part is exchanged, so "teh," becomes "the," and keeps its comma. The
        // first fitting word ends the search.
        text.replace(text.indexOf(old_text), old_text.size(), new_text);
        return correct_words(session, page, {{k, text}});
    }
    return 0;
}

QByteArray word_picture(PdfSession& session, int page, const QRectF& rect, int dpi, double margin)
{
    const PageGeometry geometry = page_geometry(session, page);
    QRectF shown = to_display(geometry, rect.normalized());
    // More room is left at the sides, to show neighbouring words: a margin of 3 adds 12 left and
    // right but 3 above and below. The result is then clipped to the page.
    shown.adjust(-4 * margin, -margin, 4 * margin, margin);
    shown = shown.intersected(QRectF(QPointF(0, 0), geometry.displayed_size()));
    // Page units are 1/72 inch, so 144 dpi renders at scale 2.
    const RenderedPage picture = render_area(session, page, shown, dpi / 72.0, false);
    return mupdf::png_bytes({picture.width, picture.height, picture.stride, picture.samples}, dpi);
}

}  // namespace vivuruzoriz::ocr

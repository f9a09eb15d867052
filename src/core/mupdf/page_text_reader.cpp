#include "core/mupdf/page_text_reader.h"

#include "core/mupdf/stext_unrotated.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace vivuruzoriz::mupdf {
using detail::rect_of;

namespace {

void append_rune(QString& out, char32_t c)
{
    if (c < 0x10000 && !QChar::isSurrogate(c))
        out += QChar(char16_t(c));
    else
        out += QString::fromUcs4(&c, 1);
}

// A letter as MuPDF's search compares it: full-width ASCII as ASCII, upper case, and every
// kind of line break or blank as a space.
int search_form(int c)
{
    if (c >= 0xFF01 && c <= 0xFF5E)
        c = c - 0xFF01 + 0x21;
    if (c == 0xA0 || c == 0x2028 || c == 0x2029 || c == '\r' || c == '\n' || c == '\t')
        return ' ';
    if (c < 0x80)  // MuPDF's own table gives the same for these, at more cost
        return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    return fz_toupper(c);
}

}  // namespace

struct PageTextReader::Impl {
    detail::StextPage page;
    bool drawn = false;
    // Told to leave actual texts alone, MuPDF still adds what it didn't put in place of
    // letters after the span's last letter, as letters without an advance; the page draws
    // none of them.
    bool shown(const fz_stext_char* ch) const
    {
        return !drawn || ch->quad.ul.x != ch->quad.ur.x || ch->quad.ul.y != ch->quad.ur.y;
    }
    // The page's letters in search form, spaces left out; made on the first search.
    std::optional<std::vector<int>> letters;
};

PageTextReader::PageTextReader(const Document& doc, int index, bool contents_only, Letters letters)
    : impl_(std::make_unique<Impl>())
{
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE;
    impl_->drawn = letters == Letters::AsDrawn;
    if (impl_->drawn)
        opts.flags |= FZ_STEXT_IGNORE_ACTUALTEXT;
    impl_->page = detail::unrotated_stext_page(doc, index, opts, contents_only);
}

PageTextReader::PageTextReader(PageTextReader&&) noexcept = default;
PageTextReader& PageTextReader::operator=(PageTextReader&&) noexcept = default;
PageTextReader::~PageTextReader() = default;

QString PageTextReader::plain_text() const
{
    QString out;
    bool first_block = true;
    for (fz_stext_block* b = impl_->page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        if (!first_block)
            out += QLatin1Char('\n');
        first_block = false;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                if (impl_->shown(ch))
                    append_rune(out, char32_t(ch->c));
            out += QLatin1Char('\n');
        }
    }
    return out;
}

QList<QRectF> PageTextReader::search(const QString& needle, int expected) const
{
    if (needle.isEmpty())
        return {};
    const QByteArray utf8 = needle.toUtf8();
    const char* n = utf8.constData();
    // A hit needs the needle's letters, spaces left out, in a row among the page's letters,
    // spaces left out: most pages lack them, and MuPDF's search writes out and scans the
    // whole page for each needle. A needle holding the replacement letter is left to MuPDF,
    // which also tries matches from inside a letter's bytes.
    std::vector<int> wanted;
    bool exact = true;
    for (const char* at = n; *at;) {
        int c = 0;
        at += fz_chartorune(&c, at);
        exact = exact && c != 0xFFFD;
        if (const int f = search_form(c); f != ' ')
            wanted.push_back(f);
    }
    if (exact && !wanted.empty()) {
        if (!impl_->letters) {
            std::vector<int> letters;
            for (fz_stext_block* b = impl_->page->first_block; b; b = b->next) {
                if (b->type != FZ_STEXT_BLOCK_TEXT)
                    continue;
                for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                    for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                        // Written out as MuPDF writes it: out of range is the replacement letter.
                        const int c = unsigned(ch->c) > 0x10FFFF ? 0xFFFD : ch->c;
                        if (const int f = search_form(c); f != ' ')
                            letters.push_back(f);
                    }
            }
            impl_->letters = std::move(letters);
        }
        const std::vector<int>& letters = *impl_->letters;
        if (std::search(letters.begin(), letters.end(),
                        std::boyer_moore_horspool_searcher(wanted.begin(), wanted.end())) == letters.end())
            return {};
    }
    // MuPDF fills a fixed room: a page that fills it is searched again with twice the room,
    // so no hit is ever left out.
    std::vector<fz_quad> quads;
    std::vector<int> marks;
    fz_stext_page* text = impl_->page.get();
    int count = 0;
    for (size_t room = size_t(std::max(1, expected)) * 4;; room *= 2) {
        quads.resize(room);
        marks.resize(room);
        fz_quad* q = quads.data();
        int* m = marks.data();
        const int size = int(std::min<size_t>(room, size_t(std::numeric_limits<int>::max())));
        guarded([&](fz_context* c) { count = fz_search_stext_page(c, text, n, m, q, size); });
        if (count < size || size == std::numeric_limits<int>::max())
            break;
    }
    QList<QRectF> out;
    for (int i = 0; i < count; ++i) {
        if (marks[size_t(i)] == 0 && i > 0)
            continue;  // a further line of the same hit
        out.append(rect_of(fz_rect_from_quad(quads[size_t(i)])));
    }
    return out;
}

QString PageTextReader::text_in(const QRectF& rect) const
{
    QString out;
    for (fz_stext_block* b = impl_->page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            QString line;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                const QRectF box = rect_of(fz_rect_from_quad(ch->quad));
                if (impl_->shown(ch) && rect.contains(box.center())) {
                    const char32_t c = char32_t(ch->c);
                    line += QString::fromUcs4(&c, 1);
                }
            }
            if (!line.isEmpty()) {
                if (!out.isEmpty())
                    out += QLatin1Char('\n');
                out += line;
            }
        }
    }
    return out;
}

QList<BoxedWord> PageTextReader::words_in(const QRectF& clip) const
{
    QList<BoxedWord> out;
    for (fz_stext_block* b = impl_->page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        if (!rect_of(b->bbox).intersects(clip))
            continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            BoxedWord word;
            const auto flush = [&] {
                if (!word.text.isEmpty())
                    out.append(word);
                word = BoxedWord{};
            };
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                if (!impl_->shown(ch))
                    continue;
                const char32_t c = char32_t(ch->c);
                const QString s = QString::fromUcs4(&c, 1);
                if (s.trimmed().isEmpty()) {
                    flush();
                    continue;
                }
                const QRectF box = rect_of(fz_rect_from_quad(ch->quad));
                // A letter with no extent still counts when it sits inside the clip.
                if (!(box.intersects(clip) || (box.isEmpty() && clip.contains(box.topLeft()))))
                    continue;
                word.text += s;
                word.box = word.box.isNull() ? box : word.box.united(box);
                word.letters.append(s);
                word.letter_boxes.append(box);
            }
            flush();
        }
    }
    return out;
}

}  // namespace vivuruzoriz::mupdf

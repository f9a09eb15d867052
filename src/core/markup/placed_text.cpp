/*
 * Turns formatted text into positioned lines, measures them and draws them as a one-page PDF that
 * a markup item carries as its picture. Formats are stored as runs that differ from a base format,
 * spread out to one format per UTF-16 unit for editing and layout, and packed into runs again
 * afterwards. Measuring and drawing both go through layout, so a box and its picture agree as long
 * as they get the same size and options. The functions that build items start from a position on
 * the displayed page and store an unrotated box with the PDF. Restyling and resizing go through
 * the same path, but keep the existing picture when nothing except the place has changed.
 */
#include "core/markup/placed_text.h"

#include "core/markup/appearance.h"
#include "core/document/session.h"
#include "core/markup/markup.h"
#include "core/pages/page_coords.h"
#include "core/pages/pdf_content.h"
#include "core/markup/symbols.h"
#include "core/fonts/fallback.h"
#include "core/mupdf/convert_text.h"

#include <QMap>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <map>

namespace vivuruzoriz {

// Spreads runs over the base format, one entry per UTF-16 unit. Where runs overlap the later one
// wins, and parts outside the text are cut off: with five units, a run from 3 to 9 touches only
// units 3 and 4.
QList<Format> char_formats(const QString& text, const Format& base, const Runs& runs)
{
    const int length = int(text.size());
    QList<Format> formats(length, base);
    for (const FormatRun& run : runs) {
        const int from = std::max(0, run.start);
        const int to = std::min(length, run.end);
        for (int i = from; i < to; ++i)
            formats[i] = run.format();
    }
    return formats;
}

// Packs formats into the smallest list of runs: sorted, not overlapping, none equal to the base,
// and equal neighbours merged. With a plain base, plain, bold, bold, plain becomes one bold run
// from 1 to 3.
Runs make_runs(const QList<Format>& formats, const Format& base)
{
    Runs runs;
    for (int i = 0; i < int(formats.size()); ++i) {
        const Format& f = formats[i];
        if (f == base)
            continue;
        if (!runs.isEmpty() && runs.last().end == i && runs.last().format() == f) {
            ++runs.last().end;
            continue;
        }
        runs.append(FormatRun{i, i + 1, f.bold, f.italic, f.underline, f.strikeout});
    }
    return runs;
}

// Moves runs from one base to another. A setting named in changed is overwritten on every
// character, while the others keep what each character showed before. That is why the runs are
// expanded against the old base but packed against the new one.
Runs normalize_runs(const QString& text, const Format& old_base, const Format& new_base, const Runs& runs,
                    const QStringList& changed)
{
    QList<Format> formats = char_formats(text, old_base, runs);
    for (Format& f : formats) {
        if (changed.contains(QLatin1String("bold")))
            f.bold = new_base.bold;
        if (changed.contains(QLatin1String("italic")))
            f.italic = new_base.italic;
        if (changed.contains(QLatin1String("underline")))
            f.underline = new_base.underline;
        if (changed.contains(QLatin1String("strikeout")))
            f.strikeout = new_base.strikeout;
    }
    return make_runs(formats, new_base);
}

// Carries formats over an edit by finding the longest common start and then the longest common
// end, and treating what lies between as replaced. From "abcd" to "abXcd" both are 2 long, so only
// X needs a format, and it takes that of b.
Runs edit_runs(const QString& old_text, const QString& new_text, const Format& base, const Runs& runs)
{
    if (runs.isEmpty())
        return {};
    const QList<Format> old_formats = char_formats(old_text, base, runs);
    const int old_len = int(old_text.size());
    const int new_len = int(new_text.size());
    int head = 0;
    while (head < std::min(old_len, new_len) && old_text[head] == new_text[head])
        ++head;
    int tail = 0;
    // The tail may not reach into the head. From "aa" to "aaa" the head takes both old letters and
    // leaves none for the tail, so one letter is inserted. Without the limit the same letters
    // would count twice and the middle length would go negative.
    while (tail < std::min(old_len, new_len) - head && old_text[old_len - 1 - tail] == new_text[new_len - 1 - tail])
        ++tail;
    // Inserted text follows the character before it, or at the very start the first character kept
    // after it. When nothing is kept it falls back to the base.
    Format middle = base;
    if (head > 0)
        middle = old_formats[head - 1];
    else if (tail > 0)
        middle = old_formats[old_len - tail];
    QList<Format> formats = old_formats.mid(0, head);
    for (int i = 0; i < new_len - head - tail; ++i)
        formats.append(middle);
    formats.append(old_formats.mid(old_len - tail, tail));
    return make_runs(formats, base);
}

// ---- layout and drawing of placed text ---------------------------------------------

namespace {

bool only_blanks(const QString& s)
{
    for (const QChar c : s)
        if (!c.isSpace())
            return false;
    return true;
}

QString without_trailing_blanks(const QString& s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).isSpace())
        --n;
    return s.left(n);
}

QString noto_sans() { return QStringLiteral("Noto Sans"); }

// The faces of one layout, one per (bold, italic) pair met.
class Faces {
public:
    Faces(const QString& text, const QString& font, mupdf::Document* doc) : text_(text), font_(font), doc_(doc) {}

    // Faces are looked up on first use and against the whole text, so all pieces with the same
    // bold and italic settings start from one face. The returned reference stays valid as long as
    // this object lives, because the array never moves its entries.
    const Face& get(bool bold, bool italic)
    {
        const int key = (bold ? 1 : 0) + (italic ? 2 : 0);
        if (!faces_[key])
            faces_[key] = face_for(text_, font_, bold, italic, doc_);
        return *faces_[key];
    }

private:
    QString text_;
    QString font_;
    mupdf::Document* doc_;
    std::optional<Face> faces_[4];
};

// The text cut where its face lacks letters, each stretch in a face that has them. Placed
// text reports font problems as FontError.
QList<FaceRun> drawn_runs(const QString& text, const Face& face, bool bold, bool italic)
{
    try {
        return face_runs(text, face, bold, italic);
    } catch (const MissingCharacters& e) {
        throw FontError(e.message());
    }
}

// The main face belongs to the base format. Its ascent and leading place every line, so the
// spacing stays even when some pieces use other faces.
struct Layout {
    QList<TextLine> lines;
    Face main;
    bool slanted = false;  // some piece is in a synthesised italic
};

// Cuts text into paragraphs at newlines, paragraphs into stretches that may not be broken, and
// those into pieces of one format and face. Without a wrap width each paragraph is one line. Empty
// text still gives one empty line, and "a\n" gives two lines.
Layout layout(const QString& text, double size, const QString& font, const Format& base, const Runs& runs,
              mupdf::Document* doc, std::optional<double> wrap_width)
{
    const QList<Format> formats = char_formats(text, base, runs);
    Faces faces(text, font, doc);
    Layout out{{}, faces.get(base.bold, base.italic), false};

    // Indices count UTF-16 units, as the format runs do.
    qsizetype index = 0;
    QString para;
    QList<Format> para_formats;
    // Returns true when a newline ended the paragraph, which means another one follows even if it
    // is empty. The newline itself is dropped from both para and para_formats, so their indices
    // keep matching.
    auto next_paragraph = [&]() {
        para.clear();
        para_formats.clear();
        while (index < text.size()) {
            const QChar c = text.at(index);
            const Format f = formats.value(index, base);
            ++index;
            if (c == QLatin1Char('\n'))
                return true;
            para += c;
            para_formats.append(f);
        }
        return false;
    };
    // The pieces of para[from, to) from its start, its width and its width without trailing blanks.
    auto pieces_of = [&](qsizetype from, qsizetype to, double& w, double& visible) {
        QList<TextPiece> pieces;
        w = 0;
        // Takes the longest stretch of equal format at a time. drawn_runs may split it further
        // where the face lacks letters. Positions count from the start of the range, and place
        // moves them to their spot on the line.
        for (qsizetype i = from; i < to;) {
            const Format f = para_formats[i];
            qsizetype j = i + 1;
            while (j < to && para_formats[j] == f)
                ++j;
            const Face& face = faces.get(f.bold, f.italic);
            for (const auto& [piece_text, piece_face] : drawn_runs(para.mid(i, j - i), face, f.bold, f.italic)) {
                pieces.append(TextPiece{piece_text, piece_face, f.underline, f.strikeout, w});
                w += piece_face.width(piece_text, size);
            }
            i = j;
        }
        // Each piece with visible text overwrites the value, so the right edge of the last one
        // remains.
        visible = 0;
        for (const TextPiece& p : pieces)
            if (!only_blanks(p.text))
                visible = p.x + p.face.width(without_trailing_blanks(p.text), size);
        return pieces;
    };

    bool more = true;
    while (more) {
        more = next_paragraph();
        TextLine line;
        double x = 0;
        // Reached only while wrapping. Trailing blanks stay counted in this width, which does no
        // harm because size_of then uses the wrap width instead of the line widths.
        auto new_line = [&]() {
            line.width = x;
            out.lines.append(line);
            line = TextLine{};
            x = 0;
        };
        auto place = [&](QList<TextPiece> pieces, double w, double visible) {
            // Only the visible part has to fit, so blanks may hang over the edge. With a limit of
            // 100 and x at 60, a word 38 wide with a blank of 5 stays, and x becomes 103. An empty
            // line is never closed here, so content that is too wide cannot leave a blank line
            // before it.
            if (wrap_width && !line.pieces.isEmpty() && x + visible > *wrap_width)
                new_line();
            for (TextPiece& p : pieces) {
                p.x += x;
                if (p.face.fake_italic)
                    out.slanted = true;
                // Pieces that continue the last one in its face and rules join it: one run of
                // text, not a drawing per letter.
                if (!line.pieces.isEmpty()) {
                    TextPiece& last = line.pieces.last();
                    // Besides matching in look, the new piece must begin where the last one ends;
                    // the tolerance takes up rounding in the summed widths. A piece ending in a
                    // blank is not extended.
                    if (last.face.fontname == p.face.fontname && last.face.fake_bold == p.face.fake_bold &&
                        last.face.fake_italic == p.face.fake_italic && last.underline == p.underline &&
                        last.strikeout == p.strikeout && !last.text.back().isSpace() &&
                        std::abs(last.x + last.face.width(last.text, size) - p.x) < 1e-6) {
                        last.text += p.text;
                        continue;
                    }
                }
                line.pieces.append(p);
            }
            x += w;
        };
        // Lines break where Unicode allows it: after blanks and hyphens, between ideographs.
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, para);
        qsizetype from = 0;
        while (from < para.size()) {
            qsizetype to = breaks.toNextBoundary();
            // The finder answers -1 once it has no further boundary. Taking the end of the
            // paragraph instead makes sure that the loop moves forward.
            if (to < 0 || to > para.size())
                to = para.size();
            double w = 0;
            double visible = 0;
            QList<TextPiece> pieces = pieces_of(from, to, w, visible);
            if (!wrap_width || visible <= *wrap_width) {
                place(std::move(pieces), w, visible);
            } else {
                // A word wider than the line starts a line of its own and is cut between
                // letters where it overflows, as the editor cuts it.
                if (!line.pieces.isEmpty())
                    new_line();
                const QString word = para.mid(from, to - from);
                // Cutting at grapheme boundaries keeps surrogate pairs and combining marks with
                // their letter. With a limit of 25 and letters 10 wide, "abcde" becomes "ab", "cd"
                // and "e", and the text that follows continues after the "e". A single letter
                // wider than the limit is still placed, on a line of its own.
                QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, word);
                qsizetype a = 0;
                while (a < word.size()) {
                    qsizetype b = letters.toNextBoundary();
                    if (b < 0 || b > word.size())
                        b = word.size();
                    double lw = 0;
                    double lvisible = 0;
                    QList<TextPiece> letter = pieces_of(from + a, from + b, lw, lvisible);
                    place(std::move(letter), lw, lvisible);
                    a = b;
                }
            }
            from = to;
        }
        // The paragraph's last line is as wide as its content without trailing blanks.
        line.width = x;
        if (!line.pieces.isEmpty()) {
            const TextPiece& last = line.pieces.last();
            line.width = last.x + last.face.width(without_trailing_blanks(last.text), size);
        }
        out.lines.append(line);
    }
    return out;
}

// Gives the outer size including padding on all sides. With a wrap width the box is exactly that
// wide plus padding, whatever the lines hold. Otherwise the widest line decides, with extra room
// for slanted letters, whose tops lean to the right beyond their measured width.
QSizeF size_of(const Layout& l, double size, std::optional<double> wrap_width)
{
    double width = 0;
    if (wrap_width) {
        width = *wrap_width;
    } else {
        for (const TextLine& line : l.lines)
            width = std::max(width, line.width);
        if (l.slanted)
            width += size * l.main.ascent * SLANT;
    }
    return QSizeF(width + 2 * PADDING, l.lines.size() * size * l.main.leading + 2 * PADDING);
}

}  // namespace

namespace {

using pdf_content::color_ops;
using pdf_content::num;

// Base-14 resource names of the face table -> PostScript names.
const char* standard_base_font(const QString& fontname)
{
    static const QMap<QString, const char*> names = {
        {"helv", "Helvetica"},     {"hebo", "Helvetica-Bold"}, {"heit", "Helvetica-Oblique"},
        {"hebi", "Helvetica-BoldOblique"}, {"tiro", "Times-Roman"}, {"tibo", "Times-Bold"},
        {"tiit", "Times-Italic"},  {"tibi", "Times-BoldItalic"}, {"cour", "Courier"},
        {"cobo", "Courier-Bold"},  {"coit", "Courier-Oblique"}, {"cobi", "Courier-BoldOblique"}};
    return names.value(fontname, "Helvetica");
}

// Writes a PDF literal string. Brackets and backslashes are escaped, and codes outside printable
// ASCII become octal, so é (0xE9) is written as \351. The padding to three digits keeps a digit
// that follows from being read as part of the code.
QByteArray latin1_string(const QString& s)
{
    QByteArray out = "(";
    for (const QChar qc : s) {
        const ushort c = qc.unicode();
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // A standard face only ever gets characters below 256.
            out += '\\' + QByteArray::number(int(c & 0xff), 8).rightJustified(3, '0');
        } else {
            out += char(c);
        }
    }
    return out + ')';
}

// The fonts of one drawn page, each added once under its face's font name.
class PageFonts {
public:
    explicit PageFonts(mupdf::Document& doc) : doc_(doc), dict_(doc.new_dict(2)) {}

    // The operands of a TJ showing text in the face.
    QByteArray text_operand(const Face& face, const QString& text)
    {
        // A face without a buffer is a standard one and is shown through one-byte character codes.
        // An embedded face is shown through glyph numbers of four hex digits, so glyph 36 becomes
        // 0024.
        if (!face.buffer) {
            add_standard(face);
            return '[' + latin1_string(text) + ']';
        }
        mupdf::TextFont& font = add_program(face);
        QByteArray out = "[<";
        QSet<int>& used = glyphs_[face.fontname];
        for (const uint u : text.toUcs4()) {
            const int g = font.glyph(char32_t(u));
            // Numbers in a TJ array are thousandths of the font size and are subtracted from the
            // position, so a negative one moves right: an advance of 0.5 gives -500. The hex
            // string is closed before the number and opened again after it. Other characters
            // without a glyph are still written as glyph 0.
            if (g == 0 && QChar::isSpace(u)) {
                // A blank the font has no glyph for (a tab): leave its room, draw no box.
                out += "> " + num(-1000 * font.advance(0)) + " <";
                continue;
            }
            used.insert(g);
            out += QByteArray::number(g, 16).rightJustified(4, '0');
        }
        return out + ">]";
    }
    // The page's /Font dictionary, the embedded fonts named as the subsets they become.
    const mupdf::Obj& dict()
    {
        // Call this once, after the last text_operand. The tags depend on all glyphs used so far,
        // and each call puts a tag in front of the name already there.
        for (auto it = glyphs_.cbegin(); it != glyphs_.cend(); ++it)
            tag_subset(it.key(), it.value());
        return dict_;
    }

private:
    void add_standard(const Face& face)
    {
        const QByteArray key = face.fontname.toLatin1();
        if (dict_.get(key.constData()))
            return;
        mupdf::Obj font = doc_.new_dict(4);
        font.put_name("Type", "Font");
        font.put_name("Subtype", "Type1");
        font.put_name("BaseFont", standard_base_font(face.fontname));
        // This encoding agrees with Latin-1 for printable ASCII and from 0xA0 up, which lets
        // latin1_string write those character codes unchanged.
        font.put_name("Encoding", "WinAnsiEncoding");
        dict_.put(key.constData(), doc_.add_object(font));
    }
    mupdf::TextFont& add_program(const Face& face)
    {
        // The font name alone identifies a program, so faces sharing a name share the one loaded
        // first. A std::map keeps its elements in place, so the returned reference survives later
        // additions.
        auto it = programs_.find(face.fontname);
        if (it == programs_.end()) {
            it = programs_.emplace(face.fontname, mupdf::TextFont::from_data(*face.buffer)).first;
            dict_.put(face.fontname.toLatin1().constData(), it->second.add_composite(doc_));
        }
        return it->second;
    }

    // Readers recognise a subset by a six-letter tag before the font name; the tag follows
    // the glyphs kept so that different subsets of one font get different names.
    void tag_subset(const QString& fontname, const QSet<int>& glyphs)
    {
        // A QSet has no dependable order. Sorting makes the same glyphs give the same key, and
        // with the fixed hash seed the same tag.
        QList<int> sorted(glyphs.begin(), glyphs.end());
        std::sort(sorted.begin(), sorted.end());
        QByteArray key = fontname.toLatin1();
        for (const int g : sorted)
            key += ',' + QByteArray::number(g);
        quint32 h = qChecksum(key) ^ (quint32(qHash(key, 0x5eed)) << 4);
        QByteArray tag;
        for (int i = 0; i < 6; ++i) {
            // Writes the hash in base 26, lowest digit first: 27 would give BBAAAA.
            tag += char('A' + h % 26);
            h /= 26;
        }
        mupdf::Obj font = dict_.get(fontname.toLatin1().constData()).resolve();
        // The tagged name has to be the same in the composite font, its descendant fonts and their
        // descriptors, so all of them are set from this one value.
        const QByteArray base = tag + '+' + font.get("BaseFont").name().replace(' ', "");
        font.put_name("BaseFont", base.constData());
        const mupdf::Obj descendants = font.get("DescendantFonts").resolve();
        for (int i = 0; descendants.is_array() && i < descendants.len(); ++i) {
            mupdf::Obj cid = descendants.at(i).resolve();
            cid.put_name("BaseFont", base.constData());
            mupdf::Obj descriptor = cid.get("FontDescriptor").resolve();
            if (descriptor.is_dict())
                descriptor.put_name("FontName", base.constData());
        }
    }

    mupdf::Document& doc_;
    mupdf::Obj dict_;
    std::map<QString, mupdf::TextFont> programs_;
    QMap<QString, QSet<int>> glyphs_;
};

// Underline or strike-out stretches of a line as (start, end) from the line's start.
QList<QPair<double, double>> stretches(const TextLine& line, double size, bool TextPiece::*setting)
{
    QList<QPair<double, double>> out;
    std::optional<QPair<double, double>> open;
    for (const TextPiece& p : line.pieces) {
        if (!(p.*setting)) {
            if (open)
                out.append(*open);
            open.reset();
            continue;
        }
        // Blanks at the end of a stretch get no rule, but those between two ruled words do,
        // because the next word extends the open stretch. If "one " starts at 0 and "two " at 30
        // with "two" 18 wide, the result is a single stretch from 0 to 48. A piece of blanks alone
        // never opens one.
        const double end = p.x + p.face.width(without_trailing_blanks(p.text), size);
        if (open)
            open->second = std::max(open->second, end);
        else if (!only_blanks(p.text))
            open = QPair<double, double>(p.x, end);
    }
    if (open)
        out.append(*open);
    return out;
}

}  // namespace

// Keeps the requested face if it covers the text or comes from the document itself, even when the
// latter lacks some letters; drawn_runs then finds faces for those stretches. Any other face with
// gaps is replaced by Noto Sans for the whole text.
Face face_for(const QString& text, const QString& font, bool bold, bool italic, mupdf::Document* doc)
{
    Face f = face(font, bold, italic, doc, text);
    if (f.has_glyphs(text) || f.in_document())
        return f;
    return face(noto_sans(), bold, italic);
}

// Uses the size as given, whereas render clamps it first. Pass a size from clamp_size when these
// lines have to match a drawing.
QList<TextLine> layout_lines(const QString& text, double font_size, const TextOptions& options)
{
    const Format base{options.bold, options.italic, options.underline, options.strikeout};
    return layout(text, font_size, options.font, base, options.runs, options.doc, options.wrap_width).lines;
}

QSizeF layout_size(const QString& text, double font_size, const TextOptions& options)
{
    // Underline and strike-out take no room, so they are left out when measuring.
    const Format base{options.bold, options.italic, false, false};
    const Layout l = layout(text, font_size, options.font, base, options.runs, options.doc, options.wrap_width);
    return size_of(l, font_size, options.wrap_width);
}

QByteArray render(const QString& text, double font_size, const TextOptions& options)
{
    const double size = clamp_size(font_size);
    const Format base{options.bold, options.italic, options.underline, options.strikeout};
    const Layout l = layout(text, size, options.font, base, options.runs, options.doc, options.wrap_width);
    const QSizeF box = size_of(l, size, options.wrap_width);
    // Keeps the page at least one unit wide and high.
    const double w = std::max(box.width(), 1.0);
    const double h = std::max(box.height(), 1.0);

    mupdf::Document doc = mupdf::Document::create();
    PageFonts fonts(doc);
    const std::array<double, 3>& c = options.color;
    QByteArray content;
    for (qsizetype n = 0; n < l.lines.size(); ++n) {
        // PDF coordinates rise from the bottom edge, so the distance from the top is taken off the
        // height. At size 10 with ascent 1 and leading 1.2, the first two baselines lie 10 and 22
        // below the top padding.
        const double baseline = h - (PADDING + size * (l.main.ascent + double(n) * l.main.leading));
        for (const TextPiece& p : l.lines[n].pieces) {
            if (only_blanks(p.text))
                continue;
            const QByteArray operand = fonts.text_operand(p.face, p.text);
            // Each piece in its own graphics state: the outline of a synthesised bold must not
            // carry over to the next piece.
            content += "q BT\n/" + p.face.fontname.toLatin1() + ' ' + num(size) + " Tf\n" + color_ops(c, "rg") + '\n';
            // Text mode 2 fills and also strokes the letters, which thickens them. The stroke
            // grows with the size so that the weight looks the same at any size.
            if (p.face.fake_bold)
                content += color_ops(c, "RG") + ' ' + num(BOLD_STROKE * size) + " w 2 Tr\n";
            // The third number of the matrix shifts points to the right in proportion to their
            // height above the baseline, which slants the letters without moving their feet.
            content += "1 0 " + num(p.face.fake_italic ? SLANT : 0) + " 1 " + num(PADDING + p.x) + ' ' +
                       num(baseline) + " Tm\n" + operand + " TJ\nET Q\n";
        }
        // Offsets are fractions of the size, measured upward from the baseline, hence the minus
        // sign for the underline.
        const std::pair<bool TextPiece::*, double> rules[] = {{&TextPiece::underline, -UNDERLINE},
                                                              {&TextPiece::strikeout, STRIKEOUT}};
        for (const auto& [setting, offset] : rules) {
            for (const auto& [x0, x1] : stretches(l.lines[n], size, setting)) {
                const QByteArray y = num(baseline + offset * size);
                content += "q " + color_ops(c, "RG") + ' ' + num(RULE * size) + " w " + num(PADDING + x0) + ' ' + y +
                           " m " + num(PADDING + x1) + ' ' + y + " l S Q\n";
            }
        }
    }
    mupdf::Obj resources = doc.new_dict(1);
    resources.put("Font", fonts.dict());
    doc.insert_page(-1, QRectF(0, 0, w, h), 0, resources, content);
    return finish_pdf(doc);
}

double clamp_size(double font_size) { return std::clamp(font_size, MIN_SIZE, MAX_SIZE); }

// Goes to the next listed size above or below. Only the sign of step counts, and zero steps down.
// From 13 it goes up to 14 or down to 12. Past either end of the list the size stays as it is,
// apart from clamping.
double size_steps(double font_size, double step)
{
    static constexpr double SIZES[] = {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 60, 72, 96, 144};
    double out = font_size;
    if (step > 0) {
        for (const double s : SIZES)
            if (s > font_size + 0.01) {
                out = s;
                break;
            }
    } else {
        // There is no break on purpose of the order: the list ascends, so the last match is the
        // nearest smaller size.
        for (const double s : SIZES)
            if (s < font_size - 0.01)
                out = s;
    }
    return clamp_size(out);
}


// ---- placed-text and symbol items -------------------------------------------------------

TextOptions text_options(const Style& style, mupdf::Document* doc)
{
    // The wrap width is not set here and keeps its default. The document is passed on as a plain
    // pointer and has to outlive the options.
    return TextOptions{.color = style.color,
                       .font = style.font,
                       .bold = style.bold,
                       .italic = style.italic,
                       .underline = style.underline,
                       .strikeout = style.strikeout,
                       .doc = doc,
                       .runs = style.runs};
}

namespace {

// The displayed box of the given size at top_left, as an unrotated rectangle. A picture made
// upright under another rotation (turn) shows turned on the page as it is now.
Rect unrotated_box(const PdfSession& session, int page, const QPointF& top_left, const QSizeF& size,
                   std::optional<int> turn = std::nullopt)
{
    const PageGeometry geometry = page_geometry(session, page);
    // Width and height swap when the two rotations differ by a quarter turn. Rotation 0 with turn
    // 90 gives -90, which the added 180 brings to 90, so they swap; 270 with 90 gives 0, so they
    // do not. Without a turn the difference is zero.
    const bool across = ((geometry.rotation - turn.value_or(geometry.rotation)) % 180 + 180) % 180 != 0;
    return Rect::from_qrect(from_display(geometry, QRectF(top_left, across ? size.transposed() : size)));
}

// The page as it was shown when the item's picture was made.
PageGeometry made_under(const PdfSession& session, const MarkupSpec& spec)
{
    PageGeometry geometry = page_geometry(session, spec.page);
    geometry.rotation = spec.turn.value_or(geometry.rotation);
    return geometry;
}

}  // namespace

// Builds a complete item whose top-left corner is given as the page is displayed. The clamped size
// and cleaned runs are stored in the style and also used for measuring and drawing, so a later
// redraw starts from the same values. A given id is kept, otherwise a new one is made.
MarkupSpec placed_text(PdfSession& session, int page, const QPointF& top_left, const QString& text,
                       const Style& style, const std::optional<QString>& mark_id, const QString& author)
{
    Style s = style;
    s.font_size = clamp_size(style.font_size);
    // Expanding and packing again drops parts beyond the text and runs equal to the base. This
    // brings the stored runs into one standard form, which helps the style comparison in
    // restyled_text.
    s.runs = make_runs(char_formats(text, s.base_format(), s.runs), s.base_format());
    mupdf::Document* doc = &session.doc();
    const TextOptions options = text_options(s, doc);
    const QSizeF size = layout_size(text, s.font_size, options);

    MarkupSpec spec;
    spec.mark_id = mark_id.value_or(new_id());
    spec.page = page;
    spec.kind = Kind::TEXT;
    spec.rect = unrotated_box(session, page, top_left, size);
    spec.style = s;
    spec.text = text;
    spec.author = author;
    spec.source = render(text, s.font_size, options);
    return spec;
}

// Applies size and colour first, then the words, then the formats, and finally either moves the
// old picture or draws a new one. Without a new position the displayed top-left corner stays
// fixed, so the text grows to the right and downward.
MarkupSpec restyled_text(PdfSession& session, const MarkupSpec& spec, const TextChanges& changes)
{
    const QRectF shown = to_display(page_geometry(session, spec.page), spec.rect.to_qrect());
    Style style = spec.style;
    if (changes.font_size)
        style.font_size = *changes.font_size;
    if (changes.color)
        style.color = *changes.color;
    const QString text = changes.text.value_or(spec.text);
    // New words carry their neighbours' formats, before any format change is applied to
    // them, so that the change sees runs that index the new words.
    if (text != spec.text && !changes.runs && !style.runs.isEmpty())
        style.runs = edit_runs(spec.text, text, style.base_format(), style.runs);
    if (changes.font || changes.bold || changes.italic || changes.underline || changes.strikeout || changes.runs) {
        StyleChanges format;
        format.font = changes.font;
        format.bold = changes.bold;
        format.italic = changes.italic;
        format.underline = changes.underline;
        format.strikeout = changes.strikeout;
        format.runs = changes.runs;
        style = style.with_format(text, format);
    }
    const QPointF top_left = changes.top_left.value_or(shown.topLeft());
    if (style == spec.style && text == spec.text && spec.source) {
        // Only moved: the drawing stays, so a font this computer lacks still shows as before.
        MarkupSpec moved = spec;
        // The box is taken from the existing picture rather than from a fresh layout, which could
        // measure differently if other fonts are found.
        moved.rect = unrotated_box(session, spec.page, top_left, source_size(*spec.source), spec.turn);
        return moved;
    }
    // This starts from an empty spec. Besides style and text, only the page, id and author are
    // handed over, and the turn is put back below.
    MarkupSpec made = placed_text(session, spec.page, top_left, text, style, spec.mark_id, spec.author);
    if (spec.turn) {
        // The new words stand the way the old ones did.
        made.turn = spec.turn;
        // placed_text made its box without a turn, so it is computed again with width and height
        // swapped where the turn requires it.
        made.rect = unrotated_box(session, spec.page, top_left, source_size(*made.source), spec.turn);
    }
    return made;
}

// Turns a resized box into a font size using the height alone: size 12 in a box going from 20 to
// 30 high becomes 18. A change in width alone leaves the size as it was. The final box comes from
// the drawn text, so it can differ from new_rect.
MarkupSpec fitted_text(PdfSession& session, const MarkupSpec& spec, const Rect& new_rect)
{
    // Sizes as the text reads, place as the page shows now.
    const PageGeometry page = made_under(session, spec);
    const QRectF old_box = to_display(page, spec.rect.to_qrect());
    const QRectF new_box = to_display(page, new_rect.to_qrect());
    TextChanges changes;
    changes.top_left = to_display(page_geometry(session, spec.page), new_rect.to_qrect()).topLeft();
    // Differences below half a unit in both directions count as a plain move, so rounding does not
    // cause a redraw. The lower bound of 0.1 avoids dividing by zero for a flat box.
    if (std::abs(new_box.width() - old_box.width()) >= 0.5 || std::abs(new_box.height() - old_box.height()) >= 0.5)
        changes.font_size = spec.style.font_size * new_box.height() / std::max(old_box.height(), 0.1);
    return restyled_text(session, spec, changes);
}

MarkupSpec symbol(PdfSession& session, int page, const QPointF& center, const QString& name,
                  const std::array<double, 3>& color, const QString& author)
{
    const symbols::Symbol& s = symbols::lookup(name);
    MarkupSpec spec;
    spec.mark_id = new_id();
    spec.page = page;
    spec.kind = Kind::SYMBOL;
    // The centre is a point on the displayed page, so half the symbol's size is taken off before
    // the box is turned into page coordinates.
    spec.rect = unrotated_box(session, page, center - QPointF(s.width / 2, s.height / 2), QSizeF(s.width, s.height));
    spec.style.color = color;
    // The text of a symbol item holds its name, which recolored_symbol needs to draw it again.
    spec.text = name;
    spec.author = author;
    spec.source = symbols::render(name, color);
    return spec;
}

// Redraws the picture in the new colour. Everything else is copied, including the id and the box.
MarkupSpec recolored_symbol(const MarkupSpec& spec, const std::array<double, 3>& color)
{
    MarkupSpec out = spec;
    out.style.color = color;
    out.source = symbols::render(spec.text, color);
    return out;
}

}  // namespace vivuruzoriz

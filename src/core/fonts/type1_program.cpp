/*
 * Splits a Type 1 font program into consecutive clear, encrypted and trailing parts, and cuts a
 * split program down to chosen glyphs. type1_program takes the lengths from PFB segment headers
 * or, in a plain file, from the words around the encrypted part. keep_type1_glyphs expects such a
 * split result: it decrypts the middle part, walks its subroutines and glyph entries with a
 * Reader, drops entries and encrypts the text again. Both layers of encryption use the same cipher
 * with different start keys. Parsing failures come back as an empty optional, so a half-read font
 * is not returned.
 */
#include "core/fonts/type1_program.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>

#include <cctype>

namespace vivuruzoriz {
namespace {

// The PFB segments joined; none when a header is broken.
std::optional<std::pair<QByteArray, QList<std::pair<int, int>>>> pfb_segments(const QByteArray& in)
{
    QByteArray out;
    QList<std::pair<int, int>> parts;  // kind, length
    qsizetype at = 0;
    // Two bytes are enough to enter the loop because the end marker, kind 3, is checked before a
    // length is read. Other segments have a six-byte header: 0x80, the kind and a little-endian
    // length, so 00 02 00 00 means 512 bytes.
    while (at + 2 <= in.size() && uchar(in[at]) == 0x80) {
        const int kind = uchar(in[at + 1]);
        if (kind == 3)
            break;
        if (at + 6 > in.size())
            return std::nullopt;
        const quint32 len = uchar(in[at + 2]) | uchar(in[at + 3]) << 8 | uchar(in[at + 4]) << 16 |
                            quint32(uchar(in[at + 5])) << 24;
        at += 6;
        if (len > quint32(in.size() - at))
            return std::nullopt;
        out += in.mid(at, len);
        // Neighbouring segments of one kind count as a single part, so kinds 1, 2, 2, 1 come out
        // as 1, 2, 1. The caller relies on this when it takes the second part as the whole
        // encrypted portion.
        if (!parts.isEmpty() && parts.last().first == kind)
            parts.last().second += int(len);
        else
            parts.append({kind, int(len)});
        at += len;
    }
    return std::pair{out, parts};
}

bool blank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

}  // namespace

bool is_type1(const QByteArray& program)
{
    return program.startsWith("%!PS-AdobeFont") || program.startsWith("%!FontType1") ||
           (program.size() > 6 && uchar(program[0]) == 0x80 && uchar(program[1]) == 0x01);
}

std::optional<Type1Program> type1_program(const QByteArray& program)
{
    if (!is_type1(program))
        return std::nullopt;
    Type1Program out;
    // Indexing the first byte is possible because is_type1 has already refused an empty program.
    if (uchar(program[0]) == 0x80) {
        const auto joined = pfb_segments(program);
        if (!joined || joined->second.size() < 2 || joined->second[0].first != 1 || joined->second[1].first != 2)
            return std::nullopt;
        out.data = joined->first;
        out.clear_text = joined->second[0].second;
        out.encrypted = joined->second[1].second;
        // Whatever follows the first two parts counts as trailer, so the three lengths add up to
        // the size of data.
        out.trailer = int(out.data.size()) - out.clear_text - out.encrypted;
    } else {
        out.data = program;
        const qsizetype eexec = program.indexOf("eexec");
        if (eexec < 0)
            return std::nullopt;
        // The clear part includes the word eexec and the blanks after it, so the encrypted part
        // starts at the first byte that is not one of them.
        qsizetype clear = eexec + 5;
        while (clear < program.size() && (program[clear] == '\r' || program[clear] == '\n' || program[clear] == ' '))
            ++clear;
        // The trailer is the run of zeros and blanks before cleartomark, when there is one.
        qsizetype end = program.size();
        const qsizetype mark = program.lastIndexOf("cleartomark");
        // Without a cleartomark behind the encrypted data, end stays at the end of the file and
        // the trailer length is 0.
        if (mark > clear) {
            qsizetype start = mark;
            while (start > clear && (program[start - 1] == '0' || blank(program[start - 1])))
                --start;
            end = start;
        }
        out.clear_text = int(clear);
        out.encrypted = int(end - clear);
        out.trailer = int(program.size() - end);
    }
    if (out.encrypted <= 0)
        return std::nullopt;
    // The name ends at a blank or a PostScript delimiter, so "/FontName /Foo-Bold def" gives
    // "Foo-Bold". Reading the bytes as Latin-1 maps each byte to one character. Without a match
    // font_name stays empty, which is not treated as a failure.
    static const QRegularExpression name(QStringLiteral("/FontName\\s*/([^\\s/\\[\\]()<>{}%]+)"));
    const auto m = name.match(QString::fromLatin1(out.data.left(out.clear_text)));
    if (m.hasMatch())
        out.font_name = m.captured(1).toLatin1();
    static const QRegularExpression angle(QStringLiteral("/ItalicAngle\\s+(-?[0-9.]+)"));
    const auto a = angle.match(QString::fromLatin1(out.data.left(out.clear_text)));
    if (a.hasMatch())
        out.italic_angle = a.captured(1).toDouble();
    return out;
}

}  // namespace vivuruzoriz

namespace vivuruzoriz {
namespace {

// Start keys fixed by the Type 1 format: the first for the whole encrypted part, the second for
// each charstring inside it.
constexpr quint16 EEXEC_KEY = 55665;
constexpr quint16 CHARSTRING_KEY = 4330;

// The high byte of the key r masks each byte, and the cipher byte then feeds the next key, cut to
// 16 bits. With r = 55665 the first mask is 55665 >> 8 = 217. The lead bytes that the format puts
// in front are still in the result; callers deal with them.
QByteArray decrypt(const QByteArray& in, quint16 r)
{
    QByteArray out(in.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const uchar c = uchar(in[i]);
        out[i] = char(c ^ (r >> 8));
        r = quint16((c + r) * 52845u + 22719u);
    }
    return out;
}

// The inverse of decrypt for the same start key. Here the cipher byte is the output, so c is taken
// after the XOR; feeding the plain byte into the key would make everything after the first byte
// undecodable.
QByteArray encrypt(const QByteArray& in, quint16 r)
{
    QByteArray out(in.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const uchar c = uchar(uchar(in[i]) ^ (r >> 8));
        out[i] = char(c);
        r = quint16((c + r) * 52845u + 22719u);
    }
    return out;
}

// The cast matters because isxdigit is undefined for negative values, which bytes above 0x7f can
// be as plain char.
bool is_hex(char c) { return std::isxdigit(uchar(c)) != 0; }

// The names of the standard encoding, which the parts of an accented glyph are given in.
const char* standard_name(int code)
{
    // Indexed by code - 0x20, so the order must not change: 0x41 gives entry 33, "A". Codes 0x27
    // and 0x60 are the curly quotes here, not the ASCII characters.
    static const char* const ASCII[] = {
        "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright", "parenleft",
        "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two", "three",
        "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater",
        "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R",
        "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum",
        "underscore", "quoteleft", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p",
        "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde"};
    static const QHash<int, const char*> HIGH{
        {0xa1, "exclamdown"},  {0xa2, "cent"},           {0xa3, "sterling"},       {0xa4, "fraction"},
        {0xa5, "yen"},         {0xa6, "florin"},         {0xa7, "section"},        {0xa8, "currency"},
        {0xa9, "quotesingle"}, {0xaa, "quotedblleft"},   {0xab, "guillemotleft"},  {0xac, "guilsinglleft"},
        {0xad, "guilsinglright"}, {0xae, "fi"},          {0xaf, "fl"},             {0xb1, "endash"},
        {0xb2, "dagger"},      {0xb3, "daggerdbl"},      {0xb4, "periodcentered"}, {0xb6, "paragraph"},
        {0xb7, "bullet"},      {0xb8, "quotesinglbase"}, {0xb9, "quotedblbase"},   {0xba, "quotedblright"},
        {0xbb, "guillemotright"}, {0xbc, "ellipsis"},    {0xbd, "perthousand"},    {0xbf, "questiondown"},
        {0xc1, "grave"},       {0xc2, "acute"},          {0xc3, "circumflex"},     {0xc4, "tilde"},
        {0xc5, "macron"},      {0xc6, "breve"},          {0xc7, "dotaccent"},      {0xc8, "dieresis"},
        {0xca, "ring"},        {0xcb, "cedilla"},        {0xcd, "hungarumlaut"},   {0xce, "ogonek"},
        {0xcf, "caron"},       {0xd0, "emdash"},         {0xe1, "AE"},             {0xe3, "ordfeminine"},
        {0xe8, "Lslash"},      {0xe9, "Oslash"},         {0xea, "OE"},             {0xeb, "ordmasculine"},
        {0xf1, "ae"},          {0xf5, "dotlessi"},       {0xf8, "lslash"},         {0xf9, "oslash"},
        {0xfa, "oe"},          {0xfb, "germandbls"}};
    if (code >= 0x20 && code <= 0x7e)
        return ASCII[code - 0x20];
    // Codes without a glyph in the encoding give null, which seac_parts skips.
    return HIGH.value(code, nullptr);
}

// The two glyphs an accented glyph is made of (seac), when it is made that way.
QList<QByteArray> seac_parts(const QByteArray& charstring, int len_iv)
{
    // A negative lenIV means the charstrings are not encrypted. Otherwise the first len_iv
    // decrypted bytes are filler and are dropped.
    const QByteArray plain = len_iv < 0 ? charstring : decrypt(charstring, CHARSTRING_KEY).mid(len_iv);
    QList<long> stack;
    for (qsizetype i = 0; i < plain.size();) {
        const int v = uchar(plain[i]);
        // Numbers take one, two or five bytes: 239 is 100, the pair 247 0 is 108, the pair 251 0
        // is -108, and 255 introduces a signed 32-bit big-endian value.
        if (v >= 32 && v <= 246) {
            stack.append(v - 139);
            i += 1;
        } else if (v >= 247 && v <= 254 && i + 1 < plain.size()) {
            const int w = uchar(plain[i + 1]);
            stack.append(v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108);
            i += 2;
        } else if (v == 255 && i + 4 < plain.size()) {
            stack.append(qint32(quint32(uchar(plain[i + 1])) << 24 | uchar(plain[i + 2]) << 16 |
                                uchar(plain[i + 3]) << 8 | uchar(plain[i + 4])));
            i += 5;
        } else if (v == 12 && i + 1 < plain.size()) {
            // Command 12 6 is seac, whose last two operands are the standard codes of the base and
            // the accent. With 65 and 193 on top of the stack the result is "A" and "grave".
            if (uchar(plain[i + 1]) == 6 && stack.size() >= 2) {
                QList<QByteArray> out;
                for (const long code : {stack[stack.size() - 2], stack.last()})
                    if (const char* name = standard_name(int(code)))
                        out.append(name);
                return out;
            }
            stack.clear();
            i += 2;
        } else {
            // Other commands drop their operands. A number cut off at the end also lands here, and
            // the step of one byte makes sure the loop ends.
            stack.clear();
            i += 1;
        }
    }
    return {};
}

// A cursor over the decrypted text. It holds a reference, so the text must outlive the reader; at
// may be saved and put back to undo a read.
struct Reader {
    const QByteArray& text;
    qsizetype at = 0;

    void blanks()
    {
        while (at < text.size() && blank(text[at]))
            ++at;
    }
    // A slash starts a new token even without a blank before it, so "dup/Private" reads as "dup"
    // and "/Private". An empty token means the end of the text.
    QByteArray token()
    {
        blanks();
        const qsizetype start = at;
        while (at < text.size() && !blank(text[at]) && (at == start || text[at] != '/'))
            ++at;
        return text.mid(start, at - start);
    }
    // "len RD <len bytes>": the bytes; none when the entry is cut short.
    std::optional<QByteArray> binary()
    {
        bool ok = false;
        const long long len = token().toLongLong(&ok);
        token();  // RD or -|
        if (!ok || len < 0 || at + 1 + len > text.size())
            return std::nullopt;
        // Exactly one separator byte is skipped. Calling blanks() here would eat data, since the
        // binary bytes may themselves look like blanks.
        const QByteArray out = text.mid(at + 1, len);
        at += 1 + len;
        return out;
    }
};

}  // namespace

std::optional<Type1Program> keep_type1_glyphs(const Type1Program& program, const QSet<QByteArray>& glyphs)
{
    QByteArray cipher = program.data.mid(program.clear_text, program.encrypted);
    // The encrypted part may be written as hex digits. Four leading hex digits mark that form,
    // because the format requires binary data to have a non-hex byte among its first four. Line
    // breaks between the digits are dropped before converting.
    if (cipher.size() >= 4 && is_hex(cipher[0]) && is_hex(cipher[1]) && is_hex(cipher[2]) && is_hex(cipher[3])) {
        QByteArray digits;
        for (const char c : std::as_const(cipher))
            if (is_hex(c))
                digits += c;
        cipher = QByteArray::fromHex(digits);
    }
    const QByteArray text = decrypt(cipher, EEXEC_KEY);
    static const QRegularExpression len_iv_re(QStringLiteral("/lenIV\\s+(-?\\d+)"));
    // The format's default number of filler bytes, used when the font does not set lenIV.
    int len_iv = 4;
    // Only the part before the first binary data is searched as text.
    Reader r{text};
    const qsizetype subrs = text.indexOf("/Subrs");
    const qsizetype charstrings_at = text.indexOf("/CharStrings");
    if (charstrings_at < 0)
        return std::nullopt;
    const qsizetype clear_end = subrs >= 0 && subrs < charstrings_at ? subrs : charstrings_at;
    const auto iv = len_iv_re.match(QString::fromLatin1(text.left(clear_end)));
    if (iv.hasMatch())
        len_iv = iv.captured(1).toInt();
    if (subrs >= 0 && subrs < charstrings_at) {
        // The subroutines are skipped entry by entry: their bytes may hold anything.
        r.at = subrs + 6;
        bool ok = false;
        const int count = r.token().toInt(&ok);
        if (!ok)
            return std::nullopt;
        r.token();  // array
        for (int i = 0; i < count; ++i) {
            const qsizetype before = r.at;
            // The array may hold fewer entries than its declared count. The token is put back so
            // that the search for the glyph dictionary starts right behind the last subroutine.
            if (r.token() != "dup") {
                r.at = before;
                break;
            }
            r.token();  // index
            if (!r.binary())
                return std::nullopt;
            // NP, | or "noaccess put"
            for (int k = 0; k < 2; ++k) {
                const qsizetype mark = r.at;
                const QByteArray t = r.token();
                bool number = false;
                t.toInt(&number);
                // The closing mark may be one word or two. After "NP" the next token may be the
                // "dup" of the following entry, which has to be put back or that entry would be
                // lost.
                if (t.isEmpty() || t == "dup" || t.startsWith('/') || number) {
                    r.at = mark;
                    break;
                }
            }
        }
    }
    // Searching from behind the subroutines keeps their binary bytes from being mistaken for the
    // dictionary's name. Without subroutines r.at is still 0.
    const qsizetype found = text.indexOf("/CharStrings", r.at);
    if (found < 0)
        return std::nullopt;
    r.at = found + 12;
    // count_at and count_end enclose the glyph count, so that it can be replaced further down.
    const qsizetype count_at = r.at;
    bool ok = false;
    r.token().toInt(&ok);
    const qsizetype count_end = r.at;
    if (!ok)
        return std::nullopt;
    // dict dup begin
    while (r.at < text.size()) {
        const QByteArray t = r.token();
        if (t.isEmpty())
            return std::nullopt;
        if (t == "begin")
            break;
    }
    struct Entry {
        QByteArray name;
        QByteArray bytes;  // the whole entry as written
        QByteArray charstring;
    };
    QList<Entry> entries;
    qsizetype tail = -1;
    qsizetype first_start = -1;
    for (;;) {
        r.blanks();
        if (r.at >= text.size())
            return std::nullopt;
        // The first token that is not a name ends the glyph list; everything from there on is
        // copied unchanged.
        if (text[r.at] != '/') {
            tail = r.at;
            break;
        }
        const qsizetype start = r.at;
        if (first_start < 0)
            first_start = start;
        Entry e;
        e.name = r.token().mid(1);
        const auto data = r.binary();
        if (!data)
            return std::nullopt;
        e.charstring = *data;
        // ND, |- or "noaccess def" up to the next entry or the end of the dictionary.
        for (;;) {
            r.blanks();
            if (r.at >= text.size() || text[r.at] == '/' || text.mid(r.at, 3) == "end")
                break;
            r.token();
        }
        // The blanks after the entry are included, so kept entries can be joined without adding
        // separators.
        e.bytes = text.mid(start, r.at - start);
        entries.append(e);
    }
    QSet<QByteArray> keep = glyphs;
    // Added even when the caller leaves it out, since a font needs this glyph for codes it cannot
    // map.
    keep.insert(".notdef");
    for (const Entry& e : std::as_const(entries))
        if (glyphs.contains(e.name))
            for (const QByteArray& part : seac_parts(e.charstring, len_iv))
                keep.insert(part);
    QByteArray kept;
    int n = 0;
    for (const Entry& e : std::as_const(entries))
        if (keep.contains(e.name)) {
            // Entries are copied as stored, in file order, with their charstrings still encrypted.
            // Requested names that the font lacks add nothing, and n counts what was really
            // written.
            kept += e.bytes;
            ++n;
        }
    // The head up to the dictionary's first entry, with its new size, then the kept entries.
    const qsizetype first_entry = entries.isEmpty() ? tail : first_start;
    // With three entries kept, "/CharStrings 229 dict dup begin" becomes "/CharStrings 3 dict dup
    // begin".
    const QByteArray head = text.left(count_at) + ' ' + QByteArray::number(n) + text.mid(count_end, first_entry - count_end);
    const QByteArray out_text = head + kept + text.mid(tail);
    Type1Program out = program;
    // The text still begins with the filler bytes decrypted earlier, so none need to be made up.
    // The result is binary even when the input was hex, so the length must be set anew.
    const QByteArray encrypted = encrypt(out_text, EEXEC_KEY);
    const QByteArray clear = program.data.left(program.clear_text);
    const QByteArray trailer = program.data.mid(program.clear_text + program.encrypted);
    out.data = clear + encrypted + trailer;
    out.clear_text = int(clear.size());
    out.encrypted = int(encrypted.size());
    out.trailer = int(trailer.size());
    return out;
}

}  // namespace vivuruzoriz

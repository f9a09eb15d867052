#include "core/fonts/type1_program.h"

#include <QRegularExpression>

namespace vivuruzoriz {
namespace {

// The PFB segments joined; none when a header is broken.
std::optional<std::pair<QByteArray, QList<std::pair<int, int>>>> pfb_segments(const QByteArray& in)
{
    QByteArray out;
    QList<std::pair<int, int>> parts;  // kind, length
    qsizetype at = 0;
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
    if (uchar(program[0]) == 0x80) {
        const auto joined = pfb_segments(program);
        if (!joined || joined->second.size() < 2 || joined->second[0].first != 1 || joined->second[1].first != 2)
            return std::nullopt;
        out.data = joined->first;
        out.clear_text = joined->second[0].second;
        out.encrypted = joined->second[1].second;
        out.trailer = int(out.data.size()) - out.clear_text - out.encrypted;
    } else {
        out.data = program;
        const qsizetype eexec = program.indexOf("eexec");
        if (eexec < 0)
            return std::nullopt;
        qsizetype clear = eexec + 5;
        while (clear < program.size() && (program[clear] == '\r' || program[clear] == '\n' || program[clear] == ' '))
            ++clear;
        // The trailer is the run of zeros and blanks before cleartomark, when there is one.
        qsizetype end = program.size();
        const qsizetype mark = program.lastIndexOf("cleartomark");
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

#include "placed_text.h"

#include <algorithm>

namespace vivuruzoriz {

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
    while (tail < std::min(old_len, new_len) - head && old_text[old_len - 1 - tail] == new_text[new_len - 1 - tail])
        ++tail;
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

}  // namespace vivuruzoriz

#include "core/editing/text_lines.h"

#include "core/fonts/fonts.h"

#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::editing {
namespace {

using mupdf::StextBlock;
using mupdf::StextLine;
using mupdf::StextSpan;

struct Run {
    QList<StextSpan> spans;
    QPointF dir;
};

const StextSpan* first_visible_text(const Run& run)
{
    for (const StextSpan& s : run.spans)
        if (!is_blank(s.text))
            return &s;
    return nullptr;
}

const StextSpan* last_text(const Run& run)
{
    for (auto it = run.spans.crbegin(); it != run.spans.crend(); ++it)
        if (!is_blank(it->text))
            return &*it;
    return nullptr;
}

QList<Run> span_groups(const StextLine& line)
{
    const QPointF d = line.dir;
    QList<StextSpan> spans = line.spans;
    std::stable_sort(spans.begin(), spans.end(),
                     [&](const StextSpan& a, const StextSpan& b) { return along(a.origin, d) < along(b.origin, d); });
    QList<Run> runs;
    std::optional<Run> open;
    const StextSpan* last = nullptr;
    for (const StextSpan& s : spans) {
        if (is_blank(s.text)) {
            if (open)
                open->spans.append(s);
            continue;
        }
        if (open && last && same_run(*last, s, d)) {
            open->spans.append(s);
        } else {
            if (open)
                runs.append(*open);
            open = Run{{s}, d};
        }
        last = &s;
    }
    if (open)
        runs.append(*open);
    return runs;
}

bool visible(const Run& run)
{
    return std::any_of(run.spans.cbegin(), run.spans.cend(),
                       [](const StextSpan& s) { return !is_blank(s.text) && s.alpha != 0; });
}

// One baseline's text may come in several MuPDF lines or blocks; put the pieces together.
QList<Run> join_pieces(QList<Run> runs)
{
    using Key = std::tuple<qint64, qint64, double>;
    QMap<Key, QList<int>> by_key;
    QList<Key> key_order;
    for (int i = 0; i < runs.size(); ++i) {
        const StextSpan* first = first_visible_text(runs[i]);
        const QPointF d = runs[i].dir;
        const Key key{qint64(std::llround(d.x() * 10000)), qint64(std::llround(d.y() * 10000)),
                      std::nearbyint(across(first->origin, d))};
        if (!by_key.contains(key))
            key_order.append(key);
        by_key[key].append(i);
    }
    QList<bool> appended(runs.size(), false);
    for (const Key& key : key_order) {
        QList<int> members = by_key.value(key);
        std::stable_sort(members.begin(), members.end(), [&](int a, int b) {
            const QPointF d = runs[a].dir;
            return along(first_visible_text(runs[a])->origin, d) < along(first_visible_text(runs[b])->origin, d);
        });
        int head = members.first();
        for (int k = 1; k < members.size(); ++k) {
            const int m = members[k];
            const StextSpan* tail = last_text(runs[head]);
            if (same_run(*tail, *first_visible_text(runs[m]), runs[head].dir)) {
                runs[head].spans += runs[m].spans;
                appended[m] = true;
            } else {
                head = m;
            }
        }
    }
    QList<Run> out;
    for (int i = 0; i < runs.size(); ++i)
        if (!appended[i])
            out.append(runs[i]);
    return out;
}

QString assemble_text(const Run& run)
{
    QString text;
    const StextSpan* prev = nullptr;
    for (const StextSpan& s : run.spans) {
        if (!is_blank(s.text)) {
            if (!text.isEmpty() && prev && along(s.origin, run.dir) - end_along(prev->bbox, run.dir) > 0.15 * s.size &&
                !text.endsWith(' ') && !s.text.startsWith(' '))
                text += ' ';
            prev = &s;
        }
        text += s.text;
    }
    if (text.contains(QStringLiteral("  ")))
        return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join(' ');
    return text.trimmed();
}

TextLine record_of(const Run& run, int page)
{
    const StextSpan* first = first_visible_text(run);
    TextLine line;
    line.page = page;
    line.font = first->font;
    line.size = first->size;
    line.color = {((first->color >> 16) & 0xff) / 255.0, ((first->color >> 8) & 0xff) / 255.0,
                  (first->color & 0xff) / 255.0};
    line.flags = first->flags;
    line.origin = first->origin;
    line.direction = run.dir;
    for (const StextSpan& s : run.spans)
        if (!is_blank(s.text))
            line.rect = line.rect.isNull() ? s.bbox : line.rect.united(s.bbox);
    line.text = assemble_text(run);
    return line;
}

bool centre_in(const QRectF& box, const QRectF& clip) { return clip.contains(box.center()); }

}  // namespace

bool is_blank(const QString& text) { return text.trimmed().isEmpty(); }

double end_along(const QRectF& box, const QPointF& d)
{
    return std::max({along(box.topLeft(), d), along(box.topRight(), d), along(box.bottomLeft(), d),
                     along(box.bottomRight(), d)});
}

bool same_run(const StextSpan& a, const StextSpan& b, const QPointF& d)
{
    if (a.font != b.font || std::abs(a.size - b.size) > 0.2 || a.color != b.color)
        return false;
    if (std::abs(across(a.origin, d) - across(b.origin, d)) > 1.0)
        return false;
    const double end = end_along(a.bbox, d);
    const double at = along(b.origin, d);
    return end - std::max(1.0, 0.25 * a.size) <= at && at <= end + 3 * a.size;
}

QString TextLine::family() const
{
    const QString name = font.toLower();
    if ((flags & 8) || name.contains(QLatin1String("courier")) || name.contains(QLatin1String("mono")))
        return QStringLiteral("mono");
    // A name that says sans outweighs the serif flag, which font writers set loosely.
    if (name.contains(QLatin1String("sans")))
        return QStringLiteral("sans");
    if ((flags & 4) || name.contains(QLatin1String("times")) || name.contains(QLatin1String("serif")))
        return QStringLiteral("serif");
    return QStringLiteral("sans");
}

bool TextLine::bold() const { return (flags & 16) || font.toLower().contains(QLatin1String("bold")); }

bool TextLine::italic() const
{
    const QString name = font.toLower();
    return (flags & 2) || name.contains(QLatin1String("italic")) || name.contains(QLatin1String("oblique"));
}

QList<StextBlock> page_text(const mupdf::Document& doc, int page, TextKind kind, const std::optional<QRectF>& clip,
                            bool sort)
{
    QList<StextBlock> blocks = mupdf::page_content_text(doc, page, kind == TextKind::RawDict);
    if (sort)
        std::stable_sort(blocks.begin(), blocks.end(), [](const StextBlock& a, const StextBlock& b) {
            if (a.bbox.bottom() != b.bbox.bottom())
                return a.bbox.bottom() < b.bbox.bottom();
            return a.bbox.left() < b.bbox.left();
        });
    if (!clip)
        return blocks;
    QList<StextBlock> kept;
    for (StextBlock& b : blocks) {
        if (b.type != 0)
            continue;
        QList<StextLine> lines;
        for (StextLine& l : b.lines) {
            QList<StextSpan> spans;
            for (StextSpan& s : l.spans) {
                if (kind == TextKind::RawDict) {
                    QList<mupdf::StextLetter> chars;
                    for (const mupdf::StextLetter& c : s.chars)
                        if (centre_in(c.bbox, *clip))
                            chars.append(c);
                    if (chars.isEmpty())
                        continue;
                    s.chars = chars;
                    spans.append(s);
                } else if (centre_in(s.bbox, *clip)) {
                    spans.append(s);
                }
            }
            if (!spans.isEmpty()) {
                l.spans = spans;
                lines.append(l);
            }
        }
        if (!lines.isEmpty()) {
            b.lines = lines;
            kept.append(b);
        }
    }
    return kept;
}

QList<TextLine> text_lines(const PdfSession& session, int index) { return text_lines(session.doc(), index); }

QList<TextLine> text_lines(const mupdf::Document& doc, int index)
{
    QList<Run> runs;
    for (const StextBlock& b : page_text(doc, index, TextKind::Dict, std::nullopt, true)) {
        if (b.type != 0)
            continue;
        for (const StextLine& l : b.lines)
            for (Run& run : span_groups(l))
                if (visible(run))
                    runs.append(std::move(run));
    }
    QList<TextLine> out;
    for (const Run& run : join_pieces(std::move(runs)))
        out.append(record_of(run, index));
    return out;
}

QString line_font(const TextLine& line)
{
    if (const std::optional<QString> known = known_family(line.font))
        return *known;
    const QString family = family_name(line.font);
    const QString lower = family.toLower();
    if (lower.startsWith(QLatin1String("helvetica")))
        return QStringLiteral("Helvetica");
    if (lower.startsWith(QLatin1String("arial")))
        return known_family(QStringLiteral("Arial")).value_or(QStringLiteral("Helvetica"));
    return family;
}

}  // namespace vivuruzoriz::editing

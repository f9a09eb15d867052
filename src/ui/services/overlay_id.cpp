/*
 * Converts overlay ids to text and back, with one tag per kind shared by both directions. Parsing
 * splits off the tag at the first colon, then reads either a key or a page and position, and
 * refuses text that writing would not reproduce.
 */
#include "ui/services/overlay_id.h"

#include <QStringList>

namespace vivuruzoriz {
namespace {

const QString LINE_TAG = QStringLiteral("txt");
const QString IMAGE_TAG = QStringLiteral("img");
const QString SHAPE_TAG = QStringLiteral("vec");
const QString MARKUP_TAG = QStringLiteral("mk");
const QString FIELD_TAG = QStringLiteral("fld");

QString tag(OverlayKind kind)
{
    switch (kind) {
    case OverlayKind::LINE: return LINE_TAG;
    case OverlayKind::IMAGE: return IMAGE_TAG;
    case OverlayKind::SHAPE: return SHAPE_TAG;
    case OverlayKind::MARKUP: return MARKUP_TAG;
    case OverlayKind::FIELD: return FIELD_TAG;
    }
    // Reached only by a value outside the enumerators.
    return {};
}

}  // namespace

QString overlay_id_text(const OverlayId& id)
{
    // An image on page 3 at position 7 becomes "img:3:7".
    if (id.positional())
        return QStringLiteral("%1:%2:%3").arg(tag(id.kind)).arg(id.page).arg(id.n);
    return tag(id.kind) + QLatin1Char(':') + id.key;
}

std::optional<OverlayId> parse_overlay_id(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Refuses text without a colon (-1) and text with an empty tag (0).
    if (colon <= 0)
        return std::nullopt;
    const QStringView head = QStringView(text).left(colon);
    const QString rest = text.mid(colon + 1);
    std::optional<OverlayId> id;
    if (head == MARKUP_TAG || head == FIELD_TAG) {
        if (rest.isEmpty())
            return std::nullopt;
        // The key is everything after the first colon, so it may contain colons itself, and it
        // needs no check against the written form because it is taken over unaltered.
        id = head == MARKUP_TAG ? OverlayId::markup(rest) : OverlayId::field(rest);
    } else {
        const QStringList numbers = rest.split(QLatin1Char(':'));
        if (numbers.size() != 2)
            return std::nullopt;
        bool page_ok = false;
        bool n_ok = false;
        const int page = numbers[0].toInt(&page_ok);
        const int n = numbers[1].toInt(&n_ok);
        // toInt gives 0 on failure, which is also a valid page and position, so the flags are
        // needed to tell them apart.
        if (!page_ok || !n_ok || page < 0 || n < 0)
            return std::nullopt;
        if (head == LINE_TAG)
            id = OverlayId::line(page, n);
        else if (head == IMAGE_TAG)
            id = OverlayId::image(page, n);
        else if (head == SHAPE_TAG)
            id = OverlayId::shape(page, n);
        else
            return std::nullopt;
        // One text per id: "txt:01:2" or "txt:+1:2" would name the same line twice.
        if (overlay_id_text(*id) != text)
            return std::nullopt;
    }
    return id;
}

}  // namespace vivuruzoriz

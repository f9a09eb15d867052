#pragma once
// What an Edit PDF or Prepare Form overlay on the page view stands for. The view keys its
// overlays by text; these ids are written to that text and read back from it here only.
//
// Positional ids are positions in lists that every change recomputes:
//   "txt:{page}:{n}"  the n-th text line       "img:{page}:{n}"  the n-th image placement
//   "vec:{page}:{n}"  the n-th shape           "mk:" + item id   a placed markup item
//   "fld:" + field key  a form field widget, or a radio group's buttons on one page
#include <QHashFunctions>
#include <QString>

#include <optional>

namespace vivuruzoriz {

enum class OverlayKind { LINE, IMAGE, SHAPE, MARKUP, FIELD };

struct OverlayId {
    OverlayKind kind = OverlayKind::LINE;
    // A line, image or shape: its page and its position in that page's list.
    int page = 0;
    int n = 0;
    // A placed markup item: its item id; a form field: its field key.
    QString key;

    static OverlayId line(int page, int n) { return {OverlayKind::LINE, page, n, {}}; }
    static OverlayId image(int page, int n) { return {OverlayKind::IMAGE, page, n, {}}; }
    static OverlayId shape(int page, int n) { return {OverlayKind::SHAPE, page, n, {}}; }
    static OverlayId markup(const QString& item_id) { return {OverlayKind::MARKUP, 0, 0, item_id}; }
    static OverlayId field(const QString& field_key) { return {OverlayKind::FIELD, 0, 0, field_key}; }

    bool positional() const
    {
        return kind == OverlayKind::LINE || kind == OverlayKind::IMAGE || kind == OverlayKind::SHAPE;
    }
    bool operator==(const OverlayId&) const = default;
};

// None for text that is not exactly what overlay_id_text writes for some id.
std::optional<OverlayId> parse_overlay_id(const QString& text);
QString overlay_id_text(const OverlayId& id);
inline bool of_kind(const std::optional<OverlayId>& id, OverlayKind kind) { return id && id->kind == kind; }

inline size_t qHash(const OverlayId& id, size_t seed = 0) { return qHashMulti(seed, int(id.kind), id.page, id.n, id.key); }

}  // namespace vivuruzoriz

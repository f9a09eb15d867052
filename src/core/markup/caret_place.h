#pragma once
// Where an insertion caret goes for a click: the nearest gap between characters.
#include "core/document/session.h"

#include <QPointF>

namespace vivuruzoriz {

struct CaretPlace {
    double gap = 0.0;       // x of the gap
    double baseline = 0.0;  // y of the baseline it sits on

    bool operator==(const CaretPlace&) const = default;
};

// click and the result in unrotated page coordinates. Without a character near the click
// the gap is the click's x and the baseline 4 pt below it.
CaretPlace caret_place(PdfSession& session, int page, const QPointF& click);

}  // namespace vivuruzoriz

#pragma once
// The mark sources page_marks.cpp builds, also reached by its tests.
#include "core/output/page_marks.h"

#include <QByteArray>

namespace vivuruzoriz::page_marks {

QByteArray _watermark_source(const WatermarkSpec& spec);
QByteArray _background_source(const BackgroundSpec& spec, double width, double height);

}  // namespace vivuruzoriz::page_marks

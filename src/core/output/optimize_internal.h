#pragma once
// The picture steps optimize.cpp shares with the scan clean-up, also reached by its tests.
#include "core/mupdf/document.h"
#include "core/output/optimize.h"

#include <QByteArray>
#include <QList>

#include <utility>

namespace vivuruzoriz::optimize {

// Otsu's threshold of the picture's levels; 128 when every pixel has one level.
int _otsu(const GrayImage& gray);

struct Group4 {
    QByteArray data;  // CCITT Group 4, one strip
    bool black_is_1 = false;
};
// The picture thresholded at its Otsu level and encoded as CCITT Group 4.
Group4 _group4(const GrayImage& gray);

// Makes data (stored as given) the stream of picture object xref, drops the entries that
// described the old data and sets each key to its value (PDF object text).
void _replace(mupdf::Document& doc, int xref, const QByteArray& data,
              const QList<std::pair<QByteArray, QByteArray>>& keys);

}  // namespace vivuruzoriz::optimize

#pragma once
// Small files whose streams expand to gigabytes: made in milliseconds, since a block of
// repeats deflated after a full flush is the same bytes every time it recurs.
#include <QByteArray>

namespace vivuruzoriz::test {

// A FlateDecode stream's data that expands to `unit` repeated, `total` bytes rounded up to
// whole blocks of 16 MiB; `head` comes first, once.
QByteArray deflated_repeats(const QByteArray& head, const QByteArray& unit, qint64 total);

// Two pages: the first says "Page 1", the second is drawn by a content stream that expands
// to `head` and then `unit` repeated up to `total` bytes.
QByteArray expanding_contents_pdf(const QByteArray& head, const QByteArray& unit, qint64 total);

// Two pages: the first says "Page 1", the second shows an RGB picture of `width` x `height`
// white pixels, deflated.
QByteArray expanding_picture_pdf(int width, int height);

}  // namespace vivuruzoriz::test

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

// One page that shows a 1-bit JBIG2 picture of `width` x
// `height` pixels: one page information segment and one generic region of the same size
// (arithmetic coding, no typical prediction: every pixel is decoded).
QByteArray jbig2_picture_pdf(int width, int height);

// The start of a JPEG 2000 codestream that declares `width` x `height` pixels of
// `components` 8-bit components, and nothing after: a decoder that starts on it fails.
QByteArray jpx_header(int width, int height, int components);

// One page that shows `jpx` (a JPEG 2000 codestream or
// file) as a picture of `width` x `height` pixels, grey or RGB.
QByteArray jpx_picture_pdf(const QByteArray& jpx, int width, int height, bool rgb);

}  // namespace vivuruzoriz::test

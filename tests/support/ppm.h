#pragma once
// Reading the binary PPM ("P6") pictures that pdftoppm, mutool and Ghostscript write.
#include "core/mupdf/render.h"

#include <QByteArray>
#include <QChar>
#include <QList>

namespace vivuruzoriz::test {

// Empty pixels when the data is no P6 picture.
inline mupdf::RgbPixels read_ppm(const QByteArray& data)
{
    mupdf::RgbPixels px;
    QList<QByteArray> header;
    qsizetype pos = 0;
    while (header.size() < 4 && pos < data.size()) {
        while (pos < data.size() && QChar(data[pos]).isSpace())
            ++pos;
        if (pos < data.size() && data[pos] == '#') {
            // A comment (Ghostscript names itself) runs to the end of its line.
            while (pos < data.size() && data[pos] != '\n')
                ++pos;
            continue;
        }
        const qsizetype start = pos;
        while (pos < data.size() && !QChar(data[pos]).isSpace())
            ++pos;
        header.append(data.mid(start, pos - start));
    }
    if (header.size() < 4 || header[0] != "P6")
        return px;
    px.width = header[1].toInt();
    px.height = header[2].toInt();
    px.stride = px.width * 3;
    px.samples = data.mid(pos + 1, qsizetype(px.stride) * px.height);
    return px;
}

}  // namespace vivuruzoriz::test

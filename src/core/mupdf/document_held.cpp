// Documents that read bytes held in memory (Document::open_held).
#include "core/mupdf/document.h"

#include "core/mupdf/guard.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vivuruzoriz::mupdf {
namespace {

// The stream's state: a share of the bytes, let go of when MuPDF drops the stream, so the
// bytes live exactly as long as the document reading them, on whatever thread ends it.
struct HeldBytes {
    QByteArray data;
};

// Everything is in view from the start.
int next_held(fz_context*, fz_stream*, size_t) { return EOF; }

void drop_held(fz_context*, void* state) { delete static_cast<HeldBytes*>(state); }

// As MuPDF's own memory streams, but in 64 bits: files past 2 GB seek right too.
void seek_held(fz_context*, fz_stream* stm, int64_t offset, int whence)
{
    const int64_t end = stm->pos;
    const int64_t here = end - int64_t(stm->wp - stm->rp);
    if (whence == SEEK_CUR)
        offset += here;
    else if (whence == SEEK_END)
        offset += end;
    offset = std::clamp<int64_t>(offset, 0, end);
    stm->rp = stm->wp - (end - offset);
}

}  // namespace

Document Document::open_held(const QByteArray& data, const QString& name, PageTree tree)
{
    auto* held = new HeldBytes{data};
    auto* begin = reinterpret_cast<unsigned char*>(const_cast<char*>(held->data.constData()));
    const int64_t n = held->data.size();
    const QByteArray magic = QFile::encodeName(name);
    const char* kind = magic.constData();
    fz_stream* stm = nullptr;
    fz_document* d = nullptr;
    bool handed = false;
    try {
        guarded(
            [&](fz_context* c) {
                // From here MuPDF drops the state, also when making the stream fails.
                handed = true;
                stm = fz_new_stream(c, held, next_held, drop_held);
                stm->seek = seek_held;
                stm->rp = begin;
                stm->wp = begin + n;
                stm->pos = n;
                d = fz_open_document_with_stream(c, kind, stm);
            },
            [&](fz_context* c) { fz_drop_stream(c, stm); });
    } catch (...) {
        if (!handed)
            delete held;
        throw;
    }
    return adopt(d, tree);
}

}  // namespace vivuruzoriz::mupdf

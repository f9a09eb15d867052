#pragma once
// Private to the MuPDF layer: what the parts of Document's writing share. document_save.cpp
// drives a write; a write with object streams has a flat cross-reference section stand in
// for the document's own (flat_sections.cpp) or writes a plain copy first
// (object_streams_copy.cpp), and the table that ends it is packed afterwards
// (xref_stream_packing.cpp).
#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

namespace vivuruzoriz::mupdf {

// An object the file keeps in an object stream: its number, the stream's, and its place there.
struct PackedEntry {
    int num;
    int64_t stream;
    int index;
};

std::vector<PackedEntry> packed_entries(pdf_document* p);

// The document's own cross-reference sections, set aside while a flat one stands in for
// them during a write.
struct SetAside {
    pdf_xref* sections = nullptr;
    int num_sections = 0;
    int num_incremental = 0;
    int disallow_new_increments = 0;
    int* xref_index = nullptr;
    int max_xref_len = 0;
    int flat_len = 0;
};

// The flat section for one write with object streams, where it can stand in; put back
// at the latest when this goes.
class FlatSections {
public:
    FlatSections(pdf_document* p, const WriteOptions& o);
    FlatSections(const FlatSections&) = delete;
    FlatSections& operator=(const FlatSections&) = delete;
    ~FlatSections() { put_back(); }

    bool active() const { return p_ != nullptr; }

    void put_back() noexcept;

private:
    pdf_document* p_ = nullptr;
    std::vector<char> seen_;
    std::vector<pdf_xref_entry*> entries_;
    SetAside aside_;
};

// Where the last cross-reference section starts, from the "startxref" at the end of a
// written file (`end`: its last bytes); -1 when there is none.
qint64 last_xref_offset(const QByteArray& end);

// The cross-reference stream a full write with object streams ends with, written again
// smaller. `tail`: the file from `at`, where the stream object begins, to its end. Nothing
// when it can't be made smaller; a table that can't be read back is left as it was.
std::optional<QByteArray> compact_xref_stream(pdf_document* p, const QByteArray& tail, qint64 at);

// The same for a whole file written into memory.
void compact_xref_stream(pdf_document* p, QByteArray& file);

}  // namespace vivuruzoriz::mupdf

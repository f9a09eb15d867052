// The cross-reference stream at the end of a full write with object streams, packed tighter.
#include "core/mupdf/document_write_internal.h"

#include "core/base/error_log.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <utility>

namespace vivuruzoriz::mupdf {

namespace {

// What outlives one guarded block; drops never throw.
struct Held {
    pdf_obj* dict = nullptr;
    pdf_obj* fresh = nullptr;
    fz_buffer* rows = nullptr;
    char* printed = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        let_go([dict = dict, fresh = fresh, rows = rows, printed = printed](fz_context* c) {
            pdf_drop_obj(c, dict);
            pdf_drop_obj(c, fresh);
            fz_drop_buffer(c, rows);
            fz_free(c, printed);
        });
    }
};

// Reads the stream object that `tail` starts with into held (its dictionary, and its rows
// inflated). False unless it is a table as MuPDF writes one: fields of 1, 4 and 1 bytes,
// deflated with nothing else and no earlier section.
bool read_written_table(pdf_document* p, const QByteArray& tail, Held& held, int& num, int& gen)
{
    fz_stream* head = nullptr;
    fz_stream* packed = nullptr;
    fz_stream* inflated = nullptr;
    int64_t data_at = 0;
    bool fits = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(tail.constData());
    const auto n = int64_t(tail.size());
    guarded(
        [&](fz_context* c) {
            head = fz_open_memory(c, bytes, size_t(n));
            held.dict = pdf_parse_ind_obj(c, p, head, &num, &gen, &data_at, nullptr);
            pdf_obj* d = held.dict;
            pdf_obj* w = pdf_dict_get(c, d, PDF_NAME(W));
            const int64_t length = pdf_dict_get_int64(c, d, PDF_NAME(Length));
            fits = pdf_name_eq(c, pdf_dict_get(c, d, PDF_NAME(Type)), PDF_NAME(XRef)) &&
                   pdf_name_eq(c, pdf_dict_get(c, d, PDF_NAME(Filter)), PDF_NAME(FlateDecode)) &&
                   !pdf_dict_get(c, d, PDF_NAME(DecodeParms)) && !pdf_dict_get(c, d, PDF_NAME(Prev)) &&
                   pdf_array_len(c, w) == 3 && pdf_array_get_int(c, w, 0) == 1 && pdf_array_get_int(c, w, 1) == 4 &&
                   pdf_array_get_int(c, w, 2) == 1 && data_at > 0 && length > 0 && data_at + length <= n;
            if (fits) {
                packed = fz_open_memory(c, bytes + data_at, size_t(length));
                inflated = fz_open_flated(c, packed, 15);
                held.rows = fz_read_all(c, inflated, 0);
            }
        },
        [&](fz_context* c) {
            fz_drop_stream(c, inflated);
            fz_drop_stream(c, packed);
            fz_drop_stream(c, head);
        });
    return fits;
}

// The narrowest width for the offsets (object numbers of streams and free entries too).
int offset_width(const unsigned char* raw, size_t raw_len)
{
    quint32 largest = 0;
    for (size_t r = 0; r < raw_len; r += 6)
        largest = std::max(largest, quint32(raw[r + 1]) << 24 | quint32(raw[r + 2]) << 16 | quint32(raw[r + 3]) << 8 |
                                        quint32(raw[r + 4]));
    int width = 1;
    while (width < 4 && (largest >> (8 * width)) != 0)
        ++width;
    return width;
}

// The rows with offsets `width` bytes wide: as they are, and each as its difference from the
// row above (PNG "Up"). The second wins where neighbouring rows are alike (runs of objects
// packed one after another), the first where kinds alternate.
struct NarrowRows {
    std::vector<unsigned char> plain;
    std::vector<unsigned char> predicted;
};

NarrowRows narrow_rows(const unsigned char* raw, size_t raw_len, int width)
{
    const int columns = 1 + width + 1;
    NarrowRows rows;
    rows.plain.reserve(raw_len / 6 * size_t(columns));
    rows.predicted.reserve(raw_len / 6 * size_t(columns + 1));
    std::vector<unsigned char> row(static_cast<size_t>(columns));
    std::vector<unsigned char> above(size_t(columns), 0);
    for (size_t r = 0; r < raw_len; r += 6) {
        row[0] = raw[r];
        for (int k = 0; k < width; ++k)
            row[size_t(1 + k)] = raw[r + 1 + size_t(4 - width + k)];
        row[size_t(columns - 1)] = raw[r + 5];
        rows.plain.insert(rows.plain.end(), row.begin(), row.end());
        rows.predicted.push_back(2);
        for (size_t k = 0; k < row.size(); ++k)
            rows.predicted.push_back(static_cast<unsigned char>(row[k] - above[k]));
        above.swap(row);
    }
    return rows;
}

// The smaller of the two forms deflated; `up`: the predicted one.
struct DeflatedRows {
    std::vector<unsigned char> bytes;
    size_t len = 0;
    bool up = false;
};

DeflatedRows deflate_smaller(const NarrowRows& rows)
{
    const std::vector<unsigned char>& plain = rows.plain;
    const std::vector<unsigned char>& predicted = rows.predicted;
    size_t plain_bound = 0;
    size_t predicted_bound = 0;
    guarded([&](fz_context* c) {
        plain_bound = fz_deflate_bound(c, plain.size());
        predicted_bound = fz_deflate_bound(c, predicted.size());
    });
    std::vector<unsigned char> plain_deflated(plain_bound);
    std::vector<unsigned char> predicted_deflated(predicted_bound);
    size_t plain_len = plain_bound;
    size_t predicted_len = predicted_bound;
    // Both are tried at the fastest level: on these alike rows it packs the plain ones
    // tighter than the default and the best do (its greedy matches fit the fixed stride),
    // at a fraction of their time. The predicted ones, mostly zeros, do gain from the best,
    // so they alone are packed again at it when kept.
    guarded([&](fz_context* c) {
        fz_deflate(c, plain_deflated.data(), &plain_len, plain.data(), plain.size(), FZ_DEFLATE_BEST_SPEED);
        fz_deflate(c, predicted_deflated.data(), &predicted_len, predicted.data(), predicted.size(),
                   FZ_DEFLATE_BEST_SPEED);
    });
    DeflatedRows out;
    out.up = predicted_len < plain_len;
    if (!out.up) {
        out.bytes = std::move(plain_deflated);
        out.len = plain_len;
        return out;
    }
    std::vector<unsigned char> packed(predicted_deflated.size());
    size_t best = packed.size();
    const unsigned char* from = predicted.data();
    unsigned char* into = packed.data();
    const size_t from_len = predicted.size();
    guarded([&](fz_context* c) { fz_deflate(c, into, &best, from, from_len, FZ_DEFLATE_BEST); });
    if (best < predicted_len) {
        predicted_deflated.swap(packed);
        predicted_len = best;
    }
    out.bytes = std::move(predicted_deflated);
    out.len = predicted_len;
    return out;
}

// The stream object again with the new rows, and the end of the file after it.
QByteArray printed_table(Held& held, int num, int gen, int width, const DeflatedRows& rows, qint64 at)
{
    const int columns = 1 + width + 1;
    const size_t deflated_len = rows.len;
    const bool up = rows.up;
    size_t printed_len = 0;
    guarded([&](fz_context* c) {
        held.fresh = pdf_copy_dict(c, held.dict);
        pdf_obj* w = pdf_dict_put_array(c, held.fresh, PDF_NAME(W), 3);
        pdf_array_push_int(c, w, 1);
        pdf_array_push_int(c, w, width);
        pdf_array_push_int(c, w, 1);
        pdf_dict_put_int(c, held.fresh, PDF_NAME(Length), int64_t(deflated_len));
        if (up) {
            pdf_obj* parms = pdf_dict_put_dict(c, held.fresh, PDF_NAME(DecodeParms), 2);
            pdf_dict_put_int(c, parms, PDF_NAME(Columns), columns);
            pdf_dict_put_int(c, parms, PDF_NAME(Predictor), 12);
        }
        held.printed = pdf_sprint_obj(c, nullptr, 0, &printed_len, held.fresh, 1, 0);
    });
    return QByteArray::number(num) + ' ' + QByteArray::number(gen) + " obj\n" +
           QByteArray(held.printed, qsizetype(printed_len)) + "\nstream\n" +
           QByteArray(reinterpret_cast<const char*>(rows.bytes.data()), qsizetype(deflated_len)) +
           "\nendstream\nendobj\n\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
}

// MuPDF ends a full write with object streams by a cross-reference stream of 6 bytes an
// entry (fields of 1, 4 and 1 bytes) deflated as they are: for a long document that table
// costs several percent of the file. Written again with fields only as wide as the largest
// value needs (and, where that packs better, each row as its difference from the row above),
// it deflates to a small part of that. `tail`: the file from `at`, where the stream object
// begins, to its end; the stream stays where it was, so every offset in it still holds.
// Nothing when the tail isn't such a stream or the new one would not be smaller.
std::optional<QByteArray> packed_xref_stream(pdf_document* p, const QByteArray& tail, qint64 at)
{
    Held held;
    int num = 0;
    int gen = 0;
    if (!read_written_table(p, tail, held, num, gen))
        return std::nullopt;
    unsigned char* raw = nullptr;
    size_t raw_len = 0;
    guarded([&](fz_context* c) { raw_len = fz_buffer_storage(c, held.rows, &raw); });
    if (raw_len == 0 || raw_len % 6 != 0)
        return std::nullopt;
    const int width = offset_width(raw, raw_len);
    const DeflatedRows deflated = deflate_smaller(narrow_rows(raw, raw_len, width));
    QByteArray out = printed_table(held, num, gen, width, deflated, at);
    if (out.size() >= tail.size())
        return std::nullopt;
    return out;
}

}  // namespace

qint64 last_xref_offset(const QByteArray& end)
{
    const qsizetype key = end.lastIndexOf("startxref");
    if (key < 0)
        return -1;
    bool ok = false;
    const qint64 at = end.mid(key + 9).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
    return ok ? at : -1;
}

// A table that can't be read back is left as MuPDF wrote it: the file is sound without this.
std::optional<QByteArray> compact_xref_stream(pdf_document* p, const QByteArray& tail, qint64 at)
{
    try {
        return packed_xref_stream(p, tail, at);
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Packing the cross-reference stream of a save"), std::current_exception(),
                      QStringLiteral("The table is kept as written."));
        return std::nullopt;
    }
}

void compact_xref_stream(pdf_document* p, QByteArray& file)
{
    const qint64 at = last_xref_offset(file.right(64));
    if (at <= 0 || at >= file.size())
        return;
    if (std::optional<QByteArray> shorter = compact_xref_stream(p, file.mid(at), at)) {
        file.truncate(qsizetype(at));
        file += *shorter;
    }
}

}  // namespace vivuruzoriz::mupdf

/*
 * Turns recorded pages and raw RGB samples into PNG, JPEG or PDF pages through MuPDF, and reads a
 * page's text back out. Functions that build several MuPDF objects keep the pointers, null at
 * first, outside the guarded call, so that the cleanup lambda can drop whatever exists after
 * success or failure alike. add_picture_page and png_bytes both start from borrow_pixmap, which
 * wraps the caller's samples without copying them.
 */
#include "core/mupdf/export_writers.h"

#include "core/mupdf/guard.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace vivuruzoriz::mupdf {
namespace {

// A pixmap over the caller's samples; they must outlive it.
fz_pixmap* borrow_pixmap(fz_context* c, const RgbPixels& p, int dpi)
{
    auto* samples = reinterpret_cast<unsigned char*>(const_cast<char*>(p.samples.constData()));
    // Alpha is 0, so a pixel is three bytes; p.stride is the distance between rows and may include
    // padding. Dropping the pixmap doesn't free the samples.
    fz_pixmap* pix = fz_new_pixmap_with_data(c, fz_device_rgb(c), p.width, p.height, nullptr, 0, p.stride, samples);
    fz_set_pixmap_resolution(c, pix, dpi, dpi);
    return pix;
}

}  // namespace

void save_page_picture(const DisplayList& page, int dpi, int quality, const QString& path)
{
    const QByteArray name = path.toUtf8();
    fz_display_list* list = page.raw();
    if (!list)
        throw PdfError(QStringLiteral("The page has nothing recorded to draw."));
    // Page units are 1/72 inch: 144 dpi gives a scale of 2, so a 595 x 842 pt page becomes 1190 x
    // 1684 pixels.
    const float scale = float(dpi / 72.0);
    fz_pixmap* pix = nullptr;
    if (quality > 0) {
        guarded(
            [&](fz_context* c) {
                pix = fz_new_pixmap_from_display_list(c, list, fz_scale(scale, scale), fz_device_rgb(c), 0);
                fz_set_pixmap_resolution(c, pix, dpi, dpi);
                fz_save_pixmap_as_jpeg(c, pix, name.constData(), quality);
            },
            [&](fz_context* c) { fz_drop_pixmap(c, pix); });
        return;
    }
    // PNG goes out in bands of rows: each band is drawn and compressed while it is still in
    // the cache, and no page-sized buffers are made.
    constexpr int BAND_ROWS = 32;
    fz_output* out = nullptr;
    fz_band_writer* writer = nullptr;
    fz_device* dev = nullptr;
    guarded(
        [&](fz_context* c) {
            const fz_matrix ctm = fz_scale(scale, scale);
            // The rounded box need not start at 0, 0, which is why the bands below are placed from
            // box.x0 and box.y0.
            const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_display_list(c, list), ctm));
            const int w = box.x1 - box.x0;
            const int h = box.y1 - box.y0;
            // One pixmap serves every band; a page lower than a band gets only the rows it has.
            pix = fz_new_pixmap(c, fz_device_rgb(c), w, std::min(h, BAND_ROWS), nullptr, 0);
            fz_set_pixmap_resolution(c, pix, dpi, dpi);
            out = fz_new_output_with_path(c, name.constData(), 0);
            writer = fz_new_png_band_writer(c, out);
            // The header states the full height before any row is drawn, so the bands must add up
            // to exactly h rows.
            fz_write_header(c, writer, w, h, 3, 0, dpi, dpi, 0, fz_device_rgb(c), nullptr);
            for (int y = 0; y < h; y += BAND_ROWS) {
                // The last band takes what is left: h = 70 gives bands of 32, 32 and 6 rows.
                const int rows = std::min(BAND_ROWS, h - y);
                // Moving the pixmap's origin, with ctm unchanged, makes the device draw just this
                // slice of the page. The samples still hold the previous band, so they are cleared
                // to white first.
                pix->x = box.x0;
                pix->y = box.y0 + y;
                pix->h = rows;
                fz_clear_pixmap_with_value(c, pix, 0xff);
                dev = fz_new_draw_device(c, fz_identity, pix);
                fz_run_display_list(c, list, dev, ctm, fz_rect_from_irect(fz_pixmap_bbox(c, pix)), nullptr);
                // Closing finishes any pending drawing, so it comes before the samples are
                // written. The pointer is then nulled, or the cleanup would drop the device a
                // second time.
                fz_close_device(c, dev);
                fz_drop_device(c, dev);
                dev = nullptr;
                fz_write_band(c, writer, pix->stride, rows, pix->samples);
            }
            // The writer is closed first because it still writes the end of the PNG to the output.
            // Both closes can throw, so a failed last write is reported here.
            fz_close_band_writer(c, writer);
            fz_close_output(c, out);
        },
        [&](fz_context* c) {
            fz_drop_device(c, dev);
            fz_drop_band_writer(c, writer);
            fz_drop_output(c, out);
            fz_drop_pixmap(c, pix);
        });
}

void add_picture_page(const Document& doc, const RgbPixels& pixels, const QSizeF& size, bool jpeg, int quality)
{
    pdf_document* pdf = doc.pdf();
    const float w = float(size.width());
    const float h = float(size.height());
    fz_pixmap* pix = nullptr;
    fz_buffer* encoded = nullptr;
    fz_image* image = nullptr;
    pdf_obj* ref = nullptr;
    pdf_obj* resources = nullptr;
    fz_buffer* contents = nullptr;
    pdf_obj* page = nullptr;
    guarded(
        [&](fz_context* c) {
            // The resolution has no effect on the page: the picture's size there comes from the
            // matrix in the content stream.
            pix = borrow_pixmap(c, pixels, 72);
            if (jpeg) {
                encoded = fz_new_buffer_from_pixmap_as_jpeg(c, pix, fz_default_color_params, quality, 0);
                // An image made from JPEG bytes keeps them, so the PDF can store the compressed
                // data without encoding it again.
                image = fz_new_image_from_buffer(c, encoded);
            } else {
                image = fz_new_image_from_pixmap(c, pix, nullptr);
            }
            ref = pdf_add_image(c, pdf, image);
            resources = pdf_new_dict(c, pdf, 1);
            pdf_obj* xobjects = pdf_dict_put_dict(c, resources, PDF_NAME(XObject), 1);
            pdf_dict_puts(c, xobjects, "Im0", ref);
            contents = fz_new_buffer(c, 64);
            // An image fills the unit square, so the matrix stretches it to the page: 595 x 842
            // gives "q 595 0 0 842 0 0 cm /Im0 Do Q".
            fz_append_printf(c, contents, "q %g 0 0 %g 0 0 cm /Im0 Do Q\n", w, h);
            page = pdf_add_page(c, pdf, fz_make_rect(0, 0, w, h), 0, resources, contents);
            // pdf_add_page only creates the page object; this puts it into the page tree, where -1
            // means after the last page.
            pdf_insert_page(c, pdf, -1, page);
        },
        [&](fz_context* c) {
            pdf_drop_obj(c, page);
            fz_drop_buffer(c, contents);
            pdf_drop_obj(c, resources);
            pdf_drop_obj(c, ref);
            fz_drop_image(c, image);
            fz_drop_buffer(c, encoded);
            fz_drop_pixmap(c, pix);
        });
}

QString plain_text(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_stext_page* text = nullptr;
    guarded([&](fz_context* c) {
        fz_stext_options opts{};
        text = fz_new_stext_page_from_page_number(c, d, index, &opts);
    });
    struct Block {
        float bottom;
        float left;
        QString text;
    };
    QList<Block> blocks;
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        // Only text blocks hold lines in the union u, so other kinds must be skipped before it is
        // read.
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        Block block{b->bbox.y1, b->bbox.x0, {}};
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                const char32_t u = char32_t(ch->c);
                block.text.append(QString::fromUcs4(&u, 1));
            }
            block.text.append(QLatin1Char('\n'));
        }
        block.text.append(QLatin1Char('\n'));
        blocks.append(std::move(block));
    }
    fz_drop_stext_page(ctx(), text);
    // Here y grows downwards, so a smaller bottom is higher on the page. Blocks with bottom 100
    // and lefts 300 and 50 come out as 50, 300; full ties keep MuPDF's order.
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
        return a.bottom != b.bottom ? a.bottom < b.bottom : a.left < b.left;
    });
    QString out;
    for (const Block& b : blocks)
        out += b.text;
    return out;
}

}  // namespace vivuruzoriz::mupdf

namespace vivuruzoriz::mupdf {

QByteArray png_bytes(const RgbPixels& pixels, int dpi)
{
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    unsigned char* data = nullptr;
    size_t len = 0;
    guarded(
        [&](fz_context* c) {
            pix = borrow_pixmap(c, pixels, dpi);
            buf = fz_new_buffer_from_pixmap_as_png(c, pix, fz_default_color_params);
            len = fz_buffer_storage(c, buf, &data);
        },
        [&](fz_context* c) { fz_drop_pixmap(c, pix); });
    // data points into buf's own storage, so the bytes are copied before buf is dropped. The
    // pixmap is no longer needed once encoded.
    const QByteArray out(reinterpret_cast<const char*>(data), qsizetype(len));
    fz_drop_buffer(ctx(), buf);
    return out;
}

}  // namespace vivuruzoriz::mupdf

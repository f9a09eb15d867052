#include "core/mupdf/ocr_engine.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_unrotated.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <tesseract/baseapi.h>

namespace vivuruzoriz::mupdf {
namespace {

struct Abort {
    const std::function<bool()>* keep_going = nullptr;
    bool stopped = false;
};

// Called by MuPDF inside its own try: never lets a C++ exception through.
int ocr_progress(fz_context*, void* arg, int)
{
    auto* abort = static_cast<Abort*>(arg);
    if (abort->stopped)
        return 1;
    if (!abort->keep_going || !*abort->keep_going)
        return 0;
    bool go = true;
    try {
        go = (*abort->keep_going)();
    } catch (...) {
        go = false;
    }
    abort->stopped = !go;
    return go ? 0 : 1;
}

// Lowers the resolution so the rendered picture stays within what Tesseract can take.
double bounded_scale(const QRectF& shown, int dpi)
{
    double scale = std::max(dpi, 1) / 72.0;
    const double w = shown.width() * scale;
    const double h = shown.height() * scale;
    if (w * h > OCR_MAX_PIXELS)
        scale *= std::sqrt(OCR_MAX_PIXELS / (w * h));
    const double side = std::max(shown.width(), shown.height()) * scale;
    if (side > OCR_MAX_SIDE)
        scale *= OCR_MAX_SIDE / side;
    return scale;
}

// MuPDF hands Leptonica its own allocator while it recognizes a page, for the whole
// process, and refuses a second page meanwhile: pages are recognized one at a time
// (exclusive), and no other Tesseract work may allocate then. Orientation checks keep to
// the standard allocator and run side by side (shared).
std::shared_mutex& engine_lock()
{
    static std::shared_mutex lock;
    return lock;
}

// Orientation engines, loaded once each (loading costs about a sixth of a page's check)
// and lent to one thread at a time. They live until the process ends.
class OrientationEngines {
public:
    using Api = std::unique_ptr<tesseract::TessBaseAPI>;

    // One loaded from the folder, or null when it has no orientation data.
    Api take(const QString& tessdata)
    {
        // Loading sets Tesseract's process-wide settings too: one thread loads at a time.
        const std::lock_guard lock(mutex_);
        if (folder_ == tessdata && !idle_.empty()) {
            Api api = std::move(idle_.back());
            idle_.pop_back();
            return api;
        }
        if (!QFile::exists(tessdata + QStringLiteral("/osd.traineddata")))
            return nullptr;
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(QFile::encodeName(tessdata).constData(), "osd", tesseract::OEM_TESSERACT_ONLY) != 0)
            return nullptr;
        api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
        // Its notes ("Too few characters") would go to the terminal.
#ifdef _WIN32
        api->SetVariable("debug_file", "NUL");
#else
        api->SetVariable("debug_file", "/dev/null");
#endif
        return api;
    }

    void give_back(const QString& tessdata, Api api)
    {
        const std::lock_guard lock(mutex_);
        if (folder_ != tessdata) {
            idle_.clear();
            folder_ = tessdata;
        }
        idle_.push_back(std::move(api));
    }

private:
    std::mutex mutex_;
    QString folder_;
    std::vector<Api> idle_;
};

bool is_blank(int c) { return c == 0 || (c <= 0xFFFF && QChar(char16_t(c)).isSpace()); }

QString char_text(int c) { return QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1); }

QRectF to_unrotated(const fz_rect& device, const fz_matrix& back)
{
    return detail::rect_of(fz_transform_rect(device, back)).normalized();
}

void collect(fz_stext_page* text, const fz_matrix& back, OcrPage& out)
{
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        QString block_text;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            if (l != b->u.t.first_line)
                block_text += QLatin1Char('\n');
            QString word;
            fz_rect box = fz_empty_rect;
            auto finish = [&] {
                if (!word.isEmpty())
                    out.words.append({to_unrotated(box, back), word});
                word.clear();
                box = fz_empty_rect;
            };
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                block_text += is_blank(ch->c) ? QStringLiteral(" ") : char_text(ch->c);
                if (is_blank(ch->c)) {
                    finish();
                    continue;
                }
                word += char_text(ch->c);
                box = fz_union_rect(box, fz_rect_from_quad(ch->quad));
            }
            finish();
        }
        out.blocks.append({to_unrotated(b->bbox, back), block_text});
    }
}

}  // namespace

OcrPage ocr_page(const Document& doc, int index, const OcrRequest& request)
{
    const int rotation = page_rotation(doc, index);
    const float scale = float(bounded_scale(doc.page_bounds(index), request.dpi));
    const QByteArray language = request.language.toUtf8();
    const QByteArray datadir = QFile::encodeName(request.tessdata);
    const char* lang = language.constData();
    const char* dir = datadir.isEmpty() ? nullptr : datadir.constData();
    Abort abort{&request.keep_going};

    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    fz_device* text_dev = nullptr;
    fz_device* ocr = nullptr;
    fz_matrix back = fz_identity;
    bool done = false;
    std::unique_lock one_at_a_time(engine_lock());
    try {
        guarded(
            [&](fz_context* c) {
                page = fz_load_page(c, d, index);
                const fz_matrix ctm = fz_scale(scale, scale);
                const fz_rect shown = fz_bound_page(c, page);
                // The text page comes in device pixels; back leads to unrotated points.
                back = fz_concat(fz_scale(1 / scale, 1 / scale), detail::derotation(c, page, rotation));
                fz_stext_options opts{};
                opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE;
                text = fz_new_stext_page(c, fz_transform_rect(shown, ctm));
                text_dev = fz_new_stext_device(c, text, &opts);
                ocr = fz_new_ocr_device(c, text_dev, ctm, shown, 1, lang, dir, ocr_progress, &abort);
                fz_run_page_contents(c, page, ocr, ctm, nullptr);
                fz_close_device(c, ocr);
                fz_close_device(c, text_dev);
                done = true;
            },
            [&](fz_context* c) {
                fz_drop_device(c, ocr);
                fz_drop_device(c, text_dev);
                fz_drop_page(c, page);
                if (!done)
                    fz_drop_stext_page(c, text);
            });
    } catch (const MupdfError&) {
        one_at_a_time.unlock();
        if (abort.stopped) {
            OcrPage stopped;
            stopped.aborted = true;
            return stopped;
        }
        throw;
    }
    one_at_a_time.unlock();
    OcrPage out;
    collect(text, back, out);
    fz_drop_stext_page(ctx(), text);
    out.aborted = abort.stopped;
    return out;
}

std::optional<TextOrientation> detect_orientation(const unsigned char* gray, int width, int height, int stride,
                                                  int dpi, const QString& tessdata)
{
    if (!gray || width <= 0 || height <= 0)
        return std::nullopt;
    static OrientationEngines engines;
    const std::shared_lock beside_others(engine_lock());
    OrientationEngines::Api api = engines.take(tessdata);
    if (!api)
        return std::nullopt;
    api->SetImage(gray, width, height, 1, stride);
    api->SetSourceResolution(dpi);
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float script_confidence = 0;
    const bool found = api->DetectOrientationScript(&degrees, &confidence, &script, &script_confidence);
    api->Clear();
    engines.give_back(tessdata, std::move(api));
    if (!found)
        return std::nullopt;
    // Tesseract gives how far the text is turned counterclockwise.
    return TextOrientation{(360 - degrees) % 360, confidence};
}

std::optional<QByteArray> winansi_bytes(const QString& text)
{
    QByteArray out;
    for (const char32_t c : text.toUcs4()) {
        const int b = c < 0x80 ? int(c) : fz_windows_1252_from_unicode(int(c));
        if (b <= 0 || b > 255)
            return std::nullopt;
        out.append(char(b));
    }
    return out;
}

double helvetica_width(const QString& text)
{
    const QList<uint> codes = text.toUcs4();
    fz_font* font = nullptr;
    float width = 0;
    const uint* data = codes.constData();
    const int n = int(codes.size());
    guarded(
        [&](fz_context* c) {
            font = fz_new_base14_font(c, "Helvetica");
            for (int i = 0; i < n; ++i)
                width += fz_advance_glyph(c, font, fz_encode_character(c, font, int(data[i])), 0);
        },
        [&](fz_context* c) { fz_drop_font(c, font); });
    return width;
}

std::array<double, 6> unrotated_to_user(const Document& doc, int index)
{
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_matrix m = fz_identity;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            pdf_page* p = pdf_page_from_fz_page(c, page);
            if (!p)
                fz_throw(c, FZ_ERROR_ARGUMENT, "not a PDF page");
            fz_rect mediabox;
            fz_matrix page_ctm;
            pdf_page_transform(c, p, &mediabox, &page_ctm);
            m = fz_concat(fz_invert_matrix(detail::derotation(c, page, rotation)), fz_invert_matrix(page_ctm));
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    return {m.a, m.b, m.c, m.d, m.e, m.f};
}

Obj add_rgb_image(const Document& doc, const RgbPixels& pixels)
{
    pdf_document* pdf = doc.pdf();
    fz_pixmap* pix = nullptr;
    fz_image* image = nullptr;
    pdf_obj* ref = nullptr;
    const unsigned char* src = reinterpret_cast<const unsigned char*>(pixels.samples.constData());
    const int w = pixels.width;
    const int h = pixels.height;
    const int stride = pixels.stride;
    guarded(
        [&](fz_context* c) {
            pix = fz_new_pixmap(c, fz_device_rgb(c), w, h, nullptr, 0);
            unsigned char* dst = fz_pixmap_samples(c, pix);
            const ptrdiff_t dst_stride = fz_pixmap_stride(c, pix);
            for (int y = 0; y < h; ++y)
                std::memcpy(dst + y * dst_stride, src + ptrdiff_t(y) * stride, size_t(w) * 3);
            image = fz_new_image_from_pixmap(c, pix, nullptr);
            ref = pdf_add_image(c, pdf, image);
        },
        [&](fz_context* c) {
            fz_drop_image(c, image);
            fz_drop_pixmap(c, pix);
        });
    return Obj::adopt(ref);
}

}  // namespace vivuruzoriz::mupdf

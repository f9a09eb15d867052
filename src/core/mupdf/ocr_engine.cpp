#include "core/mupdf/ocr_engine.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_unrotated.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

namespace vivuruzoriz::mupdf {
namespace {

// Tesseract counts the first pass, where LSTM engines read the page line by line, as the
// first 70 of its 100.
constexpr double LINE_PASS_PERCENT = 70.0;

struct Abort {
    const std::function<bool(double)>* keep_going = nullptr;
    const tesseract::ETEXT_DESC* monitor = nullptr;
    bool stopped = false;
};

// Tesseract asks this before each line (each word for its older engine); true stops the
// page. No exception may pass.
bool cancel_page(void* arg, int)
{
    auto* abort = static_cast<Abort*>(arg);
    if (abort->stopped || !abort->keep_going || !*abort->keep_going)
        return abort->stopped;
    const double part = std::clamp(abort->monitor->progress / LINE_PASS_PERCENT, 0.0, 1.0);
    try {
        abort->stopped = !(*abort->keep_going)(part);
    } catch (...) {
        abort->stopped = true;
    }
    return abort->stopped;
}

// Tesseract's network layers each ask OpenMP for four threads through a num_threads clause,
// which omp_set_num_threads can't lower; only the thread limit caps them. Pages are read
// side by side already, one per thread, and extra threads spinning at OpenMP's barriers
// against each other and the other pages made a busy machine many times slower. A host
// teams region of one team sets the limit for this thread during the call only.
void on_this_thread_only(const std::function<void()>& work)
{
    std::exception_ptr failed;
// (GCC runs host teams from version 9 on, while still naming OpenMP 4.5 in _OPENMP.)
#if defined(_OPENMP) && (_OPENMP >= 201811 || (defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 9))
#pragma omp teams num_teams(1) thread_limit(1)
#endif
    {
        try {
            work();
        } catch (...) {
            failed = std::current_exception();
        }
    }
    if (failed)
        std::rethrow_exception(failed);
}

[[noreturn]] void engine_failure(const char* what)
{
    const QString detail = QString::fromLatin1(what);
    throw MupdfError(FZ_ERROR_LIBRARY, library_error_sentence(FZ_ERROR_LIBRARY, detail), detail);
}

// Lowers the scale (pixels per point) so the rendered picture stays within what Tesseract
// can take.
double bounded_scale(const QRectF& shown, double scale)
{
    const double w = shown.width() * scale;
    const double h = shown.height() * scale;
    if (w * h > OCR_MAX_PIXELS)
        scale *= std::sqrt(OCR_MAX_PIXELS / (w * h));
    const double side = std::max(shown.width(), shown.height()) * scale;
    if (side > OCR_MAX_SIDE)
        scale *= OCR_MAX_SIDE / side;
    return scale;
}

// Loading an engine sets Tesseract's process-wide settings: one engine loads at a time.
// Engines already loaded work side by side, each on one thread. (MuPDF's own OCR is not
// used: it hands Leptonica MuPDF's allocator for the whole process while it works.)
std::mutex& loading_lock()
{
    static std::mutex lock;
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
        const std::lock_guard lock(mutex_);
        if (folder_ == tessdata && !idle_.empty()) {
            Api api = std::move(idle_.back());
            idle_.pop_back();
            return api;
        }
        if (!QFile::exists(tessdata + QStringLiteral("/osd.traineddata")))
            return nullptr;
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        const std::lock_guard loading(loading_lock());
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

// What a page draws, told apart as far as recognition cares: its pictures, and whether
// anything else shows (lines, shadings, visible text; invisible text does not).
struct MarksDevice {
    fz_device super;
    int pictures;
    int others;
    int width;   // the last picture's pixels
    int height;
    fz_matrix ctm;  // and where it goes
};

void mark_picture(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params)
{
    auto* d = reinterpret_cast<MarksDevice*>(dev);
    ++d->pictures;
    d->width = image->w;
    d->height = image->h;
    d->ctm = ctm;
}

void mark_other(MarksDevice* d) { ++d->others; }
void mark_path(fz_context*, fz_device* dev, const fz_path*, int, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params)
{
    mark_other(reinterpret_cast<MarksDevice*>(dev));
}
void mark_stroke(fz_context*, fz_device* dev, const fz_path*, const fz_stroke_state*, fz_matrix, fz_colorspace*,
                 const float*, float, fz_color_params)
{
    mark_other(reinterpret_cast<MarksDevice*>(dev));
}
void mark_text(fz_context*, fz_device* dev, const fz_text*, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params)
{
    mark_other(reinterpret_cast<MarksDevice*>(dev));
}
void mark_stroke_text(fz_context*, fz_device* dev, const fz_text*, const fz_stroke_state*, fz_matrix, fz_colorspace*,
                      const float*, float, fz_color_params)
{
    mark_other(reinterpret_cast<MarksDevice*>(dev));
}
void mark_shade(fz_context*, fz_device* dev, fz_shade*, fz_matrix, float, fz_color_params)
{
    mark_other(reinterpret_cast<MarksDevice*>(dev));
}
void mark_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params)
{
    mark_other(reinterpret_cast<MarksDevice*>(dev));
}

// Pixels per point at which a page that is one picture (a scan) shows that picture's own
// pixels, or none for any other page. Read at such a scale the picture is neither blown up
// to a resolution of the page's size nor thinned out.
std::optional<double> picture_scale(fz_context* c, fz_display_list* list, const fz_rect& shown)
{
    MarksDevice* dev = reinterpret_cast<MarksDevice*>(fz_new_device_of_size(c, sizeof(MarksDevice)));
    dev->super.fill_image = mark_picture;
    dev->super.fill_path = mark_path;
    dev->super.stroke_path = mark_stroke;
    dev->super.fill_text = mark_text;
    dev->super.stroke_text = mark_stroke_text;
    dev->super.fill_shade = mark_shade;
    dev->super.fill_image_mask = mark_mask;
    fz_try(c) {
        fz_run_display_list(c, list, &dev->super, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(c, &dev->super);
    }
    fz_always(c) {
        fz_drop_device(c, &dev->super);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
    if (dev->pictures != 1 || dev->others != 0 || dev->width <= 0 || dev->height <= 0)
        return std::nullopt;
    // A picture that covers less than half the page is a figure on a page, not the page.
    const fz_rect placed = fz_intersect_rect(fz_transform_rect(fz_unit_rect, dev->ctm), shown);
    const double page_area = double(shown.x1 - shown.x0) * (shown.y1 - shown.y0);
    if (fz_is_empty_rect(placed) || page_area <= 0 ||
        double(placed.x1 - placed.x0) * (placed.y1 - placed.y0) < 0.5 * page_area)
        return std::nullopt;
    const double across = std::hypot(dev->ctm.a, dev->ctm.b);
    const double down = std::hypot(dev->ctm.c, dev->ctm.d);
    if (across <= 0 || down <= 0)
        return std::nullopt;
    // The finer direction wins: no pixel of the picture is lost.
    return std::max(dev->width / across, dev->height / down);
}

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

OcrEngine::OcrEngine(const QString& tessdata, const QString& language)
    : tessdata_(tessdata), language_(language.isEmpty() ? QStringLiteral("eng") : language),
      api_(std::make_unique<tesseract::TessBaseAPI>())
{
    const QByteArray dir = QFile::encodeName(tessdata);
    const QByteArray lang = language_.toUtf8();
    const std::lock_guard loading(loading_lock());
    if (api_->Init(dir.isEmpty() ? nullptr : dir.constData(), lang.constData(), tesseract::OEM_DEFAULT) != 0)
        engine_failure("Tesseract initialisation failed");
    // Tesseract's own layout analysis finds the columns and blocks, so a two-column page is
    // read column by column (its API would otherwise take the page as one block of text).
    api_->SetPageSegMode(tesseract::PSM_AUTO);
}

OcrEngine::~OcrEngine()
{
    if (api_)
        api_->End();
}

OcrSource OcrSource::record(const Document& doc, int index, int dpi)
{
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_display_list* list = nullptr;
    fz_rect shown{};
    fz_matrix back = fz_identity;
    std::optional<double> own;
    float scale = 1;
    bool recorded = false;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            shown = fz_bound_page(c, page);
            list = fz_new_display_list_from_page_contents(c, page);
            // A scan is read from its own pixels, at the resolution they have on the page.
            own = picture_scale(c, list, shown);
            scale = float(bounded_scale(detail::rect_of(shown), own.value_or(std::max(dpi, 1) / 72.0)));
            // Recognition works in device pixels; back leads to unrotated points.
            back = fz_concat(fz_scale(1 / scale, 1 / scale), detail::derotation(c, page, rotation));
            recorded = true;
        },
        [&](fz_context* c) {
            fz_drop_page(c, page);
            if (!recorded)
                fz_drop_display_list(c, std::exchange(list, nullptr));
        });
    OcrSource out;
    out.list_ = std::shared_ptr<fz_display_list>(list, [](fz_display_list* l) {
        if (fz_context* c = drop_ctx())
            fz_drop_display_list(c, l);
    });
    out.scale_ = scale;
    out.shown_ = detail::rect_of(shown);
    out.back_ = {back.a, back.b, back.c, back.d, back.e, back.f};
    return out;
}

double OcrSource::pixels() const
{
    return shown_.width() * scale_ * shown_.height() * scale_;
}

namespace {

// A recognized word: its box in device pixels, widened by a pixel all round, and its letters.
struct WordRecord {
    std::array<int, 4> box;
    std::vector<int> chars;
};

// The words as Tesseract splits them, each letter the first character of its symbol.
std::vector<WordRecord> read_words(tesseract::TessBaseAPI& api)
{
    std::vector<WordRecord> words;
    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return words;
    while (!it->Empty(tesseract::RIL_BLOCK)) {
        if (it->Empty(tesseract::RIL_WORD)) {
            it->Next(tesseract::RIL_WORD);
            continue;
        }
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        it->BoundingBox(tesseract::RIL_WORD, &x0, &y0, &x1, &y1);
        const std::array<int, 4> box{x0 - 1, y0 - 1, x1 + 1, y1 + 1};
        do {
            const std::unique_ptr<char[]> graph(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            if (graph && graph[0] != 0) {
                int unicode = 0;
                fz_chartorune(&unicode, graph.get());
                if (words.empty() || words.back().box != box)
                    words.push_back({box, {}});
                words.back().chars.push_back(unicode);
            }
            it->Next(tesseract::RIL_SYMBOL);
        } while (!it->Empty(tesseract::RIL_BLOCK) && !it->IsAtBeginningOf(tesseract::RIL_WORD));
    }
    return words;
}

}  // namespace

OcrPage OcrSource::recognize(OcrEngine& engine, const std::function<bool(double)>& keep_going) const
{
    fz_display_list* list = list_.get();
    const fz_matrix ctm = fz_scale(scale_, scale_);
    const fz_rect shown{float(shown_.left()), float(shown_.top()), float(shown_.right()), float(shown_.bottom())};
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    int resolution = 1;
    bool drawn = false;
    guarded(
        [&](fz_context* c) {
            fz_irect box = fz_round_rect(fz_transform_rect(shown, ctm));
            // Rows of whole 32-bit words, as Leptonica keeps them.
            box.x1 += (4 - (box.x1 - box.x0)) & 3;
            pix = fz_new_pixmap_with_bbox(c, fz_device_gray(c), box, nullptr, 0);
            fz_clear_pixmap(c, pix);
            const fz_point res = fz_transform_point_xy(72, 72, ctm);
            resolution = std::max(1, int(std::lround(std::fabs(res.y))));
            if (list) {
                dev = fz_new_draw_device(c, fz_identity, pix);
                fz_run_display_list(c, list, dev, ctm, fz_infinite_rect, nullptr);
                fz_close_device(c, dev);
            }
            drawn = true;
        },
        [&](fz_context* c) {
            fz_drop_device(c, dev);
            if (!drawn)
                fz_drop_pixmap(c, pix);
        });
    std::unique_ptr<fz_pixmap, void (*)(fz_pixmap*)> picture(pix, [](fz_pixmap* p) {
        if (fz_context* c = drop_ctx())
            fz_drop_pixmap(c, p);
    });

    // Tesseract's layout analysis, before the first line, can't be stopped: a stop asked
    // while the page was drawn is heard now.
    if (keep_going && !keep_going(0.0)) {
        OcrPage stopped;
        stopped.aborted = true;
        return stopped;
    }
    tesseract::TessBaseAPI& api = *engine.api();
    tesseract::ETEXT_DESC monitor;
    Abort abort{&keep_going, &monitor};
    monitor.cancel = &cancel_page;
    monitor.cancel_this = &abort;
    // Tesseract keeps a copy of its own: ours goes before the reading starts.
    api.SetImage(fz_pixmap_samples(ctx(), pix), fz_pixmap_width(ctx(), pix), fz_pixmap_height(ctx(), pix), 1,
                 int(fz_pixmap_stride(ctx(), pix)));
    picture.reset();
    api.SetSourceResolution(resolution);
    int code = -1;
    std::vector<WordRecord> words;
    on_this_thread_only([&] {
        code = api.Recognize(&monitor);
        if (code >= 0 && !abort.stopped)
            words = read_words(api);
    });
    api.Clear();
    if (abort.stopped) {
        OcrPage stopped;
        stopped.aborted = true;
        return stopped;
    }
    if (code < 0)
        engine_failure("OCR recognise failed");

    // The words become text in a text page the way the library's OCR makes it: each word's
    // box split evenly among its letters, in a monospaced font, so lines and blocks form as
    // they always have.
    const WordRecord* records = words.data();
    const std::size_t count = words.size();
    fz_font* font = nullptr;
    fz_text* text = nullptr;
    fz_stext_page* page = nullptr;
    fz_device* text_dev = nullptr;
    bool done = false;
    guarded(
        [&](fz_context* c) {
            font = fz_new_base14_font(c, "Courier");
            text = fz_new_text(c);
            for (std::size_t i = 0; i < count; ++i) {
                const WordRecord& w = records[i];
                const int len = int(w.chars.size());
                const float x0 = float(w.box[0]);
                const float y0 = float(w.box[1]);
                const float step = (float(w.box[2]) - x0) / float(len);
                float left = x0;
                for (int j = 0; j < len; ++j) {
                    const float right = left + step;
                    fz_matrix trm;
                    trm.a = 10.0f / 6 * (right - left);
                    trm.b = 0;
                    trm.c = 0;
                    trm.d = float(w.box[3]) - y0;
                    trm.e = left;
                    trm.f = y0;
                    fz_show_glyph(c, text, font, trm, w.chars[j], w.chars[j], 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
                    left = right;
                }
            }
            fz_stext_options opts{};
            opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE;
            page = fz_new_stext_page(c, fz_transform_rect(shown, ctm));
            text_dev = fz_new_stext_device(c, page, &opts);
            fz_ignore_text(c, text_dev, text, fz_identity);
            fz_close_device(c, text_dev);
            done = true;
        },
        [&](fz_context* c) {
            fz_drop_device(c, text_dev);
            fz_drop_text(c, text);
            fz_drop_font(c, font);
            if (!done)
                fz_drop_stext_page(c, page);
        });
    OcrPage out;
    const fz_matrix back{back_[0], back_[1], back_[2], back_[3], back_[4], back_[5]};
    collect(page, back, out);
    fz_drop_stext_page(ctx(), page);
    return out;
}

std::optional<double> page_picture_scale(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_display_list* list = nullptr;
    std::optional<double> own;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            list = fz_new_display_list_from_page_contents(c, page);
            own = picture_scale(c, list, fz_bound_page(c, page));
        },
        [&](fz_context* c) {
            fz_drop_display_list(c, list);
            fz_drop_page(c, page);
        });
    return own;
}

OcrPage ocr_page(const Document& doc, int index, const OcrRequest& request)
{
    const OcrSource source = OcrSource::record(doc, index, request.dpi);
    OcrEngine engine(request.tessdata, request.language);
    return source.recognize(engine, request.keep_going);
}

void release_ocr_memory()
{
    fz_empty_store(ctx());
    return_free_memory();
}

std::optional<TextOrientation> detect_orientation(const unsigned char* gray, int width, int height, int stride,
                                                  int dpi, const QString& tessdata, int bits)
{
    if (!gray || width <= 0 || height <= 0)
        return std::nullopt;
    static OrientationEngines engines;
    OrientationEngines::Api api = engines.take(tessdata);
    if (!api)
        return std::nullopt;
    // Tesseract takes 0 bytes a pixel for one bit a pixel.
    api->SetImage(gray, width, height, bits == 1 ? 0 : 1, stride);
    api->SetSourceResolution(dpi);
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float script_confidence = 0;
    bool found = false;
    on_this_thread_only(
        [&] { found = api->DetectOrientationScript(&degrees, &confidence, &script, &script_confidence); });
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

/*
 * Runs a content stream through MuPDF's interpreter into a device that paints nothing and gathers
 * the Unicode values of the glyphs, filed under the layers open at that moment. The interpreter
 * calls the callbacks, which reach one shared Collected through the device's out pointer: the
 * layer callbacks push and pop its stack, and the text callbacks append to the run for that stack.
 * The runs become Qt strings once the guarded block has ended.
 */
#include "core/mupdf/drawn_text.h"

#include "core/mupdf/guard.h"

#include <string>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

// What the device collects, outside MuPDF's blocks: callbacks add to it and never throw.
struct Collected {
    std::vector<std::string> open;  // layer names, outermost first
    struct Run {
        std::vector<std::string> layers;
        std::u32string letters;
    };
    // One run per distinct stack: text under A, then B, then A again gives two runs, the first
    // holding both pieces from A.
    std::vector<Run> runs;
    bool failed = false;

    void letters_of(const fz_text* text) noexcept
    {
        try {
            Run* run = nullptr;
            // The whole stack must match, so text in B inside A stays apart from text directly in
            // A.
            for (Run& r : runs)
                if (r.layers == open)
                    run = &r;
            if (!run) {
                runs.push_back({open, {}});
                run = &runs.back();
            }
            // Items with no character of their own carry -1 and are skipped; the cast would turn
            // that into an invalid code point.
            for (const fz_text_span* span = text ? text->head : nullptr; span; span = span->next)
                for (int i = 0; i < span->len; ++i)
                    if (span->items[i].ucs > 0)
                        run->letters += char32_t(span->items[i].ucs);
            // A space between show operations keeps words of two runs apart.
            run->letters += U' ';
        } catch (...) {
            failed = true;
        }
    }
};

// super must stay the first member, because collected() casts the device pointer back to this
// type. No constructor runs on this memory, so members must be plain data.
struct LetterDevice {
    fz_device super;
    Collected* out;
};

Collected* collected(fz_device* dev) { return reinterpret_cast<LetterDevice*>(dev)->out; }

void drawn(fz_context* c, fz_device* dev, const fz_text* text)
{
    Collected* out = collected(dev);
    out->letters_of(text);
    // fz_throw jumps without unwinding C++ frames, so it is raised here, after letters_of has
    // returned and its handler has ended.
    if (out->failed)
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory reading the drawn text");
}

void fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params)
{
    drawn(c, dev, text);
}

void stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix,
                 fz_colorspace*, const float*, float, fz_color_params)
{
    drawn(c, dev, text);
}

void clip_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix, fz_rect) { drawn(c, dev, text); }

void clip_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix, fz_rect)
{
    drawn(c, dev, text);
}

// Invisible text is text all the same: every reader extracts it.
void ignore_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix) { drawn(c, dev, text); }

void begin_layer(fz_context* c, fz_device* dev, const char* name)
{
    Collected* out = collected(dev);
    try {
        // A null name still pushes an entry, so that the matching end_layer doesn't pop an outer
        // layer.
        out->open.emplace_back(name ? name : "");
    } catch (...) {
        out->failed = true;
    }
    if (out->failed)
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory reading the drawn text");
}

void end_layer(fz_context*, fz_device* dev)
{
    Collected* out = collected(dev);
    if (!out->open.empty())
        out->open.pop_back();
}

}  // namespace

QList<DrawnText> drawn_text(const Document& doc, const Obj& contents, const Obj& resources)
{
    pdf_document* p = doc.pdf();
    if (!p || !contents)
        return {};
    Collected found;
    Collected* out = &found;
    // Both start null so that the cleanup can drop them whichever step failed.
    LetterDevice* dev = nullptr;
    pdf_processor* proc = nullptr;
    pdf_obj* stm = contents.raw();
    pdf_obj* res = resources.raw();
    guarded(
        [&](fz_context* c) {
            dev = reinterpret_cast<LetterDevice*>(fz_new_device_of_size(c, sizeof(LetterDevice)));
            dev->out = out;
            dev->super.fill_text = fill_text;
            dev->super.stroke_text = stroke_text;
            dev->super.clip_text = clip_text;
            dev->super.clip_stroke_text = clip_stroke_text;
            dev->super.ignore_text = ignore_text;
            dev->super.begin_layer = begin_layer;
            dev->super.end_layer = end_layer;
            dev->super.hints = FZ_DONT_DECODE_IMAGES;
            // No usage: the interpreter hides nothing for an optional-content group.
            proc = pdf_new_run_processor(c, p, &dev->super, fz_identity, -1, nullptr, nullptr, nullptr, nullptr);
            pdf_process_contents(c, proc, p, res, stm, nullptr, nullptr);
            // The processor closes before the device, since closing it can still send calls there.
            pdf_close_processor(c, proc);
            fz_close_device(c, &dev->super);
        },
        [&](fz_context* c) {
            pdf_drop_processor(c, proc);
            fz_drop_device(c, dev ? &dev->super : nullptr);
        });
    QList<DrawnText> texts;
    for (const Collected::Run& run : found.runs) {
        DrawnText t;
        for (const std::string& name : run.layers)
            t.layers.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
        // Shows of "Hi" and "yo" in one layer give "Hi yo ", with the trailing space kept.
        t.text = QString::fromUcs4(run.letters.data(), qsizetype(run.letters.size()));
        texts.append(t);
    }
    return texts;
}

}  // namespace vivuruzoriz::mupdf

/*
 * Relays one run of a page to one or two MuPDF devices and, when given a sieve, decides which
 * ActualText spans those devices get to see. The sieve works over two runs: the first passes every
 * span on while noting each ActualText with the letters drawn inside it, sift() then judges the
 * notes, and the next run withholds the rejected openings and their closings. What is drawn inside
 * a withheld span still goes through. Verdicts are matched to spans by counting alone, so both
 * runs must meet the ActualText spans in the same order. Sieve methods never throw; they record a
 * failure, which the device callbacks turn into a MuPDF error.
 */
#include "core/mupdf/text_fanout.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace vivuruzoriz::mupdf::detail {
namespace {

// Letters a reading can be compared by: compatibility forms and ligatures taken apart,
// case folded, mirrored brackets taken as one; spaces, format characters, combining marks and letters with no meaning of
// their own (private use, U+FFFD, controls) left out.
std::u32string comparable(const std::u32string& letters)
{
    // KC form splits a ligature (U+FB01 becomes "fi") but also composes: "e" followed by U+0301
    // becomes one accented letter and is kept. The mark filter below therefore drops only marks
    // still standing alone after this step.
    const QString folded = QString::fromUcs4(letters.data(), qsizetype(letters.size()))
                               .normalized(QString::NormalizationForm_KC)
                               .toCaseFolded();
    std::u32string out;
    for (const uint u : folded.toUcs4()) {
        // U+FFFD needs its own test because Unicode classes it as a symbol, which the category
        // switch would keep.
        if (u == 0xFFFD || QChar::isSpace(u))
            continue;
        switch (QChar::category(u)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            continue;
        default:
            // A bracket of a right-to-left run is drawn as its mirror image.
            out += char32_t(std::min<uint>(u, QChar::mirroredChar(u)));
        }
    }
    // Sorting makes the result a multiset that std::includes can search; repeats stay, so a letter
    // drawn twice must also be read twice. The original order is lost, which is what lets
    // reordered text match.
    std::sort(out.begin(), out.end());
    return out;
}

// An ActualText stands for its letters when it is empty (it hides them), when none of them
// has a meaning of its own to compare, or when it holds each of them: the same letters
// reordered, unshaped or with the ones a glyph drew without a code.
bool stands_for(const std::u32string& actual, const std::u32string& letters)
{
    const std::u32string a = comparable(actual);
    const std::u32string d = comparable(letters);
    // Inclusion runs one way: the reading may hold more than was drawn, never less. Drawn U+FB01
    // and "x" give f, i, x; a reading "fix 2" gives 2, f, i, x and stands, while "fx" lacks the i
    // and fails. A reading of blanks alone compares as empty and stands too.
    return a.empty() || d.empty() || std::includes(a.begin(), a.end(), d.begin(), d.end());
}

// Null text counts as an empty reading, which stands_for() accepts. Malformed UTF-8 becomes
// U+FFFD, which comparable() then ignores.
std::u32string utf32(const char* text)
{
    std::u32string out;
    for (const uint u : QString::fromUtf8(text ? text : "").toUcs4())
        out += char32_t(u);
    return out;
}

}  // namespace

// Ends the noting run and switches to withholding. True means at least one reading was rejected,
// so what the devices gathered during the noting run includes a reading that the next run would
// leave out. Calling it again straight away would lose the verdicts: the notes are gone by then,
// keep_ would become empty, and every span would pass.
bool ReadingSieve::sift()
{
    keep_.assign(noted_.size(), 1);
    bool any = false;
    for (size_t i = 0; i < noted_.size(); ++i)
        if (!stands_for(noted_[i].actual, noted_[i].letters)) {
            keep_[i] = 0;
            any = true;
        }
    noted_.clear();
    // Entries of open_ mean different things in the two phases, so spans left open by a run that
    // stopped early must not carry over.
    open_.clear();
    sifting_ = true;
    met_ = 0;
    return any;
}

// Returns whether to pass the opening on. open_ gets one entry for every span, of whatever kind,
// so that end() can pair closings with openings: while noting, an index into noted_ or -1 for a
// span that isn't ActualText; while sifting, 1 for passed and 0 for withheld. Exceptions stop here
// because the callers above are MuPDF's C code; the caller must check failed() afterwards.
bool ReadingSieve::begin(fz_metatext meta, const char* text) noexcept
{
    try {
        if (sifting_) {
            // Past what the first run met (it stopped early): passed on as MuPDF gives it.
            const bool pass = meta != FZ_METATEXT_ACTUALTEXT || met_ >= keep_.size() || keep_[met_];
            // Other kinds of span don't advance the count, since keep_ has entries for ActualText
            // alone. With keep_ = {1, 0, 1}, the second ActualText met is withheld whatever other
            // spans lie between.
            if (meta == FZ_METATEXT_ACTUALTEXT)
                ++met_;
            open_.push_back(pass ? 1 : 0);
            return pass;
        }
        if (meta == FZ_METATEXT_ACTUALTEXT) {
            noted_.push_back({utf32(text), {}});
            open_.push_back(int(noted_.size() - 1));
        } else {
            open_.push_back(-1);
        }
    } catch (...) {
        failed_ = true;
    }
    return true;
}

// Returns whether to pass the closing on, which must agree with what begin() answered for the same
// span, or the devices would see unbalanced spans.
bool ReadingSieve::end() noexcept
{
    // A closing without its opening is passed on: MuPDF lives with it.
    if (open_.empty())
        return true;
    const int last = open_.back();
    open_.pop_back();
    // A zero means withheld only while sifting; while noting it is the index of the first note.
    return !sifting_ || last != 0;
}

// Adds the drawn letters to every open ActualText, not just the innermost, so an outer reading is
// judged against all the text nested within it. Does nothing while sifting or when no ActualText
// is open.
void ReadingSieve::drawn(const fz_text* text) noexcept
{
    if (sifting_ || std::none_of(open_.cbegin(), open_.cend(), [](int i) { return i >= 0; }))
        return;
    try {
        std::u32string letters;
        for (const fz_text_span* span = text ? text->head : nullptr; span; span = span->next)
            for (int i = 0; i < span->len; ++i)
                if (span->items[i].ucs > 0)
                    letters += char32_t(span->items[i].ucs);
        for (const int i : open_)
            if (i >= 0)
                noted_[size_t(i)].letters += letters;
    } catch (...) {
        failed_ = true;
    }
}

namespace {

// The MuPDF device must stay the first member, because fan() casts the device pointer straight to
// this struct. The targets and the sieve are borrowed.
struct Fanout {
    fz_device super;
    fz_device* to[2];
    int count;
    int meta;  // marked-content spans open
    ReadingSieve* sieve;
};

Fanout* fan(fz_device* dev) { return reinterpret_cast<Fanout*>(dev); }

// Raises the sieve's failure as a MuPDF error only after drawn() has returned: fz_throw jumps out
// without running destructors, so no C++ object that needs one may be alive in this frame.
void noted(fz_context* c, fz_device* dev, const fz_text* text)
{
    ReadingSieve* sieve = fan(dev)->sieve;
    if (!sieve)
        return;
    sieve->drawn(text);
    if (sieve->failed())
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory noting the page's marked text");
}

// Runs the call once per target, with "to" naming the target and "dev" taken from the enclosing
// callback. Going through the fz_ functions skips callbacks a target doesn't have and keeps its
// own stack of clips and groups in step. If the first target throws, the second misses that call.
#define FAN_OUT(call)                            \
    for (int i = 0; i < fan(dev)->count; ++i) { \
        fz_device* to = fan(dev)->to[i];         \
        call;                                    \
    }

// Painted paths reach the targets only inside a marked-content span, so a target can't collect the
// page's other drawings through this device. Clip paths are always relayed, because each must be
// matched by a later pop_clip.
void fan_fill_path(fz_context* c, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params params)
{
    if (fan(dev)->meta > 0)
        FAN_OUT(fz_fill_path(c, to, path, even_odd, ctm, cs, color, alpha, params))
}

void fan_stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                     fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    if (fan(dev)->meta > 0)
        FAN_OUT(fz_stroke_path(c, to, path, stroke, ctm, cs, color, alpha, params))
}

void fan_clip_path(fz_context* c, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_rect scissor)
{
    FAN_OUT(fz_clip_path(c, to, path, even_odd, ctm, scissor))
}

void fan_clip_stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_rect scissor)
{
    FAN_OUT(fz_clip_stroke_path(c, to, path, stroke, ctm, scissor))
}

void fan_fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params params)
{
    noted(c, dev, text);
    FAN_OUT(fz_fill_text(c, to, text, ctm, cs, color, alpha, params))
}

void fan_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                     fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    noted(c, dev, text);
    FAN_OUT(fz_stroke_text(c, to, text, stroke, ctm, cs, color, alpha, params))
}

void fan_clip_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    noted(c, dev, text);
    FAN_OUT(fz_clip_text(c, to, text, ctm, scissor))
}

void fan_clip_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_rect scissor)
{
    noted(c, dev, text);
    FAN_OUT(fz_clip_stroke_text(c, to, text, stroke, ctm, scissor))
}

void fan_ignore_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    // Text that is placed but not painted also counts as drawn letters when a reading is judged.
    noted(c, dev, text);
    FAN_OUT(fz_ignore_text(c, to, text, ctm))
}

void fan_fill_shade(fz_context* c, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params params)
{
    FAN_OUT(fz_fill_shade(c, to, shade, ctm, alpha, params))
}

void fan_fill_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params)
{
    FAN_OUT(fz_fill_image(c, to, image, ctm, alpha, params))
}

void fan_fill_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                         const float* color, float alpha, fz_color_params params)
{
    FAN_OUT(fz_fill_image_mask(c, to, image, ctm, cs, color, alpha, params))
}

void fan_clip_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor)
{
    FAN_OUT(fz_clip_image_mask(c, to, image, ctm, scissor))
}

void fan_pop_clip(fz_context* c, fz_device* dev) { FAN_OUT(fz_pop_clip(c, to)) }

void fan_begin_mask(fz_context* c, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
                    fz_color_params params)
{
    FAN_OUT(fz_begin_mask(c, to, area, luminosity, cs, bc, params))
}

void fan_end_mask(fz_context* c, fz_device* dev, fz_function* fn) { FAN_OUT(fz_end_mask_tr(c, to, fn)) }

void fan_begin_group(fz_context* c, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                     int blendmode, float alpha)
{
    FAN_OUT(fz_begin_group(c, to, area, cs, isolated, knockout, blendmode, alpha))
}

void fan_end_group(fz_context* c, fz_device* dev) { FAN_OUT(fz_end_group(c, to)) }

// Text devices keep no tiles: the tile's content always runs.
int fan_begin_tile(fz_context* c, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
                   int id)
{
    FAN_OUT(fz_begin_tile_id(c, to, area, view, xstep, ystep, ctm, id))
    return 0;
}

void fan_end_tile(fz_context* c, fz_device* dev) { FAN_OUT(fz_end_tile(c, to)) }

void fan_render_flags(fz_context* c, fz_device* dev, int set, int clear) { FAN_OUT(fz_render_flags(c, to, set, clear)) }

void fan_set_default_colorspaces(fz_context* c, fz_device* dev, fz_default_colorspaces* spaces)
{
    FAN_OUT(fz_set_default_colorspaces(c, to, spaces))
}

void fan_begin_layer(fz_context* c, fz_device* dev, const char* name) { FAN_OUT(fz_begin_layer(c, to, name)) }

void fan_end_layer(fz_context* c, fz_device* dev) { FAN_OUT(fz_end_layer(c, to)) }

void fan_begin_structure(fz_context* c, fz_device* dev, fz_structure standard, const char* raw, int idx)
{
    FAN_OUT(fz_begin_structure(c, to, standard, raw, idx))
}

void fan_end_structure(fz_context* c, fz_device* dev) { FAN_OUT(fz_end_structure(c, to)) }

void fan_begin_metatext(fz_context* c, fz_device* dev, fz_metatext meta, const char* text)
{
    ReadingSieve* sieve = fan(dev)->sieve;
    const bool pass = !sieve || sieve->begin(meta, text);
    if (sieve && sieve->failed())
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory noting the page's marked text");
    // Counted even when the sieve withholds the span, so paths inside a rejected ActualText are
    // still relayed.
    ++fan(dev)->meta;
    if (pass)
        FAN_OUT(fz_begin_metatext(c, to, meta, text))
}

void fan_end_metatext(fz_context* c, fz_device* dev)
{
    ReadingSieve* sieve = fan(dev)->sieve;
    if (!sieve || sieve->end())
        FAN_OUT(fz_end_metatext(c, to))
    if (fan(dev)->meta > 0)
        --fan(dev)->meta;
}

#undef FAN_OUT

}  // namespace

// Needs a first device; second and sieve may be null, and without a sieve every span passes. Hints
// are read once here, so the targets' hints must be set beforehand. No close or drop callback is
// installed: the caller still has to close and drop both targets, and must keep them and the sieve
// alive while this device is in use.
fz_device* new_fanout(fz_context* c, fz_device* first, fz_device* second, ReadingSieve* sieve)
{
    Fanout* f = reinterpret_cast<Fanout*>(fz_new_device_of_size(c, sizeof(Fanout)));
    f->to[0] = first;
    f->to[1] = second;
    f->count = second ? 2 : 1;
    f->meta = 0;
    f->sieve = sieve;
    fz_device* dev = &f->super;
    // Images are decoded only when every device wants them.
    dev->hints = first->hints & (second ? second->hints : first->hints);
    dev->fill_path = fan_fill_path;
    dev->stroke_path = fan_stroke_path;
    dev->clip_path = fan_clip_path;
    dev->clip_stroke_path = fan_clip_stroke_path;
    dev->fill_text = fan_fill_text;
    dev->stroke_text = fan_stroke_text;
    dev->clip_text = fan_clip_text;
    dev->clip_stroke_text = fan_clip_stroke_text;
    dev->ignore_text = fan_ignore_text;
    dev->fill_shade = fan_fill_shade;
    dev->fill_image = fan_fill_image;
    dev->fill_image_mask = fan_fill_image_mask;
    dev->clip_image_mask = fan_clip_image_mask;
    dev->pop_clip = fan_pop_clip;
    dev->begin_mask = fan_begin_mask;
    dev->end_mask = fan_end_mask;
    dev->begin_group = fan_begin_group;
    dev->end_group = fan_end_group;
    dev->begin_tile = fan_begin_tile;
    dev->end_tile = fan_end_tile;
    dev->render_flags = fan_render_flags;
    dev->set_default_colorspaces = fan_set_default_colorspaces;
    dev->begin_layer = fan_begin_layer;
    dev->end_layer = fan_end_layer;
    dev->begin_structure = fan_begin_structure;
    dev->end_structure = fan_end_structure;
    dev->begin_metatext = fan_begin_metatext;
    dev->end_metatext = fan_end_metatext;
    return dev;
}


}  // namespace vivuruzoriz::mupdf::detail

/*
 * Runs a page into MuPDF's structured text page with the page's own rotation undone, and can note
 * facts the text page doesn't keep. The notes are taken by swapping some of the text device's
 * callbacks for hooks that do their own work around a call to the saved original. The hooks reach
 * their shared TextHooks through a thread-local pointer, since MuPDF hands a callback no user
 * data. The run installs that pointer, makes the device, swaps its callbacks, runs and closes it,
 * and copies the notes out before a guard object frees them.
 */
#include "core/mupdf/stext_unrotated.h"

#include "core/mupdf/pages_edit.h"

#include <utility>

namespace vivuruzoriz::mupdf::detail {
namespace {

// Unrotated -> displayed for a page whose unrotated size is w x h.
fz_matrix rotation_matrix(int rotation, float w, float h)
{
    // With w 600, h 800 and rotation 90, a point maps to (800 - y, x): the corner (0, 0) goes to
    // (800, 0) and (600, 800) to (0, 600), so the result fills an 800 x 600 page. A rotation
    // outside the three cases counts as none.
    switch (rotation) {
    case 90: return fz_make_matrix(0, 1, -1, 0, h, 0);
    case 180: return fz_make_matrix(-1, 0, 0, -1, w, h);
    case 270: return fz_make_matrix(0, -1, 1, 0, 0, w);
    default: return fz_identity;
    }
}

// The text device's own text callbacks, called on after noting the clip the text runs under,
// and its structure callbacks, called on after noting where content went and before
// mending the links of the node they make.
struct TextHooks {
    // The unrotated page box that clips are measured against; filled in only when the caller asks
    // about narrowing.
    fz_rect page{};
    bool narrowed = false;
    // The saved originals. One stays null when its callback wasn't swapped or the device lacks it,
    // and then its hook isn't installed either.
    decltype(fz_device::fill_text) fill_text = nullptr;
    decltype(fz_device::stroke_text) stroke_text = nullptr;
    decltype(fz_device::clip_text) clip_text = nullptr;
    decltype(fz_device::clip_stroke_text) clip_stroke_text = nullptr;
    decltype(fz_device::ignore_text) ignore_text = nullptr;
    fz_stext_page* text = nullptr;
    // The blocks noted as filled, in MuPDF's memory: callbacks may only throw as MuPDF does.
    bool note = false;
    fz_stext_block** filled = nullptr;
    int filled_count = 0;
    int filled_room = 0;
    decltype(fz_device::begin_structure) begin_structure = nullptr;
    decltype(fz_device::end_structure) end_structure = nullptr;
    // The marked content's texts open while the page runs (an alternate text copied, any
    // other kind null), and the picture blocks drawn inside an alternate text with their
    // text; in MuPDF's memory.
    char** open_texts = nullptr;
    int open_count = 0;
    int open_room = 0;
    fz_stext_block** alt_blocks = nullptr;
    char** alt_texts = nullptr;
    int alt_count = 0;
    int alt_room = 0;
    decltype(fz_device::begin_metatext) begin_metatext = nullptr;
    decltype(fz_device::end_metatext) end_metatext = nullptr;
    decltype(fz_device::fill_image) fill_image = nullptr;
    decltype(fz_device::fill_image_mask) fill_image_mask = nullptr;
};
// One pointer per thread, so runs on different threads don't mix their notes.
thread_local TextHooks* t_hooks = nullptr;

void note_clip(fz_context* c, fz_device* dev)
{
    // The scissor must cover the page on all sides: on a page 600 wide, a clip that ends at 590
    // sets the flag even if no letter reaches that strip. Once set, the flag stays set for the
    // run.
    if (!fz_contains_rect(fz_device_current_scissor(c, dev), t_hooks->page))
        t_hooks->narrowed = true;
}

void hooked_fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params)
{
    note_clip(c, dev);
    t_hooks->fill_text(c, dev, text, ctm, cs, color, alpha, params);
}

void hooked_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    note_clip(c, dev);
    t_hooks->stroke_text(c, dev, text, stroke, ctm, cs, color, alpha, params);
}

void hooked_clip_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    note_clip(c, dev);
    t_hooks->clip_text(c, dev, text, ctm, scissor);
}

void hooked_clip_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                             fz_matrix ctm, fz_rect scissor)
{
    note_clip(c, dev);
    t_hooks->clip_stroke_text(c, dev, text, stroke, ctm, scissor);
}

void hooked_ignore_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    note_clip(c, dev);
    t_hooks->ignore_text(c, dev, text, ctm);
}

// The block content goes into now: the last of the level being filled.
void note_filled(fz_context* c, TextHooks& hooks)
{
    fz_stext_block* last = hooks.text->last_struct ? hooks.text->last_struct->last_block : hooks.text->last_block;
    // Structure nodes are skipped, as they hold content rather than being it. Just the newest
    // entry is compared, which is enough to drop repeats when several structure callbacks come in
    // a row with nothing drawn between them.
    if (!hooks.note || !last ||
        (last->type != FZ_STEXT_BLOCK_TEXT && last->type != FZ_STEXT_BLOCK_IMAGE && last->type != FZ_STEXT_BLOCK_VECTOR) ||
        (hooks.filled_count > 0 && hooks.filled[hooks.filled_count - 1] == last))
        return;
    // Room grows 64, 128, 256 and so on, and is updated after the realloc: if that throws, the old
    // array and its size still match and can be freed.
    if (hooks.filled_count == hooks.filled_room) {
        const int room = hooks.filled_room ? 2 * hooks.filled_room : 64;
        hooks.filled = fz_realloc_array(c, hooks.filled, room, fz_stext_block*);
        hooks.filled_room = room;
    }
    hooks.filled[hooks.filled_count++] = last;
}

// MuPDF links a new structure node in before the first block of its level or after the
// last without making it that level's first or last: its level's later content would be
// linked past it (and the node lost), and walks from the level's first block would miss it.
void hooked_begin_structure(fz_context* c, fz_device* dev, fz_structure standard, const char* raw, int idx)
{
    // Must come before the original call, which moves last_struct into the new node; the block
    // filled until now could no longer be found from there.
    note_filled(c, *t_hooks);
    t_hooks->begin_structure(c, dev, standard, raw, idx);
    fz_stext_struct* entered = t_hooks->text->last_struct;
    if (!entered || !entered->up)
        return;
    // The node entered is seen from two sides: `up` is its block in the outer level, `parent` is
    // the structure that owns that level, null when the level is the page itself.
    fz_stext_block* node = entered->up;
    fz_stext_struct* level = entered->parent;
    if (!node->prev) {
        if (level)
            level->first_block = node;
        else
            t_hooks->text->first_block = node;
    }
    if (!node->next && level)
        level->last_block = node;
}

void hooked_end_structure(fz_context* c, fz_device* dev)
{
    // Noted while last_struct is still the node being closed; the original call steps back out of
    // it.
    note_filled(c, *t_hooks);
    t_hooks->end_structure(c, dev);
}

// Only the callbacks the device has: MuPDF skips a missing one.
template <class Callback>
void hook(Callback& slot, Callback& saved, Callback replacement)
{
    // The replacement is chosen from the slot's old value, before the exchange overwrites it. A
    // hook can thus call its saved original without a null check.
    saved = std::exchange(slot, slot ? replacement : nullptr);
}

void hook_structure(fz_device* dev, TextHooks& hooks)
{
    hook(dev->begin_structure, hooks.begin_structure, hooked_begin_structure);
    hook(dev->end_structure, hooks.end_structure, hooked_end_structure);
}

void hook_text(fz_device* dev, TextHooks& hooks)
{
    hook(dev->fill_text, hooks.fill_text, hooked_fill_text);
    hook(dev->stroke_text, hooks.stroke_text, hooked_stroke_text);
    hook(dev->clip_text, hooks.clip_text, hooked_clip_text);
    hook(dev->clip_stroke_text, hooks.clip_stroke_text, hooked_clip_stroke_text);
    hook(dev->ignore_text, hooks.ignore_text, hooked_ignore_text);
}

void hooked_begin_metatext(fz_context* c, fz_device* dev, fz_metatext meta, const char* text)
{
    TextHooks& h = *t_hooks;
    if (h.open_count == h.open_room) {
        const int room = h.open_room ? 2 * h.open_room : 16;
        h.open_texts = fz_realloc_array(c, h.open_texts, room, char*);
        h.open_room = room;
    }
    // Other kinds of marked content push a null, so that each end pops the entry of its own begin.
    // The count goes up after the copy: if fz_strdup throws, the unset slot isn't counted and
    // won't be freed.
    h.open_texts[h.open_count] = meta == FZ_METATEXT_ALT && text ? fz_strdup(c, text) : nullptr;
    ++h.open_count;
    h.begin_metatext(c, dev, meta, text);
}

void hooked_end_metatext(fz_context* c, fz_device* dev)
{
    TextHooks& h = *t_hooks;
    // Freeing here is fine for pictures already noted, because note_alt makes its own copy of the
    // text.
    if (h.open_count > 0)  // a stray end is MuPDF's to live with
        fz_free(c, h.open_texts[--h.open_count]);
    h.end_metatext(c, dev);
}

// The block content goes into now.
fz_stext_block* current_block(const TextHooks& h)
{
    return h.text->last_struct ? h.text->last_struct->last_block : h.text->last_block;
}

// A picture block the device has just made takes the innermost alternate text open.
void note_alt(fz_context* c, TextHooks& h, fz_stext_block* before)
{
    // If the last block is still the one from before the call, the device made no block for this
    // picture and there is nothing to attach a text to.
    fz_stext_block* made = current_block(h);
    if (!made || made == before || made->type != FZ_STEXT_BLOCK_IMAGE)
        return;
    const char* alt = nullptr;
    // Searches from the innermost entry outwards and passes over nulls: with "Chart", null open,
    // the picture gets "Chart".
    for (int i = h.open_count - 1; i >= 0 && !alt; --i)
        alt = h.open_texts[i];
    if (!alt)
        return;
    if (h.alt_count == h.alt_room) {
        const int room = h.alt_room ? 2 * h.alt_room : 8;
        // Both arrays share one room, raised after both have grown. A throw between the two leaves
        // the first larger than recorded, which does no harm.
        h.alt_blocks = fz_realloc_array(c, h.alt_blocks, room, fz_stext_block*);
        h.alt_texts = fz_realloc_array(c, h.alt_texts, room, char*);
        h.alt_room = room;
    }
    // The text is stored before the count goes up, so a failed copy leaves no half-filled pair.
    h.alt_texts[h.alt_count] = fz_strdup(c, alt);
    h.alt_blocks[h.alt_count++] = made;
}

void hooked_fill_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                       fz_color_params params)
{
    // Taken before the original call, as afterwards a new block can't be told from an old one.
    fz_stext_block* before = current_block(*t_hooks);
    t_hooks->fill_image(c, dev, image, ctm, alpha, params);
    note_alt(c, *t_hooks, before);
}

void hooked_fill_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                            const float* color, float alpha, fz_color_params params)
{
    fz_stext_block* before = current_block(*t_hooks);
    t_hooks->fill_image_mask(c, dev, image, ctm, cs, color, alpha, params);
    note_alt(c, *t_hooks, before);
}

void hook_alts(fz_device* dev, TextHooks& hooks)
{
    hook(dev->begin_metatext, hooks.begin_metatext, hooked_begin_metatext);
    hook(dev->end_metatext, hooks.end_metatext, hooked_end_metatext);
    hook(dev->fill_image, hooks.fill_image, hooked_fill_image);
    hook(dev->fill_image_mask, hooks.fill_image_mask, hooked_fill_image_mask);
}

}  // namespace

fz_matrix derotation(fz_context* c, fz_page* page, int rotation)
{
    // MuPDF gives the box as displayed, so at 90 or 270 degrees its width is the unrotated height.
    // A box shown as 800 x 600 with rotation 90 gives w 600 and h 800. Just the box's size is
    // used, not its origin.
    const fz_rect shown = fz_bound_page(c, page);
    const bool sideways = rotation == 90 || rotation == 270;
    const float w = sideways ? shown.y1 - shown.y0 : shown.x1 - shown.x0;
    const float h = sideways ? shown.x1 - shown.x0 : shown.y1 - shown.y0;
    return fz_invert_matrix(rotation_matrix(rotation, w, h));
}

// The block pointers put in filled and alts belong to the returned page and are valid as long as
// it lives. Without FZ_STEXT_COLLECT_STRUCTURE in the options, filled comes back empty, because
// blocks are noted by the structure hooks and after a structured run.
StextPage unrotated_stext_page(const Document& doc, int index, const fz_stext_options& options, bool contents_only,
                               bool* narrowed, std::vector<fz_stext_block*>* filled, std::vector<BlockAlt>* alts)
{
    const bool structure = (options.flags & FZ_STEXT_COLLECT_STRUCTURE) != 0;
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_device* dev = nullptr;
    fz_stext_page* text = nullptr;
    // Tells the cleanup who owns the text page: until it is true a failure must drop it,
    // afterwards it goes to the caller.
    bool done = false;
    TextHooks hooks;
    hooks.note = filled != nullptr;
    // Runs on return and on a throw alike. It puts back the outer run's pointer, so runs may nest,
    // and frees the notes, including texts still open because the run failed or marked content
    // wasn't closed.
    struct Restore {
        TextHooks* outer;
        TextHooks& hooks;
        ~Restore()
        {
            t_hooks = outer;
            fz_context* c = ctx();
            fz_free(c, hooks.filled);
            for (int i = 0; i < hooks.open_count; ++i)
                fz_free(c, hooks.open_texts[i]);
            fz_free(c, hooks.open_texts);
            for (int i = 0; i < hooks.alt_count; ++i)
                fz_free(c, hooks.alt_texts[i]);
            fz_free(c, hooks.alt_texts);
            fz_free(c, hooks.alt_blocks);
        }
    } restore{std::exchange(t_hooks, narrowed || structure || alts ? &hooks : t_hooks), hooks};
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            const fz_matrix derotate = derotation(c, page, rotation);
            // The box is derotated too, so it matches the content: displayed 800 x 600 becomes 600
            // x 800.
            text = fz_new_stext_page(c, fz_transform_rect(fz_bound_page(c, page), derotate));
            dev = fz_new_stext_device(c, text, &options);
            if (narrowed) {
                hooks.page = text->mediabox;
                hook_text(dev, hooks);
            }
            // The structure and picture hooks read the text page, so it must be set before the
            // page runs.
            hooks.text = text;
            if (structure)
                hook_structure(dev, hooks);
            if (alts)
                hook_alts(dev, hooks);
            if (contents_only)
                fz_run_page_contents(c, page, dev, derotate, nullptr);
            else
                fz_run_page(c, page, dev, derotate, nullptr);
            fz_close_device(c, dev);
            // No structure callback follows the last content, so its block is noted here, once
            // closing has let the device finish.
            if (structure)
                note_filled(c, hooks);
            done = true;
        },
        [&](fz_context* c) {
            fz_drop_device(c, dev);
            fz_drop_page(c, page);
            if (!done)
                fz_drop_stext_page(c, text);
        });
    // Ownership is taken first: if filling the lists below throws, the page is still dropped.
    StextPage out(text);
    if (narrowed)
        *narrowed = hooks.narrowed;
    if (filled)
        filled->assign(hooks.filled, hooks.filled + hooks.filled_count);
    if (alts) {
        alts->clear();
        for (int i = 0; i < hooks.alt_count; ++i)
            alts->push_back({hooks.alt_blocks[i], QString::fromUtf8(hooks.alt_texts[i])});
    }
    return out;
}

}  // namespace vivuruzoriz::mupdf::detail

/*
 * Collects the ActualText spans of a page with their Alt text and the area of the text they cover.
 * A custom MuPDF device, Marks, listens while the page content runs: metatext calls open and close
 * spans on a small stack, and text calls widen the box of the spans open at that moment. Since
 * running a page is costly, may_hold_marks first searches its content streams for the operator
 * such spans need. marked_texts sets up the device, runs the page, copies the records into Qt
 * strings and only then frees everything.
 */
#include "core/mupdf/marked_text.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_unrotated.h"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

using detail::rect_of;

// Both strings are copies owned by the record and freed in free_records. alt stays null until an
// Alt is met, and box stays empty until text is drawn inside the span.
struct Record {
    char* actual;
    char* alt;
    fz_rect box;
};

// Nesting beyond this many levels is only counted, so the stack can be a fixed array.
constexpr int DEPTH = 64;

// Notes each ActualText span with the Alt of the same marked content and the bounds of the
// text drawn while it is open. MuPDF opens a span's ActualText first and its Alt right after.
struct Marks {
    // Has to stay the first member: MuPDF hands back an fz_device pointer, and marks() casts it to
    // the whole struct.
    fz_device super;
    Record* records;
    int count;
    int capacity;
    // Holds indices rather than pointers, because `records` may move when it grows.
    int open[DEPTH];  // per open metatext: its record, or -1
    int depth;
    int deeper;       // metatexts opened past DEPTH
    int last_actual;  // the record the previous call opened, or -1
};

Marks* marks(fz_device* dev) { return reinterpret_cast<Marks*>(dev); }

void drawn(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm)
{
    Marks* m = marks(dev);
    // Text drawn after an ActualText ends the chance of pairing it with an Alt that comes later.
    m->last_actual = -1;
    bool inside = false;
    // Measuring text is the expensive part, so it is skipped unless at least one open entry is a
    // real span.
    for (int i = 0; i < m->depth; ++i)
        inside = inside || m->open[i] >= 0;
    if (!inside)
        return;
    const fz_rect bounds = fz_bound_text(c, text, stroke, ctm);
    // Nested spans each get the text: what is drawn in an inner span also widens the outer one.
    for (int i = 0; i < m->depth; ++i)
        if (m->open[i] >= 0)
            m->records[m->open[i]].box = fz_union_rect(m->records[m->open[i]].box, bounds);
}

void marks_fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*,
                     float, fz_color_params)
{
    drawn(c, dev, text, nullptr, ctm);
}

void marks_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                       fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    drawn(c, dev, text, stroke, ctm);
}

void marks_clip_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect)
{
    drawn(c, dev, text, nullptr, ctm);
}

void marks_clip_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                            fz_matrix ctm, fz_rect)
{
    drawn(c, dev, text, stroke, ctm);
}

void marks_ignore_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    // Text that isn't painted still widens the box, so a span over an invisible text layer keeps
    // its place on the page.
    drawn(c, dev, text, nullptr, ctm);
}

void marks_begin_metatext(fz_context* c, fz_device* dev, fz_metatext meta, const char* text)
{
    Marks* m = marks(dev);
    // Levels past the limit leave the stack alone; marks_end_metatext takes them off `deeper`
    // again.
    if (m->depth >= DEPTH) {
        ++m->deeper;
        return;
    }
    // Read before it is reset: only the call directly after an ActualText sees its record number
    // here.
    const int after = m->last_actual;
    m->last_actual = -1;
    int record = -1;
    if (meta == FZ_METATEXT_ACTUALTEXT) {
        if (m->count == m->capacity) {
            const int grown = m->capacity ? 2 * m->capacity : 8;
            m->records = fz_realloc_array(c, m->records, grown, Record);
            // Updated after the reallocation has succeeded, so a throw leaves capacity in step
            // with the array.
            m->capacity = grown;
        }
        // Copied before count goes up, because fz_strdup can throw and free_records trusts every
        // entry below count.
        char* copy = fz_strdup(c, text ? text : "");
        m->records[m->count] = {copy, nullptr, fz_empty_rect};
        record = m->count++;
        m->last_actual = record;
    } else if (meta == FZ_METATEXT_ALT && after >= 0 && text && !m->records[after].alt) {
        m->records[after].alt = fz_strdup(c, text);
    }
    // Other kinds of metatext push -1, so that every end call pops exactly the entry its begin
    // call pushed.
    m->open[m->depth++] = record;
}

void marks_end_metatext(fz_context*, fz_device* dev)
{
    Marks* m = marks(dev);
    m->last_actual = -1;
    // The innermost levels close first. After 66 begins, depth is 64 and deeper is 2; the next two
    // ends bring deeper to 0, and only the third lowers depth.
    if (m->deeper > 0)
        --m->deeper;
    else if (m->depth > 0)
        --m->depth;
}

// The device knows nothing of these arrays, so this has to run before fz_drop_device frees the
// Marks that points to them.
void free_records(fz_context* c, Marks* m)
{
    if (!m)
        return;
    for (int i = 0; i < m->count; ++i) {
        fz_free(c, m->records[i].actual);
        fz_free(c, m->records[i].alt);
    }
    fz_free(c, m->records);
    m->records = nullptr;
    m->count = 0;
}

// Whether `stream` holds the BDC operator: marked content with properties, the only kind
// that can carry an ActualText.
bool holds_bdc(pdf_obj* stream)
{
    bool found = false;
    fz_buffer* data = nullptr;
    guarded(
        [&](fz_context* c) {
            data = pdf_load_stream(c, stream);
            unsigned char* bytes = nullptr;
            const size_t n = fz_buffer_storage(c, data, &bytes);
            // A plain byte search over the decoded stream. The letters may also turn up inside a
            // string, which merely costs an extra run of the page.
            found = std::string_view(reinterpret_cast<const char*>(bytes), n).find("BDC") != std::string_view::npos;
        },
        [&](fz_context* c) { fz_drop_buffer(c, data); });
    return found;
}

// Whether running the page's own content can meet a marked span: its content streams and
// those of the forms, tiling patterns and soft masks it draws hold a BDC, each read once.
// A Type3 font, whose glyphs are content too, counts as one; so does anything unreadable.
bool may_hold_marks(fz_page* page)
{
    // Two work lists: streams to search, and resource dictionaries still to walk. The objects are
    // borrowed from the document and are not dropped here.
    std::vector<pdf_obj*> streams;
    std::vector<pdf_obj*> resources;
    std::unordered_set<int> seen;
    const auto first_time = [&seen](pdf_obj* obj) {
        int num = 0;
        guarded([&](fz_context* c) { num = pdf_to_num(c, obj); });
        // Direct objects have number 0 and can't be told apart by it, so they always count as new.
        // One set serves streams, resources and forms alike.
        return num == 0 || seen.insert(num).second;
    };
    try {
        pdf_obj* contents = nullptr;
        pdf_obj* page_resources = nullptr;
        guarded([&](fz_context* c) {
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            if (pp) {
                contents = pdf_dict_get(c, pp->obj, PDF_NAME(Contents));
                page_resources = pdf_page_resources(c, pp);
            }
        });
        if (!contents && !page_resources)
            return true;  // not a PDF page: ask the content itself
        int parts = 0;
        bool array = false;
        guarded([&](fz_context* c) {
            array = pdf_is_array(c, contents);
            // Contents may be missing, a single stream or an array of streams, which gives 0, 1 or
            // the array's length.
            parts = array ? pdf_array_len(c, contents) : (contents ? 1 : 0);
        });
        for (int i = 0; i < parts; ++i) {
            pdf_obj* part = contents;
            if (array)
                guarded([&](fz_context* c) { part = pdf_array_get(c, contents, i); });
            if (first_time(part))
                streams.push_back(part);
        }
        if (page_resources)
            resources.push_back(page_resources);
        // Goes by index because the loop body appends the resources of forms it finds, and that
        // may move the vector's storage.
        for (std::size_t r = 0; r < resources.size(); ++r) {
            if (!first_time(resources[r]))
                continue;
            // Forms and tiling patterns draw content streams of their own, with their resources.
            bool type3 = false;
            std::vector<pdf_obj*> found;
            guarded([&](fz_context* c) {
                pdf_obj* res = resources[r];
                pdf_obj* fonts = pdf_dict_get(c, res, PDF_NAME(Font));
                for (int i = 0; i < pdf_dict_len(c, fonts); ++i)
                    type3 = type3 || pdf_name_eq(c, pdf_dict_get(c, pdf_dict_get_val(c, fonts, i), PDF_NAME(Subtype)),
                                                 PDF_NAME(Type3));
            });
            if (type3)
                return true;
            for (pdf_obj* kind : {PDF_NAME(XObject), PDF_NAME(Pattern), PDF_NAME(ExtGState)}) {
                int n = 0;
                guarded([&](fz_context* c) { n = pdf_dict_len(c, pdf_dict_get(c, resources[r], kind)); });
                for (int i = 0; i < n; ++i) {
                    pdf_obj* drawn = nullptr;
                    guarded([&](fz_context* c) {
                        pdf_obj* value = pdf_dict_get_val(c, pdf_dict_get(c, resources[r], kind), i);
                        if (kind == PDF_NAME(ExtGState)) {
                            pdf_obj* mask = pdf_dict_get(c, value, PDF_NAME(SMask));
                            // SMask can also be a name, as in /None, so only a dictionary is asked
                            // for its group G.
                            drawn = pdf_is_dict(c, mask) ? pdf_dict_get(c, mask, PDF_NAME(G)) : nullptr;
                        } else if (kind == PDF_NAME(XObject)) {
                            // Image XObjects carry samples, not operators, and are passed over.
                            drawn = pdf_name_eq(c, pdf_dict_get(c, value, PDF_NAME(Subtype)), PDF_NAME(Form)) ? value
                                                                                                          : nullptr;
                        } else {
                            // PatternType 1 is a tiling pattern with a content stream; shading
                            // patterns have none to search.
                            drawn = pdf_dict_get_int(c, value, PDF_NAME(PatternType)) == 1 ? value : nullptr;
                        }
                    });
                    if (drawn)
                        found.push_back(drawn);
                }
            }
            for (pdf_obj* form : found) {
                // Noted when met: a form whose resources name itself is walked once.
                if (!first_time(form))
                    continue;
                streams.push_back(form);
                pdf_obj* own = nullptr;
                guarded([&](fz_context* c) { own = pdf_dict_get(c, form, PDF_NAME(Resources)); });
                if (own)
                    resources.push_back(own);
            }
        }
        // Loading streams is left until the walk is over, so a Type3 font found on the way spares
        // the decoding.
        for (pdf_obj* stream : streams)
            if (holds_bdc(stream))
                return true;
        return false;
    } catch (const MupdfError&) {
        return true;
    }
}

}  // namespace

QList<MarkedText> marked_texts(const Document& doc, int index)
{
    // Used to build the matrix that undoes the page's rotation, so the boxes come out in unrotated
    // page coordinates.
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    Marks* m = nullptr;
    fz_matrix derotate = fz_identity;
    bool ready = false;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            derotate = detail::derotation(c, page, rotation);
            // The hooks get this same pointer back as their device. Fields that free_records and
            // the hooks rely on are set before any content runs.
            m = reinterpret_cast<Marks*>(fz_new_device_of_size(c, sizeof(Marks)));
            m->records = nullptr;
            m->count = 0;
            m->capacity = 0;
            m->depth = 0;
            m->deeper = 0;
            m->last_actual = -1;
            m->super.fill_text = marks_fill_text;
            m->super.stroke_text = marks_stroke_text;
            m->super.clip_text = marks_clip_text;
            m->super.clip_stroke_text = marks_clip_stroke_text;
            m->super.ignore_text = marks_ignore_text;
            m->super.begin_metatext = marks_begin_metatext;
            m->super.end_metatext = marks_end_metatext;
            // Only text is of interest, so the device asks for pictures not to be decoded.
            m->super.hints = FZ_DONT_DECODE_IMAGES;
            ready = true;
        },
        [&](fz_context* c) {
            // The cleanup runs on success too, when page and device are still needed. Only a
            // failed setup drops them here; otherwise the last guarded block does.
            if (!ready) {
                if (m)
                    fz_drop_device(c, &m->super);
                fz_drop_page(c, page);
            }
        });
    // A content that fails part way keeps the spans met so far, as the page's text does.
    std::optional<MupdfError> aborted;
    // Most pages hold no marked content at all: theirs isn't run again.
    try {
        if (may_hold_marks(page))
            guarded([&](fz_context* c) { fz_run_page_contents(c, page, &m->super, derotate, nullptr); });
    } catch (const MupdfError& e) {
        // An abort is remembered and thrown after the cleanup; other errors end the run quietly
        // with the records gathered until then.
        if (e.is_aborted())
            aborted = e;
    }
    QList<MarkedText> out;
    for (int i = 0; i < m->count; ++i) {
        const Record& r = m->records[i];
        // A span during which no text was drawn has no place on the page and is left out.
        if (fz_is_empty_rect(r.box))
            continue;
        out.append({QString::fromUtf8(r.actual), r.alt ? QString::fromUtf8(r.alt) : QString(), rect_of(r.box)});
    }
    // Comes after the strings were copied into `out`, because the cleanup frees the originals. The
    // records go first, then the device, then the page, even if closing the device fails.
    guarded([&](fz_context* c) { fz_close_device(c, &m->super); },
            [&](fz_context* c) {
                free_records(c, m);
                fz_drop_device(c, &m->super);
                fz_drop_page(c, page);
            });
    if (aborted)
        throw *aborted;
    return out;
}

}  // namespace vivuruzoriz::mupdf

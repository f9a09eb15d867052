/*
 * Lists the pictures a page draws and decodes single ones by object number. The page is run
 * through a small device whose callbacks store each image with its matrix; the image objects in
 * the page's resources are then gathered and compared with what was drawn to find the numbers. The
 * stored images stay referenced until that comparison is over, since it works on pointers.
 */
#include "core/mupdf/redact_images.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_unrotated.h"

#include <algorithm>
#include <new>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

// One draw of an image. The reference is taken in record and given back by drop_seen in
// image_placements; copying a Seen does not add one.
struct Seen {
    fz_image* image = nullptr;  // kept
    fz_matrix ctm;
    bool stencil = false;
    float rgb[3] = {0, 0, 0};
};

struct ImageDevice {
    // Must stay the first member: MuPDF hands the callbacks a pointer to this base, and record
    // casts it back to the whole struct.
    fz_device super;
    std::vector<Seen>* seen;
    int failed;
};

void record(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, const float* rgb = nullptr)
{
    auto* d = reinterpret_cast<ImageDevice*>(dev);
    bool ok = true;
    // A C++ exception must not travel through MuPDF's C frames, so a failed allocation is caught
    // here and raised again as a MuPDF error, after the handler has ended because fz_throw jumps
    // away.
    try {
        Seen seen{image, ctm};
        if (rgb) {
            seen.stencil = true;
            std::copy(rgb, rgb + 3, seen.rgb);
        }
        d->seen->push_back(seen);
    } catch (...) {
        ok = false;
    }
    if (!ok)
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory listing images");
    // Taken only once the entry is stored, so a failed push_back leaves no extra reference behind.
    fz_keep_image(c, image);
}

void fill_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params)
{
    record(c, dev, image, ctm);
}

void fill_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                     const float* color, float, fz_color_params cp)
{
    // Stays black when the mask comes without a colour space or colour.
    float rgb[3] = {0, 0, 0};
    if (cs && color)
        fz_convert_color(c, cs, color, fz_device_rgb(c), rgb, nullptr, cp);
    record(c, dev, image, ctm, rgb);
}

// The image XObjects reachable from a resource dictionary, forms followed a few levels deep.
void collect_xobjects(fz_context* c, pdf_obj* resources, int depth, pdf_obj* out, pdf_mark_list* seen)
{
    // The page's own resources are depth 0, so forms are followed through eight levels of nesting.
    if (depth > 8 || !resources)
        return;
    pdf_obj* xobjects = pdf_dict_get(c, resources, PDF_NAME(XObject));
    const int n = pdf_dict_len(c, xobjects);
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = pdf_dict_get_val(c, xobjects, i);
        // A direct object has no number to report. The mark list answers true for an object met
        // before, which lists shared images once and stops forms that contain each other.
        if (!pdf_is_indirect(c, x) || pdf_mark_list_push(c, seen, x))
            continue;
        pdf_obj* subtype = pdf_dict_get(c, x, PDF_NAME(Subtype));
        if (pdf_name_eq(c, subtype, PDF_NAME(Image)))
            pdf_array_push(c, out, x);
        else if (pdf_name_eq(c, subtype, PDF_NAME(Form)))
            collect_xobjects(c, pdf_dict_get(c, x, PDF_NAME(Resources)), depth + 1, out, seen);
    }
}

}  // namespace

QList<ImagePlacement> image_placements(const Document& doc, int index)
{
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    pdf_document* p = doc.pdf();
    std::vector<Seen> seen;
    seen.reserve(16);
    std::vector<Seen>* seen_out = &seen;
    fz_page* page = nullptr;
    ImageDevice* dev = nullptr;
    pdf_obj* found = nullptr;
    pdf_mark_list marks;
    bool marks_ready = false;
    // Needed on both ways out: after a failure, and after the matching below.
    const auto drop_seen = [&seen] {
        for (const Seen& s : seen)
            fz_drop_image(ctx(), s.image);
    };
    try {
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            // Running the page with this matrix gives placements in unrotated page coordinates,
            // whatever the page's /Rotate says.
            const fz_matrix derotate = detail::derotation(c, page, rotation);
            dev = reinterpret_cast<ImageDevice*>(fz_new_device_of_size(c, sizeof(ImageDevice)));
            dev->seen = seen_out;
            dev->super.fill_image = fill_image;
            dev->super.fill_image_mask = fill_image_mask;
            fz_run_page_contents(c, page, &dev->super, derotate, nullptr);
            fz_close_device(c, &dev->super);
            pdf_page* pp = p ? pdf_page_from_fz_page(c, page) : nullptr;
            if (pp) {
                found = pdf_new_array(c, p, 8);
                pdf_mark_list_init(c, &marks);
                // The cleanup also runs when an earlier step threw, and may free the list only
                // once it has been set up.
                marks_ready = true;
                collect_xobjects(c, pdf_page_resources(c, pp), 0, found, &marks);
            }
        },
        [&](fz_context* c) {
            if (marks_ready)
                pdf_mark_list_free(c, &marks);
            fz_drop_device(c, dev ? &dev->super : nullptr);
            fz_drop_page(c, page);
        });
    } catch (...) {
        drop_seen();
        throw;
    }
    const Obj candidates = Obj::adopt(found);
    fz_context* c = ctx();
    QList<ImagePlacement> out;
    for (const Seen& s : seen) {
        const fz_matrix m = s.ctm;
        // The number starts at 0 and stays so when no candidate matches, as for an inline image.
        ImagePlacement placement{0, Matrix{m.a, m.b, m.c, m.d, m.e, m.f},
                                 detail::rect_of(fz_transform_rect(fz_unit_rect, m))};
        if (s.stencil)
            placement.stencil_color = std::array<double, 3>{s.rgb[0], s.rgb[1], s.rgb[2]};
        // The image store hands out the same object for the same XObject, so a placed
        // picture is matched to its number by identity.
        for (int i = 0; p && candidates && i < candidates.len() && placement.xref == 0; ++i) {
            pdf_obj* x = candidates.at(i).raw();
            fz_image* img = nullptr;
            try {
                guarded([&](fz_context* cc) { img = pdf_load_image(cc, p, x); });
            } catch (const MupdfError&) {
                // An object that cannot be loaded is passed over; the remaining candidates are
                // still tried.
                continue;
            }
            if (img == s.image)
                placement.xref = candidates.at(i).num();
            // Gives back the reference from pdf_load_image; the placement keeps only the number.
            fz_drop_image(c, img);
        }
        out.append(placement);
    }
    drop_seen();
    return out;
}

std::optional<ImageSamples> image_samples(const Document& doc, int xref)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return std::nullopt;
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    pdf_obj* obj = nullptr;
    try {
        guarded(
            [&](fz_context* c) {
                obj = pdf_new_indirect(c, p, xref, 0);
                image = pdf_load_image(c, p, obj);
                pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
            },
            [&](fz_context* c) {
                fz_drop_image(c, image);
                pdf_drop_obj(c, obj);
            });
    } catch (const MupdfError&) {
        // A failure in looking up, loading or decoding the image ends here and becomes an empty
        // result instead of an exception.
        return std::nullopt;
    }
    // Read first, because pix is handed to take_pixels on the next line and not used afterwards.
    const int components = fz_pixmap_components(ctx(), pix);
    ImageSamples out = take_pixels<ImageSamples>(pix);
    out.components = components;
    return out;
}

}  // namespace vivuruzoriz::mupdf

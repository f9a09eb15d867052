/*
 * Creates, changes and draws annotations through MuPDF, and reads the contents of attached files.
 * The functions share one pattern: inputs become plain values first, MuPDF pointers are declared
 * outside the guarded block, the first callable does the work and the second drops what was
 * acquired. Annotations go in and out as object numbers, because a pdf_annot belongs to a loaded
 * page and each call loads and drops its own. Changes to an annotation's properties must come
 * before the update that builds its appearance.
 */
#include "core/mupdf/annots_markup.h"

#include "core/mupdf/guard.h"

#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

fz_point fp(const QPointF& p) { return fz_make_point(float(p.x()), float(p.y())); }

// An empty name becomes "no ending" without a lookup, so a recipe may name just one end of a line.
enum pdf_line_ending ending(const QByteArray& name)
{
    return name.isEmpty() ? PDF_ANNOT_LE_NONE : pdf_line_ending_from_string(ctx(), name.constData());
}

// Finds the loaded page's annotation whose object is num; null when there is none.
pdf_annot* find_annot(fz_context* c, pdf_page* page, int num)
{
    // Direct objects all report number 0, so num has to belong to an annotation stored as an
    // indirect object. MuPDF keeps links and form widgets in lists of their own, so they are not
    // found here.
    for (pdf_annot* a = pdf_first_annot(c, page); a; a = pdf_next_annot(c, a))
        if (pdf_to_num(c, pdf_annot_obj(c, a)) == num)
            return a;
    return nullptr;
}

// The annotation numbered num on the loaded page, its list synced to /Annots first.
pdf_annot* synced_annot(fz_context* c, fz_page* page, int num)
{
    pdf_page* pp = pdf_page_from_fz_page(c, page);
    if (!pp)
        return nullptr;
    // MuPDF can hand back a page that is already open, whose list was built before /Annots
    // changed. Without this step a newly added annotation would be missed.
    pdf_sync_annots(c, pp);
    return find_annot(c, pp, num);
}

}  // namespace

int create_annot(const Document& doc, int page_index, const AnnotRecipe& r)
{
    // Everything MuPDF reads is prepared outside the guarded block.
    const enum pdf_annot_type type = pdf_annot_type_from_string(ctx(), r.subtype.constData());
    const bool has_rect = r.rect.has_value();
    const fz_rect rect = has_rect ? fz_make_rect(float(r.rect->left()), float(r.rect->top()),
                                                 float(r.rect->right()), float(r.rect->bottom()))
                                  : fz_empty_rect;
    // A line needs exactly two points and a callout exactly three; with another count the property
    // is left unset.
    const bool has_line = r.line.size() == 2;
    const fz_point line_a = has_line ? fp(r.line[0]) : fz_point{};
    const fz_point line_b = has_line ? fp(r.line[1]) : fz_point{};
    // MuPDF takes ink as one flat run of points plus a count for each stroke: strokes of 3 and 2
    // points give the counts 3, 2 and five points in a row.
    std::vector<int> ink_counts;
    std::vector<fz_point> ink_points;
    for (const QList<QPointF>& stroke : r.ink) {
        ink_counts.push_back(int(stroke.size()));
        for (const QPointF& p : stroke)
            ink_points.push_back(fp(p));
    }
    std::vector<fz_point> vertices;
    for (const QPointF& p : r.vertices)
        vertices.push_back(fp(p));
    std::vector<fz_quad> quads;
    // fz_quad's corners are upper left, upper right, lower left, lower right, so each recipe quad
    // must list its points in that order, not around the edge.
    for (const auto& q : r.quads)
        quads.push_back(fz_quad{fp(q[0]), fp(q[1]), fp(q[2]), fp(q[3])});
    fz_point callout[3]{};
    const bool has_callout = r.callout.size() == 3;
    if (has_callout)
        for (int i = 0; i < 3; ++i)
            callout[i] = fp(r.callout[i]);
    const bool has_color = r.color.has_value();
    // The value is copied to a local because the pointer below has to stay valid through the
    // guarded block; the result of value_or alone would be gone after its statement.
    const std::array<float, 3> color_values = r.color.value_or(std::array<float, 3>{});
    const float* color = color_values.data();
    const bool has_interior = r.interior.has_value();
    const std::array<float, 3> interior_values = r.interior.value_or(std::array<float, 3>{});
    const float* interior = interior_values.data();
    const bool has_border = r.border_width.has_value();
    const float border = r.border_width.value_or(0);
    const bool cloudy = r.cloudy;
    // Naming one end is enough to write both; the unnamed one is then written as having no ending.
    const bool endings = !r.line_start.isEmpty() || !r.line_end.isEmpty();
    const enum pdf_line_ending le_start = ending(r.line_start);
    const enum pdf_line_ending le_end = ending(r.line_end);
    const char* icon = r.icon.isEmpty() ? nullptr : r.icon.constData();
    const bool has_opacity = r.opacity.has_value();
    const float opacity = r.opacity.value_or(1);
    const bool free_text = type == PDF_ANNOT_FREE_TEXT;
    const float font_size = r.font_size;
    const int rotate = r.rotate;
    const float* text_color = r.text_color.data();
    // These byte arrays own the text that the char pointers below refer to, so they must outlive
    // the guarded block.
    const QByteArray author_utf8 = r.author.toUtf8();
    const QByteArray contents_utf8 = r.contents.toUtf8();
    const char* author = author_utf8.constData();
    const char* contents = contents_utf8.constData();
    const bool has_file = r.file.has_value();
    const QByteArray file_bytes = r.file.value_or(QByteArray());
    const QByteArray file_name_utf8 = r.file_name.toUtf8();
    const unsigned char* file_data = reinterpret_cast<const unsigned char*>(file_bytes.constData());
    const size_t file_size = size_t(file_bytes.size());
    const char* file_name = file_name_utf8.constData();
    const size_t ink_n = ink_counts.size();
    const int* ink_count_data = ink_counts.data();
    const fz_point* ink_point_data = ink_points.data();
    const int vertex_n = int(vertices.size());
    const fz_point* vertex_data = vertices.data();
    const int quad_n = int(quads.size());
    const fz_quad* quad_data = quads.data();

    fz_document* d = doc.raw();
    pdf_document* p = doc.pdf();
    // All start as null, which MuPDF's drop functions ignore, so the cleanup can drop the three of
    // them however far the work got.
    fz_page* page = nullptr;
    pdf_annot* annot = nullptr;
    fz_buffer* buf = nullptr;
    int num = 0;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, page_index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            if (!pp)
                fz_throw(c, FZ_ERROR_ARGUMENT, "not a PDF page");
            annot = pdf_create_annot(c, pp, type);
            // MuPDF's setters throw for a subtype that lacks the property, so only what the recipe
            // holds is set, and it has to suit the subtype.
            if (has_rect)
                pdf_set_annot_rect(c, annot, rect);
            if (has_line)
                pdf_set_annot_line(c, annot, line_a, line_b);
            if (ink_n > 0)
                pdf_set_annot_ink_list(c, annot, int(ink_n), ink_count_data, ink_point_data);
            if (vertex_n > 0)
                pdf_set_annot_vertices(c, annot, vertex_n, vertex_data);
            if (quad_n > 0)
                pdf_set_annot_quad_points(c, annot, quad_n, quad_data);
            // FreeText uses colours differently: text_color goes into the default appearance, the
            // interior colour becomes /C, and the recipe's own color is not used.
            if (free_text) {
                pdf_set_annot_default_appearance(c, annot, "Helv", font_size, 3, text_color);
                if (has_callout) {
                    pdf_set_annot_intent(c, annot, PDF_ANNOT_IT_FREETEXT_CALLOUT);
                    // Written in PDF space: MuPDF's own setter misplaces the line on pages
                    // whose crop box does not start at the origin.
                    pdf_obj* cl = pdf_dict_put_array(c, pdf_annot_obj(c, annot), PDF_NAME(CL), 6);
                    // The points are stored unconverted, so the recipe must give the callout in
                    // PDF user space, while the rectangle, line, ink, vertices and quads go
                    // through setters that expect MuPDF's page space.
                    for (int i = 0; i < 3; ++i) {
                        pdf_array_push_real(c, cl, callout[i].x);
                        pdf_array_push_real(c, cl, callout[i].y);
                    }
                    pdf_set_annot_callout_style(c, annot, PDF_ANNOT_LE_OPEN_ARROW);
                } else {
                    // MuPDF gives every new FreeText a callout line at the page's corner;
                    // viewers that honour /CL would draw it across the page.
                    pdf_dict_del(c, pdf_annot_obj(c, annot), PDF_NAME(CL));
                }
                // MuPDF fills a FreeText with its /C; no /C means no background.
                if (has_interior)
                    pdf_set_annot_color(c, annot, 3, interior);
                else
                    pdf_dict_del(c, pdf_annot_obj(c, annot), PDF_NAME(C));
            } else {
                if (has_color)
                    pdf_set_annot_color(c, annot, 3, color);
                if (has_interior)
                    pdf_set_annot_interior_color(c, annot, 3, interior);
            }
            if (has_border)
                pdf_set_annot_border_width(c, annot, border);
            if (cloudy) {
                pdf_set_annot_border_effect(c, annot, PDF_BORDER_EFFECT_CLOUDY);
                pdf_set_annot_border_effect_intensity(c, annot, 1);
            }
            if (endings)
                pdf_set_annot_line_ending_styles(c, annot, le_start, le_end);
            if (icon)
                pdf_set_annot_icon_name(c, annot, icon);
            if (has_opacity)
                pdf_set_annot_opacity(c, annot, opacity);
            if (has_file) {
                buf = fz_new_buffer_from_copied_data(c, file_data, file_size);
                // The two -1 values leave out the creation and modification dates, and the 0
                // leaves out the checksum.
                pdf_obj* fs = pdf_add_embedded_file(c, p, file_name, "application/octet-stream", buf, -1, -1, 0);
                pdf_set_annot_filespec(c, annot, fs);
                // The annotation's dictionary keeps its own reference to the file specification,
                // so the one gained here is released.
                pdf_drop_obj(c, fs);
            }
            if (rotate != 0)
                pdf_dict_put_int(c, pdf_annot_obj(c, annot), PDF_NAME(Rotate), rotate);
            pdf_set_annot_author(c, annot, author);
            pdf_set_annot_contents(c, annot, contents);
            // Builds the appearance stream from the properties set so far, so it has to follow all
            // of them.
            pdf_update_annot(c, annot);
            // The number is read while the annotation is still held; the cleanup then drops it,
            // and callers use the number to find it again.
            num = pdf_to_num(c, pdf_annot_obj(c, annot));
        },
        [&](fz_context* c) {
            fz_drop_buffer(c, buf);
            pdf_drop_annot(c, annot);
            fz_drop_page(c, page);
        });
    return num;
}

int set_annot_popup(const Document& doc, int page_index, int annot_num, const QRectF& rect)
{
    const fz_rect r = fz_make_rect(float(rect.left()), float(rect.top()), float(rect.right()), float(rect.bottom()));
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    int popup = 0;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, page_index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            pdf_annot* a = pp ? find_annot(c, pp, annot_num) : nullptr;
            // A missing annotation is an error here, whereas update_annot does nothing and
            // render_annot returns no value.
            if (!a)
                fz_throw(c, FZ_ERROR_ARGUMENT, "no such annotation");
            pdf_set_annot_popup(c, a, r);
            // The popup is a separate object that MuPDF links from the annotation, so its number
            // is read back from /Popup.
            popup = pdf_to_num(c, pdf_dict_get(c, pdf_annot_obj(c, a), PDF_NAME(Popup)));
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    return popup;
}

void update_annot(const Document& doc, int page_index, int annot_num)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, page_index);
            pdf_annot* a = synced_annot(c, page, annot_num);
            if (a) {
                // An update rebuilds only an appearance marked as out of date, so after a direct
                // change to the dictionary the mark has to be set first.
                pdf_dirty_annot(c, a);
                pdf_update_annot(c, a);
            }
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
}

std::optional<RgbaPixels> render_annot(const Document& doc, int page_index, int annot_num, double scale)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    // One point becomes scale pixels, so at 2.0 an annotation of 100 by 50 points gives about 200
    // by 100 pixels.
    const fz_matrix m = fz_scale(float(scale), float(scale));
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, page_index);
            pdf_annot* a = synced_annot(c, page, annot_num);
            // The last argument asks for an alpha channel, which leaves the parts the annotation
            // does not paint transparent.
            if (a)
                pix = pdf_new_pixmap_from_annot(c, a, m, fz_device_rgb(c), nullptr, 1);
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    // Still null when the page is not a PDF page or holds no annotation with that number.
    if (!pix)
        return std::nullopt;
    return take_pixels<RgbaPixels>(pix);
}

namespace {

// /Filter may be a single name or an array of names, so both forms are checked. A stream with a
// Crypt entry chooses its own decryption, and the document's default for attachments does not
// apply to it.
bool has_crypt_filter(const Obj& stream)
{
    const Obj filter = stream.get("Filter").resolve();
    if (filter.is_name("Crypt"))
        return true;
    for (int i = 0; filter.is_array() && i < filter.len(); ++i)
        if (filter.at(i).is_name("Crypt"))
            return true;
    return false;
}

}  // namespace

QByteArray embedded_file(const Document& doc, const Obj& filespec)
{
    pdf_obj* fs = filespec.raw();
    fz_buffer* buf = nullptr;
    Obj stream = filespec.resolve().get_path("EF/F");
    // The file may be stored under /UF alone, so that key is tried when /F gives no stream.
    if (!stream.is_stream())
        stream = filespec.resolve().get_path("EF/UF");
    // MuPDF decrypts every stream with the document's stream filter and knows nothing of
    // the attached files' own one; with the document's left plain, the raw bytes are the
    // attached file's encrypted ones.
    if (!doc.only_attachments_encrypted() || !stream.is_stream() || has_crypt_filter(stream)) {
        guarded([&](fz_context* c) { buf = pdf_load_embedded_file_contents(c, fs); });
        return take_buffer(buf);
    }
    // Without the password there is no key, and the bytes would decode to garbage.
    if (doc.locked())
        throw MupdfError(FZ_ERROR_ARGUMENT, QStringLiteral("The attached files are encrypted and no password was given."));
    pdf_document* p = doc.pdf();
    pdf_obj* ref = stream.raw();
    // /EFF names the crypt filter that applies to embedded files, separate from the one for
    // ordinary streams.
    pdf_obj* eff = doc.trailer().get("Encrypt").resolve().get("EFF").raw();
    fz_buffer* raw = nullptr;
    fz_stream* in = nullptr;
    fz_stream* plain = nullptr;
    fz_stream* decoded = nullptr;
    guarded(
        [&](fz_context* c) {
            raw = pdf_load_raw_stream(c, ref);
            in = fz_open_buffer(c, raw);
            // PDF encrypts a stream after compressing it, so reading goes the other way: raw
            // bytes, then decryption, then the stream's own filters such as Flate. The object and
            // generation numbers are passed because older crypt methods mix them into the key.
            plain = pdf_open_crypt_with_filter(c, in, p->crypt, eff, pdf_to_num(c, ref), pdf_to_gen(c, ref));
            decoded = pdf_open_inline_stream(c, p, pdf_resolve_indirect(c, ref), int(fz_buffer_storage(c, raw, nullptr)),
                                             plain, nullptr);
            buf = fz_read_all(c, decoded, 0);
        },
        [&](fz_context* c) {
            // The streams are dropped from the last opened to the first. buf is the result and is
            // left out, since it is handed on after the block.
            fz_drop_stream(c, decoded);
            fz_drop_stream(c, plain);
            fz_drop_stream(c, in);
            fz_drop_buffer(c, raw);
        });
    return take_buffer(buf);
}

}  // namespace vivuruzoriz::mupdf

#include "core/output/optimize.h"

#include "core/fonts/font_embedding.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/image_rewrite.h"
#include "core/mupdf/redact_images.h"
#include "core/output/inline_pictures.h"
#include "core/output/picture_resample.h"
#include "core/pages/page_contents.h"
#include "core/recognition/scan_encoding.h"
#include "core/base/error_log.h"
#include "core/base/files.h"

#include <QFileInfo>
#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <zlib.h>
#include <QSet>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>

namespace vivuruzoriz::optimize {

namespace {

using scans::ColorClass;
using scans::GrayImage;
using scans::RgbImage;

// ---- scanned pictures -----------------------------------------------------------------

// Gray, RGB and what is built on them; anything else (CMYK, Lab, spot colours) is left
// as it is.
bool usual_colorspace(const mupdf::Obj& cs, int depth = 0)
{
    const mupdf::Obj c = cs.resolve();
    if (depth > 4 || !c)
        return false;
    if (c.is_name())
        return c.is_name("DeviceGray") || c.is_name("DeviceRGB") || c.is_name("G") || c.is_name("RGB");
    if (!c.is_array() || c.len() < 1)
        return false;
    const mupdf::Obj family = c.at(0).resolve();
    if (family.is_name("CalGray") || family.is_name("CalRGB"))
        return true;
    if (family.is_name("ICCBased") && c.len() > 1) {
        const long long n = c.at(1).resolve().get("N").resolve().to_int();
        return n == 1 || n == 3;
    }
    if ((family.is_name("Indexed") || family.is_name("I")) && c.len() > 1)
        return usual_colorspace(c.at(1), depth + 1);
    return false;
}

bool has_filter(const mupdf::Obj& filter, const char* name)
{
    const mupdf::Obj f = filter.resolve();
    if (f.is_name())
        return f.is_name(name);
    for (int i = 0; f.is_array() && i < f.len(); ++i)
        if (f.at(i).resolve().is_name(name))
            return true;
    return false;
}

// Whether the picture object may be a scan at all (before looking at where it is drawn).
bool scan_candidate(const mupdf::Obj& image)
{
    if (image.get("SMask").resolve() || image.get("BitsPerComponent").resolve().to_int() == 1)
        return false;
    const qint64 pixels = image.get("Width").resolve().to_int() * image.get("Height").resolve().to_int();
    if (pixels < MIN_SCAN_PIXELS)
        return false;
    const mupdf::Obj filter = image.get("Filter");
    if (has_filter(filter, "CCITTFaxDecode") || has_filter(filter, "JBIG2Decode"))
        return false;
    if (image.get("ImageMask").resolve().is_bool() && image.get("ImageMask").resolve().to_bool())
        return false;
    return usual_colorspace(image.get("ColorSpace"));
}

// ITU-R 601-2 luma, rounded as the usual image libraries do.
GrayImage luma(const RgbImage& rgb)
{
    GrayImage g{rgb.width, rgb.height, QByteArray(qsizetype(rgb.width) * rgb.height, Qt::Uninitialized)};
    const auto* p = reinterpret_cast<const uchar*>(rgb.pixels.constData());
    auto* d = reinterpret_cast<uchar*>(g.pixels.data());
    const qsizetype n = qsizetype(rgb.width) * rgb.height;
    for (qsizetype i = 0; i < n; ++i, p += 3)
        d[i] = uchar((p[0] * 19595 + p[1] * 38470 + p[2] * 7471 + 0x8000) >> 16);
    return g;
}

QString plural(qsizetype n, const QString& word)
{
    return QString::number(n) + ' ' + word + (n == 1 ? "" : "s");
}

// Whether MuPDF's rewriter can put an inline picture with this dictionary back inline: a
// stencil mask, or gray, RGB or CMYK.
bool inline_picture_rewritable(const mupdf::Obj& dict, const mupdf::Obj& resources)
{
    const mupdf::Obj mask = dict.get("IM") ? dict.get("IM") : dict.get("ImageMask");
    if (mask.is_bool() && mask.to_bool())
        return true;
    const mupdf::Obj cs = dict.get("CS") ? dict.get("CS") : dict.get("ColorSpace");
    if (!cs.is_name())
        return false;
    for (const char* device : {"G", "RGB", "CMYK", "DeviceGray", "DeviceRGB", "DeviceCMYK"})
        if (cs.is_name(device))
            return true;
    // A colour space named in the resources counts when it is one of those.
    const mupdf::Obj named = resources.get("ColorSpace").resolve().get(cs.name().constData()).resolve();
    return named.is_name("DeviceGray") || named.is_name("DeviceRGB") || named.is_name("DeviceCMYK");
}

// What a content stream, or a form it can draw, holds: any picture at all, and an inline
// picture the rewriter can't put back.
struct PictureUse {
    bool any = false;
    bool unrewritable = false;
};

// The pictures a content stream draws, and those of the forms it draws, forms followed 20
// levels deep with a list of their own.
void look_for_pictures(const mupdf::Document& doc, const mupdf::Obj& top_stream, const mupdf::Obj& top_resources,
                       QSet<int>& seen, PictureUse& use)
{
    struct Drawn {
        mupdf::Obj stream;
        mupdf::Obj resources;
        int depth;
    };
    QList<Drawn> left{{top_stream, top_resources, 0}};
    while (!left.isEmpty() && !use.unrewritable) {
        const Drawn d = left.takeLast();
        if (d.depth > 20)
            continue;
        // Reading the operators is slow on long documents; without the letters BI in it a
        // stream draws no inline picture. Where one ends is found as MuPDF finds it: raw
        // samples may hold the letters EI too.
        const QByteArray data = d.stream.read_stream();
        const QList<mupdf::InlinePicture> pictures = data.contains("BI")
                                                         ? mupdf::inline_pictures(doc, data, d.resources, false)
                                                         : QList<mupdf::InlinePicture>();
        for (const mupdf::InlinePicture& picture : pictures) {
            use.any = true;
            if (!inline_picture_rewritable(picture.dict, d.resources)) {
                use.unrewritable = true;
                return;
            }
        }
        const mupdf::Obj xobjects = d.resources.get("XObject").resolve();
        QList<Drawn> forms;
        for (int i = 0; xobjects.is_dict() && i < xobjects.dict_len(); ++i) {
            const mupdf::Obj ref = xobjects.value_at(i);
            const mupdf::Obj x = ref.resolve();
            const mupdf::Obj subtype = x.get("Subtype").resolve();
            if (subtype.is_name("Image"))
                use.any = true;
            if (!ref.is_indirect() || seen.contains(ref.num()) || !subtype.is_name("Form"))
                continue;
            seen.insert(ref.num());
            const mupdf::Obj own = x.get("Resources").resolve();
            forms.append({ref, own ? own : d.resources, d.depth + 1});
        }
        for (auto it = forms.rbegin(); it != forms.rend(); ++it)
            left.append(*it);
    }
}

PictureUse page_picture_use(const mupdf::Document& doc, int p)
{
    const mupdf::Obj page = doc.page_object(p);
    const mupdf::Obj resources = page.get_inheritable("Resources").resolve();
    QSet<int> seen;
    PictureUse use;
    try {
        for (const mupdf::Obj& stream : content_streams(page))
            look_for_pictures(doc, stream, resources, seen, use);
        // The rewriter goes through the annotations of the pages it rewrites too.
        PictureUse annotations;
        for (const mupdf::Obj& stream : use.any ? appearance_streams(page) : QList<mupdf::Obj>())
            look_for_pictures(doc, stream, stream.get("Resources").resolve(), seen, annotations);
        use.unrewritable = use.unrewritable || annotations.unrewritable;
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Looking for pictures before recompressing"), std::current_exception(),
                      QStringLiteral("The page's pictures are left as they are."));
        use.unrewritable = true;
    }
    return use;
}

// Pages MuPDF's rewriter is kept away from: those without pictures (it would rewrite their
// content for nothing, and it loses some producers' font resources on the way), and those
// that still draw an inline picture in a colour space other than gray, RGB or CMYK (an
// indexed palette, say), which it can't write back inline and then gives up on the whole
// document. Such inline pictures are made picture objects first where they can be.
QList<int> pages_kept_from_rewriter(mupdf::Document& doc)
{
    QList<int> pages;
    std::optional<QHash<int, int>> uses;
    for (int p = 0; p < doc.page_count(); ++p) {
        PictureUse use = page_picture_use(doc, p);
        if (use.unrewritable) {
            try {
                if (!uses)
                    uses = content_stream_uses(doc);
                if (inline_pictures_to_objects(doc, p, *uses) > 0)
                    use = page_picture_use(doc, p);
            } catch (const std::exception&) {
                log_recovered(QStringLiteral("Turning inline pictures into picture objects"), std::current_exception(),
                              QStringLiteral("The page's pictures are left as they are."));
            }
        }
        if (!use.any || use.unrewritable)
            pages.append(p);
    }
    return pages;
}

// Runs the image rewriter with the given pages' contents, resources and annotations taken
// away for the time, so that their pictures stay as they are; they go back whatever
// happens. The rewriter replaces a page's resources by those its content uses, so hiding
// the content alone would cost such a page its pictures.
void rewrite_images_except(mupdf::Document& doc, const mupdf::ImageRewrite& options, const QList<int>& kept)
{
    static const char* const HIDDEN[] = {"Contents", "Resources", "Annots"};
    QList<std::pair<mupdf::Obj, std::array<mupdf::Obj, 3>>> hidden;
    const auto restore = [&hidden] {
        for (auto& [page, values] : hidden)
            for (size_t k = 0; k < values.size(); ++k) {
                if (values[k])
                    page.put(HIDDEN[k], values[k]);
                else
                    page.del(HIDDEN[k]);
            }
    };
    try {
        for (const int p : kept) {
            mupdf::Obj page = doc.page_object(p);
            std::array<mupdf::Obj, 3> values;
            for (size_t k = 0; k < values.size(); ++k)
                values[k] = page.get(HIDDEN[k]);
            hidden.append({page, values});
            for (const char* key : HIDDEN)
                page.del(key);
        }
        mupdf::rewrite_images(doc, options);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// The picture objects the page's own resources name.
QSet<int> page_pictures(const mupdf::Document& doc, int p)
{
    QSet<int> out;
    const mupdf::Obj xobjects = doc.page_object(p).get_inheritable("Resources").resolve().get("XObject").resolve();
    for (int i = 0; xobjects.is_dict() && i < xobjects.dict_len(); ++i) {
        const mupdf::Obj v = xobjects.value_at(i);
        if (v.is_indirect() && v.resolve().get("Subtype").resolve().is_name("Image"))
            out.insert(v.num());
    }
    return out;
}

// The rewriter over every page but the kept ones. It gives up on the whole document at the
// first page it can't write back (a picture in a form it can't store, say); then each page
// it didn't rewrite yet is tried on its own, and a page that fails keeps its pictures.
// Gives how many pictures stay as they were that way.
int rewrite_pictures(mupdf::Document& doc, const mupdf::ImageRewrite& options, const QList<int>& kept)
{
    // The rewriter writes each page it is done with into a new content stream.
    QList<QByteArray> contents;
    for (int p = 0; p < doc.page_count(); ++p)
        contents.append(mupdf::object_text(doc.page_object(p).get("Contents")));
    try {
        rewrite_images_except(doc, options, kept);
        return 0;
    } catch (const mupdf::MupdfError&) {
        log_recovered(QStringLiteral("Recompressing pictures"), std::current_exception(),
                      QStringLiteral("The pages it hadn't done yet are tried one by one."));
    }
    const QSet<int> skip(kept.begin(), kept.end());
    QList<int> all;
    for (int p = 0; p < doc.page_count(); ++p)
        all.append(p);
    QSet<int> left;
    for (int p = 0; p < doc.page_count(); ++p) {
        if (skip.contains(p) || mupdf::object_text(doc.page_object(p).get("Contents")) != contents[p])
            continue;
        QList<int> others = all;
        others.removeAt(p);
        try {
            rewrite_images_except(doc, options, others);
        } catch (const mupdf::MupdfError&) {
            log_recovered(QStringLiteral("Recompressing the pictures of one page"), std::current_exception(),
                          QStringLiteral("This page keeps its pictures as they are; the others still get their turn."));
            left.unite(page_pictures(doc, p));
        }
    }
    return int(left.size());
}

// Resources of page tree nodes that no page inherits any more. The rewriter gives each page
// it rewrites resources of its own; a dictionary that LibreOffice, for one, shares on the
// page tree's root still names the pictures as they were and would keep them in the file.
void drop_unused_inherited_resources(mupdf::Document& doc)
{
    QSet<int> nodes;
    QSet<int> needed;
    QList<std::pair<int, mupdf::Obj>> node_objects;
    for (int p = 0; p < doc.page_count(); ++p) {
        const mupdf::Obj page = doc.page_object(p);
        bool inherits = !page.get("Resources");
        mupdf::Obj parent = page.get("Parent");
        for (int depth = 0; parent.is_indirect() && depth < 64; ++depth) {
            const mupdf::Obj node = parent.resolve();
            if (!nodes.contains(parent.num())) {
                nodes.insert(parent.num());
                node_objects.append({parent.num(), node});
            }
            // The nearest node with resources gives them to the page.
            if (inherits && node.get("Resources")) {
                needed.insert(parent.num());
                inherits = false;
            }
            parent = node.get("Parent");
        }
    }
    for (auto& [num, node] : node_objects)
        if (!needed.contains(num) && node.get("Resources"))
            node.del("Resources");
}

// Whether some embedded font program is TrueType or compact (CFF, OpenType), which
// MuPDF's subsetting cuts down. The Type 1 programs TeX embeds are subsets already: on a
// long TeX manual subsetting took seconds and saved well under a tenth of a percent.
bool has_subsettable_fonts(const mupdf::Document& doc)
{
    for (int i = 1; i < doc.xref_len(); ++i) {
        try {
            if (!mupdf::object_exists(doc, i))
                continue;
            const mupdf::Obj obj = doc.object(i).resolve();
            if (obj.is_dict() && obj.get("Type").resolve().is_name("FontDescriptor") &&
                (obj.get("FontFile2") || obj.get("FontFile3")))
                return true;
        } catch (const PdfError&) {
            return true;
        }
    }
    return false;
}

// Whether the resources, or those of the forms they hold, name a picture object.
bool names_pictures(const mupdf::Obj& top, QSet<int>& seen)
{
    // Forms are followed 20 levels deep, with a list of their own.
    QList<std::pair<mupdf::Obj, int>> left{{top, 0}};
    while (!left.isEmpty()) {
        const auto [resources, depth] = left.takeLast();
        const mupdf::Obj xobjects = resources.get("XObject").resolve();
        for (int i = 0; depth <= 20 && xobjects.is_dict() && i < xobjects.dict_len(); ++i) {
            const mupdf::Obj ref = xobjects.value_at(i);
            const mupdf::Obj x = ref.resolve();
            const mupdf::Obj subtype = x.get("Subtype").resolve();
            if (subtype.is_name("Image"))
                return true;
            if (!subtype.is_name("Form") || (ref.is_indirect() && seen.contains(ref.num())))
                continue;
            if (ref.is_indirect())
                seen.insert(ref.num());
            left.append({x.get("Resources").resolve(), depth + 1});
        }
    }
    return false;
}

// Distinct picture objects the pages' resources name, and the pages that name any picture.
std::pair<int, int> picture_counts(const mupdf::Document& doc)
{
    QSet<int> seen;
    int pages = 0;
    for (int p = 0; p < doc.page_count(); ++p) {
        const mupdf::Obj xobjects =
            doc.page_object(p).get_inheritable("Resources").resolve().get("XObject").resolve();
        bool any = false;
        for (int i = 0; xobjects.is_dict() && i < xobjects.dict_len(); ++i) {
            const mupdf::Obj v = xobjects.value_at(i);
            if (!v.resolve().get("Subtype").resolve().is_name("Image"))
                continue;
            any = true;
            if (v.is_indirect())
                seen.insert(v.num());
        }
        pages += int(any);
    }
    return {int(seen.size()), pages};
}

// Font dictionaries of the pages' resources, with their descendants.
QList<mupdf::Obj> page_font_dicts(const mupdf::Document& doc, QSet<int>* numbers = nullptr)
{
    QList<mupdf::Obj> out;
    QSet<int> seen;
    for (int p = 0; p < doc.page_count(); ++p) {
        const mupdf::Obj fonts = doc.page_object(p).get_inheritable("Resources").resolve().get("Font").resolve();
        for (int i = 0; fonts.is_dict() && i < fonts.dict_len(); ++i) {
            const mupdf::Obj ref = fonts.value_at(i);
            if (ref.is_indirect() && seen.contains(ref.num()))
                continue;
            if (ref.is_indirect())
                seen.insert(ref.num());
            const mupdf::Obj font = ref.resolve();
            out.append(font);
            const mupdf::Obj descendants = font.get("DescendantFonts").resolve();
            for (int k = 0; descendants.is_array() && k < descendants.len(); ++k)
                out.append(descendants.at(k).resolve());
        }
    }
    if (numbers)
        *numbers = seen;
    return out;
}

}  // namespace

double ReduceResult::saved_percent() const
{
    return before == 0 ? 0.0 : 100.0 * double(before - after) / double(before);
}

QList<SpaceRow> SpaceUsage::rows() const
{
    qint64 sum = 0;
    for (const qint64 v : parts)
        sum += v;
    const double base = sum == 0 ? 1.0 : double(sum);
    QList<SpaceRow> out;
    for (const QString& name : BUCKETS) {
        const qint64 bytes = parts.value(name);
        if (bytes > 0)
            out.append({name, bytes, 100.0 * double(bytes) / base});
    }
    std::stable_sort(out.begin(), out.end(), [](const SpaceRow& a, const SpaceRow& b) { return a.bytes > b.bytes; });
    return out;
}

QList<std::pair<int, int>> scanned_images(const mupdf::Document& doc)
{
    QList<std::pair<int, int>> found;
    QSet<int> done;
    for (int p = 0; p < doc.page_count(); ++p) {
        const QRectF bounds = doc.page_bounds(p);
        const double page_area = bounds.width() * bounds.height();
        if (page_area <= 0)
            continue;
        QList<mupdf::ImagePlacement> placements;
        try {
            // Finding where pictures go runs the whole page; most pages of text name none.
            QSet<int> forms;
            if (!names_pictures(doc.page_object(p).get_inheritable("Resources").resolve(), forms))
                continue;
            placements = mupdf::image_placements(doc, p);
        } catch (const PdfError&) {
            continue;
        }
        QList<int> order;
        QMap<int, double> largest;
        for (const mupdf::ImagePlacement& pl : placements) {
            if (pl.xref <= 0 || done.contains(pl.xref))
                continue;
            if (!largest.contains(pl.xref))
                order.append(pl.xref);
            largest[pl.xref] = std::max(largest.value(pl.xref), pl.box.width() * pl.box.height());
        }
        for (const int xref : order) {
            if (!scan_candidate(doc.object(xref).resolve()))
                continue;
            if (largest.value(xref) >= SCAN_COVER * page_area) {
                found.append({xref, p});
                done.insert(xref);
            }
        }
    }
    return found;
}

int scanned_page_count(const mupdf::Document& doc)
{
    QSet<int> pages;
    for (const auto& [xref, page] : scanned_images(doc))
        pages.insert(page);
    return int(pages.size());
}

namespace {

// A scanned picture's new stream, made from its pixels alone.
struct Encoded {
    enum class Kind { Keep, BlackWhite, Gray } kind = Kind::Keep;
    bool failed = false;  // kept because it could not be read or encoded
    QByteArray data;
    QList<std::pair<QByteArray, QByteArray>> keys;
};

// How a worker gets a picture's pixels: already decoded, or from its stored stream.
struct ScanInput {
    enum class How { Pixels, Deflated, File } how = How::Pixels;
    mupdf::PicturePixels pixels;
    QByteArray stored;
    int width = 0;
    int height = 0;
    int channels = 0;
};

std::optional<mupdf::PicturePixels> input_pixels(const ScanInput& in)
{
    if (in.how == ScanInput::How::Pixels)
        return in.pixels;
    if (in.how == ScanInput::How::File) {
        auto px = mupdf::picture_file_pixels(in.stored);
        if (!px || px->width != in.width || px->height != in.height)
            return std::nullopt;
        return px;
    }
    mupdf::PicturePixels px{in.width, in.height, in.channels, {}};
    const qint64 size = qint64(in.width) * in.height * in.channels;
    if (size <= 0 || size > (qint64(1) << 31))
        return std::nullopt;
    px.pixels.resize(qsizetype(size));
    uLongf length = uLongf(size);
    const int rc = uncompress(reinterpret_cast<Bytef*>(px.pixels.data()), &length,
                              reinterpret_cast<const Bytef*>(in.stored.constData()), uLong(in.stored.size()));
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || qint64(length) != size)
        return std::nullopt;
    return px;
}

// What the worker needs to read the picture; decoding that needs the document happens
// here, on the document's thread.
std::optional<ScanInput> scan_input(const mupdf::Document& doc, int xref)
{
    const mupdf::Obj ref = doc.object(xref);
    const mupdf::Obj image = ref.resolve();
    const mupdf::Obj filter = image.get("Filter").resolve();
    const mupdf::Obj cs = image.get("ColorSpace").resolve();
    const bool plain = !image.get("Decode").resolve() && !image.get("DecodeParms").resolve() &&
                       image.get("BitsPerComponent").resolve().to_int() == 8;
    ScanInput in;
    in.width = int(image.get("Width").resolve().to_int());
    in.height = int(image.get("Height").resolve().to_int());
    if (plain && filter.is_name("FlateDecode") && (cs.is_name("DeviceGray") || cs.is_name("DeviceRGB"))) {
        in.how = ScanInput::How::Deflated;
        in.channels = cs.is_name("DeviceGray") ? 1 : 3;
        in.stored = ref.read_raw_stream();
        return in;
    }
    if (plain && (filter.is_name("DCTDecode") || filter.is_name("JPXDecode"))) {
        in.how = ScanInput::How::File;
        in.stored = ref.read_raw_stream();
        return in;
    }
    auto px = mupdf::picture_pixels(doc, xref);
    if (!px)
        return std::nullopt;
    in.pixels = std::move(*px);
    return in;
}

Encoded encode_scan(const ScanInput& input, const ReduceOptions& options)
{
    Encoded out;
    try {
        const std::optional<mupdf::PicturePixels> decoded = input_pixels(input);
        if (!decoded) {
            out.failed = true;
            return out;
        }
        const mupdf::PicturePixels& px = *decoded;
        if (px.channels != 1 && px.channels != 3)
            return out;
        GrayImage gray;
        std::optional<RgbImage> rgb;
        if (px.channels == 1) {
            gray = GrayImage{px.width, px.height, px.pixels};
        } else {
            rgb = RgbImage{px.width, px.height, px.pixels};
            gray = luma(*rgb);
        }
        const ColorClass kind = scans::classify(gray, rgb);
        if (kind == ColorClass::BW && options.scans_black_white) {
            const scans::Group4 g4 = scans::group4(gray);
            out.kind = Encoded::Kind::BlackWhite;
            out.data = g4.data;
            out.keys = g4.keys();
        } else if (kind != ColorClass::COLOR && rgb && options.scans_gray) {
            const int quality = options.image_dpi ? options.jpeg_quality : 90;
            out.kind = Encoded::Kind::Gray;
            out.data = mupdf::encode_gray_jpeg(gray.width, gray.height, gray.pixels, quality);
            out.keys = {{"Filter", "/DCTDecode"}, {"BitsPerComponent", "8"}, {"ColorSpace", "/DeviceGray"}};
        }
    } catch (const std::exception&) {
        out = Encoded{};
        out.failed = true;
    }
    return out;
}

}  // namespace

Done compress_scans(mupdf::Document& doc, const ReduceOptions& options, const Progress& progress, const QString& step)
{
    Done done;
    const QList<std::pair<int, int>> found = scanned_images(doc);
    if (found.isEmpty()) {
        report(progress, 0, 0, step + QStringLiteral("no scanned pages"));
        return done;
    }
    // The document is read on this thread only; workers decode, classify and encode the
    // pictures meanwhile, and their results are stored in the order found.
    const int in_flight = std::clamp(QThread::idealThreadCount(), 2, 4);
    std::deque<std::pair<int, QFuture<Encoded>>> pending;
    const auto finish_one = [&] {
        const auto [xref, future] = pending.front();
        pending.pop_front();
        const Encoded e = future.result();
        done.left_as_they_were += int(e.failed);
        if (e.kind == Encoded::Kind::Keep)
            return;
        try {
            scans::replace_picture(doc, xref, e.data, e.keys);
            ++(e.kind == Encoded::Kind::BlackWhite ? done.black_white : done.gray);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Replacing a picture while compressing"), std::current_exception(),
                          QStringLiteral("This picture stays as it was; the others still get their turn."));
            ++done.left_as_they_were;
        }
    };
    const int count = int(found.size());
    for (int n = 0; n < count; ++n) {
        report(progress, n, count, step + QStringLiteral("checking scanned picture"));
        const int xref = found[n].first;
        std::optional<ScanInput> input;
        try {
            input = scan_input(doc, xref);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Reading a picture for scan compression"), std::current_exception(),
                          QStringLiteral("The picture is left as it was."));
            ++done.left_as_they_were;
        }
        if (!input)
            continue;
        if (int(pending.size()) >= in_flight)
            finish_one();
        pending.emplace_back(xref, QtConcurrent::run([in = std::move(*input), options] { return encode_scan(in, options); }));
    }
    while (!pending.empty())
        finish_one();
    return done;
}

Done compress(mupdf::Document& doc, const ReduceOptions& options, const Progress& progress)
{
    const bool scans = options.scans_black_white || options.scans_gray;
    const int steps = 1 + int(scans) + int(bool(options.image_dpi)) + int(options.subset_fonts);
    int k = 0;
    const auto label = [&k, steps] { return QStringLiteral("Step %1 of %2: ").arg(++k).arg(steps); };
    Done done;
    if (scans)
        done = compress_scans(doc, options, progress, label());
    if (options.image_dpi) {
        const QString l = label();
        const int dpi = *options.image_dpi;
        try {
            // Counted once inline pictures have become picture objects, so they count too.
            const QList<int> kept = pages_kept_from_rewriter(doc);
            const auto [images, pages_with_pictures] = picture_counts(doc);
            report(progress, 0, 0,
                   l + QStringLiteral("recompressing %1 on %2…")
                           .arg(plural(images, QStringLiteral("image")), plural(pages_with_pictures, QStringLiteral("page"))));
            if (kept.size() < doc.page_count()) {
                const mupdf::ImageRewrite rewrite{options.jpeg_quality, int(dpi * 1.3), dpi};
                try {
                    resample_cmyk_and_indexed(doc, kept, rewrite);
                } catch (const std::exception&) {
                    log_recovered(QStringLiteral("Resampling CMYK and palette pictures"), std::current_exception(),
                                  QStringLiteral("The rewriter takes them as they are."));
                }
                done.left_as_they_were += rewrite_pictures(doc, rewrite, kept);
                drop_unused_inherited_resources(doc);
            }
        } catch (const mupdf::MupdfError& e) {
            throw PdfError(QStringLiteral("Some pictures in this document can't be made smaller. Choose \"Keep "
                                          "pictures as they are (compact the rest)\" to compress the rest."),
                           e.detail());
        }
    }
    if (options.subset_fonts) {
        QSet<int> fonts;
        page_font_dicts(doc, &fonts);
        report(progress, 0, 0, label() + QStringLiteral("subsetting %1…").arg(plural(fonts.size(), QStringLiteral("font"))));
        try {
            if (has_subsettable_fonts(doc))
                mupdf::subset_fonts(doc);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Subsetting fonts while compressing"), std::current_exception(),
                          QStringLiteral("Whole fonts are larger but still right."));
        }
    }
    report(progress, 0, 0,
           label() + QStringLiteral("writing the smaller file (%1)…").arg(plural(doc.page_count(), QStringLiteral("page"))));
    embed_quietly(doc);
    return done;
}

std::pair<QByteArray, Done> compressed_bytes(mupdf::Document& doc, const ReduceOptions& options,
                                             const Progress& progress)
{
    const Done done = compress(doc, options, progress);
    return {doc.write(SAVE_ARGS), done};
}

ReduceResult reduce_size(mupdf::Document& doc, const QString& target, const ReduceOptions& options,
                         qint64 before_size, const Progress& progress)
{
    const Done done = compress(doc, options, progress);
    mupdf::WriteOptions args = SAVE_ARGS;
    args.encryption = mupdf::WriteOptions::Encryption::None;
    const QString temp = storage::temp_path_beside(target);
    ReduceResult result;
    try {
        doc.save(temp, args);
        storage::sync_file(temp);
        result.after = QFileInfo(temp).size();
        storage::replace_with_retry(temp, target);
    } catch (...) {
        storage::remove_quietly(temp);
        throw;
    }
    storage::remove_quietly(temp);
    result.before = before_size;
    result.black_white = done.black_white;
    result.gray = done.gray;
    result.left_as_they_were = done.left_as_they_were;
    return result;
}

SpaceUsage space_usage(const mupdf::Document& doc)
{
    QSet<int> font_programs;
    for (const mupdf::Obj& font : page_font_dicts(doc)) {
        const mupdf::Obj descriptor = font.get("FontDescriptor").resolve();
        if (!descriptor.is_dict())
            continue;
        for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
            const mupdf::Obj file = descriptor.get(key);
            if (file.is_indirect())
                font_programs.insert(file.num());
        }
    }
    QSet<int> contents;
    for (int p = 0; p < doc.page_count(); ++p) {
        try {
            for (const mupdf::Obj& s : content_streams(doc.page_object(p)))
                if (s.is_indirect())
                    contents.insert(s.num());
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading a page's content streams for the space report"), std::current_exception(),
                          QStringLiteral("They are counted with the other objects."));
        }
    }
    SpaceUsage usage;
    for (const QString& name : BUCKETS)
        usage.parts.insert(name, 0);
    // Each stored byte counts once: an object on its own counts its text and stored stream
    // data; objects packed in an object stream share that stream's stored size by the
    // length of their text; what is left of the file (cross-reference, object headers)
    // is document structure.
    struct Counted {
        QString bucket;
        qint64 size = 0;
        int holder = 0;
    };
    QMap<int, Counted> counted;
    QMap<int, qint64> packed_text;  // object stream -> text length of the objects in it
    const int last = doc.xref_len();
    for (int i = 1; i < last; ++i) {
        Counted c;
        try {
            if (!mupdf::object_exists(doc, i))
                continue;
            const mupdf::Obj ref = doc.object(i);
            const mupdf::Obj obj = ref.resolve();
            const mupdf::Obj type = obj.get("Type").resolve();
            // Their bytes are counted with the objects they hold, or as structure.
            if (type.is_name("ObjStm") || type.is_name("XRef"))
                continue;
            c.size = mupdf::object_text(obj).size();
            c.holder = mupdf::holding_object_stream(doc, i);
            if (c.holder > 0)
                packed_text[c.holder] += c.size;
            else if (ref.is_stream())
                c.size += ref.read_raw_stream().size();
            const mupdf::Obj subtype = obj.get("Subtype").resolve();
            if (subtype.is_name("Image"))
                c.bucket = BUCKETS[0];
            else if (font_programs.contains(i) || type.is_name("Font") || type.is_name("FontDescriptor"))
                c.bucket = BUCKETS[1];
            else if (contents.contains(i) || subtype.is_name("Form"))
                c.bucket = BUCKETS[2];
            else if (type.is_name("Annot") || obj.get("FT"))
                c.bucket = BUCKETS[3];
            else
                c.bucket = BUCKETS[4];
        } catch (const PdfError&) {
            continue;
        }
        counted.insert(i, c);
    }
    QMap<int, qint64> stored;  // object stream -> its stored size
    for (auto it = packed_text.constBegin(); it != packed_text.constEnd(); ++it) {
        try {
            stored.insert(it.key(), doc.object(it.key()).read_raw_stream().size());
        } catch (const PdfError&) {
            stored.insert(it.key(), it.value());
        }
    }
    qint64 sum = 0;
    for (const Counted& c : counted) {
        qint64 size = c.size;
        if (c.holder > 0) {
            const qint64 text = packed_text.value(c.holder);
            size = text > 0 ? qint64(double(stored.value(c.holder)) * double(c.size) / double(text)) : 0;
        }
        usage.parts[c.bucket] += size;
        sum += size;
    }
    const qint64 file = mupdf::source_length(doc);
    if (file > sum)
        usage.parts[BUCKETS[4]] += file - sum;
    for (const qint64 v : usage.parts)
        usage.total += v;
    usage.scanned_pages = scanned_page_count(doc);
    return usage;
}

}  // namespace vivuruzoriz::optimize

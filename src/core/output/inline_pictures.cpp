/*
 * Replaces pictures written inside content streams with separate picture objects, one page at a
 * time. A picture's short dictionary is expanded, text encodings are taken off its data, and the
 * new object is used if its digest equals the original's. It then gets a free name in the XObject
 * dictionary and a Do operator in the rewritten stream. The page's own streams go first, then
 * forms, then annotation appearances; the last two share a set of object numbers. The use counts
 * must be gathered beforehand, as they decide which page streams may change.
 */
#include "core/output/inline_pictures.h"

#include "core/mupdf/content_objects.h"
#include "core/mupdf/image_rewrite.h"
#include "core/output/picture_resample.h"
#include "core/pages/page_contents.h"
#include "core/base/error_log.h"

#include <QSet>


#include <cctype>
#include <cstring>

namespace vivuruzoriz::optimize {

namespace {

using mupdf::Document;
using mupdf::Obj;

// Null means the key has no short form here, and the caller then keeps it as written; a key
// already in full takes that path too.
const char* full_key(const QByteArray& key)
{
    static const std::pair<const char*, const char*> KEYS[] = {
        {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"},     {"DP", "DecodeParms"},
        {"F", "Filter"},             {"H", "Height"},      {"IM", "ImageMask"}, {"I", "Interpolate"},
        {"W", "Width"}};
    for (const auto& [abbreviated, full] : KEYS)
        if (key == abbreviated)
            return full;
    return nullptr;
}

Obj full_filter(const Obj& filter)
{
    static const std::pair<const char*, const char*> FILTERS[] = {
        {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"}, {"Fl", "FlateDecode"},
        {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"}};
    for (const auto& [abbreviated, full] : FILTERS)
        if (filter.is_name(abbreviated))
            return Document::new_name(full);
    return filter;
}

// Device names are tried before the resources, so a resource entry called RGB doesn't replace
// DeviceRGB. Anything that is neither a name nor a four-part Indexed array comes back unchanged.
std::optional<Obj> full_colorspace(Document& doc, const Obj& cs, const Obj& resources, int depth = 0)
{
    // Bounds the recursion through Indexed bases: the outer space is depth 0, its base 1, that
    // one's base 2, and a further level is refused.
    if (depth > 2)
        return std::nullopt;
    if (cs.is_name()) {
        static const std::pair<const char*, const char*> DEVICE[] = {
            {"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}};
        for (const auto& [abbreviated, full] : DEVICE)
            if (cs.is_name(abbreviated) || cs.is_name(full))
                return Document::new_name(full);
        const Obj named = resources.get("ColorSpace").resolve().get(cs.name().constData());
        if (!named)
            return std::nullopt;
        return named;
    }
    // The array is built anew because its base may itself be a short or resource name, which has
    // no meaning in a picture object. The highest index and the lookup table carry over unchanged.
    if (cs.is_array() && cs.len() == 4 && (cs.at(0).is_name("I") || cs.at(0).is_name("Indexed"))) {
        const std::optional<Obj> base = full_colorspace(doc, cs.at(1), resources, depth + 1);
        if (!base)
            return std::nullopt;
        Obj indexed = doc.new_array(4);
        indexed.push(Document::new_name("Indexed"));
        indexed.push(*base);
        indexed.push(cs.at(2));
        indexed.push(cs.at(3));
        return indexed;
    }
    return cs;
}

// White space is skipped, '>' ends the data, and any other character that isn't a hex digit gives
// none.
std::optional<QByteArray> undo_hex(const QByteArray& data)
{
    QByteArray digits;
    for (const char c : data) {
        if (c == '>')
            break;
        if (std::isxdigit(uchar(c)))
            digits += c;
        else if (!std::isspace(uchar(c)))
            return std::nullopt;
    }
    // A missing last digit counts as 0: "414>" becomes "4140", the bytes 0x41 0x40.
    if (digits.size() % 2)
        digits += '0';
    return QByteArray::fromHex(digits);
}

// Five characters are the base 85 digits of one 32-bit number, written out high byte first.
// "87cUR" has the digits 23, 22, 66, 52 and 49, which make 0x48656C6C, the text "Hell".
std::optional<QByteArray> undo_ascii85(const QByteArray& data)
{
    QByteArray out;
    quint32 group = 0;
    int count = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (std::isspace(uchar(c)))
            continue;
        if (c == '~')
            break;
        // The short form for four zero bytes counts between groups only; inside a group 'z' lies
        // above 'u' and the data is refused.
        if (c == 'z' && count == 0) {
            out.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u')
            return std::nullopt;
        group = group * 85 + quint32(c - '!');
        if (++count == 5) {
            for (int k = 3; k >= 0; --k)
                out += char((group >> (8 * k)) & 0xff);
            group = 0;
            count = 0;
        }
    }
    // One leftover digit can't hold a whole byte, so the data is refused.
    if (count == 1)
        return std::nullopt;
    // A short last group of n digits gives n - 1 bytes. It is filled up with the highest digit,
    // 84, because the bytes cut off would otherwise round the kept ones down: "5l" (20, 75) gives
    // 65, the letter A, while filling with zeros would give 64.
    if (count > 1) {
        for (int k = count; k < 5; ++k)
            group = group * 85 + 84;
        for (int k = 3; k >= 5 - count; --k)
            out += char((group >> (8 * k)) & 0xff);
    }
    return out;
}

// Inline pictures are often written in hex or ASCII85 text, or not encoded at all: the
// object stores them in binary, deflated when nothing else compresses them, so that the
// rewriter weighs its JPEG against a fair size. Sets the dictionary's filters to match.
// Throws PdfError.
QByteArray stored_data(Document& doc, Obj& dict, const QByteArray& data)
{
    // The two lists run in step, one entry of parameters (perhaps empty) per filter, so that
    // removing a filter removes its parameters too. Parameters that aren't in an array belong to
    // the first filter.
    QList<Obj> filters;
    QList<Obj> parms;
    const Obj filter = dict.get("Filter");
    const Obj parm = dict.get("DecodeParms");
    for (int i = 0; i < (filter.is_array() ? filter.len() : (filter ? 1 : 0)); ++i) {
        filters.append(filter.is_array() ? filter.at(i) : filter);
        parms.append(parm.is_array() ? parm.at(i) : (i == 0 ? parm : Obj()));
    }
    QByteArray bytes = data;
    const auto ascii = [&filters] {
        return filters.first().is_name("ASCIIHexDecode") || filters.first().is_name("ASCII85Decode");
    };
    // Filters apply in list order when decoding, so text encodings can be taken off only from the
    // front. The empty test must come first, since ascii() reads the first entry.
    while (!filters.isEmpty() && ascii()) {
        const std::optional<QByteArray> undone =
            filters.first().is_name("ASCIIHexDecode") ? undo_hex(bytes) : undo_ascii85(bytes);
        // The dictionary hasn't been touched yet, so its filters still describe the data returned
        // here.
        if (!undone)
            return data;
        bytes = *undone;
        filters.removeFirst();
        parms.removeFirst();
    }
    if (filters.isEmpty()) {
        bytes = deflated(bytes);
        filters.append(Document::new_name("FlateDecode"));
        parms.append(Obj());
    }
    // Both keys go first: the new filters may need no parameters, and old ones left behind would
    // be applied to the wrong filter.
    dict.del("Filter");
    dict.del("DecodeParms");
    bool any_parms = false;
    for (const Obj& p : parms)
        any_parms = any_parms || bool(p);
    if (filters.size() == 1) {
        dict.put("Filter", filters.first());
        if (any_parms)
            dict.put("DecodeParms", parms.first());
    } else {
        Obj f = doc.new_array(int(filters.size()));
        Obj p = doc.new_array(int(filters.size()));
        for (qsizetype i = 0; i < filters.size(); ++i) {
            f.push(filters[i]);
            // An array of parameters is matched to the filters by position, so a filter without
            // any needs a null in its place.
            p.push(parms[i] ? parms[i] : mupdf::parse_object(doc, "null"));
        }
        dict.put("Filter", f);
        if (any_parms)
            dict.put("DecodeParms", p);
    }
    return bytes;
}

// Turns the inline pictures of one content stream drawn with `resources`; the names of
// the new objects go into the resources' XObject dictionary.
int stream_to_objects(Document& doc, const Obj& stream, Obj resources)
{
    const QByteArray data = stream.read_stream();
    // A cheap test that spares most parsing; the letters may also turn up by chance, which the
    // real reading below sorts out.
    if (!data.contains("BI"))
        return 0;
    QList<mupdf::InlinePicture> pictures;
    try {
        pictures = mupdf::inline_pictures(doc, data, resources);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading inline pictures before recompressing"), std::current_exception(),
                      QStringLiteral("They stay inline and as they are."));
        return 0;
    }
    // Stays empty until a first picture passes the digest test, so that resources gain no XObject
    // dictionary for nothing.
    Obj xobjects;
    QByteArray out;
    qsizetype copied = 0;
    int turned = 0;
    int next_name = 1;
    for (const mupdf::InlinePicture& picture : pictures) {
        try {
            std::optional<Obj> dict = picture_dict_from_inline(doc, picture.dict, resources);
            if (!dict)
                continue;
            // From here to the digest test a skipped picture needs no undoing in the text:
            // `copied` hasn't moved, so its bytes go out with the next piece copied.
            const QByteArray samples = data.mid(picture.data_start, picture.data_end - picture.data_start);
            const QByteArray stored = stored_data(doc, *dict, samples);
            const Obj ref = doc.add_stream(stored, *dict, true);
            // An object that reads differently (data cut where the interpreter didn't cut
            // it, a key this conversion misses) is dropped unused on writing.
            if (mupdf::picture_digest(doc, ref) != picture.digest)
                continue;
            if (!xobjects) {
                if (!resources.get("XObject").resolve())
                    resources.put("XObject", doc.new_dict());
                xobjects = resources.get("XObject").resolve();
            }
            // Counting starts at 1 for each stream, and names already taken are passed over: with
            // Inline1 present, the first new picture becomes Inline2.
            QByteArray name;
            do
                name = "Inline" + QByteArray::number(next_name++);
            while (xobjects.get(name.constData()));
            // Comes before the text is changed, so that a failure here leaves the inline picture
            // in the output.
            xobjects.put(name.constData(), ref);
            // `copied` marks the first byte not yet written out, which relies on the pictures
            // coming in stream order. For a picture from 100 to 180, bytes 0 to 99 are copied, the
            // Do is added, and copying goes on at 180.
            out += data.mid(copied, picture.start - copied) + "\n/" + name + " Do";
            copied = picture.end;
            ++turned;
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Turning an inline picture into a picture object"), std::current_exception(),
                          QStringLiteral("This picture stays inline and as it is."));
        }
    }
    if (turned > 0) {
        out += data.mid(copied);
        doc.update_stream(stream, out);
    }
    return turned;
}

// Walks the forms below the given resources, depth first. `seen` collects the numbers of the
// objects met, which stops forms that name each other from looping and keeps a shared form from
// being converted again.
int forms_to_objects(Document& doc, const Obj& resources, QSet<int>& seen, int depth = 0)
{
    const Obj xobjects = resources.get("XObject").resolve();
    int turned = 0;
    for (int i = 0; depth <= 20 && xobjects.is_dict() && i < xobjects.dict_len(); ++i) {
        const Obj ref = xobjects.value_at(i);
        if (!ref.is_indirect() || seen.contains(ref.num()))
            continue;
        seen.insert(ref.num());
        const Obj form = ref.resolve();
        const Obj own = form.get("Resources").resolve();
        // A form without resources of its own takes the page's, which other pages drawing
        // it don't share.
        if (!form.get("Subtype").resolve().is_name("Form") || !own.is_dict())
            continue;
        turned += stream_to_objects(doc, ref, own);
        turned += forms_to_objects(doc, own, seen, depth + 1);
    }
    return turned;
}

}  // namespace

// Keys without a short form keep their name and value, so entries this code doesn't know reach the
// object as well. The digest comparison in stream_to_objects decides whether the result holds.
std::optional<Obj> picture_dict_from_inline(Document& doc, const Obj& inline_dict, const Obj& resources)
{
    Obj dict = doc.new_dict(inline_dict.dict_len() + 2);
    dict.put_name("Type", "XObject");
    dict.put_name("Subtype", "Image");
    for (int i = 0; i < inline_dict.dict_len(); ++i) {
        const QByteArray key = inline_dict.key_at(i);
        const char* full = full_key(key);
        const QByteArray name = full ? QByteArray(full) : key;
        const Obj value = inline_dict.value_at(i);
        // The stream's own length is set when it is stored.
        if (name == "L" || name == "Length")
            continue;
        if (name == "Filter") {
            if (value.is_array()) {
                Obj filters = doc.new_array(value.len());
                for (int k = 0; k < value.len(); ++k)
                    filters.push(full_filter(value.at(k)));
                dict.put("Filter", filters);
            } else {
                dict.put("Filter", full_filter(value));
            }
        } else if (name == "ColorSpace") {
            const std::optional<Obj> cs = full_colorspace(doc, value, resources);
            if (!cs)
                return std::nullopt;
            dict.put("ColorSpace", *cs);
        } else {
            dict.put(name.constData(), value);
        }
    }
    return dict;
}

// The entries are returned as the dictionary holds them, unresolved, because the caller needs
// their object numbers. An entry that is a dictionary of states isn't a stream and is passed over.
QList<Obj> appearance_streams(const Obj& page)
{
    QList<Obj> out;
    const Obj annots = page.get("Annots").resolve();
    for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
        const Obj ap = annots.at(i).resolve().get("AP").resolve();
        for (int k = 0; ap.is_dict() && k < ap.dict_len(); ++k)
            if (ap.value_at(k).is_stream())
                out.append(ap.value_at(k));
    }
    return out;
}

QHash<int, int> content_stream_uses(const Document& doc)
{
    QHash<int, int> uses;
    for (int p = 0; p < doc.page_count(); ++p) {
        // A set per page, so that a stream listed twice on one page counts once: twice on page 0
        // and once on page 3 makes 2.
        QSet<int> mine;
        for (const Obj& s : content_streams(doc.page_object(p)))
            if (s.is_indirect())
                mine.insert(s.num());
        for (const int num : mine)
            ++uses[num];
    }
    return uses;
}

int inline_pictures_to_objects(Document& doc, int page, const QHash<int, int>& uses)
{
    Obj page_obj = doc.page_object(page);
    // These may be inherited and so shared with other pages; new pictures take unused names, which
    // leaves the entries those pages rely on alone.
    Obj resources = page_obj.get_inheritable("Resources").resolve();
    if (!resources.is_dict()) {
        page_obj.put("Resources", doc.new_dict());
        resources = page_obj.get("Resources").resolve();
    }
    int turned = 0;
    // A number missing from `uses` reads as 0 and counts as not shared, so the counts have to
    // cover the whole document.
    for (const Obj& stream : content_streams(page_obj))
        if (!stream.is_indirect() || uses.value(stream.num()) <= 1)
            turned += stream_to_objects(doc, stream, resources);
    // Carried on into the appearances below, so that a form both the page and an annotation reach
    // is handled once.
    QSet<int> seen;
    turned += forms_to_objects(doc, resources, seen);
    // An appearance has no resources but its own.
    for (Obj stream : appearance_streams(page_obj)) {
        if (stream.is_indirect() && seen.contains(stream.num()))
            continue;
        if (stream.is_indirect())
            seen.insert(stream.num());
        Obj own = stream.get("Resources").resolve();
        // The new pictures need a dictionary to be named in, so an appearance without one gets an
        // empty one, fetched back from the stream before it is filled.
        if (!own.is_dict()) {
            stream.put("Resources", doc.new_dict());
            own = stream.get("Resources").resolve();
        }
        turned += stream_to_objects(doc, stream, own);
        turned += forms_to_objects(doc, own, seen);
    }
    return turned;
}

}  // namespace vivuruzoriz::optimize

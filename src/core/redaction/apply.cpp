#include "core/redaction/apply.h"

#include "core/fonts/font_embedding.h"
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/fonts_pages.h"
#include "core/mupdf/redact_apply.h"
#include "core/mupdf/page_text_reader.h"
#include "core/navigation/destinations.h"
#include "core/pages/page_contents.h"
#include "core/pages/pdf_content.h"
#include "core/redaction/actual_texts.h"
#include "core/redaction/hidden_names.h"
#include "core/redaction/ocg.h"
#include "core/redaction/picture_blanking.h"
#include "core/redaction/tag_texts.h"
#include "core/redaction/tokenizer.h"
#include "core/base/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;
using pdf_content::color_ops;
using pdf_content::num;

const QString KIND_ANNOTATIONS = QStringLiteral("annotations");
const QString KIND_LINKS = QStringLiteral("links");
const QString KIND_FIELDS = QStringLiteral("form fields");

std::optional<QRectF> pdf_rect(const Obj& annot)
{
    const Obj r = annot.get("Rect").resolve();
    if (!r.is_array() || r.len() < 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = r.at(i).resolve().to_real();
    return QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3])).normalized();
}

bool overlaps_any(const QRectF& r, const QList<QRectF>& boxes)
{
    for (const QRectF& b : boxes) {
        const QRectF i = r.intersected(b);
        if (i.width() > 0 && i.height() > 0)
            return true;
    }
    return false;
}

// Takes entry `num` out of an array of references; true when it was there.
bool remove_ref(Obj array, int num)
{
    bool found = false;
    for (int i = array.is_array() ? array.len() - 1 : -1; i >= 0; --i) {
        if (array.at(i).is_indirect() && array.at(i).num() == num) {
            array.remove(i);
            found = true;
        }
    }
    return found;
}

// Takes a field out of the field tree. A parent left without kids has no widget that could
// show its value, so it loses the value and leaves the tree as well, and so on up the
// /Parent chain (each parent once: a damaged chain may loop).
void prune_field(mupdf::Document& doc, const Obj& field_in)
{
    Obj field_ref = field_in;
    QSet<int> seen;
    while (true) {
        const Obj field = field_ref.resolve();
        const Obj parent_ref = field.is_dict() ? field.get("Parent") : Obj();
        if (parent_ref.is_indirect() && !seen.contains(parent_ref.num())) {
            seen.insert(parent_ref.num());
            Obj parent = parent_ref.resolve();
            const Obj kids = parent.get("Kids").resolve();
            remove_ref(kids, field_ref.num());
            if (kids.is_array() && kids.len() > 0)
                return;
            parent.del("V");
            parent.del("DV");
            field_ref = parent_ref;
            continue;
        }
        remove_ref(doc.catalog().get_path("AcroForm/Fields").resolve(), field_ref.num());
        return;
    }
}

struct PageRedactions {
    QList<QRectF> rects;  // PDF user space, annotation order
};

QByteArray escape_pdf_string(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        const char b = c.unicode() <= 0xff ? char(c.unicode()) : '?';
        if (b == '\\' || b == '(' || b == ')')
            out += '\\';
        out += b;
    }
    return out;
}

// A Helvetica resource name on the page, added when missing.
QByteArray helvetica_name(mupdf::Document& doc, int page)
{
    Obj page_obj = doc.page_object(page);
    Obj resources = page_obj.get_inheritable("Resources").resolve();
    if (!resources.is_dict()) {
        resources = doc.new_dict();
        page_obj.put("Resources", resources);
    }
    Obj fonts = resources.get("Font").resolve();
    if (!fonts.is_dict()) {
        fonts = doc.new_dict();
        resources.put("Font", fonts);
    }
    for (int n = 0;; ++n) {
        const QByteArray name = n == 0 ? QByteArray("Helv") : "Helv" + QByteArray::number(n);
        const Obj existing = fonts.get(name.constData()).resolve();
        if (existing.is_dict() && existing.get("BaseFont").resolve().is_name("Helvetica") &&
            existing.get("Subtype").resolve().is_name("Type1") && existing.get("Encoding").resolve().is_name("WinAnsiEncoding"))
            return name;
        if (existing)
            continue;
        Obj font = doc.new_dict();
        font.put_name("Type", "Font");
        font.put_name("Subtype", "Type1");
        font.put_name("BaseFont", "Helvetica");
        font.put_name("Encoding", "WinAnsiEncoding");
        fonts.put(name.constData(), doc.add_object(font));
        return name;
    }
}

// The overlay's size in a box as the user sees it: the planned size, smaller when the text
// would not fit, and none when it would have to be smaller than the smallest planned size.
// Text cut off at the box's edge reads as other words ("EDACTE"), so it is never cut.
std::optional<double> fitting_overlay_size(const QRectF& shown, const QString& text)
{
    constexpr double MIN_SIZE = 4.0;
    constexpr double MARGIN = 1.0;      // kept free on every side of the text
    constexpr double LINE_HEIGHT = 1.2;  // a letter's extent as text readers measure it, in sizes
    double size = overlay_fontsize(shown, text);
    const double width = mupdf::base14_text_width("helv", text, size);
    const double room = shown.width() - 2 * MARGIN;
    if (width > room)
        size *= std::max(0.0, room) / width;
    size = std::min(size, (shown.height() - 2 * MARGIN) / LINE_HEIGHT);
    if (!(size >= MIN_SIZE))
        return std::nullopt;
    return size;
}

// The fill and overlay text of every box, in PDF user space, upright as the page is shown.
// `printed` gets the boxes that carry the overlay text.
QByteArray boxes_drawing(mupdf::Document& doc, int page, const QList<QRectF>& rects, const RedactionOptions& options,
                         QList<QRectF>& printed)
{
    const QString text = options.overlay_text.trimmed();
    const Rgb ink = overlay_text_color(options.fill);
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    const double angle = boxes.rotate * M_PI / 180.0;
    const double cs = std::cos(angle), sn = std::sin(angle);
    const bool sideways = boxes.rotate == 90 || boxes.rotate == 270;
    QByteArray font;
    if (!text.isEmpty())
        font = helvetica_name(doc, page);
    QByteArray out;
    for (const QRectF& r : rects) {
        out += "q\n" + color_ops(options.fill, "rg") + "\n" + num(r.left()) + " " + num(r.top()) + " " + num(r.width()) +
               " " + num(r.height()) + " re f\n";
        if (!text.isEmpty()) {
            // Size and centring are worked out in the box as the user sees it.
            const QRectF shown = sideways ? QRectF(0, 0, r.height(), r.width()) : QRectF(0, 0, r.width(), r.height());
            const std::optional<double> fitted = fitting_overlay_size(shown, text);
            if (!fitted) {
                out += "Q\n";
                continue;
            }
            printed.append(r);
            const double size = *fitted;
            const double width = mupdf::base14_text_width("helv", text, size);
            const QPointF c = r.center();
            // Baseline direction and "up" in PDF space for text that reads upright on screen.
            const QPointF dir(cs, sn), up(-sn, cs);
            const QPointF origin = c - dir * (width / 2) - up * (size * 0.35);
            out += num(r.left()) + " " + num(r.top()) + " " + num(r.width()) + " " + num(r.height()) + " re W n\n";
            out += "BT /" + font + " " + num(size) + " Tf " + color_ops(ink, "rg") + " " + num(cs) + " " + num(sn) + " " +
                   num(-sn) + " " + num(cs) + " " + num(origin.x()) + " " + num(origin.y()) + " Tm (" +
                   escape_pdf_string(text) + ") Tj ET\n";
        }
        out += "Q\n";
    }
    return out;
}

// The stream without its text objects (BT to ET, or to the end when ET is missing).
QByteArray without_text_objects(const QByteArray& data, bool& had_text)
{
    QByteArray out;
    qsizetype kept = 0;
    qsizetype text_start = -1;
    Tokenizer tokens(data);
    while (const std::optional<Token> t = tokens.next()) {
        if (t->kind != "op")
            continue;
        if (t->value == "BT" && text_start < 0) {
            text_start = t->start;
        } else if (t->value == "ET" && text_start >= 0) {
            out += data.mid(kept, text_start - kept);
            kept = t->end;
            text_start = -1;
            had_text = true;
        }
    }
    if (text_start >= 0) {
        out += data.mid(kept, text_start - kept);
        kept = data.size();
        had_text = true;
    }
    out += data.mid(kept);
    return out;
}

mupdf::Obj shallow_copy(const mupdf::Document& doc, const Obj& dict)
{
    Obj copy = doc.new_dict(dict.dict_len());
    for (int i = 0; i < dict.dict_len(); ++i)
        copy.put(dict.key_at(i).constData(), dict.value_at(i));
    return copy;
}

// A new stream object with the dictionary of `stream` (its own encoding left out), `data`
// and, when given, other resources.
Obj stream_copy(mupdf::Document& doc, const Obj& stream, const QByteArray& data, const Obj& resources)
{
    Obj dict = shallow_copy(doc, stream);
    for (const char* key : {"Length", "Filter", "DecodeParms", "DL"})
        dict.del(key);
    if (resources)
        dict.put("Resources", resources);
    return doc.add_stream(data, dict);
}

// MuPDF's redaction leaves the text inside tiling patterns and soft-mask groups alone, and
// neither shows where such text lands under a box (a tile repeats, a mask only shapes
// what is drawn through it), so a redacted page loses all of it. The page gets copies
// without the text, forms that reach them copied too: other pages drawing the same
// objects keep theirs.
class HiddenTextRemover {
public:
    explicit HiddenTextRemover(mupdf::Document& doc) : doc_(doc) {}

    // A copy of `resources` whose patterns and soft-mask groups have no text; null when
    // nothing had to change.
    Obj resources_without(const Obj& resources)
    {
        if (!resources.is_dict())
            return {};
        Obj copy;
        auto replace = [&](const char* category, const QByteArray& key, const Obj& value) {
            if (!copy)
                copy = shallow_copy(doc_, resources);
            Obj group = copy.get(category).resolve();
            // The category dictionary may be shared; this page gets its own.
            if (group.raw() == resources.get(category).resolve().raw())
                group = shallow_copy(doc_, group);
            group.put(key.constData(), value);
            copy.put(category, group);
        };
        const Obj patterns = resources.get("Pattern").resolve();
        for (int i = 0; patterns.is_dict() && i < patterns.dict_len(); ++i) {
            const Obj ref = patterns.value_at(i);
            if (ref.resolve().get("PatternType").resolve().to_int() != 1)
                continue;
            if (const Obj fresh = stream_without(ref, true))
                replace("Pattern", patterns.key_at(i), fresh);
        }
        const Obj states = resources.get("ExtGState").resolve();
        for (int i = 0; states.is_dict() && i < states.dict_len(); ++i) {
            const Obj state = states.value_at(i).resolve();
            const Obj mask = state.is_dict() ? state.get("SMask").resolve() : Obj();
            if (!mask.is_dict())
                continue;
            if (const Obj fresh = stream_without(mask.get("G"), true)) {
                Obj new_mask = shallow_copy(doc_, mask);
                new_mask.put("G", fresh);
                Obj new_state = shallow_copy(doc_, state);
                new_state.put("SMask", new_mask);
                replace("ExtGState", states.key_at(i), new_state);
            }
        }
        const Obj xobjects = resources.get("XObject").resolve();
        for (int i = 0; xobjects.is_dict() && i < xobjects.dict_len(); ++i) {
            const Obj ref = xobjects.value_at(i);
            if (!ref.resolve().get("Subtype").resolve().is_name("Form"))
                continue;
            if (const Obj fresh = stream_without(ref, false))
                replace("XObject", xobjects.key_at(i), fresh);
        }
        return copy;
    }

private:
    // A copy of a form, pattern or mask group with its resources cleaned and, for
    // `strip_text`, its own text gone; null when nothing had to change. Each object is
    // worked out once, so shared and looping resources cost no more than their count.
    Obj stream_without(const Obj& ref, bool strip_text)
    {
        // Streams are known by their reference.
        if (!ref.is_stream())
            return {};
        const int key = ref.num() * 2 + (strip_text ? 1 : 0);
        if (done_.contains(key))
            return done_.value(key);
        done_.insert(key, Obj());  // a loop back to this object changes nothing
        const Obj stream = ref.resolve();
        const Obj resources = resources_without(stream.get("Resources").resolve());
        Obj fresh;
        if (strip_text) {
            QByteArray data;
            bool had_text = false;
            try {
                data = without_text_objects(ref.read_stream(), had_text);
            } catch (const std::exception&) {
                had_text = true;  // content that can't be read shows nothing, text included
            }
            if (had_text || resources)
                fresh = stream_copy(doc_, stream, data, resources);
        } else if (resources) {
            fresh = stream_copy(doc_, stream, ref.read_stream(), resources);
        }
        done_.insert(key, fresh);
        return fresh;
    }

    mupdf::Document& doc_;
    QHash<int, Obj> done_;
};

void apply_page(mupdf::Document& doc, int page, const RedactionOptions& options, AppliedMarks& result,
                QHash<QString, int>& removed, const QList<PlacedElement>& placed)
{
    Obj page_obj = doc.page_object(page);
    Obj annots = page_obj.get("Annots").resolve();
    // 1. The rectangles of every /Redact annotation; the annotations go.
    QList<QRectF> rects;
    for (int i = annots.len() - 1; i >= 0; --i) {
        const Obj a = annots.at(i).resolve();
        if (!a.is_dict() || !a.get("Subtype").resolve().is_name("Redact"))
            continue;
        if (const auto r = pdf_rect(a))
            rects.prepend(*r);
        annots.remove(i);
    }
    // 2-4. Whatever else the boxes overlap. Walking /Annots itself finds pop-ups and other
    // entries that MuPDF's own list leaves out.
    QSet<int> gone;
    QList<int> doomed_indices;
    for (int i = 0; i < annots.len(); ++i) {
        const Obj ref = annots.at(i);
        const Obj a = ref.resolve();
        const std::optional<QRectF> r = a.is_dict() ? pdf_rect(a) : std::nullopt;
        if (!r || !overlaps_any(*r, rects))
            continue;
        const Obj subtype = a.get("Subtype").resolve();
        if (subtype.is_name("Widget")) {
            ++removed[KIND_FIELDS];
            if (ref.is_indirect())
                prune_field(doc, ref);
        } else if (subtype.is_name("Link")) {
            ++removed[KIND_LINKS];
        } else {
            ++removed[KIND_ANNOTATIONS];
        }
        doomed_indices.append(i);
        if (ref.is_indirect())
            gone.insert(ref.num());
        const Obj popup = a.get("Popup");
        if (popup.is_indirect())
            gone.insert(popup.num());
    }
    for (int i = annots.len() - 1; i >= 0; --i) {
        const Obj ref = annots.at(i);
        Obj a = ref.resolve();
        const Obj parent = a.is_dict() ? a.get("Parent") : Obj();
        // A pop-up whose comment went goes with it; a comment whose pop-up went loses the link.
        const bool orphan = a.is_dict() && a.get("Subtype").resolve().is_name("Popup") && parent.is_indirect() &&
                            gone.contains(parent.num());
        if (doomed_indices.contains(i) || (ref.is_indirect() && gone.contains(ref.num())) || orphan) {
            annots.remove(i);
            continue;
        }
        if (a.is_dict() && a.get("Popup").is_indirect() && gone.contains(a.get("Popup").num()))
            a.del("Popup");
    }
    // 5. Fresh redaction annotations carry only the boxes: the fill and the overlay are
    // drawn by us, after the engine ran.
    for (const QRectF& r : rects) {
        Obj redact = doc.new_dict();
        redact.put_name("Type", "Annot");
        redact.put_name("Subtype", "Redact");
        Obj box = doc.new_array(4);
        for (double v : {r.left(), r.top(), r.right(), r.bottom()})
            box.push(mupdf::Document::new_real(v));
        redact.put("Rect", box);
        annots.push(doc.add_object(redact));
    }
    // The texts the page's tags give what goes: a picture's alternate text, letters' actual
    // text. Read before the engine changes the content they describe.
    const mupdf::PageBoxes page_space = mupdf::page_boxes(doc, page);
    QList<QRectF> unrotated;
    for (const QRectF& r : rects)
        unrotated.append(to_page_space(page_space, r));
    const TakenTagTexts taken = take_tag_texts(doc, page, unrotated, placed);
    QStringList tag_texts = taken.texts;
    // Pictures are blanked in their own samples where that can be done; the engine does the
    // pictures of a page where it can't.
    const bool pictures_done = blank_pictures_under(doc, page, unrotated);
    // The page gets content of its own first, so a stream it shares with other pages is
    // never rewritten by the engine; the marked content around what goes loses its texts.
    replace_contents(doc, page, without_span_texts(doc, page_content(doc, page), taken.inline_spans, &tag_texts));
    for (const QString& text : tag_texts)
        if (!result.tag_texts.contains(text))
            result.tag_texts.append(text);
    mupdf::redact_page(doc, page,
                       options.remove_touching_graphics ? mupdf::LineArt::RemoveIfTouched : mupdf::LineArt::RemoveIfCovered,
                       !pictures_done);
    // Nothing of the marks may stay, whatever the engine left.
    Obj after = page_obj.get("Annots").resolve();
    for (int i = after.len() - 1; i >= 0; --i)
        if (after.at(i).resolve().get("Subtype").resolve().is_name("Redact"))
            after.remove(i);
    mupdf::sync_annots(doc, page);
    if (const Obj resources = HiddenTextRemover(doc).resources_without(page_obj.get_inheritable("Resources").resolve())) {
        page_obj.put("Resources", resources);
        result.pattern_text_pages.append(page);
    }
    // 6. The boxes, in a fresh stream after the page's content, its graphics state closed off.
    QList<QRectF> printed;
    replace_contents(doc, page, "q\n" + page_content(doc, page) + "\nQ\n" + boxes_drawing(doc, page, rects, options, printed));
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    for (const QRectF& r : printed)
        result.overlays.append({page, to_page_space(boxes, r), options.overlay_text.trimmed()});
    ++result.pages;
    result.rects += int(rects.size());
}

QString resolved_target(const QString& target)
{
    const QFileInfo info(target);
    if (info.isSymLink() && !info.canonicalFilePath().isEmpty())
        return info.canonicalFilePath();
    const QDir dir = info.absoluteDir();
    const QString folder = dir.exists() ? dir.canonicalPath() : dir.absolutePath();
    return QDir(folder).filePath(info.fileName());
}

// The first free "{stem}_redacted.pdf" beside the document.
QString redacted_name_beside(const QString& path)
{
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    const QString stem = info.completeBaseName() + QStringLiteral("_redacted");
    QString candidate = dir.filePath(stem + QStringLiteral(".pdf"));
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = dir.filePath(QStringLiteral("%1 (%2).pdf").arg(stem).arg(n));
    return candidate;
}

QString kinds_text(const SanitizeOptions& options)
{
    QStringList kinds;
    for (const auto& [name, on] : options.fields())
        if (on)
            kinds.append(sanitize_label(name).title.toLower());
    return QStringLiteral("Removing hidden information (%1 kinds: %2)…").arg(kinds.size()).arg(kinds.join(QStringLiteral(", ")));
}

}  // namespace

Rgb overlay_text_color(const Rgb& fill)
{
    const double luminance = 0.299 * fill[0] + 0.587 * fill[1] + 0.114 * fill[2];
    return luminance > 0.5 ? Rgb{0, 0, 0} : Rgb{1, 1, 1};
}

double overlay_fontsize(const QRectF& rect, const QString& text)
{
    if (text.isEmpty())
        return 11;
    const double by_width = rect.width() / std::max<qsizetype>(1, text.size()) * 1.7;
    return std::max(4.0, std::min({12.0, 0.7 * rect.height(), by_width}));
}

AppliedMarks apply_marks(mupdf::Document& doc, const RedactionOptions& options, const Progress& progress)
{
    QList<int> marked;
    for (int p = 0; p < doc.page_count(); ++p) {
        const Obj annots = doc.page_object(p).get("Annots").resolve();
        for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
            if (annots.at(i).resolve().get("Subtype").resolve().is_name("Redact")) {
                marked.append(p);
                break;
            }
        }
    }
    AppliedMarks result;
    QHash<QString, int> removed;
    // The structure tree is walked once, not once for every marked page.
    const QList<PlacedElement> placed = marked.isEmpty() ? QList<PlacedElement>{} : placed_elements(doc);
    for (qsizetype i = 0; i < marked.size(); ++i) {
        if (!report(progress, int(i), int(marked.size()), QStringLiteral("Applying redactions: marked page")))
            throw Canceled(QString());
        apply_page(doc, marked[i], options, result, removed, placed);
    }
    result.removed = {{KIND_ANNOTATIONS, removed.value(KIND_ANNOTATIONS)},
                      {KIND_LINKS, removed.value(KIND_LINKS)},
                      {KIND_FIELDS, removed.value(KIND_FIELDS)}};
    return result;
}

std::pair<QStringList, QList<RedactionArea>> verification_inputs(const PdfSession& session, const QList<Mark>& marks,
                                                                 const Progress& progress)
{
    QStringList terms;
    QList<RedactionArea> areas;
    for (qsizetype i = 0; i < marks.size(); ++i) {
        if (!report(progress, int(i), int(marks.size()), QStringLiteral("Reading the text under redaction mark")))
            throw Canceled(QString());
        const Mark& mark = marks[i];
        const QString text = mark_text(session, mark);
        // The two halves of a word broken at a line end are no words of their own: sought
        // alone they only turn up inside other words ("tion" in "options").
        static const QRegularExpression broken_word(QStringLiteral("^\\p{L}+[-\\x{00AD}\\x{2010}] \\p{L}+$"),
                                                    QRegularExpression::UseUnicodePropertiesOption);
        // The words of one line that are whole words of the mark's text: the halves of a
        // word broken at the line end ("Har-", "riet") are none, and sought alone they turn
        // up inside other words ("har" in "charts").
        static const QRegularExpression joined_break(QStringLiteral("(?<=\\p{L})[-\\x{00AD}\\x{2010}]\\s+(?=\\p{L})"),
                                                     QRegularExpression::UseUnicodePropertiesOption);
        static const QRegularExpression space(QStringLiteral("\\s+"));
        const auto whole_words_of = [&text](const QString& line) {
            const QStringList whole = QString(text).replace(joined_break, QString()).split(space, Qt::SkipEmptyParts);
            QStringList kept;
            for (const QString& word : line.split(space, Qt::SkipEmptyParts))
                if (whole.contains(word))
                    kept.append(word);
            return kept.join(QLatin1Char(' '));
        };
        if (!text.isEmpty()) {
            terms.append(text);
            if (mark.rects.size() > 1 && !broken_word.match(text).hasMatch()) {
                const mupdf::PageTextReader reader(session.doc(), mark.page);
                for (const RectTuple& r : mark.rects)
                    terms.append(whole_words_of(reader.text_in(r)));
            }
        }
        for (const RectTuple& r : mark.rects)
            areas.append({mark.page, r});
    }
    terms.removeAll(QString());
    return {terms, areas};
}

RedactionSource redaction_source(PdfSession& session)
{
    RedactionSource source;
    source.path = session.path();
    source.page_count = session.page_count();
    source.bytes = session.doc().write(redaction_copy_options());
    return source;
}

mupdf::WriteOptions redaction_copy_options()
{
    mupdf::WriteOptions plain;
    plain.encryption = mupdf::WriteOptions::Encryption::None;
    return plain;
}

RedactedTemp redact_to_temp(const RedactionSource& source, const QString& target_in, const RedactionOptions& options,
                            const std::optional<SanitizeOptions>& sanitize_options, const Progress& progress,
                            const std::optional<AnyProtection>& protection)
{
    const QString target = resolved_target(target_in);
    report(progress, 0, 0, QStringLiteral("Making a working copy of the %1 pages…").arg(source.page_count));
    // The copy stands in for the open document: the same bytes, unsaved changes included.
    PdfSession working(source.path, mupdf::Document::open_bytes(source.bytes), std::nullopt);
    const QList<Mark> marks = list_marks(working);
    if (marks.isEmpty())
        throw PdfError(QStringLiteral("There are no redaction marks to apply."));
    const auto [terms, marked_areas] = verification_inputs(working, marks, progress);
    mupdf::Document& copy = working.doc();
    // Found text that only a span's actual text holds leaves that text; the other letters
    // drawn there are no part of it and stay, so their boxes are neither applied nor checked.
    const ActualTextsTaken actual = take_actual_text_only(working, marks);
    QList<RedactionArea> areas = marked_areas;
    for (const RedactionArea& a : actual.left_uncovered)
        areas.removeOne(a);

    // Each page's words as they stand, so the check sees anything else that moved or went.
    QList<std::optional<QList<PlacedWord>>> words_before;
    for (int p = 0; p < copy.page_count(); ++p) {
        if (!report(progress, p, copy.page_count(), QStringLiteral("Reading the text of page")))
            throw Canceled(QString());
        words_before.append(page_words(copy, p));
    }

    // The printed ink of recognized text under the marks, while it is still there.
    const QList<PrintedInk> printed_ink = printed_ink_under(copy, areas);

    RedactedTemp done;
    RedactionResult& result = done.result;
    const AppliedMarks applied = apply_marks(copy, options, progress);
    result.pages_redacted = applied.pages;
    result.marks_applied = applied.rects;
    result.overlapping_removed = applied.removed;
    // The signed bytes change: an old signature left in would claim what no longer holds.
    result.signatures = drop_signatures(copy);
    // Names nobody sees on a page, yet tools list: links keep leading where they did.
    const TermNames names = take_term_names(copy, terms + applied.tag_texts + actual.words);
    result.renamed_destinations = names.destinations;
    result.removed_labels = names.labels;

    if (sanitize_options && sanitize_options->any()) {
        report(progress, 0, 0, kinds_text(*sanitize_options));
        result.sanitized = sanitize(copy, *sanitize_options);
    }

    report(progress, 0, 0, QStringLiteral("Writing the new file (%1 pages)…").arg(copy.page_count()));
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        throw PdfError(QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(folder)));
    done.temp = storage::temp_path_beside(target);
    try {
        embed_quietly(copy);
        // Content streams are rewritten in one pass and the file collected and merged in a
        // second: a single save doing both can merge streams that differ (a soft mask's
        // group shared by two pages came out as their tiling pattern).
        mupdf::WriteOptions clean_pass;
        clean_pass.clean = true;
        clean_pass.encryption = mupdf::WriteOptions::Encryption::None;
        mupdf::Document cleaned = mupdf::Document::open_bytes(copy.write(clean_pass));
        copy.close();
        mupdf::WriteOptions write;
        write.garbage = 4;
        write.compress = true;
        write.incremental = false;
        write.encryption = mupdf::WriteOptions::Encryption::None;
        cleaned.save(done.temp, write);
        cleaned.close();
        storage::sync_file(done.temp);

        // What the tags said of the removed content must be gone as well.
        QStringList checked_terms = terms;
        checked_terms += applied.tag_texts;
        checked_terms += actual.words;
        result.report = verify_inputs(
            done.temp, VerificationInputs{checked_terms, areas, applied.overlays, words_before, applied.pattern_text_pages, printed_ink},
            progress);
        if (result.sanitized) {
            QFile file(done.temp);
            if (!file.open(QIODevice::ReadOnly))
                throw PdfError(QStringLiteral("The redacted file could not be read back: %1").arg(file.errorString()));
            const QByteArray written = file.readAll();
            if (sanitize_options->embedded_files) {
                // Removed attachments are told only once the written file no longer holds them.
                QList<int> left;
                result.report.checks += attachment_checks(written, result.sanitized->attachments, &left);
                result.sanitized->attachments_left(left);
                // Checked again with the rest when the file is rewritten after the report.
                result.report.inputs.attachments = result.sanitized->attachments;
            }
            result.report.checks += leftover_checks(written, *sanitize_options);
        }

        if (!actual.pages.isEmpty()) {
            QStringList pages;
            for (int p : actual.pages)
                pages.append(QString::number(p + 1));
            result.report.checks.append(
                {Status::Pass, QStringLiteral("Found text taken out of actual text"),
                 QStringLiteral("On page(s) [%1] the text found was only the actual text that readers take in place "
                                "of other letters; it was taken out of that text, and the letters drawn there stay.")
                     .arg(pages.join(QStringLiteral(", ")))});
        }
        if (result.signatures.signatures > 0 || result.signatures.certification > 0) {
            QString detail = QStringLiteral("The copy carries none of the original's %1 signature(s): they signed content that has changed.")
                                 .arg(result.signatures.signatures);
            if (result.signatures.certification > 0)
                detail += QStringLiteral(" The original was certified (%1); the copy is not.")
                              .arg(certification_text(result.signatures.certification));
            result.report.checks.append({Status::Pass, QStringLiteral("Signatures removed"), detail});
        }

        const bool own_file = target == resolved_target(source.path);
        // A failed check never replaces or becomes the open document: the file is kept
        // under its redacted name and the user keeps the original open.
        const QString destination = own_file && !result.report.passed() ? redacted_name_beside(target) : target;
        result.output = destination;
        result.report.output = destination;
        done.adopt = own_file && destination == target;

        if (protection) {
            if (std::holds_alternative<CertificateProtection>(*protection)) {
                QFile f(done.temp);
                if (!f.open(QIODevice::ReadOnly))
                    throw PdfError(QStringLiteral("The redacted file could not be read back: %1").arg(f.errorString()));
                done.plain_bytes = f.readAll();
            }
            report(progress, 0, 0, QStringLiteral("Protecting the new file…"));
            protect_pdf_file(done.temp, *protection);
        }
    } catch (...) {
        storage::remove_quietly(done.temp);
        throw;
    }
    return done;
}

void discard_redacted(const RedactedTemp& done)
{
    if (!done.temp.isEmpty())
        storage::remove_quietly(done.temp);
}

RedactionResult place_redacted(PdfSession& session, const RedactedTemp& done,
                               const std::optional<AnyProtection>& protection)
{
    RedactionResult result = done.result;
    try {
        if (done.adopt) {
            std::optional<QString> password;
            std::optional<CertificateProtection> cert;
            if (protection) {
                if (const auto* p = std::get_if<Protection>(&*protection)) {
                    if (!p->open_password.isEmpty())
                        password = p->open_password;
                } else {
                    cert = std::get<CertificateProtection>(*protection);
                }
            }
            session.adopt_file(done.temp, password, cert, done.plain_bytes);
        } else {
            storage::replace_with_retry(done.temp, result.output);
        }
    } catch (...) {
        discard_redacted(done);
        throw;
    }
    discard_redacted(done);

    if (protection) {
        if (const auto* cert = std::get_if<CertificateProtection>(&*protection)) {
            result.report.checks.append({Status::Pass, QStringLiteral("Encrypted with certificates"),
                                         QStringLiteral("The file was checked before it was encrypted (AES-256). It opens only for: %1.")
                                             .arg(cert->names().join(QStringLiteral(", ")))});
        } else {
            const Protection& p = std::get<Protection>(*protection);
            QString detail = QStringLiteral("The file was checked before it was encrypted (AES-256).");
            if (p.open_password.isEmpty())
                detail += QStringLiteral(" Anyone can open it; the permissions password limits changes.");
            result.report.checks.append({Status::Pass, QStringLiteral("Protected with a password"), detail});
        }
    }
    return result;
}

RedactionResult redact_to_file(PdfSession& session, const QString& target, const RedactionOptions& options,
                               const std::optional<SanitizeOptions>& sanitize_options, const Progress& progress,
                               const std::optional<AnyProtection>& protection)
{
    // Nothing to apply is said before a copy of the whole document is made.
    if (list_marks(session).isEmpty())
        throw PdfError(QStringLiteral("There are no redaction marks to apply."));
    const RedactedTemp done =
        redact_to_temp(redaction_source(session), target, options, sanitize_options, progress, protection);
    return place_redacted(session, done, protection);
}

}  // namespace vivuruzoriz

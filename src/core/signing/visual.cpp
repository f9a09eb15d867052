/*
 * Makes transparent ink pictures and keeps them in a folder beside a JSON index. Pictures are
 * decoded to RGBA, their darkness is turned into alpha and they are cropped to the ink; a typed
 * name is first set on a temporary PDF page and rendered, then takes the same path. The library
 * half works on the list held in items_, whose order carries the defaults, and _save() writes that
 * list out. Picture files are written before an entry names them and deleted after the entry is
 * gone, so the index doesn't point at a picture that was never stored.
 */
#include "core/signing/visual.h"

#include "core/base/errors.h"
#include "core/markup/appearance.h"
#include "core/fonts/fallback.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/convert_image.h"
#include "core/mupdf/convert_text.h"
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"
#include "core/mupdf/rgba_pictures.h"
#include "core/storage/resources.h"
#include "core/base/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace vivuruzoriz::signing {
namespace {

Q_LOGGING_CATEGORY(lc_visual, "vivuruzoriz.signing.visual")

using Json = nlohmann::ordered_json;
using mupdf::RgbaPicture;

// Typed names: the font size, and the page around the text (y measured down from the top).
constexpr double TYPED_SIZE = 48.0;
constexpr double TYPED_HEIGHT = 1.8 * TYPED_SIZE;
constexpr double TYPED_LEFT = 24.0;
constexpr double TYPED_BASELINE = 60.0;
// Threshold for pictures drawn by the program on a transparent ground.
constexpr int DRAWN_THRESHOLD = 250;
constexpr double SOURCE_WIDTH = 144.0;

const QString SIGNATURES_KEY = QStringLiteral("signatures");
// The order must match the fields of SavedSignature: read_index() fills them by position and
// _save() writes them by position, so a change in one place alone would swap values silently.
const char* const ENTRY_KEYS[] = {"sig_id", "kind", "name", "file", "created"};

// Gives a decoding failure a message for the user. ink_color() decodes directly instead and lets
// MupdfError through.
RgbaPicture decode_for_user(const QByteArray& png)
{
    try {
        return mupdf::decode_picture(png);
    } catch (const mupdf::MupdfError& e) {
        throw PdfError(QStringLiteral("That image couldn't be read: ") + e.reason(), e.detail());
    }
}

// ITU-R 601-2 luma rounded to a whole grey level.
int grey(const uchar* p) { return (p[0] * 19595 + p[1] * 38470 + p[2] * 7471 + 0x8000) >> 16; }

// Turns darkness into alpha and cuts the picture to what is left. Alpha falls linearly from 255 at
// 60 levels above black to 0 at the threshold. With threshold 235 the ramp is 175: grey 60 or
// darker gives 255, grey 147 gives 88 * 255 / 175 = 128, and 235 or lighter gives 0. The colour
// channels stay as they were.
RgbaPicture clear_and_crop(const RgbaPicture& in, int threshold)
{
    RgbaPicture pic = in;
    const int w = pic.width;
    const int h = pic.height;
    // At least 1, so a threshold of 60 or less doesn't divide by zero.
    const int ramp = std::max(threshold - 60, 1);
    uchar* px = reinterpret_cast<uchar*>(pic.samples.data());
    // The box starts inside out; x1 stays at -1 when no pixel counts as ink, which is tested after
    // the loop.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uchar* p = px + (qsizetype(y) * w + x) * 4;
            const int g = grey(p);
            const int ink = g >= threshold ? 0 : std::min(255, (threshold - g) * 255 / ramp);
            // Taking the smaller value means a pixel never becomes more opaque than it was, so a
            // transparent black pixel stays transparent although its grey reads as full ink.
            p[3] = uchar(std::min<int>(p[3], ink));
            // Alpha of 8 or less doesn't stretch the box, so faint specks in the paper can't
            // defeat the crop. They do stay in the picture if they fall inside it.
            if (p[3] > 8) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    if (x1 < 0)
        throw PdfError(QStringLiteral("The image looks empty (no ink found)."));
    // A twentieth of the ink's height, but at least 4 pixels: 200 rows of ink get 10, 50 rows get
    // 4.
    const int margin = std::max(4, (y1 + 1 - y0) / 20);
    x0 = std::max(0, x0 - margin);
    y0 = std::max(0, y0 - margin);
    // Up to here x1 and y1 name the last ink pixel; from here on they are exclusive ends, clamped
    // to the picture.
    x1 = std::min(w, x1 + 1 + margin);
    y1 = std::min(h, y1 + 1 + margin);
    RgbaPicture out{x1 - x0, y1 - y0, QByteArray()};
    out.samples.reserve(qsizetype(out.width) * out.height * 4);
    for (int y = y0; y < y1; ++y)
        out.samples.append(pic.samples.constData() + (qsizetype(y) * w + x0) * 4, qsizetype(out.width) * 4);
    return out;
}

// Maps 0 to 1 onto a byte: 0.55 gives 140.25 and so 140. Values outside the range are clamped, and
// NaN or infinity becomes 0 before the cast, which is undefined for them.
uchar channel(double c)
{
    if (!std::isfinite(c))
        return 0;
    return uchar(std::clamp(std::nearbyint(c * 255.0), 0.0, 255.0));
}

// Fixed notation, because PDF numbers have no exponent form.
QByteArray pdf_number(double v)
{
    return QByteArray::number(std::abs(v) < 1e-9 ? 0.0 : v, 'f', 3);
}

// Blanks the font has no glyph for are drawn as its space.
QString with_plain_blanks(QString text)
{
    for (QChar& c : text)
        if (c.isSpace())
            c = QLatin1Char(' ');
    return text;
}

// The name cut into runs, each in the first of the key's font and the installed fallbacks
// that draws it. Throws MissingCharacters naming letters no installed font has.
QList<FaceRun> typed_runs(const QString& text, const QString& key)
{
    return face_runs(text, face_of_font_file(font_label(key), font_path(key)));
}

std::string to_std(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

QString to_qstring(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The bare name of a regular file inside the folder.
bool is_file_in(const QString& directory, const QString& file)
{
    // Entries come from a file on disk, and recolor() overwrites and remove() deletes whatever
    // picture they name, so a name that could lead out of the folder is refused.
    if (file.isEmpty() || file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\')) ||
        file == QLatin1String(".") || file == QLatin1String(".."))
        return false;
    return QFileInfo(QDir(directory).filePath(file)).isFile();
}

// Reads the index; the problem is set when it exists but cannot be understood.
QList<SavedSignature> read_index(const QString& directory, const QString& path, QString& problem)
{
    QList<SavedSignature> out;
    QFile file(path);
    // No index is the normal state of a new folder, so no problem is reported and nothing gets
    // moved aside later.
    if (!file.exists())
        return out;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
        return out;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading breaks off, so the error has to be asked for
    // separately.
    if (file.error() != QFileDevice::NoError) {
        problem = file.errorString();
        return out;
    }
    Json data;
    try {
        data = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception& e) {
        problem = QString::fromUtf8(e.what());
        return out;
    }
    if (!data.is_object()) {
        problem = QStringLiteral("the file does not hold a JSON object");
        return out;
    }
    const auto list = data.find(to_std(SIGNATURES_KEY));
    if (list == data.end() || !list->is_array()) {
        problem = QStringLiteral("\"signatures\" is missing or not a list");
        return out;
    }
    for (const Json& entry : *list) {
        if (!entry.is_object())
            continue;
        QStringList values;
        for (const char* key : ENTRY_KEYS) {
            const auto it = entry.find(key);
            // One entry with a missing or non-text value rejects the whole index. Dropping just
            // that entry would lose it at the next _save(), whereas a reported problem makes
            // _save() keep the old file.
            if (it == entry.end() || !it->is_string()) {
                problem = QStringLiteral("an entry lacks the text \"%1\"").arg(QLatin1String(key));
                return {};
            }
            values << to_qstring(it->get<std::string>());
        }
        SavedSignature item{values[0], values[1], values[2], values[3], values[4]};
        // An entry whose picture is gone is left out without a problem; the next _save() then
        // drops it from the index.
        if (is_file_in(directory, item.file))
            out.append(item);
    }
    return out;
}

// Keeps the first 12 of a UUID's 32 hexadecimal digits. The shortened id could repeat, so it is
// drawn again until no listed entry has it.
QString new_id(const QList<SavedSignature>& items)
{
    for (;;) {
        const QString id = QUuid::createUuid().toString(QUuid::Id128).left(12).toLower();
        if (std::none_of(items.cbegin(), items.cend(), [&](const SavedSignature& s) { return s.sig_id == id; }))
            return id;
    }
}

}  // namespace

// ---- pictures ---------------------------------------------------------------------

QByteArray trim_and_clear_background(const QByteArray& png, int threshold)
{
    return mupdf::encode_png(clear_and_crop(decode_for_user(png), threshold));
}

// Transparent pixels are repainted too, so none of the old colour remains; the untouched alpha
// alone carries the shape.
QByteArray recolor_ink(const QByteArray& png, const Rgb& color)
{
    RgbaPicture pic = decode_for_user(png);
    const uchar rgb[3] = {channel(color[0]), channel(color[1]), channel(color[2])};
    uchar* p = reinterpret_cast<uchar*>(pic.samples.data());
    const qsizetype pixels = qsizetype(pic.width) * pic.height;
    for (qsizetype i = 0; i < pixels; ++i, p += 4)
        std::copy(rgb, rgb + 3, p);
    return mupdf::encode_png(pic);
}

std::optional<Rgb> ink_color(const QByteArray& png)
{
    const RgbaPicture pic = mupdf::decode_picture(png);
    const uchar* p = reinterpret_cast<const uchar*>(pic.samples.constData());
    const qsizetype pixels = qsizetype(pic.width) * pic.height;
    double sum[3] = {0, 0, 0};
    qsizetype count = 0;
    for (qsizetype i = 0; i < pixels; ++i, p += 4) {
        // Soft edges are left out, since their colour may still be mixed with the paper's.
        if (p[3] <= 200)
            continue;
        for (int k = 0; k < 3; ++k)
            sum[k] += p[k];
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    return Rgb{sum[0] / double(count) / 255.0, sum[1] / double(count) / 255.0, sum[2] / double(count) / 255.0};
}

// Lays the name out on a one-page PDF, one text run per face, then renders it and clears the
// ground as for a scanned picture. The page is as wide as the runs plus 24 points on each side.
QByteArray render_typed(const QString& text, const QString& font, const Rgb& color, int height_px)
{
    const QString name = with_plain_blanks(text.trimmed());
    if (name.isEmpty())
        throw PdfError(QStringLiteral("Type your name first."));
    const QList<FaceRun> runs = typed_runs(name, font);
    double width = 2 * TYPED_LEFT;
    for (const FaceRun& run : runs)
        width += run.face.width(run.text, TYPED_SIZE);

    mupdf::Document doc = mupdf::Document::create();
    QByteArray ink;
    // The rg operator takes three numbers from 0 to 1, so other values are clamped and non-finite
    // ones become 0.
    for (const double c : color)
        ink += pdf_number(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, 1.0)) + ' ';
    QByteArray content = "BT\n" + ink + "rg\n";
    mupdf::Obj fonts = doc.new_dict(2);
    // One font resource per face, named in the order first met.
    std::map<QString, std::pair<QByteArray, mupdf::TextFont>> programs;
    double x = TYPED_LEFT;
    for (const FaceRun& run : runs) {
        auto program = programs.find(run.face.fontname);
        if (program == programs.end()) {
            // The size is read before the insertion, so the names run Sig0, Sig1 and so on,
            // whatever order the map sorts the faces in.
            const QByteArray key = "Sig" + QByteArray::number(qsizetype(programs.size()));
            program = programs
                          .emplace(run.face.fontname,
                                   std::pair(key, mupdf::TextFont::from_data(run.face.buffer.value())))
                          .first;
            fonts.put(key.constData(), program->second.second.add_composite(doc));
        }
        QByteArray glyphs;
        // Each glyph id is written as a two-byte code in four hexadecimal digits: glyph 300
        // becomes 012c. Going through UCS-4 makes a surrogate pair one glyph instead of two.
        for (const uint u : run.text.toUcs4())
            glyphs += QByteArray::number(program->second.second.glyph(char32_t(u)), 16).rightJustified(4, '0');
        // Tm sets an absolute position, so each run starts at x however far the one before it
        // advanced. PDF measures y upwards, so the baseline lies at 86.4 - 60 = 26.4.
        content += '/' + program->second.first + ' ' + pdf_number(TYPED_SIZE) + " Tf\n1 0 0 1 " + pdf_number(x) +
                   ' ' + pdf_number(TYPED_HEIGHT - TYPED_BASELINE) + " Tm\n[<" + glyphs + ">] TJ\n";
        // Must be the same measure that gave the page width above, or the last run would miss the
        // right margin.
        x += run.face.width(run.text, TYPED_SIZE);
    }
    content += "ET\n";
    mupdf::Obj resources = doc.new_dict(1);
    resources.put("Font", fonts);
    doc.insert_page(-1, QRectF(0, 0, width, TYPED_HEIGHT), 0, resources, content);

    // Pixels per point for the full page: 160 / 86.4 is about 1.85. Cropping follows, so the
    // returned picture can be lower than height_px.
    const double scale = double(std::max(height_px, 1)) / TYPED_HEIGHT;
    const RgbaPicture drawn = mupdf::straight_rgba(mupdf::render_page_rgba(doc, 0, scale));
    // INK_BLUE has a grey of 42, below the ramp's dark end at 60, so solid strokes in it keep the
    // alpha they were rendered with.
    return mupdf::encode_png(clear_and_crop(drawn, DRAWN_THRESHOLD));
}

QByteArray signature_source_pdf(const QByteArray& png)
{
    mupdf::Document doc = mupdf::Document::create();
    const mupdf::AddedImage image = mupdf::add_image(doc, png);
    // Keeps the proportions: a picture of 400 by 100 pixels becomes 144 by 36 points.
    const double height = double(image.height) * SOURCE_WIDTH / double(std::max(image.width, 1));
    // An image is drawn into the unit square, so this matrix stretches it over the whole page.
    const QByteArray content =
        "q " + pdf_number(SOURCE_WIDTH) + " 0 0 " + pdf_number(height) + " 0 0 cm /Img Do Q\n";
    mupdf::Obj xobjects = doc.new_dict(1);
    xobjects.put("Img", image.ref);
    mupdf::Obj resources = doc.new_dict(1);
    resources.put("XObject", xobjects);
    doc.insert_page(-1, QRectF(0, 0, SOURCE_WIDTH, height), 0, resources, content);
    return finish_pdf(doc);
}

// ---- the library ------------------------------------------------------------------

SignatureLibrary SignatureLibrary::load(const QString& directory)
{
    SignatureLibrary lib;
    // Set first, because path_of() builds on it.
    lib.directory_ = directory;
    QString problem;
    lib.items_ = read_index(directory, lib.path_of(INDEX_FILE), problem);
    if (!problem.isEmpty()) {
        qCWarning(lc_visual, "Ignoring unreadable signature library: %s", qUtf8Printable(problem));
        lib.items_.clear();
        // Loading changes nothing on disk; the flag tells the first _save() to move the file
        // aside.
        lib.unreadable_index_ = true;
    }
    return lib;
}

QList<SavedSignature> SignatureLibrary::of_kind(const QString& kind) const
{
    QList<SavedSignature> out;
    for (const SavedSignature& s : items_)
        if (s.kind == kind)
            out.append(s);
    return out;
}

std::optional<SavedSignature> SignatureLibrary::default_entry(const QString& kind) const
{
    for (const SavedSignature& s : items_)
        if (s.kind == kind)
            return s;
    return std::nullopt;
}

SavedSignature SignatureLibrary::add(const QByteArray& png, const QString& kind, const QString& name)
{
    if (!KINDS.contains(kind))
        throw PdfError(QStringLiteral("Unknown signature kind '%1'.").arg(kind));
    SavedSignature item;
    item.sig_id = new_id(items_);
    item.kind = kind;
    item.name = name.isEmpty() ? kind.left(1).toUpper() + kind.mid(1) : name;
    item.file = kind + QLatin1Char('-') + item.sig_id + QStringLiteral(".png");
    item.created = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    // The picture first: a failed index write leaves an unlisted picture, never a listed
    // entry without one.
    storage::write_bytes_atomic(path_of(item.file), png);
    items_.prepend(item);
    _save();
    return item;
}

void SignatureLibrary::make_default(const QString& sig_id)
{
    // Looked up first: an unknown id throws before the list is touched, and the copy survives the
    // removal below. Moving it to the front of the whole list leaves the order within the other
    // kind unchanged.
    const SavedSignature item = get(sig_id);
    items_.removeIf([&](const SavedSignature& s) { return s.sig_id == sig_id; });
    items_.prepend(item);
    _save();
}

SavedSignature SignatureLibrary::get(const QString& sig_id) const
{
    for (const SavedSignature& s : items_)
        if (s.sig_id == sig_id)
            return s;
    throw PdfError(QStringLiteral("That signature is no longer saved."));
}

QByteArray SignatureLibrary::png(const SavedSignature& item) const
{
    const QString path = path_of(item.file);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Could not read %1: %2.").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw PdfError(QStringLiteral("Could not read %1: %2.").arg(path, file.errorString()));
    return bytes;
}

void SignatureLibrary::recolor(const QString& sig_id, const Rgb& color)
{
    // The file name stays and the index holds no colour, so no _save() is needed. The picture is
    // read and repainted in memory before the write starts, so one that can't be decoded is left
    // as it was.
    const SavedSignature item = get(sig_id);
    storage::write_bytes_atomic(path_of(item.file), recolor_ink(png(item), color));
}

void SignatureLibrary::remove(const QString& sig_id)
{
    // The copy is needed for its file name after the entry is gone.
    const SavedSignature item = get(sig_id);
    items_.removeIf([&](const SavedSignature& s) { return s.sig_id == sig_id; });
    _save();
    // Last, for the same reason add() writes the picture first: if this fails, an unlisted picture
    // remains, not an entry without one.
    QFile::remove(path_of(item.file));
}

QString SignatureLibrary::path_of(const QString& file) const { return QDir(directory_).filePath(file); }

void SignatureLibrary::_save()
{
    Json list = Json::array();
    for (const SavedSignature& s : items_) {
        Json entry = Json::object();
        const QString values[] = {s.sig_id, s.kind, s.name, s.file, s.created};
        for (int i = 0; i < 5; ++i)
            entry[ENTRY_KEYS[i]] = to_std(values[i]);
        list.push_back(std::move(entry));
    }
    Json index = Json::object();
    index["version"] = 1;
    index[to_std(SIGNATURES_KEY)] = std::move(list);
    // The last argument escapes non-ASCII characters, so the index is plain ASCII whatever the
    // names contain.
    const std::string text = index.dump(2, ' ', true);

    const QString path = path_of(INDEX_FILE);
    if (unreadable_index_ && QFileInfo::exists(path)) {
        // Keep what could not be read: the user may still want it.
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = path_of(QStringLiteral("signatures.unreadable-%1.json").arg(stamp));
        // Two saves within one second would share a stamp, so a taken name gets -2, then -3, until
        // one is free.
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = path_of(QStringLiteral("signatures.unreadable-%1-%2.json").arg(stamp).arg(n));
        storage::replace_with_retry(path, aside);
        qCWarning(lc_visual, "Kept the unreadable signature library as %s", qUtf8Printable(aside));
    }
    // Cleared after the move, so later saves replace the new index directly and don't set it aside
    // as well.
    unreadable_index_ = false;
    storage::write_bytes_atomic(path, QByteArray(text.data(), qsizetype(text.size())));
}

}  // namespace vivuruzoriz::signing

/*
 * Turns text into samples with the Kokoro or Piper models and picks the engine that reads. Text
 * becomes espeak-ng phonemes, then the model's token ids, then the inputs of an ONNX session,
 * whose output is the sound. choose_engine takes a named engine or times Kokoro against real time.
 * NeuralSpeaker passes the base speaker a loader that makes this choice when it runs and wraps the
 * result in FallbackEngine, which moves to the system voice after a failure. The wrapper and the
 * speaker share one FallbackNotice, so a failure met while loading or reading can be reported
 * later from another thread.
 */
#include "core/speech/neural_speech.h"

#include "core/speech/audio_output.h"
#include "core/speech/onnx_runtime.h"
#include "core/speech/system_voice.h"
#include "core/storage/resources.h"

#include <archive.h>
#include <archive_entry.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vivuruzoriz::speech {

// Besides supplying labels, this table decides which styles are read from the voices file: a voice
// missing here isn't loaded even if the archive has it. The id's first letter matters too, since
// KokoroEngine::make picks British phonemes for ids beginning with "b" and American ones for the
// rest.
const QList<std::pair<QString, QString>> KOKORO_VOICE_NAMES{
    {QStringLiteral("af_heart"), QStringLiteral("Heart (US, female)")},
    {QStringLiteral("af_bella"), QStringLiteral("Bella (US, female)")},
    {QStringLiteral("af_nicole"), QStringLiteral("Nicole (US, female)")},
    {QStringLiteral("af_sarah"), QStringLiteral("Sarah (US, female)")},
    {QStringLiteral("af_sky"), QStringLiteral("Sky (US, female)")},
    {QStringLiteral("af_nova"), QStringLiteral("Nova (US, female)")},
    {QStringLiteral("am_michael"), QStringLiteral("Michael (US, male)")},
    {QStringLiteral("am_adam"), QStringLiteral("Adam (US, male)")},
    {QStringLiteral("am_eric"), QStringLiteral("Eric (US, male)")},
    {QStringLiteral("am_liam"), QStringLiteral("Liam (US, male)")},
    {QStringLiteral("am_onyx"), QStringLiteral("Onyx (US, male)")},
    {QStringLiteral("bf_emma"), QStringLiteral("Emma (UK, female)")},
    {QStringLiteral("bf_isabella"), QStringLiteral("Isabella (UK, female)")},
    {QStringLiteral("bm_george"), QStringLiteral("George (UK, male)")},
    {QStringLiteral("bm_daniel"), QStringLiteral("Daniel (UK, male)")},
};

const QList<std::pair<QString, QString>> PIPER_VOICE_NAMES{
    {QStringLiteral("en_US-kristin-medium"), QStringLiteral("Kristin (US, female)")},
    {QStringLiteral("en_US-joe-medium"), QStringLiteral("Joe (US, male)")},
};

// KokoroEngine::make falls back to this id for an unknown voice and throws if the voices file
// lacks it, so it has to stay one of the ids in KOKORO_VOICE_NAMES.
QString default_kokoro_voice() { return QStringLiteral("af_heart"); }

// With nothing installed the preferred id is still returned, so the result is never empty in that
// case and doesn't prove that a voice exists.
QString default_piper_voice(const QList<std::pair<QString, QString>>& installed)
{
    const QString preferred = QStringLiteral("en_US-kristin-medium");
    for (const auto& [id, label] : installed)
        if (id == preferred)
            return id;
    return installed.isEmpty() ? preferred : installed.first().first;
}

namespace {

// An id without an entry serves as its own label, so a Piper voice the user added by hand still
// shows up under its file name.
QString label_of(const QList<std::pair<QString, QString>>& table, const QString& id)
{
    for (const auto& [code, label] : table)
        if (code == id)
            return label;
    return id;
}

// applicationDirPath() needs a QCoreApplication, so without one the running executable is found
// through Linux's /proc. The link is resolved first, because the folder wanted is the real
// program's and not /proc/self. The result is empty where neither way works, and models_dir() then
// skips the places beside the program.
QString program_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.exists() ? QFileInfo(self.canonicalFilePath()).absolutePath() : QString();
}

// Builds the exception without throwing it; callers write the throw themselves, which keeps the
// exit visible at the place of the error.
std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

// ---- Kokoro ----

// Kokoro's phoneme vocabulary: symbol -> token id.
const QHash<uint, int64_t>& kokoro_vocab()
{
    // Built on the first call and shared from then on; C++ makes the initialisation of a local
    // static safe when several threads arrive at once.
    static const QHash<uint, int64_t> vocab = [] {
        const std::pair<const char*, int64_t> table[] = {
            {";", 1}, {":", 2}, {",", 3}, {".", 4}, {"!", 5}, {"?", 6}, {"\u2014", 9}, {"\u2026", 10}, {"\"", 11},
            {"(", 12}, {")", 13}, {"\u201c", 14}, {"\u201d", 15}, {" ", 16}, {"\u0303", 17}, {"\u02a3", 18},
            {"\u02a5", 19}, {"\u02a6", 20}, {"\u02a8", 21}, {"\u1d5d", 22}, {"\uab67", 23}, {"A", 24}, {"I", 25},
            {"O", 31}, {"Q", 33}, {"S", 35}, {"T", 36}, {"W", 39}, {"Y", 41}, {"\u1d4a", 42}, {"a", 43}, {"b", 44},
            {"c", 45}, {"d", 46}, {"e", 47}, {"f", 48}, {"h", 50}, {"i", 51}, {"j", 52}, {"k", 53}, {"l", 54},
            {"m", 55}, {"n", 56}, {"o", 57}, {"p", 58}, {"q", 59}, {"r", 60}, {"s", 61}, {"t", 62}, {"u", 63},
            {"v", 64}, {"w", 65}, {"x", 66}, {"y", 67}, {"z", 68}, {"\u0251", 69}, {"\u0250", 70}, {"\u0252", 71},
            {"\u00e6", 72}, {"\u03b2", 75}, {"\u0254", 76}, {"\u0255", 77}, {"\u00e7", 78}, {"\u0256", 80},
            {"\u00f0", 81}, {"\u02a4", 82}, {"\u0259", 83}, {"\u025a", 85}, {"\u025b", 86}, {"\u025c", 87},
            {"\u025f", 90}, {"\u0261", 92}, {"\u0265", 99}, {"\u0268", 101}, {"\u026a", 102}, {"\u029d", 103},
            {"\u026f", 110}, {"\u0270", 111}, {"\u014b", 112}, {"\u0273", 113}, {"\u0272", 114}, {"\u0274", 115},
            {"\u00f8", 116}, {"\u0278", 118}, {"\u03b8", 119}, {"\u0153", 120}, {"\u0279", 123}, {"\u027e", 125},
            {"\u027b", 126}, {"\u0281", 128}, {"\u027d", 129}, {"\u0282", 130}, {"\u0283", 131}, {"\u0288", 132},
            {"\u02a7", 133}, {"\u028a", 135}, {"\u028b", 136}, {"\u028c", 138}, {"\u0263", 139}, {"\u0264", 140},
            {"\u03c7", 142}, {"\u028e", 143}, {"\u0292", 147}, {"\u0294", 148}, {"\u02c8", 156}, {"\u02cc", 157},
            {"\u02d0", 158}, {"\u02b0", 162}, {"\u02b2", 164}, {"\u2193", 169}, {"\u2192", 171}, {"\u2197", 172},
            {"\u2198", 173}, {"\u1d7b", 177},
        };
        QHash<uint, int64_t> out;
        // Each symbol is keyed by its first code point, so an entry has to be exactly one code
        // point long. kokoro_tokens looks symbols up the same way, one code point at a time.
        for (const auto& [symbol, id] : table)
            out.insert(QString::fromUtf8(symbol).toUcs4().first(), id);
        return out;
    }();
    return vocab;
}

// Samples per second of Kokoro's output. It is passed on in Sound::rate, which measure() uses to
// turn a sample count into seconds.
constexpr int KOKORO_RATE = 24000;
constexpr int KOKORO_MAX_TOKENS = 510;  // the model's context less the two pad tokens
// Floats in one style row, and so the step between rows in KokoroStyle::data.
constexpr int KOKORO_STYLE = 256;

// One voice's style rows: row n is the style for n tokens.
struct KokoroStyle {
    // Rows lie end to end: row n starts at n * 256, so row 2 covers floats 512 to 767. read_npy
    // keeps the size at rows * 256 with at least one row, which lets make() compute rows - 1
    // without wrapping below zero.
    std::vector<float> data;
    std::size_t rows = 0;
};

// The voices file is a NumPy .npz archive: one little-endian float32 array per voice,
// named "<id>.npy", shaped (rows, 1, 256).
KokoroStyle read_npy(const QByteArray& bytes, const QString& id)
{
    // One message serves each way the array can be unusable; the voice id in it tells which entry
    // of the archive is at fault.
    const auto bad = [&] { return failure(QStringLiteral("The Kokoro voices file holds no usable data for %1.").arg(id)); };
    if (bytes.size() < 10 || !bytes.startsWith("\x93NUMPY"))
        throw bad();
    // The byte after the six-byte magic is the format's major version, and it decides the width of
    // the header length: two bytes in version 1, four in later ones.
    const auto major = static_cast<unsigned char>(bytes[6]);
    qsizetype header_len = 0;
    qsizetype at = 0;
    if (major == 1) {
        // Little-endian, low byte first: bytes 0x76 0x00 give 118, so with the 10 bytes before the
        // header the data starts at 128. The casts to unsigned char stop bytes of 0x80 and above
        // from being sign-extended.
        header_len = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
        at = 10;
    } else {
        // The longer length field ends at byte 12, two bytes past what the first size check
        // covered.
        if (bytes.size() < 12)
            throw bad();
        // Goes from the highest byte, at offset 11, down to the lowest at offset 8, shifting the
        // sum left by eight bits each time.
        for (int i = 3; i >= 0; --i)
            header_len = (header_len << 8) | static_cast<unsigned char>(bytes[8 + i]);
        at = 12;
    }
    if (at + header_len > bytes.size())
        throw bad();
    const QString header = QString::fromLatin1(bytes.mid(at, header_len));
    // The floats are copied without conversion, so a different element type or byte order has to
    // be refused here. Fortran order is refused because it stores columns together, and a run of
    // 256 floats would no longer be one style row.
    if (!header.contains(QLatin1String("'<f4'")) || header.contains(QLatin1String("'fortran_order': True")))
        throw bad();
    static const QRegularExpression shape_re(QStringLiteral("'shape':\\s*\\(([^)]*)\\)"));
    const QRegularExpressionMatch m = shape_re.match(header);
    if (!m.hasMatch())
        throw bad();
    // Multiplies the dimensions into a count of floats: a shape of (510, 1, 256) gives 130560,
    // which is 510 rows of 256. Skipping empty parts allows the trailing comma Python writes in a
    // one-element tuple such as (512,).
    std::size_t total = 1;
    QList<std::size_t> dims;
    for (const QString& part : m.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qulonglong d = part.trimmed().toULongLong(&ok);
        if (!ok)
            throw bad();
        dims << d;
        total *= d;
    }
    // An empty shape, a zero dimension or a count that isn't whole rows is refused, so a returned
    // style has at least one complete row.
    if (dims.isEmpty() || total % KOKORO_STYLE != 0 || total == 0)
        throw bad();
    const qsizetype data_at = at + header_len;
    // An array cut short is caught before the copy, which would otherwise read past the end of the
    // buffer. Extra bytes after the data are ignored.
    if (bytes.size() - data_at < static_cast<qsizetype>(total * sizeof(float)))
        throw bad();
    KokoroStyle style;
    style.rows = total / KOKORO_STYLE;
    style.data.resize(total);
    // Copied as bytes because the data's place in the buffer depends on the header length and
    // needn't be aligned for float.
    std::memcpy(style.data.data(), bytes.constData() + data_at, total * sizeof(float));
    return style;
}

// The styles of the wanted voices that the archive holds.
QMap<QString, KokoroStyle> read_voices(const QString& path, const QStringList& wanted)
{
    // Frees the archive on each way out, including the exceptions thrown below and those coming
    // from read_npy.
    struct Reader {
        archive* a = archive_read_new();
        ~Reader() { archive_read_free(a); }
    } reader;
    archive_read_support_format_zip(reader.a);
    archive_read_support_filter_none(reader.a);
    const QByteArray name = QFile::encodeName(path);
    if (archive_read_open_filename(reader.a, name.constData(), 1 << 16) != ARCHIVE_OK)
        throw failure(QStringLiteral("The Kokoro voices file %1 couldn't be read: %2")
                          .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(archive_error_string(reader.a))));
    QMap<QString, KokoroStyle> out;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK) {
        // Entry names carry the ".npy" ending while the wanted ids don't, so "af_heart.npy" has to
        // become "af_heart" before the comparison.
        QString id = QString::fromUtf8(archive_entry_pathname(entry));
        if (id.endsWith(QLatin1String(".npy")))
            id.chop(4);
        if (!wanted.contains(id)) {
            archive_read_data_skip(reader.a);
            continue;
        }
        QByteArray bytes;
        // An entry is read in pieces of up to 64 KiB until libarchive returns 0 for its end, so
        // its size needn't be known beforehand.
        char buffer[1 << 16];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader.a, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        // Leaving here keeps status at ARCHIVE_OK from the last header. The check after the loop
        // accepts nothing but ARCHIVE_EOF, so a failed read ends in the "damaged" error and not in
        // a short list of voices.
        if (n < 0)
            break;
        out.insert(id, read_npy(bytes, id));
    }
    if (status != ARCHIVE_EOF)
        throw failure(QStringLiteral("The Kokoro voices file %1 is damaged: %2")
                          .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(archive_error_string(reader.a))));
    // Wanted voices that the archive lacks are simply absent from the map; the caller decides what
    // that means.
    return out;
}

// Kokoro reads espeak-ng's IPA with a few symbols spelled its own way.
std::vector<int64_t> kokoro_tokens(const QString& text, const QString& language)
{
    // These replacements have to come before the lookup. Plain r, x and U+02B2 have token ids of
    // their own, so unreplaced they would reach the model as different sounds. U+026C has no id
    // and would be dropped without a trace.
    QString ipa = espeak_phonemes(text, language);
    ipa.replace(QStringLiteral("\u02b2"), QStringLiteral("j"))
        .replace(QLatin1Char('r'), QStringLiteral("\u0279"))
        .replace(QLatin1Char('x'), QLatin1Char('k'))
        .replace(QStringLiteral("\u026c"), QStringLiteral("l"));
    // The sentence's own closing mark tells the voice how to end it.
    const QChar last = text.trimmed().isEmpty() ? QChar() : text.trimmed().back();
    // Added after the replacements and before the lookup, so the mark gets a token like any other
    // symbol. Blank text gives a null QChar, which matches none of the three.
    if (last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?'))
        ipa += last;
    std::vector<int64_t> tokens;
    const QHash<uint, int64_t>& vocab = kokoro_vocab();
    // Symbols without a token are left out, and text with no known symbol gives an empty list.
    // Reading stops at exactly 510 tokens, so in an overlong sentence the end is lost, closing
    // mark included.
    for (const uint c : ipa.toUcs4()) {
        const auto it = vocab.constFind(c);
        if (it != vocab.constEnd())
            tokens.push_back(*it);
        if (static_cast<int>(tokens.size()) == KOKORO_MAX_TOKENS)
            break;
    }
    return tokens;
}

}  // namespace

// ---- the models folder ----

std::optional<QString> models_dir()
{
    // Order is priority: the first candidate that exists as a folder wins, whatever it holds. An
    // existing but empty folder named by the environment variable therefore hides the later
    // places.
    QStringList candidates;
    const QString env = qEnvironmentVariable("VIVURUZORIZ_MODELS");
    if (!env.isEmpty())
        candidates << env;
    candidates << resources_dir() + QStringLiteral("/models");
    const QString exe_dir = program_dir();
    if (!exe_dir.isEmpty()) {
        candidates << exe_dir + QStringLiteral("/models");
        // For a program in /opt/app/versions/1.2 the holder is /opt/app/versions, so
        // /opt/app/models is added. Models kept there are shared by the versions installed side by
        // side.
        const QDir holder = QFileInfo(exe_dir).dir();
        if (QFileInfo(holder.absolutePath()).fileName() == QLatin1String("versions"))
            candidates << QFileInfo(holder.absolutePath()).dir().absoluteFilePath(QStringLiteral("models"));
    }
#ifdef VIVURUZORIZ_SOURCE_RESOURCES
    candidates << QDir::cleanPath(QStringLiteral(VIVURUZORIZ_SOURCE_RESOURCES) + QStringLiteral("/../models"));
#endif
    for (const QString& c : candidates)
        if (QFileInfo(c).isDir())
            return QDir::cleanPath(c);
    return std::nullopt;
}

bool kokoro_available(std::optional<QString> root)
{
    if (!root)
        root = models_dir();
    if (!root)
        return false;
    const QDir kokoro(*root + QStringLiteral("/kokoro"));
    return QFileInfo(kokoro.filePath(QLatin1String(KOKORO_MODEL))).isFile() &&
           QFileInfo(kokoro.filePath(QLatin1String(KOKORO_VOICES))).isFile();
}

// The choices come in piper_voices' order, sorted by id, and not in the order of
// PIPER_VOICE_NAMES. The first one is what default_piper_voice falls back to.
QList<std::pair<QString, QString>> piper_voice_choices(std::optional<QString> root)
{
    QList<std::pair<QString, QString>> out;
    for (const QString& id : piper_voices(root))
        out.append({id, label_of(PIPER_VOICE_NAMES, id)});
    return out;
}

QStringList piper_voices(std::optional<QString> root)
{
    if (!root)
        root = models_dir();
    if (!root)
        return {};
    const QDir piper(*root + QStringLiteral("/piper"));
    QStringList ids;
    // A model counts as installed only with its configuration beside it: "x.onnx" needs
    // "x.onnx.json", since voice_ can't map phonemes without it. Cutting the five characters of
    // ".onnx" leaves the id "x". A missing piper folder gives an empty list.
    for (const QString& file : piper.entryList({QStringLiteral("*.onnx")}, QDir::Files)) {
        if (QFileInfo(piper.filePath(file + QStringLiteral(".json"))).isFile())
            ids << file.chopped(5);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool available(std::optional<QString> root)
{
    // Resolved once here so that both checks look in the same folder.
    if (!root)
        root = models_dir();
    return kokoro_available(root) || !piper_voices(root).isEmpty();
}

// ---- Kokoro ----

struct KokoroEngine::Model {
    std::unique_ptr<OnnxSession> session;
    QMap<QString, KokoroStyle> styles;
    // The name this model gives its token input, settled in the constructor and used again by each
    // make().
    QString tokens_input;
};

// Opens the model and reads all listed styles at once, so changing voices later loads nothing. A
// missing input or a damaged voices file throws here, before any text is spoken.
KokoroEngine::KokoroEngine(const QString& root) : model_(std::make_unique<Model>())
{
    const QDir kokoro(root + QStringLiteral("/kokoro"));
    model_->session = std::make_unique<OnnxSession>(kokoro.filePath(QLatin1String(KOKORO_MODEL)));
    const QStringList inputs = model_->session->input_names();
    // Kokoro exports differ in what they call the token input. "tokens" is assumed when
    // "input_ids" is absent, and the loop below then confirms that it exists.
    model_->tokens_input = inputs.contains(QStringLiteral("input_ids")) ? QStringLiteral("input_ids")
                                                                        : QStringLiteral("tokens");
    for (const QString& needed : {model_->tokens_input, QStringLiteral("style"), QStringLiteral("speed")})
        if (!inputs.contains(needed))
            throw failure(QStringLiteral("%1 isn't a Kokoro model: it has no input \"%2\".")
                              .arg(QLatin1String(KOKORO_MODEL), needed));
    QStringList wanted;
    for (const auto& [id, label] : KOKORO_VOICE_NAMES)
        wanted << id;
    model_->styles = read_voices(kokoro.filePath(QLatin1String(KOKORO_VOICES)), wanted);
    // Walks the table and not the map, because QMap sorts by key and the voices should keep the
    // order in which they are offered.
    for (const auto& [id, label] : KOKORO_VOICE_NAMES)
        if (model_->styles.contains(id))
            voices_.append({id, label});
}

// Defined here because unique_ptr needs the complete Model to delete it, and the header only
// declares that type.
KokoroEngine::~KokoroEngine() = default;

Sound KokoroEngine::make(const QString& text, const QString& voice, double speed)
{
    // An unknown or empty voice, such as one saved from another engine, turns into the default
    // one. The exception is left for a voices file that lacks the default as well.
    QString chosen = voice;
    if (!model_->styles.contains(chosen))
        chosen = default_voice();
    const auto style = model_->styles.constFind(chosen);
    if (style == model_->styles.constEnd())
        throw failure(QStringLiteral("The Kokoro voices file has no voice %1.").arg(chosen));
    const QString language = chosen.startsWith(QLatin1Char('b')) ? QStringLiteral("en-gb") : QStringLiteral("en-us");
    std::vector<int64_t> tokens = kokoro_tokens(text, language);
    Sound sound;
    sound.rate = KOKORO_RATE;
    // Text without any pronounceable symbol gives a sound with a valid rate and no samples, and
    // the model isn't run.
    if (tokens.empty())
        return sound;
    // The style depends on the sentence's length: 40 tokens take row 40. Longer sentences share
    // the last row, so with 510 rows a full 510 tokens take row 509.
    const std::size_t row = std::min(tokens.size(), style->rows - 1);
    // The shape counts the pad token 0 at both ends, so 3 tokens give {1, 5} and the ids 0, a, b,
    // c, 0. The shape and the number of values have to change together.
    OnnxInput ids{model_->tokens_input, {1, static_cast<int64_t>(tokens.size() + 2)}, {}, {}, false};
    ids.ints.reserve(tokens.size() + 2);
    ids.ints.push_back(0);
    ids.ints.insert(ids.ints.end(), tokens.begin(), tokens.end());
    ids.ints.push_back(0);
    // Passes one row, floats row * 256 up to (row + 1) * 256, with the last flag true because the
    // values are in floats and not in ints.
    OnnxInput style_in{QStringLiteral("style"), {1, KOKORO_STYLE}, {}, {}, true};
    style_in.floats.assign(style->data.begin() + static_cast<std::ptrdiff_t>(row * KOKORO_STYLE),
                           style->data.begin() + static_cast<std::ptrdiff_t>((row + 1) * KOKORO_STYLE));
    OnnxInput speed_in{QStringLiteral("speed"), {1}, {}, {static_cast<float>(speed)}, true};
    sound.samples = model_->session->run({ids, style_in, speed_in});
    return sound;
}

// ---- Piper ----

struct PiperEngine::Voice {
    std::unique_ptr<OnnxSession> session;
    int rate = 22050;
    QString language = QStringLiteral("en-us");
    // From a phoneme's code point to its ids; a list, because the configuration may give several
    // for one symbol. The marks "^", "_" and "$" are kept here too.
    QHash<uint, std::vector<int64_t>> ids;
    float noise_scale = 0.667f;
    float length_scale = 1.0f;
    float noise_w = 0.8f;
    bool has_sid = false;
};

PiperEngine::PiperEngine(const QString& root) : folder_(root + QStringLiteral("/piper"))
{
    // The folder is scanned once, so a voice installed later isn't known to this engine. No model
    // is opened yet.
    voices_ = piper_voice_choices(root);
    default_ = default_piper_voice(voices_);
}

PiperEngine::~PiperEngine() = default;

// The lock is held for the whole load, so two threads asking for the same voice can't load it
// twice; a request for another voice waits as well. The voice is stored only after its checks have
// passed, so a failed load leaves nothing behind and the next call tries again.
std::shared_ptr<PiperEngine::Voice> PiperEngine::voice_(const QString& id)
{
    std::lock_guard guard(lock_);
    if (auto found = loaded_.value(id))
        return found;
    const QString model = folder_ + QLatin1Char('/') + id + QStringLiteral(".onnx");
    QFile config_file(model + QStringLiteral(".json"));
    QJsonParseError error{};
    const QJsonObject config =
        config_file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(config_file.readAll(), &error).object()
                                              : QJsonObject();
    const QJsonObject id_map = config.value(QStringLiteral("phoneme_id_map")).toObject();
    // A file that can't be opened, broken JSON and a configuration without the map all end up as
    // an empty map, so this one check covers them.
    if (id_map.isEmpty())
        throw failure(QStringLiteral("The Piper voice configuration %1.onnx.json can't be read.").arg(id));
    auto voice = std::make_shared<Voice>();
    voice->rate = config.value(QStringLiteral("audio")).toObject().value(QStringLiteral("sample_rate")).toInt(22050);
    const QString language =
        config.value(QStringLiteral("espeak")).toObject().value(QStringLiteral("voice")).toString();
    if (!language.isEmpty())
        voice->language = language;
    const QJsonObject inference = config.value(QStringLiteral("inference")).toObject();
    voice->noise_scale = static_cast<float>(inference.value(QStringLiteral("noise_scale")).toDouble(0.667));
    voice->length_scale = static_cast<float>(inference.value(QStringLiteral("length_scale")).toDouble(1.0));
    voice->noise_w = static_cast<float>(inference.value(QStringLiteral("noise_w")).toDouble(0.8));
    for (auto it = id_map.constBegin(); it != id_map.constEnd(); ++it) {
        const QList<uint> symbol = it.key().toUcs4();
        // make() looks up single code points, so a longer key could never match and is left out.
        if (symbol.size() != 1)
            continue;
        std::vector<int64_t> values;
        for (const QJsonValue& v : it.value().toArray())
            values.push_back(v.toInteger());
        voice->ids.insert(symbol.first(), values);
    }
    voice->session = std::make_unique<OnnxSession>(model);
    const QStringList inputs = voice->session->input_names();
    for (const QString& needed : {QStringLiteral("input"), QStringLiteral("input_lengths"), QStringLiteral("scales")})
        if (!inputs.contains(needed))
            throw failure(QStringLiteral("%1.onnx isn't a Piper voice model: it has no input \"%2\".").arg(id, needed));
    voice->has_sid = inputs.contains(QStringLiteral("sid"));
    loaded_.insert(id, voice);
    return voice;
}

Sound PiperEngine::make(const QString& text, const QString& voice, double speed)
{
    QString chosen = voice;
    // A voice that isn't installed is replaced by the default, so a stale setting doesn't become
    // the name of a missing file.
    if (std::none_of(voices_.cbegin(), voices_.cend(), [&](const auto& v) { return v.first == chosen; }))
        chosen = default_;
    if (chosen.isEmpty())
        throw failure(QStringLiteral("No Piper voice was found in the models folder."));
    const std::shared_ptr<Voice> v = voice_(chosen);
    QString ipa = espeak_phonemes(text, v->language);
    const QString trimmed = text.trimmed();
    // Added before the ids are built, so the mark is followed by the pad just like a phoneme.
    if (!trimmed.isEmpty() && QStringLiteral(".!?").contains(trimmed.back()))
        ipa += trimmed.back();
    // Piper's layout: the start mark, each phoneme followed by the pad, the end mark.
    const auto ids_of = [&](uint c) { return v->ids.value(c); };
    // If "^" is 1, "_" is 0 and "$" is 2, two phonemes 20 and 30 become 1 0 20 0 30 0 2, a count
    // of 7. A mark absent from the map yields an empty list and adds nothing; an unknown phoneme
    // is skipped together with its pad.
    std::vector<int64_t> ids = ids_of(uint('^'));
    const std::vector<int64_t> pad = ids_of(uint('_'));
    ids.insert(ids.end(), pad.begin(), pad.end());
    for (const uint c : ipa.toUcs4()) {
        const auto found = v->ids.constFind(c);
        if (found == v->ids.constEnd())
            continue;
        ids.insert(ids.end(), found->begin(), found->end());
        ids.insert(ids.end(), pad.begin(), pad.end());
    }
    const std::vector<int64_t> end = ids_of(uint('$'));
    ids.insert(ids.end(), end.begin(), end.end());
    const auto count = static_cast<int64_t>(ids.size());
    // Length scale stretches the speech, so speed divides it: scale 1.0 at speed 2.0 gives 0.5,
    // half as long. The floor of 0.01 keeps a zero or negative speed from dividing by zero or
    // turning the scale negative.
    std::vector<OnnxInput> inputs{
        {QStringLiteral("input"), {1, count}, ids, {}, false},
        {QStringLiteral("input_lengths"), {1}, {count}, {}, false},
        {QStringLiteral("scales"),
         {3},
         {},
         {v->noise_scale, static_cast<float>(v->length_scale / std::max(speed, 0.01)), v->noise_w},
         true},
    };
    // Models that take "sid" can't run without it, and those that don't have no such input, so it
    // is sent only where the model lists it; 0 is the id used.
    if (v->has_sid)
        inputs.push_back({QStringLiteral("sid"), {1}, {0}, {}, false});
    Sound sound;
    sound.rate = v->rate;
    sound.samples = v->session->run(inputs);
    // Brings the samples into the -1 to 1 range of float audio.
    for (float& s : sound.samples)
        s = std::clamp(s, -1.0f, 1.0f);
    return sound;
}

// ---- choosing ----

double measure(Engine& engine, const QString& voice)
{
    const QString chosen = voice.isEmpty() ? engine.default_voice() : voice;
    // The warm-up keeps one-time costs out of the timing, such as Piper loading its voice on first
    // use.
    engine.make(QStringLiteral("Hello."), chosen, 1.0);
    const auto start = std::chrono::steady_clock::now();
    const Sound sound = engine.make(QLatin1String(TEST_SENTENCE), chosen, 1.0);
    // A steady clock isn't moved by changes to the system time, and the small minimum avoids a
    // division by zero.
    const double seconds =
        std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1e-6);
    // 120000 samples at 24000 per second are 5 seconds of speech; made in 2.5 seconds, they give
    // 2.0. A rate of zero gives 0.0, which counts as too slow.
    const double spoken = sound.rate > 0 ? static_cast<double>(sound.samples.size()) / sound.rate : 0.0;
    return spoken / seconds;
}

std::shared_ptr<Engine> load_engine(const QString& name, std::optional<QString> root)
{
    // An unknown name is a caller's mistake and so throws another type than the missing files
    // below, whose messages are meant for the user.
    if (name != QLatin1String("kokoro") && name != QLatin1String("piper"))
        throw std::invalid_argument("no voice engine is named " + name.toStdString());
    if (!root)
        root = models_dir();
    if (!root)
        throw failure(QStringLiteral("The voice files (models folder) weren't found."));
    if (name == QLatin1String("kokoro"))
        return std::make_shared<KokoroEngine>(*root);
    if (piper_voices(root).isEmpty())
        throw failure(QStringLiteral("No Piper voice was found in the models folder."));
    return std::make_shared<PiperEngine>(*root);
}

EngineChoice choose_engine(const QString& preference, std::optional<QString> root, const QString& known,
                           const Measure& measure_with)
{
    const auto named = [](const QString& n) { return n == QLatin1String("kokoro") || n == QLatin1String("piper"); };
    // An explicit preference wins over the known engine, and both skip the timing. Any other
    // preference is treated as "auto".
    if (named(preference))
        return {load_engine(preference, root), std::nullopt};
    if (named(known))
        return {load_engine(known, root), std::nullopt};
    if (!root)
        root = models_dir();
    if (kokoro_available(root)) {
        std::shared_ptr<Engine> kokoro = load_engine(QStringLiteral("kokoro"), root);
        const double speed = measure_with ? measure_with(*kokoro) : measure(*kokoro);
        // At a speed of 1.2, below the limit of 1.6, Kokoro stays only if no Piper voice is
        // installed. The speed is returned with either engine, so the caller can keep the result.
        if (speed >= KOKORO_MIN_SPEED || piper_voices(root).isEmpty())
            return {kokoro, speed};
        kokoro.reset();  // released before Piper loads: both at once may not fit a small computer
        return {load_engine(QStringLiteral("piper"), root), speed};
    }
    return {load_engine(QStringLiteral("piper"), root), std::nullopt};
}

// ---- the speaker ----

struct NeuralSpeaker::FallbackNotice {
    // Guards text and given, which the thread making speech and the one asking for the notice both
    // use.
    std::mutex lock;
    QString text;
    bool given = false;

    void set(const QString& engine)
    {
        std::lock_guard guard(lock);
        // The first failure decides the sentence; later ones neither replace it nor bring it back
        // after it was handed out.
        if (!text.isEmpty() || given)
            return;
        // "kokoro" becomes "Kokoro"; an empty name, used when no particular engine was asked for,
        // reads as "neural".
        const QString name = engine.isEmpty() ? QStringLiteral("neural") : engine.left(1).toUpper() + engine.mid(1);
        text = QStringLiteral("The %1 voice couldn't be loaded; reading with the system voice.").arg(name);
    }
};

namespace {

// A neural engine that hands over to the system voice (espeak-ng) once it fails, for the
// rest of the speaker's life: a damaged model leaves the reading with a voice.
class FallbackEngine : public Engine {
public:
    FallbackEngine(std::shared_ptr<Engine> primary, QString system_voice,
                   std::shared_ptr<NeuralSpeaker::FallbackNotice> notice)
        : primary_(std::move(primary)), system_voice_(std::move(system_voice)), notice_(std::move(notice))
    {
    }
    // primary_ stays set after a failure, so the name, voices and default voice remain those of
    // the neural engine even while the system voice reads.
    QString name() const override { return primary_ ? primary_->name() : QStringLiteral("espeak-ng"); }
    QList<std::pair<QString, QString>> voices() const override
    {
        return primary_ ? primary_->voices() : QList<std::pair<QString, QString>>{};
    }
    QString default_voice() const override { return primary_ ? primary_->default_voice() : QString(); }
    Sound make(const QString& text, const QString& voice, double speed) override
    {
        std::shared_ptr<Engine> primary;
        {
            // The lock covers only the look at failed_, so it isn't held during the slow
            // synthesis.
            std::lock_guard guard(lock_);
            primary = failed_ ? nullptr : primary_;
        }
        if (primary) {
            try {
                return primary->make(text, voice, speed);
            } catch (const std::exception& e) {
                // Without a system voice the error goes on to the caller and failed_ stays false,
                // so the next sentence tries the neural engine again.
                if (!system_voice_available())
                    throw;
                qWarning("VivuruzoRIZ: the %s voice failed (%s); reading on with the system voice",
                         qUtf8Printable(primary->name()), e.what());
                notice_->set(primary->name());
                // Released at the end of the catch block, before system_() takes the same lock;
                // std::mutex can't be locked twice by one thread.
                std::lock_guard guard(lock_);
                failed_ = true;
            }
        }
        // The sentence that failed is made again here, so it isn't lost. It uses the system
        // voice's own id, as the neural id means nothing to espeak-ng.
        return system_()->make(text, system_voice_, speed);
    }

private:
    std::shared_ptr<Engine> system_()
    {
        std::lock_guard guard(lock_);
        // Made on first need, so a speaker whose neural voice works never creates it.
        if (!system_engine_)
            system_engine_ = std::make_shared<EspeakEngine>();
        return system_engine_;
    }

    std::shared_ptr<Engine> primary_;  // none when it didn't even load
    QString system_voice_;
    std::shared_ptr<NeuralSpeaker::FallbackNotice> notice_;
    std::mutex lock_;
    bool failed_ = false;
    std::shared_ptr<Engine> system_engine_;
};

}  // namespace

// Creates the notice before the base class is built, because the loader given to that base has to
// capture it, and the member notice_ doesn't exist by then.
NeuralSpeaker::NeuralSpeaker(const QString& preference, const QMap<QString, QString>& voices, int rate,
                             const QString& known, OnEngine on_engine, std::optional<QString> root,
                             AudioOpener open_output)
    : NeuralSpeaker(preference, voices, rate, known, std::move(on_engine), std::move(root), std::move(open_output),
                    std::make_shared<FallbackNotice>())
{
}

NeuralSpeaker::NeuralSpeaker(const QString& preference, const QMap<QString, QString>& voices, int rate,
                             const QString& known, OnEngine on_engine, std::optional<QString> root,
                             AudioOpener open_output, std::shared_ptr<FallbackNotice> notice)
    : SentenceSpeaker(
          [preference, known, root, on_engine, notice, system_voice = voices.value(QStringLiteral("windows"))]()
              -> std::shared_ptr<Engine> {
              EngineChoice choice;
              // The loader captures copies and not the speaker itself, so it depends on none of
              // the members, which are built after the base.
              try {
                  choice = choose_engine(preference, root, known);
              } catch (const std::exception& e) {
                  if (!system_voice_available())
                      throw;
                  qWarning("VivuruzoRIZ: no neural voice could be loaded (%s); reading with the system voice",
                           e.what());
                  // Only a preference that names an engine is quoted in the notice; under "auto"
                  // no single engine is to blame.
                  notice->set(preference == QLatin1String("kokoro") || preference == QLatin1String("piper")
                                  ? preference
                                  : QString());
                  return std::make_shared<FallbackEngine>(nullptr, system_voice, notice);
              }
              // Gets the neural engine itself and not the wrapper, and isn't called when loading
              // failed. Standing outside the try block, an exception from it isn't taken for a
              // failed load.
              if (on_engine)
                  on_engine(choice.engine, choice.kokoro_speed);
              return std::make_shared<FallbackEngine>(choice.engine, system_voice, notice);
          },
          open_output ? std::move(open_output) : AudioOpener([](int r) { return open_system_audio(r); }),
          [preference, known, root] {
              // Repeats choose_engine's conditions for a timing, so "checking" is shown when
              // Kokoro is about to be measured. A change to those conditions belongs in both
              // places.
              const bool timing = preference == QLatin1String("auto") && known != QLatin1String("kokoro") &&
                                  known != QLatin1String("piper") && kokoro_available(root);
              return timing ? QStringLiteral("checking") : QStringLiteral("loading");
          }),
      preference_(preference), notice_(std::move(notice))
{
    for (auto it = voices.constBegin(); it != voices.constEnd(); ++it)
        set_voice_for(it.key(), it.value());
    set_rate(rate);
}

QString NeuralSpeaker::take_fallback_notice()
{
    // The test and the marking happen under one lock, so of two threads asking at once only one
    // gets the sentence. An empty answer before a failure doesn't use it up.
    std::lock_guard guard(notice_->lock);
    if (notice_->given || notice_->text.isEmpty())
        return {};
    notice_->given = true;
    return notice_->text;
}

}  // namespace vivuruzoriz::speech

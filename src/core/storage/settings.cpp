/*
 * Carries a Settings object to its JSON file and back, driven by one table that pairs key names
 * with pointers to members. Loading starts from the defaults and hands each entry of the file
 * either to the member its key names, if the JSON type fits, or to the list of unknown entries.
 * Saving builds the object the other way, unknown entries first and then the table in order, and
 * only then looks at the file on disk, because an unusable one has to be moved aside before the
 * new text takes its path.
 */
#include "core/storage/settings.h"

#include "core/base/errors.h"
#include "core/base/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <array>
#include <climits>
#include <optional>
#include <variant>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace vivuruzoriz::storage {
namespace {

Q_LOGGING_CATEGORY(lc_settings, "vivuruzoriz.storage.settings")

using Json = nlohmann::ordered_json;

using Field = std::variant<QString Settings::*, bool Settings::*, int Settings::*, double Settings::*,
                           QStringList Settings::*, QJsonObject Settings::*>;

// Holds a pointer to member, not a value, so the one constant table serves any Settings object.
// The variant's alternative decides which conversion take and value_of use. A member without a row
// is neither loaded nor saved, and its key in a file would count as unknown. The array size must
// match the rows: a spare element would have a null name, which find_key can't compare.
struct Key {
    const char* name;
    Field field;
};

// File order of the known keys.
const std::array<Key, 82> KEYS{{
    {"user_name", &Settings::user_name},
    {"company_name", &Settings::company_name},
    {"asked_default_pdf_app", &Settings::asked_default_pdf_app},
    {"timestamp_url", &Settings::timestamp_url},
    {"last_directory", &Settings::last_directory},
    {"recent_files", &Settings::recent_files},
    {"theme", &Settings::theme},
    {"last_session", &Settings::last_session},
    {"show_thumbnails", &Settings::show_thumbnails},
    {"side_panel", &Settings::side_panel},
    {"side_panel_width", &Settings::side_panel_width},
    {"side_panel_side", &Settings::side_panel_side},
    {"view_layout", &Settings::view_layout},
    {"cover_page_separate", &Settings::cover_page_separate},
    {"show_page_gaps", &Settings::show_page_gaps},
    {"show_rulers", &Settings::show_rulers},
    {"show_grid", &Settings::show_grid},
    {"snap_to_grid", &Settings::snap_to_grid},
    {"show_guides", &Settings::show_guides},
    {"cursor_coordinates", &Settings::cursor_coordinates},
    {"button_labels", &Settings::button_labels},
    {"page_controls", &Settings::page_controls},
    {"tools_pane", &Settings::tools_pane},
    {"tool_order", &Settings::tool_order},
    {"recent_tools", &Settings::recent_tools},
    {"trust_windows_roots", &Settings::trust_windows_roots},
    {"last_windows_certificate", &Settings::last_windows_certificate},
    {"pkcs11_module", &Settings::pkcs11_module},
    {"scan_letter_pages", &Settings::scan_letter_pages},
    {"last_web_address", &Settings::last_web_address},
    {"read_aloud_voice", &Settings::read_aloud_voice},
    {"read_aloud_rate", &Settings::read_aloud_rate},
    {"read_aloud_volume", &Settings::read_aloud_volume},
    {"read_aloud_engine", &Settings::read_aloud_engine},
    {"read_aloud_voices", &Settings::read_aloud_voices},
    {"read_aloud_measured", &Settings::read_aloud_measured},
    {"show_document_tabs", &Settings::show_document_tabs},
    {"spelling_off", &Settings::spelling_off},
    {"last_printer", &Settings::last_printer},
    {"check_updates_on_start", &Settings::check_updates_on_start},
    {"update_every_days", &Settings::update_every_days},
    {"update_last_check", &Settings::update_last_check},
    {"font_previews", &Settings::font_previews},
    {"page_cache_mb", &Settings::page_cache_mb},
    {"update_skipped", &Settings::update_skipped},
    {"autosave_minutes", &Settings::autosave_minutes},
    {"redact_fill", &Settings::redact_fill},
    {"redact_overlay_enabled", &Settings::redact_overlay_enabled},
    {"redact_overlay_text", &Settings::redact_overlay_text},
    {"redact_remove_touching", &Settings::redact_remove_touching},
    {"highlight_fields", &Settings::highlight_fields},
    {"date_format", &Settings::date_format},
    {"time_format", &Settings::time_format},
    {"last_stamp", &Settings::last_stamp},
    {"stamp_favorites", &Settings::stamp_favorites},
    {"show_stamp_names", &Settings::show_stamp_names},
    {"keep_comment_tool", &Settings::keep_comment_tool},
    {"comments_in_panel", &Settings::comments_in_panel},
    {"collapse_drawing_tools", &Settings::collapse_drawing_tools},
    {"markup_color", &Settings::markup_color},
    {"markup_colors", &Settings::markup_colors},
    {"markup_fill_enabled", &Settings::markup_fill_enabled},
    {"markup_fill", &Settings::markup_fill},
    {"markup_width", &Settings::markup_width},
    {"markup_opacity", &Settings::markup_opacity},
    {"markup_font_size", &Settings::markup_font_size},
    {"form_auto_detect", &Settings::form_auto_detect},
    {"keep_form_tool", &Settings::keep_form_tool},
    {"text_format", &Settings::text_format},
    {"textbox_format", &Settings::textbox_format},
    {"last_certificate", &Settings::last_certificate},
    {"sign_reason", &Settings::sign_reason},
    {"sign_location", &Settings::sign_location},
    {"ocr_language", &Settings::ocr_language},
    {"ocr_dpi", &Settings::ocr_dpi},
    {"export_format", &Settings::export_format},
    {"export_dpi", &Settings::export_dpi},
    {"export_jpeg_quality", &Settings::export_jpeg_quality},
    {"export_compress", &Settings::export_compress},
    {"export_ocr", &Settings::export_ocr},
    {"window_geometry", &Settings::window_geometry},
    {"window_state", &Settings::window_state},
}};

// Compares names exactly, case included. The result points into the constant table, so it stays
// valid; nullptr is how load_settings and save_settings recognise an unknown key.
const Key* find_key(const std::string& name)
{
    for (const Key& k : KEYS)
        if (name == k.name)
            return &k;
    return nullptr;
}

QString to_qstring(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
// The size is passed along, so a zero character inside the text doesn't cut it short.
std::string to_std(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

// Converts recursively and keeps whole numbers as 64-bit integers, so that from_qjson can later
// write 3 as 3 and not as 3.0.
QJsonValue to_qjson(const Json& j)
{
    switch (j.type()) {
    case Json::value_t::boolean:
        return QJsonValue(j.get<bool>());
    case Json::value_t::number_integer:
        return QJsonValue(qint64(j.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        const auto u = j.get<std::uint64_t>();
        // Qt's integers are signed. 9223372036854775807 still fits, while one more becomes a
        // double and may lose its last digits.
        if (u <= std::uint64_t(LLONG_MAX))
            return QJsonValue(qint64(u));
        return QJsonValue(double(u));
    }
    case Json::value_t::number_float:
        return QJsonValue(j.get<double>());
    case Json::value_t::string:
        return QJsonValue(to_qstring(j.get_ref<const std::string&>()));
    case Json::value_t::array: {
        QJsonArray a;
        for (const Json& item : j)
            a.append(to_qjson(item));
        return a;
    }
    // QJsonObject sorts its keys, so the order inside a nested object isn't kept through a load
    // and save.
    case Json::value_t::object: {
        QJsonObject o;
        for (auto it = j.begin(); it != j.end(); ++it)
            o.insert(to_qstring(it.key()), to_qjson(it.value()));
        return o;
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

// The inverse of to_qjson, used when saving members that hold a JSON object.
Json from_qjson(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double: {
        // Qt keeps whole numbers read as integers apart from doubles; keep that apart in the file.
        const QVariant var = v.toVariant();
        if (var.typeId() == QMetaType::LongLong)
            return std::int64_t(var.toLongLong());
        return v.toDouble();
    }
    case QJsonValue::String:
        return to_std(v.toString());
    case QJsonValue::Array: {
        Json a = Json::array();
        for (const QJsonValue& item : v.toArray())
            a.push_back(from_qjson(item));
        return a;
    }
    case QJsonValue::Object: {
        Json o = Json::object();
        const QJsonObject obj = v.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            o[to_std(it.key())] = from_qjson(it.value());
        return o;
    }
    // Null and undefined values both become JSON null.
    default:
        return nullptr;
    }
}

// Drops items that aren't strings instead of refusing the list: ["a", 1, "b"] gives "a" and "b".
QStringList texts_of(const Json& array)
{
    QStringList out;
    for (const Json& item : array)
        if (item.is_string())
            out << to_qstring(item.get_ref<const std::string&>());
    return out;
}

// Takes the value only when it has the key's type; otherwise the default stays.
void take(Settings& s, const Key& key, const Json& v)
{
    // The visit compiles one branch for each member type. Every branch tests the JSON type before
    // reading, since get and get_ref throw on a mismatch and one bad entry would then stop the
    // whole load.
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, QString>) {
                if (v.is_string())
                    s.*member = to_qstring(v.get_ref<const std::string&>());
            } else if constexpr (std::is_same_v<T, bool>) {
                if (v.is_boolean())
                    s.*member = v.get<bool>();
            } else if constexpr (std::is_same_v<T, int>) {
                // A boolean is accepted for a number as 1 or 0; the reverse doesn't hold, as a
                // bool member ignores 1.
                if (v.is_boolean()) {
                    s.*member = v.get<bool>() ? 1 : 0;
                } else if (v.is_number_unsigned()) {
                    // The parser stores numbers without a minus sign as unsigned, so 190 comes
                    // this way and 3000000000 leaves the default. This test must precede the
                    // signed one, which is also true for unsigned values: read as signed,
                    // 18446744073709551615 would turn into -1 and pass the range check.
                    const auto u = v.get<std::uint64_t>();
                    if (u <= std::uint64_t(INT_MAX))
                        s.*member = int(u);
                } else if (v.is_number_integer()) {
                    // Negative numbers arrive here and are checked before narrowing. A number with
                    // a fraction part, even 190.0, matches no branch and leaves the default.
                    const auto i = v.get<std::int64_t>();
                    if (i >= INT_MIN && i <= INT_MAX)
                        s.*member = int(i);
                }
            } else if constexpr (std::is_same_v<T, double>) {
                // Takes only numbers written as floats. Saved doubles meet this because dump
                // writes 3.0 for a whole value; a bare 3 leaves the default.
                if (v.is_number_float())
                    s.*member = v.get<double>();
            } else if constexpr (std::is_same_v<T, QStringList>) {
                if (v.is_array())
                    s.*member = texts_of(v);
            } else if constexpr (std::is_same_v<T, QJsonObject>) {
                if (v.is_object())
                    s.*member = to_qjson(v).toObject();
            }
        },
        key.field);
}

// Gives each member the JSON type that take accepts for it, so a saved value loads again. The two
// functions have to change together.
Json value_of(const Settings& s, const Key& key)
{
    return std::visit(
        [&](auto member) -> Json {
            using T = std::remove_cvref_t<decltype(s.*member)>;
            if constexpr (std::is_same_v<T, QString>) {
                return to_std(s.*member);
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json a = Json::array();
                for (const QString& item : s.*member)
                    a.push_back(to_std(item));
                return a;
            } else if constexpr (std::is_same_v<T, QJsonObject>) {
                return from_qjson(QJsonValue(s.*member));
            } else {
                // bool, int and double convert to Json directly and keep their own kind.
                return s.*member;
            }
        },
        key.field);
}

QString settings_path(const QString& folder) { return QDir(folder).filePath(SETTINGS_FILENAME); }

// Missing is kept apart from Unreadable because a first run needs no warning on loading and has
// nothing to move aside on saving.
enum class FileState { Missing, Unreadable, Readable };

// Reads the file; on failure fills `problem` with the reason.
FileState read_settings_json(const QString& path, Json& out, QString& problem)
{
    QFile file(path);
    // Asked before opening, as a file that isn't there would otherwise fail to open and be
    // reported as unreadable.
    if (!file.exists())
        return FileState::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
        return FileState::Unreadable;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so the error state has to be checked before
    // the bytes are parsed.
    if (file.error() != QFileDevice::NoError) {
        problem = file.errorString();
        return FileState::Unreadable;
    }
    // An empty file is a syntax error and so unreadable. Valid JSON of another shape, such as [],
    // passes here, and the callers check for an object themselves.
    try {
        // The parser rejects ill-formed UTF-8 as well as bad syntax.
        out = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception& e) {
        problem = QString::fromUtf8(e.what());
        return FileState::Unreadable;
    }
    return FileState::Readable;
}

// Moves an unreadable settings file aside so that writing new settings does not destroy it.
void keep_unreadable_aside(const QString& path)
{
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = info.dir().filePath(QStringLiteral("settings.unreadable-%1.json").arg(stamp));
    // The stamp only resolves seconds. If the name is taken, -2 is added, then -3 and so on, so an
    // earlier kept file isn't overwritten.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = info.dir().filePath(QStringLiteral("settings.unreadable-%1-%2.json").arg(stamp).arg(n));
    replace_with_retry(path, aside);
    qCWarning(lc_settings, "Kept the unreadable settings file as %s", qUtf8Printable(aside));
}

// Takes the first variable that is set and not empty, then on Unix the user database. The result
// is empty when none of them gives a name.
QString login_name()
{
    for (const char* var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty())
            return v;
    }
#ifdef Q_OS_UNIX
    // getpwuid returns null for a user id without an entry, and its record may be overwritten by a
    // later call, so the name is copied at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
#endif
    return {};
}

}  // namespace

QString Settings::author() const
{
    // A name made of blanks alone counts as not set and falls back to the login name.
    const QString name = user_name.trimmed();
    if (!name.isEmpty())
        return name;
    return login_name();
}

void Settings::add_recent_file(const QString& path)
{
    // Removing first moves a repeated path to the front instead of listing it twice. The
    // comparison is exact, so two spellings of one file are two entries.
    recent_files.removeAll(path);
    recent_files.prepend(path);
    // A loop, because loading doesn't limit the list: a file with 15 entries is cut back to 10
    // here.
    while (recent_files.size() > MAX_RECENT_FILES)
        recent_files.removeLast();
}

QStringList settings_keys()
{
    QStringList out;
    for (const Key& k : KEYS)
        out << QString::fromLatin1(k.name);
    return out;
}

Settings load_settings(const QString& folder)
{
    Settings s;
    const QString path = settings_path(folder);
    Json data;
    QString problem;
    switch (read_settings_json(path, data, problem)) {
    case FileState::Missing:
        return s;
    case FileState::Unreadable:
        qCWarning(lc_settings, "Ignoring unreadable settings file %s: %s", qUtf8Printable(path),
                  qUtf8Printable(problem));
        return s;
    case FileState::Readable:
        break;
    }
    // Valid JSON that isn't an object holds no settings. It gives the defaults without a warning,
    // and save_settings moves such a file aside later.
    if (!data.is_object())
        return s;
    for (auto it = data.begin(); it != data.end(); ++it) {
        // A known key whose value has the wrong type isn't added to the unknown entries, so the
        // next save replaces that value with the member's default.
        if (const Key* key = find_key(it.key())) {
            take(s, *key, it.value());
        } else {
            // Stored as text, the value keeps its nested key order and number kinds until
            // save_settings parses it again.
            const std::string text = it.value().dump(-1, ' ', false, Json::error_handler_t::replace);
            s.unknown.append({to_qstring(it.key()), QByteArray(text.data(), qsizetype(text.size()))});
        }
    }
    return s;
}

void save_settings(const Settings& settings, const QString& folder)
{
    // This JSON type keeps insertion order, so the order of the two loops below is the order in
    // the file.
    Json out = Json::object();
    for (const auto& [name, text] : settings.unknown) {
        // Inserted here, a known name would hold its early position even after the later loop set
        // its value.
        if (find_key(to_std(name)))
            continue;  // a known key keeps its own place
        Json value;
        try {
            value = Json::parse(text.constData(), text.constData() + text.size());
        } catch (const Json::exception&) {
            continue;  // never produced by loading; a caller's bad text is not written
        }
        out[to_std(name)] = std::move(value);
    }
    // Writes all known keys, also those still at their defaults, so a default changed in the
    // program later doesn't reach files already saved.
    for (const Key& k : KEYS)
        out[k.name] = value_of(settings, k);

    // The text is finished before the disk is touched. Ill-formed UTF-8 is replaced instead of
    // making dump throw.
    const std::string text = out.dump(2, ' ', false, Json::error_handler_t::replace);
    const QString path = settings_path(folder);
    Json existing;
    QString problem;
    // The file is parsed only to judge whether it is usable; its content isn't merged into what is
    // written.
    const FileState state = read_settings_json(path, existing, problem);
    // Both cases are files from which load_settings took nothing, so overwriting them would lose
    // content that no Settings object carries.
    if (state == FileState::Unreadable || (state == FileState::Readable && !existing.is_object()))
        keep_unreadable_aside(path);
    write_bytes_atomic(path, QByteArray(text.data(), qsizetype(text.size())));
}

}  // namespace vivuruzoriz::storage

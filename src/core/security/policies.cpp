/*
 * Keeps named protection settings as a JSON list in the profile folder and converts them to and
 * from the protections used for saving a PDF. Loading tests only the shape of each entry and
 * leaves out the ones that fail, so a loaded policy can still hold an unknown permission or a bad
 * certificate. Those are caught by check(), which runs when a policy is turned into a protection.
 * Saving writes the whole list again in a fixed layout.
 */
#include "core/security/policies.h"

#include "core/base/errors.h"
#include "core/document/cert_encryption.h"
#include "core/base/files.h"
#include "core/storage/json_text.h"
#include "core/text/case_fold.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

namespace vivuruzoriz::security {
namespace {

// The fields an entry may have, the same six that policies_json writes. A new field needs adding
// here, in shape_problem, in policy_from_json and in policies_json, or entries holding it are left
// out on loading.
const QStringList FIELDS{QStringLiteral("name"),        QStringLiteral("kind"),        QStringLiteral("description"),
                         QStringLiteral("open_password"), QStringLiteral("permissions"), QStringLiteral("recipients")};

// check() compares the result of certificate_name with this, so it must stay the same as the text
// given there for a certificate that can't be read.
const QString UNREADABLE = QStringLiteral("(unreadable certificate)");

bool known_permission(const QString& key)
{
    return std::any_of(std::begin(PERMISSIONS), std::end(PERMISSIONS),
                       [&](const PermissionKey& p) { return key == QLatin1String(p.key); });
}

QByteArray json_bool(bool v) { return v ? "true" : "false"; }

// Why an entry can't be a policy, or empty when it can.
QString shape_problem(const QJsonValue& value)
{
    // The first problem found is the one returned. Only types and field names are tested:
    // permission names and the content of recipients are left to check().
    if (!value.isObject())
        return QStringLiteral("it isn't an object");
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!FIELDS.contains(it.key()))
            return QStringLiteral("it has the unknown field \"%1\"").arg(it.key());
    // Only these two fields are required. The others may be missing, but must have the right type
    // when present.
    if (!o.contains(QLatin1String("name")) || !o.contains(QLatin1String("kind")))
        return QStringLiteral("it has no name or no kind");
    if (!o.value(QLatin1String("name")).isString())
        return QStringLiteral("its name isn't text");
    // The comparison is exact, so "Password" with a capital is refused.
    const QJsonValue kind = o.value(QLatin1String("kind"));
    if (!kind.isString() || (kind.toString() != QLatin1String("password") && kind.toString() != QLatin1String("certificate")))
        return QStringLiteral("its kind isn't \"password\" or \"certificate\"");
    if (o.contains(QLatin1String("description")) && !o.value(QLatin1String("description")).isString())
        return QStringLiteral("its description isn't text");
    if (o.contains(QLatin1String("open_password")) && !o.value(QLatin1String("open_password")).isBool())
        return QStringLiteral("its open_password isn't true or false");
    if (o.contains(QLatin1String("permissions"))) {
        const QJsonValue p = o.value(QLatin1String("permissions"));
        if (!p.isObject())
            return QStringLiteral("its permissions aren't an object");
        const QJsonObject perms = p.toObject();
        for (auto it = perms.begin(); it != perms.end(); ++it)
            if (!it.value().isBool())
                return QStringLiteral("its permission \"%1\" isn't true or false").arg(it.key());
    }
    if (o.contains(QLatin1String("recipients"))) {
        const QJsonValue r = o.value(QLatin1String("recipients"));
        if (!r.isArray())
            return QStringLiteral("its recipients aren't a list");
        const QJsonArray list = r.toArray();
        if (std::any_of(list.begin(), list.end(), [](const QJsonValue& v) { return !v.isString(); }))
            return QStringLiteral("a recipient isn't text");
    }
    return {};
}

SecurityPolicy policy_from_json(const QJsonObject& o)
{
    // Expects an entry that shape_problem accepted: the conversions below don't report a wrong
    // type, they just give a default.
    SecurityPolicy p;
    p.name = o.value(QLatin1String("name")).toString();
    p.kind = o.value(QLatin1String("kind")).toString();
    p.description = o.value(QLatin1String("description")).toString();
    // A missing field counts as true.
    p.open_password = o.value(QLatin1String("open_password")).toBool(true);
    if (o.contains(QLatin1String("permissions"))) {
        // The JSON reader sorts keys: the five go back into their own order, others follow.
        const QJsonObject perms = o.value(QLatin1String("permissions")).toObject();
        // Whatever a new SecurityPolicy holds must go first: allows() takes the first match, so an
        // entry already there would win over the one read from the file.
        p.permissions.clear();
        for (const PermissionKey& k : PERMISSIONS)
            if (perms.contains(QLatin1String(k.key)))
                p.permissions.append({QLatin1String(k.key), perms.value(QLatin1String(k.key)).toBool()});
        // Unknown permissions are kept, not dropped, so that check() can name them and saving
        // writes them back.
        for (auto it = perms.begin(); it != perms.end(); ++it)
            if (!known_permission(it.key()))
                p.permissions.append({it.key(), it.value().toBool()});
    }
    for (const QJsonValue& v : o.value(QLatin1String("recipients")).toArray())
        p.recipients.append(v.toString());
    return p;
}

QString cant_apply(const SecurityPolicy& p, const QString& why)
{
    // Each reason passed in brings its own full stop.
    return QStringLiteral("The policy \u201c%1\u201d can't be applied: %2").arg(p.name, why);
}

}  // namespace

PermissionMap all_allowed()
{
    PermissionMap map;
    for (const PermissionKey& k : PERMISSIONS)
        map.append({QLatin1String(k.key), true});
    return map;
}

bool SecurityPolicy::allows(const char* key) const
{
    // Only an explicit false denies. With just allow_print set to false, printing is refused and
    // allow_copy, having no entry, is allowed. If a key occurs twice, the first one counts.
    for (const auto& [k, v] : permissions)
        if (k == QLatin1String(key))
            return v;
    return true;
}

void SecurityPolicy::check() const
{
    // Throws at the first problem, naming the policy. The kind is tested again because a policy
    // needn't come from load_policies.
    if (kind != QLatin1String("password") && kind != QLatin1String("certificate"))
        throw PdfError(cant_apply(*this, QStringLiteral("its kind isn't \"password\" or \"certificate\".")));
    for (const auto& entry : permissions)
        if (!known_permission(entry.first))
            throw PdfError(cant_apply(*this, QStringLiteral("\"%1\" isn't a permission.").arg(entry.first)));
    // Recipients matter only for certificates; a password policy that has some is not refused for
    // them.
    if (!is_certificate())
        return;
    if (recipients.isEmpty())
        throw PdfError(cant_apply(*this, QStringLiteral("it has no recipients.")));
    for (const QString& text : recipients) {
        // Strict decoding: a character outside the base64 alphabet is an error here, where plain
        // fromBase64 would skip it.
        const auto decoded =
            QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // An empty text decodes without an error, to nothing, so the empty result needs its own
        // test.
        if (!decoded || decoded.decoded.isEmpty() || text.contains(QChar(u'\n')))
            throw PdfError(cant_apply(*this, QStringLiteral("a recipient isn't a base64 certificate.")));
        if (certificate_name(decoded.decoded) == UNREADABLE)
            throw PdfError(cant_apply(*this, QStringLiteral("a recipient's certificate can't be read.")));
    }
}

CertificateProtection SecurityPolicy::certificate_protection() const
{
    // Comes first because the decoding below is the lenient one: by then each recipient of a
    // certificate policy is known to be strict base64 of a readable certificate.
    check();
    if (!is_certificate())
        throw PdfError(cant_apply(*this, QStringLiteral("it isn't a certificate policy.")));
    CertificateProtection c;
    for (const QString& text : recipients)
        c.recipients.append(QByteArray::fromBase64(text.toLatin1()));
    c.allow_print = allows("allow_print");
    c.allow_copy = allows("allow_copy");
    c.allow_edit = allows("allow_edit");
    c.allow_comments = allows("allow_comments");
    c.allow_forms = allows("allow_forms");
    return c;
}

Protection SecurityPolicy::password_permissions() const
{
    check();
    // Only the permissions are filled in. A policy records whether there is an open password,
    // never its text, so the passwords stay as a new Protection has them.
    Protection p;
    p.allow_print = allows("allow_print");
    p.allow_copy = allows("allow_copy");
    p.allow_edit = allows("allow_edit");
    p.allow_comments = allows("allow_comments");
    p.allow_forms = allows("allow_forms");
    return p;
}

QString SecurityPolicy::summary() const
{
    // Two parts joined by a semicolon, for example "2 recipients; everything allowed".
    QString who;
    if (is_certificate()) {
        const auto n = recipients.size();
        who = QStringLiteral("%1 %2").arg(n).arg(n == 1 ? QStringLiteral("recipient") : QStringLiteral("recipients"));
    } else {
        who = open_password ? QStringLiteral("open password") : QStringLiteral("no open password");
    }
    QStringList denied;
    // Goes through the known permissions in their own order, so an unknown one isn't mentioned and
    // a missing one counts as allowed.
    for (const PermissionKey& k : PERMISSIONS)
        if (!allows(k.key))
            denied << QString::fromUtf8(k.label).toLower();
    const QString what = denied.isEmpty() ? QStringLiteral("everything allowed")
                                          : QStringLiteral("not allowed: ") + denied.join(QStringLiteral(", "));
    return who + QStringLiteral("; ") + what;
}

QList<SecurityPolicy> load_policies(const QString& profile_root, QStringList* skipped)
{
    QFile file(QDir(profile_root).filePath(POLICIES_FILE));
    // A file that doesn't exist or can't be opened gives an empty list, with nothing added to
    // skipped.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !json.isArray()) {
        // An empty file isn't valid JSON either, but it gives no message: it just means no
        // policies.
        if (skipped && file.size() > 0)
            skipped->append(QStringLiteral("%1 isn't a list of policies, so no policies were read.").arg(POLICIES_FILE));
        return {};
    }
    QList<SecurityPolicy> out;
    const QJsonArray entries = json.array();
    // One bad entry doesn't cost the others. Entries are numbered from 1 in the message, and
    // skipped may be null when the caller doesn't want the reasons.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString problem = shape_problem(entries[i]);
        if (problem.isEmpty()) {
            out.append(policy_from_json(entries[i].toObject()));
        } else if (skipped) {
            skipped->append(QStringLiteral("Entry %1 of %2 was left out: %3.").arg(i + 1).arg(POLICIES_FILE, problem));
        }
    }
    return out;
}

QByteArray policies_json(const QList<SecurityPolicy>& policies)
{
    // Without this an empty list would be written with a line break between its brackets.
    if (policies.isEmpty())
        return "[]";
    // Written by hand to keep a fixed field order and the permissions in the policy's order, which
    // a QJsonObject would sort by key.
    QByteArray out = "[\n";
    for (qsizetype i = 0; i < policies.size(); ++i) {
        const SecurityPolicy& p = policies[i];
        out += "  {\n";
        out += "    \"name\": " + storage::ascii_json_string(p.name) + ",\n";
        out += "    \"kind\": " + storage::ascii_json_string(p.kind) + ",\n";
        out += "    \"description\": " + storage::ascii_json_string(p.description) + ",\n";
        out += "    \"open_password\": " + json_bool(p.open_password) + ",\n";
        if (p.permissions.isEmpty()) {
            out += "    \"permissions\": {},\n";
        } else {
            out += "    \"permissions\": {\n";
            for (qsizetype k = 0; k < p.permissions.size(); ++k) {
                out += "      " + storage::ascii_json_string(p.permissions[k].first) + ": " + json_bool(p.permissions[k].second);
                // JSON allows no comma after the last item, so it depends on whether another one
                // follows; the same goes for the recipients and the policies themselves.
                out += k + 1 < p.permissions.size() ? ",\n" : "\n";
            }
            out += "    },\n";
        }
        if (p.recipients.isEmpty()) {
            out += "    \"recipients\": []\n";
        } else {
            out += "    \"recipients\": [\n";
            for (qsizetype k = 0; k < p.recipients.size(); ++k) {
                out += "      " + storage::ascii_json_string(p.recipients[k]);
                out += k + 1 < p.recipients.size() ? ",\n" : "\n";
            }
            out += "    ]\n";
        }
        out += i + 1 < policies.size() ? "  },\n" : "  }\n";
    }
    return out + "]";
}

void save_policies(const QString& profile_root, const QList<SecurityPolicy>& policies)
{
    // Replaces the whole file with this list. Entries load_policies left out aren't in it and
    // would be gone, unless back_up_policies kept a copy first.
    storage::write_bytes_atomic(QDir(profile_root).filePath(POLICIES_FILE), policies_json(policies));
}

QString back_up_policies(const QString& profile_root, const QDateTime& when)
{
    const QDir dir(profile_root);
    const QString name = QStringLiteral("security-policies %1.json").arg(when.toString(QStringLiteral("yyyy-MM-dd HHmmss")));
    const QString target = dir.filePath(name);
    // QFile::copy doesn't overwrite an existing file, so one of the same name has to go first.
    // Names are exact to the second: a second backup within it replaces the first.
    QFile::remove(target);
    QFile source(dir.filePath(POLICIES_FILE));
    if (!source.copy(target))
        throw PdfError(QStringLiteral("The policies file couldn't be kept as %1: %2").arg(name, source.errorString()));
    // The bare file name, without its folder.
    return name;
}

// Full case folding can change the length, so "Straße" and "STRASSE" count as the same name, which
// lower-casing both would miss.
bool same_policy_name(const QString& a, const QString& b) { return text::full_case_fold(a) == text::full_case_fold(b); }

SecurityPolicy policy_from_protection(const QString& name, const AnyProtection& protection, const QString& description)
{
    SecurityPolicy p;
    p.name = name;
    p.description = description;
    // Works for both kinds of protection because their flags have the same names. The keys must
    // match those in PERMISSIONS: check() refuses others.
    const auto flags = [](const auto& v) {
        return PermissionMap{{QStringLiteral("allow_print"), v.allow_print},
                             {QStringLiteral("allow_copy"), v.allow_copy},
                             {QStringLiteral("allow_edit"), v.allow_edit},
                             {QStringLiteral("allow_comments"), v.allow_comments},
                             {QStringLiteral("allow_forms"), v.allow_forms}};
    };
    if (const auto* cert = std::get_if<CertificateProtection>(&protection)) {
        p.kind = QStringLiteral("certificate");
        p.open_password = false;
        p.permissions = flags(*cert);
        // toBase64 adds no line breaks, which check() would refuse.
        for (const QByteArray& der : cert->recipients)
            p.recipients.append(QString::fromLatin1(der.toBase64()));
    } else {
        const auto& pw = std::get<Protection>(protection);
        p.kind = QStringLiteral("password");
        // Only the fact that there is an open password is kept; the password itself doesn't reach
        // the policy or its file.
        p.open_password = !pw.open_password.isEmpty();
        p.permissions = flags(pw);
    }
    return p;
}

}  // namespace vivuruzoriz::security

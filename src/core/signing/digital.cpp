/*
 * Signs PDF files and checks the signatures they hold. sign_pdf looks the source over, closes it,
 * gathers a request whose callback builds the CMS, and has the result written to a temporary file
 * that then replaces the target. validate_signatures collects the signed fields of the form,
 * checks each byte range against the raw file, passes the covered bytes to check_cms_signature and
 * compares the signed revision with the file as it is now. What it learns goes into Findings,
 * which detail::summarize turns into one verdict and its wording. The first certification found
 * limits the later changes for all signatures.
 */
#include "core/signing/digital.h"

#include "core/base/errors.h"
#include "core/base/openssl_util.h"
#include "core/mupdf/document.h"
#include "core/mupdf/rgba_pictures.h"
#include "core/mupdf/signatures_write.h"
#include "core/signing/cms.h"
#include "core/signing/revision_changes.h"
#include "core/signing/timestamp.h"
#include "core/base/error_log.h"
#include "core/base/files.h"

#include <QFile>
#include <QSet>
#include <QTimeZone>
#include <vector>

namespace vivuruzoriz::signing {
namespace {

// allowed_text takes the entry at the DocMDP level minus one, so these stand in the order of
// levels 1 to 3.
const char* const ALLOWED_TEXT[] = {"no changes allowed", "form filling and signing allowed",
                                    "form filling, signing and comments allowed"};

// `field` is kept beside the value because a /Lock sits on the field, not in the signature
// dictionary.
struct FoundSignature {
    QString field_name;
    mupdf::Obj value;  // the /V signature dictionary
    mupdf::Obj field;
};

QString full_name(const mupdf::Obj& field)
{
    // Climbs towards the root and puts each /T in front: "city" under "address" gives
    // "address.city". A level without /T, such as a bare widget, adds nothing. The limit of 32
    // levels also ends the climb when /Parent links form a loop.
    QStringList parts;
    mupdf::Obj at = field;
    for (int depth = 0; at.is_dict() && depth < 32; ++depth) {
        const mupdf::Obj t = at.get("T");
        if (t.is_string())
            parts.prepend(t.text());
        at = at.get("Parent");
    }
    return parts.join(QLatin1Char('.'));
}

bool is_signature_field(const mupdf::Obj& field) { return field.get_inheritable("FT").is_name("Sig"); }

// One level of a field tree being walked: its list of fields, and the field whose kids the
// level below is walking (it comes after them). Field trees are walked with a list of such
// levels, never the C stack: a file decides how deep they nest.
struct FieldLevel {
    mupdf::Obj fields;
    QString prefix;
    // Index of the next field to take. It moves on before the field is looked at, so a skipped
    // field isn't met again.
    int at = 0;
    bool waiting = false;  // `field` waits for its kids
    mupdf::Obj ref;
    mupdf::Obj field;
    QString name;
};

// Walks the field tree from `fields` on, each field once; after(level) is called for each
// field after its kids, with level.ref, level.field and level.name (its full name) set.
// `indirect_only` skips fields written in place.
template <class F>
void walk_fields(const mupdf::Obj& fields, const QString& prefix, QSet<int>& seen, bool indirect_only, F&& after)
{
    // Each round takes one step at the deepest level. A field is marked as waiting and its kids
    // are pushed on top, so its own turn comes once their level is popped: A with kids B and C
    // calls after() for A.B, A.C and then A. A field without kids gets its turn in the next round.
    std::vector<FieldLevel> levels{{fields, prefix}};
    while (!levels.empty()) {
        FieldLevel& level = levels.back();
        if (level.waiting) {
            level.waiting = false;
            after(level);
            continue;
        }
        if (level.at >= level.fields.len()) {
            levels.pop_back();
            continue;
        }
        const mupdf::Obj ref = level.fields.at(level.at++);
        if (ref.is_indirect()) {
            // A kid that points back to one of its ancestors would keep the walk going forever.
            // Remembering object numbers stops that and also drops a field that is listed twice.
            if (seen.contains(ref.num()))
                continue;
            seen.insert(ref.num());
        } else if (indirect_only) {
            continue;
        }
        const mupdf::Obj field = ref.resolve();
        if (!field.is_dict())
            continue;
        const mupdf::Obj t = field.get("T");
        const QString& above = level.prefix;
        // A kid without /T goes by the full name of its parent.
        level.name = t.is_string() ? (above.isEmpty() ? t.text() : above + QLatin1Char('.') + t.text()) : above;
        level.ref = ref;
        level.field = field;
        level.waiting = true;
        const mupdf::Obj kids = field.get("Kids");
        if (kids.is_array()) {
            // push_back may move the levels in memory, so `level` and `above` must not be used
            // after it.
            const QString name = level.name;
            levels.push_back({kids, name});
        }
    }
}

// Signature fields with a value, in the order of the form's field tree.
void collect_signatures(const mupdf::Obj& fields, const QString& prefix, QSet<int>& seen, QList<FoundSignature>& out)
{
    // A widget kid inherits the signature type from its field. Asking for a /T and a /V of its own
    // keeps such a kid from being listed as a second signature.
    walk_fields(fields, prefix, seen, false, [&](const FieldLevel& level) {
        const mupdf::Obj& field = level.field;
        if (is_signature_field(field) && field.get("T").is_string() && field.get("V").is_dict())
            out.append({level.name, field.get("V"), field});
    });
}

QList<FoundSignature> list_signatures(const mupdf::Document& doc)
{
    QList<FoundSignature> out;
    const mupdf::Obj fields = doc.catalog().get("AcroForm").get("Fields");
    // Shared by the whole walk, so a field reachable by two routes yields one signature.
    QSet<int> seen;
    if (fields.is_array())
        collect_signatures(fields, QString(), seen, out);
    return out;
}

// Reads D:YYYYMMDDHHmmSS with an optional zone and returns UTC: "D:20260115093000+02'00'" is 09:30
// at an offset of 7200 seconds, so 07:30 UTC. Text without a zone is taken as UTC. Parts may be
// missing from the end, so "D:2026" is midnight on 1 January 2026, but a month of 13 gives
// nothing.
std::optional<QDateTime> parse_pdf_date(const QString& text)
{
    QString s = text.trimmed();
    if (s.startsWith(QLatin1String("D:")))
        s = s.mid(2);
    if (s.size() < 4)
        return std::nullopt;
    // Gives the fallback when the text ends before the part does or the part isn't a number. For
    // the year that is 0, which QDate doesn't accept, so a text without a readable year is refused
    // below.
    const auto num = [&](int at, int len, int fallback) {
        bool ok = false;
        const int v = s.mid(at, len).toInt(&ok);
        return ok && s.size() >= at + len ? v : fallback;
    };
    const QDate date(num(0, 4, 0), num(4, 2, 1), num(6, 2, 1));
    const QTime time(num(8, 2, 0), num(10, 2, 0), num(12, 2, 0));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (s.size() > 14 && (s[14] == QLatin1Char('+') || s[14] == QLatin1Char('-'))) {
        // The sign is at index 14, the hours at 15 and the minutes at 18, because an apostrophe
        // stands between them at 17.
        const int sign = s[14] == QLatin1Char('-') ? -1 : 1;
        offset = sign * (num(15, 2, 0) * 3600 + num(18, 2, 0) * 60);
    }
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

QString format_signing_time(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm ")) + t.timeZoneAbbreviation();
}

// Gives the level of a certification signature, or 0 when the signature isn't one. A DocMDP
// reference without an integer /P counts as level 2, the default of the PDF format. Other numbers
// are returned as they are; allowed_changes then treats them like 2.
int docmdp_of(const mupdf::Obj& sig)
{
    const mupdf::Obj refs = sig.get("Reference");
    for (int i = 0; i < refs.len(); ++i) {
        const mupdf::Obj ref = refs.at(i);
        if (ref.get("TransformMethod").is_name("DocMDP")) {
            const mupdf::Obj p = ref.get("TransformParams").get("P");
            return p.is_int() ? int(p.to_int()) : 2;
        }
    }
    return 0;
}

// Widget field names of every page, and whether one of them is a signed signature.
struct FormState {
    QStringList names;
    bool signed_signature = false;
};

// A widget may be merged with its field or be a kid of it, so name, type and value are all looked
// up through the parents.
FormState form_state(const mupdf::Document& doc)
{
    FormState out;
    for (int i = 0; i < doc.page_count(); ++i) {
        const mupdf::Obj annots = doc.page_object(i).get("Annots");
        for (int k = 0; k < annots.len(); ++k) {
            const mupdf::Obj annot = annots.at(k);
            if (!annot.get("Subtype").is_name("Widget"))
                continue;
            out.names << full_name(annot);
            if (is_signature_field(annot) && annot.get_inheritable("V").is_dict())
                out.signed_signature = true;
        }
    }
    return out;
}

// The fields a signature locks (its field's /Lock or a FieldMDP reference): all of
// them, or those named, or all but those named.
struct FieldLock {
    enum class Action { All, Include, Exclude } action = Action::All;
    QStringList fields;

    // Names are compared whole and with case. With Exclude and the list {"notes"}, "total" is
    // covered and "notes" is not; with Include it is the other way round.
    bool covers(const QString& name) const
    {
        switch (action) {
        case Action::All:
            return true;
        case Action::Include:
            return fields.contains(name);
        case Action::Exclude:
            break;
        }
        return !fields.contains(name);
    }
};

// An /Action that is no name, or none of the three known ones, gives no lock. /Fields is read for
// All as well, but covers() doesn't look at it then.
std::optional<FieldLock> lock_from(const mupdf::Obj& dict)
{
    const mupdf::Obj action = dict.get("Action");
    if (!action.is_name())
        return std::nullopt;
    FieldLock lock;
    if (action.is_name("Include"))
        lock.action = FieldLock::Action::Include;
    else if (action.is_name("Exclude"))
        lock.action = FieldLock::Action::Exclude;
    else if (!action.is_name("All"))
        return std::nullopt;
    const mupdf::Obj names = dict.get("Fields");
    for (int i = 0; i < names.len(); ++i) {
        if (names.at(i).is_string())
            lock.fields << names.at(i).text();
    }
    return lock;
}

// The two sources are kept as separate locks and not merged, since one may include names while the
// other excludes some. A field is locked as soon as one of them covers it.
QList<FieldLock> field_locks(const FoundSignature& sig)
{
    QList<FieldLock> locks;
    if (auto lock = lock_from(sig.field.get("Lock")))
        locks << *lock;
    const mupdf::Obj refs = sig.value.get("Reference");
    for (int i = 0; i < refs.len(); ++i) {
        const mupdf::Obj ref = refs.at(i);
        if (ref.get("TransformMethod").is_name("FieldMDP")) {
            if (auto lock = lock_from(ref.get("TransformParams")))
                locks << *lock;
        }
    }
    return locks;
}

// Full names of the fields of the signed revision whose value is now different (or whose
// object is gone).
void changed_values(const mupdf::Obj& fields, const mupdf::Document& now, const QString& prefix, QSet<int>& seen,
                    QStringList& out)
{
    // The object number is what links a field to its later self, since an incremental update
    // writes a changed object again under its old number. A field written in place has no number
    // to look up, hence indirect_only.
    walk_fields(fields, prefix, seen, true, [&](const FieldLevel& level) {
        if (!level.field.get("T").is_string())
            return;
        const mupdf::Obj current = now.object(level.ref.num()).resolve();
        if (!current.is_dict() || !level.field.get("V").same_value(current.get("V")))
            out << level.name;
    });
}

struct Ranges {
    // These are the stretches of the file the signature covers, in file order.
    QList<QPair<qint64, qint64>> parts;  // offset, length
    QByteArray contents;                 // the signature value from the gap
    // Where the last part stops. It equals the file size when nothing was added after signing, and
    // otherwise marks where the signed revision ends.
    qint64 end = 0;
};

// The byte range must start the file, run forward without overlaps, stay inside the file
// and leave out exactly the hex string of the signature value.
Ranges check_ranges(const mupdf::Obj& br, const QByteArray& file)
{
    // Only builds the exception; the callers throw it. The wording completes the sentence that
    // unchecked() begins.
    const auto refuse = [](const char* why) {
        return PdfError(QStringLiteral("the byte range %1").arg(QLatin1String(why)));
    };
    const int n = br.len();
    if (!br.is_array() || n < 4 || n % 2)
        throw refuse("is missing or malformed");
    Ranges r;
    qint64 pos = 0;
    // In a file of 1000 bytes, [0 400 600 400] covers 0 to 400 and 600 to 1000. The gap of 200
    // bytes has to be "<", 198 hex digits and ">", which makes a signature value of 99 bytes, and
    // `end` becomes 1000.
    for (int i = 0; i < n; i += 2) {
        const qint64 off = br.at(i).to_int();
        const qint64 len = br.at(i + 1).to_int();
        if (!br.at(i).is_int() || !br.at(i + 1).is_int() || off < 0 || len < 0)
            throw refuse("is malformed");
        if (i == 0 && off != 0)
            throw refuse("does not start at the beginning of the file");
        if (off < pos)
            throw refuse("overlaps itself");
        if (off + len > file.size())
            throw refuse("reaches past the end of the file");
        if (i > 0) {
            // The gap is the signature value: "<" hex digits ">".
            const QByteArray gap = file.mid(pos, off - pos);
            // Ranges that touch leave an empty gap, which is refused here too. White space inside
            // the hex string is refused by the loop below, because only digits may go unsigned.
            if (gap.size() < 2 || !gap.startsWith('<') || !gap.endsWith('>'))
                throw refuse("leaves out more than the signature value");
            const QByteArray hex = gap.mid(1, gap.size() - 2);
            for (char ch : hex) {
                if (!isxdigit(static_cast<unsigned char>(ch)))
                    throw refuse("leaves out more than the signature value");
            }
            if (r.contents.isEmpty())
                r.contents = QByteArray::fromHex(hex);
        }
        r.parts.append({off, len});
        pos = off + len;
    }
    r.end = pos;
    return r;
}

// A later revision changed a field this signature locked.
bool breaks_field_lock(const FoundSignature& sig, const mupdf::Document& now, const QByteArray& signed_revision)
{
    // Most of the work lies in opening the signed revision as a document of its own, so a
    // signature without locks is settled before that.
    const QList<FieldLock> locks = field_locks(sig);
    if (locks.isEmpty())
        return false;
    QStringList changed;
    try {
        const mupdf::Document then = mupdf::Document::open_bytes(signed_revision);
        QSet<int> seen;
        changed_values(then.catalog().get("AcroForm").get("Fields"), now, QString(), seen, changed);
    } catch (const std::exception&) {
        // The signed revision can't be read on its own: its locks can't be shown kept.
        return true;
    }
    for (const QString& name : changed) {
        for (const FieldLock& lock : locks) {
            if (lock.covers(name))
                return true;
        }
    }
    return false;
}

// The result for a signature whose check threw. INVALID makes sure it weighs on overall_verdict
// like a signature that failed.
SignatureStatus unchecked(const QString& field_name, const QString& error)
{
    SignatureStatus s;
    s.field_name = field_name;
    s.signer = QStringLiteral("Unknown");
    s.verdict = Verdict::INVALID;
    s.summary = QStringLiteral("The signature couldn't be checked: %1").arg(error);
    return s;
}

QString error_text(const std::exception& e)
{
    // A PdfError keeps its text as a QString, which is taken directly; what() of other exceptions
    // is read in the local 8-bit encoding.
    if (const auto* p = dynamic_cast<const PdfError*>(&e))
        return p->message();
    return QString::fromLocal8Bit(e.what());
}

}  // namespace

// The result is an upper limit on the ordered ChangeLevel values. At level 2, form filling (2) is
// within the limit and annotations (3) are beyond it. Level 0 also lands in the default case, so
// callers have to rule out a missing certification first.
ChangeLevel allowed_changes(int docmdp)
{
    switch (docmdp) {
    case 1:
        return ChangeLevel::LongTermValidation;
    case 3:
        return ChangeLevel::Annotations;
    default:
        return ChangeLevel::FormFilling;
    }
}

QString allowed_text(int docmdp)
{
    return docmdp >= 1 && docmdp <= 3 ? QLatin1String(ALLOWED_TEXT[docmdp - 1]) : QString();
}

QString verdict_value(Verdict v)
{
    switch (v) {
    case Verdict::VALID:
        return QStringLiteral("valid");
    case Verdict::VALID_UNTRUSTED:
        return QStringLiteral("valid_untrusted");
    case Verdict::MODIFIED:
        return QStringLiteral("modified");
    case Verdict::INVALID:
        break;
    }
    return QStringLiteral("invalid");
}

Verdict overall_verdict(const QList<SignatureStatus>& statuses)
{
    // Taking the maximum relies on Verdict listing its values from best to worst. An empty list
    // gives VALID.
    Verdict worst = Verdict::VALID;
    for (const SignatureStatus& s : statuses)
        worst = std::max(worst, s.verdict);
    return worst;
}

namespace detail {

QRectF pdf_box(const QRectF& visible, const QRectF& rect)
{
    // Unrotated page coordinates run down from the visible box's top edge.
    const double x0 = visible.left() + rect.left();
    const double x1 = visible.left() + rect.right();
    // bottom() is the larger y of a QRectF, which in PDF coordinates is the upper edge of the
    // page. With a visible box of 612 by 792 at the origin, a rect at (100, 50) of size 200 by 80
    // becomes x 100 to 300 and y 662 to 742.
    const double y0 = visible.bottom() - rect.top();
    const double y1 = visible.bottom() - rect.bottom();
    return QRectF(QPointF(std::min(x0, x1), std::min(y0, y1)), QPointF(std::max(x0, x1), std::max(y0, y1)));
}

// Counts up from 1 to the first free name: with Signature1 and Signature3 taken the result is
// Signature2.
QString unique_field_name(const QStringList& taken)
{
    for (int n = 1;; ++n) {
        const QString name = QStringLiteral("Signature%1").arg(n);
        if (!taken.contains(name))
            return name;
    }
}

SignatureStatus summarize(const QString& field_name, const Findings& f, std::optional<int> docmdp)
{
    SignatureStatus s;
    s.field_name = field_name;
    s.signer = f.signer.isEmpty() ? QStringLiteral("Unknown signer") : f.signer;
    s.intact = f.intact;
    s.trusted = f.trusted;
    s.covers_whole_file = f.whole_file;
    // The numbers are those of ChangeLevel. Levels 0 and 1 leave changes_after empty, so added
    // long-term validation data alone isn't reported as a change.
    if (!f.whole_file && f.modification) {
        switch (*f.modification) {
        case 0:
        case 1:
            break;
        case 2:
            s.changes_after = QStringLiteral("form filling");
            break;
        case 3:
            s.changes_after = QStringLiteral("annotations");
            break;
        default:
            s.changes_after = QStringLiteral("other changes");
        }
    }
    // The signer's own time gives way to the token's when a timestamp was verified.
    s.signing_time = f.signer_time;
    if (f.timestamped && f.timestamp_time)
        s.signing_time = f.timestamp_time;
    s.timestamped = f.timestamped;

    const bool allowed_note = s.changes_after == QLatin1String("form filling") ||
                              s.changes_after == QLatin1String("annotations");
    const QString note = allowed_note
                             ? QStringLiteral(" Later changes (%1) are allowed by the signer.").arg(s.changes_after)
                             : QString();
    // The order of the tests sets what counts most: a damaged signature comes before disallowed
    // changes, and those before the question of trust. A signature from a trusted certificate can
    // therefore still end as MODIFIED.
    if (!s.intact) {
        s.verdict = Verdict::INVALID;
        s.summary = QStringLiteral("INVALID: the signed content has been altered, or the signature is damaged.");
    } else if (s.changes_after == QLatin1String("other changes") || f.docmdp_broken) {
        s.verdict = Verdict::MODIFIED;
        s.summary =
            QStringLiteral("Signature intact, but the document was changed after signing in ways the signer didn't allow.");
    } else if (s.trusted) {
        s.verdict = Verdict::VALID;
        s.summary = QStringLiteral("Valid: signed by a trusted certificate.") +
                    (note.isEmpty() ? QStringLiteral(" Not changed since signing.") : note);
    } else {
        s.verdict = Verdict::VALID_UNTRUSTED;
        // In the second form chopped(1) takes the full stop off the note so that the sentence can
        // go on with ", but the signer".
        if (note.isEmpty())
            s.summary = QStringLiteral(
                "Signature intact and not changed since signing, but the signer isn't in your trusted certificates.");
        else
            s.summary = QStringLiteral("Signature intact.") + note.chopped(1) +
                        QStringLiteral(", but the signer isn't in your trusted certificates.");
    }
    // The level here is the signature's own and only adds the label. Whether a certification was
    // broken has already been settled in docmdp_broken. A level outside 1 to 3 gets no label.
    if (docmdp && *docmdp >= 1 && *docmdp <= 3) {
        s.certified = QString::fromLatin1(CERTIFY_LEVELS[size_t(*docmdp - 1)].key);
        s.summary = QStringLiteral("Certified (%1). ").arg(allowed_text(*docmdp)) + s.summary;
    }
    return s;
}

}  // namespace detail

QString sign_pdf(const QString& source, const QString& target, const SigningProvider& provider, int page_index,
                 const std::optional<QRectF>& rect, const SignOptions& options)
{
    std::optional<QRectF> box;
    FormState form;
    {
        // The document lives only inside this block, so it is closed before the target is
        // replaced, which matters when source and target are the same file.
        mupdf::Document doc = mupdf::Document::open_file(source);
        if (!doc.is_pdf())
            throw PdfError(QStringLiteral("Only PDF files can be signed."));
        // needs_password() alone isn't enough: a PDF can open without a password and still be
        // encrypted, and the metadata shows that.
        if (doc.needs_password() || doc.metadata("encryption") != QLatin1String("None"))
            throw PdfError(QStringLiteral("Password-protected PDFs can't be signed yet. Save an unprotected copy first."));
        if (page_index < 0 || page_index >= doc.page_count())
            throw PdfError(QStringLiteral("Page out of range."));
        if (mupdf::was_repaired(doc))
            throw PdfError(QStringLiteral(
                "This PDF is damaged and had to be repaired to open, so it can't be signed as it is. "
                "Save a copy first and sign the copy."));
        // Without a rect the box stays empty and is passed on like that.
        if (rect)
            box = detail::pdf_box(mupdf::page_visible_box(doc, page_index), *rect);
        form = form_state(doc);
    }

    // A name given by the caller is used as it stands; only a generated one is checked against the
    // names in the form.
    const QString field_name = options.field_name.isEmpty() ? detail::unique_field_name(form.names) : options.field_name;
    // 0 stands for an ordinary signature. In the search below it also means that no level had the
    // requested key.
    int docmdp = 0;
    if (!options.certify.isEmpty()) {
        for (const CertifyLevel& level : CERTIFY_LEVELS) {
            if (options.certify == QLatin1String(level.key))
                docmdp = level.docmdp;
        }
        if (!docmdp)
            throw PdfError(QStringLiteral("Unknown certification level '%1'.").arg(options.certify));
        if (form.signed_signature)
            throw PdfError(QStringLiteral("This document is already signed. A certification must be the first signature."));
    }

    // A timestamper passed in wins over the address. The shared pointer has to live until the end
    // of the function, because the signing callback holds only the raw pointer.
    std::shared_ptr<Timestamper> timestamper = options.timestamper;
    if (!timestamper && !options.timestamp_url.isEmpty())
        timestamper = std::make_shared<HttpTimestamper>(options.timestamp_url);

    // An expired or unsuitable certificate is turned down here, before any file is written.
    const Signer signer = provider.signer();
    check_signing_certificate(signer.certificate());
    const QString signer_name = ossl::subject_name_of(signer.certificate());
    // Taken once, so that the date printed in the appearance and the time in the request are the
    // same moment.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList lines{(docmdp ? QStringLiteral("Certified by %1") : QStringLiteral("Digitally signed by %1")).arg(signer_name),
                      QStringLiteral("Date: %1").arg(format_signing_time(now))};
    if (!options.reason.isEmpty())
        lines << QStringLiteral("Reason: %1").arg(options.reason);
    if (!options.location.isEmpty())
        lines << QStringLiteral("Location: %1").arg(options.location);

    // Decoded once here so that a bad picture is reported as the decoder words it.
    if (options.signature_image) {
        try {
            mupdf::decode_picture(*options.signature_image);
        } catch (const mupdf::MupdfError& e) {
            throw PdfError(QStringLiteral("That picture couldn't be read: %1").arg(e.reason()), e.detail());
        }
    }

    mupdf::SignatureRequest request;
    request.field_name = field_name;
    request.page_index = page_index;
    request.box = box;
    request.reason = options.reason;
    request.location = options.location;
    request.contact = options.contact;
    request.appearance_text = lines.join(QLatin1Char('\n'));
    request.background_image = options.signature_image.value_or(QByteArray());
    request.docmdp = docmdp;
    request.signing_time = now.toSecsSinceEpoch();
    // Counts in a timestamp under the same condition as the callback below adds one, so the space
    // allowed for the signature fits what is built. The size has to be known before there is a
    // signature, which is why it is an estimate.
    request.max_signature_size = cades_size_bound(signer, timestamper != nullptr);
    Timestamper* ts = timestamper.get();
    // Called from within write_signature_update with the bytes to sign. It refers to `signer` and
    // `ts` of this function, so the request must not outlive the call.
    request.sign = [&signer, ts](const QByteArray& bytes) { return build_cades_signature(signer, bytes, ts); };

    // The target isn't touched until a complete file has been written and synced, so a failure on
    // the way leaves it as it was. Each handler below removes the temporary file.
    const QString temp = storage::temp_path_beside(target, QStringLiteral(".pdf"));
    try {
        mupdf::write_signature_update(source, temp, request);
        storage::sync_file(temp);
        storage::replace_with_retry(temp, target);
    } catch (const mupdf::MupdfError& e) {
        storage::remove_quietly(temp);
        throw PdfError(QStringLiteral("Signing failed: %1").arg(e.reason()), e.detail());
    } catch (const PdfError&) {
        // Passed on unchanged, as build_cades_signature already words its errors "Signing failed:
        // ...". This handler has to stay ahead of the one for std::exception, which would catch a
        // PdfError too and put the same words in front again.
        storage::remove_quietly(temp);
        throw;
    } catch (const std::exception& e) {
        storage::remove_quietly(temp);
        throw PdfError(QStringLiteral("Signing failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    return target;
}

// Throws only when the file as a whole can't be read; trouble with a single signature becomes an
// entry in the list. Without a trust store there are no roots, so chain_trusted answers false and
// the best verdict possible is VALID_UNTRUSTED.
QList<SignatureStatus> validate_signatures(const QString& path, const TrustStore* trust)
{
    const QList<QByteArray> roots = trust ? trust->roots() : QList<QByteArray>();
    const QList<QByteArray> intermediates = trust ? trust->intermediates() : QList<QByteArray>();

    // The raw bytes are needed beside the parsed document, because byte ranges are offsets into
    // the file as stored.
    QByteArray file;
    mupdf::Document doc;
    QList<FoundSignature> found;
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw PdfError(f.errorString());
        file = f.readAll();
        doc = mupdf::Document::open_file(path);
        if (!doc.is_pdf())
            throw PdfError(QStringLiteral("the file is not a PDF"));
        found = list_signatures(doc);
    } catch (const std::exception& e) {
        throw PdfError(QStringLiteral("The signatures couldn't be read: %1").arg(error_text(e)));
    }

    // The first certification rules what any later revision may change.
    int certification = 0;
    for (const FoundSignature& sig : found) {
        if (!certification)
            certification = docmdp_of(sig.value);
    }

    QList<SignatureStatus> out;
    for (const FoundSignature& sig : found) {
        // One try for each signature, so a malformed one doesn't keep the others from being
        // checked.
        try {
            const Ranges ranges = check_ranges(sig.value.get("ByteRange"), file);
            QByteArray signed_bytes;
            // fromRawData wraps the bytes without copying them, so `file` has to stay unchanged
            // while signed_bytes is in use.
            for (const auto& [off, len] : ranges.parts)
                signed_bytes += QByteArray::fromRawData(file.constData() + off, qsizetype(len));
            const QByteArray sub_filter = sig.value.get("SubFilter").name();
            const CmsCheck check = check_cms_signature(ranges.contents, signed_bytes, sub_filter, roots, intermediates);

            detail::Findings f;
            f.signer = check.signer_certificate.isEmpty() ? QStringLiteral("Unknown signer")
                                                          : ossl::subject_name_of(check.signer_certificate);
            f.intact = check.intact;
            f.trusted = check.trusted;
            // Bytes after the last range mean that something was added after signing, and the
            // branch below then works out how far it goes.
            f.whole_file = ranges.end == file.size();
            // Signatures from build_cades_signature have no signing-time attribute, so their time
            // comes from the /M entry of the dictionary.
            f.signer_time = check.signing_time ? check.signing_time : parse_pdf_date(sig.value.get("M").text());
            f.timestamped = check.timestamped;
            f.timestamp_time = check.timestamp_time;
            if (f.whole_file) {
                f.modification = 0;
            } else {
                // Begins at the worst level, so a comparison that throws counts as other changes
                // and gives MODIFIED for an intact signature.
                int level = int(ChangeLevel::Other);
                try {
                    level = int(changes_since(doc, file.left(ranges.end)));
                } catch (const std::exception&) {
                    log_recovered(QStringLiteral("Comparing a signed revision with the file"), std::current_exception(),
                                  QStringLiteral("A revision that can't be read on its own can't vouch for what came after it."));
                }
                f.modification = level;
                // The test for a certification is needed because allowed_changes(0) would hold an
                // uncertified document to form filling. With level 1 the limit is
                // LongTermValidation (1), so a form filled in later (2) breaks it.
                if (certification && level > int(allowed_changes(certification)))
                    f.docmdp_broken = true;
                // Skipped when the certification is already broken, since the verdict would be the
                // same and the check has to parse the signed revision.
                if (!f.docmdp_broken)
                    f.docmdp_broken = breaks_field_lock(sig, doc, file.left(ranges.end));
            }
            // This signature's own level, for its label; `certification` may come from another
            // signature.
            const int mdp = docmdp_of(sig.value);
            out.append(detail::summarize(sig.field_name, f, mdp ? std::optional<int>(mdp) : std::nullopt));
        } catch (const std::exception& e) {
            out.append(unchecked(sig.field_name, error_text(e)));
        }
    }
    return out;
}

}  // namespace vivuruzoriz::signing

#pragma once
// Cryptographic (PAdES) signatures: signing or certifying a saved PDF file as one
// incremental update, and checking every signature a file holds, offline.
#include "core/signing/providers/base.h"
#include "core/signing/change_level.h"

#include <QDateTime>
#include <QRectF>

#include <array>
#include <memory>
#include <optional>

namespace vivuruzoriz::signing {

class Timestamper;

struct SignOptions {
    QString field_name;  // empty = the first free "Signature{n}"
    QString reason;
    QString location;
    QString contact;
    QString timestamp_url;                      // empty = no timestamp
    std::optional<QByteArray> signature_image;  // a picture drawn behind the box text
    std::shared_ptr<Timestamper> timestamper;   // wins over timestamp_url
    QString certify;                            // empty, or a key of CERTIFY_LEVELS
};

struct CertifyLevel {
    const char* key;
    const char* label;
    int docmdp;
};
inline constexpr std::array<CertifyLevel, 3> CERTIFY_LEVELS{{
    {"none", "No changes allowed", 1},
    {"forms", "Filling in forms and signing", 2},
    {"comments", "Filling in forms, signing and commenting", 3},
}};

// What later revisions may change under a certification of DocMDP level 1, 2 or 3 (another
// number is read as 2, the standard's default).
ChangeLevel allowed_changes(int docmdp);
// "no changes allowed", "form filling and signing allowed" or "form filling, signing and
// comments allowed"; empty for another number.
QString allowed_text(int docmdp);

// From best to worst: the overall state of several signatures is the worst one.
enum class Verdict { VALID, VALID_UNTRUSTED, MODIFIED, INVALID };
QString verdict_value(Verdict v);  // "valid", "valid_untrusted", "modified", "invalid"

struct SignatureStatus {
    QString field_name;
    QString signer;
    std::optional<QDateTime> signing_time;
    bool timestamped = false;
    bool intact = false;
    bool trusted = false;
    bool covers_whole_file = false;
    QString changes_after;  // "", "form filling", "annotations" or "other changes"
    Verdict verdict = Verdict::INVALID;
    QString summary;
    QString certified;  // "", or the level key "none", "forms", "comments"

    bool operator==(const SignatureStatus&) const = default;
};

// The worst verdict of the list; VALID for an empty one.
Verdict overall_verdict(const QList<SignatureStatus>& statuses);

// Signs `source` into `target` (they may be the same file) and returns target. rect is in
// unrotated page coordinates, origin top-left; none makes the field invisible. Throws
// PdfError; on failure target keeps its previous content.
QString sign_pdf(const QString& source, const QString& target, const SigningProvider& provider, int page_index,
                 const std::optional<QRectF>& rect, const SignOptions& options = {});

// One status per signature, in form order. trust null = nothing is trusted. Throws
// PdfError only when the signatures can't be listed at all.
QList<SignatureStatus> validate_signatures(const QString& path, const TrustStore* trust = nullptr);

namespace detail {
// What a check found, before it is put into words.
struct Findings {
    QString signer;
    std::optional<QDateTime> signer_time;
    bool intact = false;
    bool trusted = false;
    bool whole_file = false;
    std::optional<int> modification;  // 0 none, 1 long-term validation, 2 form filling, 3 annotations, 4 other
    bool docmdp_broken = false;
    bool timestamped = false;
    std::optional<QDateTime> timestamp_time;
};
SignatureStatus summarize(const QString& field_name, const Findings& f, std::optional<int> docmdp);
// The page box in PDF user space (y upwards), lower-left corner first.
QRectF pdf_box(const QRectF& visible_box, const QRectF& rect);
QString unique_field_name(const QStringList& taken);
}  // namespace detail

}  // namespace vivuruzoriz::signing

/*
 * Reads how far a PDF's certification allows changes, and empties its signature fields in the open
 * document. drop_signatures first asks certification_level for the catalog's level, then visits
 * the objects for signature fields holding a value, and last removes the catalog entries. That
 * order matters, since the level is read from entries the later steps delete.
 */
#include "core/redaction/stale_signatures.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/redaction/direct_values.h"

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// The DocMDP level a signature dictionary's references set; 0 when it sets none.
int docmdp_of(const Obj& signature)
{
    const Obj refs = signature.get("Reference").resolve();
    for (int i = 0; refs.is_array() && i < refs.len(); ++i) {
        const Obj ref = refs.at(i).resolve();
        if (!ref.get("TransformMethod").resolve().is_name("DocMDP"))
            continue;
        const Obj p = ref.get_path("TransformParams/P").resolve();
        // Without /P the standard's default holds.
        const long long level = p.is_int() ? p.to_int() : 2;
        // A /P outside 1 to 3 counts as 2 as well, so a 7 gives 2; 0 is left to mean that no
        // DocMDP reference was met.
        return level >= 1 && level <= 3 ? int(level) : 2;
    }
    return 0;
}

}  // namespace

int certification_level(const mupdf::Document& doc)
{
    if (!doc.is_pdf())
        return 0;
    return docmdp_of(doc.catalog().get_path("Perms/DocMDP").resolve());
}

QString certification_text(int level)
{
    switch (level) {
    case 1: return QStringLiteral("no changes allowed");
    case 2: return QStringLiteral("form filling and signing allowed");
    case 3: return QStringLiteral("form filling, signing and comments allowed");
    default: return {};
    }
}

DroppedSignatures drop_signatures(mupdf::Document& doc)
{
    DroppedSignatures out;
    out.certification = certification_level(doc);
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            each_direct_dict(doc.object(n), [&](Obj& d) {
                // /FT may come from a parent field, but /V must stand in this dictionary, so a kid
                // that only inherits its value is not counted again.
                if (!d.get_inheritable("FT").resolve().is_name("Sig") || !d.get("V"))
                    return;
                const Obj v = d.get("V").resolve();
                // Without a level from the catalog, the first signature that sets one decides,
                // read before its /V is deleted.
                if (!out.certification)
                    out.certification = docmdp_of(v);
                if (v.is_dict())
                    ++out.signatures;
                d.del("V");
            });
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Emptying the signature fields of a redacted copy"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
    Obj catalog = doc.catalog();
    catalog.del("Perms");
    Obj form = catalog.get("AcroForm").resolve();
    if (form.is_dict())
        form.del("SigFlags");
    return out;
}

}  // namespace vivuruzoriz

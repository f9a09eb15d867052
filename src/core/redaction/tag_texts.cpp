#include "core/redaction/tag_texts.h"

#include "core/mupdf/structure_chains.h"

#include <algorithm>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// Every piece drawn is tested against each box: a bound on that work.
constexpr int MAX_RECTS = 4096;

bool describes(const Obj& element)
{
    for (const char* key : {"Alt", "ActualText", "E"})
        if (element.get(key).raw())
            return true;
    return false;
}

// The element whose texts describe a piece inside `chain` (outermost first): the nearest one
// carrying a description, else the innermost.
Obj describing(const QList<Obj>& chain)
{
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (it->raw() && describes(*it))
            return *it;
    return chain.isEmpty() ? Obj() : chain.back();
}

}  // namespace

QStringList take_tag_texts(mupdf::Document& doc, int index, const QList<QRectF>& rects)
{
    if (!doc.is_pdf() || rects.isEmpty())
        return {};
    const Obj root = doc.catalog().get("StructTreeRoot").resolve();
    if (!root.is_dict())
        return {};
    QList<Obj> found;
    for (const QList<Obj>& chain : mupdf::structure_chains(doc, index, root, rects.mid(0, MAX_RECTS))) {
        const Obj chosen = describing(chain);
        if (!chosen.raw())
            continue;
        if (std::none_of(found.begin(), found.end(), [&](const Obj& o) { return o.raw() == chosen.raw(); }))
            found.append(chosen);
    }
    QStringList texts;
    for (Obj& element : found) {
        for (const char* key : {"Alt", "ActualText", "E", "T"}) {
            const Obj value = element.get(key).resolve();
            if (!value)
                continue;
            const QString text = value.is_string() ? value.text().trimmed() : QString();
            if (!text.isEmpty() && !texts.contains(text))
                texts.append(text);
            element.del(key);
        }
    }
    return texts;
}

}  // namespace vivuruzoriz

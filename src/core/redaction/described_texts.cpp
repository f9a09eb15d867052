/*
 * Gathers the describing texts in two passes over one shared list: first the numbered objects,
 * where a dictionary with a name under S and a P entry counts as a structure element, then the
 * content of the pages, token by token. Both passes end in from_dict, which picks the texts out of
 * a dictionary and words their holder. A PdfError costs just the object or page being read, and
 * what was already appended stays.
 */
#include "core/redaction/described_texts.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/mupdf/content_objects.h"
#include "core/redaction/ocg.h"
#include "core/redaction/tokenizer.h"

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

struct Kind {
    const char* key;
    const char* name;
};
constexpr Kind KINDS[] = {{"Alt", "alternate text"}, {"ActualText", "actual text"}, {"E", "expansion"}};

// A tag of "Figure" turns "alternate text" into "alternate text of a figure"; an empty tag adds
// nothing.
QString of_a(const QString& what, const QByteArray& tag)
{
    const QString t = QString::fromLatin1(tag).toLower();
    return t.isEmpty() ? what : what + QStringLiteral(" of a ") + t;
}

void from_dict(const Obj& dict, const QByteArray& tag, const QString& where, QList<DescribedText>& out)
{
    for (const Kind& k : KINDS) {
        const Obj value = dict.get(k.key).resolve();
        // Blank texts are dropped, but a kept one is stored untrimmed.
        if (value.is_string() && !value.text().trimmed().isEmpty())
            out.append({of_a(QString::fromLatin1(k.name), tag) + where, value.text()});
    }
}

// The inline property lists of a page's BDC operators and the lists they name.
void from_content(const mupdf::Document& doc, int page, QList<DescribedText>& out)
{
    const QString where = QStringLiteral(" in the content of page %1").arg(page + 1);
    const Obj page_obj = doc.page_object(page);
    const Obj properties = page_obj.get_inheritable("Resources").resolve().get("Properties").resolve();
    const QList<Token> tokens = tokenize(page_content(doc, page));
    qsizetype operands = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        // These three words come out of the tokenizer as "op" yet are values, so they must not
        // move the start of the operands.
        if (t.kind != "op" || t.value == "true" || t.value == "false" || t.value == "null")
            continue;
        // For "/Span /P0 BDC" at the start of a page, operands is 0 and i is 2: the tag is
        // tokens[0], the list tokens[1].
        if (t.value == "BDC" && i - operands >= 2 && tokens[operands].kind == "name") {
            const QByteArray tag = tokens[operands].value.mid(1);
            const Token& list = tokens[operands + 1];
            if (list.kind == "name") {
                from_dict(properties.get(list.value.mid(1).constData()).resolve(), tag, where, out);
            } else if (list.kind == "dict_start") {
                // The space after each token keeps neighbours, such as two numbers, from running
                // together when the list is parsed again.
                QByteArray written;
                for (qsizetype k = operands + 1; k < i; ++k)
                    written += tokens[k].value + ' ';
                from_dict(mupdf::parse_object(doc, written), tag, where, out);
            }
        }
        operands = i + 1;
    }
}

}  // namespace

QList<DescribedText> described_texts(const mupdf::Document& doc)
{
    QList<DescribedText> out;
    const int count = doc.xref_len();
    for (int n = 1; n < count; ++n) {
        try {
            const Obj obj = doc.object(n).resolve();
            const Obj tag = obj.is_dict() ? obj.get("S").resolve() : Obj();
            // Actions have a name under S as well; the P entry tells an element from them.
            if (tag.is_name() && obj.get("P"))
                from_dict(obj, tag.name(), QString(), out);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading a structure element for the redaction check"), std::current_exception(),
                          QStringLiteral("The element is passed over; the file data is searched all the same."));
        }
    }
    for (int p = 0; p < doc.page_count(); ++p) {
        try {
            from_content(doc, p, out);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading a page's marked content for the redaction check"), std::current_exception(),
                          QStringLiteral("The page is passed over; the file data is searched all the same."));
        }
    }
    return out;
}

}  // namespace vivuruzoriz

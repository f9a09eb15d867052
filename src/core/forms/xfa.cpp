/*
 * Sorts documents into those with no XFA, with XFA beside ordinary form fields, and with XFA
 * alone, and copies field values into the XFA data. An update finds the "datasets" stream, parses
 * it into a Node tree, finds one leaf element for each field, swaps its content for the new value
 * and writes the tree back over the same stream. Nodes own their children, so the tree lives as
 * long as its root. Lookups go by local name and refuse ambiguous matches: such a field is
 * reported as unmatched and the data for it stays as it was.
 */
#include "core/forms/xfa.h"

#include "core/mupdf/object.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>
#include <vector>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

// The XML of one packet as a small tree, kept close enough to write it back as it was.
struct Node {
    enum class Type { ELEMENT, TEXT, CDATA, COMMENT, PI, ENTITY, DTD };
    Type type = Type::TEXT;
    QString name;  // qualified name of an element, target of a PI, name of an entity
    // Name without its prefix. Lookups compare this one, so xfa:data is found as "data", while the
    // writer uses the qualified name.
    QString local;
    QString text;  // text, comment, PI data, DTD text
    QXmlStreamAttributes attributes;
    QXmlStreamNamespaceDeclarations namespaces;
    std::vector<std::unique_ptr<Node>> children;
    // Not owning; the parent owns this node through children. The parser climbs by it at each end
    // tag, and it is null for the root.
    Node* parent = nullptr;

    bool has_child_elements() const
    {
        // Text, comments and other non-element children do not count, so an element holding just
        // whitespace is still a leaf that can take a value.
        return std::any_of(children.begin(), children.end(),
                           [](const auto& c) { return c->type == Type::ELEMENT; });
    }
};

// The packet's top-level nodes, or none when it is not well-formed XML. Entities declared
// as outside files are never fetched: the reader has no resolver for them.
std::unique_ptr<Node> parse(const QByteArray& xml)
{
    auto root = std::make_unique<Node>();
    root->type = Node::Type::ELEMENT;  // stands for the document
    Node* current = root.get();
    QXmlStreamReader reader(xml);
    auto add = [&](Node::Type type) {
        auto node = std::make_unique<Node>();
        node->type = type;
        node->parent = current;
        Node* raw = node.get();
        current->children.push_back(std::move(node));
        return raw;
    };
    // atEnd() also turns true on a parse error, so the loop stops there with a half-built tree;
    // the hasError() check below throws that tree away.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            Node* e = add(Node::Type::ELEMENT);
            e->name = reader.qualifiedName().toString();
            e->local = reader.name().toString();
            e->attributes = reader.attributes();
            e->namespaces = reader.namespaceDeclarations();
            // Whatever follows becomes a child of this element until its end tag sets current back
            // to the parent. The reader reports mismatched tags as errors, so current cannot climb
            // above the root.
            current = e;
            break;
        }
        case QXmlStreamReader::EndElement:
            current = current->parent;
            break;
        case QXmlStreamReader::Characters:
            // CDATA is kept apart from plain text because it is written back between its own
            // markers, without escaping.
            add(reader.isCDATA() ? Node::Type::CDATA : Node::Type::TEXT)->text = reader.text().toString();
            break;
        case QXmlStreamReader::Comment:
            add(Node::Type::COMMENT)->text = reader.text().toString();
            break;
        case QXmlStreamReader::ProcessingInstruction: {
            Node* pi = add(Node::Type::PI);
            pi->name = reader.processingInstructionTarget().toString();
            pi->text = reader.processingInstructionData().toString();
            break;
        }
        case QXmlStreamReader::EntityReference:
            // A reference the reader could not resolve stays in the tree by name, so that it is
            // written back as a reference and not lost.
            add(Node::Type::ENTITY)->name = reader.name().toString();
            break;
        case QXmlStreamReader::DTD:
            add(Node::Type::DTD)->text = reader.text().toString();
            break;
        // The XML declaration ends up here and is dropped. The result is stored as UTF-8, which is
        // what XML assumes without a declaration.
        default:
            break;
        }
    }
    if (reader.hasError())
        return nullptr;
    return root;
}

// Escapes what a later parse would otherwise change or misread. A parser turns raw tabs and line
// feeds in attribute values into spaces, so there they become character references; in text they
// can stay. A carriage return is escaped in both places, since line-end handling would make it a
// line feed. Thus a"b is written as a&quot;b in an attribute and unchanged in text.
QString escaped(const QString& text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
        case '\t': out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); break;
        case '\n': out += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        default: out += c;
        }
    }
    return out;
}

// Appends the node and everything below it to out, recursing through the children. The root made
// by parse stands for the document and has no name, so callers pass its children and never the
// root itself.
void write(const Node& node, QString& out)
{
    switch (node.type) {
    case Node::Type::ELEMENT: {
        out += QLatin1Char('<') + node.name;
        // The reader keeps namespace declarations out of the attribute list, so they are written
        // separately; without them the prefixes in the output would be undeclared.
        for (const QXmlStreamNamespaceDeclaration& ns : node.namespaces) {
            const QString prefix = ns.prefix().toString();
            out += prefix.isEmpty() ? QStringLiteral(" xmlns=\"") : QStringLiteral(" xmlns:") + prefix + QStringLiteral("=\"");
            out += escaped(ns.namespaceUri().toString(), true) + QLatin1Char('"');
        }
        for (const QXmlStreamAttribute& a : node.attributes) {
            if (a.isDefault())  // filled in from the DTD, not written in the packet
                continue;
            out += QLatin1Char(' ') + a.qualifiedName().toString() + QStringLiteral("=\"") +
                   escaped(a.value().toString(), true) + QLatin1Char('"');
        }
        // Tests for nodes, not for text: an element given an empty value holds one empty text node
        // and is written as a start and an end tag, while one without children takes the short
        // form.
        if (node.children.empty()) {
            out += QStringLiteral("/>");
            break;
        }
        out += QLatin1Char('>');
        for (const auto& c : node.children)
            write(*c, out);
        out += QStringLiteral("</") + node.name + QLatin1Char('>');
        break;
    }
    case Node::Type::TEXT: out += escaped(node.text, false); break;
    case Node::Type::CDATA: out += QStringLiteral("<![CDATA[") + node.text + QStringLiteral("]]>"); break;
    case Node::Type::COMMENT: out += QStringLiteral("<!--") + node.text + QStringLiteral("-->"); break;
    case Node::Type::PI:
        out += QStringLiteral("<?") + node.name + (node.text.isEmpty() ? QString() : QLatin1Char(' ') + node.text) +
               QStringLiteral("?>");
        break;
    case Node::Type::ENTITY: out += QLatin1Char('&') + node.name + QLatin1Char(';'); break;
    case Node::Type::DTD: out += node.text; break;
    }
}

// Elements below the node at any depth, in document order.
void descendants(Node* node, std::vector<Node*>& out)
{
    for (const auto& c : node->children) {
        if (c->type != Node::Type::ELEMENT)
            continue;
        out.push_back(c.get());
        descendants(c.get(), out);
    }
}

// The first match in document order wins, at any depth; null when there is none.
Node* first_named(Node* node, const QString& local)
{
    std::vector<Node*> all;
    descendants(node, all);
    for (Node* n : all)
        if (n->local == local)
            return n;
    return nullptr;
}

// The single candidate without child elements. Null means either that there is no leaf or that
// there are several; callers treat both as no match instead of guessing.
Node* only_leaf(const std::vector<Node*>& candidates)
{
    Node* found = nullptr;
    for (Node* n : candidates) {
        if (n->has_child_elements())
            continue;
        if (found)
            return nullptr;
        found = n;
    }
    return found;
}

// Follows the path downwards, keeping all matches of each part. A part may lie at any depth below
// the previous one, so levels that the field name leaves out do no harm.
Node* path_match(Node* data, const QStringList& path)
{
    if (path.isEmpty())
        return nullptr;
    std::vector<Node*> current{data};
    for (const QString& part : path) {
        std::vector<Node*> next;
        for (Node* n : current) {
            std::vector<Node*> below;
            descendants(n, below);
            // The same element can be reached from two nested matches. For the path a, b in
            // <a><a><b/></a></a>, b lies below both a elements; listed twice, it would look
            // ambiguous to only_leaf.
            for (Node* b : below)
                if (b->local == part && std::find(next.begin(), next.end(), b) == next.end())
                    next.push_back(b);
        }
        if (next.empty())
            return nullptr;
        current = next;
    }
    return only_leaf(current);
}

// Looks for the name alone, anywhere in the data and including the data element itself, and
// accepts it if just one leaf carries it.
Node* leaf_match(Node* data, const QString& local)
{
    std::vector<Node*> all{data};
    descendants(data, all);
    std::vector<Node*> named;
    for (Node* n : all)
        if (n->local == local)
            named.push_back(n);
    return only_leaf(named);
}

// QString's own order compares UTF-16 units, which puts U+1F600 (first unit D83D) before U+FF21.
// Comparing UCS-4 values puts it after.
bool code_point_less(const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); }

// The "datasets" stream of the AcroForm's /XFA array; a null object when there is none.
Obj datasets_stream(const mupdf::Document& doc)
{
    // /XFA may also be a single stream holding the whole form. That case gives a null object here,
    // so update_datasets leaves it unchanged.
    const Obj xfa = doc.catalog().get("AcroForm").get("XFA").resolve();
    if (!xfa.is_array())
        return {};
    static const QRegularExpression packet_name(QStringLiteral("^[A-Za-z0-9_]+$"));
    // The array alternates packet names and streams; the bound skips a last name that has no
    // stream after it.
    for (int i = 0; i + 1 < xfa.len(); i += 2) {
        const Obj name = xfa.at(i).resolve();
        const Obj stream = xfa.at(i + 1);
        if (!name.is_string() || !packet_name.match(QString::fromLatin1(name.string_bytes())).hasMatch())
            continue;
        // The reference itself is returned, not the resolved object, as update_datasets needs it
        // both to read the stream and to replace its data.
        if (name.string_bytes() == "datasets" && stream.is_indirect() && stream.is_stream())
            return stream;
    }
    return {};
}

}  // namespace

QString xfa_kind_value(XfaKind kind)
{
    switch (kind) {
    case XfaKind::NONE: return QStringLiteral("none");
    case XfaKind::HYBRID: return QStringLiteral("hybrid");
    case XfaKind::PURE: return QStringLiteral("pure");
    }
    return {};
}

// Decides in order: no /XFA gives NONE, a true /NeedsRendering gives PURE, and otherwise one
// widget annotation on any page is enough for HYBRID. XFA without any widget counts as PURE, which
// is known only after all pages have been looked at.
XfaKind xfa_kind(const mupdf::Document& doc)
{
    const Obj catalog = doc.catalog();
    if (catalog.get("AcroForm").get("XFA").is_null())
        return XfaKind::NONE;
    if (catalog.get("NeedsRendering").resolve().to_bool())
        return XfaKind::PURE;
    for (int p = 0; p < doc.page_count(); ++p) {
        const Obj annots = doc.page_object(p).get("Annots").resolve();
        for (int i = 0; annots.is_array() && i < annots.len(); ++i)
            if (annots.at(i).resolve().get("Subtype").is_name("Widget"))
                return XfaKind::HYBRID;
    }
    return XfaKind::PURE;
}

// Both keys go, since xfa_kind reads both; afterwards it answers NONE. The rest of the AcroForm,
// with its ordinary fields, is kept.
void remove_xfa(const mupdf::Document& doc)
{
    Obj catalog = doc.catalog();
    Obj form = catalog.get("AcroForm").resolve();
    if (form.is_dict())
        form.del("XFA");
    catalog.del("NeedsRendering");
}

QStringList xfa_path(const QString& field_name)
{
    static const QRegularExpression index(QStringLiteral("\\[[^\\]]*\\]"));
    QStringList path;
    for (QString part : field_name.split(QLatin1Char('.'))) {
        // The index goes first, so that a part made of nothing else is dropped as empty. For
        // example, form1[0].#subform[0].Name[0] gives form1, Name.
        part.remove(index);
        if (!part.isEmpty() && !part.startsWith(QLatin1Char('#')))
            path << part;
    }
    return path;
}

// Each pair ends up in exactly one of the two lists, and a name passed twice is listed twice. When
// two pairs reach the same element, the later value stays.
XfaSyncResult update_datasets(mupdf::Document& doc, const QList<QPair<QString, QString>>& values)
{
    XfaSyncResult result;
    const Obj stream = datasets_stream(doc);
    std::unique_ptr<Node> tree = stream ? parse(stream.read_stream()) : nullptr;
    Node* data = tree ? first_named(tree.get(), QStringLiteral("data")) : nullptr;
    // No stream, malformed XML or no data element: all names are reported as unmatched and the
    // document is not touched.
    if (!data) {
        for (const auto& [name, value] : values)
            result.unmatched << name;
        std::sort(result.unmatched.begin(), result.unmatched.end(), code_point_less);
        return result;
    }
    for (const auto& [name, value] : values) {
        const QStringList path = xfa_path(name);
        Node* match = path_match(data, path);
        // Helps when a step of the path is missing from the data. If the path ended in several
        // leaves, leaf_match finds the same ones and refuses too. A name that leaves no path parts
        // is looked up as it stands.
        if (!match)
            match = leaf_match(data, path.isEmpty() ? name : path.last());
        if (!match) {
            result.unmatched << name;
            continue;
        }
        // Old text, CDATA and comments inside the leaf all go; its attributes stay. Destroying the
        // children is harmless to other lookups, as each value searches the tree anew.
        match->children.clear();
        auto text = std::make_unique<Node>();
        text->type = Node::Type::TEXT;
        text->text = value;
        text->parent = match;
        match->children.push_back(std::move(text));
        result.matched << name;
    }
    QString out;
    for (const auto& c : tree->children)
        write(*c, out);
    doc.update_stream(stream, out.toUtf8());
    std::sort(result.matched.begin(), result.matched.end(), code_point_less);
    std::sort(result.unmatched.begin(), result.unmatched.end(), code_point_less);
    return result;
}

}  // namespace vivuruzoriz::forms

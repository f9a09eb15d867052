/*
 * Reads the link annotations of a page into RawLink values, writes such values back as
 * annotations, and checks web addresses that a user typed. Reading goes through indexed_links,
 * which calls read_action for the target; raw_links, page_links, link_at and links_on build on
 * that. Writing goes through make_action and converts rectangles from page space back to PDF
 * space. Links carry no identity, so deletion finds them again by kind and rectangle. Both edits
 * collect the touched pages, reload their links and then mark the session modified.
 */
#include "core/navigation/links.h"

#include "core/navigation/destinations.h"
#include "core/mupdf/links_annots.h"
#include "core/base/error_log.h"

#include <QRegularExpression>
#include <QUrl>

namespace vivuruzoriz {

using mupdf::Obj;

QString link_kind_name(LinkKind kind)
{
    switch (kind) {
    case LinkKind::PAGE: return QStringLiteral("page");
    case LinkKind::WEB: return QStringLiteral("web");
    case LinkKind::NAMED: return QStringLiteral("named");
    case LinkKind::OTHER_FILE: return QStringLiteral("other_file");
    }
    return {};
}

// Page indices count from 0 and are shown from 1: target_page 0 reads "Go to page 1".
QString Link::description() const
{
    switch (kind) {
    case LinkKind::PAGE: return QStringLiteral("Go to page %1").arg(target_page + 1);
    case LinkKind::WEB: return uri;
    case LinkKind::NAMED: return name;
    case LinkKind::OTHER_FILE: return QStringLiteral("Link to another file (not followed)");
    }
    return {};
}

namespace {

// A file specification is a plain string or a dictionary with several spellings of the name. The
// first key that holds a string wins, the Unicode name /UF before the older ones; the result is
// empty when there is none.
QString file_spec_name(const Obj& file_spec_in)
{
    const Obj file_spec = file_spec_in.resolve();
    if (file_spec.is_string())
        return file_spec.text();
    if (file_spec.is_dict()) {
        for (const char* key : {"UF", "F", "Unix", "DOS", "Mac"}) {
            const Obj v = file_spec.get(key).resolve();
            if (v.is_string())
                return v.text();
        }
    }
    return {};
}

// `to` stays unset when the destination gives no coordinate, so that callers can tell this from a
// point at the page's corner. With just one given, the other becomes 0.
void apply_destination(RawLink& link, const Destination& d)
{
    link.page = d.page;
    if (d.x || d.y)
        link.to = QPointF(d.x.value_or(0), d.y.value_or(0));
}

// What one link annotation does; NONE for anything this program does not describe.
void read_action(const mupdf::Document& doc, const Obj& annot, RawLink& link)
{
    const Obj action = annot.get("A").resolve();
    // /Dest counts only when there is no action dictionary; an annotation with both follows its
    // /A.
    if (!action.is_dict()) {
        const Obj dest = annot.get("Dest");
        if (!dest)
            return;
        const Destination d = read_destination(doc, dest);
        if (d.page >= 0) {
            link.kind = RawLink::Kind::GOTO;
            apply_destination(link, d);
        } else if (!d.named.isEmpty()) {
            // The name could not be resolved to a page, but it is kept so that the link can still
            // be listed. A /Dest with neither page nor name sets no kind here.
            link.kind = RawLink::Kind::NAMED;
            link.name = QString::fromUtf8(d.named);
        }
        return;
    }
    const QByteArray type = action.get("S").resolve().name();
    if (type == "GoTo") {
        const Destination d = read_destination(doc, action.get("D"));
        if (d.page >= 0) {
            link.kind = RawLink::Kind::GOTO;
            apply_destination(link, d);
        } else if (!d.named.isEmpty()) {
            link.kind = RawLink::Kind::NAMED;
            link.name = QString::fromUtf8(d.named);
        } else {
            link.kind = RawLink::Kind::GOTO;  // a GoTo without a page; page_links leaves it out
        }
    } else if (type == "URI") {
        link.kind = RawLink::Kind::URI;
        link.uri = QString::fromUtf8(action.get("URI").resolve().string_bytes());
    } else if (type == "Named") {
        link.kind = RawLink::Kind::NAMED;
        // This is an action name such as NextPage, the sort resolve_named understands, not a named
        // destination.
        link.name = QString::fromUtf8(action.get("N").resolve().name());
    } else if (type == "GoToR") {
        link.kind = RawLink::Kind::GOTOR;
        link.file = file_spec_name(action.get("F"));
        // Read as remote: the page number is not checked against this document's page count, and a
        // name is kept rather than looked up here.
        const Destination d = read_destination(doc, action.get("D"), true);
        link.page = d.page;
        if (!d.named.isEmpty())
            link.name = QString::fromUtf8(d.named);
    } else if (type == "Launch") {
        link.kind = RawLink::Kind::LAUNCH;
        link.file = file_spec_name(action.get("F"));
        // Some launch actions name their file in the Windows-specific /Win dictionary instead of
        // /F.
        if (link.file.isEmpty())
            link.file = file_spec_name(action.get("Win").resolve().get("F"));
    }
}

// The page's link annotations with their index in /Annots.
QList<std::pair<int, RawLink>> indexed_links(const mupdf::Document& doc, int page)
{
    // The index counts every entry of /Annots, links or not, because delete_links_at removes by
    // it: in an array of a widget followed by a link, the link has index 1.
    QList<std::pair<int, RawLink>> out;
    const Obj annots = doc.page_object(page).get("Annots").resolve();
    if (!annots.is_array())
        return out;
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    for (int i = 0; i < annots.len(); ++i) {
        try {
            const Obj annot = annots.at(i).resolve();
            if (!annot.is_dict() || !annot.get("Subtype").resolve().is_name("Link"))
                continue;
            const Obj rect = annot.get("Rect").resolve();
            if (!rect.is_array() || rect.len() != 4)
                continue;
            // /Rect may name any two opposite corners, so the rectangle is put in order before it
            // is converted.
            const QRectF pdf_rect = QRectF(QPointF(rect.at(0).to_real(), rect.at(1).to_real()),
                                           QPointF(rect.at(2).to_real(), rect.at(3).to_real()))
                                        .normalized();
            RawLink link;
            link.from = to_page_space(boxes, pdf_rect);
            read_action(doc, annot, link);
            if (link.kind != RawLink::Kind::NONE)
                out.append({i, link});
        } catch (const mupdf::MupdfError&) {
            log_recovered(QStringLiteral("Reading a link"), std::current_exception(),
                          QStringLiteral("A damaged annotation is skipped; the others are still read."));
        }
    }
    return out;
}

// Gives a null object for NONE, which insert_links takes as a sign to skip the link. The other
// kinds get the /S type that read_action recognises, so a written link reads back as the same
// kind.
Obj make_action(const mupdf::Document& doc, const RawLink& link)
{
    Obj action = doc.new_dict(3);
    switch (link.kind) {
    case RawLink::Kind::GOTO: {
        action.put_name("S", "GoTo");
        // Without a point the link goes to the page's top-left corner.
        const QPointF to = link.to.value_or(QPointF(0, 0));
        action.put("D", make_destination(doc, link.page, to.x(), to.y()));
        break;
    }
    case RawLink::Kind::URI:
        action.put_name("S", "URI");
        // Written as raw UTF-8 bytes, matching read_action, which decodes the string's bytes as
        // UTF-8. File names go through put_text instead, as file_spec_name reads them with text().
        action.put_string("URI", link.uri.toUtf8());
        break;
    case RawLink::Kind::NAMED:
        action.put_name("S", "Named");
        action.put_name("N", link.name.toUtf8().constData());
        break;
    case RawLink::Kind::GOTOR: {
        action.put_name("S", "GoToR");
        action.put_text("F", link.file);
        Obj dest = doc.new_array(3);
        // The number refers to a page of the other file, so it can't be a page object; an unknown
        // page of -1 is written as 0.
        dest.push(mupdf::Document::new_int(qMax(0, link.page)));
        dest.push(mupdf::Document::new_name("Fit"));
        action.put("D", dest);
        break;
    }
    case RawLink::Kind::LAUNCH:
        action.put_name("S", "Launch");
        action.put_text("F", link.file);
        break;
    case RawLink::Kind::NONE:
        return {};
    }
    return action;
}

// The sum of how far the four edges lie apart. A rectangle shifted right by 0.2 differs by 0.2 at
// the left and at the right edge, so the distance is 0.4.
double distance(const QRectF& a, const QRectF& b)
{
    return qAbs(a.left() - b.left()) + qAbs(a.top() - b.top()) + qAbs(a.right() - b.right()) +
           qAbs(a.bottom() - b.bottom());
}

}  // namespace

QList<RawLink> raw_links(const mupdf::Document& doc, int page)
{
    QList<RawLink> out;
    for (const auto& item : indexed_links(doc, page))
        out.append(item.second);
    return out;
}

// The links in the form for display. Those with nothing to show or follow, a GoTo without a page
// or an empty URI, are left out here, though raw_links, link_at and links_on still give them. Each
// `continue` in the switch goes on with the next raw link, past the append.
QList<Link> page_links(PdfSession& session, int page)
{
    QList<Link> out;
    for (const RawLink& raw : raw_links(session.doc(), page)) {
        Link link;
        link.page = page;
        link.rect = raw.from;
        switch (raw.kind) {
        case RawLink::Kind::GOTO:
            if (raw.page < 0)
                continue;
            link.kind = LinkKind::PAGE;
            link.target_page = raw.page;
            // 0 is the top of the page, used when the destination gave no point.
            link.target_y = raw.to ? raw.to->y() : 0;
            break;
        case RawLink::Kind::URI:
            if (raw.uri.isEmpty())
                continue;
            link.kind = LinkKind::WEB;
            link.uri = raw.uri;
            break;
        case RawLink::Kind::NAMED:
            link.kind = LinkKind::NAMED;
            link.name = raw.name;
            break;
        case RawLink::Kind::GOTOR:
        case RawLink::Kind::LAUNCH:
            link.kind = LinkKind::OTHER_FILE;
            // For links to other files, uri carries the file name, not a web address.
            link.uri = raw.file;
            break;
        case RawLink::Kind::NONE:
            continue;
        }
        out.append(link);
    }
    return out;
}

// A URI takes precedence: when it isn't empty, the target page and position are ignored. `rect`
// must be in page space, as insert_links converts it later.
RawLink link_dict(const QRectF& rect, const QString& uri, int target_page, double target_y)
{
    RawLink link;
    link.from = rect;
    if (!uri.isEmpty()) {
        link.kind = RawLink::Kind::URI;
        link.uri = uri;
    } else {
        link.kind = RawLink::Kind::GOTO;
        link.page = target_page;
        link.to = QPointF(0, target_y);
    }
    return link;
}

QString normalize_uri(const QString& typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return text;
    if (text.contains(QLatin1String("://")) || text.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive) ||
        text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        return text;
    const bool has_blank = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
    // The test for a slash keeps web paths with an @ in them, such as "example.org/@name", from
    // being taken for e-mail addresses.
    if (text.contains(QLatin1Char('@')) && !has_blank && !text.contains(QLatin1Char('/')))
        return QStringLiteral("mailto:") + text;
    return QStringLiteral("https://") + text;
}

namespace {

bool allowed_scheme(const QString& scheme)
{
    static const QStringList allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                     QStringLiteral("tel")};
    return allowed.contains(scheme.toLower());
}

// The scheme the typed text begins with ("javascript" of "javascript:alert(1)"), empty
// when none. A host with a port ("example.org:8080/x") has none; normalize_uri would
// otherwise hide a real scheme behind "https://".
QString typed_scheme(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):(.*)$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression port(QStringLiteral("^[0-9]*([/?#].*)?$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = scheme.match(text);
    if (!match.hasMatch())
        return {};
    // The allowed schemes are tested first because what follows them can look like a port: in
    // "tel:123" the rest is all digits, yet "tel" is the scheme.
    if (!allowed_scheme(match.captured(1)) && port.match(match.captured(2)).hasMatch())
        return {};
    return match.captured(1);
}

}  // namespace

// Gives the message for the first problem found, or an empty string when the address can be used.
// The tests on the text as typed come before those on the parsed URL, since normalize_uri may put
// a scheme in front.
QString link_address_problem(const QString& typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return QStringLiteral("Enter the web address (or choose a page).");
    if (text.size() > MAX_LINK_ADDRESS)
        return QStringLiteral("The address is too long (at most %1 characters).").arg(MAX_LINK_ADDRESS);
    // Format characters too: a right-to-left override makes an address read as another one.
    const bool hidden = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
    if (hidden)
        return QStringLiteral("The address holds control characters.");
    const QString scheme = typed_scheme(text);
    if (!scheme.isEmpty() && !allowed_scheme(scheme))
        return QStringLiteral("A link can open only a web page (http or https), an e-mail address (mailto) or a "
                              "phone number (tel).");
    const QUrl url(normalize_uri(text), QUrl::StrictMode);
    if (url.scheme().isEmpty())
        return QStringLiteral("Enter the whole web address, beginning with https://.");
    if (!allowed_scheme(url.scheme()))
        return QStringLiteral("A link can open only a web page (http or https), an e-mail address (mailto) or a "
                              "phone number (tel).");
    if (!url.isValid())
        return QStringLiteral("This is not a valid address.");
    const QString kind = url.scheme().toLower();
    // The parts needed depend on the scheme: web addresses need a host, while mailto and tel have
    // no host and keep their address in the path. "mailto:" alone therefore gets as far as the
    // next test and fails there.
    if ((kind == QLatin1String("http") || kind == QLatin1String("https")) && url.host().isEmpty())
        return QStringLiteral("The web address has no host name, such as example.com.");
    if ((kind == QLatin1String("mailto") || kind == QLatin1String("tel")) && url.path().isEmpty())
        return QStringLiteral("Enter the address after \"%1:\".").arg(url.scheme());
    return {};
}

// Of overlapping links the smallest one wins, so that a link lying inside a bigger one can be
// reached: at a point in both a 200 by 50 link (10000) and a 40 by 20 one (800), the second is
// given. Edges count as inside, and of equal areas the earlier in /Annots is kept.
std::optional<RawLink> link_at(PdfSession& session, int page, const QPointF& point)
{
    std::optional<RawLink> best;
    double best_area = 0;
    for (const RawLink& link : raw_links(session.doc(), page)) {
        const QRectF& r = link.from;
        if (point.x() < r.left() || point.x() > r.right() || point.y() < r.top() || point.y() > r.bottom())
            continue;
        const double area = r.width() * r.height();
        if (!best || area < best_area) {
            best = link;
            best_area = area;
        }
    }
    return best;
}

void insert_links(PdfSession& session, const QList<PageLink>& links)
{
    mupdf::Document& doc = session.doc();
    QSet<int> touched;
    for (const auto& [page, link] : links) {
        const Obj action = make_action(doc, link);
        if (!action)
            continue;
        const Obj page_obj = doc.page_object(page);
        const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
        const QRectF r = to_pdf_space(boxes, link.from);
        Obj annot = doc.new_dict(6);
        annot.put_name("Type", "Annot");
        annot.put_name("Subtype", "Link");
        Obj rect = doc.new_array(4);
        // In PDF space top() is the smaller y, so this order gives lower-left x and y, then
        // upper-right x and y, as /Rect expects.
        for (double v : {r.left(), r.top(), r.right(), r.bottom()})
            rect.push(mupdf::Document::new_real(v));
        annot.put("Rect", rect);
        Obj border = doc.new_array(3);
        // A border of three zeros has no width, so viewers draw no frame around the link.
        for (int i = 0; i < 3; ++i)
            border.push(mupdf::Document::new_int(0));
        annot.put("Border", border);
        annot.put("A", action);
        annot.put("P", page_obj);
        const Obj ref = doc.add_object(annot);
        Obj annots = doc.page_annots(page, true);
        annots.push(ref);
        touched.insert(page);
    }
    reload_links(doc, touched);
    session.mark_modified();
}

void delete_links_at(PdfSession& session, const QList<PageLink>& links)
{
    mupdf::Document& doc = session.doc();
    // A set, so that a page is reloaded once after its edits, however many of its links changed.
    QSet<int> touched;
    for (const auto& [page, wanted] : links) {
        // The page is read again for each wanted link, because a removal shifts the indices after
        // it. For the same reason the loop stops right after removing one. Of two identical links,
        // one goes for each matching entry in `links`.
        for (const auto& [index, current] : indexed_links(doc, page)) {
            // Rectangles are compared loosely, since a conversion to PDF space and back can change
            // them by a rounding error. The kind must match exactly, but the target is not
            // compared.
            if (current.kind == wanted.kind && distance(current.from, wanted.from) < 1.0) {
                doc.page_object(page).get("Annots").resolve().remove(index);
                touched.insert(page);
                break;
            }
        }
    }
    reload_links(doc, touched);
    session.mark_modified();
}

// Gives the pairs that insert_links and delete_links_at take, in the order of `pages`.
QList<PageLink> links_on(PdfSession& session, const QList<int>& pages)
{
    QList<PageLink> out;
    for (int page : pages) {
        for (const RawLink& link : raw_links(session.doc(), page))
            out.append({page, link});
    }
    return out;
}

// Steps stop at the ends of the document: with 5 pages, NextPage from index 4 stays at 4. `count`
// must be at least 1, as LastPage gives count - 1. Other names, unresolved destinations among
// them, give nothing.
std::optional<int> resolve_named(const QString& name, int current, int count)
{
    if (name == QLatin1String("NextPage"))
        return qMin(current + 1, count - 1);
    if (name == QLatin1String("PrevPage"))
        return qMax(current - 1, 0);
    if (name == QLatin1String("FirstPage"))
        return 0;
    if (name == QLatin1String("LastPage"))
        return count - 1;
    return std::nullopt;
}

void reload_links(const mupdf::Document& doc, const QSet<int>& pages)
{
    for (int page : pages)
        mupdf::sync_links(doc, page);
}

}  // namespace vivuruzoriz

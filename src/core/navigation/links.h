#pragma once
// Links on pages as plain values, and their insertion and deletion. Rectangles and points
// are in unrotated page space (origin at the crop box's top-left corner, y down).
#include "core/document/session.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace vivuruzoriz {

enum class LinkKind { PAGE, WEB, NAMED, OTHER_FILE };
QString link_kind_name(LinkKind kind);  // "page", "web", "named", "other_file"

struct Link {
    int page = 0;
    QRectF rect;
    LinkKind kind = LinkKind::PAGE;
    int target_page = -1;
    double target_y = 0;
    QString uri;
    QString name;

    QString description() const;
    bool operator==(const Link&) const = default;
};

// One link annotation as the document describes it, without its object number, so that a
// list taken from one state can be put back later.
struct RawLink {
    enum class Kind { NONE, GOTO, URI, LAUNCH, NAMED, GOTOR };
    Kind kind = Kind::NONE;
    QRectF from;
    int page = -1;                  // target page (GOTO; GOTOR: the other file's page)
    std::optional<QPointF> to;      // target point on that page
    QString uri;                    // URI address
    QString file;                   // LAUNCH and GOTOR
    QString name;                   // NAMED: the action name or the unresolved destination name

    bool operator==(const RawLink&) const = default;
};

using PageLink = std::pair<int, RawLink>;

QList<Link> page_links(PdfSession& session, int page);
RawLink link_dict(const QRectF& rect, const QString& uri = {}, int target_page = -1, double target_y = 0);
QString normalize_uri(const QString& typed);
// The longest address a new link may hold.
constexpr int MAX_LINK_ADDRESS = 2048;
// Why a typed address cannot become a link, or empty when normalize_uri's result may be
// written. Only web pages, e-mail and phone numbers are linked: a reader of the file must
// never be sent to a script, a local file or a program.
QString link_address_problem(const QString& typed);
std::optional<RawLink> link_at(PdfSession& session, int page, const QPointF& point);
void insert_links(PdfSession& session, const QList<PageLink>& links);
void delete_links_at(PdfSession& session, const QList<PageLink>& links);
QList<PageLink> links_on(PdfSession& session, const QList<int>& pages);
std::optional<int> resolve_named(const QString& name, int current, int count);

// The raw links of one page in the page's order.
QList<RawLink> raw_links(const mupdf::Document& doc, int page);
// Brings MuPDF's link list of each page up to date with its annotations.
void reload_links(const mupdf::Document& doc, const QSet<int>& pages);

}  // namespace vivuruzoriz

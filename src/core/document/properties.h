#pragma once
// The document's editable description and the facts the properties dialog shows.
#include "core/document/session.h"
#include "core/base/progress.h"

#include <QMap>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz {

inline const QStringList EDITABLE = {"title", "author", "subject", "keywords"};

struct Facts {
    QString file;
    qint64 file_size = 0;
    int pages = 0;
    QString page_size;
    QString pdf_version;
    QString producer;
    QString creator;
    QString created;
    QString modified;
    bool is_protected = false;  // "protected" and "signed" are C++ keywords
    bool is_signed = false;
    bool has_forms = false;
    QStringList fonts;

    bool operator==(const Facts&) const = default;
};

QMap<QString, QString> get_metadata(PdfSession& session);
void set_metadata(PdfSession& session, const QMap<QString, QString>& values);
Facts facts(PdfSession& session);
// The facts that are read at once: all but the fonts.
Facts facts_without_fonts(PdfSession& session);
// The distinct font names the first 200 pages use (their forms included), subset tags
// removed, sorted; progress counts pages. None when the progress callback cancels. Reads
// only `doc`, so a worker can call it on its own copy.
std::optional<QStringList> font_names(const mupdf::Document& doc, const Progress& progress = {});

// A PDF date ("D:2024...") as "Mar 05, 2024 02:07 PM" in the user's locale; anything else as stored.
QString format_pdf_date(const QString& stored);
// "8.27 × 11.69 in (A4)" for a size in points.
QString page_size_text(const QSizeF& points);

}  // namespace vivuruzoriz

#pragma once
// Page labels kept in the catalog's /PageLabels number tree.
#include "core/document/session.h"

#include <QList>
#include <QString>

#include <memory>
#include <utility>

namespace vivuruzoriz {

struct LabelRule {
    int start = 0;  // index of the first page of the range
    QString style = QStringLiteral("D");
    QString prefix;
    int first = 1;  // the number of the range's first page

    bool operator==(const LabelRule&) const = default;
};

// Numbering styles: code and the text that lists it.
inline const QList<std::pair<QString, QString>> STYLES = {
    {QStringLiteral("D"), QStringLiteral("1, 2, 3")},
    {QStringLiteral("r"), QStringLiteral("i, ii, iii")},
    {QStringLiteral("R"), QStringLiteral("I, II, III")},
    {QStringLiteral("a"), QStringLiteral("a, b, c")},
    {QStringLiteral("A"), QStringLiteral("A, B, C")},
    {QString(), QStringLiteral("None (prefix only)")},
};

QList<LabelRule> get_rules(PdfSession& session);
void set_rules(PdfSession& session, const QList<LabelRule>& rules);
// The checks of set_rules without touching any document; returns the rules by start page.
QList<LabelRule> check_rules(const QList<LabelRule>& rules, int page_count);
QString label(PdfSession& session, int page);
// The same from rules read once, for labelling many pages.
QString label(const QList<LabelRule>& rules, int page);
// The label of number n in a style ("" gives no number).
QString format_number(const QString& style, int n);

// The document's /PageLabels exactly as it is, for putting back later: rules cannot express
// every file's labels, so undoing a label change restores this rather than re-deriving it.
struct SavedPageLabels;
std::shared_ptr<const SavedPageLabels> save_page_labels(PdfSession& session);
void restore_page_labels(PdfSession& session, const std::shared_ptr<const SavedPageLabels>& saved);

}  // namespace vivuruzoriz

#pragma once
// XFA forms: telling none, hybrid and pure apart, and keeping a hybrid form's XFA data in
// step with its fields (or dropping the XFA part). The XML is read without fetching
// anything from outside the packet.
#include "core/mupdf/document.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::forms {

enum class XfaKind { NONE, HYBRID, PURE };

// "none", "hybrid", "pure".
QString xfa_kind_value(XfaKind kind);

struct XfaSyncResult {
    QStringList matched;    // sorted by code point
    QStringList unmatched;  // sorted by code point
    bool operator==(const XfaSyncResult&) const = default;
};

XfaKind xfa_kind(const mupdf::Document& doc);
// Takes /XFA out of the AcroForm and /NeedsRendering out of the catalog.
void remove_xfa(const mupdf::Document& doc);
// The field's place in the XFA data: name parts without indices and unnamed subforms.
QStringList xfa_path(const QString& field_name);
// Writes (field full name, value text) pairs into the "datasets" packet, in their order.
XfaSyncResult update_datasets(mupdf::Document& doc, const QList<QPair<QString, QString>>& values);

}  // namespace vivuruzoriz::forms

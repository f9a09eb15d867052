#pragma once
// What protects an open document, as (label, value) rows, including the protection that the
// next save applies.
#include "core/document/session.h"

#include <QList>
#include <QString>

#include <utility>

namespace vivuruzoriz::security {

using PropertyRow = std::pair<QString, QString>;

QList<PropertyRow> describe(const PdfSession& session);

}  // namespace vivuruzoriz::security

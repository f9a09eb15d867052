#pragma once
// Fill & Sign symbols: small marks drawn as upright one-page source PDFs.
#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace vivuruzoriz::symbols {

struct Symbol {
    QString name;
    QString label;
    double width = 0;   // default size in points
    double height = 0;
};

// Cross, check mark, circle, line, dot, in this order.
extern const QList<Symbol> SYMBOLS;

// The symbol named name; throws PdfError for other names.
const Symbol& lookup(const QString& name);

// The symbol's source PDF, its page the symbol's box (the default size for a missing side).
// Throws PdfError for a name not in SYMBOLS.
QByteArray render(const QString& name, const std::array<double, 3>& color = {0, 0, 0},
                  std::optional<double> width = std::nullopt, std::optional<double> height = std::nullopt);

}  // namespace vivuruzoriz::symbols

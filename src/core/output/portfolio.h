#pragma once
// A PDF portfolio: several files kept unchanged inside one new PDF, listed on a cover page.
#include "core/base/progress.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace vivuruzoriz {

inline constexpr int COVER_LISTED_MAX = 33;  // rows that fit between y 160 and 740

// Writes the portfolio to target and returns it. title empty: the target's stem.
// Throws PdfError, Canceled, or PdfError for files that can't be read or written.
QString make_portfolio(const QStringList& files, const QString& target, const Progress& progress = {},
                       const QString& title = {});

// "December 05, 2026"
QString cover_date(const QDate& date);
// Kilobytes rounded to a whole number (halves to even), with or without a comma between
// thousands.
QString kilobytes(qint64 bytes, bool grouped);

}  // namespace vivuruzoriz

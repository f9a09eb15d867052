#pragma once
// Checks a PDF against PDF/A-2b, PDF/X-3 or PDF/E-1 for the rules files most often break,
// and prepares a private copy for the Ghostscript conversion (what Ghostscript does not
// fix itself). Reads and changes only the MuPDF document it is given.
#include "core/base/progress.h"
#include "core/mupdf/document.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace vivuruzoriz::compliance {

enum class Status { Pass, NotUsed, Added, Warn, Fail };

QString status_label(Status s);  // "Pass", "N/A", "Added when saved", "Warning", "Fail"

// The three profile keys, in menu order, and their names.
const QStringList& profile_keys();     // "pdfa", "pdfx", "pdfe"
QString long_name(const QString& key);   // "PDF/A-2b (archiving)", ...
QString short_name(const QString& key);  // "PDF/A", ...

// A profile key other than the three: a programming error.
class UnknownProfile : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Check {
    QString title;
    Status status = Status::Pass;
    QStringList details;  // at most 20, none twice
    QList<int> pages;     // 0-based, none twice, in the order met
    QString fix;          // advice, empty when none

    // A failure (or warning) never lowers an earlier failure.
    void fail(const QString& detail, int page = -1, Status status = Status::Fail);
    void not_used(const QString& detail);
    void added(const QString& detail);
};

struct Result {
    QString profile;
    QList<Check> checks;
    QString claimed;

    bool passed() const;
    bool complete() const;
    QString summary() const;
    QString as_text(const QString& name) const;
    // The check with this title, or null.
    Check* find(const QString& title);
    const Check* find(const QString& title) const;
};

QString claimed_standards(const mupdf::Document& doc);
Result check(mupdf::Document& doc, const QString& profile, const Progress& progress = {});
QStringList fix_copy(mupdf::Document& doc, const QString& profile);
// The pages (0-based) that have text in `before` and none in `after`, a converted copy of
// the same pages: a conversion that had to turn them into pictures.
QList<int> pages_that_lost_their_text(const mupdf::Document& before, const mupdf::Document& after);

}  // namespace vivuruzoriz::compliance

#pragma once
// A two-page paper form made with pdflatex (labels beside and above boxes, check boxes, a
// table under its heads, lines to write on), filled in by hand and scanned: drawn at 300 dpi,
// page 1 turned 1.6 degrees, page 2 upside down and 1.2 degrees more, specks, paper grain
// and a grey scanner edge, put into a PDF by img2pdf.
#include "core/forms/design.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vivuruzoriz::test {

struct ScannedForm {
    QString printed;                 // the form as printed
    QString scanned;                 // its scan, filled in
    QList<forms::FieldSpec> fields;  // what detection finds on the printed form, per page in order
    QStringList written;             // blanks written in by hand on the paper
    QStringList ticked;              // check boxes ticked on the paper
    QStringList answers;             // the handwritten words
    double width = 0, height = 0;    // page size in points
};

// Empty `printed` (and the reason in why) when pdflatex, pdftoppm or img2pdf is missing.
ScannedForm scanned_form(const QTemporaryDir& dir, QString* why);

// Where a field found on the printed form lies on the scan of its page: page 2 is upside down.
forms::FieldRect on_scan(const ScannedForm& form, const forms::FieldSpec& printed);

}  // namespace vivuruzoriz::test

#pragma once
// Slightly damaged files: a two-page PDF whose cross-reference data puts one object at a
// wrong place, as damaged files in the wild do. Readers that rebuild the object table from
// the file read them whole.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::test {

enum class XrefKind { Table, Stream };

enum class Misplacement {
    None,
    // Page 2's content stream (object 6, drawing "Two") recorded a few bytes after its start.
    Shifted,
    // The same object recorded at the place of page 1's content (object 5).
    AtOtherObject,
    // The font (object 7) recorded in the object stream, which lacks it, while it stands
    // in the file on its own (cross-reference streams only).
    NotInItsStream,
    // An object nothing refers to (left from an older version of the file, as many files
    // have) recorded a few bytes after its start: only a walk over every object reads it.
    OrphanShifted,
};

// Objects: 1 catalog, 2 page tree, 3 and 4 the pages, 5 and 6 their content ("One",
// "Two"), 7 the Helvetica font, 8 the orphan; with cross-reference streams 1 to 4 (and 7)
// are packed in object stream 9 and 10 is the cross-reference stream.
QByteArray misplaced_object_pdf(XrefKind kind, Misplacement damage);
// The number of the object the damage misplaces (0 for none).
int misplaced_number(Misplacement damage);

// Page 1 of a saved file as other readers see it: its rotation by poppler's pdfinfo (-1
// when unread), and the subtype and /Contents ("/Text|u:words") of each of its annotations
// by qpdf (one item "qpdf failed" when unread).
int first_page_rotation(const QString& path);
QStringList first_page_annotations(const QString& path);
// The same for page `page` (from 1).
int page_rotation(const QString& path, int page);
QStringList page_annotations(const QString& path, int page);

}  // namespace vivuruzoriz::test

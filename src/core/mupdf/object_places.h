#pragma once
// Reading a damaged file's objects without MuPDF's repair. A repair rebuilds the object
// table from the file and so throws away every change held in memory; once a document has
// changed, nothing may start one.
#include "core/mupdf/document.h"

struct pdf_document;

namespace vivuruzoriz::mupdf {

// Makes every object the file holds readable without a repair, so that a step reading
// them all (a save) cannot start one. Cheap where the file is sound: it looks at the
// header of each object not in memory at its recorded place, and at the list of numbers
// of each object stream holding one. An object whose header is not there is looked for by
// its "N G obj" header elsewhere in the file (the last one wins, as in an update) and read
// from there; one found nowhere reads as missing, as it does for every reader.
void settle_object_places(const Document& doc);

// While alive, MuPDF does not repair `p`: an object it cannot read is missing instead.
// Where MuPDF then took an object found at the wrong place for a free one, it is looked
// for again and put back when this ends. Never around MuPDF's writer, which reads object
// streams otherwise once a repair is on record.
class RepairBlocked {
public:
    explicit RepairBlocked(pdf_document* p);
    ~RepairBlocked();
    RepairBlocked(const RepairBlocked&) = delete;
    RepairBlocked& operator=(const RepairBlocked&) = delete;

private:
    pdf_document* p_ = nullptr;
};

// The cross-reference sections a document just opened was read from, or -1 when MuPDF had
// to repair it.
int repair_baseline(const Document& doc);

// MuPDF repaired the document after it was opened from `file_sections` sections (see
// repair_baseline), while it held changes, which the repair threw away: what is in memory
// is no longer what the user made.
bool changes_lost_to_repair(const Document& doc, int file_sections);

}  // namespace vivuruzoriz::mupdf

#pragma once
// A page as the flowing writers (web page, Word) lay it out: headings, paragraphs, tables
// (ruled, and without rules) and pictures in the page's reading order, with the links over the text.
#include "core/mupdf/structured_text.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::output {

class FontKinds;

// Where a link leads: a web address, or a page of the document (0-based).
struct FlowLink {
    QString uri;
    int page = -1;
    bool operator==(const FlowLink&) const = default;
};

// A span of text. Its text already holds the blank that parts it from the run before, and
// a word broken at a line end is joined (its hyphen dropped from the run before).
struct FlowRun {
    QString text;
    QString font;  // as MuPDF names it
    double size = 0;
    int flags = 0;  // mupdf::SPAN_*; a heading in bold throughout has no bold of its own
    quint32 srgb = 0;
    int link = -1;  // index into PageFlow::links
    int note = -1;  // the raised mark of PageFlow::notes[note]: the writers put the note's mark here
    bool raised = false;  // a mark set small and high (a note's mark with no note here, a power)
};

// A footnote from the page's foot: its mark as printed, and its text without the mark.
struct FlowNote {
    QString mark;
    QList<FlowRun> runs;
};

enum class FlowKind { Paragraph, Heading, Table, Picture };

struct FlowItem {
    FlowKind kind = FlowKind::Paragraph;
    int level = 0;              // headings: 1 to 3 by their size against the page's body text
    double heading_size = 0;    // headings: the size of their largest letters
    QList<FlowRun> runs;        // paragraphs and headings; the first run's text starts with no blank
    bool right_to_left = false; // the paragraph's first strong letter is of a right-to-left script;
                                // a table reads from its right column
    QList<QStringList> rows;    // tables: cell texts in reading order, as many in each row
    bool ruled = false;         // tables: drawn with rules on the page
    mupdf::PageBlock picture;   // pictures: the block with its bytes
};

struct PageFlow {
    QSizeF size;  // the page as displayed, in points
    QList<FlowItem> items;
    QList<FlowLink> links;
    QList<FlowNote> notes;  // in the order of their marks down the page; none of their text is in items
};

// The page in reading order. A paragraph or heading whose text is only blanks is left out.
// Footnotes (small lines at the foot, each starting with a mark the text above carries
// raised) come apart from the items, tied to their marks. With `kinds`, the runs' serif,
// monospaced and bold flags come from the fonts themselves where they tell.
PageFlow page_flow(const mupdf::Document& doc, int index, FontKinds* kinds = nullptr);

// Whether a word is broken at a line's end: the text so far ends with a hyphen and the next
// line goes on with a small letter. The hyphen then goes, and no blank comes.
bool broken_word(const QString& before, const QString& next_line);

// Heading levels over the whole export, so that a document's largest headings are level 1
// however large they are and the same size is the same level on every page: the sizes met,
// largest first, give levels 1 and 2, and all smaller ones 3.
class HeadingLevels {
public:
    void add(const PageFlow& flow);
    int level(const FlowItem& heading) const;

private:
    QList<int> sizes_;  // whole points, largest first
};

}  // namespace vivuruzoriz::output

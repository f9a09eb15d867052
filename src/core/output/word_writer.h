#pragma once
// A Word (.docx) package of our own, written from the pages' flow: paragraphs as paragraphs
// (the text re-wraps), headings in Word's heading styles, tables as tables, links as
// hyperlinks, pictures inline where they stand in the reading order and footnotes as Word's
// own footnotes at their marks.
#include "core/output/page_flow.h"

#include "core/output/office_zip.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace vivuruzoriz::output {

// Pictures go into the ZIP file as the pages come, so only the text is held until the end.
class WordWriter {
public:
    // `pages` are the document's pages (0-based) that will be added: links to them become
    // links inside the file, links to other pages are left out. Throws PdfError when the
    // file can't be made.
    // `language`: the document's language tag ("en-US", "ar-EG").
    WordWriter(const QString& path, const QList<int>& pages, const QString& language = QStringLiteral("en-US"));
    WordWriter(const WordWriter&) = delete;
    WordWriter& operator=(const WordWriter&) = delete;

    // Adds one page: each page after the first starts on a new page.
    void add_page(int page, const PageFlow& flow);
    // Writes the document and its other parts and closes the file.
    void finish();

private:
    // `first`: the page's first paragraph, which takes new_page (the page break) and the
    // place of the page's bookmark.
    QByteArray paragraph(const FlowItem& item, const PageFlow& flow, bool first, const QByteArray& new_page);
    QByteArray picture(const FlowItem& item, bool first, const QByteArray& new_page);
    QByteArray empty_paragraph(const QByteArray& new_page);
    QByteArray table(const FlowItem& item);
    // `in_note`: the runs go into a footnote, whose links have relationships of their own.
    QByteArray runs(const QList<FlowRun>& runs, const PageFlow& flow, bool in_note);
    // The reference at a note's mark; the note itself joins footnotes_.
    QByteArray note_reference(const FlowNote& note, const PageFlow& flow);

    OfficeZip zip_;
    QSet<int> exported_;
    QString language_;
    QSet<int> linked_;        // exported pages a link leads to
    QList<QByteArray> body_;  // per page; its first paragraph holds a mark for the page's bookmark
    QList<int> body_pages_;
    QList<std::pair<QByteArray, QString>> relations_;  // id, target (pictures: media path; links: address)
    QList<bool> external_;
    QHash<QString, QByteArray> link_ids_;  // address -> relationship id
    QList<QByteArray> footnotes_;          // w:footnote elements, ids 1, 2, ...
    int numbered_notes_ = 0;               // notes whose mark is Word's own number
    QList<std::pair<QByteArray, QString>> note_links_;  // footnotes' relationships: id, address
    QHash<QString, QByteArray> note_link_ids_;
    QSet<QString> media_types_;            // "png", "jpeg"
    QList<std::pair<QString, int>> fonts_;  // the faces in order of first use, with their first run's flags
    QSet<QString> font_seen_;
    HeadingLevels levels_;
    QSet<long> headings_;  // heading sizes met, rounded
    QSizeF first_size_;
    int pictures_ = 0;
};

}  // namespace vivuruzoriz::output

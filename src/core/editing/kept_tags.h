#pragma once
// Rewritten lines stay in the page's tags. The text written again for a line goes into the
// marked content its old letters were drawn in, so that it keeps their MCID and with it its
// place in the structure tree; and the structure elements keep the titles, expansions and
// descriptions that the content filters take off an element whose letters they cut or lift.
#include "core/editing/text_lines.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vivuruzoriz::editing {

// The content without the marked content that carries an MCID (its BDC and EMC; what it draws
// stays): letters lifted into a form of their own take the tags of where the form is drawn.
QByteArray without_mcids(const mupdf::Document& doc, const QByteArray& content, const mupdf::Obj& resources);

// On a page without tags, moves what an edit drew on the page (the content streams not in
// `drawn`; without it, every stream after the one that removing the line left) to where line
// `line` stood in the content: before the first text the content
// places past the line's baseline, so that readers that follow the content still meet the
// line between the lines around it. Leaves the page as it is when no such place is found.
void keep_content_place(mupdf::Document& doc, int page, const TextLine& line,
                        const std::optional<QSet<int>>& drawn = std::nullopt);

class KeptTags {
public:
    // Notes, before the page changes, the structure elements of page `page` and the marked
    // content each of `lines` (all on that page) is drawn in. Nothing is noted on an untagged page.
    KeptTags(mupdf::Document& doc, int page, const QList<TextLine>& lines);
    KeptTags(const KeptTags&) = delete;
    KeptTags& operator=(const KeptTags&) = delete;
    // Puts back what the filters took off the structure elements.
    ~KeptTags();

    // Moves what the edit drew on the page into the marked content that line `line` was drawn
    // in. `drawn` lists the content streams the page had before the line was written again;
    // without it, everything after the content that removing the line left is the line's.
    // Leaves the page as it is when that marked content can't take it.
    void keep(int line, const std::optional<QSet<int>>& drawn = std::nullopt);

    // Line `line` now shows `now` (empty when it was deleted): the part of its element's
    // /ActualText that stood for the old letters goes; what stood for the element's other
    // letters stays, with the new text in the old one's place.
    void text_changed(int line, const QString& now = {});

    // Whether the page's content is tagged: listed in the structure tree's parent tree.
    static bool tagged(const mupdf::Document& doc, int page);
    // The object numbers of the page's content streams.
    static QSet<int> content_streams(const mupdf::Document& doc, int page);

private:
    struct Home {
        int mcid = -1;
        QByteArray tag;         // the marked content's tag, as written ("/P")
        QByteArray properties;  // its property list as a dictionary ("<</MCID 3>>")
    };
    struct Element {
        mupdf::Obj element;
        QList<std::pair<QByteArray, mupdf::Obj>> entries;  // the entries filters may take, null when absent
        QList<int> mcids;                                  // the page's marked content it owns
        QList<std::pair<QString, QString>> retold;         // lines whose text changed: old, new
    };

    mupdf::Document& doc_;
    int page_;
    QList<std::optional<Home>> homes_;
    QStringList texts_;  // each line's text when noted
    QList<Element> elements_;
};

}  // namespace vivuruzoriz::editing

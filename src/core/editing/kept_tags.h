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

#include <optional>
#include <utility>

namespace vivuruzoriz::editing {

// The content without the marked content that carries an MCID (its BDC and EMC; what it draws
// stays): letters lifted into a form of their own take the tags of where the form is drawn.
QByteArray without_mcids(const mupdf::Document& doc, const QByteArray& content, const mupdf::Obj& resources);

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

    // Line `line` now shows other text: its element's /ActualText, which stood for the old
    // letters, is not put back.
    void text_changed(int line);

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
        bool retold = false;                               // its text changed: no old actual text back
    };

    mupdf::Document& doc_;
    int page_;
    QList<std::optional<Home>> homes_;
    QList<Element> elements_;
};

}  // namespace vivuruzoriz::editing

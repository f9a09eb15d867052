#pragma once
// Changing a PDF's page tree: order, deletion, blank pages; reading its top-level outline.
#include "core/mupdf/document.h"

#include <QList>
#include <QString>

namespace vivuruzoriz::mupdf {

// New page k becomes old page order[k] (order is a permutation). The catalog, forms,
// outline and links stay as they are; the page tree becomes one flat list.
void rearrange_pages(const Document& doc, const QList<int>& order);

// Removes the given pages from the page tree (any order, no repeats), their widgets from the
// form, and their content: what still refers to a removed page object finds only its type.
void delete_pages(const Document& doc, const QList<int>& pages);

// The page-label range that starts on page `from` starts on page `to` instead, when no
// range starts between them.
void move_label_start(const Document& doc, int from, int to);

// Inserts an empty page of width x height points at `at`, without rotation.
void insert_blank_page(const Document& doc, int at, double width, double height);

// The page's /Rotate snapped to 0, 90, 180 or 270, as MuPDF shows it.
int page_rotation(const Document& doc, int index);

// dst's catalog entry to_key becomes a copy of src's from_key, or goes when src has none.
// Only for values that refer to no page (page labels, for one).
void copy_catalog_entry(const Document& dst, const Document& src, const char* from_key, const char* to_key);

struct OutlineEntry {
    QString title;
    int page = -1;  // -1 when the entry points to no page of this document
};

// The top-level entries of the document outline, in order.
QList<OutlineEntry> top_level_outline(const Document& doc);

}  // namespace vivuruzoriz::mupdf

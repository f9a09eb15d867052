#pragma once
// Private to the MuPDF layer: a page's text read in the order of the document's structure
// tree, where the page is tagged and the tree can be trusted with it.
#include "core/mupdf/stext_unrotated.h"

#include <vector>

namespace vivuruzoriz::mupdf::detail {

// Whether the structure tree can order page `index`: the page's marked content is listed
// in the parent tree, and every element it names lists that content and leads up to the
// tree's root through parents that list it as a kid. A loop, a dead end or a parent that
// disowns its kid is a tree that can't be trusted.
bool structure_orders_page(const Document& doc, int index);

// A block of a text page and the structure element it lies in (numbered through the page,
// -1 outside the tree). A table row is one element, cells and all. A block in a cell of a
// tagged table also has the table (numbered through the page), the row in the table and the
// cell in the row; a table inside a cell is that cell's text.
struct OrderedBlock {
    fz_stext_block* block = nullptr;
    int element = -1;
    int table = -1;
    int row = -1;
    int cell = -1;
};

// A text page read for its text, whether the structure tree orders it, and the alternate
// texts of its picture blocks (when pictures were kept).
struct OrderedStext {
    StextPage page;
    bool by_tree = false;
    std::vector<BlockAlt> alts;
};

// The text, picture and drawing blocks of a text page: depth first through the structure
// when it was collected, otherwise as MuPDF lists them; elements and table cells only where
// the tree orders the page.
std::vector<OrderedBlock> ordered_blocks(const OrderedStext& text);

// unrotated_stext_page for reading text out: on a page the structure tree can order, the
// structure is collected, and the tree orders the page when it holds nearly all of the
// page's text and MuPDF lost none of it on the way.
OrderedStext ordered_stext_page(const Document& doc, int index, const fz_stext_options& options,
                                bool* narrowed = nullptr);

}  // namespace vivuruzoriz::mupdf::detail

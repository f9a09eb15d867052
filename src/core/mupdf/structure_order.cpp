#include "core/mupdf/structure_order.h"

#include "core/mupdf/object.h"

#include <QSet>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

namespace vivuruzoriz::mupdf::detail {
namespace {

// Damaged files nest without end or loop.
constexpr int MAX_DEPTH = 256;
constexpr int MAX_NODES = 100000;
// The share of a page's letters the tree must hold before it orders the page: what lies
// outside is running heads, page numbers and other page furniture.
constexpr double MIN_TAGGED_SHARE = 0.9;

// The value for `key` in a number tree.
Obj number_tree_value(Obj node, long long key)
{
    QSet<int> seen;
    for (int depth = 0; node.is_dict() && depth < MAX_DEPTH; ++depth) {
        if (node.is_indirect()) {
            if (seen.contains(node.num()))
                return {};
            seen.insert(node.num());
        }
        const Obj nums = node.get("Nums");
        for (int i = 0; i + 1 < nums.len(); i += 2)
            if (nums.at(i).is_int() && nums.at(i).to_int() == key)
                return nums.at(i + 1).resolve();
        const Obj kids = node.get("Kids");
        Obj next;
        for (int i = 0; i < kids.len() && !next; ++i) {
            const Obj kid = kids.at(i);
            const Obj limits = kid.get("Limits");
            if (limits.len() == 2 && key >= limits.at(0).to_int() && key <= limits.at(1).to_int())
                next = kid;
        }
        node = next;
    }
    return {};
}

bool same_object(const Obj& a, const Obj& b)
{
    if (a.is_indirect() || b.is_indirect())
        return a.is_indirect() && b.is_indirect() && a.num() == b.num();
    return a.raw() == b.raw();
}

// Whether kid stands among element's kids (its /K: one kid or an array of them).
bool lists_kid(const Obj& element, const Obj& kid)
{
    const Obj k = element.get("K");
    if (!k.is_array())
        return same_object(k, kid);
    for (int i = 0; i < k.len(); ++i)
        if (same_object(k.at(i), kid))
            return true;
    return false;
}

// Whether element lists marked content `mcid` of the page (an MCID of its own page, or a
// marked-content reference).
bool lists_mcid(const Obj& element, int mcid, const Obj& page)
{
    const auto names = [&](const Obj& kid) {
        if (kid.is_int())
            return kid.to_int() == mcid;
        if (!kid.is_dict() || !kid.get("Type").is_name("MCR") || kid.get("MCID").to_int() != mcid)
            return false;
        const Obj on = kid.get("Pg");
        return !on || same_object(on, page);
    };
    const Obj k = element.get("K");
    if (!k.is_array())
        return names(k.resolve());
    for (int i = 0; i < k.len(); ++i)
        if (names(k.at(i).resolve()))
            return true;
    return false;
}

bool orders_page(const Document& doc, int index)
{
    const Obj root = doc.catalog().get("StructTreeRoot");
    if (!root.is_dict())
        return false;
    const Obj page = doc.page_object(index);
    const Obj key = page.get("StructParents");
    if (!key.is_int())
        return false;
    const Obj parents = number_tree_value(root.get("ParentTree"), key.to_int());
    if (!parents.is_array() || parents.len() == 0)
        return false;
    // Elements known to lead up to the root.
    std::unordered_set<pdf_obj*> sound;
    QSet<int> sound_nums;
    const auto known = [&](const Obj& e) {
        return e.is_indirect() ? sound_nums.contains(e.num()) : sound.count(e.raw()) > 0;
    };
    int budget = MAX_NODES;
    for (int mcid = 0; mcid < parents.len(); ++mcid) {
        const Obj element = parents.at(mcid);
        if (element.is_null())
            continue;
        if (!element.is_dict() || !lists_mcid(element, mcid, page))
            return false;
        QList<Obj> chain;
        Obj at = element;
        while (!same_object(at, root) && !known(at)) {
            if (--budget < 0 || chain.size() > MAX_DEPTH)
                return false;
            for (const Obj& below : chain)
                if (same_object(below, at))
                    return false;
            chain.append(at);
            const Obj parent = at.get("P");
            if (!parent.is_dict() || !lists_kid(parent, at))
                return false;
            at = parent;
        }
        for (const Obj& e : chain) {
            if (e.is_indirect())
                sound_nums.insert(e.num());
            else
                sound.insert(e.raw());
        }
    }
    return true;
}

// The first of the blocks listed with `block`. MuPDF can put a structure node in front of
// the first of its level without making it the first: its own links still lead to it.
fz_stext_block* first_of_level(fz_stext_block* block)
{
    for (int n = 0; block && block->prev && block->prev->next == block && n < MAX_NODES; ++n)
        block = block->prev;
    return block;
}

// Makes the first block of each level the one listed first, so that walks over the page
// (MuPDF's own when it lets go of the page among them) reach every block, and gives the
// text blocks MuPDF missed their boxes.
void relink_level(fz_stext_block** first, int depth)
{
    *first = first_of_level(*first);
    for (fz_stext_block* block = *first; block; block = block->next) {
        if (block->type == FZ_STEXT_BLOCK_STRUCT && block->u.s.down && depth < MAX_DEPTH)
            relink_level(&block->u.s.down->first_block, depth + 1);
        if (block->type != FZ_STEXT_BLOCK_TEXT || !fz_is_empty_rect(block->bbox))
            continue;
        for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            if (fz_is_empty_rect(line->bbox) || line->bbox.x0 > line->bbox.x1) {
                line->bbox = fz_empty_rect;
                for (fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                    line->bbox = ch == line->first_char ? fz_rect_from_quad(ch->quad)
                                                        : fz_union_rect(line->bbox, fz_rect_from_quad(ch->quad));
            }
            block->bbox = fz_union_rect(block->bbox, line->bbox);
        }
    }
}

// Runs within a paragraph: their text belongs to the element around them.
bool runs_within(fz_structure kind)
{
    switch (kind) {
    case FZ_STRUCTURE_SPAN: case FZ_STRUCTURE_QUOTE: case FZ_STRUCTURE_REFERENCE:
    case FZ_STRUCTURE_CODE: case FZ_STRUCTURE_LINK: case FZ_STRUCTURE_ANNOT:
    case FZ_STRUCTURE_EM: case FZ_STRUCTURE_STRONG: case FZ_STRUCTURE_SUB:
    case FZ_STRUCTURE_RUBY: case FZ_STRUCTURE_RB: case FZ_STRUCTURE_RT: case FZ_STRUCTURE_RP:
    case FZ_STRUCTURE_WARICHU: case FZ_STRUCTURE_WT: case FZ_STRUCTURE_WP:
    case FZ_STRUCTURE_LABEL: case FZ_STRUCTURE_LISTBODY: case FZ_STRUCTURE_NONSTRUCT:
    case FZ_STRUCTURE_PRIVATE:
        return true;
    default:
        return false;
    }
}

// Where a block stands in the page's tagged tables: table, row and cell, -1 where none.
struct TableSpot {
    int table = -1;
    int row = -1;
    int cell = -1;
};

// The tables and rows met so far. A row or cell MuPDF opens twice (its content drawn in two
// runs) is known again by its place among its parent's kids.
struct TableCounts {
    int tables = 0;
    std::vector<std::map<std::pair<int, int>, int>> rows;  // per table: (parent's place, row's place) -> row
};

// The spot inside a structure node of kind `kind` (at `place` among its parent's kids, the
// parent at `parent_place` among its own) entered from `spot`. A table inside a cell stays that
// cell's text; an empty cell opens no node, so cells go by their place in the row.
TableSpot entered(const TableSpot& spot, fz_structure kind, int place, int parent_place, TableCounts& counts)
{
    TableSpot in = spot;
    if (spot.cell >= 0)
        return in;
    if (kind == FZ_STRUCTURE_TABLE && spot.table < 0) {
        in.table = counts.tables++;
        counts.rows.emplace_back();
    } else if (kind == FZ_STRUCTURE_TR && spot.table >= 0 && spot.row < 0) {
        auto& rows = counts.rows[size_t(spot.table)];
        const auto key = place < 0 ? std::pair(-1, int(rows.size())) : std::pair(parent_place, place);
        in.row = rows.emplace(key, int(rows.size())).first->second;
    } else if ((kind == FZ_STRUCTURE_TD || kind == FZ_STRUCTURE_TH) && spot.row >= 0) {
        in.cell = std::max(place, 0);
    }
    return in;
}

// Depth first through the structure nodes, each node once. Within a table row everything is
// the row's element: its cells stand side by side on the row's printed lines, as the page's
// geometry reads a table.
void collect(fz_stext_block* first, int& elements, std::vector<OrderedBlock>& out)
{
    struct Level {
        fz_stext_block* at;
        int element;
        bool in_row;
        TableSpot spot;
        int place;  // the place of the level's node among its parent's kids
    };
    std::vector<Level> levels{{first_of_level(first), -1, false, {}, -1}};
    std::unordered_set<fz_stext_struct*> seen;
    TableCounts counts;
    while (!levels.empty()) {
        fz_stext_block* block = levels.back().at;
        if (!block) {
            levels.pop_back();
            continue;
        }
        levels.back().at = block->next;
        const Level level = levels.back();
        if (block->type == FZ_STEXT_BLOCK_STRUCT) {
            fz_stext_struct* down = block->u.s.down;
            if (!down || !seen.insert(down).second)
                continue;
            int inner = level.element;
            if (!level.in_row && (inner < 0 || !runs_within(down->standard)))
                inner = elements++;
            levels.push_back({first_of_level(down->first_block), inner, level.in_row || down->standard == FZ_STRUCTURE_TR,
                              entered(level.spot, down->standard, block->u.s.index, level.place, counts),
                              block->u.s.index});
            continue;
        }
        if (block->type == FZ_STEXT_BLOCK_TEXT || block->type == FZ_STEXT_BLOCK_IMAGE ||
            block->type == FZ_STEXT_BLOCK_VECTOR) {
            const bool in_cell = level.spot.cell >= 0;
            out.push_back({block, level.element, in_cell ? level.spot.table : -1, in_cell ? level.spot.row : -1,
                           level.spot.cell});
        }
    }
}

// The visible letters of the blocks, and how many of them lie inside the tree.
std::pair<long long, long long> letters(const std::vector<OrderedBlock>& blocks)
{
    long long all = 0, tagged = 0;
    for (const OrderedBlock& b : blocks) {
        if (b.block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line* l = b.block->u.t.first_line; l; l = l->next)
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                if (QChar::isSpace(char32_t(ch->c)))
                    continue;
                ++all;
                if (b.element >= 0)
                    ++tagged;
            }
    }
    return {all, tagged};
}

}  // namespace

bool structure_orders_page(const Document& doc, int index)
{
    if (!doc.is_pdf())
        return false;
    try {
        return orders_page(doc, index);
    } catch (const MupdfError&) {
        return false;
    }
}

std::vector<OrderedBlock> ordered_blocks(const OrderedStext& text)
{
    std::vector<OrderedBlock> out;
    int elements = 0;
    collect(text.page->first_block, elements, out);
    if (!text.by_tree)
        for (OrderedBlock& b : out)
            b = {b.block};
    return out;
}

OrderedStext ordered_stext_page(const Document& doc, int index, const fz_stext_options& options, bool* narrowed)
{
    const bool pictures = (options.flags & FZ_STEXT_PRESERVE_IMAGES) != 0;
    const auto untagged = [&] {
        OrderedStext plain;
        plain.page = unrotated_stext_page(doc, index, options, false, narrowed, nullptr, pictures ? &plain.alts : nullptr);
        return plain;
    };
    if (!structure_orders_page(doc, index))
        return untagged();
    fz_stext_options collect = options;
    collect.flags |= FZ_STEXT_COLLECT_STRUCTURE;
    std::vector<fz_stext_block*> filled;
    OrderedStext tagged;
    tagged.page = unrotated_stext_page(doc, index, collect, false, narrowed, &filled, pictures ? &tagged.alts : nullptr);
    tagged.by_tree = true;
    relink_level(&tagged.page->first_block, 0);
    const std::vector<OrderedBlock> blocks = ordered_blocks(tagged);
    std::unordered_set<fz_stext_block*> reached;
    for (const OrderedBlock& b : blocks)
        reached.insert(b.block);
    // Should MuPDF's structure nodes still lose track of some content, the page is read again
    // without them.
    if (!std::all_of(filled.begin(), filled.end(), [&](fz_stext_block* b) { return reached.count(b) > 0; }))
        return untagged();
    const auto [all, inside] = letters(blocks);
    tagged.by_tree = all > 0 && double(inside) >= MIN_TAGGED_SHARE * double(all);
    return tagged;
}

}  // namespace vivuruzoriz::mupdf::detail

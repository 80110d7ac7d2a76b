// Structure forests as text: the rows flattened in document order and written with an explicit
// stack of open nodes, as deep as the service nests them without costing a stack frame a level.
#include "answer/forest_render.hpp"

#include <algorithm>
#include <utility>

#include "codec/json.hpp"

namespace tavrel::answer {

namespace {

// Two spaces per level, held at the cap: level 3 gives 6 spaces, and levels 20 and 25 both give
// 40.
void indent(std::string& out, std::uint64_t level) {
    out.append(2 * std::min(level, k_forest_indent_levels), ' ');
}

// Ends the line before and opens the new member. The first member follows a bare brace and needs
// no comma. The key is written unescaped, so it must be a plain fixed name; values go through
// string_member.
void member_start(std::string& out, std::uint64_t level, bool first, std::string_view key) {
    out += first ? "\n" : ",\n";
    indent(out, level);
    out += '"';
    out += key;
    out += "\": ";
}

// Always starts with a comma, so it cannot write an object's first member. In a row, row_id takes
// that place.
void string_member(std::string& out, std::uint64_t level, std::string_view key,
                   std::string_view value) {
    member_start(out, level, false, key);
    out += '"';
    codec::json::write_escaped(out, value);
    out += '"';
}

// The rows at `positions` as the elements of the "tree" array, whose elements sit at level 2.
void write_rows(std::string& out, const std::vector<ForestRowRef>& rows,
                const Positions& positions) {
    // A node whose closing brace is still to be written. `row` is its index in `rows`, not in
    // `positions`, so that it compares with a row's `parent`. `level` is that of its braces, and
    // `has_children` says whether its "children" array has been opened and needs a bracket.
    struct Open {
        std::uint64_t row;
        std::uint64_t level;
        bool has_children;
    };
    std::vector<Open> open;
    auto close = [&out, &open] {
        // Copied because pop_back destroys the element. The array closes one level inside the
        // braces, then the object itself. No line feed follows the brace, so that a sibling can
        // put its comma right after it.
        const Open node = open.back();
        open.pop_back();
        if (node.has_children) {
            out += '\n';
            indent(out, node.level + 1);
            out += ']';
        }
        out += '\n';
        indent(out, node.level);
        out += '}';
    };
    bool first_top = true;
    for (std::uint64_t position : positions) {
        const ForestRowRef& row = rows[position];
        // The binary search relies on `positions` being ascending; out of order, a shown parent
        // could be missed and its child written as a top-level entry.
        const bool parent_shown =
            row.parent != ForestRowRef::k_no_parent &&
            std::binary_search(positions.begin(), positions.end(), row.parent);
        // Rows come in document order, so a parent that is shown is still open.
        while (!open.empty() && (!parent_shown || open.back().row != row.parent))
            close();
        std::uint64_t level = 2;
        if (open.empty()) {
            if (!first_top)
                out += ",\n";
            first_top = false;
        } else {
            // The comma follows either the parent's last own member or the brace of its previous
            // child. The array is opened only at the first child, so a leaf has no "children". Its
            // key sits one level inside the parent and its elements two. The reference must not be
            // used after the push_back below, which may move the stack.
            Open& parent = open.back();
            out += ",\n";
            if (!parent.has_children) {
                indent(out, parent.level + 1);
                out += "\"children\": [\n";
                parent.has_children = true;
            }
            level = parent.level + 2;
        }
        indent(out, level);
        out += '{';
        member_start(out, level + 1, true, "row_id");
        out += std::to_string(row.node->row_id);
        // Names the parent only where nesting cannot show it. With rows 0, 1 and 2 each nested in
        // the one before and only position 2 asked for, row 2 stands at the top with the row_id of
        // row 1; a true top-level row gets no such member.
        if (!parent_shown && row.parent != ForestRowRef::k_no_parent) {
            member_start(out, level + 1, false, "parent_row_id");
            out += std::to_string(rows[row.parent].node->row_id);
        }
        // The record keeps an unknown item as an empty text; the document leaves it out.
        if (!row.node->item_id.empty())
            string_member(out, level + 1, "item_id", row.node->item_id);
        if (!row.node->item_type.empty())
            string_member(out, level + 1, "item_type", row.node->item_type);
        // The object stays open so that its children can still go inside; `close` ends it when a
        // row outside it arrives, or after the last row.
        open.push_back({position, level, false});
    }
    while (!open.empty())
        close();
}

// Needs at least one position, since the starting values of an empty range mean nothing; the chunk
// label handles that case first. Depths 1, 3 and 2 give "depth 1-3", and a single depth gives just
// "depth 1".
std::string depth_range(const std::vector<ForestRowRef>& rows, const Positions& positions) {
    std::uint64_t low = ForestRowRef::k_no_parent;
    std::uint64_t high = 0;
    for (std::uint64_t position : positions) {
        low = std::min(low, rows[position].depth);
        high = std::max(high, rows[position].depth);
    }
    if (low == high)
        return "depth " + std::to_string(low);
    return "depth " + std::to_string(low) + "-" + std::to_string(high);
}

} // namespace

std::vector<ForestRowRef> forest_rows(const std::vector<core::ForestNode>& tree) {
    std::vector<ForestRowRef> rows;
    // Nodes still to visit, the next on top: a node's children go on in reverse so that the
    // first comes off first.
    std::vector<ForestRowRef> pending;
    // The rows point into `tree`, which must stay alive and unchanged while they are used. For A
    // with children B and C, then D, the result is A, B, C, D with depths 0, 1, 1, 0, and B and C
    // have parent 0.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it)
        pending.push_back({&*it, 0, ForestRowRef::k_no_parent});
    while (!pending.empty()) {
        const ForestRowRef row = pending.back();
        pending.pop_back();
        // Taken before the push, this is the index the row is about to get. The children carry it
        // as their parent, so a parent's position is always smaller than its child's.
        const std::uint64_t position = rows.size();
        rows.push_back(row);
        const auto& children = row.node->children;
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.push_back({&*it, row.depth + 1, position});
    }
    return rows;
}

std::string write_forest_document(const core::StructureForest& forest,
                                  const std::vector<ForestRowRef>& rows,
                                  const Positions& positions) {
    std::string out;
    // A row takes a few lines: room for them up front saves copying a long text as it grows.
    out.reserve(160 + positions.size() * 160);
    out += "{\n  \"version\": " + std::to_string(forest.version) +
           ",\n  \"structure_id\": " + std::to_string(forest.structure_id) + ",\n  \"tree\": ";
    if (positions.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        write_rows(out, rows, positions);
        out += "\n  ]";
    }
    // The count comes from the forest as given, so it is the same in each chunk however few rows
    // that chunk holds.
    out += ",\n  \"total_count\": " + std::to_string(forest.total_count) + "\n}";
    return out;
}

std::string render_structure_forest(const core::StructureForest& forest) {
    const std::vector<ForestRowRef> rows = forest_rows(forest.tree);
    return write_forest_document(forest, rows, list_order(rows.size()));
}

core::Result<BudgetedOutput> budgeted_structure_forest(const FormatOptions& options,
                                                       const core::StructureForest& forest) {
    const std::vector<ForestRowRef> rows = forest_rows(forest.tree);
    const Positions all = list_order(rows.size());
    std::string whole = write_forest_document(forest, rows, all);
    if (fits_budget(options, whole)) {
        BudgetedOutput out;
        out.body = std::move(whole);
        out.body_len = out.body.size();
        out.shown = rows.size();
        return out;
    }
    ListSpec list;
    list.count = rows.size();
    list.label = "rows";
    list.whole_size = whole.size();
    list.full_size = whole.size();
    // Only the length is needed from here on, and it was stored above. Releasing the text now
    // keeps it from sitting in memory while the chunks are rendered.
    whole.clear();
    whole.shrink_to_fit();
    // The functions set here refer to the forest, to `rows`, `all` and `list` itself, not to
    // copies, so they may run only until this function returns.
    list.render = [&forest, &rows](const Positions& positions) {
        return core::Result<std::string>(write_forest_document(forest, rows, positions));
    };
    // Holds because rendering only reads the forest and the rows and builds its own string. A
    // cache or shared buffer added to write_forest_document would break it.
    list.render_from_any_thread = true;
    list.chunk_label = [&rows](const Positions& positions) {
        if (positions.empty())
            return std::string("none");
        return list_chunk_label("rows", positions) + ", " + depth_range(rows, positions);
    };
    list.first = [&list, &all](std::uint64_t limit) {
        return first_by_rank(all, list.render, limit);
    };
    return budgeted_list(options, list);
}

} // namespace tavrel::answer

// The JSON document of a Structure forest, written row by row without recursion, and fitted to
// the budget as a list of rows.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "answer/budgeted_output.hpp"
#include "answer/format_options.hpp"
#include "answer/list_answer.hpp"
#include "core/result.hpp"
#include "core/structure.hpp"

namespace tavrel::answer {

// One row of a forest in document order (a node, then its children).
struct ForestRowRef {
    static constexpr std::uint64_t k_no_parent = std::numeric_limits<std::uint64_t>::max();

    const core::ForestNode* node = nullptr;
    std::uint64_t depth = 0;
    // The position of the parent row, k_no_parent for a top-level row.
    std::uint64_t parent = k_no_parent;
};

// The forest's rows in document order, found with an explicit stack.
[[nodiscard]] std::vector<ForestRowRef> forest_rows(const std::vector<core::ForestNode>& tree);

// Indentation grows with the nesting up to this many JSON levels and stays there below, so that
// a deep forest costs bytes by its rows, not by their depth.
inline constexpr std::uint64_t k_forest_indent_levels = 20;

// The pretty document {version, structure_id, tree, total_count} holding the rows at `positions`
// (ascending) of `rows`: a row nests under its parent when the parent is among them, and is a
// top-level entry with its `parent_row_id` when the parent is not.
[[nodiscard]] std::string write_forest_document(const core::StructureForest& forest,
                                                const std::vector<ForestRowRef>& rows,
                                                const Positions& positions);

// The whole forest's document.
[[nodiscard]] std::string render_structure_forest(const core::StructureForest& forest);

// The forest within `options.budget_chars`: whole when it fits; otherwise the rows in document
// order paged as a list, the first answer the rows from the top that fit.
[[nodiscard]] core::Result<BudgetedOutput>
budgeted_structure_forest(const FormatOptions& options, const core::StructureForest& forest);

} // namespace tavrel::answer

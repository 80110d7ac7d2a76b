// Records of the Jira Structure add-on: structures, forests, rows, views, values, generators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/packed_list.hpp"
#include "codec/record.hpp"

namespace tavrel::core {

struct Structure {
    std::uint64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    friend bool operator==(const Structure&, const Structure&) = default;
};

constexpr auto record_of(codec::Tag<Structure>) {
    return codec::record<Structure>("Structure", codec::field("id", &Structure::id),
                                    codec::field("name", &Structure::name),
                                    codec::field("description", &Structure::description));
}

struct CreateStructureInput {
    std::string name;
    std::optional<std::string> description;
};

struct ForestOptions {
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
};

struct ForestNode {
    std::uint64_t row_id = 0;
    std::string item_id;
    std::string item_type;
    std::vector<ForestNode> children;

    ForestNode(std::uint64_t row = 0, std::string item = {}, std::string type = {},
               std::vector<ForestNode> nodes = {})
        : row_id(row), item_id(std::move(item)), item_type(std::move(type)),
          children(std::move(nodes)) {}
    // Copying, comparing and taking a subtree apart go without recursion: a forest nests as deep
    // as the service's rows, and a stack frame per level would run out of stack.
    ForestNode(const ForestNode& other);
    ForestNode(ForestNode&&) noexcept = default;
    ForestNode& operator=(const ForestNode& other);
    ForestNode& operator=(ForestNode&&) noexcept = default;
    ~ForestNode();

    friend bool operator==(const ForestNode& a, const ForestNode& b);
};

constexpr auto record_of(codec::Tag<ForestNode>) {
    return codec::record<ForestNode>("ForestNode", codec::field("row_id", &ForestNode::row_id),
                                     codec::field("item_id", &ForestNode::item_id),
                                     codec::field("item_type", &ForestNode::item_type),
                                     codec::field("children", &ForestNode::children));
}

struct StructureForest {
    std::uint64_t version = 0;
    std::uint64_t structure_id = 0;
    std::vector<ForestNode> tree;
    std::uint64_t total_count = 0;
    friend bool operator==(const StructureForest&, const StructureForest&) = default;
};

constexpr auto record_of(codec::Tag<StructureForest>) {
    using F = StructureForest;
    return codec::record<F>("StructureForest", codec::field("version", &F::version),
                            codec::field("structure_id", &F::structure_id),
                            codec::field("tree", &F::tree),
                            codec::field("total_count", &F::total_count));
}

// A row as the service lists it: flat, with its depth in the hierarchy.
struct ForestRow {
    std::uint64_t row_id = 0;
    std::string item_id;
    std::string item_type;
    std::uint64_t depth = 0;
};

// Nests flat rows: a row's children are the following rows one level deeper, up to the next row
// at its own depth or less. A row deeper than its predecessor by more than one level still
// becomes that predecessor's child; a first row below depth 0 is a top-level row.
std::vector<ForestNode> build_forest_tree(std::vector<ForestRow> rows);

struct StructureRowItem {
    std::string item_id;
    std::string item_type;
    friend bool operator==(const StructureRowItem&, const StructureRowItem&) = default;
};

constexpr auto record_of(codec::Tag<StructureRowItem>) {
    return codec::record<StructureRowItem>("StructureRowItem",
                                           codec::field("item_id", &StructureRowItem::item_id),
                                           codec::field("item_type", &StructureRowItem::item_type));
}

// The lists a call names (rows, columns, items) are packed: a client may name a million of them,
// and each reaches the provider's request at about the cost of its text.
using RowIds = codec::PackedList<std::uint64_t>;

struct AddStructureRowsInput {
    codec::PackedList<StructureRowItem> items;
    std::optional<std::uint64_t> under;
    std::optional<std::uint64_t> after;
    std::optional<std::uint64_t> forest_version;
};

struct MoveStructureRowsInput {
    RowIds row_ids;
    std::optional<std::uint64_t> under;
    std::optional<std::uint64_t> after;
    std::optional<std::uint64_t> forest_version;
};

struct ForestChange {
    std::uint64_t version = 0;
    std::uint64_t affected_count = 0;
    friend bool operator==(const ForestChange&, const ForestChange&) = default;
};

constexpr auto record_of(codec::Tag<ForestChange>) {
    return codec::record<ForestChange>(
        "ForestChange", codec::field("version", &ForestChange::version),
        codec::field("affected_count", &ForestChange::affected_count));
}

// A column names a field or a formula; every part may be left out, in the array form too.
struct StructureViewColumn {
    std::optional<std::string> id;
    std::optional<std::string> field;
    std::optional<std::string> formula;
    std::optional<std::uint32_t> width;
    friend bool operator==(const StructureViewColumn&, const StructureViewColumn&) = default;
};

constexpr auto record_of(codec::Tag<StructureViewColumn>) {
    using C = StructureViewColumn;
    return codec::record<C>("StructureViewColumn", codec::field("id", &C::id).defaulted(),
                            codec::field("field", &C::field).defaulted(),
                            codec::field("formula", &C::formula).defaulted(),
                            codec::field("width", &C::width).defaulted());
}

using StructureColumns = codec::PackedList<StructureViewColumn>;

struct StructureValuesInput {
    std::uint64_t structure_id = 0;
    RowIds rows;
    StructureColumns columns;
};

struct StructureColumnValue {
    std::string column;
    codec::json::Value value;
    friend bool operator==(const StructureColumnValue&, const StructureColumnValue&) = default;
};

constexpr auto record_of(codec::Tag<StructureColumnValue>) {
    return codec::record<StructureColumnValue>(
        "StructureColumnValue", codec::field("column", &StructureColumnValue::column),
        codec::field("value", &StructureColumnValue::value));
}

struct StructureRowValues {
    std::uint64_t row_id = 0;
    std::vector<StructureColumnValue> columns;
    friend bool operator==(const StructureRowValues&, const StructureRowValues&) = default;
};

constexpr auto record_of(codec::Tag<StructureRowValues>) {
    return codec::record<StructureRowValues>("StructureRowValues",
                                             codec::field("row_id", &StructureRowValues::row_id),
                                             codec::field("columns", &StructureRowValues::columns));
}

// One entry per row, in ascending row id.
struct StructureValues {
    std::uint64_t structure_id = 0;
    std::vector<StructureRowValues> values;
    friend bool operator==(const StructureValues&, const StructureValues&) = default;
};

constexpr auto record_of(codec::Tag<StructureValues>) {
    return codec::record<StructureValues>(
        "StructureValues", codec::field("structure_id", &StructureValues::structure_id),
        codec::field("values", &StructureValues::values));
}

struct StructureView {
    std::uint64_t id = 0;
    std::string name;
    std::uint64_t structure_id = 0;
    std::vector<StructureViewColumn> columns;
    std::optional<std::string> group_by;
    std::optional<std::string> sort_by;
    std::optional<std::string> filter;
    friend bool operator==(const StructureView&, const StructureView&) = default;
};

constexpr auto record_of(codec::Tag<StructureView>) {
    using V = StructureView;
    return codec::record<V>(
        "StructureView", codec::field("id", &V::id), codec::field("name", &V::name),
        codec::field("structure_id", &V::structure_id), codec::field("columns", &V::columns),
        codec::field("group_by", &V::group_by), codec::field("sort_by", &V::sort_by),
        codec::field("filter", &V::filter));
}

// An absent id creates a view, a present one updates it.
struct SaveStructureViewInput {
    std::optional<std::uint64_t> id;
    std::uint64_t structure_id = 0;
    std::string name;
    std::optional<StructureColumns> columns;
    std::optional<std::string> group_by;
    std::optional<std::string> sort_by;
    std::optional<std::string> filter;
};

struct StructureGenerator {
    std::string id;
    std::string generator_type;
    codec::json::Value spec;
    friend bool operator==(const StructureGenerator&, const StructureGenerator&) = default;
};

constexpr auto record_of(codec::Tag<StructureGenerator>) {
    using G = StructureGenerator;
    return codec::record<G>("StructureGenerator", codec::field("id", &G::id),
                            codec::field("generator_type", &G::generator_type),
                            codec::field("spec", &G::spec));
}

struct AddStructureGeneratorInput {
    std::uint64_t structure_id = 0;
    std::string generator_type;
    codec::json::Value spec;
};

struct SyncStructureGeneratorInput {
    std::uint64_t structure_id = 0;
    std::string generator_id;
};

// An absent automation id addresses the structure's automation as a whole.
struct UpdateStructureAutomationInput {
    std::uint64_t structure_id = 0;
    std::optional<std::string> automation_id;
    codec::json::Value config;
};

} // namespace tavrel::core

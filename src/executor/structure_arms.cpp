// The Jira Structure tools, in table order: get_structures, get_structure_forest,
// add_structure_rows, move_structure_rows, remove_structure_row, get_structure_values,
// get_structure_views, save_structure_view, create_structure. Structures, their forests of rows,
// column values, views, creation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/provider.hpp"
#include "core/structure.hpp"
#include "core/structure_provider.hpp"
#include "executor/arms.hpp"
#include "executor/decoders.hpp"
#include "executor/params.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {
namespace {

namespace json = codec::json;

// Every identifier (structure, row, view, offset, limit, forest version) is a JSON non-negative
// integer read as u64: a string of digits is refused, as the schema says "integer".
using Id = std::uint64_t;

// Used only when the call gives no limit. It is a default and not a ceiling: a limit of 5000 goes
// to the provider as 5000.
constexpr Id k_default_forest_limit = 200;

// Offset and limit are optional so that the arm can tell an absent one from 0: an absent limit
// becomes the default, an explicit 0 is passed on as 0.
struct GetStructureForestParams {
    Id structure_id = 0;
    std::optional<Id> offset;
    std::optional<Id> limit;
};

constexpr auto record_of(codec::Tag<GetStructureForestParams>) {
    using P = GetStructureForestParams;
    return codec::record<P>("GetStructureForestParams",
                            codec::field("structureId", &P::structure_id),
                            codec::field("offset", &P::offset), codec::field("limit", &P::limit));
}

// The write tools read their arguments straight into the provider's input, with what the tool
// needs besides: the structure the rows belong to, and the entries of items and columns as given.
// Each entry is decoded on its own afterwards, so that its failure gets its own text.

struct AddStructureRowsArgs : core::AddStructureRowsInput {
    // Kept outside the inherited input because the provider takes the structure as a separate
    // argument. The base holds only what goes into the input itself.
    Id structure_id = 0;
    // The entries as they were given. The arm decodes them into the inherited items, which the
    // record below leaves out, so items holds nothing from the call until that step has run.
    codec::ValueList item_entries;
};

constexpr auto record_of(codec::Tag<AddStructureRowsArgs>) {
    using P = AddStructureRowsArgs;
    // The JSON member "items" fills item_entries, not the inherited items. For an inherited member
    // such as under, &P::under has the type of a pointer into the class that declares it, so one
    // record mixes pointers of the base and of the derived type.
    return codec::record<P>("AddStructureRowsParams", codec::field("structureId", &P::structure_id),
                            codec::field("items", &P::item_entries),
                            codec::field("under", &P::under), codec::field("after", &P::after),
                            codec::field("forestVersion", &P::forest_version));
}

// Unlike the rows to add, the row ids need no second decoding: the record reads them straight into
// the inherited row_ids, and the arm can hand the base over as it stands.
struct MoveStructureRowsArgs : core::MoveStructureRowsInput {
    Id structure_id = 0;
};

constexpr auto record_of(codec::Tag<MoveStructureRowsArgs>) {
    using P = MoveStructureRowsArgs;
    return codec::record<P>(
        "MoveStructureRowsParams", codec::field("structureId", &P::structure_id),
        codec::field("rowIds", &P::row_ids), codec::field("under", &P::under),
        codec::field("after", &P::after), codec::field("forestVersion", &P::forest_version));
}

struct RemoveStructureRowParams {
    Id structure_id = 0;
    Id row_id = 0;
};

constexpr auto record_of(codec::Tag<RemoveStructureRowParams>) {
    using P = RemoveStructureRowParams;
    return codec::record<P>("RemoveStructureRowParams",
                            codec::field("structureId", &P::structure_id),
                            codec::field("rowId", &P::row_id));
}

// Here structure_id and rows are both inherited, so the provider gets the structure inside the
// input and not as a separate argument. Only the columns wait for their own decoding.
struct GetStructureValuesArgs : core::StructureValuesInput {
    codec::ValueList column_entries;
};

constexpr auto record_of(codec::Tag<GetStructureValuesArgs>) {
    using P = GetStructureValuesArgs;
    return codec::record<P>(
        "GetStructureValuesParams", codec::field("structureId", &P::structure_id),
        codec::field("rows", &P::rows), codec::field("columns", &P::column_entries));
}

struct GetStructureViewsParams {
    Id structure_id = 0;
    std::optional<Id> view_id;
};

constexpr auto record_of(codec::Tag<GetStructureViewsParams>) {
    using P = GetStructureViewsParams;
    return codec::record<P>("GetStructureViewsParams",
                            codec::field("structureId", &P::structure_id),
                            codec::field("viewId", &P::view_id));
}

struct SaveStructureViewArgs : core::SaveStructureViewInput {
    // Absent and empty differ: absent leaves the columns to the provider, empty asks for none.
    std::optional<codec::ValueList> column_entries;
};

constexpr auto record_of(codec::Tag<SaveStructureViewArgs>) {
    using P = SaveStructureViewArgs;
    return codec::record<P>(
        "SaveStructureViewParams", codec::field("id", &P::id),
        codec::field("structureId", &P::structure_id), codec::field("name", &P::name),
        codec::field("columns", &P::column_entries), codec::field("groupBy", &P::group_by),
        codec::field("sortBy", &P::sort_by), codec::field("filter", &P::filter));
}

// Adds no member to the input. Being a type of its own, it gives this tool its own record_of
// overload, and slicing it back to the base in the arm loses nothing.
struct CreateStructureArgs : core::CreateStructureInput {};

constexpr auto record_of(codec::Tag<CreateStructureArgs>) {
    using P = CreateStructureArgs;
    return codec::record<P>("CreateStructureParams", codec::field("name", &P::name),
                            codec::field("description", &P::description));
}

} // namespace

// Shows the order the arms here share: read the arguments, get the provider's structure side,
// await the one call, wrap its result. Each step returns its error at once, so a refused argument
// is reported before the provider is looked at, and no request is made for it.
ArmResult arm_get_structures(JsonArguments args, const core::Provider& provider) {
    if (auto read = read_chunk_only("get_structures", args); !read)
        co_return core::fail(std::move(read).error());
    // The tool's name goes along for the failure case. On success the result holds something
    // pointer-like, hence the double step in (*side)->.
    auto side = core::structure_side(provider, "get_structures");
    if (!side)
        co_return core::fail(std::move(side).error());
    auto structures = co_await (*side)->get_structures();
    if (!structures)
        co_return core::fail(std::move(structures).error());
    co_return ToolOutput::Structures(std::move(*structures));
}

ArmResult arm_get_structure_forest(JsonArguments args, const core::Provider& provider) {
    // Whichever member failed, the text leads with structureId: this tool's refusals are known
    // by that lead.
    auto params = read_named<GetStructureForestParams>("get_structure_forest", "structureId", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // An absent offset stays absent for the provider to settle, while the limit is always set. A
    // call with offset 400 and no limit asks for offset 400 and limit 200.
    core::ForestOptions options;
    options.offset = params->offset;
    options.limit = params->limit.value_or(k_default_forest_limit);
    auto side = core::structure_side(provider, "get_structure_forest");
    if (!side)
        co_return core::fail(std::move(side).error());
    auto forest = co_await (*side)->get_structure_forest(params->structure_id, options);
    if (!forest)
        co_return core::fail(std::move(forest).error());
    co_return ToolOutput::StructureForest{std::move(*forest)};
}

// Works in two decoding steps: the record reads the members, then the entries are turned into
// typed items. The provider is called only after both have succeeded, so an entry that fails to
// decode leaves the structure unchanged.
ArmResult arm_add_structure_rows(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<AddStructureRowsArgs>("add_structure_rows", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto items = parse_structure_row_items(params->item_entries);
    if (!items)
        co_return core::fail(std::move(items).error());
    params->items = std::move(*items);
    // Nothing reads the raw entries after this. The params live in the coroutine's frame across
    // the await, so without this line the entries would be held until the tool ends.
    params->item_entries = {};
    auto side = core::structure_side(provider, "add_structure_rows");
    if (!side)
        co_return core::fail(std::move(side).error());
    // The cast moves only the base part out of params. structure_id belongs to the derived type
    // and is untouched by that move, so it does not matter which of the two arguments is evaluated
    // first. A member added to the derived type would not reach the provider this way.
    auto change = co_await (*side)->add_structure_rows(
        params->structure_id, core::AddStructureRowsInput(std::move(*params)));
    if (!change)
        co_return core::fail(std::move(change).error());
    co_return ToolOutput::ForestModification{*change};
}

ArmResult arm_move_structure_rows(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<MoveStructureRowsArgs>("move_structure_rows", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto side = core::structure_side(provider, "move_structure_rows");
    if (!side)
        co_return core::fail(std::move(side).error());
    // The same slicing move as for adding rows: the base goes to the provider, and structure_id,
    // declared in the derived type, is still intact beside it.
    auto change = co_await (*side)->move_structure_rows(
        params->structure_id, core::MoveStructureRowsInput(std::move(*params)));
    if (!change)
        co_return core::fail(std::move(change).error());
    co_return ToolOutput::ForestModification{*change};
}

ArmResult arm_remove_structure_row(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<RemoveStructureRowParams>("remove_structure_row", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto side = core::structure_side(provider, "remove_structure_row");
    if (!side)
        co_return core::fail(std::move(side).error());
    // Both ids are plain integers passed by value, so params still holds them for the text built
    // after the await.
    auto removed = co_await (*side)->remove_structure_row(params->structure_id, params->row_id);
    if (!removed)
        co_return core::fail(std::move(removed).error());
    // The provider's result is checked only for failure, so the text is made from the arguments.
    // Row 42 of structure 7 gives "Row 42 removed from structure 7".
    co_return ToolOutput::Text{"Row " + std::to_string(params->row_id) +
                               " removed from structure " + std::to_string(params->structure_id)};
}

ArmResult arm_get_structure_values(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<GetStructureValuesArgs>("get_structure_values", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto columns = parse_structure_columns(params->column_entries);
    if (!columns)
        co_return core::fail(std::move(columns).error());
    // Has to come before the input is sliced off below: the provider sees the inherited columns,
    // never column_entries.
    params->columns = std::move(*columns);
    params->column_entries = {};
    auto side = core::structure_side(provider, "get_structure_values");
    if (!side)
        co_return core::fail(std::move(side).error());
    auto values =
        co_await (*side)->get_structure_values(core::StructureValuesInput(std::move(*params)));
    if (!values)
        co_return core::fail(std::move(values).error());
    co_return ToolOutput::StructureValues{std::move(*values)};
}

ArmResult arm_get_structure_views(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<GetStructureViewsParams>("get_structure_views", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto side = core::structure_side(provider, "get_structure_views");
    if (!side)
        co_return core::fail(std::move(side).error());
    // view_id is passed on as an optional, so the provider itself tells a request without a view
    // from one that names a view.
    auto views = co_await (*side)->get_structure_views(params->structure_id, params->view_id);
    if (!views)
        co_return core::fail(std::move(views).error());
    co_return ToolOutput::StructureViews(std::move(*views));
}

// The columns are the only part that needs a second step, and only when they were given. The other
// members are read straight into the inherited input.
ArmResult arm_save_structure_view(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<SaveStructureViewArgs>("save_structure_view", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Tests whether the member was given, not whether it has entries: an empty list still enters
    // the branch and assigns columns, while an absent one leaves the inherited columns at their
    // initial value.
    if (params->column_entries) {
        auto columns = parse_structure_columns(*params->column_entries);
        if (!columns)
            co_return core::fail(std::move(columns).error());
        params->columns = std::move(*columns);
        // The entries are decoded by now and not read again, so they are let go before the await.
        params->column_entries.reset();
    }
    auto side = core::structure_side(provider, "save_structure_view");
    if (!side)
        co_return core::fail(std::move(side).error());
    auto view =
        co_await (*side)->save_structure_view(core::SaveStructureViewInput(std::move(*params)));
    if (!view)
        co_return core::fail(std::move(view).error());
    // The one saved view is wrapped in a list, so the answer has the same output type as
    // get_structure_views. The vector is filled with push_back because an initializer list would
    // copy the view instead of moving it.
    std::vector<core::StructureView> views;
    views.push_back(std::move(*view));
    co_return ToolOutput::StructureViews(std::move(views));
}

ArmResult arm_create_structure(JsonArguments args, const core::Provider& provider) {
    // Whichever member failed, the text leads with name, as for the forest tool.
    auto params = read_named<CreateStructureArgs>("create_structure", "name", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto side = core::structure_side(provider, "create_structure");
    if (!side)
        co_return core::fail(std::move(side).error());
    // The whole input moves to the provider, so params must not be read for the name or
    // description after this call. What the tool returns comes from the provider's structure.
    auto structure =
        co_await (*side)->create_structure(core::CreateStructureInput(std::move(*params)));
    if (!structure)
        co_return core::fail(std::move(structure).error());
    // A list of one, so that creating a structure answers with the same output type as
    // get_structures.
    std::vector<core::Structure> structures;
    structures.push_back(std::move(*structure));
    co_return ToolOutput::Structures(std::move(structures));
}

} // namespace tavrel::executor

// The Structure add-on's operations on a Jira site: structures, forests and their changes, views,
// column values, generators and automation.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/listing.hpp"
#include "core/structure.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/jira/client.hpp"
#include "providers/jira/structure.hpp"

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

// --- Request bodies: members in the order the add-on lists them, absent ones left out ---

struct CreateStructureBody {
    std::string name;
    std::optional<std::string> description;
};

// The unnamed tag parameter holds no data and serves to pick this overload by type. A field
// without omit_when_absent is written even when its value is empty, so an empty name goes out as
// an empty text, while a missing description leaves no member at all.
constexpr auto record_of(codec::Tag<CreateStructureBody>) {
    using B = CreateStructureBody;
    return codec::record<B>("CreateStructureBody", codec::field("name", &B::name),
                            codec::field("description", &B::description).omit_when_absent());
}

struct ForestSpecBody {
    // Both bounds are optional and independent; with neither set, no range is sent and the extent
    // of the page is left to the add-on.
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
};

constexpr auto record_of(codec::Tag<ForestSpecBody>) {
    using B = ForestSpecBody;
    return codec::record<B>("ForestSpecBody", codec::field("offset", &B::offset).omit_when_absent(),
                            codec::field("limit", &B::limit).omit_when_absent());
}

struct RowItemBody {
    std::string item_id;
    // Absent when the caller gave an empty type; add_structure_rows turns the empty text into no
    // value so that the member is left out.
    std::optional<std::string> item_type;
};

constexpr auto record_of(codec::Tag<RowItemBody>) {
    using B = RowItemBody;
    return codec::record<B>("RowItemBody", codec::field("itemId", &B::item_id),
                            codec::field("itemType", &B::item_type).omit_when_absent());
}

// The lists of a body are packed as the call's are, and written as they are walked.
struct AddRowsBody {
    codec::PackedList<RowItemBody> rows;
    std::optional<std::uint64_t> under;
    std::optional<std::uint64_t> after;
    // The forest version the change is based on, passed through from the caller. Left out when the
    // caller gives none; a 409 reply is turned into a conflict message by forest_conflict_or.
    std::optional<std::uint64_t> forest_version;
};

constexpr auto record_of(codec::Tag<AddRowsBody>) {
    using B = AddRowsBody;
    return codec::record<B>("AddRowsBody", codec::field("rows", &B::rows),
                            codec::field("under", &B::under).omit_when_absent(),
                            codec::field("after", &B::after).omit_when_absent(),
                            codec::field("forestVersion", &B::forest_version).omit_when_absent());
}

struct MoveRowsBody {
    // Taken over whole from the call's input, unlike the rows of AddRowsBody, which are rebuilt
    // one by one.
    core::RowIds row_ids;
    std::optional<std::uint64_t> under;
    std::optional<std::uint64_t> after;
    std::optional<std::uint64_t> forest_version;
};

constexpr auto record_of(codec::Tag<MoveRowsBody>) {
    using B = MoveRowsBody;
    return codec::record<B>("MoveRowsBody", codec::field("rowIds", &B::row_ids),
                            codec::field("under", &B::under).omit_when_absent(),
                            codec::field("after", &B::after).omit_when_absent(),
                            codec::field("forestVersion", &B::forest_version).omit_when_absent());
}

// A view's column as saved: its id is the add-on's to give.
struct ViewColumnBody {
    std::optional<std::string> field;
    std::optional<std::string> formula;
    std::optional<std::uint32_t> width;
};

constexpr auto record_of(codec::Tag<ViewColumnBody>) {
    using B = ViewColumnBody;
    return codec::record<B>("ViewColumnBody", codec::field("field", &B::field).omit_when_absent(),
                            codec::field("formula", &B::formula).omit_when_absent(),
                            codec::field("width", &B::width).omit_when_absent());
}

struct ViewBody {
    std::uint64_t structure_id = 0;
    std::string name;
    // Absent and empty differ here: an absent list leaves "columns" out of the body, while a
    // present but empty one is still written as a list without entries.
    std::optional<codec::PackedList<ViewColumnBody>> columns;
    std::optional<std::string> group_by;
    std::optional<std::string> sort_by;
    std::optional<std::string> filter;
};

constexpr auto record_of(codec::Tag<ViewBody>) {
    using B = ViewBody;
    return codec::record<B>("ViewBody", codec::field("structureId", &B::structure_id),
                            codec::field("name", &B::name),
                            codec::field("columns", &B::columns).omit_when_absent(),
                            codec::field("groupBy", &B::group_by).omit_when_absent(),
                            codec::field("sortBy", &B::sort_by).omit_when_absent(),
                            codec::field("filter", &B::filter).omit_when_absent());
}

// A column whose values are asked for: a width means nothing to the computation.
struct ValueColumnBody {
    // Sent here although a saved view's column leaves it out: each cell of the reply names its
    // column by id, and group_structure_values fails on a cell without one.
    std::optional<std::string> id;
    std::optional<std::string> field;
    std::optional<std::string> formula;
};

constexpr auto record_of(codec::Tag<ValueColumnBody>) {
    using B = ValueColumnBody;
    return codec::record<B>("ValueColumnBody", codec::field("id", &B::id).omit_when_absent(),
                            codec::field("field", &B::field).omit_when_absent(),
                            codec::field("formula", &B::formula).omit_when_absent());
}

struct ValuesBody {
    std::uint64_t structure_id = 0;
    core::RowIds rows;
    codec::PackedList<ValueColumnBody> columns;
};

constexpr auto record_of(codec::Tag<ValuesBody>) {
    using B = ValuesBody;
    return codec::record<B>("ValuesBody", codec::field("structureId", &B::structure_id),
                            codec::field("rows", &B::rows), codec::field("columns", &B::columns));
}

struct GeneratorBody {
    std::string type;
    // Handed on as the caller's JSON without being looked into; the member is written whatever the
    // value is.
    json::Value spec;
};

constexpr auto record_of(codec::Tag<GeneratorBody>) {
    using B = GeneratorBody;
    return codec::record<B>("GeneratorBody", codec::field("type", &B::type),
                            codec::field("spec", &B::spec));
}

constexpr std::string_view k_add_conflict = "Forest version conflict. The structure was modified "
                                            "concurrently. Retry with the latest version.";
constexpr std::string_view k_move_conflict =
    "Forest version conflict. Retry with the latest version.";

// A 409 to a forest change is the add-on refusing a stale forest version, whatever its text.
core::CoreError forest_conflict_or(core::CoreError error, std::string_view conflict) {
    // Both tests are needed: an error of another kind passes through unchanged, and so does an API
    // error with another status, such as 404 or 500. Just the text of a 409 is replaced; the
    // status stays 409, so callers can still tell a conflict by it.
    if (error.is(core::CoreError::Kind::Api) && error.status() == 409)
        return core::CoreError::api(409, std::string(conflict));
    return error;
}

core::Structure structure_of(JiraStructure wire) {
    // The record is taken by value so that its texts can be moved out; callers pass each reply
    // element with std::move and do not read it again.
    return core::Structure{wire.id, std::move(wire.name), std::move(wire.description)};
}

core::StructureView view_of(JiraStructureView wire) {
    // The values go by position and must follow the member order of core::StructureView. The last
    // three are all optional texts on the wire, so a swapped pair could go unnoticed by the
    // compiler.
    return core::StructureView{wire.id,
                               std::move(wire.name),
                               wire.structure_id,
                               std::move(wire.columns),
                               std::move(wire.group_by),
                               std::move(wire.sort_by),
                               std::move(wire.filter)};
}

core::StructureGenerator generator_of(JiraStructureGenerator wire) {
    return core::StructureGenerator{std::move(wire.id), std::move(wire.type), std::move(wire.spec)};
}

std::string structure_path(std::uint64_t structure_id, std::string_view tail = {}) {
    // The tail is appended as it stands, so it has to bring its own leading slash and be
    // percent-encoded already where it holds free text. Structure 12 with "/generator" gives
    // "/structure/12/generator"; without a tail it is "/structure/12".
    return "/structure/" + std::to_string(structure_id) + std::string(tail);
}

} // namespace

core::Result<std::vector<core::ForestNode>> structure_forest_tree(JiraForestResponse page) {
    // This check has to come before the loop, which walks the rows and indexes the depths with the
    // same counter; a shorter depth list would be read past its end. Two empty lists pass and give
    // an empty tree.
    if (page.rows.size() != page.depths.size())
        return core::fail(core::CoreError::invalid_data(
            "Structure forest response has " + std::to_string(page.rows.size()) + " rows but " +
            std::to_string(page.depths.size()) + " depths"));
    // A depth counts places in the chain of open rows, not the depths earlier rows were sent
    // with: a row deeper than the chain hangs under the chain's last row, however many levels
    // the add-on skipped. A node joins its parent when it is closed, so siblings keep their order.
    std::vector<core::ForestNode> roots;
    // The open rows from a root down to the latest row, each one the parent of the next. Its size
    // is therefore the place the next row takes, and a row in it can still gain children.
    std::vector<core::ForestNode> chain;
    const auto close_last = [&] {
        // The row is moved out before pop_back destroys its slot, and after the pop the chain's
        // last entry is its parent. An empty chain means that the row was a root. Its own children
        // are complete by then and travel with it.
        core::ForestNode closed = std::move(chain.back());
        chain.pop_back();
        (chain.empty() ? roots : chain.back().children).push_back(std::move(closed));
    };
    // With depths 0, 1, 3, 1 for rows A, B, C, D: B opens under A, and C under B since the chain
    // holds just two rows. D then closes C into B and B into A, and opens under A. The result is A
    // with children B and D, and C inside B. With depths 0, 2, 2 the third row hangs under the
    // second, as the chain is then two long.
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        // Rows are closed until the chain is no longer than the new row's depth, which leaves its
        // parent last. Depth 0 empties the chain, so the row starts a new root.
        while (chain.size() > page.depths[i])
            close_last();
        JiraForestRow& row = page.rows[i];
        // A row sent without an item id or type gets the empty text there. The page is owned by
        // this function, so the texts are moved out of it.
        chain.push_back(core::ForestNode{row.id,
                                         std::move(row.item_id).value_or(""),
                                         std::move(row.item_type).value_or(""),
                                         {}});
    }
    // The last root and its open descendants are still in the chain when the rows run out; without
    // this loop they would be missing from the result. It closes from the deepest up, so each row
    // reaches its parent before the parent itself is moved.
    while (!chain.empty())
        close_last();
    return roots;
}

core::Result<core::StructureValues>
group_structure_values(std::uint64_t structure_id, std::vector<JiraStructureValueEntry> entries) {
    // The ordered map is what puts the rows in ascending id. Cells (7, a), (3, a), (7, b) become
    // row 3 with a and row 7 with a, b. A requested row without any cell in the reply does not
    // appear.
    std::map<std::uint64_t, std::vector<core::StructureColumnValue>> rows;
    for (auto& entry : entries) {
        // Tested before the id is dereferenced below. One such cell fails the whole call, and the
        // cells grouped so far are dropped rather than returned in part.
        if (!entry.column_id)
            return core::fail(core::CoreError::invalid_data("Structure value for row " +
                                                            std::to_string(entry.row_id) +
                                                            " is missing `columnId`"));
        // The index operator creates the row's empty list at its first cell. A column that comes
        // twice for one row is kept twice.
        rows[entry.row_id].push_back(
            core::StructureColumnValue{std::move(*entry.column_id), std::move(entry.value)});
    }
    core::StructureValues out{structure_id, {}};
    out.values.reserve(rows.size());
    for (auto& [row_id, cells] : rows)
        out.values.push_back(core::StructureRowValues{row_id, std::move(cells)});
    return out;
}

core::AsyncResult<core::ProviderResult<core::Structure>> JiraClient::get_structures() const {
    // The StructureApi temporary lives in this coroutine's frame until the full expression with
    // co_await ends, so it outlasts the request. Keeping the task and awaiting it in a later
    // statement would leave it with a destroyed object. The client itself is held by reference and
    // must outlive the call.
    auto listed = co_await StructureApi(*this).get<JiraStructureListResponse>("/structure");
    if (!listed)
        co_return core::fail(std::move(listed).error());
    core::ProviderResult<core::Structure> out;
    out.items.reserve(listed->structures.size());
    for (auto& structure : listed->structures)
        out.items.push_back(structure_of(std::move(structure)));
    co_return out;
}

core::AsyncResult<core::Structure>
JiraClient::create_structure(core::CreateStructureInput input) const {
    // The input is a by-value parameter and so lives in the coroutine's frame, which makes it fine
    // to move its texts into the body.
    CreateStructureBody body{std::move(input.name), std::move(input.description)};
    auto created = co_await StructureApi(*this).post<JiraStructure>("/structure", std::move(body));
    if (!created)
        co_return core::fail(std::move(created).error());
    co_return structure_of(std::move(*created));
}

core::AsyncResult<void> JiraClient::delete_structure(std::uint64_t structure_id) const {
    // The path is a temporary string passed as a view, so the removal has to be awaited inside
    // this expression; returning the inner task unawaited would leave the view dangling.
    co_return co_await StructureApi(*this).remove(structure_path(structure_id));
}

core::AsyncResult<core::StructureForest>
JiraClient::get_structure_forest(std::uint64_t structure_id, core::ForestOptions options) const {
    ForestSpecBody body{options.offset, options.limit};
    // A read sent as POST, because the range travels in the body. The forest has its own path root
    // and does not go through structure_path.
    auto page = co_await StructureApi(*this).post<JiraForestResponse>(
        "/forest/" + std::to_string(structure_id) + "/spec", std::move(body));
    if (!page)
        co_return core::fail(std::move(page).error());
    // Version and total are taken out before the page is moved into structure_forest_tree.
    const std::uint64_t version = page->version;
    // A reply without a total reports 0, so a 0 beside a non-empty tree means that the count was
    // not given.
    const std::uint64_t total = page->total_count.value_or(0);
    auto tree = structure_forest_tree(std::move(*page));
    if (!tree)
        co_return core::fail(std::move(tree).error());
    co_return core::StructureForest{version, structure_id, std::move(*tree), total};
}

core::AsyncResult<core::ForestChange>
JiraClient::add_structure_rows(std::uint64_t structure_id,
                               core::AddStructureRowsInput input) const {
    AddRowsBody body;
    for (const core::StructureRowItem& item : input.items) {
        std::optional<std::string> type;
        // An empty type stands for none given, and leaving the optional unset keeps "itemType" out
        // of that row.
        if (!item.item_type.empty())
            type = item.item_type;
        body.rows.push_back(RowItemBody{item.item_id, std::move(type)});
    }
    // Counted before the clear below, which would make it 0. This is the number of rows asked for,
    // and it is what ForestChange reports; the rows in the reply are not consulted.
    const std::uint64_t count = input.items.size();
    // The items have been copied into the packed body, so they are dropped here instead of being
    // held in the frame while the request is out.
    input.items.clear();
    body.under = input.under;
    body.after = input.after;
    body.forest_version = input.forest_version;
    auto changed = co_await StructureApi(*this).put<JiraForestModifyResponse>(
        "/forest/" + std::to_string(structure_id) + "/item", std::move(body));
    if (!changed)
        co_return core::fail(forest_conflict_or(std::move(changed).error(), k_add_conflict));
    co_return core::ForestChange{changed->version, count};
}

core::AsyncResult<core::ForestChange>
JiraClient::move_structure_rows(std::uint64_t structure_id,
                                core::MoveStructureRowsInput input) const {
    // Taken before the ids are moved into the body on the next line; afterwards the size could no
    // longer be relied on.
    const std::uint64_t count = input.row_ids.size();
    // The values go by position: under, after and forest version have the same type, so a changed
    // order would compile and send them under the wrong names.
    MoveRowsBody body{std::move(input.row_ids), input.under, input.after, input.forest_version};
    auto moved = co_await StructureApi(*this).post<JiraForestModifyResponse>(
        "/forest/" + std::to_string(structure_id) + "/move", std::move(body));
    if (!moved)
        co_return core::fail(forest_conflict_or(std::move(moved).error(), k_move_conflict));
    co_return core::ForestChange{moved->version, count};
}

core::AsyncResult<void> JiraClient::remove_structure_row(std::uint64_t structure_id,
                                                         std::uint64_t row_id) const {
    // No forest version is sent here, and a 409 keeps its original error instead of a conflict
    // text.
    co_return co_await StructureApi(*this).remove("/forest/" + std::to_string(structure_id) +
                                                  "/item/" + std::to_string(row_id));
}

core::AsyncResult<core::StructureValues>
JiraClient::get_structure_values(core::StructureValuesInput input) const {
    ValuesBody body{input.structure_id, std::move(input.rows), {}};
    // Just the id, field and formula of each column are copied. The list is then cleared for the
    // same reason as in add_structure_rows.
    for (const core::StructureViewColumn& column : input.columns)
        body.columns.push_back(ValueColumnBody{column.id, column.field, column.formula});
    input.columns.clear();
    auto values =
        co_await StructureApi(*this).post<JiraStructureValuesResponse>("/value", std::move(body));
    if (!values)
        co_return core::fail(std::move(values).error());
    // The structure id comes from the request, since the reply's record holds nothing but cells.
    // It is a plain number and still valid after the rows were moved out of the input.
    co_return group_structure_values(input.structure_id, std::move(values->values));
}

core::AsyncResult<std::vector<core::StructureView>>
JiraClient::get_structure_views(std::uint64_t structure_id,
                                std::optional<std::uint64_t> view_id) const {
    const StructureApi api(*this);
    std::vector<core::StructureView> out;
    // A given view id takes the single-view path and yields a list of one; a view that cannot be
    // read is an error there, not an empty list.
    if (view_id) {
        auto view = co_await api.get<JiraStructureView>("/view/" + std::to_string(*view_id));
        if (!view)
            co_return core::fail(std::move(view).error());
        // The add-on finds a view by its id alone; one of another structure is not the one asked
        // for.
        if (view->structure_id != structure_id)
            co_return core::fail(core::CoreError::invalid_data(
                "view " + std::to_string(*view_id) + " belongs to structure " +
                std::to_string(view->structure_id) + " but " + std::to_string(structure_id) +
                " was requested"));
        out.push_back(view_of(std::move(*view)));
        co_return out;
    }
    // Without a view id the structure goes as a query parameter. A structure without views gives
    // an empty list and no error.
    auto listed = co_await api.get<JiraStructureViewListResponse>(
        "/view" + frame::Query().add("structureId", std::to_string(structure_id)).text());
    if (!listed)
        co_return core::fail(std::move(listed).error());
    out.reserve(listed->views.size());
    for (auto& view : listed->views)
        out.push_back(view_of(std::move(view)));
    co_return out;
}

core::AsyncResult<core::StructureView>
JiraClient::save_structure_view(core::SaveStructureViewInput input) const {
    ViewBody body;
    body.structure_id = input.structure_id;
    body.name = std::move(input.name);
    // An unset column list stays unset in the body. A set one is created before the loop, so that
    // zero columns still reach the add-on as an empty list.
    if (input.columns) {
        body.columns.emplace();
        for (const core::StructureViewColumn& column : *input.columns)
            body.columns->push_back(ViewColumnBody{column.field, column.formula, column.width});
        input.columns.reset();
    }
    body.group_by = std::move(input.group_by);
    body.sort_by = std::move(input.sort_by);
    body.filter = std::move(input.filter);
    const StructureApi api(*this);
    // Two statements: GCC 12 miscompiles co_await inside a conditional expression.
    core::Result<JiraStructureView> saved = core::fail(core::CoreError::other("unsent"));
    // The id decides between changing and creating: id 5 goes as PUT to "/view/5", no id as POST
    // to "/view". Exactly one branch runs, so the body is moved once, and either branch replaces
    // the "unsent" placeholder before it is tested.
    if (input.id)
        saved = co_await api.put<JiraStructureView>("/view/" + std::to_string(*input.id),
                                                    std::move(body));
    else
        saved = co_await api.post<JiraStructureView>("/view", std::move(body));
    if (!saved)
        co_return core::fail(std::move(saved).error());
    co_return view_of(std::move(*saved));
}

core::AsyncResult<core::ProviderResult<core::StructureGenerator>>
JiraClient::get_structure_generators(std::uint64_t structure_id) const {
    // The list's field is defaulted in its record, so a reply without "generators" reads as an
    // empty list and not as a parse failure.
    auto listed = co_await StructureApi(*this).get<JiraStructureGeneratorList>(
        structure_path(structure_id, "/generator"));
    if (!listed)
        co_return core::fail(std::move(listed).error());
    core::ProviderResult<core::StructureGenerator> out;
    out.items.reserve(listed->generators.size());
    for (auto& generator : listed->generators)
        out.items.push_back(generator_of(std::move(generator)));
    co_return out;
}

core::AsyncResult<core::StructureGenerator>
JiraClient::add_structure_generator(core::AddStructureGeneratorInput input) const {
    // The type and spec are moved out here, while the structure id is still read from the input
    // for the path below.
    GeneratorBody body{std::move(input.generator_type), std::move(input.spec)};
    auto added = co_await StructureApi(*this).post<JiraStructureGenerator>(
        structure_path(input.structure_id, "/generator"), std::move(body));
    if (!added)
        co_return core::fail(std::move(added).error());
    co_return generator_of(std::move(*added));
}

core::AsyncResult<void>
JiraClient::sync_structure_generator(core::SyncStructureGeneratorInput input) const {
    // The generator id is text and becomes one path segment, so it is encoded; a slash in it would
    // otherwise split the path. The body is an empty JSON object, as the call has nothing to say
    // beyond its path.
    co_return co_await StructureApi(*this).command(
        "POST",
        structure_path(input.structure_id,
                       "/generator/" + frame::percent_encode_segment(input.generator_id) + "/sync"),
        json::Object{});
}

core::AsyncResult<void>
JiraClient::update_structure_automation(core::UpdateStructureAutomationInput input) const {
    std::string tail = "/automation";
    // With automation id "a1" on structure 12 the path is "/structure/12/automation/a1"; without
    // an id it ends at "/automation". The id is encoded as a single segment, like a generator's.
    if (input.automation_id)
        tail += "/" + frame::percent_encode_segment(*input.automation_id);
    // The config is sent as the caller's own JSON with no record in between, and the reply is
    // dropped, so success tells nothing more than that the status was a success.
    co_return co_await StructureApi(*this).command("PUT", structure_path(input.structure_id, tail),
                                                   std::move(input.config));
}

core::AsyncResult<void> JiraClient::trigger_structure_automation(std::uint64_t structure_id) const {
    // Success means that the add-on accepted the request; nothing about the run itself is
    // returned, because command drops the reply.
    co_return co_await StructureApi(*this).command(
        "POST", structure_path(structure_id, "/automation/run"), json::Object{});
}

} // namespace tavrel::providers::jira

// The one shape of the catalogue's tools' arguments.
#include "executor/argument_shape.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/arguments.hpp"
#include "catalog/catalog.hpp"
#include "codec/record.hpp"
#include "codec/text_list.hpp"

namespace tavrel::executor {

namespace {

namespace json = codec::json;

// The members the argument records read that no input schema names: their own spellings where
// the schema shows an alias, the aliases where it shows the record's name, and the members
// agents are never shown (a budget, Jira's filters by state category). A record that reads a
// member by a new name adds it here, or a call's value for it is read over as one no tool takes.
constexpr std::string_view k_readers_own_names[] = {
    // Read by every tool that answers in chunks.
    "chunk", "budget",
    // get_issues
    "labelsOperator", "stateCategory",
    // link_issues
    "sourceIssueKey", "issueKey1", "source_key", "targetIssueKey", "issueKey2", "target_key",
    "linkType", "link_type",
    // get_users
    "userId", "user_id", "projectKey", "project_key", "includeInactive", "include_inactive",
    "startAt", "start_at", "maxResults", "max_results",
    // create_issue, update_issue
    "parentId", "parent", "customFields",
    // update_epic
    "epicKey", "key",
    // create_mr_comment
    "mrKey", "filePath", "file_path", "lineType", "line_type", "commitSha", "commit_sha",
    "discussionId", "discussion_id"};

struct Shape {
    std::vector<std::string> names;
    std::vector<json::ShapeMember> members;
    std::vector<json::ShapeOf> places;
    json::ReadShape shape;
};

// The array form's places as the records read as arguments give them, the widest of each, and
// the names some record reads as a list kept as text: read one element at a time, a long list
// costs its bytes and what it is read into, never a value an element.
struct RecordPlaces {
    std::mutex mutex;
    std::vector<json::ShapeOf> shapes;
    std::vector<std::string_view> kept_lists;
};

RecordPlaces& record_places() {
    static RecordPlaces places;
    return places;
}

// Every name of every schema and of the readers: one record names members another tool's
// schema shows (a shared record of a key and a budget), so the union is what is read.
const Shape& catalogue_shape() {
    static const Shape made = [] {
        Shape out;
        const auto add = [&out](std::string_view name) {
            if (std::find(out.names.begin(), out.names.end(), name) == out.names.end())
                out.names.emplace_back(name);
        };
        for (std::size_t row = 0; row < catalog::k_catalog_size; ++row) {
            if (const catalog::ToolInputSchema* schema =
                    catalog::find_input_schema(catalog::k_tool_facts[row].name))
                for (const auto& [name, property] : schema->properties)
                    add(name);
        }
        for (std::string_view name : k_readers_own_names)
            add(name);
        // The array form's places are each record's own, which the union's order is not: each
        // is built to the widest shape the records give it. Every record has added its places
        // and lists before main (each is read by read_record, whose every instance adds its
        // record's as the program starts); without them every element would be built whole.
        RecordPlaces& places = record_places();
        const std::lock_guard lock(places.mutex);
        // A list a record reads is read, whether or not a schema shows it.
        for (std::string_view name : places.kept_lists)
            add(name);
        for (const std::string& name : out.names)
            out.members.push_back(json::ShapeMember{
                name, std::ranges::find(places.kept_lists, name) != places.kept_lists.end()
                          ? &kept_place
                          : &codec::whole_shape});
        out.places = places.shapes;
        out.shape = json::ReadShape{json::ReadShape::Form::Record, out.members, &codec::whole_shape,
                                    out.places};
        return out;
    }();
    return made;
}

} // namespace

const json::ReadShape& scalar_place() {
    static const json::ReadShape shape{json::ReadShape::Form::Scalar, {}, nullptr};
    return shape;
}

const json::ReadShape& kept_place() {
    static const json::ReadShape shape{json::ReadShape::Form::Text, {}, nullptr};
    return shape;
}

namespace {

// The shape a place takes where two records give it `a` and `b`. Kept text outranks the others:
// every other reader is handed the value built again from it (ArgsSource), at the cost of its
// text besides, and a list of texts costs its bytes. A scalar's and a whole reader's: whole.
json::ShapeOf wider_place(json::ShapeOf a, json::ShapeOf b) {
    if (a == b)
        return a;
    if (a == &kept_place || b == &kept_place)
        return &kept_place;
    return &codec::whole_shape;
}

} // namespace

void add_argument_places(std::span<const json::ShapeOf> places) {
    RecordPlaces& known = record_places();
    const std::lock_guard lock(known.mutex);
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i == known.shapes.size())
            known.shapes.push_back(places[i]);
        else
            known.shapes[i] = wider_place(known.shapes[i], places[i]);
    }
}

void add_kept_lists(std::span<const std::string_view> names) {
    RecordPlaces& known = record_places();
    const std::lock_guard lock(known.mutex);
    for (std::string_view name : names)
        if (std::ranges::find(known.kept_lists, name) == known.kept_lists.end())
            known.kept_lists.push_back(name);
}

const json::ReadShape* arguments_shape(std::string_view tool) {
    if (catalog::find_tool_facts(tool) == nullptr)
        return nullptr;
    return &catalogue_shape().shape;
}

} // namespace tavrel::executor

// The tools' lists of texts (labels, assignees, components, reviewers, participants) read two
// ways: from arguments built whole (short ones), and from long ones read by the catalogue's shape,
// which keeps the list as its text and reads it one item at a time. Every tool that takes such a
// list must hand its provider the same list and refuse the same values with the same words either
// way.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "codec/text_list.hpp"
#include "core/issue_inputs.hpp"
#include "core/meeting.hpp"
#include "core/merge_request_inputs.hpp"
#include "core/structure.hpp"
#include "executor/argument_shape.hpp"
#include "executor/dispatch_support.hpp"
#include "executor/executor.hpp"
#include "support/fake_providers.hpp"

namespace labels_reading_test {
namespace {

namespace json = tavrel::codec::json;
using tavrel::codec::TextList;
using tavrel::testing::CallScript;
using tavrel::testing::error_text;
using tavrel::testing::FakeMeetingNotes;
using tavrel::testing::FakeProvider;
using tavrel::testing::run_sync;

using Labels = std::optional<std::vector<std::string>>;

// What one call did: its answer or error, the provider operations it reached, and the list the
// first of them was handed (none when it was handed no list).
struct Outcome {
    std::string answer;
    std::vector<std::string> ops;
    Labels labels;
};

Labels listed(const std::optional<TextList>& labels) {
    return labels ? Labels(labels->strings()) : std::nullopt;
}

Labels listed(const TextList& labels) {
    return labels.strings();
}

Labels listed(const tavrel::core::RowIds& ids) {
    std::vector<std::string> out;
    for (std::uint64_t id : ids)
        out.push_back(std::to_string(id));
    return out;
}

struct Tool {
    const char* name;
    // The arguments, `%` standing for the list's value.
    const char* args;
    Labels (*labels)(const CallScript&);
    // The member `%` is the value of.
    const char* member = "labels";
};

using tavrel::core::CreateIssueInput;
using tavrel::core::CreateMergeRequestInput;
using tavrel::core::MeetingNotesFilter;
using tavrel::core::UpdateIssueInput;

const CreateIssueInput& created(const CallScript& p) {
    return p.arg<CreateIssueInput>("create_issue");
}
const UpdateIssueInput& updated(const CallScript& p) {
    return std::get<1>(p.args<std::string, UpdateIssueInput>("update_issue"));
}

const Tool k_tools[] = {
    {"get_issues", R"({"state":"open","labels":%,"limit":5})",
     [](const CallScript& p) {
         return listed(p.arg<tavrel::core::IssueFilter>("get_issues").labels);
     }},
    {"create_issue", R"({"title":"T","labels":%})",
     [](const CallScript& p) {
         return Labels(p.arg<tavrel::core::CreateIssueInput>("create_issue").labels.strings());
     }},
    {"create_epic", R"({"title":"T","labels":%,"goalId":"G2"})",
     [](const CallScript& p) {
         return Labels(p.arg<tavrel::core::CreateIssueInput>("create_issue").labels.strings());
     }},
    {"update_issue", R"({"key":"K-1","labels":%})",
     [](const CallScript& p) {
         return listed(
             std::get<1>(p.args<std::string, tavrel::core::UpdateIssueInput>("update_issue"))
                 .labels);
     }},
    {"update_epic", R"({"epicKey":"K-1","labels":%})",
     [](const CallScript& p) {
         return listed(
             std::get<1>(p.args<std::string, tavrel::core::UpdateIssueInput>("update_issue"))
                 .labels);
     }},
    {"get_merge_requests", R"({"labels":%})",
     [](const CallScript& p) {
         return listed(p.arg<tavrel::core::MergeRequestFilter>("get_merge_requests").labels);
     }},
    {"create_issue", R"({"title":"T","assignees":%})",
     [](const CallScript& p) { return listed(created(p).assignees); }, "assignees"},
    {"create_issue", R"({"title":"T","components":%,"labels":["l"]})",
     [](const CallScript& p) { return listed(created(p).components); }, "components"},
    {"create_epic", R"({"title":"T","assignees":%,"goalId":"G2"})",
     [](const CallScript& p) { return listed(created(p).assignees); }, "assignees"},
    {"update_issue", R"({"key":"K-1","assignees":%})",
     [](const CallScript& p) { return listed(updated(p).assignees); }, "assignees"},
    {"update_issue", R"({"key":"K-1","components":%,"title":"t"})",
     [](const CallScript& p) { return listed(updated(p).components); }, "components"},
    {"update_epic", R"({"epicKey":"K-1","assignees":%})",
     [](const CallScript& p) { return listed(updated(p).assignees); }, "assignees"},
    {"create_merge_request",
     R"({"title":"T","source_branch":"s","target_branch":"t","reviewers":%})",
     [](const CallScript& p) {
         return listed(p.arg<CreateMergeRequestInput>("create_merge_request").reviewers);
     },
     "reviewers"},
    {"get_meeting_notes", R"({"participants":%,"limit":3})",
     [](const CallScript& p) {
         return listed(p.arg<MeetingNotesFilter>("get_meeting_notes").participants);
     },
     "participants"},
    {"search_meeting_notes", R"({"query":"q","participants":%})",
     [](const CallScript& p) {
         return listed(std::get<1>(p.args<std::string, MeetingNotesFilter>("search_meeting_notes"))
                           .participants);
     },
     "participants"},
    {"create_merge_request", R"({"title":"T","source_branch":"s","target_branch":"t","labels":%})",
     [](const CallScript& p) {
         return Labels(
             p.arg<tavrel::core::CreateMergeRequestInput>("create_merge_request").labels.strings());
     }},
    {"update_merge_request", R"({"key":"!1","labels":%})",
     [](const CallScript& p) {
         return listed(std::get<1>(p.args<std::string, tavrel::core::UpdateMergeRequestInput>(
                                       "update_merge_request"))
                           .labels);
     }},
    // The array form, where the list's place is read by other tools' records as a text, a
    // number or a value of any kind.
    {"get_issues", R"([null,null,null,%,null,null,null,null,null,null,null,null,null])",
     [](const CallScript& p) {
         return listed(p.arg<tavrel::core::IssueFilter>("get_issues").labels);
     }},
    {"create_issue", R"(["T","d",%,[],null,null,false,null,null,[]])",
     [](const CallScript& p) { return listed(created(p).labels); }},
    {"create_issue", R"(["T","d",[],%,null,null,false,null,null,[]])",
     [](const CallScript& p) { return listed(created(p).assignees); }},
    {"get_merge_requests", R"([null,null,%,null,null,null,null,null,null,null])",
     [](const CallScript& p) {
         return listed(p.arg<tavrel::core::MergeRequestFilter>("get_merge_requests").labels);
     }},
    {"create_merge_request", R"(["T","d","s","t",false,[],%])",
     [](const CallScript& p) {
         return listed(p.arg<CreateMergeRequestInput>("create_merge_request").reviewers);
     }},
    {"get_meeting_notes", R"([null,null,%,null,null,null])",
     [](const CallScript& p) {
         return listed(p.arg<MeetingNotesFilter>("get_meeting_notes").participants);
     }},
};

std::string with_labels(std::string_view args, std::string_view labels) {
    std::string out(args);
    const std::size_t at = out.find('%');
    if (at != std::string::npos)
        out.replace(at, 1, labels);
    return out;
}

// The call's arguments read as a server reads them, whole or by the tool's shape; the provider
// answers nothing, so each call ends at its first operation.
Outcome call(const Tool& tool, const std::string& args, bool shaped) {
    json::ParseOptions options;
    options.lone_surrogates_as_replacement = true;
    const json::ReadShape* shape = shaped ? tavrel::executor::arguments_shape(tool.name) : nullptr;
    options.shape = shape;
    auto read = json::parse_by_place(args, options);
    EXPECT_TRUE(read) << args;
    if (!read)
        return {};
    // Read by the shape, the list is its text, whatever it is: the object form's member, and
    // the array form's element at the place of `%`.
    if (const json::Value* labels = read->value.find(tool.member); labels != nullptr && shaped) {
        EXPECT_TRUE(labels->is_string()) << args;
    }
    if (const std::string_view form = tool.args;
        read->value.is_array() && shaped && form.find('%') != std::string_view::npos) {
        std::size_t place = 0;
        int depth = 0;
        for (std::size_t i = 0; i < form.find('%'); ++i) {
            depth += form[i] == '[' ? 1 : form[i] == ']' ? -1 : 0;
            place += form[i] == ',' && depth == 1 ? 1 : 0;
        }
        EXPECT_TRUE(read->value.as_array().at(place).is_string()) << args;
    }
    const tavrel::executor::JsonArguments given(read->value, read->elements, shape);
    FakeProvider provider;
    FakeMeetingNotes notes;
    const bool meeting = std::string_view(tool.name).find("meeting") != std::string_view::npos;
    const CallScript& script = meeting ? notes.script : provider.script;
    const std::string answer =
        meeting
            ? error_text(run_sync(tavrel::executor::execute_meeting_tool(tool.name, given, notes)))
            : error_text(run_sync(tavrel::executor::execute_tool(tool.name, given, provider)));
    Outcome out{answer, script.ops(), std::nullopt};
    if (!out.ops.empty())
        out.labels = tool.labels(script);
    return out;
}

// The labels' values: lists of every length, items with escapes, non-ASCII and lone surrogates,
// items of every wrong kind at the first and a later place, and values that are no list.
const char* const k_labels[] = {
    R"(["bug","ui"])",
    R"([])",
    R"(["one"])",
    R"([ "spaced" ,	"out" ])",
    R"(["", "x", ""])",
    R"(["tab\there","quote\"d","back\\slash","\u00e9t\u00e9","Ärger","😀","\ud83d\ude00"])",
    R"(["lone \ud800 half"])",
    R"(["bug","bug","BUG"])",
    R"([5])",
    R"(["a",5])",
    R"(["a","b",null])",
    R"(["a",true])",
    R"(["a",-1.5e3])",
    R"(["a",["b"]])",
    R"(["a",{"b":["c"]}])",
    R"([[]])",
    R"(null)",
    R"("bug")",
    R"("[\"bug\"]")",
    R"(7)",
    R"(false)",
    R"({"name":"bug"})",
    R"({})",
};

// Each value as `tool`'s list, read whole and read by the shape: the same answer, operations and
// list either way. How many reached the provider with a list that is not empty.
std::size_t kept_reads_as_built(const Tool& tool, std::span<const char* const> values) {
    std::size_t reached = 0;
    for (const char* value : values) {
        const std::string args = with_labels(tool.args, value);
        SCOPED_TRACE(args);
        const Outcome whole = call(tool, args, false);
        const Outcome kept = call(tool, args, true);
        EXPECT_EQ(kept.answer, whole.answer);
        EXPECT_EQ(kept.ops, whole.ops);
        EXPECT_EQ(kept.labels, whole.labels);
        reached += kept.labels && !kept.labels->empty() ? 1 : 0;
    }
    return reached;
}

TEST(LabelsReading, KeptTextReadsAsTheBuiltList) {
    for (const Tool& tool : k_tools) {
        (void)kept_reads_as_built(tool, k_labels);
        // A list the tool takes reaches the provider with its items as given (an epic's labels
        // gain its own besides).
        const Outcome plain = call(tool, with_labels(tool.args, R"(["bug","ui"])"), true);
        ASSERT_TRUE(plain.labels) << tool.name << " " << tool.member << " " << plain.answer;
        ASSERT_GE(plain.labels->size(), 2U) << tool.name << " " << tool.member;
        EXPECT_EQ(
            Labels(std::vector<std::string>(plain.labels->begin(), plain.labels->begin() + 2)),
            Labels({"bug", "ui"}))
            << tool.name << " " << tool.member;
    }
}

// Lists of numbers are kept as their text too, and read from it as they are built whole: the
// rows of a structure's values, the rows moved, in either form.
TEST(LabelsReading, KeptNumbersReadAsTheBuiltList) {
    const Tool tools[] = {
        {"get_structure_values", R"({"structureId":1,"rows":%,"columns":["summary"]})",
         [](const CallScript& p) {
             return listed(p.arg<tavrel::core::StructureValuesInput>("get_structure_values").rows);
         },
         "rows"},
        {"get_structure_values", R"([1,%,["summary"]])",
         [](const CallScript& p) {
             return listed(p.arg<tavrel::core::StructureValuesInput>("get_structure_values").rows);
         }},
        {"move_structure_rows", R"({"structureId":1,"rowIds":%,"under":0})",
         [](const CallScript& p) {
             return listed(std::get<1>(p.args<std::uint64_t, tavrel::core::MoveStructureRowsInput>(
                                           "move_structure_rows"))
                               .row_ids);
         },
         "rowIds"},
    };
    const char* const values[] = {"[1,2,3]",
                                  "[]",
                                  "[18446744073709551615]",
                                  "[18446744073709551616]",
                                  "[-1]",
                                  R"(["7"])",
                                  "[1.5]",
                                  "[1,null]",
                                  "[1,[2]]",
                                  R"([1,{"a":2}])",
                                  "null",
                                  R"("1,2")",
                                  "7",
                                  "{}"};
    std::size_t read = 0;
    for (const Tool& tool : tools)
        read += kept_reads_as_built(tool, values);
    EXPECT_GE(read, 6U);
}

// Lists of values each read into a record of its own (a structure's columns, the rows to add)
// are kept as their text and read one value at a time: the same records reach the provider, and
// the first entry that does not read is refused in the same words.
TEST(LabelsReading, KeptEntriesReadAsTheBuiltList) {
    const Tool tools[] = {
        {"get_structure_values", R"({"structureId":1,"rows":[1],"columns":%})",
         [](const CallScript& p) {
             std::vector<std::string> fields;
             for (const auto& column :
                  p.arg<tavrel::core::StructureValuesInput>("get_structure_values").columns)
                 fields.push_back(column.field.value_or("") + "/" + column.id.value_or(""));
             return Labels(fields);
         },
         "columns"},
        {"add_structure_rows", R"({"structureId":1,"items":%})",
         [](const CallScript& p) {
             std::vector<std::string> items;
             for (const auto& item :
                  std::get<1>(p.args<std::uint64_t, tavrel::core::AddStructureRowsInput>(
                                  "add_structure_rows"))
                      .items)
                 items.push_back(item.item_id + "/" + item.item_type);
             return Labels(items);
         },
         "items"},
    };
    const char* const values[] = {R"(["summary","status"])",
                                  R"([{"id":"c1","field":"summary"},"{\"id\":\"c2\"}"])",
                                  R"([{"itemId":"10001","itemType":"issue"},"10002"])",
                                  "[]",
                                  "[0,0,0]",
                                  R"(["ok",5])",
                                  R"(["ok",{"width":"wide"}])",
                                  R"(["{not json"])",
                                  "[[1]]",
                                  "null",
                                  R"("summary")",
                                  "{}"};
    std::size_t reached = 0;
    for (const Tool& tool : tools)
        reached += kept_reads_as_built(tool, values);
    EXPECT_GE(reached, 4U);
}

// The same argument given twice, the labels beside a fault of another argument, and the array
// form with a list beside a fault.
TEST(LabelsReading, OtherShapesOfArgumentsReadAlike) {
    struct Case {
        const char* tool;
        const char* args;
    };
    const Case cases[] = {
        {"get_issues", R"({"labels":["a"],"labels":["b"]})"},
        {"get_issues", R"({"labels":["a",1],"limit":0})"},
        {"get_issues", R"({"limit":"x","labels":["a",1]})"},
        {"get_issues", R"([null,null,null,["a","b"]])"},
        {"get_issues", R"([null,null,null,["a",2]])"},
        {"create_issue", R"({"labels":["a"]})"},
        {"create_issue", R"(["T","d",["l",3],[],null,null,false,null,null])"},
        {"update_epic", R"({"epicKey":"K-1","key":"K-2","labels":["a"]})"},
        {"get_merge_requests", R"({"labels":["a"],"chunk":"2"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Tool tool{c.tool, "", nullptr};
        const Outcome whole = call(tool, c.args, false);
        const Outcome kept = call(tool, c.args, true);
        EXPECT_EQ(kept.answer, whole.answer);
        EXPECT_EQ(kept.ops, whole.ops);
    }
}

// The words of the faults found in the kept text, as agents read them.
TEST(LabelsReading, FaultsOfAKeptListNameTheItem) {
    struct Case {
        const char* labels;
        const char* answer;
    };
    const Case cases[] = {
        {R"(["a",5])", "Invalid data: invalid get_issues params: 'labels': item 2: invalid "
                       "type: integer `5`, expected a string"},
        {R"([null])", "Invalid data: invalid get_issues params: 'labels': item 1: invalid type: "
                      "null, expected a string"},
        {R"(["a","b",{"c":1}])", "Invalid data: invalid get_issues params: 'labels': item 3: "
                                 "invalid type: map, expected a string"},
        {R"("bug")", "Invalid data: invalid get_issues params: 'labels': invalid type: string "
                     "\"bug\", expected a list of strings"},
    };
    const Tool tool{"get_issues", R"({"labels":%})", nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labels);
        EXPECT_EQ(call(tool, with_labels(tool.args, c.labels), true).answer, c.answer);
    }
}

} // namespace
} // namespace labels_reading_test

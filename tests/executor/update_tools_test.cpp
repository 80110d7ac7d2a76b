// update_issue and update_epic: arguments, the update record, goal labels and custom fields.
#include "executor/issue_writes.hpp"

#include <gtest/gtest.h>

#include "executor/format_output.hpp"
#include "log/log.hpp"
#include "support/fake_providers.hpp"
#include "support/files.hpp"

namespace update_tools_test {
namespace {

using namespace tavrel::executor;
using tavrel::core::CoreError;
using tavrel::core::Issue;
using tavrel::core::UpdateIssueInput;
using tavrel::testing::FakeProvider;
using tavrel::testing::run_sync;
namespace json = tavrel::codec::json;
namespace log = tavrel::log;

using Labels = std::vector<std::string>;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// The starting point of the expected answers. Title "T" and state "open" matter beyond filling the
// record: a case that asks for "closed" and gets this issue back must be told that the state is
// "open".
Issue issue(std::string key, Labels labels = {}) {
    Issue i;
    i.key = std::move(key);
    i.title = "T";
    i.state = "open";
    i.source = "fake";
    i.labels = std::move(labels);
    return i;
}

// The issue as a provider that made every change of `input` gives it back.
Issue applied(Issue i, const UpdateIssueInput& input) {
    // Priority, parent, components and markdown are not carried over to the answer. Cases that set
    // them still pass with it, so the handler does not take their absence from the issue for a
    // missed change.
    if (input.title)
        i.title = *input.title;
    if (input.description)
        i.description = input.description;
    if (input.state)
        i.state = *input.state;
    if (input.labels)
        i.labels = input.labels->strings();
    // A list that is present but empty clears the assignees, which is not the same as no list at
    // all. The name goes into the second field of User, the one that reports of missed assignees
    // quote.
    if (input.assignees) {
        i.assignees.clear();
        for (const std::string& name : input.assignees->strings())
            i.assignees.push_back(tavrel::core::User{"id-" + name, name, {}, {}, {}});
    }
    return i;
}

// The record is the second argument of the update_issue operation and the key is the first.
// handle_update_epic writes through the same operation, so these two helpers serve both handlers.
const UpdateIssueInput& update_of(const FakeProvider& p) {
    return std::get<1>(p.script.args<std::string, UpdateIssueInput>("update_issue"));
}
const std::string& key_of(const FakeProvider& p) {
    return std::get<0>(p.script.args<std::string, UpdateIssueInput>("update_issue"));
}

using Handler = tavrel::core::AsyncResult<ToolOutput> (*)(const tavrel::core::Provider&,
                                                          JsonArguments);

TEST(UpdateIssueTool, UpdateRecordFromArguments) {
    UpdateIssueInput only_key;
    UpdateIssueInput not_markdown;
    // The full case passes markdown as true, and its positional twin passes null, yet both match a
    // record that leaves the field alone. The default therefore already stands for true, and only
    // false has to be set.
    not_markdown.markdown = false;
    not_markdown.priority = "2";
    UpdateIssueInput full;
    full.title = "New";
    full.description = "D";
    full.state = "closed";
    full.labels = Labels{"a"};
    full.assignees = Labels{"ann"};
    full.priority = "High";
    full.parent_id = "P-1";
    // An empty list is kept as given and differs from no list, so the record must hold it for the
    // comparison to succeed.
    full.components = Labels{};
    UpdateIssueInput float_priority;
    // A priority that is not a string goes on as its JSON text: 2 becomes "2", 3.0 stays "3.0"
    // with its fraction, and an object becomes its whole literal.
    float_priority.priority = "3.0";
    UpdateIssueInput object_priority;
    object_priority.priority = R"({"name":"High"})";
    UpdateIssueInput in_review;
    in_review.state = "In Review";

    struct Case {
        const char* args;
        UpdateIssueInput input;
    };
    // An array gives the arguments by position, with null for one left out, so the third and
    // fourth rows describe the same update and must yield the same record. The unknown field in
    // the third row is passed over, and a null title counts as no title.
    const Case cases[] = {
        {R"({"key":"K-1"})", only_key},
        {R"({"key":"K-1","markdown":false,"priority":2})", not_markdown},
        {R"({"key":"K-1","title":"New","description":"D","state":"closed","labels":["a"],
             "assignees":["ann"],"priority":"High","parentId":"P-1","markdown":true,
             "components":[],"unknown":1})",
         full},
        {R"(["K-1","New","D","closed",["a"],["ann"],"High","P-1",null,[]])", full},
        {R"({"key":"K-1","priority":3.0,"title":null})", float_priority},
        {R"({"key":"K-1","priority":{"name":"High"}})", object_priority},
        // A status of the tracker's own is the provider's to take or refuse.
        {R"({"key":"K-1","state":"In Review"})", in_review},
        // An empty state leaves the state as it is, as agents mean it.
        {R"({"key":"K-1","state":""})", only_key},
        {R"(["K-1",null,null,"",null,null,null,null,null,null])", only_key},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        // The answer has to show the changes, because the handler compares it with what was asked.
        // A bare issue with title "T" would fail the full case, which asks for "New".
        provider.script.answer("update_issue", applied(issue("K-1"), c.input));
        auto r = run_sync(handle_update_issue(provider, parse(c.args)));
        ASSERT_TRUE(r) << c.args << ": " << r.error().to_string();
        EXPECT_EQ(*r, ToolOutput(ToolOutput::IssueDocument{applied(issue("K-1"), c.input)}))
            << c.args;
        EXPECT_EQ(key_of(provider), "K-1");
        EXPECT_EQ(update_of(provider), c.input) << c.args;
        // One operation and nothing around it: the issue is not read first, and no custom fields
        // are set when none were given.
        EXPECT_EQ(provider.script.ops(), std::vector<std::string>{"update_issue"}) << c.args;
    }
}

TEST(UpdateTools, RefusedArguments) {
    struct Case {
        Handler handler;
        const char* args;
        const char* message;
    };
    // Nulls count towards the length of an array: nine elements are one too few for update_issue,
    // which wants exactly ten, and ten are one too many for update_epic. The epic tool takes key
    // in place of epicKey, so giving both is a duplicate, even though E-1 and E-2 differ.
    const Case cases[] = {
        {handle_update_issue, "null",
         "invalid update_issue params: invalid type: null, expected an object of arguments"},
        {handle_update_issue, R"({"title":"x"})",
         "invalid update_issue params: missing field `key` (a string)"},
        {handle_update_issue, R"({"key":null})",
         "invalid update_issue params: 'key': invalid type: null, expected a string"},
        {handle_update_issue, R"({"key":"K","labels":"a"})",
         "invalid update_issue params: 'labels': invalid type: string \"a\", expected a list of "
         "strings"},
        {handle_update_issue, R"({"key":"K","markdown":"yes"})",
         "invalid update_issue params: 'markdown': invalid type: string \"yes\", expected true or "
         "false"},
        {handle_update_issue, R"(["K",null,null,null,null,null,null,null,null])",
         "invalid update_issue params: invalid length 9, expected 10 elements: `key`, `title`, "
         "`description`, `state`, `labels`, `assignees`, `priority`, `parentId`, `markdown`, "
         "`components`"},
        {handle_update_epic, "null",
         "invalid update_epic params: invalid type: null, expected an object of arguments"},
        {handle_update_epic, R"({"title":"x"})",
         "invalid update_epic params: missing field `epicKey` (a string)"},
        {handle_update_epic, R"({"key":"E-1","epicKey":"E-2"})",
         "invalid update_epic params: duplicate field `epicKey` (given as `key` and as `epicKey`)"},
        {handle_update_epic, R"({"epicKey":"E-1","goalId":3})",
         "invalid update_epic params: 'goalId': invalid type: integer `3`, expected a string"},
        {handle_update_epic, R"(["E-1",null,null,null,null,null,null,null,null,null])",
         "invalid update_epic params: invalid length 10, expected at most 9 elements: `epicKey`, "
         "`title`, `description`, `state`, `goalId`, `labels`, `assignees`, `priority`, "
         "`markdown`"},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        auto r = run_sync(c.handler(provider, parse(c.args)));
        ASSERT_FALSE(r) << c.args;
        EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidData));
        EXPECT_EQ(r.error().message(), c.message) << c.args;
        // The arguments are read in full before the provider is touched, so a refusal leaves
        // nothing half done.
        EXPECT_TRUE(provider.script.calls().empty()) << c.args;
    }
}

TEST(UpdateTools, CustomFields) {
    struct Case {
        const char* args;
        // Absence has two levels here: nullopt means that the record carries no custom fields,
        // while a JSON null means that the caller wrote null and the record passes it on.
        std::optional<json::Value> custom_fields;
        std::optional<std::vector<json::Value>> set;
    };
    const json::Value one_field = parse(R"({"id":"cf_1","value":5})");
    // Custom fields can travel twice. The record takes them as given, whatever their shape, and a
    // list with elements goes through set_custom_fields as well; null, an object or an empty list
    // stops at the record. The elements are not checked at this level, so "x" goes along with the
    // proper field.
    const Case cases[] = {
        {R"({"key":"K-1"})", std::nullopt, std::nullopt},
        {R"({"key":"K-1","customFields":null})", json::Value(), std::nullopt},
        {R"({"key":"K-1","customFields":[]})", parse("[]"), std::nullopt},
        {R"({"key":"K-1","customFields":{"cf_1":5}})", parse(R"({"cf_1":5})"), std::nullopt},
        {R"({"key":"K-1","customFields":[{"id":"cf_1","value":5},"x"]})",
         parse(R"([{"id":"cf_1","value":5},"x"])"),
         std::vector<json::Value>{one_field, json::Value("x")}},
    };
    for (Handler handler : {handle_update_issue, handle_update_epic}) {
        for (const auto& c : cases) {
            FakeProvider provider;
            provider.script.answer("update_issue", issue("K-1"));
            // Scripted even for the cases that expect no such call, so that a needless one is
            // caught by its count and not mixed up with a failure of the operation.
            provider.script.answer_ok("set_custom_fields");
            auto r = run_sync(handler(provider, parse(c.args)));
            ASSERT_TRUE(r) << c.args << ": " << r.error().to_string();
            EXPECT_TRUE(r->holds<ToolOutput::IssueDocument>()) << c.args;
            EXPECT_EQ(update_of(provider).custom_fields, c.custom_fields) << c.args;
            ASSERT_EQ(provider.script.count("set_custom_fields"), c.set ? 1u : 0u) << c.args;
            if (c.set) {
                const auto& [key, fields] =
                    provider.script.args<std::string, std::vector<json::Value>>(
                        "set_custom_fields");
                EXPECT_EQ(key, "K-1");
                EXPECT_EQ(fields, *c.set);
            }
        }
    }
}

TEST(UpdateTools, CustomFieldsFailureIsStatedInTheAnswer) {
    struct Case {
        Handler handler;
        const char* warning;
    };
    const Case cases[] = {
        {handle_update_issue, "Failed to set custom fields on updated issue"},
        {handle_update_epic, "Failed to set custom fields on updated epic"},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("update_issue", issue("K-1"));
        provider.script.fail("set_custom_fields", CoreError::invalid_data("no field cf_9"));
        // The capture must exist before the handler runs, since the events read below are those
        // logged while it is in place.
        log::Capture capture;
        auto r =
            run_sync(c.handler(provider, parse(R"({"key":"K-1","customFields":[{"id":"cf_9"}]})")));
        ASSERT_TRUE(r) << r.error().to_string();

        auto rendered = format_tool_output(ToolOutput::IssueDocument{issue("K-1")});
        ASSERT_TRUE(rendered);
        // By the time the custom fields fail the update has been made, so the call still succeeds.
        // The answer turns from an IssueDocument into Text: the issue as it would have been
        // rendered, a blank line, then the warning with the error after a colon.
        EXPECT_EQ(*r, ToolOutput(ToolOutput::Text{*rendered + "\n\n" + c.warning +
                                                  ": Invalid data: no field cf_9"}));

        std::size_t warnings = 0;
        // Events of other levels are skipped, so further logging does not upset the count. The log
        // keeps apart what the answer joins: the message is the fixed sentence, and the error goes
        // into a field of its own.
        for (const auto& e : capture.events()) {
            if (e.level != log::Level::Warn)
                continue;
            ++warnings;
            EXPECT_EQ(e.target, "tavrel_executor::executor");
            EXPECT_EQ(e.message, c.warning);
            EXPECT_EQ(e.fields, (std::vector<std::pair<std::string, std::string>>{
                                    {"error", "Invalid data: no field cf_9"}}));
        }
        EXPECT_EQ(warnings, 1u);
    }
}

// An update is checked against the issue the provider gives back: a change it does not show
// fails the call and is named, whether the provider dropped it or the service ignored it; what a
// service only spells its own way (a status of its own for a state, labels in other letters or
// order, assignees by their e-mail) is no missed change.
TEST(UpdateTools, AChangeTheIssueGivenBackDoesNotShowFailsTheCall) {
    tavrel::core::User ann{"557058:1", "ann", "Ann Lee", "ann@x.io", {}};
    struct Case {
        const char* what;
        Handler handler;
        const char* args;
        Issue answer;
        std::string missed; // empty: the update stands
    };
    Issue found_a_bug = issue("K-1");
    found_a_bug.title = "Found a bug";
    Issue done = issue("K-1");
    done.state = "Done";
    Issue closed_upper = issue("K-1");
    closed_upper.state = "CLOSED";
    Issue in_review = issue("K-1");
    in_review.state = "In Review";
    Issue resolved = issue("K-1");
    resolved.state = "Resolved";
    Issue trimmed = issue("K-1");
    trimmed.title = "New";
    Issue labelled = issue("K-1", {"API", "backend"});
    Issue assigned = issue("K-1");
    assigned.assignees = {ann};
    // States are judged loosely: "open" given back for "closed" is a miss, but "Done" for "closed"
    // or "In Review" for "Start review" is not. Labels are compared without regard to order or
    // case, so ["backend", "api"] is met by ["API", "backend"], and asking for "ui" too fails with
    // both lists quoted whole. A report puts the value found first and the value asked for second.
    const Case cases[] = {
        {"title ignored", handle_update_issue, R"({"key":"K-1","title":"New"})", found_a_bug,
         "title is \"Found a bug\", not \"New\""},
        {"title ignored on an epic", handle_update_epic, R"({"epicKey":"K-1","title":"New"})",
         found_a_bug, "title is \"Found a bug\", not \"New\""},
        {"blanks around the title", handle_update_issue, R"({"key":"K-1","title":" New\n"})",
         trimmed, ""},
        {"state not changed", handle_update_issue, R"({"key":"K-1","state":"closed"})",
         issue("K-1"), "state is \"open\", not \"closed\""},
        {"a status of the service's own", handle_update_issue, R"({"key":"K-1","state":"closed"})",
         done, ""},
        {"a state in other letters", handle_update_issue, R"({"key":"K-1","state":"closed"})",
         closed_upper, ""},
        // A tracker's own status is reached by a transition's or a category's name as well as by
        // its own, so only the provider's move can judge it.
        {"a status by a transition's name", handle_update_issue,
         R"({"key":"K-1","state":"Start review"})", in_review, ""},
        {"a status by a category's word", handle_update_issue, R"({"key":"K-1","state":"done"})",
         resolved, ""},
        {"labels in other letters and order", handle_update_issue,
         R"({"key":"K-1","labels":["backend","api"]})", labelled, ""},
        {"a label dropped", handle_update_issue, R"({"key":"K-1","labels":["backend","api","ui"]})",
         labelled, "labels are [\"API\", \"backend\"], not [\"backend\", \"api\", \"ui\"]"},
        {"assignees by id, name and e-mail", handle_update_issue,
         R"({"key":"K-1","assignees":["ANN@x.io"]})", assigned, ""},
        {"assignees ignored", handle_update_issue, R"({"key":"K-1","assignees":["ann","bo"]})",
         assigned, "assignees are [\"ann\"], not [\"ann\", \"bo\"]"},
        {"assignees not cleared", handle_update_issue, R"({"key":"K-1","assignees":[]})", assigned,
         "assignees are [\"ann\"], not []"},
        {"two changes missed", handle_update_issue,
         R"({"key":"K-1","title":"New","state":"closed"})", found_a_bug,
         "title is \"Found a bug\", not \"New\"; state is \"open\", not \"closed\""},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("update_issue", c.answer);
        auto r = run_sync(c.handler(provider, parse(c.args)));
        if (c.missed.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
            // An accepted difference is not papered over: the issue comes back just as the
            // provider gave it, with "Done" where "closed" was asked.
            EXPECT_EQ(*r, ToolOutput(ToolOutput::IssueDocument{c.answer})) << c.what;
            continue;
        }
        ASSERT_FALSE(r) << c.what;
        // The check does not stop at the first miss: the last case names the title and then the
        // state, joined by a semicolon.
        EXPECT_EQ(r.error().to_string(), "Not every change to K-1 took effect: " + c.missed)
            << c.what;
    }

    // The custom fields are set all the same, and their failure follows the changes missed.
    FakeProvider provider;
    provider.script.answer("update_issue", found_a_bug);
    provider.script.fail("set_custom_fields", CoreError::invalid_data("no field cf_9"));
    auto r = run_sync(handle_update_issue(
        provider, parse(R"({"key":"K-1","title":"New","customFields":[{"id":"cf_9"}]})")));
    // The same failure of the custom fields is a warning inside a successful answer when the
    // update itself was complete. Here the missed title already fails the call, so it becomes a
    // second sentence of the error.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Not every change to K-1 took effect: title is \"Found a bug\", not \"New\". "
              "Failed to set custom fields on updated issue: Invalid data: no field cf_9");
}

// A provider's refusal of an argument, before it sent anything, is told as the tool's own
// refusals are, under the tool's name; nothing is set after it.
TEST(UpdateTools, AProvidersRefusalIsToldInTheToolsWords) {
    struct Case {
        Handler handler;
        const char* args;
        const char* text;
    };
    const Case cases[] = {
        {handle_update_issue, R"({"key":"K-1","state":"purple","customFields":[1]})",
         "Invalid data: invalid update_issue params: 'state': invalid value: string \"purple\", "
         "expected `open` or `closed`"},
        {handle_update_epic, R"({"epicKey":"K-1","state":"purple","customFields":[1]})",
         "Invalid data: invalid update_epic params: 'state': invalid value: string \"purple\", "
         "expected `open` or `closed`"},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        // The provider's text starts at the field and does not name a tool. The handler puts its
        // own "invalid update_issue params:" or "invalid update_epic params:" in front, so one
        // script gives two different texts.
        provider.script.fail("update_issue", CoreError::provider_refused_argument(
                                                 "'state': invalid value: string "
                                                 "\"purple\", expected `open` or `closed`"));
        auto r = run_sync(c.handler(provider, parse(c.args)));
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error().to_string(), c.text);
        // The mark of a provider's refusal survives the rewording, so it can be recognised without
        // reading the text.
        EXPECT_TRUE(r.error().is_refusal(CoreError::Refusal::ProviderArguments));
        // The arguments carry a list with an element on purpose: with no custom fields to set, a
        // count of zero would prove nothing.
        EXPECT_EQ(provider.script.count("set_custom_fields"), 0u);
    }
}

TEST(UpdateTools, ProviderFailures) {
    for (Handler handler : {handle_update_issue, handle_update_epic}) {
        FakeProvider provider;
        provider.script.fail("update_issue", CoreError::unauthorized("bad token"));
        auto r = run_sync(handler(provider, parse(R"({"key":"K-1","customFields":[1]})")));
        ASSERT_FALSE(r);
        // An error that is no refusal of an argument keeps its kind on the way through the
        // handler.
        EXPECT_TRUE(r.error().is(CoreError::Kind::Unauthorized));
        EXPECT_EQ(provider.script.count("set_custom_fields"), 0u);
    }

    // A goal makes the handler read the epic first, because the new label list is built from the
    // current one. When that read fails there is nothing to build on, so the error is returned and
    // no update is sent.
    FakeProvider epic;
    epic.script.fail("get_issue", CoreError::not_found("E-1"));
    auto r = run_sync(handle_update_epic(epic, parse(R"({"epicKey":"E-1","goalId":"G1"})")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Not found: E-1");
    EXPECT_EQ(epic.script.ops(), std::vector<std::string>{"get_issue"});
}

TEST(UpdateEpicTool, UpdateRecordFromArguments) {
    UpdateIssueInput only_key;
    UpdateIssueInput fields;
    fields.title = "T2";
    fields.state = "done";
    // Two labels that differ only in case are both expected in the record. Repeats are folded when
    // a goal is given, not on this plain path.
    fields.labels = Labels{"Api", "api"};
    fields.priority = "1";
    fields.markdown = false;
    struct Case {
        const char* args;
        UpdateIssueInput input;
    };
    // By position the goal is fifth and the labels sixth, so the last row's second null is the
    // missing goal; that is why the same single operation is expected of it.
    const Case cases[] = {
        {R"({"epicKey":"E-1"})", only_key},
        {R"({"key":"E-1"})", only_key},
        // parentId and components belong to update_issue only.
        {R"({"epicKey":"E-1","parentId":"P-1","components":["c"]})", only_key},
        {R"({"epicKey":"E-1","state":""})", only_key},
        // Without a goal the labels go as given, and the epic is not read.
        {R"({"epicKey":"E-1","title":"T2","state":"done","labels":["Api","api"],"priority":1,
             "markdown":false})",
         fields},
        {R"(["E-1","T2",null,"done",null,["Api","api"],null,1,false])", fields},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("update_issue", applied(issue("E-1"), c.input));
        auto r = run_sync(handle_update_epic(provider, parse(c.args)));
        ASSERT_TRUE(r) << c.args << ": " << r.error().to_string();
        EXPECT_EQ(*r, ToolOutput(ToolOutput::IssueDocument{applied(issue("E-1"), c.input)}));
        EXPECT_EQ(key_of(provider), "E-1");
        EXPECT_EQ(update_of(provider), c.input) << c.args;
        EXPECT_EQ(provider.script.ops(), std::vector<std::string>{"update_issue"}) << c.args;
    }
}

// With a goal, the labels given are added to the epic's own and do not replace them, so an empty
// list clears nothing. Among the epic's labels, "G1" and "g0" are dropped as goals, while "g10",
// "g7x", "goal", "g" and "gx" stay: the letter and a single digit must be the whole label.
TEST(UpdateEpicTool, GoalLabels) {
    struct Case {
        Labels current;
        const char* args;
        Labels sent;
    };
    // The list sent is built in order: the epic's labels less its goals, the new goal in lower
    // case, then the given labels not yet present. In the second row "G1" falls out, "backend" and
    // "g7x" stay, "g3" follows, "BACKEND" is already there as "backend", and "frontend" goes in
    // once.
    const Case cases[] = {
        {{"G1", "backend", "g7x"}, R"({"epicKey":"E-1","goalId":"G3"})", {"backend", "g7x", "g3"}},
        {{"G1", "backend", "g7x"},
         R"({"epicKey":"E-1","goalId":"G3","labels":["BACKEND","frontend","frontend"]})",
         {"backend", "g7x", "g3", "frontend"}},
        {{"G3", "api"}, R"({"epicKey":"E-1","goalId":"G3"})", {"api", "g3"}},
        {{"G2", "q4-okr"}, R"({"epicKey":"E-1","goalId":"Q4-OKR"})", {"q4-okr"}},
        {{}, R"({"epicKey":"E-1","goalId":"G5"})", {"g5"}},
        {{"ui", "g0", "g10", "goal", "g", "gx"},
         R"({"epicKey":"E-1","goalId":"G1","labels":[]})",
         {"ui", "g10", "goal", "g", "gx", "g1"}},
        // Repeats ignoring ASCII case, apart and out of order, keep the first given; other
        // letters' cases are other labels.
        {{"Zeta", "alpha"},
         R"({"epicKey":"E-1","goalId":"G1","labels":["beta","ALPHA","Beta","zeta","gamma","BETA","Äpfel","äpfel","G1"]})",
         {"Zeta", "alpha", "g1", "beta", "gamma", "Äpfel", "äpfel"}},
        // A goal label of the epic's own is dropped; given, it is a label like any other.
        {{"g2", "b"},
         R"({"epicKey":"E-1","goalId":"G1","labels":["G2","B","g2"]})",
         {"b", "g1", "G2"}},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("get_issue", issue("E-1", c.current));
        // The answer carries the merged labels, since an issue given back without the new goal
        // would count as a missed change.
        provider.script.answer("update_issue", issue("E-1", c.sent));
        auto r = run_sync(handle_update_epic(provider, parse(c.args)));
        ASSERT_TRUE(r) << c.args << ": " << r.error().to_string();
        // The read has to come before the update, as the labels it returns are part of the list
        // that is sent.
        EXPECT_EQ(provider.script.ops(), (std::vector<std::string>{"get_issue", "update_issue"}));
        EXPECT_EQ(provider.script.arg<std::string>("get_issue"), "E-1");
        // The comparison is exact in order and spelling, unlike the handler's own check of the
        // answer, so it also pins which spelling of a repeated label is kept.
        EXPECT_EQ(update_of(provider).labels, c.sent) << c.args;
    }
}

} // namespace
} // namespace update_tools_test

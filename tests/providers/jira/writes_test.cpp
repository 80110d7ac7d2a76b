// Creating and updating issues: the bodies sent, the labels retry, custom fields, and the state
// change of an update.
#include <gtest/gtest.h>

#include "core/issue_inputs.hpp"
#include "jira_stub.hpp"
#include "log/log.hpp"
#include "providers/jira/log_target.hpp"
#include "providers/jira/writes.hpp"

namespace tavrel::providers::jira::test {
namespace writes_test {
namespace {

namespace json = codec::json;
using core::CoreError;

// A function that returns a value cannot use gtest's ASSERT macros, so a bad text is recorded as a
// failure with EXPECT and an empty value is returned in place of reading a missing result.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// The shared words match in lower case only: "normal" becomes "Medium", but "Normal" goes through
// as it is, like "Blocker", so a site's own priority names can be used.
TEST(JiraWrites, SharedPriorityWordsBecomeJiraNames) {
    EXPECT_EQ(priority_name("urgent"), "Highest");
    EXPECT_EQ(priority_name("high"), "High");
    EXPECT_EQ(priority_name("normal"), "Medium");
    EXPECT_EQ(priority_name("low"), "Low");
    EXPECT_EQ(priority_name("Normal"), "Normal");
    EXPECT_EQ(priority_name("Blocker"), "Blocker");
}

TEST(JiraWrites, CreateBodiesFollowTheSiteKind) {
    core::CreateIssueInput minimal;
    minimal.title = "Crash";
    // The bodies are compared as text, so the order of the members is part of what is checked.
    // Fields left unset do not appear at all, not even as null.
    EXPECT_EQ(json::write(json::Value(create_fields(minimal, "PROJ", "Task", false))),
              R"({"project":{"key":"PROJ"},"summary":"Crash","issuetype":{"name":"Task"}})");

    core::CreateIssueInput full;
    full.title = "Crash";
    // The blank line splits the text into two paragraphs in the document form, while the
    // self-hosted form further down keeps it as one string.
    full.description = "a\n\nb";
    full.labels = {"x", "y"};
    full.priority = "normal";
    // Two are given to show that the first one is sent and the second is dropped.
    full.assignees = {"acc-1", "acc-2"};
    full.components = {"UI", "Core"};
    // "team" lacks the prefix and is skipped with a warning. "customfield_" is the bare prefix
    // with a null value, and it is still sent, null included.
    full.custom_fields = parsed(R"({"customfield_10010":5,"team":"red","customfield_":null})");
    log::Capture capture;
    EXPECT_EQ(json::write(json::Value(create_fields(full, "PROJ", "Bug", false))),
              R"({"project":{"key":"PROJ"},"summary":"Crash","issuetype":{"name":"Bug"},)"
              R"("description":{"version":1,"type":"doc","content":[{"type":"paragraph",)"
              R"("content":[{"type":"text","text":"a"}]},{"type":"paragraph","content":[{"type":)"
              R"("text","text":"b"}]}]},"labels":["x","y"],"priority":{"name":"Medium"},)"
              R"("assignee":{"accountId":"acc-1"},"components":[{"name":"UI"},{"name":"Core"}],)"
              R"("customfield_10010":5,"customfield_":null})");
    const auto events = capture.events(k_log_target);
    // Stops here on a wrong count, because the next checks read the first event.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].message,
              "Skipping non-custom field in customFields (expected customfield_* prefix)");
    EXPECT_EQ(events[0].fields[0], (std::pair<std::string, std::string>{"field", "team"}));

    // A self-hosted server takes text and user names.
    const std::string server = json::write(json::Value(create_fields(full, "PROJ", "Bug", true)));
    // One search covers description, labels, priority and assignee as neighbours, so it checks
    // their order too. The \n in the raw string is the two-character JSON escape, as the writer
    // puts it out.
    EXPECT_NE(server.find(R"("description":"a\n\nb","labels":["x","y"],"priority":{"name":)"
                          R"("Medium"},"assignee":{"name":"acc-1"})"),
              std::string::npos)
        << server;
}

TEST(JiraWrites, OnlyCustomFieldObjectsAddMembers) {
    struct Case {
        std::string custom;
        std::string fields;
        std::size_t warnings;
    };
    // The prefix includes the underscore, so "customfield" is refused just like "summary", with
    // one warning for each. An array or a string is ignored as a whole without a warning, even
    // when it mentions a proper custom field.
    const Case cases[] = {
        {R"({"customfield":1,"summary":"x"})", "{}", 2},
        {R"([{"customfield_1":1}])", "{}", 0},
        {R"("customfield_1")", "{}", 0},
        {R"({"customfield_2":{"value":"a"}})", R"({"customfield_2":{"value":"a"}})", 0},
    };
    for (const auto& c : cases) {
        // The merge adds to an object the caller owns, so each row starts from an empty one.
        json::Object fields;
        log::Capture capture;
        merge_custom_fields(fields, parsed(c.custom));
        EXPECT_EQ(json::write(json::Value(fields)), c.fields) << c.custom;
        EXPECT_EQ(capture.events(k_log_target).size(), c.warnings) << c.custom;
    }
}

TEST(JiraWrites, UpdateBodiesCarryOnlyWhatChanges) {
    using U = core::UpdateIssueInput;
    struct Case {
        U input;
        bool self_hosted;
        std::string fields;
    };
    // Set but empty differs from unset: labels and components are sent as [], which clears them,
    // while an empty list of assignees sends nothing.
    U labels_cleared;
    labels_cleared.labels = std::vector<std::string>{};
    labels_cleared.assignees = std::vector<std::string>{};
    labels_cleared.components = std::vector<std::string>{};
    U text;
    text.title = "T";
    text.description = "d";
    text.priority = "urgent";
    text.assignees = std::vector<std::string>{"bob"};
    // The single member given here is skipped, so the body ends up as empty as that of an update
    // with no input.
    U only_skipped;
    only_skipped.custom_fields = parsed(R"({"team":"red"})");
    U only_custom;
    only_custom.custom_fields = parsed(R"({"customfield_9":"x","team":"red"})");
    const Case cases[] = {
        {U{}, false, "{}"},
        {labels_cleared, false, R"({"labels":[],"components":[]})"},
        {text, true,
         R"({"summary":"T","description":"d","priority":{"name":"Highest"},"assignee":{"name":"bob"}})"},
        {only_skipped, false, "{}"},
        {only_custom, false, R"({"customfield_9":"x"})"},
    };
    for (const auto& c : cases) {
        log::Capture capture;
        EXPECT_EQ(json::write(json::Value(update_fields(c.input, c.self_hosted))), c.fields);
        // When no field is left to send, nothing may be logged either, and that includes the
        // skipped "team" of `only_skipped`. The row that does send a custom field is not held to
        // this.
        if (c.fields == "{}") {
            EXPECT_TRUE(capture.events(k_log_target).empty());
        }
    }
}

// The answer to a create carries the key but none of the issue's fields, which is why a read has
// to follow.
const std::string k_created = R"({"id":"10000","key":"PROJ-12","self":"x"})";

TEST(JiraCreate, ThePostThenTheReadOfTheNewIssue) {
    // The POST gets 201 and the short answer; other requests get the full issue, so a title in the
    // result can come from the read alone.
    StubbedJira jira(
        [](const SeenRequest& request) {
            if (request.method == "POST")
                return json_reply(k_created, 201);
            return json_reply(issue_json("PROJ-12", R"("summary":"Crash")"));
        },
        Site::Cloud);
    core::CreateIssueInput input;
    input.title = "Crash";
    // The input's project and type replace the values used when none are given, which the labels
    // test below shows to be PROJ and Task.
    input.project_id = "OPS";
    input.issue_type = "Bug";
    auto issue = jira.run(jira.client.create_issue(input));
    ASSERT_TRUE(issue) << issue.error().to_string();
    // The key handed back carries the "jira#" prefix, while the request targets use the bare key.
    EXPECT_EQ(issue->key, "jira#PROJ-12");
    const auto seen = jira.server.seen();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].target, jira.api_path("/issue"));
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(
        seen[0].body,
        R"({"fields":{"project":{"key":"OPS"},"summary":"Crash","issuetype":{"name":"Bug"}}})");
    EXPECT_EQ(seen[1].method, "GET");
    // The read goes to the key from the POST's answer. PROJ-12 does not fit the project OPS, so a
    // key built from the input would not pass.
    EXPECT_EQ(seen[1].target, jira.api_path("/issue/PROJ-12"));
}

// The refusal is recognisable by its "labels" entry together with the wording about the screen;
// the third row of the next test has similar wording under "summary" and is not retried.
const std::string k_not_on_screen =
    R"({"errorMessages":[],"errors":{"labels":"Field 'labels' cannot be set. It is not on the )"
    R"(appropriate screen, or unknown."}})";

// A refusal of the labels leads to a second POST without them and then a PUT that sets them on the
// new issue. If that PUT fails, the create still succeeds with a warning, because the issue
// already exists and reporting an error could lead a caller to create it twice.
TEST(JiraCreate, ARefusedLabelsFieldIsSetAfterTheCreate) {
    struct Case {
        std::string name;
        std::string refusal;
        int put_status;
        std::vector<std::string> methods;
        bool succeeds;
    };
    // The lists of methods give the exact order. A PUT that succeeds is followed by two GETs, one
    // that fails by a single GET. The refusal of "summary" ends after the first POST.
    const Case cases[] = {
        {"labels set later", k_not_on_screen, 204, {"POST", "POST", "PUT", "GET", "GET"}, true},
        {"labels update failing", k_not_on_screen, 400, {"POST", "POST", "PUT", "GET"}, true},
        {"another refusal",
         R"({"errors":{"summary":"not on the appropriate screen"}})",
         204,
         {"POST"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the stub because the handler counts through a reference to it, and
        // inside the loop so that each row again has its first POST refused.
        std::size_t posts = 0;
        StubbedJira jira([&](const SeenRequest& request) {
            // The counter is raised before the comparison, so POST number 1 gets the refusal and
            // POST number 2 the new key.
            if (request.method == "POST")
                return ++posts == 1 ? json_reply(c.refusal, 400) : json_reply(k_created, 201);
            if (request.method == "PUT")
                return CannedReply{c.put_status, {}, ""};
            return json_reply(issue_json("PROJ-12", R"("labels":["x"])"));
        });
        core::CreateIssueInput input;
        input.title = "Crash";
        input.labels = {"x"};
        // A second optional field shows that the retry drops the labels alone and still sends the
        // priority.
        input.priority = "low";
        log::Capture capture;
        auto issue = jira.run(jira.client.create_issue(input));
        EXPECT_EQ(issue.has_value(), c.succeeds);
        std::vector<std::string> methods;
        for (const auto& s : jira.server.seen())
            methods.push_back(s.method);
        EXPECT_EQ(methods, c.methods);
        // Picks the rows that went through the retry; the row with a single POST has no second or
        // third request to look at.
        if (c.methods.size() > 2) {
            const auto seen = jira.server.seen();
            // The last member takes the place of the labels.
            EXPECT_EQ(seen[1].body, R"({"fields":{"project":{"key":"PROJ"},"summary":"Crash",)"
                                    R"("issuetype":{"name":"Task"},"priority":{"name":"Low"}}})");
            EXPECT_EQ(seen[2].target, "/rest/api/2/issue/PROJ-12");
            // The PUT carries the labels and nothing else, since the second POST has already set
            // the other fields.
            EXPECT_EQ(seen[2].body, R"({"fields":{"labels":["x"]}})");
            EXPECT_TRUE(capture.has(log::Level::Warn,
                                    "Create issue failed with labels, retrying without: API error "
                                    "(400): " +
                                        k_not_on_screen));
        }
        // The stub's PUT answer has an empty body, so the expected message ends right after the
        // status.
        if (c.put_status == 400) {
            EXPECT_TRUE(capture.has(log::Level::Warn,
                                    "Failed to set labels after create: API error (400): "));
        }
    }
}

// The same refusal as above, but with no labels in the input there is nothing to leave out, and a
// second POST would be the same as the first.
TEST(JiraCreate, WithoutLabelsARefusalIsNotRetried) {
    StubbedJira jira([](const SeenRequest&) { return json_reply(k_not_on_screen, 400); });
    core::CreateIssueInput input;
    input.title = "Crash";
    auto issue = jira.run(jira.client.create_issue(input));
    ASSERT_FALSE(issue);
    EXPECT_EQ(jira.server.seen().size(), 1U);
}

// The transition is chosen before anything is written and taken after the fields, which the
// status it leads to may lock; the issue is read back last.
TEST(JiraUpdate, ChooseThenPutThenTransitionThenRead) {
    struct Case {
        std::string name;
        std::string key;
        // The two flags decide whether a title and a state are put in the input; a flag that is
        // off leaves the member unset, which is not the same as an empty value.
        bool fields;
        bool state;
        std::vector<std::string> requests;
    };
    // The GET of the transitions appears only when a state is asked for, the PUT only when there
    // are fields, and the final read in each row. The prefix is removed only in its exact
    // lower-case form: "JIRA#PROJ-7" stays whole and its # is sent as %23.
    const Case cases[] = {
        {"fields and state",
         "jira#PROJ-7",
         true,
         true,
         {"GET /rest/api/2/issue/PROJ-7/transitions", "PUT /rest/api/2/issue/PROJ-7",
          "POST /rest/api/2/issue/PROJ-7/transitions", "GET /rest/api/2/issue/PROJ-7"}},
        {"state only",
         "PROJ-7",
         false,
         true,
         {"GET /rest/api/2/issue/PROJ-7/transitions", "POST /rest/api/2/issue/PROJ-7/transitions",
          "GET /rest/api/2/issue/PROJ-7"}},
        {"nothing", "PROJ-7", false, false, {"GET /rest/api/2/issue/PROJ-7"}},
        {"other prefix case",
         "JIRA#PROJ-7",
         true,
         false,
         {"PUT /rest/api/2/issue/JIRA%23PROJ-7", "GET /rest/api/2/issue/JIRA%23PROJ-7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedJira jira([](const SeenRequest& request) {
            // The method has to be tested first, because the POST that takes a transition has the
            // same target as the GET that lists them.
            if (request.method == "PUT" || request.method == "POST")
                return CannedReply{204, {}, ""};
            if (request.target.ends_with("/transitions"))
                return json_reply(
                    R"({"transitions":[{"id":"31","name":"Done","to":{"name":"Done"}}]})");
            // The issue read back shows the new title and status in each row, so the check of the
            // requested changes passes whichever of them were asked for.
            return json_reply(issue_json("PROJ-7", R"("summary":"New","status":{"name":"Done"})"));
        });
        core::UpdateIssueInput input;
        if (c.fields)
            input.title = "New";
        if (c.state)
            input.state = "done";
        auto issue = jira.run(jira.client.update_issue(c.key, input));
        ASSERT_TRUE(issue) << issue.error().to_string();
        std::vector<std::string> requests;
        for (const auto& s : jira.server.seen())
            requests.push_back(s.method + " " + s.target);
        // Comparing the full list checks the order and also that no further request was made.
        EXPECT_EQ(requests, c.requests);
    }
}

// A status no transition of the issue reaches fails the update before anything is written, so
// that the fields asked for beside it are not changed by a call that fails.
TEST(JiraUpdate, AStatusNoTransitionReachesWritesNothing) {
    StubbedJira jira([](const SeenRequest& request) {
        // Writes would succeed if they were sent, so the failure below can come only from the
        // choice of the transition.
        if (request.method == "PUT" || request.method == "POST")
            return CannedReply{204, {}, ""};
        if (request.target.ends_with("/transitions"))
            return json_reply(R"({"transitions":[{"id":"31","name":"Done","to":{"name":"Done",)"
                              R"("statusCategory":{"key":"done"}}}]})");
        if (request.target.ends_with("/statuses"))
            return json_reply("[]");
        return json_reply(issue_json("PROJ-7", R"("summary":"Old","status":{"name":"To Do"})"));
    });
    core::UpdateIssueInput input;
    // The title is a change that could be made on its own; it is here to show that it is held back
    // together with the state.
    input.title = "New";
    input.state = "purple";
    auto issue = jira.run(jira.client.update_issue("jira#PROJ-7", input));
    ASSERT_FALSE(issue);
    EXPECT_EQ(issue.error().to_string(),
              "Invalid data: No transition to status 'purple' found for issue PROJ-7. Available: "
              "[\"Done [done]\"]");
    // A PUT for the title or a POST for the move would show here as a method other than GET.
    for (const auto& seen : jira.server.seen())
        EXPECT_EQ(seen.method, "GET") << seen.target;
}

// The issue read back after a move must show the status the transition leads to, whatever the
// name it was asked by (the status's, the transition's, a category's word); when it shows another,
// the update fails naming every change the issue does not show.
TEST(JiraUpdate, AMoveTheIssueDoesNotShowFailsTheUpdate) {
    struct Case {
        std::string name;
        std::string state;
        std::string fields; // of the issue read back
        std::string missed; // empty: the update stands
    };
    // The status read back is compared with the one the transition leads to, ignoring case, so
    // "Start review" and "in progress" both expect In Review. In the row "another status" the
    // title and the state are both wrong and are listed in one message, separated by "; ". An
    // issue without a status is reported as "unknown", and its title, which is right, is not
    // mentioned.
    const Case cases[] = {
        {"the status's own name", "In Review", R"("summary":"New","status":{"name":"In Review"})",
         ""},
        {"in other letters", "in review", R"("summary":"New","status":{"name":"IN REVIEW"})", ""},
        {"the transition's name", "Start review",
         R"("summary":"New","status":{"name":"In Review"})", ""},
        {"a category's word", "in progress", R"("summary":"New","status":{"name":"In Review"})",
         ""},
        {"another status", "In Review", R"("summary":"Old","status":{"name":"To Do"})",
         "title is \"Old\", not \"New\"; state is \"To Do\", not \"In Review\""},
        {"no status", "Start review", R"("summary":"New")",
         "state is \"unknown\", not \"In Review\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedJira jira([&](const SeenRequest& request) {
            if (request.method == "PUT" || request.method == "POST")
                return CannedReply{204, {}, ""};
            if (request.target.ends_with("/transitions"))
                return json_reply(R"({"transitions":[{"id":"11","name":"Start review","to":)"
                                  R"({"name":"In Review","statusCategory":)"
                                  R"({"key":"indeterminate"}}}]})");
            // With no statuses listed for the project, "in progress" is still resolved through the
            // category the transition itself carries.
            if (request.target.ends_with("/statuses"))
                return json_reply("[]");
            // The PUT and the POST are accepted in each row, so what decides the outcome is the
            // issue returned here.
            return json_reply(issue_json("PROJ-7", c.fields));
        });
        core::UpdateIssueInput input;
        input.title = "New";
        input.state = c.state;
        auto issue = jira.run(jira.client.update_issue("jira#PROJ-7", input));
        // An empty `missed` means the update must succeed; the loop then moves on, as there is no
        // error to read.
        if (c.missed.empty()) {
            ASSERT_TRUE(issue) << issue.error().to_string();
            continue;
        }
        ASSERT_FALSE(issue);
        // The message names the issue by the key as the caller gave it, prefix included, unlike
        // the error for a missing transition, which uses the bare key.
        EXPECT_EQ(issue.error().to_string(),
                  "Not every change to jira#PROJ-7 took effect: " + c.missed);
    }
}

// The transition chosen before the PUT is not taken when the PUT is refused.
TEST(JiraUpdate, ARefusedPutStopsTheUpdate) {
    struct Case {
        int status;
        std::string text;
    };
    // A 400 is reported with its status and body, while a 429 has a message of its own. The texts
    // are compared as beginnings, so more may follow them.
    const Case cases[] = {{400, "API error (400): B"}, {429, "Rate limit exceeded"}};
    for (const auto& c : cases) {
        StubbedJira jira([&](const SeenRequest& request) {
            // Listing the transitions is the one request that succeeds. A POST or a read after the
            // PUT would also be refused, and it would be counted below.
            if (request.method == "GET" && request.target.ends_with("/transitions"))
                return json_reply(
                    R"({"transitions":[{"id":"31","name":"Done","to":{"name":"Done"}}]})");
            return CannedReply{c.status, {}, "B"};
        });
        core::UpdateIssueInput input;
        input.title = "New";
        input.state = "done";
        log::Capture capture;
        auto issue = jira.run(jira.client.update_issue("PROJ-7", input));
        ASSERT_FALSE(issue);
        EXPECT_TRUE(issue.error().to_string().starts_with(c.text)) << issue.error().to_string();
        // Two requests, the listing and the PUT, mean that the chosen transition was not taken,
        // the issue was not read back and the PUT was not repeated, not even after a 429.
        ASSERT_EQ(jira.server.seen().size(), 2U);
        EXPECT_EQ(jira.server.seen()[1].method, "PUT");
        // Unlike the POST of a transition, which logs no request line of its own, the PUT is
        // logged before its refusal is reported as a warning.
        EXPECT_TRUE(capture.has(log::Level::Debug, "Jira PUT request"));
        EXPECT_TRUE(capture.has(log::Level::Warn, "Jira API error response"));
    }
}

} // namespace
} // namespace writes_test
} // namespace tavrel::providers::jira::test

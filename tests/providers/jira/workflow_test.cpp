// Moving issues through their transitions, the state words' categories and the project's
// statuses.
#include <gtest/gtest.h>

#include "core/issue_inputs.hpp"
#include "jira_stub.hpp"
#include "log/log.hpp"
#include "providers/jira/log_target.hpp"
#include "providers/jira/workflow.hpp"

namespace tavrel::providers::jira::test {
namespace workflow_test {
namespace {

using core::CoreError;

// The arguments go into the JSON as they are, so a name that holds quotes must come already
// escaped, as the `Odd \"one\"` case passes it. A null category leaves `statusCategory` out, which
// is not the same as an empty key.
std::string transition(std::string_view id, std::string_view name, std::string_view to,
                       std::optional<std::string_view> category) {
    // `status` stays an open object until the return below: the category adds its own closed
    // object, then the final "}}" closes both `to` and the transition. With id "2", name "Close",
    // target "Done" and category "done" the result is
    // {"id":"2","name":"Close","to":{"name":"Done","statusCategory":{"key":"done"}}}.
    std::string status = R"({"name":")" + std::string(to) + R"(")";
    if (category)
        status += R"(,"statusCategory":{"key":")" + std::string(*category) + R"("})";
    return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","to":)" +
           status + "}}";
}

// An empty list gives "transitions":[], a valid answer that offers no move.
std::string transitions(std::initializer_list<std::string> items) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ",") + item;
    return R"({"expand":"transitions","transitions":[)" + out + "]}";
}

// The object is closed by the return, not by the category branch, so both forms balance. As in
// `transition`, the text is not escaped here.
std::string project_status(std::string_view name, std::string_view id,
                           std::optional<std::string_view> category) {
    std::string out = R"({"name":")" + std::string(name) + R"(","id":")" + std::string(id) + R"(")";
    if (category)
        out += R"(,"statusCategory":{"key":")" + std::string(*category) + R"("})";
    return out + "}";
}

// A stub that answers the transitions, the project statuses (or `statuses_status`) and the POST.
struct Workflow {
    std::string offered;
    // An empty list lets a category move find no order in the project, while the listing itself
    // still succeeds.
    std::string statuses = "[]";
    int statuses_status = 200;
    // 204 is the success answer and has an empty body; with another status the stub sends the body
    // "refused", which then shows up in the error text.
    int post_status = 204;
};

// The handler keeps its own copy of `w`, because callers may pass a temporary, as the logging test
// below does, and requests are answered after this function has returned.
StubbedJira workflow_stub(const Workflow& w) {
    return StubbedJira([w](const SeenRequest& request) {
        // The method is tested before the target, so that the POST is not answered with the list
        // of transitions. A GET that does not end in "/statuses" gets that list.
        if (request.method == "POST")
            return CannedReply{w.post_status, {}, w.post_status == 204 ? "" : "refused"};
        if (request.target.ends_with("/statuses"))
            return json_reply(w.statuses, w.statuses_status);
        return json_reply(w.offered);
    });
}

// The transition a move took (the POST's body) and the status it answered as reached, or the
// error.
std::string moved(StubbedJira& jira, const std::string& target) {
    // Success and failure both come back as one string, so a table row can state either outcome in
    // the same column.
    auto done = jira.run(transition_issue(jira.client, "PROJ-7", target));
    if (!done)
        return done.error().to_string();
    // The body is taken from the first POST seen, and the status after " to " comes from the
    // function's own result. This ties the id that was sent to the status that was reported.
    for (const auto& seen : jira.server.seen()) {
        if (seen.method == "POST")
            return seen.body + " to " + *done;
    }
    // Reached when the move reports success without having sent a POST; the text matches no
    // expected result, so the case fails.
    return "no POST";
}

TEST(JiraTransitions, TheWantedStatusFindsItsTransition) {
    const std::string in_review = transition("11", "Start review", "In Review", "indeterminate");
    struct Case {
        std::string name;
        Workflow workflow;
        std::string target;
        std::string result;
        // Counts the whole exchange, so a needless listing of project statuses on a direct match
        // would show up as a third request.
        std::size_t requests;
    };
    // The rows follow the order of the search. For "done", transition 1 is named Done but leads to
    // Closed, so transition 2, which leads to Done, wins. For "closed" no name matches; the
    // project lists Resolved before Done, so transition 2 is taken although transition 1 is
    // offered first. When the project's list lacks the status or answers 404, the category alone
    // still finds the transition.
    const Case cases[] = {
        {"target status name, ASCII case ignored",
         {transitions({in_review})},
         "in review",
         R"({"transition":{"id":"11"}} to In Review)",
         2},
        {"target names before transition names",
         {transitions({transition("1", "Done", "Closed", "done"),
                       transition("2", "Close", "Done", "done")})},
         "done",
         R"({"transition":{"id":"2"}} to Done)",
         2},
        {"a transition's own name",
         {transitions({transition("5", "Reopen it", "Open", "new")})},
         "REOPEN IT",
         R"({"transition":{"id":"5"}} to Open)",
         2},
        {"the project's order of a category",
         {transitions({transition("1", "Finish", "Done", "done"),
                       transition("2", "Resolve", "Resolved", "done")}),
          "[{\"name\":\"Task\",\"statuses\":[" + project_status("Resolved", "5", "done") + "," +
              project_status("Done", "6", "done") + "]}]"},
         "closed",
         R"({"transition":{"id":"2"}} to Resolved)",
         3},
        {"a category status missing from the project",
         {transitions({transition("3", "Ship", "Shipped", "done")}),
          "[{\"statuses\":[" + project_status("Done", "6", "done") + "]}]"},
         "done",
         R"({"transition":{"id":"3"}} to Shipped)",
         3},
        {"project statuses unreadable",
         {transitions({transition("4", "Ship", "Shipped", "done")}), "not found", 404},
         "done",
         R"({"transition":{"id":"4"}} to Shipped)",
         3},
        {"in progress by category",
         {transitions({in_review}),
          "[{\"statuses\":[" + project_status("In Review", "3", "indeterminate") + "]}]"},
         "IN PROGRESS",
         R"({"transition":{"id":"11"}} to In Review)",
         3},
        {"a leading space matches nothing",
         {transitions({transition("2", "Close", "Done", "done")})},
         " Done",
         "Invalid data: No transition to status ' Done' found for issue PROJ-7. Available: "
         R"(["Done [done]"])",
         2},
        {"no transitions at all",
         {transitions({})},
         "done",
         "Invalid data: No transition to status 'done' found for issue PROJ-7. Available: []",
         2},
        {"a target without category",
         {transitions({transition("2", "Go", R"(Odd \"one\")", std::nullopt)})},
         "elsewhere",
         "Invalid data: No transition to status 'elsewhere' found for issue PROJ-7. Available: "
         R"(["Odd \"one\" [?]"])",
         2},
        // Only A to Z fold.
        {"no Unicode folding",
         {transitions({transition("9", "x", "état", "new")})},
         "ÉTAT",
         "Invalid data: No transition to status 'ÉTAT' found for issue PROJ-7. Available: "
         R"(["état [new]"])",
         2},
        {"a refused POST",
         {transitions({transition("2", "Close", "Done", "done")}), "[]", 200, 400},
         "done",
         "API error (400): refused",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stub for each row keeps the recorded requests, and so the count below, to that
        // row.
        StubbedJira jira = workflow_stub(c.workflow);
        // The capture has to exist before the move, or the events checked at the end of the loop
        // would be missed.
        log::Capture capture;
        EXPECT_EQ(moved(jira, c.target), c.result);
        const auto seen = jira.server.seen();
        // Two requests with a direct match (or none found), three through the category.
        EXPECT_EQ(seen.size(), c.requests);
        EXPECT_EQ(seen[0].target, "/rest/api/2/issue/PROJ-7/transitions");
        // The POST logs nothing of its own, refused or not.
        for (const auto& e : capture.events(k_log_target))
            EXPECT_NE(e.message, "Jira POST request");
    }
}

TEST(JiraTransitions, TheChoiceAndTheCategoryAreLogged) {
    // Both transitions are in the "done" category and the project lists Resolved first, so the
    // logged list and the chosen id can be told apart from the order in which the transitions are
    // offered.
    StubbedJira jira = workflow_stub({transitions({transition("1", "Finish", "Done", "done"),
                                                   transition("2", "Resolve", "Resolved", "done")}),
                                      "[{\"statuses\":[" + project_status("Resolved", "5", "done") +
                                          "," + project_status("Done", "6", "done") + "]}]"});
    log::Capture capture;
    ASSERT_EQ(moved(jira, "closed"), R"({"transition":{"id":"2"}} to Resolved)");
    // The lines for the GET requests are left out, so that the indexes below count the steps of
    // the choice alone.
    std::vector<log::Event> debug;
    for (const auto& e : capture.events(k_log_target))
        if (e.message != "Jira GET request")
            debug.push_back(e);
    // Stops the test on a wrong count, since the checks that follow index up to 2.
    ASSERT_EQ(debug.size(), 3U);
    EXPECT_EQ(debug[0].message, "Fetched project statuses");
    EXPECT_EQ(debug[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                   {"project", "PROJ"}, {"count", "2"}}));
    EXPECT_EQ(debug[1].message, "Resolved category to project statuses");
    // The statuses are logged in the project's order, and the target as it was asked for,
    // "closed", rather than the status reached, "Resolved".
    EXPECT_EQ(
        debug[1].fields,
        (std::vector<std::pair<std::string, std::string>>{
            {"target", "closed"}, {"category", "done"}, {"statuses", R"(["Resolved", "Done"])"}}));
    EXPECT_EQ(debug[2].message, "Transitioning issue");
    EXPECT_EQ(debug[2].fields,
              (std::vector<std::pair<std::string, std::string>>{
                  {"issue", "PROJ-7"}, {"transition_id", "2"}, {"target", "closed"}}));
    // The POST comes last, since the transition must be known before it can be sent.
    const auto seen = jira.server.seen();
    EXPECT_EQ(seen.back().header("Content-Type"), "application/json");
}

TEST(JiraTransitions, StateWordsHaveCategories) {
    struct Case {
        std::string word;
        std::optional<std::string> category;
    };
    // Letter case, spaces, hyphens and underscores inside a word make no difference, and both
    // spellings of "cancelled" count. A part of a word ("progress") or a trailing space ("Done ")
    // gives no category.
    const Case cases[] = {
        {"ToDo", "new"},
        {"to do", "new"},
        {"Reopened", "new"},
        {"OPEN", "new"},
        {"In-Progress", "indeterminate"},
        {"in_progress", "indeterminate"},
        {"Canceled", "done"},
        {"cancelled", "done"},
        {"RESOLVED", "done"},
        {"progress", std::nullopt},
        {"Done ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_category_for(c.word), c.category) << c.word;
}

TEST(JiraStatuses, TheProjectsStatusesOnceEachInTheirFirstPlace) {
    // Two issue types share "To Do" under the ids 1 and 9, and "DONE" and "done" differ in case
    // alone, so the list has to merge by name across types and ignore case. "Odd" has neither id
    // nor category.
    const std::string answer =
        "[{\"name\":\"Task\",\"statuses\":[" + project_status("To Do", "1", "new") + "," +
        project_status("Doing", "2", "indeterminate") + "," + R"({"name":"Odd"})" +
        "]},{\"name\":\"Story\",\"statuses\":[" + project_status("To Do", "9", "new") + "," +
        project_status("DONE", "3", "done") + "," + project_status("done", "4", "done") + "," +
        project_status("Review", "5", "weird") + "]}]";
    StubbedJira jira([&](const SeenRequest&) { return json_reply(answer); }, Site::Cloud);
    auto statuses = jira.run(jira.client.get_statuses());
    ASSERT_TRUE(statuses) << statuses.error().to_string();
    EXPECT_EQ(jira.only_request().target, jira.api_path("/project/PROJ/statuses"));
    // The first entry of a repeated name stays: "To Do" keeps id 1 and "DONE" id 3. "Odd" uses its
    // name as its id and becomes "custom", while the unknown key "weird" passes through unchanged.
    // The last number counts the entries kept, so Review is 4 although six came before it.
    const std::vector<core::IssueStatus> expected = {
        {"1", "To Do", "open", std::nullopt, 0U},   {"2", "Doing", "in_progress", std::nullopt, 1U},
        {"Odd", "Odd", "custom", std::nullopt, 2U}, {"3", "DONE", "done", std::nullopt, 3U},
        {"5", "Review", "weird", std::nullopt, 4U},
    };
    EXPECT_EQ(statuses->items, expected);
    EXPECT_EQ(statuses->pagination, std::nullopt);
}

// A 404 on this listing is an error here, whereas a move that meets the same answer goes on
// without the project's order.
TEST(JiraStatuses, AFailedListingIsTheError) {
    StubbedJira jira([](const SeenRequest&) { return json_reply("no such project", 404); });
    auto statuses = jira.run(jira.client.get_statuses());
    ASSERT_FALSE(statuses);
    EXPECT_TRUE(statuses.error().is(CoreError::Kind::NotFound));
}

} // namespace
} // namespace workflow_test
} // namespace tavrel::providers::jira::test

// The JQL search: query texts, the parameters sent, Cloud's cursor pages and the self-hosted
// offset request, and the paging and sort information of the result.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/call_scope.hpp"
#include "core/issue_inputs.hpp"
#include "jira_stub.hpp"
#include "log/log.hpp"
#include "providers/jira/log_target.hpp"
#include "providers/jira/search.hpp"

namespace tavrel::providers::jira::test {
namespace search_test {
namespace {

using F = core::IssueFilter;

// Starts from a default filter and lets the callback change what a case is about, so the limit,
// offset and other members keep their defaults unless a case sets them.
F filter_of(const std::function<void(F&)>& fill) {
    F filter;
    fill(filter);
    return filter;
}

// Checks the whole JQL text for each filter, including the spaces and the order of the clauses:
// project, state, search, labels, assignee, then the sort.
TEST(JiraJql, FiltersBecomeJqlTexts) {
    struct Case {
        F filter;
        std::string jql;
    };
    // The state words "open", "opened", "done", "closed" and "all" are matched in exact case.
    // Anything else is taken for the name of a status, so "open" filters by category but "Open"
    // becomes `status = "Open"`. A blank project key falls back to the default project, while "
    // OPS " is used with its spaces. Quotes and backslashes in values are escaped, so the key `A"
    // OR project = "B` stays one quoted string and can't add a clause.
    const Case cases[] = {
        // No state asks for open issues: Jira itself would match every status.
        {F{}, R"(project = "DEV" AND statusCategory != Done ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.state = "open"; }),
         R"(project = "DEV" AND statusCategory != Done ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.state = "opened"; }),
         R"(project = "DEV" AND statusCategory != Done ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.state = "done"; }),
         R"(project = "DEV" AND statusCategory = Done ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.state = "closed"; }),
         R"(project = "DEV" AND statusCategory = Done ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.state = "all"; }), R"(project = "DEV" ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.state = "In Progress"; }),
         R"(project = "DEV" AND status = "In Progress" ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.state = "Open"; }),
         R"(project = "DEV" AND status = "Open" ORDER BY updated DESC)"},
        {filter_of([](F& f) {
             // A known sort name and order are used as given, the order written in capitals. The
             // next case shows that the shared name "created_at" becomes Jira's field "created".
             f.sort_by = "priority";
             f.sort_order = "asc";
         }),
         R"(project = "DEV" AND statusCategory != Done ORDER BY priority ASC)"},
        {filter_of([](F& f) { f.sort_by = "created_at"; }),
         R"(project = "DEV" AND statusCategory != Done ORDER BY created DESC)"},
        {filter_of([](F& f) {
             // Sort names and orders are matched in exact case as well: "Priority" with "ASC"
             // isn't recognised and falls back to updated DESC instead of failing.
             f.sort_by = "Priority";
             f.sort_order = "ASC";
         }),
         R"(project = "DEV" AND statusCategory != Done ORDER BY updated DESC)"},
        {filter_of([](F& f) {
             // Two of these members leave no mark on the query: labels are joined with AND
             // although the operator says "OR", and state_category adds no clause.
             f.search = "crash";
             f.labels = {{"a", "b"}};
             f.assignee = "ann";
             f.state = "done";
             f.state_category = "ignored";
             f.labels_operator = "OR";
         }),
         R"(project = "DEV" AND statusCategory = Done AND summary ~ "crash" AND labels = "a" AND )"
         R"(labels = "b" AND assignee = "ann" ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.labels = {{R"(say "hi" \o/)"}}; }),
         R"(project = "DEV" AND statusCategory != Done AND labels = "say \"hi\" \\o/" ORDER BY )"
         R"(updated DESC)"},
        {filter_of([](F& f) {
             // A search that is set but empty still yields its clause, `summary ~ ""`, while an
             // empty list of labels yields none.
             f.search = "";
             f.labels = std::vector<std::string>{};
         }),
         R"(project = "DEV" AND statusCategory != Done AND summary ~ "" ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.project_key = "   "; }),
         R"(project = "DEV" AND statusCategory != Done ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.project_key = " OPS "; }),
         R"(project = " OPS " AND statusCategory != Done ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.project_key = R"(A" OR project = "B)"; }),
         R"(project = "A\" OR project = \"B" AND statusCategory != Done ORDER BY updated DESC)"},
        // The agent's own JQL: the project restriction in front, the query in parentheses.
        {filter_of([](F& f) { f.native_query = "status = Done"; }),
         R"(project = "DEV" AND (status = Done) ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.native_query = "status = A OR status = B"; }),
         R"(project = "DEV" AND (status = A OR status = B) ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.native_query = "status = A OR assignee = ann ORDER BY rank"; }),
         R"(project = "DEV" AND (status = A OR assignee = ann) ORDER BY rank)"},
        {filter_of([](F& f) { f.native_query = R"(summary ~ "order by" OR labels = x)"; }),
         R"(project = "DEV" AND (summary ~ "order by" OR labels = x) ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.native_query = "ORDER BY created ASC"; }),
         R"(project = "DEV" ORDER BY created ASC)"},
        {filter_of([](F& f) { f.native_query = "  order by created"; }),
         R"(project = "DEV"   order by created)"},
        {filter_of([](F& f) {
             // A native query that names a project itself is sent without the project restriction
             // and without parentheses, and the state and search set beside it are dropped. Only
             // the default sort is added. The cases below show which operators count as naming a
             // project: =, !=, in, not in and ~, but not "is EMPTY". Longer names such as
             // projectKey and my_project don't count, nor does quoted text.
             f.native_query = "project = OTHER";
             f.state = "done";
             f.search = "ignored";
         }),
         R"(project = OTHER ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.native_query = "PROJECT in (A, B)"; }),
         R"(PROJECT in (A, B) ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.native_query = "project!=X"; }),
         "project!=X ORDER BY updated DESC"},
        {filter_of([](F& f) { f.native_query = "project not in(X)"; }),
         "project not in(X) ORDER BY updated DESC"},
        {filter_of([](F& f) { f.native_query = "project ~ X"; }),
         "project ~ X ORDER BY updated DESC"},
        {filter_of([](F& f) { f.native_query = "projectKey = X"; }),
         R"(project = "DEV" AND (projectKey = X) ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.native_query = "my_project = X"; }),
         R"(project = "DEV" AND (my_project = X) ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.native_query = "project is EMPTY"; }),
         R"(project = "DEV" AND (project is EMPTY) ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.native_query = R"(summary ~ "project = X")"; }),
         R"(project = "DEV" AND (summary ~ "project = X") ORDER BY updated DESC)"},
        {filter_of([](F& f) { f.native_query = "status = Done order by rank"; }),
         R"(project = "DEV" AND (status = Done) order by rank)"},
        {filter_of([](F& f) {
             // A native query of nothing but blanks counts as unset, so the ordinary filters apply
             // again.
             f.native_query = " \t ";
             f.state = "open";
         }),
         R"(project = "DEV" AND statusCategory != Done ORDER BY updated DESC)"},
    };
    for (const auto& c : cases) {
        // "DEV" is the default project, used when the filter has no project key of its own.
        const SearchQuery query = search_query(c.filter, "DEV");
        EXPECT_EQ(query.jql, c.jql);
    }
}

// The query sorts by rank, but the reported sort is the filter's default: the ordering inside a
// native query is not parsed for the result.
TEST(JiraJql, TheResultReportsTheFiltersSortEvenWhenTheQueryOrders) {
    const SearchQuery query = search_query(
        filter_of([](F& f) { f.native_query = "status = Done order by rank"; }), "DEV");
    EXPECT_EQ(query.sort_by, "updated");
    EXPECT_EQ(query.sort_order, core::SortOrder::Desc);
    // The words are found even at the end of a longer one, so "reorder by" counts as an ordering.
    EXPECT_TRUE(has_ordering("x reorder by y"));
    // Quoted text is passed over, so a search for the words "order by" doesn't suppress the
    // default sort.
    EXPECT_FALSE(has_ordering(R"(summary ~ "order by")"));
    // The escaped quote doesn't end the string. If it did, the closing quote would open a new
    // string and hide the project clause behind it.
    EXPECT_TRUE(names_project(R"(summary ~ "a\"" AND project = X)"));
}

TEST(JiraJql, ParametersAreFormEncoded) {
    // This is form encoding rather than plain percent encoding: a space becomes "+", and the tilde
    // is encoded as %7E.
    EXPECT_EQ(form_encode(R"(project = "DEV" AND x~y)"), "project+%3D+%22DEV%22+AND+x%7Ey");
    EXPECT_EQ(form_encode("aZ09*-._"), "aZ09*-._");
    // Encoding works on UTF-8 bytes, so "ü" gives two escapes. An "&" left as it is would split
    // the parameter in two.
    EXPECT_EQ(form_encode("ü&#/,"), "%C3%BC%26%23%2F%2C");
}

// Builds a Cloud page with the issues DEV-from up to DEV-(from+count-1); a count of 0 gives an
// empty array. The token and isLast are tied together: with a token the page says it is not the
// last, without one it says it is. cloud_page(10, 10, "p2") holds DEV-10 to DEV-19 and leads on to
// p2.
std::string cloud_page(int from, int count, std::optional<std::string> next) {
    std::string issues;
    for (int i = from; i < from + count; ++i) {
        if (!issues.empty())
            issues += ",";
        issues += issue_json("DEV-" + std::to_string(i),
                             R"("summary":"Issue )" + std::to_string(i) + R"(")");
    }
    std::string page = R"({"issues":[)" + issues + "]";
    if (next)
        page += R"(,"nextPageToken":")" + *next + R"(")";
    return page + R"(,"isLast":)" + (next ? "false" : "true") + "}";
}

// The query string of a request target, split into its pairs.
std::vector<std::string> query_pairs(const std::string& target) {
    // The pairs stay encoded and in the order sent, so tests can compare them by position. A
    // target without "?" gives an empty list.
    std::vector<std::string> out;
    auto at = target.find('?');
    if (at == std::string::npos)
        return out;
    std::string rest = target.substr(at + 1);
    // For "a=1&b=2" the first "&" is at 3, which yields "a=1" and moves the start to 4. No further
    // "&" is found, so the rest, "b=2", is taken and the loop ends.
    for (std::size_t start = 0;;) {
        auto amp = rest.find('&', start);
        // On the last pair amp is npos, and the length computed from it is far too large; substr
        // cuts it to the end of the string.
        out.push_back(rest.substr(start, amp - start));
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return out;
}

// The field list as it looks once form-encoded, with "%2C" for each comma. Cloud and self-hosted
// searches are checked against the same list.
const std::string k_fields =
    "fields=summary%2Cstatus%2Cpriority%2Cassignee%2Creporter%2Clabels%2Ccreated%2Cupdated%2C"
    "parent%2Csubtasks";

// An empty filter asks for 20 issues, and the page holds exactly 20, so one request is enough even
// though the page offers a token for more.
TEST(JiraCloudSearch, OnePageServesTheDefaultLimit) {
    StubbedJira jira([](const SeenRequest&) { return json_reply(cloud_page(0, 20, "tok1")); },
                     Site::Cloud);
    // The capture has to exist before the search runs, or the event checked at the end would be
    // missed.
    log::Capture capture;
    auto result = jira.run(jira.client.get_issues({}));
    ASSERT_TRUE(result) << result.error().to_string();
    const SeenRequest seen = jira.only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target.substr(0, seen.target.find('?')), jira.api_path("/search/jql"));
    // Three pairs and no nextPageToken: the first request of a walk has no token to send.
    EXPECT_EQ(query_pairs(seen.target),
              (std::vector<std::string>{"jql=project+%3D+%22PROJ%22+AND+statusCategory+%21%3D+"
                                        "Done+ORDER+BY+updated+DESC",
                                        "maxResults=20", k_fields}));
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    ASSERT_EQ(result->items.size(), 20U);
    EXPECT_EQ(result->items[0].key, "jira#DEV-0");
    ASSERT_TRUE(result->pagination);
    EXPECT_EQ(result->pagination->offset, 0U);
    EXPECT_EQ(result->pagination->limit, 20U);
    // The Cloud page carries no total, so none is reported; that there is more follows from the
    // token.
    EXPECT_EQ(result->pagination->total, std::nullopt);
    EXPECT_TRUE(result->pagination->has_more);
    EXPECT_EQ(result->pagination->next_cursor, "tok1");
    ASSERT_TRUE(result->sort_info);
    EXPECT_EQ(result->sort_info->sort_by, "updated");
    EXPECT_EQ(result->sort_info->sort_order, core::SortOrder::Desc);
    EXPECT_EQ(result->sort_info->available_sorts,
              (std::vector<std::string>{"created", "updated", "priority"}));
    const auto events = capture.events(k_log_target);
    // One request gives one event. The count is asserted before the event is indexed below.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].message, "Jira Cloud search");
    EXPECT_EQ(events[0].fields[0].second, jira.client.api_base() + "/search/jql");
    // The parameters are logged as they were before form encoding, in a quoted list, so the quotes
    // inside the JQL appear escaped.
    EXPECT_EQ(events[0].fields[1].second,
              R"([("jql", "project = \"PROJ\" AND statusCategory != Done ORDER BY updated DESC"), )"
              R"(("maxResults", "20"), )"
              R"(("fields", "summary,status,priority,assignee,reporter,labels,created,updated,)"
              R"(parent,subtasks")])");
}

TEST(JiraCloudSearch, TheOffsetIsPassedOverPageByPage) {
    // Pages of 10: 0-9, 10-19, 20-29, 30-39; offset 25 and limit 10 take 25 to 34.
    StubbedJira jira(
        [](const SeenRequest& request) {
            // The token alone selects the page. The first request has none and falls through to
            // issues 0 to 9, so a client that failed to pass a token on would get the first page
            // again.
            const std::string& t = request.target;
            if (t.find("nextPageToken=p3") != std::string::npos)
                return json_reply(cloud_page(30, 10, "p4"));
            if (t.find("nextPageToken=p2") != std::string::npos)
                return json_reply(cloud_page(20, 10, "p3"));
            if (t.find("nextPageToken=p1") != std::string::npos)
                return json_reply(cloud_page(10, 10, "p2"));
            return json_reply(cloud_page(0, 10, "p1"));
        },
        Site::Cloud);
    auto result = jira.run(jira.client.get_issues(filter_of([](F& f) {
        f.limit = 10;
        f.offset = 25;
    })));
    ASSERT_TRUE(result) << result.error().to_string();
    const auto seen = jira.server.seen();
    // The first two pages lie wholly before the offset. The third gives 25 to 29 and the fourth 30
    // to 34, which completes the ten.
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_EQ(query_pairs(seen[0].target).size(), 3U);
    EXPECT_EQ(query_pairs(seen[3].target).back(), "nextPageToken=p3");
    // The page size stays at the limit throughout, on pages that are passed over as well as on
    // those that are kept.
    for (const auto& s : seen)
        EXPECT_EQ(query_pairs(s.target)[1], "maxResults=10");
    ASSERT_EQ(result->items.size(), 10U);
    EXPECT_EQ(result->items.front().key, "jira#DEV-25");
    EXPECT_EQ(result->items.back().key, "jira#DEV-34");
    EXPECT_EQ(result->pagination->offset, 25U);
    EXPECT_EQ(result->pagination->next_cursor, "p4");
    // The next offset is 25 + 10 = 35, counted from the issues returned. The cursor is the token
    // of the last page read.
    EXPECT_EQ(result->pagination->next_offset, 35U);
    // Reaching the limit is the ordinary end of a walk, so no reason for stopping is given.
    EXPECT_EQ(result->pagination->stopped_early, std::nullopt);
}

TEST(JiraCloudSearch, TheWalkEndsWithTheMatches) {
    struct Case {
        std::string name;
        std::vector<std::string> pages;
        std::uint32_t limit;
        std::size_t requests;
        std::size_t items;
        bool has_more;
    };
    // The limit of 120 is above the page size of 50, so the walk needs several pages. A page
    // without a token ends it with nothing more to come. An empty page ends it too, but its token
    // still leaves has_more true. In the last case three pages bring 150 issues, of which 120 are
    // returned.
    const Case cases[] = {
        {"a page without a token", {cloud_page(0, 50, std::nullopt)}, 120, 1, 50, false},
        {"an empty page with a token",
         {cloud_page(0, 50, "a"), cloud_page(0, 0, "b")},
         120,
         2,
         50,
         true},
        {"limit above 50",
         {cloud_page(0, 50, "a"), cloud_page(50, 50, "b"), cloud_page(100, 50, "c")},
         120,
         3,
         120,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter belongs to one case and is declared before the stub whose callback refers to
        // it, so it outlives that callback.
        std::size_t served = 0;
        StubbedJira jira(
            [&](const SeenRequest&) {
                // The index stops at the last page. A walk that asks too often gets that page
                // again and fails on the request count, rather than reading past the end of the
                // vector.
                return json_reply(c.pages[std::min(served++, c.pages.size() - 1)]);
            },
            Site::Cloud);
        auto result = jira.run(jira.client.get_issues(filter_of([&](F& f) { f.limit = c.limit; })));
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(jira.server.seen().size(), c.requests);
        EXPECT_EQ(result->items.size(), c.items);
        EXPECT_EQ(result->pagination->has_more, c.has_more);
        // A request never asks for the full limit of 120: the page size is capped at 50.
        EXPECT_EQ(query_pairs(jira.server.seen()[0].target)[1], "maxResults=50");
    }
}

// Pages that lead on forever: a token the search already followed, a new token for every page of
// one issue, or pages that spend the call's reply total. Past a thousand requests the stand-in
// fails, so a walk without bounds fails instead of hanging.
TEST(JiraCloudSearch, AnEndlessWalkEndsAtARepeatedTokenThePageCapOrTheReplyTotal) {
    struct Case {
        std::string name;
        bool same_token;
        int per_page;
        std::uint32_t offset;
        std::uint32_t limit;
        std::size_t requests;
        std::size_t items;
        core::PagingStop stop;
        std::optional<std::uint32_t> next_offset;
        // The default is the normal total for a call, so only the case that sets its own value can
        // run into it.
        std::uint64_t reply_total = core::k_call_reply_bytes;
    };
    // With a repeated token, the second page names the token that was just followed, so the walk
    // stops after 2 requests with 20 issues and can go on from offset 20. With the page cap, 100
    // pages of one issue pass over 100 of the 200 to be skipped and nothing is kept. With a reply
    // total of 1 byte the first page is still used, and its 10 issues are returned.
    const Case cases[] = {
        {"the same token again", true, 10, 0, 50, 2, 20, core::PagingStop::RepeatedPage, 20},
        // A hundred pages of one issue never reach the offset: no offset reads on from there.
        {"a new token each page", false, 1, 200, 20, 100, 0, core::PagingStop::PageCap, {}},
        // The first page spends the whole total: the walk reads on from the issue after it.
        {"the call's reply total", false, 10, 0, 50, 1, 10, core::PagingStop::ByteTotal, 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int served = 0;
        StubbedJira jira(
            [&](const SeenRequest&) {
                if (++served > 1000)
                    return json_reply("walked too far", 500);
                // The counter is raised before it is used, so the first page starts at per_page
                // and not at 0. The test looks only at how many issues come back, not at their
                // keys.
                return json_reply(cloud_page(served * c.per_page, c.per_page,
                                             c.same_token ? "same" : "t" + std::to_string(served)));
            },
            Site::Cloud);
        core::CallLimits limits;
        limits.reply_bytes = c.reply_total;
        // The bounds apply to the search run inside run_within. A new CallBounds is made for each
        // case, so bytes spent in one don't count against the next.
        auto result = jira.run(core::run_within(std::make_shared<core::CallBounds>(limits),
                                                jira.client.get_issues(filter_of([&](F& f) {
                                                    f.offset = c.offset;
                                                    f.limit = c.limit;
                                                }))));
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(jira.server.seen().size(), c.requests);
        EXPECT_EQ(result->items.size(), c.items);
        ASSERT_TRUE(result->pagination);
        EXPECT_EQ(result->pagination->stopped_early, c.stop);
        // An early stop still reports more, since the walk broke off before the matches were known
        // to end.
        EXPECT_TRUE(result->pagination->has_more);
        EXPECT_EQ(result->pagination->next_offset, c.next_offset);
    }
}

// A page that fails after issues were kept ends the walk with them, the failure and the offset
// that reads on; a failure before any issue was kept (the first page, or pages an offset passes
// over) fails the search.
TEST(JiraCloudSearch, AFailedPageKeepsTheIssuesReadBeforeIt) {
    // Makes a server that answers its first request with 50 issues and every later one with a 400.
    // The counter belongs to the caller and is held by reference, so it must outlive the stub, and
    // each stub needs its own.
    const auto failing_second = [](std::size_t& served) {
        return [&served](const SeenRequest&) {
            return served++ == 0 ? json_reply(cloud_page(0, 50, "a"))
                                 : json_reply(R"({"errorMessages":["bad JQL"]})", 400);
        };
    };
    std::size_t served = 0;
    StubbedJira jira(failing_second(served), Site::Cloud);
    // A limit of 80 needs a second page after the first 50, and that is the one that fails.
    auto result = jira.run(jira.client.get_issues(filter_of([](F& f) { f.limit = 80; })));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->items.size(), 50u);
    ASSERT_TRUE(result->pagination);
    EXPECT_TRUE(result->pagination->has_more);
    EXPECT_EQ(result->pagination->stopped_early, core::PagingStop::Failed);
    // The failure that ended the walk is kept as text in the same form as the error of a failed
    // search, so a caller can see why the list is short.
    EXPECT_EQ(result->pagination->stop_failure,
              R"(API error (400): {"errorMessages":["bad JQL"]})");
    EXPECT_EQ(result->pagination->next_offset, 50u);

    std::size_t passed = 0;
    StubbedJira passing_over(failing_second(passed), Site::Cloud);
    auto failed = passing_over.run(passing_over.client.get_issues(filter_of([](F& f) {
        // An offset of 60 passes over all 50 issues of the first page, so nothing has been kept
        // when the second page fails. The search then returns the error and not an empty list.
        f.offset = 60;
        f.limit = 20;
    })));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), R"(API error (400): {"errorMessages":["bad JQL"]})");

    // A page without the issues member is a failure even when it says it is the last; it isn't
    // read as an empty result.
    StubbedJira no_issues([](const SeenRequest&) { return json_reply(R"({"isLast":true})"); },
                          Site::Cloud);
    auto missing = no_issues.run(no_issues.client.get_issues({}));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("missing field `issues`"), std::string::npos);
}

// A self-hosted server takes the offset itself, so there is no walk: startAt carries 40 and a
// single request is sent.
TEST(JiraSelfHostedSearch, OneRequestWithTheOffsetAndTheLimit) {
    StubbedJira jira([](const SeenRequest&) {
        return json_reply(R"({"startAt":40,"maxResults":100,"total":150,"issues":[)" +
                          issue_json("PROJ-1", R"("summary":"One","description":"not asked")") +
                          "]}");
    });
    log::Capture capture;
    auto result = jira.run(jira.client.get_issues(filter_of([](F& f) {
        // The limit of 100 goes out whole as maxResults; the cap of 50 seen on Cloud doesn't apply
        // here.
        f.limit = 100;
        f.offset = 40;
        f.state = "In Progress";
    })));
    ASSERT_TRUE(result) << result.error().to_string();
    const SeenRequest seen = jira.only_request();
    EXPECT_EQ(seen.target.substr(0, seen.target.find('?')), "/rest/api/2/search");
    EXPECT_EQ(query_pairs(seen.target),
              (std::vector<std::string>{
                  "jql=project+%3D+%22PROJ%22+AND+status+%3D+%22In+Progress%22+ORDER+BY+updated+"
                  "DESC",
                  "startAt=40", "maxResults=100", k_fields}));
    ASSERT_EQ(result->items.size(), 1U);
    EXPECT_EQ(result->items[0].title, "One");
    EXPECT_EQ(result->pagination->total, 150U);
    // More is known from the reply's counters, 40 + 100 = 140 of 150, and not from the single
    // issue the page holds.
    EXPECT_TRUE(result->pagination->has_more);
    // Paging here works by offset alone, so there is no cursor to return.
    EXPECT_EQ(result->pagination->next_cursor, std::nullopt);
    EXPECT_TRUE(capture.has(log::Level::Debug, "Jira Self-Hosted search"));
}

TEST(JiraSelfHostedSearch, MoreIsKnownOnlyFromAllThreeCounters) {
    struct Case {
        std::string counters;
        bool has_more;
        std::optional<std::uint32_t> total;
        // Where the server's own counts say the next page starts.
        std::optional<std::uint32_t> next_offset;
    };
    // There is more when startAt + maxResults is below total, and that sum is then the next
    // offset: 40 + 50 = 90 of 150. At 40 + 100 = 140 of 140 the end is reached. If a counter is
    // missing, nothing is assumed about more, though a total that was sent is still reported.
    const Case cases[] = {
        {R"("startAt":40,"maxResults":100,"total":150,)", true, 150, 140},
        {R"("startAt":40,"maxResults":50,"total":150,)", true, 150, 90},
        {R"("startAt":40,"maxResults":100,"total":140,)", false, 140, {}},
        {R"("startAt":40,"maxResults":100,)", false, std::nullopt, {}},
        {R"("maxResults":100,"total":150,)", false, 150, {}},
    };
    for (const auto& c : cases) {
        StubbedJira jira(
            [&](const SeenRequest&) { return json_reply("{" + c.counters + R"("issues":[]})"); });
        // The filter is empty, so the expected offsets of 140 and 90 can only come from the
        // counters in the reply, not from what was asked. The empty issues array doesn't change
        // them either.
        auto result = jira.run(jira.client.get_issues({}));
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(result->pagination->has_more, c.has_more) << c.counters;
        EXPECT_EQ(result->pagination->total, c.total) << c.counters;
        EXPECT_EQ(result->pagination->next_offset, c.next_offset) << c.counters;
    }
}

// A limit of zero succeeds at once with an empty list. Paging and sort information are absent, not
// filled with zeros, since no search took place.
TEST(JiraSearch, ALimitOfZeroSendsNothing) {
    StubbedJira jira([](const SeenRequest&) { return json_reply("{}"); });
    log::Capture capture;
    auto result = jira.run(jira.client.get_issues(filter_of([](F& f) { f.limit = 0; })));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->items.empty());
    EXPECT_EQ(result->pagination, std::nullopt);
    EXPECT_EQ(result->sort_info, std::nullopt);
    // The result alone couldn't show that nothing was sent, so the stub's request list and the log
    // are checked as well.
    EXPECT_TRUE(jira.server.seen().empty());
    EXPECT_TRUE(capture.events(k_log_target).empty());
}

} // namespace
} // namespace search_test
} // namespace tavrel::providers::jira::test

// GitLab issue operations and issue comments: the queries and bodies sent, and what comes back.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "core/call_scope.hpp"
#include "log/log.hpp"
#include "stubbed_client.hpp"

namespace tavrel::providers::gitlab::test {
namespace issues_test {
namespace {

using core::CoreError;

// Calls issue_list_query by itself, with no client or server. The whole string is compared, so the
// order and the escaping of the parameters are fixed here as well as their values.
TEST(GitLabIssueList, TheQueryFollowsTheFilter) {
    struct Case {
        core::IssueFilter filter;
        std::string query;
    };
    // Starts from a default filter and lets the caller set just the fields a case is about, so an
    // unset field stays distinct from one set to an empty value. Generic because each case passes
    // a lambda of its own type.
    auto with = [](auto set) {
        core::IssueFilter filter;
        set(filter);
        return filter;
    };
    const Case cases[] = {
        // No state asks for open issues: GitLab itself would list every state.
        {{}, "?state=opened"},
        {with([](auto& f) { f.state = "open"; }), "?state=opened"},
        {with([](auto& f) { f.state = "all"; }), "?state=all"},
        {with([](auto& f) { f.state = "closed"; }), "?state=closed"},
        {with([](auto& f) { f.state = "ALL"; }), "?state=opened"},
        {with([](auto& f) { f.state = "Closed"; }), "?state=opened"},
        {with([](auto& f) { f.state = ""; }), "?state=opened"},
        {with([](auto& f) { f.limit = 150; }), "?state=opened&per_page=100"},
        {with([](auto& f) {
             // The size sent is capped at 100, while the page is counted with the limit as given:
             // 300 / 150 + 1 = 3.
             f.limit = 150;
             f.offset = 300;
         }),
         "?state=opened&per_page=100&page=3"},
        {with([](auto& f) { f.offset = 40; }), "?state=opened&page=3"},
        // A limit of 0 leaves no page to count in: the default size stands in.
        {with([](auto& f) {
             // The page is counted with 20, the size reported when no limit is set: 40 / 20 + 1 =
             // 3. Dividing by the limit itself would divide by zero. The 0 still goes out as
             // per_page.
             f.limit = 0;
             f.offset = 40;
         }),
         "?state=opened&per_page=0&page=3"},
        {with([](auto& f) { f.labels = std::vector<std::string>{}; }), "?state=opened"},
        {with([](auto& f) {
             // The labels are joined with a comma first and escaped as one value after, so the
             // comma arrives as %2C. The empty list in the case above sends no labels parameter.
             f.labels = std::vector<std::string>{"backend", "ui"};
         }),
         "?state=opened&labels=backend%2Cui"},
        {with([](auto& f) { f.search = "a&b#c+d=e f"; }),
         "?state=opened&search=a%26b%23c%2Bd%3De%20f"},
        {with([](auto& f) { f.search = ""; }), "?state=opened&search="},
        {with([](auto& f) { f.assignee = "j.doe"; }), "?state=opened&assignee_username=j.doe"},
        {with([](auto& f) { f.sort_by = "created"; }), "?state=opened&order_by=created_at"},
        {with([](auto& f) { f.sort_by = "priority"; }), "?state=opened&order_by=updated_at"},
        {with([](auto& f) { f.sort_order = "ASC"; }), "?state=opened&sort=ASC"},
        {with([](auto& f) {
             // With many fields set at once, the order of the parameters shows: state, search,
             // labels, assignee, size, page, order_by, sort. It does not depend on the order of
             // the assignments here. GitLab's own spellings, `opened` and `created_at`, go through
             // unchanged, and the page is 20 / 10 + 1 = 3.
             f.state = "opened";
             f.search = "s";
             f.labels = std::vector<std::string>{"l"};
             f.assignee = "a";
             f.limit = 10;
             f.offset = 20;
             f.sort_by = "created_at";
             f.sort_order = "asc";
         }),
         "?state=opened&search=s&labels=l&assignee_username=a&per_page=10&page=3&order_by="
         "created_at&sort=asc"},
    };
    // The expected query is also the failure message, as the cases carry no name.
    for (const auto& c : cases)
        EXPECT_EQ(issue_list_query(c.filter), c.query) << c.query;
}

// Runs against the stub's default replies. The first call checks what is sent and what comes back,
// the second the values that stand in for fields left unset.
TEST(GitLabIssueList, ItemsPagingAndSortComeBack) {
    StubbedGitLab gitlab;
    core::IssueFilter filter;
    filter.limit = 5;
    // An offset of 10 with 5 to a page asks for page 10 / 5 + 1 = 3.
    filter.offset = 10;
    filter.sort_by = "created";
    auto issues = gitlab.run(gitlab.client.get_issues(filter));
    ASSERT_TRUE(issues) << issues.error().to_string();
    EXPECT_EQ(gitlab.only_request().target,
              project_path("/issues?state=opened&per_page=5&page=3&order_by=created_at"));
    ASSERT_EQ(issues->items.size(), 1u);
    EXPECT_EQ(issues->items[0].key, "gitlab#7");
    // The caller gets back the offset and limit it asked with, 10 and 5, and not the page number
    // that was sent to GitLab.
    EXPECT_EQ(issues->pagination, (core::Pagination{10, 5, 1u, false, std::nullopt}));
    // The sort field comes back in the caller's word, `created`, though the query said
    // `created_at`. With no order asked for, descending is reported.
    EXPECT_EQ(issues->sort_info,
              (core::SortInfo{"created", core::SortOrder::Desc, {"created_at", "updated_at"}}));
    // This second call goes through the same stub, which has then seen two requests, so only the
    // result is looked at.
    core::IssueFilter plain;
    plain.sort_order = "asc";
    auto sorted = gitlab.run(gitlab.client.get_issues(plain));
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted->sort_info,
              (core::SortInfo{"updated_at", core::SortOrder::Asc, {"created_at", "updated_at"}}));
    // With no limit in the filter none is sent, yet the answer reports 20, the same size that page
    // numbers are counted with.
    EXPECT_EQ(sorted->pagination->limit, 20u);
}

// The element has no iid, the number that an issue key is made of. The list fails as a whole
// instead of dropping the element, so a caller never takes a shortened list for a full one.
TEST(GitLabIssueList, OneBadElementFailsTheList) {
    StubbedGitLab gitlab(always(gitlab_json(R"([{"id":1,"title":"no iid"}])")));
    auto issues = gitlab.run(gitlab.client.get_issues({}));
    ASSERT_FALSE(issues);
    EXPECT_EQ(issues.error().kind(), CoreError::Kind::InvalidData);
    // Only the start of the message is fixed; the detail after it may change with the parser.
    EXPECT_TRUE(issues.error().message().starts_with("Failed to parse response: "));
}

// Each key fails in its own way: a number that is not one, the merge request prefix, and no prefix
// at all.
TEST(GitLabIssues, KeysThatDoNotReadSendNothing) {
    StubbedGitLab gitlab;
    // Naming the type std::string turns each literal into a string, which the `+` in the expected
    // messages needs.
    for (const std::string key : {"gitlab#x", "mr#3", "42"}) {
        auto issue = gitlab.run(gitlab.client.get_issue(key));
        ASSERT_FALSE(issue);
        EXPECT_EQ(issue.error().message(),
                  "Invalid issue key: " + key + ". Expected the form gitlab#N");
        // An empty update is enough here, because the key is refused before the input matters.
        auto updated = gitlab.run(gitlab.client.update_issue(key, {}));
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().message(),
                  "Invalid issue key: " + key + ". Expected the form gitlab#N");
        // For the two comment operations only the failure is checked, not its words.
        EXPECT_FALSE(gitlab.run(gitlab.client.get_comments(key)));
        EXPECT_FALSE(gitlab.run(gitlab.client.add_comment(key, "x")));
    }
    // Checked once after the loop, so it covers all four operations for all three keys: the key
    // has to be read before a request is built.
    EXPECT_TRUE(gitlab.stub.seen().empty());
}

TEST(GitLabIssues, OneIssueByItsIid) {
    StubbedGitLab gitlab;
    // The key's number is read as a number and written anew, so the leading zeros are gone from
    // the path: `gitlab#007` asks for /issues/7.
    auto issue = gitlab.run(gitlab.client.get_issue("gitlab#007"));
    ASSERT_TRUE(issue) << issue.error().to_string();
    EXPECT_EQ(gitlab.only_request().target, project_path("/issues/7"));
    EXPECT_EQ(issue->title, "Consequatur vero maxime deserunt laboriosam est voluptas dolorem.");
}

// The bodies are compared as text, so the order of the fields counts: title, description, labels.
TEST(GitLabIssues, CreationBodies) {
    struct Case {
        core::CreateIssueInput input;
        std::string body;
    };
    core::CreateIssueInput plain;
    plain.title = "Crash";
    core::CreateIssueInput full = plain;
    // A description that is set but empty is sent as an empty string, while an unset one, as in
    // `plain`, is left out of the body.
    full.description = "";
    // Labels travel as one string joined with commas, not as a JSON array.
    full.labels = {"bug", "ui"};
    const Case cases[] = {
        {plain, R"({"title":"Crash"})"},
        {full, R"({"title":"Crash","description":"","labels":"bug,ui"})"},
    };
    for (const auto& c : cases) {
        // A new stub for each case, since only_request() expects a single request.
        StubbedGitLab gitlab;
        auto issue = gitlab.run(gitlab.client.create_issue(c.input));
        ASSERT_TRUE(issue) << issue.error().to_string();
        auto seen = gitlab.only_request();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, project_path("/issues"));
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_EQ(seen.body, c.body);
        // The key is made from the issue in the reply; nothing in the input holds a number.
        EXPECT_EQ(issue->key, "gitlab#7");
    }
}

// GitLab takes assignees by id: the names are looked up first.
TEST(GitLabIssues, AssigneesAreLookedUpByName) {
    StubbedGitLab gitlab;
    core::CreateIssueInput input;
    input.title = "Crash";
    // The stub's default reply to the user lookup gives this name the id 1, which the second
    // request then carries.
    input.assignees = {"john_smith"};
    ASSERT_TRUE(gitlab.run(gitlab.client.create_issue(input)));
    // The order matters: the lookup has to be answered before the creation body can be written, as
    // the body holds the id found.
    auto seen = gitlab.stub.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/api/v4/users?username=john_smith");
    EXPECT_EQ(seen[1].body, R"({"title":"Crash","assignee_ids":[1]})");

    // A handler that returns nothing leaves the request to the stub's default replies. Here only
    // the user lookup is replaced, with a list that holds no one.
    StubbedGitLab nobody([](const SeenRequest& r) -> std::optional<CannedReply> {
        if (r.target.starts_with("/api/v4/users"))
            return gitlab_json("[]");
        return std::nullopt;
    });
    auto failed = nobody.run(nobody.client.create_issue(input));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(failed.error().message(), "GitLab user not found: john_smith");
    // The one request is the lookup. A name that is not found stops the creation, so no issue is
    // left behind without its assignee.
    EXPECT_EQ(nobody.stub.seen().size(), 1u);

    // A list that is set but empty asks for the assignees to be cleared. It goes out as an empty
    // array, and with no names in it there is no lookup, so the update is the only request.
    StubbedGitLab clearing;
    core::UpdateIssueInput none;
    none.assignees = std::vector<std::string>{};
    ASSERT_TRUE(clearing.run(clearing.client.update_issue("gitlab#7", none)));
    EXPECT_EQ(clearing.only_request().body, R"({"assignee_ids":[]})");
}

TEST(GitLabIssues, UpdateBodies) {
    struct Case {
        core::UpdateIssueInput input;
        std::string body;
    };
    // As in the list query test: the input starts with nothing set, so the body shows only what a
    // case sets.
    auto with = [](auto set) {
        core::UpdateIssueInput input;
        set(input);
        return input;
    };
    // The state words fall into two events: `closed` and `close` give `close`; `opened`, `open`
    // and `reopen` give `reopen`. An empty label list is sent as an empty string, which GitLab
    // takes as removing the labels, where the list query leaves an empty list out.
    const Case cases[] = {
        {{}, "{}"},
        {with([](auto& i) { i.state = "closed"; }), R"({"state_event":"close"})"},
        {with([](auto& i) { i.state = "close"; }), R"({"state_event":"close"})"},
        {with([](auto& i) { i.state = "opened"; }), R"({"state_event":"reopen"})"},
        {with([](auto& i) { i.state = "open"; }), R"({"state_event":"reopen"})"},
        {with([](auto& i) { i.state = "reopen"; }), R"({"state_event":"reopen"})"},
        {with([](auto& i) { i.labels = std::vector<std::string>{}; }), R"({"labels":""})"},
        {with([](auto& i) {
             // The empty description is sent here too, because being set is what counts, not
             // having text.
             i.title = "T";
             i.description = "";
             i.labels = std::vector<std::string>{"a", "b"};
         }),
         R"({"title":"T","description":"","labels":"a,b"})"},
    };
    for (const auto& c : cases) {
        StubbedGitLab gitlab;
        // Even the input with nothing set sends its PUT, with `{}` as the body.
        ASSERT_TRUE(gitlab.run(gitlab.client.update_issue("gitlab#7", c.input))) << c.body;
        auto seen = gitlab.only_request();
        EXPECT_EQ(seen.method, "PUT");
        EXPECT_EQ(seen.target, project_path("/issues/7"));
        EXPECT_EQ(seen.body, c.body);
    }
}

// The first part reads the stub's default notes, of which one was written by a person; the second
// gets nothing but a system note.
TEST(GitLabComments, SystemNotesAreLeftOut) {
    StubbedGitLab gitlab;
    auto comments = gitlab.run(gitlab.client.get_comments("gitlab#7"));
    ASSERT_TRUE(comments) << comments.error().to_string();
    // The size and the page are named from the first request on, so the pages of one walk are
    // counted with the same size.
    EXPECT_EQ(gitlab.only_request().target, project_path("/issues/7/notes?per_page=100&page=1"));
    ASSERT_EQ(comments->items.size(), 1u);
    EXPECT_EQ(comments->items[0].id, "302");
    EXPECT_EQ(comments->items[0].author->username, "pipin");
    EXPECT_EQ(comments->items[0].created_at, "2013-10-02T09:56:03Z");
    // A walk that reached the end leaves pagination unset. It is filled when the walk stopped
    // early, as the tests further down show.
    EXPECT_EQ(comments->pagination, std::nullopt);

    // Leaving out every note gives an empty list, not an error. The date "c" also shows that
    // created_at is taken as text and not read as a date.
    StubbedGitLab only_system(always(gitlab_json(R"([{"id":1,"body":"b","created_at":"c",)"
                                                 R"("system":true}])")));
    auto none = only_system.run(only_system.client.get_comments("gitlab#7"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->items.empty());
}

// Notes `from` to `to` (ids), every third one a system note.
std::string notes_json(int from, int to) {
    // `to` itself is not included: notes_json(0, 3) gives the ids 0, 1 and 2, of which 0 is a
    // system note, so two comments are left. An empty range gives `[]`.
    std::string out;
    for (int id = from; id < to; ++id)
        out += std::string(out.empty() ? "" : ",") + R"({"id":)" + std::to_string(id) +
               R"(,"body":"n","created_at":"c","system":)" + (id % 3 == 0 ? "true" : "false") + "}";
    return "[" + out + "]";
}

// The ids of the notes a walk over `notes` pages of a hundred leaves, in order.
std::vector<std::string> comment_ids(int notes) {
    // Uses the same rule as notes_json, so the two have to change together. comment_ids(6) gives
    // 1, 2, 4, 5, and comment_ids(100) leaves 66 ids, as 34 of the numbers from 0 to 99 divide by
    // three.
    std::vector<std::string> out;
    for (int id = 0; id < notes; ++id) {
        if (id % 3 != 0)
            out.push_back(std::to_string(id));
    }
    return out;
}

// Comparing the ids as one list shows a lost, a doubled and a misplaced comment alike.
std::vector<std::string> ids_of(const std::vector<core::Comment>& comments) {
    std::vector<std::string> out;
    for (const auto& comment : comments)
        out.push_back(comment.id);
    return out;
}

// However the server tells that a next page exists, every page is read in order, a hundred notes
// a page, and only the system notes are left out.
TEST(GitLabComments, EveryPageIsReadInOrder) {
    // 250 notes at a hundred a page make pages of 100, 100 and 50. The last one has to stay short,
    // or the case without headers would ask for a fourth page. k_pages has to follow when this
    // number changes.
    constexpr int k_notes = 250;
    constexpr int k_pages = 3;
    using Headers = http::Headers;
    struct Case {
        std::string name;
        std::function<Headers(int page)> headers;
    };
    // True for pages 1 and 2, false for page 3.
    auto more = [](int page) { return page < k_pages; };
    const Case cases[] = {
        {"next page named",
         [&](int page) {
             // The last page still carries the header, with an empty value, and that has to read
             // as no next page.
             return Headers{{"x-next-page", more(page) ? std::to_string(page + 1) : ""}};
         }},
        {"page of pages",
         [](int page) {
             // No next page is named here: it follows from the page being below the number of
             // pages.
             return Headers{{"x-page", std::to_string(page)},
                            {"x-total-pages", std::to_string(k_pages)}};
         }},
        {"link to the next page",
         [&](int page) {
             // The last page has a link as well, but to the first page. The walk has to look at
             // rel, as a link header alone does not mean that more follows. The linked address is
             // not requested as it stands: the targets checked below are the client's own.
             return more(page)
                        ? Headers{{"link", "<http://h/notes?page=" + std::to_string(page + 1) +
                                               ">; rel=\"next\""}}
                        : Headers{{"link", "<http://h/notes?page=1>; rel=\"first\""}};
         }},
        // Nothing but a page as full as asked for: the short last page ends it.
        {"full pages only", [](int) { return Headers{}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedGitLab gitlab([&](const SeenRequest& seen) -> std::optional<CannedReply> {
            // The page is read from the request, so the reply depends on what the client asks for
            // and not on how often it asked.
            const int page = std::stoi(seen.query("page").value_or("1"));
            // For page 3 this is notes_json(200, 250), the short page; without the min it would be
            // a full one.
            CannedReply reply =
                gitlab_json(notes_json((page - 1) * 100, std::min(page * 100, k_notes)));
            for (auto& header : c.headers(page))
                reply.headers.push_back(header);
            return reply;
        });
        auto comments = gitlab.run(gitlab.client.get_comments("gitlab#7"));
        ASSERT_TRUE(comments) << comments.error().to_string();
        EXPECT_EQ(ids_of(comments->items), comment_ids(k_notes));
        EXPECT_EQ(comments->pagination, std::nullopt);
        const auto seen = gitlab.stub.seen();
        // Has to hold before the loop below indexes `seen`. It also shows that no request follows
        // the last page.
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(k_pages));
        for (int page = 1; page <= k_pages; ++page)
            EXPECT_EQ(seen[page - 1].target,
                      project_path("/issues/7/notes?per_page=100&page=" + std::to_string(page)));
    }
}

// A server that names a page it gave already ends the walk there; one that always names a new
// page ends it at the page cap. Either answer keeps what was read and says that more exist. Past
// a thousand requests the stand-in fails, so a walk without bounds fails instead of hanging.
TEST(GitLabComments, AWalkThatWouldNotEndStopsAtItsBoundAndSaysSo) {
    struct Case {
        std::string name;
        std::function<std::string(int page)> next_page;
        // How many requests the walk makes before it stops, the last one included.
        std::size_t requests;
        core::PagingStop stop;
    };
    // In the first case page 1 names page 2 and page 2 names itself, so the walk ends after two
    // requests. In the second each page names one not read yet, so only the cap of a hundred pages
    // ends it.
    const Case cases[] = {
        {"the same next page", [](int) { return std::string("2"); }, 2,
         core::PagingStop::RepeatedPage},
        {"a new page each time", [](int page) { return std::to_string(page + 1); }, 100,
         core::PagingStop::PageCap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t requests = 0;
        StubbedGitLab gitlab([&](const SeenRequest& seen) -> std::optional<CannedReply> {
            if (++requests > 1000)
                return gitlab_json("walked too far", 500);
            // Each page holds the same three notes, one of them a system note, so it adds two
            // comments. The ids repeat from page to page and are kept all the same: the walk tells
            // pages apart, not notes.
            CannedReply reply = gitlab_json(notes_json(0, 3));
            reply.headers.emplace_back("x-next-page",
                                       c.next_page(std::stoi(seen.query("page").value_or("1"))));
            reply.headers.emplace_back("x-total", "4000000000");
            return reply;
        });
        auto comments = gitlab.run(gitlab.client.get_comments("gitlab#7"));
        ASSERT_TRUE(comments) << comments.error().to_string();
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(comments->items.size(), 2 * c.requests);
        ASSERT_TRUE(comments->pagination);
        EXPECT_TRUE(comments->pagination->has_more);
        EXPECT_EQ(comments->pagination->stopped_early, c.stop);
        // When a walk stops early the limit is the number of comments kept, not the page size: 4
        // after two requests, 200 after a hundred.
        EXPECT_EQ(comments->pagination->limit, 2 * c.requests);
        // The server's count holds its system notes too: no count of the comments.
        EXPECT_EQ(comments->pagination->total, std::nullopt);
    }
}

// The walk is its call's: the call's reply total ends it, and a page that fails after comments
// were kept ends it with them and the error, where the call failed before.
TEST(GitLabComments, TheCallsReplyTotalAndALateFailureEndTheWalkWithWhatWasRead) {
    struct Case {
        std::string name;
        std::uint64_t reply_total;
        // The page that answers 429 (Retry-After: 3600); 0 for none.
        int failing_page;
        // Counts the failing request too, where there is one.
        std::size_t requests;
        core::PagingStop stop;
        std::optional<std::string> failure;
    };
    // Each page that succeeds has this same body, so the reply total can be given as a multiple of
    // its size.
    const std::string page_json = notes_json(0, 100);
    // In the first case two pages use up the total exactly: both are kept and no third is asked
    // for. The second case takes the default total, which three pages must not reach, so that only
    // the 429 on page 4 ends it.
    const Case cases[] = {
        {"the call's reply total", 2 * page_json.size(), 0, 2, core::PagingStop::ByteTotal,
         std::nullopt},
        {"a failure after three pages", core::k_call_reply_bytes, 4, 4, core::PagingStop::Failed,
         "Rate limit exceeded: retry after 3600s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedGitLab gitlab([&](const SeenRequest& seen) -> std::optional<CannedReply> {
            const int page = std::stoi(seen.query("page").value_or("1"));
            // Pages count from 1, so a failing_page of 0 matches none.
            if (page == c.failing_page)
                return CannedReply{429, {{"Retry-After", "3600"}}, "slow down"};
            CannedReply reply = gitlab_json(page_json);
            // There is always a next page to go to, so the walk cannot end by running out of
            // pages.
            reply.headers.emplace_back("x-next-page", std::to_string(page + 1));
            return reply;
        });
        core::CallLimits limits;
        limits.reply_bytes = c.reply_total;
        // run_within puts the bounds around the call from outside; get_comments takes no limit as
        // an argument.
        auto comments = gitlab.run(core::run_within(std::make_shared<core::CallBounds>(limits),
                                                    gitlab.client.get_comments("gitlab#7")));
        ASSERT_TRUE(comments) << comments.error().to_string();
        // The number of pages that gave comments. The failed request adds none, so 4 - 1 = 3 pages
        // give 3 * 66 = 198 comments, while the other case has 2 * 66 = 132.
        const std::size_t read = c.failing_page ? c.requests - 1 : c.requests;
        EXPECT_EQ(gitlab.stub.seen().size(), c.requests);
        EXPECT_EQ(ids_of(comments->items).size(), comment_ids(100).size() * read);
        ASSERT_TRUE(comments->pagination);
        EXPECT_TRUE(comments->pagination->has_more);
        EXPECT_EQ(comments->pagination->stopped_early, c.stop);
        // The failure is told only where one ended the walk; reaching the reply total leaves it
        // unset.
        EXPECT_EQ(comments->pagination->stop_failure, c.failure);
    }
}

TEST(GitLabComments, AddingOneSendsTheBodyAsGiven) {
    // The empty text shows that the client does not refuse it: it is sent, and the server decides.
    for (const std::string text : {"", "multi\nline \"quoted\""}) {
        StubbedGitLab gitlab;
        auto comment = gitlab.run(gitlab.client.add_comment("gitlab#7", text));
        ASSERT_TRUE(comment) << comment.error().to_string();
        auto seen = gitlab.only_request();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, project_path("/issues/7/notes"));
        // The expected text is written by the same codec, so this checks that the text arrives
        // whole, not how the codec escapes newlines and quotes.
        EXPECT_EQ(seen.body, "{\"body\":" + codec::json::write(codec::json::Value(text)) + "}");
        EXPECT_EQ(comment->id, "303");
    }
    // The server's refusal comes back with its status, and its body becomes the message as it
    // stands: the JSON around the words is not taken off.
    StubbedGitLab refused(always(CannedReply{400, {}, R"({"message":"body is missing"})"}));
    auto comment = refused.run(refused.client.add_comment("gitlab#7", ""));
    ASSERT_FALSE(comment);
    EXPECT_EQ(comment.error().kind(), CoreError::Kind::Api);
    EXPECT_EQ(comment.error().status(), 400);
    EXPECT_EQ(comment.error().message(), R"({"message":"body is missing"})");
}

} // namespace
} // namespace issues_test
} // namespace tavrel::providers::gitlab::test

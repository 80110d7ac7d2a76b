// The task listing: the pages and query pairs asked of ClickUp, the filters and sorts done here
// over every page they need, the window, and the pagination reported.
#include <gtest/gtest.h>

#include <memory>

#include "clickup_stub.hpp"
#include "core/call_scope.hpp"
#include "log/log.hpp"
#include "providers/clickup/listing.hpp"

namespace tavrel::providers::clickup::test {
namespace listing_test {
namespace {

// Compares what get_issues asks of ClickUp with the issues and the pagination it returns. The
// loopback servers make pages from the page number in the request and record each target, so a
// test sees how far the walk went as well as what came out of it. Some tests skip the network:
// they build tasks in memory, get a plan for a filter from plan_listing, and pass both with the
// tasks to finish_listing, which filters and sorts them. Where it matters which tasks were chosen,
// they are compared by issue key and in order.
std::vector<std::string> keys_of(const core::ProviderResult<core::Issue>& result) {
    std::vector<std::string> out;
    for (const auto& issue : result.items)
        out.push_back(issue.key);
    return out;
}

// The page answered for a target: the tasks of its page number, from a list of `total`.
CannedReply page_for(const SeenRequest& request, std::size_t total, std::string_view extra = {}) {
    // The target has to carry a page pair; its number is read up to the first character that is
    // not a digit.
    auto at = request.target.rfind("page=");
    const std::size_t page = std::stoul(request.target.substr(at + 5));
    const std::size_t first = page * 100;
    // The test for a page past the end comes first because total - first is unsigned and would
    // wrap round. With 250 tasks, page 2 starts at 200 and holds 50, and page 3 is empty.
    const std::size_t count = first >= total ? 0 : std::min<std::size_t>(100, total - first);
    return json_reply(page_of(count, first, extra));
}

// The order of the members matters, as they are built in the order declared: the server's handler
// reads total and extra, and the client needs the server's address. The handler keeps a pointer to
// this object, so a stub has to stay where it was built.
struct ListStub {
    std::size_t total;
    std::string extra;
    testing::LoopbackServer server;
    ClickUpClient client;

    explicit ListStub(std::size_t tasks, std::string task_extra = {})
        : total(tasks), extra(std::move(task_extra)), server([this](const SeenRequest& request) {
              if (request.target.starts_with("/api/v2/list/901/task?"))
                  return page_for(request, total, extra);
              // The list itself, as against its tasks, is asked for when a filter depends on the
              // statuses it has.
              if (request.target == "/api/v2/list/901")
                  return json_reply(
                      R"({"statuses":[{"status":"to do","type":"open"},{"status":"Complete","type":"closed"}]})");
              return CannedReply{599, {}, {}};
          }),
          client(k_list, k_token, server.url("/api/v2")) {}

    core::Result<core::ProviderResult<core::Issue>> list(core::IssueFilter filter) {
        return testing::run_awaitable(client.get_issues(std::move(filter)));
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& seen : server.seen())
            out.push_back(seen.target);
        return out;
    }
};

// Absent and zero are different things: without a limit the listing returns 20 tasks, with a limit
// of 0 it returns none.
core::IssueFilter window(std::optional<std::uint32_t> offset, std::optional<std::uint32_t> limit) {
    core::IssueFilter filter;
    filter.offset = offset;
    filter.limit = limit;
    return filter;
}

TEST(ClickUpListing, WithoutFiltersOnlyThePagesOfTheWindowAreRead) {
    struct Case {
        std::optional<std::uint32_t> offset;
        std::optional<std::uint32_t> limit;
        std::size_t tasks;
        std::vector<std::string> pages;
        const char* first_key;
        std::size_t count;
        bool has_more;
        std::optional<std::uint32_t> total;
    };
    // A window is turned into the pages that cover it: 95 to 105 crosses the border at 100 and
    // needs two, while 250 to 270 lies within page 2. That page holds 60 of the 260 tasks, so it
    // is short and ends the list, which makes the total known. A full last page leaves the total
    // absent. So does the empty page 3 of a list of 120, because it does not tell where the list
    // ended.
    const Case cases[] = {
        {{}, {}, 250, {"0"}, "CU-t0", 20, true, {}},
        {0, 150, 250, {"0", "1"}, "CU-t0", 150, true, {}},
        {0, 150, 60, {"0"}, "CU-t0", 60, false, 60},
        {250, 20, 260, {"2"}, "CU-t250", 10, false, 260},
        {95, 10, 250, {"0", "1"}, "CU-t95", 10, true, {}},
        {300, 5, 120, {"3"}, "", 0, false, {}},
    };
    for (const auto& c : cases) {
        ListStub stub(c.tasks);
        auto result = stub.list(window(c.offset, c.limit));
        ASSERT_TRUE(result) << result.error().to_string();
        std::vector<std::string> expected;
        for (const auto& page : c.pages)
            expected.push_back("/api/v2/list/901/task?subtasks=true&page=" + page);
        EXPECT_EQ(stub.targets(), expected);
        ASSERT_EQ(result->items.size(), c.count);
        // An empty result has no front to compare, so its first_key is left unused.
        if (c.count > 0) {
            EXPECT_EQ(result->items.front().key, c.first_key);
        }
        ASSERT_TRUE(result->pagination);
        EXPECT_EQ(result->pagination->has_more, c.has_more) << c.tasks;
        EXPECT_EQ(result->pagination->total, c.total) << c.tasks;
        // More beyond the window: it reads on from the window's end.
        EXPECT_EQ(result->pagination->next_offset,
                  c.has_more ? std::optional<std::uint32_t>(c.offset.value_or(0) + c.count)
                             : std::nullopt)
            << c.tasks;
    }
}

TEST(ClickUpListing, LimitZeroAsksNothing) {
    ListStub stub(10);
    // The list has ten tasks, so it is the limit that empties the result. Neither a request nor
    // sort_info is expected.
    auto result = stub.list(window(0, 0));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->items.empty());
    EXPECT_FALSE(result->sort_info);
    EXPECT_TRUE(stub.targets().empty());
}

TEST(ClickUpListing, QueryPairsFollowTheFilter) {
    struct Case {
        core::IssueFilter filter;
        const char* query;
    };
    core::IssueFilter all;
    all.state = "all";
    core::IssueFilter labels;
    labels.labels = std::vector<std::string>{"Backend", "UI"};
    labels.assignee = "12345";
    core::IssueFilter updated;
    updated.sort_by = "updated_at";
    updated.sort_order = "asc";
    core::IssueFilter title;
    title.sort_by = "title";
    title.sort_order = "asc";
    core::IssueFilter done;
    done.state_category = "done";
    done.state = "closed";
    // The state all and the category done ask for closed tasks too. For updated_at, ascending
    // order is sent as reverse=true. A sort by title adds no pair, since it is done after the
    // tasks arrive. Each label becomes a tags pair of its own, in the case it was given, and
    // %5B%5D is the escaped form of [].
    const Case cases[] = {
        {all, "include_closed=true&subtasks=true&page=0"},
        {labels, "subtasks=true&assignees%5B%5D=12345&tags%5B%5D=Backend&tags%5B%5D=UI&page=0"},
        {updated, "subtasks=true&order_by=updated&reverse=true&page=0"},
        {title, "subtasks=true&page=0"},
        {done, "include_closed=true&subtasks=true&page=0"},
    };
    for (const auto& c : cases) {
        ListStub stub(3);
        auto result = stub.list(c.filter);
        ASSERT_TRUE(result) << result.error().to_string();
        ASSERT_FALSE(stub.targets().empty());
        // The first target is enough: three tasks fit on one page, and a category filter asks for
        // the list's statuses only after the tasks.
        EXPECT_EQ(stub.targets().front(), "/api/v2/list/901/task?" + std::string(c.query));
    }
}

TEST(ClickUpListing, WarnsOfAssigneesAndSortsClickUpCannotDo) {
    core::IssueFilter filter;
    // The warning is expected even though this value is numeric. It is advice and does not stop
    // the call, which still returns the tasks.
    filter.assignee = "12345";
    filter.sort_by = "due_date";
    ListStub stub(3);
    log::Capture capture;
    auto result = stub.list(filter);
    ASSERT_TRUE(result);
    EXPECT_TRUE(capture.has(log::Level::Warn,
                            "ClickUp assignee filter expects numeric user IDs, not usernames"));
    EXPECT_TRUE(capture.has(log::Level::Warn,
                            "ClickUp API does not support sorting by 'due_date', applying "
                            "client-side sort"));
    // The tasks keep the order ClickUp sent them in, and sort_info repeats the name asked for
    // beside the sorts on offer.
    EXPECT_EQ(keys_of(*result), (std::vector<std::string>{"CU-t0", "CU-t1", "CU-t2"}));
    ASSERT_TRUE(result->sort_info);
    EXPECT_EQ(result->sort_info->sort_by, "due_date");
    EXPECT_EQ(result->sort_info->available_sorts,
              (std::vector<std::string>{"created_at", "updated_at", "priority", "title"}));
}

// A search matches across the whole list, not only in the pages of the caller's window, and the
// window is cut from the matches.
TEST(ClickUpListing, OurSideFiltersSeeEveryPage) {
    ListStub stub(250);
    core::IssueFilter filter;
    // The tasks are named "Task t0" and so on, so this matches only if the case of the letters is
    // ignored.
    filter.search = "TASK T2";
    filter.limit = 5;
    filter.offset = 10;
    auto result = stub.list(filter);
    ASSERT_TRUE(result) << result.error().to_string();
    // Pages 0, 1 and 2 hold the 250 tasks, and the short third one ends the walk. A window of five
    // still costs all three requests, since matches can be anywhere.
    EXPECT_EQ(stub.targets().size(), 3U);
    // t2, t20..t29, t200..t249: 61 matches; from the 11th on.
    EXPECT_EQ(keys_of(*result),
              (std::vector<std::string>{"CU-t29", "CU-t200", "CU-t201", "CU-t202", "CU-t203"}));
    ASSERT_TRUE(result->pagination);
    // The total counts the matches, not the 250 tasks. The window ends at 10 + 5 = 15 of 61, so
    // there are more.
    EXPECT_EQ(result->pagination->total, 61U);
    EXPECT_TRUE(result->pagination->has_more);
    EXPECT_EQ(result->pagination->offset, 10U);
}

// Filters here read the list to its end; a list longer than the walk's page cap ends there, and
// the result says so. The window's end reads on while it lies within the pages read.
// A page that says it is not the last leads on however few tasks it holds, and one that says it
// is ends the walk however full; a reply that says neither ends it when short.
TEST(ClickUpListing, APagesOwnWordOnBeingTheLastEndsTheWalk) {
    struct Case {
        const char* name;
        std::uint32_t limit;
        // Each page's task count and its last_page ("" leaves it out).
        std::vector<std::pair<std::size_t, std::string>> pages;
        std::vector<std::string> asked;
        std::size_t listed;
        bool has_more;
        std::optional<std::uint32_t> next_offset;
    };
    // With a limit of 150 the page of 60 leads on to the next, and 60 + 10 = 70 are listed. With a
    // limit of 100 the window needs only page 0, so the walk stops there though the page says more
    // follow. The next offset is then 60, the number of tasks received, and not 100, which would
    // pass over tasks.
    const Case cases[] = {
        {"a short page that is not the last",
         150,
         {{60, "false"}, {10, "true"}},
         {"0", "1"},
         70,
         false,
         std::nullopt},
        {"a short page that is not the last, at the window's end",
         100,
         {{60, "false"}},
         {"0"},
         60,
         true,
         60},
        {"a full page that is the last", 150, {{100, "true"}}, {"0"}, 100, false, std::nullopt},
        {"a short page that says nothing", 150, {{60, ""}}, {"0"}, 60, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LoopbackServer server([&](const SeenRequest& request) {
            // The page pair is the last one in the query, so its number follows the last equals
            // sign.
            const std::size_t page =
                std::stoul(request.target.substr(request.target.rfind('=') + 1));
            // A page beyond the table is answered with no tasks, so a walk that goes too far shows
            // up as an extra entry in asked.
            if (page >= c.pages.size())
                return json_reply(page_of(0));
            const auto& [count, last] = c.pages[page];
            // The ids start at page * 100 whatever the page before held, so they jump from t59 to
            // t100 after a page of 60. Only the number of tasks is checked.
            std::string body = page_of(count, page * 100);
            // The last character of the body is the closing brace, so inserting before it makes
            // last_page a member of the page object. The value goes in without quotes, as a JSON
            // boolean.
            if (!last.empty())
                body.insert(body.size() - 1, R"(,"last_page":)" + last);
            return json_reply(body);
        });
        ClickUpClient client(k_list, k_token, server.url("/api/v2"));
        auto result = testing::run_awaitable(client.get_issues(window(0, c.limit)));
        ASSERT_TRUE(result) << result.error().to_string();
        std::vector<std::string> asked;
        for (const auto& seen : server.seen())
            asked.push_back(seen.target.substr(seen.target.rfind('=') + 1));
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(result->items.size(), c.listed);
        ASSERT_TRUE(result->pagination);
        EXPECT_EQ(result->pagination->has_more, c.has_more);
        EXPECT_EQ(result->pagination->next_offset, c.next_offset);
    }
}

// A list filtered here is read page by page until the page cap, or until the pages have spent the
// call's reply total; either way the answer says it stopped early and where to read on.
TEST(ClickUpListing, AListLongerThanTheWalksBoundsStopsEarlyAndSaysWhereToReadOn) {
    struct Case {
        std::string name;
        std::uint32_t offset;
        std::uint64_t reply_total;
        std::size_t requests;
        std::size_t items;
        core::PagingStop stop;
        std::optional<std::uint32_t> next_offset;
    };
    const auto all = core::k_call_reply_bytes;
    // The cap is 50 pages of 100 tasks, 5000 in all. From offset 4990 only 10 of the usual 20 are
    // left, and reading on starts at 5000. A window that starts at 5000 gets nothing and no next
    // offset, because a later one would meet the same cap.
    const Case cases[] = {
        {"the page cap", 0, all, 50, 20, core::PagingStop::PageCap, 20u},
        {"the page cap, within the tasks read", 4990, all, 50, 10, core::PagingStop::PageCap,
         5000u},
        {"the page cap, past the tasks read", 5000, all, 50, 0, core::PagingStop::PageCap,
         std::nullopt},
        // The first page spends the whole total.
        {"the call's reply total", 0, 1, 1, 20, core::PagingStop::ByteTotal, 20u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a million tasks the walk reaches a bound long before the end of the list.
        ListStub stub(1'000'000);
        core::IssueFilter filter;
        // Each task's name contains this word, so nothing is dropped. The search is there because
        // it makes the client walk the whole list and not just the pages of the window.
        filter.search = "task";
        filter.offset = c.offset;
        // The limits are not part of the filter: run_within sets them around the call, and the
        // client meets them while it reads.
        core::CallLimits limits;
        // A total of one byte is spent by the first reply, but the tasks in that reply are still
        // used, which gives 20 items from a single request.
        limits.reply_bytes = c.reply_total;
        auto result = testing::run_awaitable(core::run_within(
            std::make_shared<core::CallBounds>(limits), stub.client.get_issues(filter)));
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(stub.targets().size(), c.requests);
        EXPECT_EQ(result->items.size(), c.items);
        ASSERT_TRUE(result->pagination);
        EXPECT_EQ(result->pagination->stopped_early, c.stop);
        EXPECT_TRUE(result->pagination->has_more);
        // The walk stopped before the end, so the number of matches is not known and no total is
        // given.
        EXPECT_EQ(result->pagination->total, std::nullopt);
        EXPECT_EQ(result->pagination->next_offset, c.next_offset);
    }
}

TEST(ClickUpListing, TheCategoryFilterKeepsTasksOfItsStatuses) {
    ListStub stub(4);
    core::IssueFilter filter;
    filter.state_category = "done";
    auto none = stub.list(filter);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->items.empty());
    // The list's only status of the category is "Complete"; the tasks are all "to do".
    EXPECT_EQ(stub.targets().back(), "/api/v2/list/901");

    // This half calls finish_listing without a server and hands it the status names of the
    // category. They are in lower case, and Complete and SHIPPED still match, so the case of a
    // task's status does not matter.
    std::vector<ClickUpTask> tasks(3);
    const char* names[] = {"Complete", "to do", "SHIPPED"};
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        tasks[i].id = std::to_string(i);
        tasks[i].status.status = names[i];
    }
    auto kept = finish_listing(filter, plan_listing(filter), tasks, {"complete", "shipped"}, {});
    EXPECT_EQ(keys_of(kept), (std::vector<std::string>{"CU-0", "CU-2"}));
}

// A state that names a status of the list keeps the tasks in it (closed ones too, in any case of
// its letters); a name the list does not have fails before any page is read, with the names it
// has, rather than passing for a list of every task.
TEST(ClickUpListing, AStatusNamedKeepsTheTasksInIt) {
    // The reply holds the same three tasks whatever the query asks, so it is the client that has
    // to narrow them to one status.
    const auto answer = [](const SeenRequest& request) {
        if (request.target == "/api/v2/list/901")
            return json_reply(R"({"statuses":[{"status":"to do","type":"open"},)"
                              R"({"status":"In Review","type":"custom"},)"
                              R"({"status":"Complete","type":"closed"}]})");
        return json_reply(R"({"tasks":[)" + task_json("t0") + "," +
                          task_json("t1", {}, "in review", "custom") + "," +
                          task_json("t2", {}, "complete", "closed") + "]}");
    };
    // For a named status the list is read before the tasks, since the name has to be checked
    // first. Closed tasks are asked for as well, because the status may be a closed one, as
    // Complete is.
    const std::vector<std::string> read = {
        "/api/v2/list/901", "/api/v2/list/901/task?include_closed=true&subtasks=true&page=0"};
    struct Case {
        std::string state;
        std::vector<std::string> keys;
        std::string failure; // empty: listed
        std::vector<std::string> targets;
    };
    // The names match without regard to case: In Review finds the task in "in review". The failure
    // for purple gives the available names as the list spells them, and its only request is the
    // one for the list.
    const Case cases[] = {
        {"In Review", {"CU-t1"}, "", read},
        {"COMPLETE", {"CU-t2"}, "", read},
        {"purple",
         {},
         "Invalid data: No status 'purple' found in list 901. Available: [\"to do\", \"In "
         "Review\", \"Complete\"]",
         {"/api/v2/list/901"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        testing::LoopbackServer server(answer);
        ClickUpClient client(k_list, k_token, server.url("/api/v2"));
        core::IssueFilter filter;
        filter.state = c.state;
        auto result = testing::run_awaitable(client.get_issues(filter));
        std::vector<std::string> targets;
        for (const auto& seen : server.seen())
            targets.push_back(seen.target);
        // The requests are compared before the branch on failure, so that they are checked for the
        // failing case too.
        EXPECT_EQ(targets, c.targets);
        if (!c.failure.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(), c.failure);
            continue;
        }
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(keys_of(*result), c.keys);
    }
}

TEST(ClickUpListing, SortsByTitleAndPriorityHere) {
    std::vector<ClickUpTask> tasks;
    auto add = [&](std::string id, std::string name, std::optional<std::string> priority) {
        ClickUpTask task;
        task.id = std::move(id);
        task.name = std::move(name);
        task.url = "u";
        if (priority)
            task.priority = ClickUpPriority{*priority, "x", {}};
        tasks.push_back(std::move(task));
    };
    add("a", "beta", "1");
    add("b", "Alpha", {});
    add("c", "alpha", "4");
    add("d", "gamma", "2");
    struct Case {
        const char* sort_by;
        std::optional<std::string> order;
        std::vector<std::string> keys;
    };
    // Alpha and alpha are equal without case and keep their input order, b before c, in both
    // directions, so descending is not simply the ascending result reversed. No order given means
    // descending. Priorities sort by number, and a task without one ranks after 4: last when
    // ascending, first when descending. due_date leaves the tasks as they came.
    const Case cases[] = {
        {"title", "asc", {"CU-b", "CU-c", "CU-a", "CU-d"}},
        {"title", {}, {"CU-d", "CU-a", "CU-b", "CU-c"}},
        {"priority", "asc", {"CU-a", "CU-d", "CU-c", "CU-b"}},
        {"priority", {}, {"CU-b", "CU-c", "CU-d", "CU-a"}},
        {"due_date", "asc", {"CU-a", "CU-b", "CU-c", "CU-d"}},
    };
    for (const auto& c : cases) {
        core::IssueFilter filter;
        filter.sort_by = c.sort_by;
        filter.sort_order = c.order;
        auto plan = plan_listing(filter);
        auto result = finish_listing(filter, plan, tasks, {}, {});
        EXPECT_EQ(keys_of(result), c.keys) << c.sort_by;
    }
}

TEST(ClickUpListing, StateAndLabelFiltersHere) {
    std::vector<ClickUpTask> tasks;
    auto add = [&](std::string id, std::string type, std::vector<std::string> tags) {
        ClickUpTask task;
        task.id = std::move(id);
        task.url = "u";
        task.status = ClickUpStatus{"s", std::move(type)};
        for (auto& tag : tags)
            task.tags.push_back(ClickUpTag{std::move(tag)});
        tasks.push_back(std::move(task));
    };
    add("a", "open", {"backend", "ui"});
    add("b", "closed", {"BACKEND"});
    add("c", "custom", {});
    struct Case {
        std::optional<std::string> state;
        std::optional<std::string> op;
        std::vector<std::string> keys;
    };
    // open keeps what is not of type closed, so the custom task c stays. With the operator "and" a
    // task needs both labels in any case, which only a has. With "or", or with no operator, the
    // labels drop nothing at this stage, not even c, which has no tags; the query already carries
    // them as tags. With no state the closed task b is not dropped either.
    const Case cases[] = {
        {"open", {}, {"CU-a", "CU-c"}},        {"closed", {}, {"CU-b"}},
        {"all", {}, {"CU-a", "CU-b", "CU-c"}}, {{}, "and", {"CU-a"}},
        {{}, "or", {"CU-a", "CU-b", "CU-c"}},
    };
    for (const auto& c : cases) {
        core::IssueFilter filter;
        filter.state = c.state;
        filter.labels_operator = c.op;
        filter.labels = std::vector<std::string>{"Backend", "UI"};
        auto result = finish_listing(filter, plan_listing(filter), tasks, {}, {});
        EXPECT_EQ(keys_of(result), c.keys) << c.state.value_or("-") << c.op.value_or("-");
    }
}

// A later page that fails ends the listing with the tasks read before it, the failure and the
// offset that reads on; a first page that fails is the call's failure.
TEST(ClickUpListing, AFailingLaterPageKeepsTheTasksReadBeforeIt) {
    testing::LoopbackServer server([](const SeenRequest& request) {
        // The match is on the end of the target, where the page pair stands, so only page 0 is
        // answered with tasks.
        if (request.target.ends_with("page=0"))
            return json_reply(page_of(100));
        return CannedReply{502, {}, "bad gateway"};
    });
    ClickUpClient client(k_list, k_token, server.url("/api/v2"));
    // A window of 150 needs pages 0 and 1, so the failure comes after 100 tasks are in hand, and
    // reading on starts at 100.
    auto result = testing::run_awaitable(client.get_issues(window(0, 150)));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->items.size(), 100u);
    ASSERT_TRUE(result->pagination);
    EXPECT_TRUE(result->pagination->has_more);
    EXPECT_EQ(result->pagination->stopped_early, core::PagingStop::Failed);
    EXPECT_EQ(result->pagination->stop_failure, "Server error (502): bad gateway");
    EXPECT_EQ(result->pagination->next_offset, 100u);

    // Here page 0 fails as well. There are no tasks to keep, so the call returns the error itself
    // and not a result with stop_failure.
    testing::LoopbackServer down([](const SeenRequest&) {
        return CannedReply{502, {}, "bad gateway"};
    });
    ClickUpClient first(k_list, k_token, down.url("/api/v2"));
    auto failed = testing::run_awaitable(first.get_issues(window(0, 150)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), core::CoreError::Kind::ServerError);
}

} // namespace
} // namespace listing_test
} // namespace tavrel::providers::clickup::test

// Pull-request operations against a loopback stub: the requests sent (paths, queries, bodies,
// order), the records returned, the best-effort follow-ups and the errors.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "core/call_scope.hpp"
#include "core/merge_request_inputs.hpp"
#include "github_stub.hpp"
#include "log/log.hpp"
#include "providers/github/pull_requests.hpp"

namespace tavrel::providers::github::test {
namespace pull_request_operations_test {
namespace {

using core::CoreError;

// The path each repository request starts with. `routes` strips it and `requests_of` cuts off its
// length, so the tables and expectations below are written relative to the repository.
constexpr std::string_view k_repo = "/repos/octo/hello";

// Builds a pull request as GitHub sends it. The id is the number plus 9000, so a mix-up of the two
// shows: number 7 has id 9007. `extra` is pasted before the closing brace and must therefore begin
// with a comma. The number is appended to the title, so title "T" with number 9 reads "T 9"; tests
// that ask for a title must count on that.
std::string pull_json(std::uint64_t number, std::string_view extra = {},
                      std::string_view state = "open", std::string_view title = "PR") {
    return R"({"id":)" + std::to_string(number + 9000) + R"(,"number":)" + std::to_string(number) +
           R"(,"title":")" + std::string(title) + " " + std::to_string(number) + R"(","state":")" +
           std::string(state) + R"(","html_url":"https://github.com/octo/hello/pull/)" +
           std::to_string(number) +
           R"(","head":{"ref":"feature/x","sha":"head-sha"},"base":{"ref":"main","sha":"base-sha"},)"
           R"("created_at":"2024-02-01T10:00:00Z","updated_at":"2024-02-02T10:00:00Z")" +
           std::string(extra) + "}";
}

// Replies by "METHOD target" (the target below the repository); anything else is a 599, so an
// unexpected request shows in the result as well as in the log of requests.
LoopbackServer::Answer routes(std::map<std::string, CannedReply> table) {
    // The closure owns the table, because the stub calls it for each request, long after `routes`
    // has returned.
    return [table = std::move(table)](const SeenRequest& request) {
        // A target outside the repository is kept whole, so it matches no entry written relative
        // to the repository and ends in the 599.
        std::string target = request.target.starts_with(k_repo)
                                 ? request.target.substr(k_repo.size())
                                 : request.target;
        auto found = table.find(request.method + " " + target);
        return found != table.end() ? found->second : json_reply("unexpected request", 599);
    };
}

// The requests the stub saw, in order, as "METHOD target". The prefix is cut by length without
// being compared, so this suits only tests whose requests all lie below the repository; a target
// shorter than the prefix would make `substr` throw.
std::vector<std::string> requests_of(const StubbedGitHub& github) {
    std::vector<std::string> out;
    for (const auto& seen : github.server.seen())
        out.push_back(seen.method + " " + seen.target.substr(k_repo.size()));
    return out;
}

template <class T> std::vector<std::string> keys_of(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        // Decided at compile time: pull requests have a `key` such as "pr#3", while discussions
        // and comments have only an `id`. Since this is a template, the branch not taken is
        // discarded and need not compile for the type.
        if constexpr (requires(const T& t) { t.key; })
            out.push_back(item.key);
        else
            out.push_back(item.id);
    }
    return out;
}

// Finds the first event with both the level Warn and exactly this message. An empty result is an
// answer too: tests use it to show that a follow-up did not fail or was not tried.
std::optional<log::Event> warning(const log::Capture& capture, std::string_view message) {
    for (const auto& event : capture.events()) {
        if (event.level == log::Level::Warn && event.message == message)
            return event;
    }
    return std::nullopt;
}

// A missing field gives "(none)" and not an empty text, so a failed expectation tells a field that
// was never logged from one logged empty.
std::string field(const log::Event& event, std::string_view name) {
    for (const auto& [key, value] : event.fields) {
        if (key == name)
            return value;
    }
    return "(none)";
}

// Starts from the default filter and lets `fill` set only the fields a case is about, so that a
// whole case fits into one expression of a table.
core::MergeRequestFilter filter_of(std::function<void(core::MergeRequestFilter&)> fill) {
    core::MergeRequestFilter filter;
    fill(filter);
    return filter;
}

// The parts of the query have a fixed order: state, head, base, per_page, page, then the sort that
// is sent each time. No state in the filter sends none. The state words are matched exactly, so
// "ALL", "Merged" and the unknown "draft" all become "open". The texts are compared whole, so a
// change of order fails here as well.
TEST(GitHubPullRequestList, FilterBecomesTheQuery) {
    using F = core::MergeRequestFilter;
    const std::pair<F, std::string> cases[] = {
        {F{}, "?sort=updated&direction=desc"},
        {filter_of([](F& f) {
             // GitHub's list has no "merged" state, so the closed ones are asked for and sorted
             // out after the reply. GitHub wants the head as owner:branch: "feature/x" becomes
             // "octo:feature/x" and is then percent-encoded. A branch that already names an owner,
             // as "fork:topic" below, is not given a second one.
             f.state = "merged";
             f.source_branch = "feature/x";
             f.limit = 20;
         }),
         "?state=closed&head=octo%3Afeature%2Fx&per_page=20&sort=updated&direction=desc"},
        {filter_of([](F& f) {
             // "all" is passed on as it is. The branch contains a space, "&" and "=", which must
             // be encoded, or "x=y" would become a parameter of its own. The limit of 250 is cut
             // to 100, the largest page GitHub gives.
             f.state = "all";
             f.target_branch = "release 1.0&x=y";
             f.limit = 250;
         }),
         "?state=all&base=release%201.0%26x%3Dy&per_page=100&sort=updated&direction=desc"},
        {filter_of([](F& f) { f.state = "closed"; }), "?state=closed&sort=updated&direction=desc"},
        {filter_of([](F& f) { f.state = "ALL"; }), "?state=open&sort=updated&direction=desc"},
        {filter_of([](F& f) { f.state = "Merged"; }), "?state=open&sort=updated&direction=desc"},
        {filter_of([](F& f) { f.state = "draft"; }), "?state=open&sort=updated&direction=desc"},
        {filter_of([](F& f) { f.state = ""; }), "?state=open&sort=updated&direction=desc"},
        {filter_of([](F& f) { f.limit = 0; }), "?per_page=0&sort=updated&direction=desc"},
        {filter_of([](F& f) {
             // Author, labels and the wanted sort leave no trace in the query. The offset becomes
             // a page number even without a limit: with pages of 30, GitHub's default, item 50
             // lies on page 2.
             f.author = "octo";
             f.labels = {{"bug"}};
             f.sort_by = "created_at";
             f.sort_order = "asc";
             f.offset = 50;
         }),
         "?page=2&sort=updated&direction=desc"},
        {filter_of([](F& f) { f.source_branch = "fork:topic"; }),
         "?head=fork%3Atopic&sort=updated&direction=desc"},
        {filter_of([](F& f) {
             // With a limit, the page follows from both numbers: 40 / 20 + 1 = 3.
             f.limit = 20;
             f.offset = 40;
         }),
         "?per_page=20&page=3&sort=updated&direction=desc"},
    };
    // The owner is passed in because a bare source branch needs it; the function itself sends
    // nothing, so no stub is needed here.
    for (const auto& [filter, query] : cases)
        EXPECT_EQ(pull_request_list_query(filter, "octo"), query);
}

TEST(GitHubPullRequestList, MergedFilterKeepsOnlyMergedOnesInOrder) {
    // All three pull requests have the state "closed"; only `merged_at` tells a merged one from
    // one that was closed without merging. Number 2 lacks it and stands in the middle, so that
    // dropping it also shows whether the order of the others is kept.
    std::string list = "[" + pull_json(3, R"(,"merged_at":"2024-02-03T00:00:00Z")", "closed") +
                       "," + pull_json(2, "", "closed") + "," +
                       pull_json(1, R"(,"merged_at":"2024-01-03T00:00:00Z")", "closed") + "]";
    StubbedGitHub github(
        routes({{"GET /pulls?state=closed&head=octo%3Afeature%2Fx&per_page=20&sort=updated"
                 "&direction=desc",
                 json_reply(list)}}));
    // The selection happens after the reply: the stub returns three, and 3 and 1 remain. A caller
    // with a limit of 20 can therefore get fewer than 20 merged ones even when more exist on later
    // pages.
    auto merged = github.run(list_pull_requests(github.client, filter_of([](auto& f) {
                                                    f.state = "merged";
                                                    f.source_branch = "feature/x";
                                                    f.limit = 20;
                                                })));
    ASSERT_TRUE(merged) << merged.error().to_string();
    EXPECT_EQ(keys_of(merged->items), (std::vector<std::string>{"pr#3", "pr#1"}));

    // The same reply under the filter "closed" loses nothing. The state of each record is still
    // worked out from `merged_at`, so number 1 reads "merged" in a list of closed ones.
    StubbedGitHub closed(
        routes({{"GET /pulls?state=closed&sort=updated&direction=desc", json_reply(list)}}));
    auto all = closed.run(
        list_pull_requests(closed.client, filter_of([](auto& f) { f.state = "closed"; })));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->items.size(), 3u);
    EXPECT_EQ(all->items[1].state, "closed");
    EXPECT_EQ(all->items[2].state, "merged");
}

// A Link to a next page says more pull requests exist; without one the list is whole.
TEST(GitHubPullRequestList, ALinkToTheNextPageSaysMoreExist) {
    CannedReply linked = json_reply("[" + pull_json(1) + "]");
    // The list only reports the next page and does not fetch it. Just one route exists, so a
    // second request would end in the 599 and fail the operation.
    linked.headers.emplace_back("Link", R"(<https://api.github.com/x?page=2>; rel="next")");
    StubbedGitHub github(routes({{"GET /pulls?sort=updated&direction=desc", linked}}));
    auto more = github.run(list_pull_requests(github.client, {}));
    ASSERT_TRUE(more) << more.error().to_string();
    ASSERT_TRUE(more->pagination);
    EXPECT_TRUE(more->pagination->has_more);

    StubbedGitHub whole(
        routes({{"GET /pulls?sort=updated&direction=desc", json_reply("[" + pull_json(1) + "]")}}));
    auto all = whole.run(list_pull_requests(whole.client, {}));
    // A list that is whole still carries pagination, with has_more false. The discussions and
    // files below differ: there a complete reading leaves pagination empty.
    ASSERT_TRUE(all && all->pagination);
    EXPECT_FALSE(all->pagination->has_more);
}

TEST(GitHubPullRequestList, EmptyAndUndecodableReplies) {
    // An empty list is a success with no items, not an error.
    StubbedGitHub empty(routes({{"GET /pulls?sort=updated&direction=desc", json_reply("[]")}}));
    auto none = empty.run(list_pull_requests(empty.client, {}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->items.empty());

    // One element without `head` costs the whole list.
    StubbedGitHub bad(routes({{"GET /pulls?sort=updated&direction=desc",
                               json_reply("[" + pull_json(1) + R"(,{"id":1,"number":2}])")}}));
    auto failed = bad.run(list_pull_requests(bad.client, {}));
    ASSERT_FALSE(failed);
    // A reply with status 200 that does not fit the expected shape is InvalidData. The good
    // element before the bad one is not returned, so a caller never takes a shortened list for the
    // whole.
    EXPECT_TRUE(failed.error().is(CoreError::Kind::InvalidData));
    EXPECT_TRUE(failed.error().message().starts_with("Failed to parse response: "));
}

TEST(GitHubPullRequestRead, ReadsByNumberAndRefusesOtherKeysUnsent) {
    StubbedGitHub github(routes({{"GET /pulls/7", json_reply(pull_json(7))},
                                 {"GET /pulls/8", json_reply(R"({"message":"Not Found"})", 404)}}));
    auto pull = github.run(read_pull_request(github.client, "pr#7"));
    ASSERT_TRUE(pull) << pull.error().to_string();
    EXPECT_EQ(pull->key, "pr#7");
    EXPECT_EQ(requests_of(github), (std::vector<std::string>{"GET /pulls/7"}));

    // The status decides the kind of error, and the message is the body of the reply, unchanged.
    auto missing = github.run(read_pull_request(github.client, "pr#8"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(CoreError::Kind::NotFound));
    EXPECT_EQ(missing.error().message(), R"({"message":"Not Found"})");

    // The prefix is checked before anything is sent. The stub's count below therefore stays at 2,
    // one request for each of the two earlier reads.
    auto refused = github.run(read_pull_request(github.client, "gh#7"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid PR key: gh#7. Expected the form pr#N");
    EXPECT_EQ(github.server.seen().size(), 2u);
}

// A review comment belongs to the group named by its `in_reply_to_id`, or by its own id if it
// answers nothing. Groups stand in the order in which they first appear, then come the reviews,
// then the comments of the issue.
TEST(GitHubPullRequestDiscussions, ThreadsThenReviewsThenComments) {
    // Makes a review comment with the fields that all of them share; `extra` is pasted in and must
    // begin with a comma.
    auto review_comment = [](std::uint64_t id, std::string extra) {
        return R"({"id":)" + std::to_string(id) +
               R"(,"body":"c","created_at":"t","path":"src/a.cpp")" + extra + "}";
    };
    // Traced through the list: 10 opens thread-10; 20 answers 99 and opens thread-99; 11 joins 10;
    // 21 joins 99; 30 opens thread-30; 31 joins it; 12 answers 11 and opens thread-11. That gives
    // the order 10, 99, 30, 11, although 11 itself sits inside thread-10.
    std::string review_comments =
        "[" + review_comment(10, R"(,"line":5,"side":"LEFT","commit_id":"c1")") + "," +
        review_comment(20, R"(,"in_reply_to_id":99,"line":8)") + "," +
        review_comment(11, R"(,"in_reply_to_id":10,"line":6)") + "," +
        review_comment(21, R"(,"in_reply_to_id":99)") + "," +
        review_comment(30, R"(,"line":null,"original_line":null)") + "," +
        review_comment(31, R"(,"in_reply_to_id":30,"line":4)") + "," +
        // A reply to a reply opens the group of the reply's id.
        review_comment(12, R"(,"in_reply_to_id":11,"line":6)") + "]";
    // Review 1 has a state but no text and is kept without comments. Review 2 has neither and is
    // dropped. Review 3 has both, and its text becomes the one comment of its discussion.
    std::string reviews =
        R"([{"id":1,"body":"","state":"APPROVED"},{"id":2,"body":null,"state":""},)"
        R"({"id":3,"body":"Please fix","state":"CHANGES_REQUESTED","submitted_at":"2024-03-01T00:00:00Z"}])";
    // `user` is null here, so this also shows that a comment without an author does not fail the
    // decoding.
    std::string comments =
        R"([{"id":500,"body":"Thanks","created_at":"2024-01-01T00:00:00Z","user":null}])";
    StubbedGitHub github(
        routes({{"GET /pulls/5/reviews?per_page=100&page=1", json_reply(reviews)},
                {"GET /pulls/5/comments?per_page=100&page=1", json_reply(review_comments)},
                {"GET /issues/5/comments?per_page=100&page=1", json_reply(comments)}}));
    auto discussions = github.run(read_pull_request_discussions(github.client, "pr#5"));
    ASSERT_TRUE(discussions) << discussions.error().to_string();
    // The reading order differs from the order of the answer: reviews are asked for first but
    // stand after the threads. It matters when a list fails, because what was read before it is
    // what can be kept.
    EXPECT_EQ(requests_of(github),
              (std::vector<std::string>{"GET /pulls/5/reviews?per_page=100&page=1",
                                        "GET /pulls/5/comments?per_page=100&page=1",
                                        "GET /issues/5/comments?per_page=100&page=1"}));
    const auto& items = discussions->items;
    EXPECT_EQ(keys_of(items),
              (std::vector<std::string>{"thread-10", "thread-99", "thread-30", "thread-11",
                                        "review-1", "review-3", "comment-500"}));
    ASSERT_EQ(items.size(), 7u);

    EXPECT_EQ(keys_of(items[0].comments), (std::vector<std::string>{"10", "11"}));
    EXPECT_EQ(items[0].position, (core::CodePosition{"src/a.cpp", 5, "old", "c1"}));
    // The answered comment is not in the list: the replies alone, the first one's place.
    EXPECT_EQ(keys_of(items[1].comments), (std::vector<std::string>{"20", "21"}));
    // Comment 20 names neither a side nor a commit: the side falls back to "new" and the commit
    // stays empty.
    EXPECT_EQ(items[1].position, (core::CodePosition{"src/a.cpp", 8, "new", std::nullopt}));
    // Only the first comment gives the thread its place.
    EXPECT_EQ(items[2].position, std::nullopt);
    // Comment 11 is in the list, but as a member of thread-10. Replies are not followed up to the
    // root, so 12 stands alone under the id it names.
    EXPECT_EQ(keys_of(items[3].comments), (std::vector<std::string>{"12"}));

    EXPECT_TRUE(items[4].comments.empty());
    ASSERT_EQ(items[5].comments.size(), 1u);
    EXPECT_EQ(items[5].comments[0],
              (core::Comment{"3", "Please fix", std::nullopt, "2024-03-01T00:00:00Z", std::nullopt,
                             std::nullopt}));
    ASSERT_EQ(items[6].comments.size(), 1u);
    EXPECT_EQ(items[6].comments[0].body, "Thanks");
    // None of the three lists says whether a thread is resolved, so each discussion reports
    // unresolved, with nobody named. Only threads are tied to a place in the code.
    for (const auto& discussion : items) {
        EXPECT_FALSE(discussion.resolved);
        EXPECT_EQ(discussion.resolved_by, std::nullopt);
        if (!discussion.id.starts_with("thread-")) {
            EXPECT_EQ(discussion.position, std::nullopt);
        }
    }
}

// Each list is read page by page, each next page asked for by number on this client's root
// though the link names another origin; a list whose link never ends stops at the page cap and
// the answer says that more exist.
TEST(GitHubPullRequestDiscussions, EveryPageOfEachListAndAWalkThatStopsSays) {
    for (const bool endless : {false, true}) {
        SCOPED_TRACE(endless ? "endless reviews" : "two pages each");
        StubbedGitHub github([&](const SeenRequest& seen) {
            // The stub answers by the page asked for, so the number in each request decides what
            // comes back. A request without a page counts as the first.
            const int page = std::stoi(seen.query("page").value_or("1"));
            const std::string id = std::to_string(page);
            const std::string path = seen.target.substr(0, seen.target.find('?'));
            CannedReply reply = json_reply("[]");
            // Each page of reviews and of issue comments holds one item whose id is the page
            // number, so the ids show which pages were read. The review comments match neither
            // branch and keep their empty pages: they cost requests but add no items.
            if (path.ends_with("/reviews"))
                reply = json_reply(R"([{"id":)" + id + R"(,"body":"r","state":"COMMENTED"}])");
            else if (path.ends_with("/issues/5/comments"))
                reply = json_reply(R"([{"id":)" + id + R"(,"body":"c","created_at":"t"}])");
            // Every list links from page 1 to page 2, and with `endless` the reviews link on from
            // each page. The link points to another host on purpose: only its being there counts,
            // not its address. The empty first page of review comments has a link too and must not
            // end that list.
            if ((endless && path.ends_with("/reviews")) || page < 2)
                reply.headers.emplace_back("Link", "<https://elsewhere.example" + path +
                                                       "?page=" + std::to_string(page + 1) +
                                                       ">; rel=\"next\"");
            return reply;
        });
        auto discussions = github.run(read_pull_request_discussions(github.client, "pr#5"));
        ASSERT_TRUE(discussions) << discussions.error().to_string();
        const auto seen = requests_of(github);
        if (!endless) {
            EXPECT_EQ(seen,
                      (std::vector<std::string>{"GET /pulls/5/reviews?per_page=100&page=1",
                                                "GET /pulls/5/reviews?per_page=100&page=2",
                                                "GET /pulls/5/comments?per_page=100&page=1",
                                                "GET /pulls/5/comments?per_page=100&page=2",
                                                "GET /issues/5/comments?per_page=100&page=1",
                                                "GET /issues/5/comments?per_page=100&page=2"}));
            EXPECT_EQ(keys_of(discussions->items),
                      (std::vector<std::string>{"review-1", "review-2", "comment-1", "comment-2"}));
            // No pagination means that all three lists were read to their end.
            EXPECT_EQ(discussions->pagination, std::nullopt);
            continue;
        }
        // The cap of 100 pages counts for each list by itself. The reviews stop after 100
        // requests, and the two other lists are still read, with two pages each.
        EXPECT_EQ(seen.size(), 100u + 2u + 2u);
        // One item from each of the 100 review pages and of the 2 issue comment pages; the review
        // comments add none.
        EXPECT_EQ(discussions->items.size(), 100u + 2u);
        ASSERT_TRUE(discussions->pagination);
        EXPECT_TRUE(discussions->pagination->has_more);
        EXPECT_EQ(discussions->pagination->stopped_early, core::PagingStop::PageCap);
    }
}

// A list that fails after an earlier one kept items ends the reading with them and the error,
// the later lists unasked; with nothing kept, a failure fails the operation (below).
TEST(GitHubPullRequestDiscussions, ALaterListsFailureKeepsWhatTheEarlierOnesRead) {
    // The issue comments have no route here. A request for them would be seen in the list of
    // requests at the end, which allows exactly two.
    StubbedGitHub github(routes({{"GET /pulls/5/reviews?per_page=100&page=1",
                                  json_reply(R"([{"id":1,"body":"r","state":"COMMENTED"}])")},
                                 {"GET /pulls/5/comments?per_page=100&page=1",
                                  CannedReply{429, {{"Retry-After", "3600"}}, "slow down"}}}));
    auto discussions = github.run(read_pull_request_discussions(github.client, "pr#5"));
    ASSERT_TRUE(discussions) << discussions.error().to_string();
    EXPECT_EQ(keys_of(discussions->items), (std::vector<std::string>{"review-1"}));
    ASSERT_TRUE(discussions->pagination);
    // The call succeeds although a list failed, so a caller must look at `stopped_early` to learn
    // that the answer is incomplete. The wait GitHub asked for, 3600 seconds, is kept in the text
    // of the failure; it is neither waited out nor followed by another try.
    EXPECT_EQ(discussions->pagination->stopped_early, core::PagingStop::Failed);
    EXPECT_EQ(discussions->pagination->stop_failure, "Rate limit exceeded: retry after 3600s");
    EXPECT_EQ(requests_of(github),
              (std::vector<std::string>{"GET /pulls/5/reviews?per_page=100&page=1",
                                        "GET /pulls/5/comments?per_page=100&page=1"}));
}

// A later list whose page is asked for as the call's time for pages runs out waits no longer
// than that time, and the time, not a fault of the service, is what ended the reading: the walk
// of that list judges its failure with what the earlier lists kept.
TEST(GitHubPullRequestDiscussions, ALaterListCutOffByTheCallsTimeSaysTheTimeEndedIt) {
    using namespace std::chrono_literals;
    // The stub moves the clock while the call's limits read it, and the two can be on different
    // threads, so both sides take this mutex. Both variables are declared before the limits and
    // the stub that refer to them, and so outlive them.
    std::mutex mutex;
    auto clock = std::chrono::steady_clock::time_point{};
    // A call of 9 s leaves 8 s to its pages: the reviews' page moves the clock to 7.8 s, so the
    // review comments' page may wait 200 ms, and it is held back far longer.
    core::CallLimits limits{9s};
    // Replaces the real clock for the call's limits. The budget then depends on what the stub adds
    // and not on how fast the test runs.
    limits.now = [&] {
        std::lock_guard lock(mutex);
        return clock;
    };
    auto call = std::make_shared<core::CallBounds>(limits);
    StubbedGitHub github([&](const SeenRequest& seen) {
        {
            std::lock_guard lock(mutex);
            // Each request costs 7.8 s of the test's clock. After the first one, 8 s - 7.8 s = 0.2
            // s are left, which is enough to ask for the second list but not to wait for its
            // held-back reply.
            clock += 7800ms;
        }
        if (seen.target.starts_with(std::string(k_repo) + "/pulls/5/reviews"))
            return json_reply(R"([{"id":1,"body":"r","state":"COMMENTED"}])");
        CannedReply stalled = json_reply("[]");
        // This delay is real time, unlike the clock above. It has to be much longer than the 200
        // ms that are left, so that the request is given up before the reply comes.
        stalled.delay = 5s;
        return stalled;
    });
    // The bounds reach the operation through `run_within`; the reading function takes no limit of
    // its own.
    auto discussions =
        github.run(core::run_within(call, read_pull_request_discussions(github.client, "pr#5")));
    ASSERT_TRUE(discussions) << discussions.error().to_string();
    EXPECT_EQ(keys_of(discussions->items), (std::vector<std::string>{"review-1"}));
    ASSERT_TRUE(discussions->pagination);
    EXPECT_TRUE(discussions->pagination->has_more);
    // The contrast to the rate limit above: running out of time gives TimeLimit without a failure
    // text, while an error of the service gives Failed with one. Mixing them up would blame GitHub
    // for the caller's own limit.
    EXPECT_EQ(discussions->pagination->stopped_early, core::PagingStop::TimeLimit);
    EXPECT_EQ(discussions->pagination->stop_failure, std::nullopt);
    EXPECT_EQ(requests_of(github),
              (std::vector<std::string>{"GET /pulls/5/reviews?per_page=100&page=1",
                                        "GET /pulls/5/comments?per_page=100&page=1"}));
}

TEST(GitHubPullRequestDiscussions, AFailingRequestEndsTheOperation) {
    // The first list fails while nothing has been kept, so its error is the result and the other
    // two lists are not asked for.
    StubbedGitHub issue(routes({{"GET /pulls/5/reviews?per_page=100&page=1",
                                 json_reply(R"({"message":"Not Found"})", 404)}}));
    auto not_found = issue.run(read_pull_request_discussions(issue.client, "pr#5"));
    ASSERT_FALSE(not_found);
    EXPECT_TRUE(not_found.error().is(CoreError::Kind::NotFound));
    EXPECT_EQ(requests_of(issue),
              (std::vector<std::string>{"GET /pulls/5/reviews?per_page=100&page=1"}));

    // Here the last list fails after two that were read but empty. What counts is whether items
    // were kept, not whether requests succeeded, so this is an error and not a partial answer.
    StubbedGitHub third(
        routes({{"GET /pulls/5/reviews?per_page=100&page=1", json_reply("[]")},
                {"GET /pulls/5/comments?per_page=100&page=1", json_reply("[]")},
                {"GET /issues/5/comments?per_page=100&page=1", json_reply("boom", 502)}}));
    auto failed = third.run(read_pull_request_discussions(third.client, "pr#5"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(CoreError::Kind::ServerError));
    EXPECT_EQ(third.server.seen().size(), 3u);

    // Three empty lists are a success: a pull request without any discussion is normal.
    StubbedGitHub empty(routes({{"GET /pulls/5/reviews?per_page=100&page=1", json_reply("[]")},
                                {"GET /pulls/5/comments?per_page=100&page=1", json_reply("[]")},
                                {"GET /issues/5/comments?per_page=100&page=1", json_reply("[]")}}));
    auto none = empty.run(read_pull_request_discussions(empty.client, "pr#5"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->items.empty());

    // A bare number is no valid key. The stub is used again so that its count, still 3, proves
    // that nothing was sent.
    auto refused = empty.run(read_pull_request_discussions(empty.client, "5"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid PR key: 5. Expected the form pr#N");
    EXPECT_EQ(empty.server.seen().size(), 3u);
}

TEST(GitHubPullRequestFiles, AFileWithoutShaDoesNotFailTheList) {
    // Each of the three files lacks something: the first has a null `sha`, the second no `patch`,
    // and only the third names a previous path. A binary file such as the image comes without a
    // patch and gets an empty diff instead of failing the list.
    std::string files =
        R"([{"sha":null,"filename":"vendor/lib","status":"modified","additions":0,"deletions":0,)"
        R"("changes":0},{"sha":"s2","filename":"img.png","status":"added","additions":0,)"
        R"("deletions":0,"changes":0,"raw_url":"x"},{"sha":"s3","filename":"b.cpp",)"
        R"("previous_filename":"a.cpp","status":"renamed","additions":2,"deletions":1,)"
        R"("changes":3,"patch":"@@ -1 +1,2 @@"}])";
    StubbedGitHub github(routes({{"GET /pulls/12/files?per_page=100&page=1", json_reply(files)}}));
    auto diffs = github.run(read_pull_request_files(github.client, "pr#12"));
    ASSERT_TRUE(diffs) << diffs.error().to_string();
    EXPECT_EQ(requests_of(github),
              (std::vector<std::string>{"GET /pulls/12/files?per_page=100&page=1"}));
    EXPECT_EQ(diffs->pagination, std::nullopt);
    ASSERT_EQ(diffs->items.size(), 3u);
    // The status is turned into flags: "added" sets the first of the three, and "renamed" below
    // sets the third and brings the old path along.
    EXPECT_EQ(diffs->items[1],
              (core::FileDiff{"img.png", std::nullopt, true, false, false, "", 0u, 0u}));
    EXPECT_EQ(diffs->items[2],
              (core::FileDiff{"b.cpp", "a.cpp", false, false, true, "@@ -1 +1,2 @@", 2u, 1u}));

    // Neither a bare number nor the prefix "mr#" is accepted, even though the number itself would
    // name an existing pull request. The count after the loop shows that both were refused unsent.
    for (const char* key : {"12", "mr#12"}) {
        auto refused = github.run(read_pull_request_files(github.client, key));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  std::string("Invalid PR key: ") + key + ". Expected the form pr#N");
    }
    EXPECT_EQ(github.server.seen().size(), 1u);
}

// A change of more files than a page holds is read page by page, each next page asked for by
// number on this client's root; a walk its bounds end says so, with the files read.
TEST(GitHubPullRequestFiles, EveryPageOfFilesAndAWalkThatStopsSays) {
    for (const bool endless : {false, true}) {
        SCOPED_TRACE(endless ? "endless" : "45 files on two pages");
        StubbedGitHub github([&](const SeenRequest& seen) {
            const int page = std::stoi(seen.query("page").value_or("1"));
            // Page 1 holds the files f0 to f29, and page 2 starts at (2 - 1) * 30 = 30 and holds
            // 15, up to f44. The pages hold 30 although 100 are asked for, so a short page must
            // not be taken for the last one; the Link decides.
            const int first = (page - 1) * 30;
            const int count = endless || page == 1 ? 30 : 15;
            std::string body = "[";
            for (int i = first; i < first + count; ++i) {
                if (i > first)
                    body += ',';
                body +=
                    R"({"sha":"s","filename":"f)" + std::to_string(i) +
                    R"(.cpp","status":"modified","additions":1,"deletions":0,"changes":1,"patch":"@@"})";
            }
            CannedReply reply = json_reply(body + "]");
            // Only the last page goes without a link, and that is what ends the walk; with
            // `endless` there is no last page.
            if (endless || page == 1)
                reply.headers.emplace_back("Link",
                                           "<https://elsewhere.example/pulls/12/files?page=" +
                                               std::to_string(page + 1) + ">; rel=\"next\"");
            return reply;
        });
        auto diffs = github.run(read_pull_request_files(github.client, "pr#12"));
        ASSERT_TRUE(diffs) << diffs.error().to_string();
        const auto seen = requests_of(github);
        if (!endless) {
            EXPECT_EQ(seen, (std::vector<std::string>{"GET /pulls/12/files?per_page=100&page=1",
                                                      "GET /pulls/12/files?per_page=100&page=2"}));
            ASSERT_EQ(diffs->items.size(), 45u);
            // The name of the last file shows that the pages were joined in order and none was
            // read twice.
            EXPECT_EQ(diffs->items.back().file_path, "f44.cpp");
            EXPECT_EQ(diffs->pagination, std::nullopt);
            continue;
        }
        EXPECT_EQ(seen.size(), 100u);
        // 100 pages of 30 files. The files read up to the cap are returned together with the
        // reason for stopping, not thrown away.
        EXPECT_EQ(diffs->items.size(), 3000u);
        ASSERT_TRUE(diffs->pagination);
        EXPECT_TRUE(diffs->pagination->has_more);
        EXPECT_EQ(diffs->pagination->stopped_early, core::PagingStop::PageCap);
    }
}

TEST(GitHubPullRequestComment, ReplyTargetStripsOnePrefixAndNeedsADecimalNumber) {
    // One of the prefixes "thread-", "review-" and "comment-" is removed, and all of the rest must
    // be a decimal number, with a plus sign allowed. "thread-review-5" keeps its second prefix and
    // fails. 18446744073709551615 is the largest 64-bit value and passes; one more would overflow
    // and gives no target instead of a wrapped number.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"thread-123", 123},
        {"review-9", 9},
        {"comment-42", 42},
        {"77", 77},
        {"+5", 5},
        {"thread-+5", 5},
        {"thread-18446744073709551615", 18446744073709551615u},
        {"thread-", std::nullopt},
        {"thread-abc", std::nullopt},
        {"-5", std::nullopt},
        {"comment", std::nullopt},
        {"thread-review-5", std::nullopt},
        {"thread-18446744073709551616", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, target] : cases)
        EXPECT_EQ(reply_target(id), target) << id;
}

TEST(GitHubPullRequestComment, GeneralCommentGoesToTheIssueAfterThePullRequestIsRead) {
    // The pull request is read first because GitHub keeps the general comments of issues and pull
    // requests under the same path: the POST alone would also succeed on a plain issue.
    StubbedGitHub github(
        routes({{"GET /pulls/4", json_reply(pull_json(4))},
                {"POST /issues/4/comments",
                 json_reply(R"({"id":77,"body":"Looks good","created_at":"2024-01-01T00:00:00Z"})",
                            201)}}));
    // Comments without a position go to the issue, where GitHub has no threads. The discussion id
    // is therefore left out of the body sent, and the caller gets no error for it.
    core::CreateCommentInput input{"Looks good", std::nullopt, "thread-5"};
    auto comment = github.run(comment_on_pull_request(github.client, "pr#4", input));
    ASSERT_TRUE(comment) << comment.error().to_string();
    EXPECT_EQ(comment->id, "77");
    EXPECT_EQ(comment->position, std::nullopt);
    EXPECT_EQ(requests_of(github),
              (std::vector<std::string>{"GET /pulls/4", "POST /issues/4/comments"}));
    EXPECT_EQ(github.server.seen()[1].body, R"({"body":"Looks good"})");
    EXPECT_EQ(github.server.seen()[1].header("Content-Type"), "application/json");
}

TEST(GitHubPullRequestComment, InlineCommentNamesCommitPathLineSideAndReply) {
    // The same reply for every case, with side and commit fixed. The position in the result is
    // read from this reply and not from the input, so the result is "old" and "given" even where
    // the request said RIGHT.
    std::string reply = R"({"id":88,"body":"Nit","created_at":"t","path":"src/a.cpp","line":12,)"
                        R"("side":"LEFT","commit_id":"given"})";
    struct Case {
        std::optional<std::string> commit_sha;
        std::string line_type;
        std::optional<std::string> discussion_id;
        std::string body;
    };
    // If no commit is given, the head of the pull request just read is used. Only the exact word
    // "old" gives LEFT; "OLD" and anything else gives RIGHT. The reply field is sent only if
    // `reply_target` finds a number, so "thread-abc" starts a new thread without an error.
    const Case cases[] = {
        {std::nullopt, "new", std::nullopt,
         R"({"body":"Nit","commit_id":"head-sha","path":"src/a.cpp","line":12,"side":"RIGHT"})"},
        {"given", "old", "thread-123",
         R"({"body":"Nit","commit_id":"given","path":"src/a.cpp","line":12,"side":"LEFT",)"
         R"("in_reply_to":123})"},
        {"", "OLD", "thread-abc",
         R"({"body":"Nit","commit_id":"","path":"src/a.cpp","line":12,"side":"RIGHT"})"},
        {std::nullopt, "", "comment-42",
         R"({"body":"Nit","commit_id":"head-sha","path":"src/a.cpp","line":12,"side":"RIGHT",)"
         R"("in_reply_to":42})"},
    };
    for (const auto& c : cases) {
        StubbedGitHub github(routes({{"GET /pulls/4", json_reply(pull_json(4))},
                                     {"POST /pulls/4/comments", json_reply(reply, 201)}}));
        core::CreateCommentInput input{
            "Nit", core::CodePosition{"src/a.cpp", 12, c.line_type, c.commit_sha}, c.discussion_id};
        auto comment = github.run(comment_on_pull_request(github.client, "pr#4", input));
        ASSERT_TRUE(comment) << comment.error().to_string();
        EXPECT_EQ(comment->position, (core::CodePosition{"src/a.cpp", 12, "old", "given"}));
        auto seen = github.server.seen();
        // Checked before the entries are indexed below, and it shows that the commit came from the
        // one read of the pull request, without a further request.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].target, "/repos/octo/hello/pulls/4/comments");
        EXPECT_EQ(seen[1].body, c.body);
    }
}

TEST(GitHubPullRequestComment, APlainIssueIsRefusedBeforeAnythingIsPosted) {
    // GitHub numbers issues and pull requests in one sequence, so a 404 on the pull request may
    // mean that the number belongs to an issue, and the error says so. Another status, such as the
    // 403, says nothing of the kind and keeps its own error.
    StubbedGitHub github(routes({{"GET /pulls/4", json_reply(R"({"message":"Not Found"})", 404)},
                                 {"GET /pulls/6", json_reply(R"({"message":"No"})", 403)}}));
    // The plus sign is accepted, and the request goes to /pulls/4, but the message repeats the key
    // as the caller wrote it.
    auto issue = github.run(comment_on_pull_request(github.client, "pr#+4", {"x", {}, {}}));
    ASSERT_FALSE(issue);
    EXPECT_TRUE(issue.error().is(CoreError::Kind::InvalidData));
    EXPECT_EQ(issue.error().message(), "pr#+4 is not a valid pull request (it may be an issue)");

    auto forbidden = github.run(comment_on_pull_request(github.client, "pr#6", {"x", {}, {}}));
    ASSERT_FALSE(forbidden);
    EXPECT_TRUE(forbidden.error().is(CoreError::Kind::Forbidden));
    EXPECT_EQ(requests_of(github), (std::vector<std::string>{"GET /pulls/4", "GET /pulls/6"}));
}

TEST(GitHubPullRequestCreate, WithoutFollowUpsOneRequest) {
    // Without labels or reviewers there is nothing that could make the reply out of date, so it is
    // returned as it is and the record is not read again.
    StubbedGitHub github(
        routes({{"POST /pulls", json_reply(pull_json(15, R"(,"draft":true)"), 201)}}));
    core::CreateMergeRequestInput input;
    input.title = "New";
    input.source_branch = "feature/x";
    input.target_branch = "main";
    input.draft = true;
    auto created = github.run(create_pull_request(github.client, input));
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(created->key, "pr#15");
    // The reply says "open" with the draft flag set; the record reports such a pull request as
    // "draft".
    EXPECT_EQ(created->state, "draft");
    ASSERT_EQ(requests_of(github), (std::vector<std::string>{"POST /pulls"}));
    EXPECT_EQ(github.server.seen()[0].body,
              R"({"title":"New","head":"feature/x","base":"main","draft":true})");
}

// The labels reply is GitHub's recorded answer to adding labels.
TEST(GitHubPullRequestCreate, FollowUpsRunInOrderThenTheRecordIsReadAgain) {
    // The creation's reply cannot know the labels and reviewers added after it. That is why the
    // GET comes last, and why only its reply contains them here.
    StubbedGitHub github(routes(
        {{"POST /pulls", json_reply(pull_json(15), 201)},
         {"POST /issues/15/labels", json_reply(octokit_response("add-labels-to-issue", 1))},
         {"POST /pulls/15/requested_reviewers", json_reply(pull_json(15), 201)},
         {"GET /pulls/15",
          json_reply(pull_json(15, R"(,"labels":[{"id":1,"name":"Foo"}],)"
                                   R"("requested_reviewers":[{"login":"mona","id":2}])"))}}));
    // Repeated and blank labels are passed on untouched, as the body of the second request shows;
    // cleaning them up is left to GitHub.
    core::CreateMergeRequestInput input{
        "New", "Body", "feature/x", "main", false, {"Foo", "Foo", ""}, {"mona"}};
    // Has to exist before the operation runs, since it is what collects the warnings looked up
    // afterwards.
    log::Capture capture;
    auto created = github.run(create_pull_request(github.client, input));
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(created->labels, (std::vector<std::string>{"Foo"}));
    ASSERT_EQ(created->reviewers.size(), 1u);
    EXPECT_EQ(requests_of(github),
              (std::vector<std::string>{"POST /pulls", "POST /issues/15/labels",
                                        "POST /pulls/15/requested_reviewers", "GET /pulls/15"}));
    auto seen = github.server.seen();
    // A draft flag of false is left out of the body, while the description, when given, stands
    // between title and head.
    EXPECT_EQ(seen[0].body, R"({"title":"New","body":"Body","head":"feature/x","base":"main"})");
    EXPECT_EQ(seen[1].body, R"({"labels":["Foo","Foo",""]})");
    EXPECT_EQ(seen[2].body, R"({"reviewers":["mona"]})");
    EXPECT_EQ(warning(capture, "Failed to add labels to GitHub pull request").has_value(), false);
}

TEST(GitHubPullRequestCreate, FailedFollowUpsAreWarnedAndThePullRequestStands) {
    // Every step after the creation fails, each in its own way: a refusal, a reply that is no
    // JSON, and a missing record. By then the pull request exists, and an error would tempt the
    // caller to create it a second time.
    StubbedGitHub github(routes(
        {{"POST /pulls", json_reply(pull_json(15, R"(,"labels":[{"id":1,"name":"old"}])"), 201)},
         {"POST /issues/15/labels", json_reply(R"({"message":"Validation Failed"})", 422)},
         {"POST /pulls/15/requested_reviewers", json_reply("not json")},
         {"GET /pulls/15", json_reply("gone", 404)}}));
    core::CreateMergeRequestInput input{"New", std::nullopt, "feature/x", "main",
                                        false, {"bug"},      {"mona"}};
    log::Capture capture;
    auto created = github.run(create_pull_request(github.client, input));
    ASSERT_TRUE(created) << created.error().to_string();
    // The creation's own record, as GitHub told it then.
    EXPECT_EQ(created->labels, (std::vector<std::string>{"old"}));
    // All four requests are sent: a failed step does not keep the next one from being tried.
    EXPECT_EQ(github.server.seen().size(), 4u);

    const auto labels = warning(capture, "Failed to add labels to GitHub pull request");
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->target, "tavrel_github::client");
    // The warning names the pull request, because the caller gets a success and the log is the
    // only place that tells which one lacks its labels.
    EXPECT_EQ(field(*labels, "pr_number"), "15");
    EXPECT_EQ(field(*labels, "error"),
              R"(Api { status: 422, message: "{\"message\":\"Validation Failed\"}" })");
    const auto reviewers = warning(capture, "Failed to add reviewers to GitHub pull request");
    ASSERT_TRUE(reviewers);
    // Status 200 is not enough: a reply that cannot be decoded counts as a failed step too.
    EXPECT_TRUE(field(*reviewers, "error").starts_with("InvalidData"));
    const auto refetch = warning(capture, "Failed to re-fetch GitHub pull request");
    ASSERT_TRUE(refetch);
    EXPECT_EQ(field(*refetch, "pr_number"), "15");
}

// GitHub's recorded refusal of a write, passed on as it came.
TEST(GitHubPullRequestCreate, ARefusedCreationSendsNoFollowUp) {
    // A refused creation is an error, unlike a refused follow-up, since no pull request exists to
    // return. Status and body reach the caller unchanged, so GitHub's own explanation is not lost.
    std::string refusal = octokit_response("errors", 0);
    StubbedGitHub github(routes({{"POST /pulls", json_reply(refusal, 422)}}));
    core::CreateMergeRequestInput input{"New", std::nullopt, "nope",  "main",
                                        false, {"bug"},      {"mona"}};
    log::Capture capture;
    auto created = github.run(create_pull_request(github.client, input));
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().is(CoreError::Kind::Api));
    EXPECT_EQ(created.error().status(), 422);
    EXPECT_EQ(created.error().message(), refusal);
    // Labels and reviewers were asked for, but without a created pull request there is no number
    // to send them to.
    EXPECT_EQ(github.server.seen().size(), 1u);
    EXPECT_EQ(warning(capture, "Failed to add labels to GitHub pull request").has_value(), false);
    EXPECT_EQ(warning(capture, "Failed to re-fetch GitHub pull request").has_value(), false);
}

TEST(GitHubPullRequestUpdate, StateWordsAreTranslatedExactly) {
    // The match is exact. "opened" and "reopen" become "open", and "close" becomes "closed". Words
    // outside the table, such as "merged" or "Closed", are sent on unchanged, which leaves the
    // verdict to GitHub.
    const std::pair<const char*, const char*> cases[] = {
        {"open", "open"},     {"opened", "open"},   {"reopen", "open"},   {"close", "closed"},
        {"closed", "closed"}, {"merged", "merged"}, {"Closed", "Closed"}, {"", ""},
    };
    for (const auto& [input, sent] : cases)
        EXPECT_EQ(update_state_word(input), sent);
}

TEST(GitHubPullRequestUpdate, OnlyThePatchWithoutLabels) {
    // An update that asks for nothing still sends a PATCH with an empty object. Its reply is the
    // current record and saves a separate read.
    StubbedGitHub github(routes({{"PATCH /pulls/9", json_reply(pull_json(9))}}));
    auto updated = github.run(update_pull_request(github.client, "pr#9", {}));
    ASSERT_TRUE(updated) << updated.error().to_string();
    EXPECT_EQ(updated->key, "pr#9");
    ASSERT_EQ(requests_of(github), (std::vector<std::string>{"PATCH /pulls/9"}));
    EXPECT_EQ(github.server.seen()[0].body, "{}");

    StubbedGitHub closing(
        routes({{"PATCH /pulls/9", json_reply(pull_json(9, "", "closed", "New title"))}}));
    core::UpdateMergeRequestInput input;
    // Must equal the title in the reply, which is "New title" plus the number 9. Otherwise the
    // update would be reported as not applied.
    input.title = "New title 9";
    input.state = "close";
    auto closed = closing.run(update_pull_request(closing.client, "pr#9", input));
    ASSERT_TRUE(closed) << closed.error().to_string();
    EXPECT_EQ(closed->state, "closed");
    EXPECT_EQ(closing.server.seen()[0].body, R"({"title":"New title 9","state":"closed"})");

    auto refused = closing.run(update_pull_request(closing.client, "gh#9", input));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid PR key: gh#9. Expected the form pr#N");
    EXPECT_EQ(closing.server.seen().size(), 1u);
}

TEST(GitHubPullRequestUpdate, LabelsAreReplacedThenTheRecordIsReadAgain) {
    // The two replies differ on purpose: the PATCH still shows the label "old" and the GET shows
    // none, so the result tells which of them was returned.
    StubbedGitHub github(routes(
        {{"PATCH /pulls/9", json_reply(pull_json(9, R"(,"labels":[{"id":1,"name":"old"}])"))},
         {"PUT /issues/9/labels", json_reply("[]")},
         {"GET /pulls/9", json_reply(pull_json(9))}}));
    core::UpdateMergeRequestInput input;
    // A list that is present but empty means that all labels are to be removed, and the PUT is
    // sent with it. A list that is absent, as in the test above, leaves the labels alone.
    input.labels = std::vector<std::string>{};
    auto updated = github.run(update_pull_request(github.client, "pr#9", input));
    ASSERT_TRUE(updated) << updated.error().to_string();
    EXPECT_TRUE(updated->labels.empty());
    EXPECT_EQ(requests_of(github),
              (std::vector<std::string>{"PATCH /pulls/9", "PUT /issues/9/labels", "GET /pulls/9"}));
    auto seen = github.server.seen();
    // Labels never travel in the PATCH; they have a request of their own on the issue. The PATCH
    // goes out first even when it changes nothing.
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_EQ(seen[1].body, R"({"labels":[]})");

    // GitHub matches label names without regard to case and keeps its own spelling.
    StubbedGitHub spelled(routes(
        {{"PATCH /pulls/9", json_reply(pull_json(9))},
         {"PUT /issues/9/labels", json_reply("[]")},
         {"GET /pulls/9", json_reply(pull_json(9, R"(,"labels":[{"id":1,"name":"Bug"}])"))}}));
    // Both words match the one label "Bug". The comparison ignores case and does not count, so two
    // words asked for and one label shown is no missed change.
    input.labels = std::vector<std::string>{"bug", "BUG"};
    auto respelled = spelled.run(update_pull_request(spelled.client, "pr#9", input));
    ASSERT_TRUE(respelled) << respelled.error().to_string();
    EXPECT_EQ(respelled->labels, (std::vector<std::string>{"Bug"}));
}

TEST(GitHubPullRequestUpdate, ReReadFailureReturnsThePatchReplyWithAWarning) {
    // The labels were replaced, but the reading afterwards fails. The reply of the PATCH is older
    // than the PUT and still shows "old", so it cannot be held against the labels asked for: the
    // update counts as done, and a warning tells that the record may be out of date.
    StubbedGitHub github(routes(
        {{"PATCH /pulls/9", json_reply(pull_json(9, R"(,"labels":[{"id":1,"name":"old"}])"))},
         {"PUT /issues/9/labels", json_reply("[]")},
         {"GET /pulls/9", json_reply("down", 503)}}));
    core::UpdateMergeRequestInput input;
    input.labels = std::vector<std::string>{"new"};
    log::Capture capture;
    auto updated = github.run(update_pull_request(github.client, "pr#9", input));
    ASSERT_TRUE(updated) << updated.error().to_string();
    EXPECT_EQ(updated->labels, (std::vector<std::string>{"old"}));
    const auto refetch = warning(capture, "Failed to re-fetch GitHub pull request");
    ASSERT_TRUE(refetch);
    EXPECT_EQ(field(*refetch, "pr_number"), "9");
    EXPECT_EQ(field(*refetch, "error"), R"(ServerError { status: 503, message: "down" })");
}

// GitHub's REST update ignores `draft` and answers 200: such an update is no success.
TEST(GitHubPullRequestUpdate, AChangeGitHubDidNotApplyIsReportedNotReturned) {
    // The reply echoes the title "T 9" but has no draft flag, which reads as false. The status
    // alone would pass for success; only comparing the reply with the request shows the
    // difference.
    StubbedGitHub github(routes({{"PATCH /pulls/9", json_reply(pull_json(9, "", "open", "T"))}}));
    core::UpdateMergeRequestInput input;
    input.title = "T 9";
    input.draft = true;
    auto updated = github.run(update_pull_request(github.client, "pr#9", input));
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().is(CoreError::Kind::Other));
    // Only what did not take effect is listed; the title was applied and is not mentioned.
    EXPECT_EQ(updated.error().to_string(),
              "Not every change to pr#9 took effect on GitHub: draft is still false (GitHub's REST "
              "API does not change the draft flag of a pull request)");
    // The flag is sent all the same, and the judgement rests on what GitHub shows afterwards.
    EXPECT_EQ(github.server.seen()[0].body, R"({"title":"T 9","draft":true})");

    // The refused PUT alone gives only a warning. The record is then read again, and the
    // comparison with it makes the update an error, because "old" is still there.
    StubbedGitHub labels(routes(
        {{"PATCH /pulls/9", json_reply(pull_json(9))},
         {"PUT /issues/9/labels", json_reply(R"({"message":"No"})", 403)},
         {"GET /pulls/9", json_reply(pull_json(9, R"(,"labels":[{"id":1,"name":"old"}])"))}}));
    core::UpdateMergeRequestInput relabel;
    relabel.labels = std::vector<std::string>{"new"};
    relabel.state = "open";
    log::Capture capture;
    auto refused = labels.run(update_pull_request(labels.client, "pr#9", relabel));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              R"(Not every change to pr#9 took effect on GitHub: labels are ["old"], not ["new"])");
    const auto warned = warning(capture, "Failed to update labels on GitHub pull request");
    ASSERT_TRUE(warned);
    EXPECT_EQ(field(*warned, "pr_number"), "9");
    // The reading after the refused PUT is not skipped: the error must describe what GitHub holds
    // now.
    EXPECT_EQ(labels.server.seen().size(), 3u);

    // Asking for what already holds is no refusal.
    StubbedGitHub same(
        routes({{"PATCH /pulls/9", json_reply(pull_json(9, R"(,"draft":true,"body":"a\r\nb")"))}}));
    // The description was sent with "\n" and comes back with "\r\n". Line endings are not counted
    // as a difference, or each description of several lines would be reported as not applied.
    core::UpdateMergeRequestInput again;
    again.draft = true;
    again.description = "a\nb";
    EXPECT_TRUE(same.run(update_pull_request(same.client, "pr#9", again)));
}

TEST(GitHubPullRequestUpdate, ComparesWhatWasAskedWithWhatGitHubShows) {
    // The state GitHub shows, the same for every case; it has no description.
    GitHubPullRequest shown;
    shown.title = "Fix it";
    shown.state = "closed";
    shown.draft = true;
    shown.labels = {GitHubLabel{1, "Bug", std::nullopt, std::nullopt}};
    using Labels = std::optional<std::vector<std::string>>;
    // The labels stand apart from the other fields, as they go out in a request of their own.
    // `missed` lists the messages in the order in which they are reported.
    struct Case {
        UpdatePullRequestBody asked;
        Labels labels;
        std::vector<std::string> missed;
    };
    // Fields that were not asked for are never reported. In the second case the title differs only
    // in the space around it and the label only in case, so nothing is missed. The last case
    // misses four things, reported in the order description, state, draft, labels; "ui" is
    // lacking, so both label lists are shown in full.
    const Case cases[] = {
        {{}, std::nullopt, {}},
        {{"  Fix it\n", std::nullopt, "closed", true}, Labels{{"bug"}}, {}},
        {{"Fix that", std::nullopt, std::nullopt, std::nullopt},
         std::nullopt,
         {R"(title is "Fix it", not "Fix that")"}},
        {{std::nullopt, "", std::nullopt, std::nullopt}, std::nullopt, {}},
        {{std::nullopt, "text", "open", false},
         Labels{{"bug", "ui"}},
         {"description was not changed", R"(state is "closed", not "open")",
          "draft is still true (GitHub's REST API does not change the draft flag of a pull "
          "request)",
          R"(labels are ["Bug"], not ["bug", "ui"])"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unapplied_changes(c.asked, c.labels, shown), c.missed);
}

// The request goes to GitHub's API only, never along a redirect to another origin: that
// origin's pull request would pass for GitHub's.
TEST(GitHubPullRequestTransport, ARedirectElsewhereIsRefused) {
    // The other server would answer with a valid pull request 7. If the redirect were followed,
    // the read would succeed, so the test cannot pass by accident.
    LoopbackServer elsewhere([](const SeenRequest&) { return json_reply(pull_json(7)); });
    StubbedGitHub github([&](const SeenRequest&) {
        return CannedReply{302, {{"Location", elsewhere.url("/moved/pulls/7")}}, ""};
    });
    auto pull = github.run(read_pull_request(github.client, "pr#7"));
    ASSERT_FALSE(pull);
    // The redirect itself is the error; it is not treated as an empty or undecodable reply.
    EXPECT_EQ(pull.error().kind(), core::CoreError::Kind::Http);
    // The token went to the configured root in a single request. The other server saw no request
    // at all, and so no token either.
    EXPECT_EQ(github.only_request().header("Authorization"), std::string("Bearer ") + k_token);
    EXPECT_TRUE(elsewhere.seen().empty());
}

} // namespace
} // namespace pull_request_operations_test
} // namespace tavrel::providers::github::test

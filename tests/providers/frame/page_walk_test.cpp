// The bounded walk over a service's pages: a repeated position, the page cap, the call's time for
// pages and its reply total each end it, and nothing asks for a page after that; a page that
// fails after others ends it with what was read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "providers/frame/page_walk.hpp"

namespace tavrel::providers::frame {
namespace page_walk_test {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

struct Page {
    std::string position;
    // The time the clock shows when the page is asked for, counted from the call's start.
    std::chrono::seconds at;
    // What its reply brought.
    std::uint64_t bytes = 10;
};

struct Case {
    std::string name;
    std::uint32_t page_cap;
    std::vector<Page> pages;
    std::size_t allowed;
    std::optional<core::PagingStop> stopped;
};

TEST(PageWalk, EndsAtARepeatedPositionThePageCapTheCallsTimeOrItsReplyTotal) {
    // A call of 90 s leaves 80 s to its pages; its walks read 100 bytes in all.
    const Case cases[] = {
        {"distinct positions within the bounds",
         100,
         {{"", 0s}, {"a", 1s}, {"b", 2s}},
         3,
         std::nullopt},
        {"a cursor given again",
         100,
         {{"", 0s}, {"a", 0s}, {"b", 0s}, {"a", 0s}},
         3,
         core::PagingStop::RepeatedPage},
        {"the first page's position given as the next",
         100,
         {{"", 0s}, {"", 0s}},
         1,
         core::PagingStop::RepeatedPage},
        {"the page cap", 2, {{"0", 0s}, {"100", 0s}, {"200", 0s}}, 2, core::PagingStop::PageCap},
        {"the call's time for pages",
         100,
         {{"", 0s}, {"a", 79s}, {"b", 80s}},
         2,
         core::PagingStop::TimeLimit},
        // However late in the call, while there is time for pages the first one is asked for.
        {"the first page late in the call", 100, {{"", 79s}}, 1, std::nullopt},
        // A walk begun once the time is spent would hold the answer past its deadline.
        {"the first page after the call's time for pages",
         100,
         {{"", 80s}},
         0,
         core::PagingStop::TimeLimit},
        {"the reply total reached",
         100,
         {{"", 0s, 60}, {"a", 0s, 40}, {"b", 0s, 1}},
         2,
         core::PagingStop::ByteTotal},
        {"one page over the total still counts as read",
         100,
         {{"", 0s, 500}, {"a", 0s}},
         1,
         core::PagingStop::ByteTotal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Instant clock{};
        auto call = std::make_shared<core::CallBounds>(
            core::CallLimits{90s, 100, [&clock] { return clock; }});
        WalkBounds bounds;
        bounds.page_cap = c.page_cap;
        PageWalk walk(call, bounds);
        std::size_t allowed = 0;
        for (const auto& page : c.pages) {
            clock = Instant{} + page.at;
            if (!walk.next_page(page.position))
                break;
            walk.count(page.bytes);
            ++allowed;
        }
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(walk.pages(), c.allowed);
        EXPECT_EQ(walk.stopped(), c.stopped);
        if (c.stopped) {
            // Once ended, the walk stays ended, whatever comes next.
            EXPECT_FALSE(walk.next_page("never-seen"));
            EXPECT_EQ(walk.stopped(), c.stopped);
        }
    }
}

// Three walks of one call (a pull request's three lists) share its time and its reply total.
TEST(PageWalk, TheWalksOfOneCallShareItsTimeAndItsReplyTotal) {
    Instant clock{};
    auto call =
        std::make_shared<core::CallBounds>(core::CallLimits{9s, 100, [&clock] { return clock; }});
    PageWalk first(call);
    ASSERT_TRUE(first.next_page("1"));
    first.count(70);
    PageWalk second(call);
    ASSERT_TRUE(second.next_page("1"));
    second.count(30);
    PageWalk third(call);
    EXPECT_FALSE(third.next_page("1"));
    EXPECT_EQ(third.stopped(), core::PagingStop::ByteTotal);

    auto later =
        std::make_shared<core::CallBounds>(core::CallLimits{9s, 100, [&clock] { return clock; }});
    clock += 8s;
    PageWalk begun_late(later);
    EXPECT_FALSE(begun_late.next_page("1"));
    EXPECT_EQ(begun_late.stopped(), core::PagingStop::TimeLimit);
}

// The call's time is laid on a walk's own clock (Slack's rate limiter) from the walk's start.
TEST(PageWalk, AWalkOnAClockOfItsOwnHasTheCallsTimeLeft) {
    Instant call_clock{};
    Instant walk_clock = Instant{} + 1000s;
    auto call = std::make_shared<core::CallBounds>(
        core::CallLimits{90s, 100, [&call_clock] { return call_clock; }});
    call_clock += 30s;
    WalkBounds bounds;
    bounds.now = [&walk_clock] { return walk_clock; };
    PageWalk walk(call, bounds);
    walk_clock += 49s;
    EXPECT_TRUE(walk.next_page("a"));
    walk_clock += 1s;
    EXPECT_FALSE(walk.next_page("b"));
    EXPECT_EQ(walk.stopped(), core::PagingStop::TimeLimit);
}

TEST(PageWalk, AFailedPageEndsTheWalkWithWhatItKeptUnlessItKeptNothing) {
    const auto error = core::CoreError::rate_limited(3600);
    PageWalk first;
    ASSERT_TRUE(first.next_page("1"));
    EXPECT_FALSE(first.end_at_failure(error, 0));
    EXPECT_EQ(first.stop(), std::nullopt);

    // Pages that held only what an offset passes over leave nothing to answer with.
    PageWalk passed_over;
    ASSERT_TRUE(passed_over.next_page("1"));
    ASSERT_TRUE(passed_over.next_page("2"));
    EXPECT_FALSE(passed_over.end_at_failure(error, 0));

    PageWalk later;
    ASSERT_TRUE(later.next_page("1"));
    ASSERT_TRUE(later.next_page("2"));
    EXPECT_TRUE(later.end_at_failure(error, 100));
    ASSERT_TRUE(later.stop());
    EXPECT_EQ(later.stop()->reason, core::PagingStop::Failed);
    EXPECT_EQ(later.stop()->failure, "Rate limit exceeded: retry after 3600s");
    EXPECT_FALSE(later.next_page("3"));

    const core::Pagination page = stopped_walk_pagination(*later.stop(), 100);
    EXPECT_TRUE(page.has_more);
    EXPECT_EQ(page.stopped_early, core::PagingStop::Failed);
    EXPECT_EQ(page.stop_failure, "Rate limit exceeded: retry after 3600s");
}

TEST(PageWalk, TheDefaultBoundsAreAHundredPagesNinetySecondsAndOneRepliesCap) {
    PageWalk walk;
    std::uint32_t allowed = 0;
    while (walk.next_page(std::to_string(allowed)))
        ++allowed;
    EXPECT_EQ(allowed, 100u);
    EXPECT_EQ(walk.stopped(), core::PagingStop::PageCap);
    EXPECT_EQ(core::k_call_time_limit, 90s);
    EXPECT_EQ(core::k_call_reply_bytes, http::k_default_max_body_bytes);
}

} // namespace
} // namespace page_walk_test
} // namespace tavrel::providers::frame

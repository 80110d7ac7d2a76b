// The bounded walk over a service's pages: a repeated position, the page cap and the time limit
// each end it, and nothing asks for a page after that.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/frame/page_walk.hpp"

namespace tavrel::providers::frame {
namespace page_walk_test {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

struct Case {
    std::string name;
    std::uint32_t page_cap;
    // Each page's position and the time the clock shows when it is asked for.
    std::vector<std::pair<std::string, std::chrono::seconds>> pages;
    std::size_t allowed;
    std::optional<core::PagingStop> stopped;
};

TEST(PageWalk, EndsAtARepeatedPositionThePageCapOrTheTimeLimit) {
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
        {"the time limit", 100, {{"", 0s}, {"a", 89s}, {"b", 90s}}, 2, core::PagingStop::TimeLimit},
        // However late the first answer, the first page was asked for.
        {"the first page at any time", 100, {{"", 500s}}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Instant clock{};
        WalkBounds bounds;
        bounds.page_cap = c.page_cap;
        bounds.time_limit = 90s;
        bounds.now = [&clock] { return clock; };
        PageWalk walk(bounds);
        std::size_t allowed = 0;
        for (const auto& [position, at] : c.pages) {
            clock = Instant{} + at;
            if (!walk.next_page(position))
                break;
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

TEST(PageWalk, TheDefaultBoundsAreAHundredPagesAndNinetySeconds) {
    PageWalk walk;
    std::uint32_t allowed = 0;
    while (walk.next_page(std::to_string(allowed)))
        ++allowed;
    EXPECT_EQ(allowed, 100u);
    EXPECT_EQ(walk.stopped(), core::PagingStop::PageCap);
    EXPECT_EQ(k_walk_time_limit, 90s);
}

} // namespace
} // namespace page_walk_test
} // namespace tavrel::providers::frame

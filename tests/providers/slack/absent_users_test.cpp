// The ids Slack said name no user: kept for their time, within bounds of ids and bytes, the
// oldest making room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/slack/absent_users.hpp"

namespace tavrel::providers::slack::test {
namespace absent_users_test {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The times in the table are offsets from this instant and are passed in by hand, so no case waits
// on a real clock.
const AbsentUsers::Instant k_start{std::chrono::hours(1)};

TEST(SlackAbsentUsers, IdsAreKeptForTheirTimeWithinTheBounds) {
    struct Kept {
        std::string id;
        // When it is kept, from the start.
        seconds at;
    };
    struct Case {
        std::string name;
        std::size_t max_ids;
        // Bounds the summed length of the ids, not their number.
        std::size_t max_bytes;
        std::vector<Kept> kept;
        // The ids asked about at `asked_at`, and the ones held then.
        seconds asked_at;
        std::vector<std::string> held;
    };
    // With a life of ten minutes U1 is held at 599 s and gone at exactly 600 s; U3, kept at 120 s,
    // ends at 720 s. Each id is two bytes, so under a bound of five the third one would make six
    // and U1 goes.
    const std::vector<Kept> three = {{"U1", seconds(0)}, {"U2", seconds(60)}, {"U3", seconds(120)}};
    const Case cases[] = {
        {"all within time and bounds", 10, 100, three, seconds(599), {"U1", "U2", "U3"}},
        {"the first one's time is over", 10, 100, three, seconds(600), {"U2", "U3"}},
        {"every time is over", 10, 100, three, seconds(720), {}},
        {"two ids at most: the oldest makes room", 2, 100, three, seconds(130), {"U2", "U3"}},
        {"five bytes at most: the oldest makes room", 10, 5, three, seconds(130), {"U2", "U3"}},
        {"an id longer than the byte bound is not kept",
         10,
         5,
         {{"U1", seconds(0)}, {"U123456", seconds(1)}},
         seconds(2),
         {"U1"}},
        {"an id kept again is kept from then",
         10,
         100,
         {{"U1", seconds(0)}, {"U2", seconds(1)}, {"U1", seconds(300)}},
         seconds(700),
         {"U1"}},
        {"no ids at all", 0, 100, three, seconds(130), {}},
    };
    for (const auto& c : cases) {
        AbsentUsers absent(minutes(10), c.max_ids, c.max_bytes);
        for (const Kept& kept : c.kept)
            absent.remember(kept.id, k_start + kept.at);
        // Asks for the ids of all rows in a fixed order, so the result compares directly with the
        // expected list.
        std::vector<std::string> held;
        for (const char* id : {"U1", "U2", "U3", "U123456"})
            if (absent.holds(id, k_start + c.asked_at))
                held.push_back(id);
        EXPECT_EQ(held, c.held) << c.name;
        // Count and bytes are read after the lookups and must leave out ids whose time is over: at
        // 720 s both are 0. An id kept twice counts once.
        EXPECT_EQ(absent.size(), c.held.size()) << c.name;
        std::size_t bytes = 0;
        for (const std::string& id : c.held)
            bytes += id.size();
        EXPECT_EQ(absent.bytes(), bytes) << c.name;
    }
}

} // namespace
} // namespace absent_users_test
} // namespace tavrel::providers::slack::test

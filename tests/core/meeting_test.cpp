// Meeting lengths in whole seconds from the service's fractional minutes.
#include "core/meeting.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace meeting_test {
namespace {

using namespace tavrel::core;

TEST(MeetingDuration, MinutesToSecondsRoundedDown) {
    struct Case {
        double minutes;
        std::optional<std::uint64_t> seconds;
    };
    // The fraction of a second is cut off: 0.999 minutes is 59.94 seconds and gives 59. Negative,
    // infinite, NaN and oversized inputs give no value; converting such a double to an unsigned
    // integer is undefined in C++, so they have to be caught beforehand.
    const Case cases[] = {
        {90.5, 5430},
        {0, 0},
        {1.15, 69},
        {0.999, 59},
        {-1, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {1e300, std::nullopt},
    };
    // Compares optionals, so a length of zero and no length stay different answers.
    for (const auto& c : cases)
        EXPECT_EQ(meeting_duration_seconds(c.minutes), c.seconds) << c.minutes;
}

TEST(MeetingRecords, RoundTripThroughJson) {
    MeetingTranscript t{"m1", std::nullopt, {TranscriptSentence{"0", "Ann", "Hello", 0.5, 1.25}}};
    auto back = tavrel::codec::from_json<MeetingTranscript>(tavrel::codec::to_json(t));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, t);
    // Filled by position, so reordering the members of the record would shift these values.
    MeetingNote n{"m1", "Sync", "2024-05-01T10:00:00Z", 5430, "h@x", {"a@x"}, std::nullopt,
                  {},   {"k"}};
    EXPECT_EQ(tavrel::codec::from_json<MeetingNote>(tavrel::codec::to_json(n)), n);
}

} // namespace
} // namespace meeting_test

// Events reach the subscriber with their fields; the level filter drops the rest.
#include "log/log.hpp"

#include <gtest/gtest.h>

using namespace tavrel;

TEST(Log, CaptureSeesEventsWithFieldsInOrder) {
    log::Capture capture;
    log::debug("tavrel_storage", "Found credential in environment variable",
               {{"key", "github.token"}, {"env_var", "TAVREL_GITHUB_TOKEN"}});
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "tavrel_storage");
    EXPECT_EQ(events[0].fields[1].first, "env_var");
    EXPECT_TRUE(capture.has(log::Level::Debug, "Found credential in environment variable"));
}

TEST(Log, LevelFilter) {
    log::set_max_level(log::Level::Info);
    EXPECT_FALSE(log::enabled(log::Level::Debug));
    EXPECT_TRUE(log::enabled(log::Level::Warn));
}

TEST(Log, DebugQuoted) {
    EXPECT_EQ(log::debug_quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    EXPECT_EQ(log::debug_quoted("C:\\x"), "\"C:\\\\x\"");
}

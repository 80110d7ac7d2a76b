// The one load the process shares: made once, by whichever thread asks first, and a caller that
// must not wait is never held while another thread makes it.
#include "http/shared_load.hpp"

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tavrel::http::detail {
namespace {

TEST(SharedLoad, ACallerThatMustNotWaitIsToldOnceTheLoadOfAnotherThreadIsOver) {
    std::promise<void> begun;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int made = 0;
    SharedLoad<std::string> load([&] {
        ++made;
        begun.set_value();
        released.wait();
        return std::string("loaded");
    });
    std::thread loading([&] { EXPECT_EQ(load.get(), "loaded"); });
    begun.get_future().wait();

    // Mid-load: told later, not held now (a held caller would never reach the release below).
    int resumed = 0;
    EXPECT_FALSE(load.get_or_when_over([&] { ++resumed; }));
    EXPECT_FALSE(load.over());
    EXPECT_EQ(resumed, 0);

    release.set_value();
    loading.join();
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(load.over());
    EXPECT_TRUE(load.get_or_when_over([&] { ++resumed; }));
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(made, 1);
}

TEST(SharedLoad, ACallerThatFindsNoLoadBegunMakesItItself) {
    int made = 0;
    SharedLoad<std::string> load([&] {
        ++made;
        return std::string("here");
    });
    bool resumed = false;
    EXPECT_TRUE(load.get_or_when_over([&] { resumed = true; }));
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(load.over());
    EXPECT_EQ(load.get(), "here");
    EXPECT_EQ(made, 1);
}

} // namespace
} // namespace tavrel::http::detail

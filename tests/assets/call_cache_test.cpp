// The cache of one tool call: opened at its first operation, every operation done off the
// caller's thread, and a caller that gives up while another process holds the lock resumed at
// once, leaving no lock taken behind it.
#include "assets/call_cache.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "assets/index.hpp"
#include "platform/file_ops.hpp"
#include "temp_folder.hpp"

namespace tavrel::assets {
namespace call_cache_test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::TempFolder;

class CallCacheTest : public ::testing::Test {
  protected:
    [[nodiscard]] fs::path root() const { return m_tmp.path() / "cache"; }
    [[nodiscard]] fs::path lock_file() const { return root() / k_lock_file; }
    [[nodiscard]] CallCache cache(FolderLockWait wait = {}) const {
        return CallCache({.cache_dir = root().string()}, "work", std::move(wait));
    }
    // Whether the folder's lock can be taken within a quarter of a second.
    [[nodiscard]] bool lock_is_free() const {
        platform::LockWait wait;
        wait.give_up_after = 250ms;
        return platform::FileLock::acquire(lock_file(), wait).has_value();
    }

  private:
    TempFolder m_tmp;
};

// What one peek awaited on an io_context came to, and whether the context's thread stayed free
// for other work meanwhile (a timer due while the peek waits fired before it ended).
struct Peeked {
    std::optional<AssetResult<std::optional<CachedFile>>> result;
    bool thread_stayed_free = false;
    Clock::duration took{};
};

// Peeks with `cache`, cancelling the peek after `cancel_after` when given.
Peeked peek_on_a_loop(CallCache& cache, std::optional<Clock::duration> cancel_after) {
    asio::io_context io;
    asio::cancellation_signal cancel;
    Peeked out;
    const auto start = Clock::now();
    bool ended = false;
    asio::co_spawn(
        io, cache.peek("x"),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure, auto result) {
            ended = true;
            out.took = Clock::now() - start;
            if (!failure)
                out.result.emplace(std::move(result));
        }));
    asio::steady_timer tick(io, 50ms);
    tick.async_wait([&](auto) { out.thread_stayed_free = !ended; });
    asio::steady_timer stop(io);
    if (cancel_after) {
        stop.expires_after(*cancel_after);
        stop.async_wait([&](auto) { cancel.emit(asio::cancellation_type::terminal); });
    }
    io.run();
    return out;
}

TEST_F(CallCacheTest, NothingIsOpenedBeforeTheFirstOperation) {
    CallCache unused = cache();
    EXPECT_EQ(unused.owner(), "work");
    EXPECT_FALSE(fs::exists(root())) << "making the cache touches no file";
    Peeked first = peek_on_a_loop(unused, std::nullopt);
    ASSERT_TRUE(first.result.has_value());
    ASSERT_TRUE(first.result->has_value());
    EXPECT_FALSE(first.result->value().has_value());
    EXPECT_TRUE(fs::exists(root() / k_index_file)) << "the first operation opened the folder";
}

// While another process holds the lock, the caller's thread goes on with other work; a caller
// cancelled meanwhile resumes at once, the operation it left stops waiting and takes no lock,
// and the cache's later operations fail alike without waiting. One that waits to the end fails
// with Locked, saying who holds the lock.
TEST_F(CallCacheTest, AWaitForTheLockHoldsUpNoThreadAndEndsWithItsCaller) {
    struct Case {
        const char* name;
        std::optional<Clock::duration> cancel_after;
        std::string failure;
    };
    std::filesystem::create_directories(root());
    const std::string given_up = "Locked(\"another tavrel process (pid " +
                                 std::to_string(::getpid()) + ") still holds " +
                                 lock_file().string() +
                                 " after 600 ms; if it is stopped, resume or end it, then try "
                                 "again\")";
    const std::string cancelled =
        AssetError::io(std::make_error_code(std::errc::operation_canceled)).debug();
    const Case cases[] = {
        {"cancelled after 150 ms", 150ms, cancelled},
        {"waited for to the bound", std::nullopt, given_up},
    };
    for (const Case& c : cases) {
        std::optional<platform::FileLock> holder(platform::FileLock::acquire(lock_file()).value());
        CallCache waiting = cache({.notice_after = 100ms, .give_up_after = 600ms});
        Peeked peeked = peek_on_a_loop(waiting, c.cancel_after);
        EXPECT_TRUE(peeked.thread_stayed_free) << c.name;
        ASSERT_TRUE(peeked.result.has_value()) << c.name;
        ASSERT_FALSE(peeked.result->has_value()) << c.name;
        EXPECT_EQ(peeked.result->error().debug(), c.failure) << c.name;
        if (c.cancel_after) {
            EXPECT_LT(peeked.took, *c.cancel_after + 200ms) << c.name;
            // The left operation hears of it within a tenth of a second, and then the lock it
            // gets once the holder lets go is no longer anyone's.
            std::this_thread::sleep_for(200ms);
            holder.reset();
            EXPECT_TRUE(lock_is_free()) << c.name;
            const auto later = Clock::now();
            Peeked after = peek_on_a_loop(waiting, std::nullopt);
            ASSERT_TRUE(after.result.has_value());
            ASSERT_FALSE(after.result->has_value());
            EXPECT_EQ(after.result->error().debug(), cancelled) << c.name;
            EXPECT_LT(Clock::now() - later, 100ms) << c.name;
        }
    }
}

} // namespace
} // namespace call_cache_test
} // namespace tavrel::assets

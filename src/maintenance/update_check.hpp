// The update check: at most one release query a day, kept in a cache file, a notice on standard
// error when a newer release exists, and the background task start-up runs it in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "codec/record.hpp"
#include "maintenance/release_source.hpp"
#include "maintenance/version.hpp"

namespace tavrel::maintenance {

struct UpdateCheckResult {
    std::string current_version;
    // From the cache or the network; absent when neither gave one.
    std::optional<std::string> latest_version;
    // Both versions parse and the latest is the greater.
    bool update_available = false;
    std::string install_method;
    std::string update_command;
    friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// The cache file's content.
struct VersionCache {
    std::string latest_version;
    // Seconds since 1970 when the release was fetched.
    std::uint64_t checked_at = 0;
    friend bool operator==(const VersionCache&, const VersionCache&) = default;
};

constexpr auto record_of(codec::Tag<VersionCache>) {
    return codec::record<VersionCache>(
        "VersionCache", codec::field("latest_version", &VersionCache::latest_version),
        codec::field("checked_at", &VersionCache::checked_at));
}

// {"latest_version":"0.24.0","checked_at":1700000000}, no white space, no final line break.
[[nodiscard]] std::string write_version_cache(const VersionCache& cache);
// Members in any order, others ignored, both required, none twice; or the two-element array.
[[nodiscard]] std::optional<VersionCache> read_version_cache(std::string_view text);

// "tavrel-tools/version-check.json" in the user's local data folder; absent when that folder is
// unknown (then nothing is cached).
[[nodiscard]] std::optional<std::filesystem::path> version_cache_path();

// Seconds since 1970, absent when the clock is before it.
using SecondsClock = std::function<std::optional<std::uint64_t>()>;
[[nodiscard]] std::optional<std::uint64_t> system_seconds();

// A cached answer younger than this is used without asking the network.
inline constexpr std::uint64_t k_cache_lifetime_secs = 86'400;

struct UpdateCheckSettings {
    ReleaseSource source = official_release_source();
    std::optional<std::filesystem::path> cache_path = version_cache_path();
    std::string current_version;
    SecondsClock clock = &system_seconds;
    std::function<InstallMethod()> install_method = &detect_install_method;
    // A query begun this recently that did not bring an answer (it failed, or the program ended
    // before it did) is not tried again yet, so an offline machine does not wait on the network
    // after every command. Absent: every check may query. The attempt is remembered beside the
    // cache file.
    std::optional<std::chrono::seconds> retry_pause = std::chrono::hours(1);
    // The background task's third gate.
    std::function<bool()> stderr_is_terminal;
};

// The settings of the running program: its version, its release source, its cache file.
[[nodiscard]] UpdateCheckSettings default_update_check_settings();

// Where an attempt of the query is remembered: "version-check-attempt.json" beside the cache.
[[nodiscard]] std::filesystem::path attempt_marker_path(const std::filesystem::path& cache_path);

// The cache when it is fresh and not older than the running version, else the release query
// (5 seconds), whose answer is cached. Never fails: a failure leaves `latest_version` absent.
[[nodiscard]] boost::asio::awaitable<UpdateCheckResult>
check_for_update(UpdateCheckSettings settings);

// "\n\x1b[33m⚠ A new version of tavrel is available: {current} → {latest}\x1b[0m\n  Update
// with: \x1b[1m{command}\x1b[0m\n\n".
[[nodiscard]] std::string update_notice(const UpdateCheckResult& result);

// The gates of the background check: CI set (to anything), TAVREL_NO_UPDATE_CHECK "1" or "true"
// in any case, standard error not a terminal; any one of them keeps the check from running.
[[nodiscard]] bool update_check_gated(bool stderr_is_terminal);

using NoticeWriter = std::function<void(std::string_view)>;

// The gates, the check, and the notice when a newer version exists. Never fails.
[[nodiscard]] boost::asio::awaitable<void> update_check_task(UpdateCheckSettings settings,
                                                             NoticeWriter write_notice);

// The check running beside the command: started at once on `task_executor`, waited for from
// `waiter`. A task that ends abnormally counts as ended.
class BackgroundUpdateCheck {
  public:
    BackgroundUpdateCheck(const boost::asio::any_io_executor& task_executor,
                          const boost::asio::any_io_executor& waiter, UpdateCheckSettings settings,
                          NoticeWriter write_notice);
    ~BackgroundUpdateCheck();
    BackgroundUpdateCheck(const BackgroundUpdateCheck&) = delete;
    BackgroundUpdateCheck& operator=(const BackgroundUpdateCheck&) = delete;

    // Done once the task has ended.
    [[nodiscard]] boost::asio::awaitable<void> wait();

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Writes the notice to standard error in one call; a failed write is ignored.
void write_notice_to_stderr(std::string_view notice);

} // namespace tavrel::maintenance

// The daily release check, its cache and attempt marker, its notice, and its background task.
#include "maintenance/update_check.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <system_error>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "codec/json.hpp"
#include "core/version.hpp"
#include "http/client.hpp"
#include "maintenance/release_client.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/terminal.hpp"
#include "platform/unicode.hpp"

namespace tavrel::maintenance {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;

// When the last query was begun; removed again once a query brings an answer.
struct QueryAttempt {
    // Stays 0 when the attempt was made without a usable clock. Measured against a working clock
    // that is decades old, so it does not hold back a later query.
    std::uint64_t attempted_at = 0;
    friend bool operator==(const QueryAttempt&, const QueryAttempt&) = default;
};

constexpr auto record_of(codec::Tag<QueryAttempt>) {
    return codec::record<QueryAttempt>("QueryAttempt",
                                       codec::field("attempted_at", &QueryAttempt::attempted_at));
}

// An unreadable file, broken JSON and JSON of another shape all give the same empty result.
// Callers treat each as a missing file, so a damaged cache or marker does not stop the check.
template <class T> std::optional<T> read_small_record(const fs::path& path) {
    auto text = platform::read_text_file(path);
    if (!text)
        return std::nullopt;
    auto value = json::parse(*text);
    if (!value)
        return std::nullopt;
    auto record = codec::from_json<T>(*value);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

// One write call, no temporary file: a reader that meets half a file finds it unreadable and
// asks the network, which is what a missing file makes it do anyway. Failures are ignored.
void write_small_file(const fs::path& path, const std::string& text) {
    std::error_code ignored;
    // A failure here needs no handling: the stream below then does not open, and writing to it
    // does nothing.
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Tells whether the marker file still holds back a new query. Without a pause, a cache path or a
// clock there is nothing to judge by, and the query may go ahead.
bool attempted_recently(const UpdateCheckSettings& settings, std::optional<std::uint64_t> now) {
    if (!settings.retry_pause || !settings.cache_path || !now)
        return false;
    auto attempt = read_small_record<QueryAttempt>(attempt_marker_path(*settings.cache_path));
    // A time ahead of the clock proves nothing about the last hour: the check goes ahead.
    if (!attempt || attempt->attempted_at > *now)
        return false;
    // The test above rules out a marker time ahead of `now`, so this cannot wrap. With a pause of
    // 3600 seconds, an attempt 3599 seconds old still blocks and one 3600 seconds old does not.
    return *now - attempt->attempted_at < static_cast<std::uint64_t>(settings.retry_pause->count());
}

std::optional<std::string> fresh_cached_version(const UpdateCheckSettings& settings,
                                                std::optional<std::uint64_t> now) {
    if (!settings.cache_path || !now)
        return std::nullopt;
    auto cache = read_small_record<VersionCache>(*settings.cache_path);
    if (!cache)
        return std::nullopt;
    // A time ahead of the clock counts as age 0, so such an entry is fresh, whereas a marker ahead
    // of the clock is disregarded. An entry from 1700000000 is used up to 1700086399 and is stale
    // at 1700086400.
    const std::uint64_t age = cache->checked_at > *now ? 0 : *now - cache->checked_at;
    if (age >= k_cache_lifetime_secs)
        return std::nullopt;
    // An answer older than the running program (written before an upgrade) is asked again.
    const auto cached = parse_version(cache->latest_version);
    // The entry is dropped only when both versions parse and the cached one is lower: 0.24.0 is
    // dropped for a running 0.25.0, while an equal version is kept.
    const auto current = parse_version(settings.current_version);
    if (cached && current && *cached < *current)
        return std::nullopt;
    return std::move(cache->latest_version);
}

// `source` is a reference, so the caller must keep it alive until this coroutine ends;
// `check_for_update` does so by awaiting it while holding its own settings.
boost::asio::awaitable<std::optional<std::string>>
query_latest_version(const ReleaseSource& source) {
    // Declared outside the `try` so that the client lives until the awaited request is over. A
    // client that cannot be built counts as no answer, like a failed request.
    std::unique_ptr<http::HttpClient> client;
    try {
        client = std::make_unique<http::HttpClient>();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    auto tag = co_await fetch_latest_tag(*client, source);
    if (!tag)
        co_return std::nullopt;
    co_return version_from_tag(tag->tag_name);
}

bool env_is_true(std::string_view name) {
    auto read = platform::read_env(name);
    if (!read.has_value())
        return false;
    if (read.value == "1")
        return true;
    return platform::to_lower(read.value) == "true";
}

} // namespace

std::string write_version_cache(const VersionCache& cache) {
    return json::write(codec::to_json(cache));
}

std::optional<VersionCache> read_version_cache(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return std::nullopt;
    auto cache = codec::from_json<VersionCache>(*value);
    if (!cache)
        return std::nullopt;
    return std::move(*cache);
}

// Without this path the check neither reads nor writes a cache, and keeps no attempt marker
// either.
std::optional<fs::path> version_cache_path() {
    auto folder = platform::data_local_folder();
    if (!folder)
        return std::nullopt;
    return *folder / "tavrel-tools" / "version-check.json";
}

fs::path attempt_marker_path(const fs::path& cache_path) {
    return cache_path.parent_path() / "version-check-attempt.json";
}

std::optional<std::uint64_t> system_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count would turn into a huge number in the unsigned cast below.
    if (since.count() < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

UpdateCheckSettings default_update_check_settings() {
    UpdateCheckSettings settings;
    settings.current_version = std::string(core::version());
    // Asked when the background task starts running, not when the settings are made.
    settings.stderr_is_terminal = [] { return platform::is_terminal(platform::StdStream::Error); };
    return settings;
}

// Takes the settings by value so that they stay in the coroutine's own frame while it is
// suspended.
boost::asio::awaitable<UpdateCheckResult> check_for_update(UpdateCheckSettings settings) {
    UpdateCheckResult result;
    result.current_version = settings.current_version;
    const InstallMethod method =
        settings.install_method ? settings.install_method() : InstallMethod::Standalone;
    result.install_method = std::string(install_method_name(method));
    result.update_command = std::string(update_command(method));

    // Read once, so the cache and the marker are judged against the same moment.
    const std::optional<std::uint64_t> now = settings.clock ? settings.clock() : std::nullopt;
    result.latest_version = fresh_cached_version(settings, now);
    // The cache comes first, so a fresh answer is used even if a marker is still there. A stale
    // cache with a recent marker leaves the latest version absent.
    if (!result.latest_version && !attempted_recently(settings, now)) {
        const std::uint64_t stamp = now.value_or(0);
        // Written before the query, so a program that ends while waiting still leaves its marker
        // behind.
        if (settings.cache_path && settings.retry_pause)
            write_small_file(attempt_marker_path(*settings.cache_path),
                             json::write(codec::to_json(QueryAttempt{stamp})));
        result.latest_version = co_await query_latest_version(settings.source);
        if (result.latest_version && settings.cache_path) {
            // The clock is read again because the query takes time and the cache's age should
            // count from the answer. Without a clock the entry gets 0, which a working clock later
            // sees as stale.
            const auto written = settings.clock ? settings.clock() : std::nullopt;
            write_small_file(
                *settings.cache_path,
                write_version_cache(VersionCache{*result.latest_version, written.value_or(0)}));
            std::error_code ignored;
            // Removed only after the cache has been written. A failed query skips this, so its
            // marker stays and holds back further queries for the length of the pause.
            fs::remove(attempt_marker_path(*settings.cache_path), ignored);
        }
    }
    // The first operand guards the dereference in the second.
    result.update_available =
        result.latest_version && is_newer_version(*result.latest_version, result.current_version);
    co_return result;
}

std::string update_notice(const UpdateCheckResult& result) {
    return "\n\x1b[33m\u26a0 A new version of tavrel is available: " + result.current_version +
           " \u2192 " + result.latest_version.value_or("") + "\x1b[0m\n  Update with: \x1b[1m" +
           result.update_command + "\x1b[0m\n\n";
}

bool update_check_gated(bool stderr_is_terminal) {
    if (platform::read_env("CI").has_value())
        return true;
    if (env_is_true("TAVREL_NO_UPDATE_CHECK"))
        return true;
    return !stderr_is_terminal;
}

boost::asio::awaitable<void> update_check_task(UpdateCheckSettings settings,
                                               NoticeWriter write_notice) {
    // A predicate that is not set counts as no terminal, which gates the check.
    const bool terminal = settings.stderr_is_terminal && settings.stderr_is_terminal();
    if (update_check_gated(terminal))
        co_return;
    // The gates have passed by now; a gated run returns before it touches the cache or the
    // network. `settings` is moved from here and must not be used below.
    const UpdateCheckResult result = co_await check_for_update(std::move(settings));
    if (result.latest_version && result.update_available && write_notice)
        write_notice(update_notice(result));
}

void write_notice_to_stderr(std::string_view notice) {
    (void)std::fwrite(notice.data(), 1, notice.size(), stderr);
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------------------------
// The task beside the command

struct BackgroundUpdateCheck::State {
    // One slot of buffer keeps the end signal when the task finishes before anyone waits, so a
    // later `wait()` returns at once. The channel is the concurrent kind because the task may end
    // on another thread than the waiter's.
    explicit State(const boost::asio::any_io_executor& waiter) : done(waiter, 1) {}
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
};

BackgroundUpdateCheck::BackgroundUpdateCheck(const boost::asio::any_io_executor& task_executor,
                                             const boost::asio::any_io_executor& waiter,
                                             UpdateCheckSettings settings,
                                             NoticeWriter write_notice)
    : m_state(std::make_shared<State>(waiter)) {
    // The completion handler holds its own share of the state, so the channel outlives this object
    // if the task is still running. It drops the task's exception, which therefore reaches neither
    // executor.
    boost::asio::co_spawn(task_executor,
                          update_check_task(std::move(settings), std::move(write_notice)),
                          [state = m_state](const std::exception_ptr&) {
                              // Whatever became of the task, it has ended.
                              state->done.try_send(boost::system::error_code{});
                          });
}

// Gives up this object's share of the state only; it neither cancels the task nor waits for it.
BackgroundUpdateCheck::~BackgroundUpdateCheck() = default;

// The task sends a single message and receiving consumes it, so this is meant to be awaited once.
// `as_tuple` delivers a channel error as a value instead of throwing it, and any outcome ends the
// wait.
boost::asio::awaitable<void> BackgroundUpdateCheck::wait() {
    auto [error] =
        co_await m_state->done.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)error;
}

} // namespace tavrel::maintenance

// The update check against a loopback release endpoint: its cache, its query, its remembered
// failures, its gates and notice, and the task that runs beside a command.
#include "maintenance/update_check.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "maintenance/support.hpp"
#include "mcp/run_awaitable.hpp"
#include "platform/env.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::maintenance {
namespace update_check_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;

// Runs the update check against a loopback server with every outside influence injected: the
// clock, the cache file, the install method and the terminal test. The fixture supplies settings
// that lead to an available update, and a test changes just what it is about before calling check
// for the result or run_task for the printed notices. Since the server records its requests,
// comparing the count before and after a call tells an answer from the cache apart from one from
// the network. The clock is fixed at this time, so ages and pauses are exact to the second.
constexpr std::uint64_t k_now = 1'700'000'000;
constexpr const char* k_release_path = "/repos/tavrel-tools/tavrel/releases/latest";

// Variables that would change the outcome if the machine running the tests had them set: the first
// two can switch the check off, the others add an Authorization header.
const char* const k_check_variables[] = {"CI", "TAVREL_NO_UPDATE_CHECK", "GITHUB_TOKEN",
                                         "GH_TOKEN"};

// A release endpoint whose answer the test sets; every request is recorded.
class UpdateCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : k_check_variables) {
            // Only variables that were set are saved, so that an empty value can be told from an
            // absent one when they are put back.
            if (auto value = platform::env_value(name))
                m_saved.emplace_back(name, *value);
            platform::unset_env(name);
        }
        m_folder = fs::temp_directory_path() /
                   ("tavrel-update-check-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder is removed but not created, which means the check has to make the folders for
        // its cache and marker itself.
        fs::remove_all(m_folder);
    }
    void TearDown() override {
        // Everything is unset before the saved values return; otherwise a variable that a test set
        // and the machine did not have would leak into the next test.
        for (const char* name : k_check_variables)
            platform::unset_env(name);
        for (const auto& [name, value] : m_saved)
            platform::set_env(name, value);
        fs::remove_all(m_folder);
    }

    fs::path cache_file() const { return m_folder / "tavrel-tools" / "version-check.json"; }
    fs::path marker_file() const { return attempt_marker_path(cache_file()); }
    void write_cache(const std::string& text) {
        // An output stream does not create missing folders, and the tests start without any.
        fs::create_directories(cache_file().parent_path());
        std::ofstream(cache_file(), std::ios::binary) << text;
    }

    UpdateCheckSettings settings(std::uint64_t now = k_now) const {
        UpdateCheckSettings s;
        s.source.api_root = m_server.url();
        // The policy has to list the loopback host, or the check refuses the address before
        // sending anything.
        s.source.api_policy = UrlPolicy{false, {"127.0.0.1"}};
        // Far past what a loopback answer takes, so that a busy machine (a CI run of two cores
        // with every test at once) cannot turn an answer into a time-out.
        s.source.check_timeout = 5s;
        s.cache_path = cache_file();
        // Older than the default reply's v0.25.0, so unchanged settings lead to an update and a
        // notice.
        s.current_version = "0.23.0";
        // The time is captured by value, so the clock stands still for the whole check and
        // outlives this call. An empty optional stands for a clock that cannot give a time.
        s.clock = [now]() -> std::optional<std::uint64_t> { return now; };
        s.install_method = [] { return InstallMethod::Standalone; };
        s.stderr_is_terminal = [] { return true; };
        return s;
    }

    // Takes the settings by value, which lets a test pass the same object to several checks.
    UpdateCheckResult check(UpdateCheckSettings s) {
        return tavrel::testing::run_awaitable(check_for_update(std::move(s)));
    }

    // The notices the task wrote.
    std::vector<std::string> run_task(UpdateCheckSettings s) {
        std::vector<std::string> notices;
        // Capturing the local list by reference works because run_to_end returns only after the
        // runtime has run out of work.
        tavrel::testing::run_to_end(update_check_task(
            std::move(s), [&](std::string_view notice) { notices.emplace_back(notice); }));
        return notices;
    }

    // Counts all requests since the test began, so tests with several steps compare it with an
    // earlier value.
    std::size_t requests() const { return m_server.seen().size(); }

    // Declared before the server, whose handler reads it: members are destroyed in reverse order,
    // so the server goes first.
    testing::SharedReply m_reply{
        CannedReply{200, {}, R"({"tag_name":"v0.25.0","name":"the release"})"}};
    LoopbackServer m_server{[this](const SeenRequest& seen) {
        // A query to a wrong path gets a 404 and hence no version, so tests that expect one also
        // check the address asked for.
        if (seen.target != k_release_path)
            return CannedReply{404, {}, "no such path"};
        return m_reply.get();
    }};
    fs::path m_folder;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(UpdateCheck, AFreshCacheAnswersWithoutTheNetwork) {
    // One cache file and what should come of it: whether the network is asked, and which version
    // is reported in the end.
    struct Case {
        const char* name;
        std::string cache;
        bool queried;
        std::optional<std::string> latest;
    };
    const std::string day_old = std::to_string(k_now - 86'400);
    // A cache counts as fresh below an age of 86,400 seconds: 86,399 is answered from the file,
    // 86,400 asks again. A time in the future counts as fresh, and so does a version that cannot
    // be parsed. A version older than the running program is asked about again whatever its age,
    // and a file that does not read strictly is treated as no cache.
    const std::vector<Case> cases = {
        {"almost a day old",
         R"({"latest_version":"0.24.0","checked_at":)" + std::to_string(k_now - 86'399) + "}",
         false, "0.24.0"},
        {"a day old", R"({"latest_version":"0.24.0","checked_at":)" + day_old + "}", true,
         "0.25.0"},
        {"checked in the future",
         R"({"latest_version":"0.24.0","checked_at":)" + std::to_string(k_now + 5'000'000) + "}",
         false, "0.24.0"},
        {"older than the program", R"({"latest_version":"0.22.9","checked_at":1699999999})", true,
         "0.25.0"},
        {"the program's own version", R"({"latest_version":"0.23.0","checked_at":1699999999})",
         false, "0.23.0"},
        {"no version at all", R"({"latest_version":"nightly","checked_at":1699999999})", false,
         "nightly"},
        {"other order, extra member",
         R"(  {"checked_at":1699999999,"note":[1,2],"latest_version":"0.24.0"} )", false, "0.24.0"},
        {"array form", R"(["0.24.0",1699999999])", false, "0.24.0"},
        {"without checked_at", R"({"latest_version":"0.24.0"})", true, "0.25.0"},
        {"text after it", R"({"latest_version":"0.24.0","checked_at":1699999999} x)", true,
         "0.25.0"},
        {"a member twice",
         R"({"latest_version":"0.24.0","checked_at":1699999999,"checked_at":1699999999})", true,
         "0.25.0"},
        {"negative time", R"({"latest_version":"0.24.0","checked_at":-1})", true, "0.25.0"},
        {"fractional time", R"({"latest_version":"0.24.0","checked_at":1699999999.0})", true,
         "0.25.0"},
        {"not UTF-8", "{\"latest_version\":\"0.24.\xff\",\"checked_at\":1699999999}", true,
         "0.25.0"},
    };
    for (const auto& c : cases) {
        write_cache(c.cache);
        const std::size_t before = requests();
        const auto result = check(settings());
        // The version alone would not show where the answer came from, hence the request count.
        EXPECT_EQ(requests() - before, c.queried ? 1u : 0u) << c.name;
        EXPECT_EQ(result.latest_version, c.latest) << c.name;
        // A cache that was used must stay byte for byte as it was; after a query the file holds
        // the new version, stamped with the fixed clock.
        if (!c.queried)
            EXPECT_EQ(testing::read_file(cache_file()), c.cache) << c.name << ": rewritten";
        else
            EXPECT_EQ(testing::read_file(cache_file()),
                      R"({"latest_version":"0.25.0","checked_at":1700000000})")
                << c.name;
    }
}

TEST_F(UpdateCheck, TheReleaseTagDecides) {
    struct Case {
        const char* body;
        std::optional<std::string> latest;
        bool update;
    };
    const std::vector<Case> cases = {
        {R"({"tag_name":"v0.23.0"})", "0.23.0", false},
        {R"({"tag_name":"v0.23.1"})", "0.23.1", true},
        {R"({"tag_name":"0.24.0-rc.1"})", "0.24.0-rc.1", true},
        {R"({"tag_name":"1.0"})", "1.0", false},
        {R"({"tag_name":"1.0.0.0"})", "1.0.0.0", false},
        {R"({"tag_name":"vv1.0.0"})", "v1.0.0", false},
        {R"(["v0.24.0"])", "0.24.0", true},
        {R"({"tag_name":7})", std::nullopt, false},
        {R"({"name":"no tag"})", std::nullopt, false},
        {"not json", std::nullopt, false},
    };
    for (const auto& c : cases) {
        m_reply.set(CannedReply{200, {}, c.body});
        auto s = settings();
        // With a cache the first case would store 0.23.0, and the later ones would be answered
        // from it without seeing their own reply.
        s.cache_path.reset();
        const auto result = check(std::move(s));
        EXPECT_EQ(result.latest_version, c.latest) << c.body;
        EXPECT_EQ(result.update_available, c.update) << c.body;
        EXPECT_EQ(result.current_version, "0.23.0");
        EXPECT_EQ(result.install_method, "standalone");
        EXPECT_EQ(result.update_command, "tavrel upgrade");
    }
    EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(UpdateCheck, TheTokenAndTheUserAgent) {
    struct Case {
        std::optional<std::string> github_token;
        std::optional<std::string> gh_token;
        std::optional<std::string> authorization;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"ghp_one", "ghp_two", "Bearer ghp_one"},
        {std::nullopt, "ghp_two", "Bearer ghp_two"},
        // Set but empty: no token, and no falling back to GH_TOKEN.
        {"", "ghp_two", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both are cleared first, as a token from the case before would otherwise still be set.
        platform::unset_env("GITHUB_TOKEN");
        platform::unset_env("GH_TOKEN");
        if (c.github_token)
            platform::set_env("GITHUB_TOKEN", *c.github_token);
        if (c.gh_token)
            platform::set_env("GH_TOKEN", *c.gh_token);
        auto s = settings();
        // Without a cache each case sends a request of its own, which is then the last one the
        // server has seen.
        s.cache_path.reset();
        (void)check(std::move(s));
        const SeenRequest seen = m_server.seen().back();
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.header("Authorization"), c.authorization);
        EXPECT_EQ(seen.header("User-Agent"), "tavrel/0.23.0");
    }
}

TEST_F(UpdateCheck, AFailedQueryIsRememberedForAWhile) {
    // A server error, a missing page, a good status without a tag and an answer that comes too
    // late must all be handled alike.
    const std::vector<CannedReply> failures = {
        {500, {}, "down"},
        {404, {}, "gone"},
        {200, {}, "{}"},
        // Slower than the time limit.
        {200, {}, R"({"tag_name":"v9.0.0"})", 1500ms},
    };
    for (const auto& failure : failures) {
        // Clears the cache left by the round before. Its time, 1700003600, lies ahead of k_now and
        // would count as fresh, so the new failure would not be reached.
        fs::remove_all(m_folder);
        m_reply.set(failure);
        const std::size_t before = requests();
        auto timed = settings();
        // Only the delayed reply gets the short limit: 1500 ms is past 400 ms but well within the
        // usual 5 s, where its v9.0.0 would be accepted.
        if (failure.delay > 0ms)
            timed.source.check_timeout = 400ms;
        auto first = check(timed);
        EXPECT_EQ(first.latest_version, std::nullopt) << failure.status;
        EXPECT_FALSE(first.update_available);
        EXPECT_FALSE(fs::exists(cache_file())) << failure.status;
        // A failure leaves the cache file unwritten and stamps the marker instead; the retry pause
        // is measured from that stamp.
        EXPECT_TRUE(fs::exists(marker_file())) << failure.status;

        // Within the pause nothing is asked; once it has passed the network is tried again.
        m_reply.set(CannedReply{200, {}, R"({"tag_name":"v0.25.0"})"});
        // The pause is 3,600 seconds: one second short of it the check gives nothing and sends
        // nothing, although the server would now answer. At exactly 3,600 it asks again.
        EXPECT_EQ(check(settings(k_now + 3'599)).latest_version, std::nullopt);
        EXPECT_EQ(requests() - before, 1u) << failure.status;
        EXPECT_EQ(check(settings(k_now + 3'600)).latest_version, "0.25.0");
        EXPECT_EQ(requests() - before, 2u) << failure.status;
        EXPECT_FALSE(fs::exists(marker_file())) << "an answer clears the attempt";
        EXPECT_EQ(testing::read_file(cache_file()),
                  R"({"latest_version":"0.25.0","checked_at":1700003600})");
    }

    // An attempt stamped ahead of the clock does not hold the check back.
    fs::remove_all(m_folder);
    m_reply.set(CannedReply{500, {}, "down"});
    (void)check(settings(k_now + 10'000));
    m_reply.set(CannedReply{200, {}, R"({"tag_name":"v0.25.0"})"});
    // The marker is stamped 10,000 seconds after this check's clock. Unlike a cache from the
    // future, which counts as fresh, such a marker is ignored.
    EXPECT_EQ(check(settings()).latest_version, "0.25.0");

    // Without the pause every check asks.
    fs::remove_all(m_folder);
    m_reply.set(CannedReply{500, {}, "down"});
    auto eager = settings();
    // Without a pause the marker is neither heeded nor written, as the two requests and the
    // missing file below show.
    eager.retry_pause.reset();
    const std::size_t before = requests();
    (void)check(eager);
    (void)check(eager);
    EXPECT_EQ(requests() - before, 2u);
    EXPECT_FALSE(fs::exists(marker_file()));
}

TEST_F(UpdateCheck, WithoutACacheFileOrABrokenClock) {
    auto no_cache = settings();
    no_cache.cache_path.reset();
    EXPECT_EQ(check(no_cache).latest_version, "0.25.0");
    EXPECT_EQ(check(no_cache).latest_version, "0.25.0");
    // With nowhere to store the answer, the second check has to ask again.
    EXPECT_EQ(requests(), 2u);

    // A clock before 1970 reads no cache and writes the time as 0.
    write_cache(R"({"latest_version":"0.24.0","checked_at":1699999999})");
    // The cache just written would be fresh by k_now, so the answer 0.25.0 shows that it was
    // passed over.
    auto broken = settings();
    broken.clock = []() -> std::optional<std::uint64_t> { return std::nullopt; };
    EXPECT_EQ(check(broken).latest_version, "0.25.0");
    EXPECT_EQ(testing::read_file(cache_file()), R"({"latest_version":"0.25.0","checked_at":0})");

    // A release host that is not the API's is refused before anything is sent.
    auto elsewhere = settings();
    elsewhere.cache_path.reset();
    elsewhere.source.api_policy = UrlPolicy{true, {"api.github.com"}};
    const std::size_t before = requests();
    EXPECT_EQ(check(elsewhere).latest_version, std::nullopt);
    EXPECT_EQ(requests(), before);
}

TEST_F(UpdateCheck, CacheFileForm) {
    EXPECT_EQ(write_version_cache({"0.24.0", 1700000000}),
              R"({"latest_version":"0.24.0","checked_at":1700000000})");
    EXPECT_EQ(write_version_cache({"a\"b\\c\n\x01", 0}),
              R"({"latest_version":"a\"b\\c\n\u0001","checked_at":0})");
    // The members may come in either order, though the writer puts the version first.
    EXPECT_EQ(read_version_cache(R"({"checked_at":5,"latest_version":"x"})"),
              (VersionCache{"x", 5}));
    // The number is 2^64, one more than 64 bits can hold. It has to make the whole cache
    // unreadable rather than wrap round to 0.
    EXPECT_EQ(read_version_cache(R"({"checked_at":18446744073709551616,"latest_version":"x"})"),
              std::nullopt);
    // Only the last two parts are compared, since the folder above them depends on the user's
    // environment.
    const auto path = version_cache_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "version-check.json");
    EXPECT_EQ(path->parent_path().filename(), "tavrel-tools");
}

TEST_F(UpdateCheck, TheGatesAndTheNotice) {
    struct Case {
        const char* variable;
        const char* value;
        bool terminal;
        bool runs;
    };
    // CI stops the check by being set at all, even to nothing. TAVREL_NO_UPDATE_CHECK needs 1 or
    // the word true in any of the spellings tried here; yes, 0 and an empty value leave the check
    // on. Without a terminal on standard error it does not run either.
    const std::vector<Case> cases = {
        {nullptr, nullptr, true, true},
        {"CI", "", true, false},
        {"CI", "true", true, false},
        {"TAVREL_NO_UPDATE_CHECK", "1", true, false},
        {"TAVREL_NO_UPDATE_CHECK", "TRUE", true, false},
        {"TAVREL_NO_UPDATE_CHECK", "True", true, false},
        {"TAVREL_NO_UPDATE_CHECK", "yes", true, true},
        {"TAVREL_NO_UPDATE_CHECK", "0", true, true},
        {"TAVREL_NO_UPDATE_CHECK", "", true, true},
        {nullptr, nullptr, false, false},
    };
    for (const auto& c : cases) {
        platform::unset_env("CI");
        platform::unset_env("TAVREL_NO_UPDATE_CHECK");
        if (c.variable)
            platform::set_env(c.variable, c.value);
        auto s = settings();
        s.cache_path.reset();
        s.stderr_is_terminal = [terminal = c.terminal] { return terminal; };
        const std::size_t before = requests();
        const auto notices = run_task(std::move(s));
        // The null pointers of the cases without a variable are replaced by a dash, as a
        // std::string must not be built from null.
        const std::string label = std::string(c.variable ? c.variable : "-") + "=" +
                                  (c.value ? c.value : "-") + (c.terminal ? "" : " (no terminal)");
        // A closed gate has to stop the query itself and not just hide the notice.
        EXPECT_EQ(requests() - before, c.runs ? 1u : 0u) << label;
        if (c.runs) {
            ASSERT_EQ(notices.size(), 1u) << label;
            // Compared as a whole, escape codes included: yellow for the news, bold for the
            // command, and blank lines that set it apart from the command's own output.
            EXPECT_EQ(notices[0], "\n\x1b[33m\u26a0 A new version of tavrel is available: 0.23.0 "
                                  "\u2192 0.25.0\x1b[0m\n  Update with: \x1b[1mtavrel "
                                  "upgrade\x1b[0m\n\n");
        } else {
            EXPECT_TRUE(notices.empty()) << label;
        }
    }

    // No newer release, no notice; a package manager's install names its own command.
    platform::unset_env("CI");
    platform::unset_env("TAVREL_NO_UPDATE_CHECK");
    m_reply.set(CannedReply{200, {}, R"({"tag_name":"v0.23.0"})"});
    auto same = settings();
    same.cache_path.reset();
    // run_task gets a copy, so the same settings serve again below with another install method.
    EXPECT_TRUE(run_task(same).empty());
    m_reply.set(CannedReply{200, {}, R"({"tag_name":"v0.24.0"})"});
    same.install_method = [] { return InstallMethod::Pnpm; };
    const auto notices = run_task(same);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("\x1b[1mpnpm update -g @tavrel-tools/cli\x1b[0m"), std::string::npos);
}

// The check gets going while the command holds its own thread, and waiting for it afterwards
// ends once its notice is out.
TEST_F(UpdateCheck, TheBackgroundTaskRunsBesideTheCommand) {
    CannedReply held_back = m_reply.get();
    // The delay keeps the answer outstanding after the request has been seen, so that the wait
    // below has something to wait for.
    held_back.delay = 200ms;
    m_reply.set(std::move(held_back));
    boost::asio::thread_pool workers(1);
    boost::asio::io_context main;
    std::vector<std::string> notices;
    // The notice may be written on the worker's thread while the list belongs to this one.
    std::mutex notices_mutex;
    auto s = settings();
    s.cache_path.reset();
    // Constructing it starts the check on the worker pool. The main context is not running yet, so
    // a check that relied on it would send nothing during the loop below. It is declared after the
    // pool, the context and the list, and is therefore destroyed before them.
    BackgroundUpdateCheck background(workers.get_executor(), main.get_executor(), s,
                                     [&](std::string_view notice) {
                                         std::lock_guard lock(notices_mutex);
                                         notices.emplace_back(notice);
                                     });
    // The "command" runs here without yielding: the request still reaches the server.
    for (int i = 0; i < 500 && requests() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // The loop allows up to 500 pauses of 10 ms, about 5 seconds, and ends early once the request
    // is in.
    EXPECT_EQ(requests(), 1u);

    bool waited = false;
    // This only queues the coroutine; it starts when the main context runs.
    boost::asio::co_spawn(
        main,
        [&]() -> boost::asio::awaitable<void> {
            co_await background.wait();
            waited = true;
        },
        boost::asio::detached);
    main.run();
    // Guards against the context running out of work with the wait still unfinished.
    EXPECT_TRUE(waited);
    std::lock_guard lock(notices_mutex);
    // Counted before the pool is joined, so the notice must be out by the time the wait ends, not
    // merely when the worker stops.
    EXPECT_EQ(notices.size(), 1u);
    workers.join();
}

} // namespace
} // namespace update_check_test
} // namespace tavrel::maintenance

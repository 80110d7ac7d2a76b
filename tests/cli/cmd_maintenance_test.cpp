// The maintenance commands and the start-up update check in the real program: standard streams,
// exit statuses, and the check that runs beside a command when standard error is a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace tavrel::cli {
namespace cmd_maintenance_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Ran {
    int status = -1;
    std::string out;
    // Standard error: a file, or with `terminal` what the terminal showed.
    std::string err;
};

class MaintenanceProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("tavrel-maintenance-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "data");
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path cache_file() const { return m_root / "data" / "tavrel-tools" / "version-check.json"; }
    fs::path attempt_file() const {
        return m_root / "data" / "tavrel-tools" / "version-check-attempt.json";
    }

    // The program with a home of its own, the update check let through (no CI, no switch), and
    // any request that would leave the machine sent to a closed port instead.
    Ran run(const std::vector<std::string>& words, const std::string& input, bool terminal) {
        return run(words, input, terminal, "http://127.0.0.1:1", nullptr);
    }

    // `proxy` stands for the network. With `watch`, standard output is a pipe and the program's
    // output is read while it runs: `watch->alive` tells whether it was still running a second
    // after `watch->needle` had appeared on standard output, or on standard error (the
    // terminal).
    struct Watch {
        std::string needle;
        bool on_stderr = false;
        bool alive = false;
    };
    Ran run(const std::vector<std::string>& words, const std::string& input, bool terminal,
            const std::string& proxy, Watch* watch) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_") ||
                entry.starts_with("TAVREL_") || entry.starts_with("CI=") ||
                entry.find("_proxy=") != std::string_view::npos ||
                entry.find("_PROXY=") != std::string_view::npos || entry.starts_with("GITHUB_") ||
                entry.starts_with("GH_"))
                continue;
            env.emplace_back(entry);
        }
        env.push_back("HOME=" + m_root.string());
        env.push_back("XDG_CONFIG_HOME=" + (m_root / "config").string());
        env.push_back("XDG_DATA_HOME=" + (m_root / "data").string());
        env.push_back("TAVREL_SKIP_KEYCHAIN=1");
        env.push_back("all_proxy=" + proxy);
        env.push_back("https_proxy=" + proxy);

        std::ofstream(m_root / "stdin", std::ios::binary) << input;
        std::vector<std::string> argv{tavrel::testing::program_path()};
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<char*> argv_c, env_c;
        for (auto& a : argv)
            argv_c.push_back(a.data());
        argv_c.push_back(nullptr);
        for (auto& e : env)
            env_c.push_back(e.data());
        env_c.push_back(nullptr);

        int master = -1;
        int slave = -1;
        if (terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no terminal";
            return {};
        }
        const auto out_path = m_root / "stdout";
        const auto err_path = m_root / "stderr";
        int out_pipe[2] = {-1, -1};
        if (watch && ::pipe(out_pipe) != 0) {
            ADD_FAILURE() << "no pipe";
            return {};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, (m_root / "stdin").c_str(), O_RDONLY, 0);
        if (watch) {
            posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
            posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (terminal) {
            posix_spawn_file_actions_adddup2(&actions, slave, 2);
            posix_spawn_file_actions_addclose(&actions, master);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        pid_t pid = 0;
        Ran ran;
        const int rc =
            ::posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data());
        posix_spawn_file_actions_destroy(&actions);
        if (terminal)
            ::close(slave);
        if (watch)
            ::close(out_pipe[1]);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argv_c[0];
            return ran;
        }
        // Reads one stream until the needle shows, then notes whether the program still runs.
        auto watch_for = [&](int fd, std::string& seen) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (seen.find(watch->needle) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                seen.append(buffer, static_cast<std::size_t>(n));
            }
            // A program about to exit after its last write is still alive for a moment; one that
            // waits for its check on a silent network is alive for seconds.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            int status = 0;
            watch->alive = ::waitpid(pid, &status, WNOHANG) == 0;
            if (!watch->alive) {
                ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid = 0;
            }
        };
        if (watch && watch->on_stderr)
            watch_for(master, ran.err);
        else if (watch)
            watch_for(out_pipe[0], ran.out);
        if (terminal) {
            // Until the child is gone and its terminal says so.
            for (;;) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 20'000) <= 0)
                    break;
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                ran.err.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(master);
        }
        if (watch) {
            for (char buffer[4096];;) {
                const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                ran.out.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(out_pipe[0]);
        }
        if (pid != 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (!watch)
            ran.out = tavrel::testing::read_file(out_path);
        if (!terminal)
            ran.err = tavrel::testing::read_file(err_path);
        return ran;
    }

    void write_cache(const std::string& version) {
        fs::create_directories(cache_file().parent_path());
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        std::ofstream(cache_file())
            << R"({"latest_version":")" << version << R"(","checked_at":)" << now << "}";
    }

    fs::path m_root;
};

TEST_F(MaintenanceProgram, FormatPipelineReadsStandardInput) {
    auto r = run({"format-pipeline", "--stats"}, R"([{"a":1,"b":"x"},{"a":2,"b":"y"}])", false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[2]{a,b}:\n  1,x\n  2,y\n");
    EXPECT_THAT(r.err, HasSubstr("--- Format Pipeline Stats ---\nType:     unknown\n"));

    auto zero = run({"format-pipeline", "-b", "0"}, "not json", false);
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.out, "");
    EXPECT_EQ(zero.err, "Error: Budget must be at least 1 token.\n");
}

TEST_F(MaintenanceProgram, BenchmarkRefusesABudgetOfZeroBeforeAnything) {
    auto r = run({"benchmark", "--budget", "0"}, "", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Budget must be at least 1 token.\n");
}

// Offline, the check's failed attempt is remembered: the next command does not try again.
TEST_F(MaintenanceProgram, TheUpdateCheckRunsBesideACommandAndRemembersAFailure) {
    auto first = run({"docs", "cli"}, "", true);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_THAT(first.out, HasSubstr("# Command-Line Help for `tavrel`"));
    ASSERT_TRUE(fs::exists(attempt_file())) << "the check did not run";
    EXPECT_FALSE(fs::exists(cache_file()));

    // An attempt a minute ago holds the next check back: the file stays as it is.
    const auto minute_ago = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() -
                            60;
    const std::string marker = R"({"attempted_at":)" + std::to_string(minute_ago) + "}";
    std::ofstream(attempt_file()) << marker;
    auto second = run({"docs", "cli"}, "", true);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(tavrel::testing::read_file(attempt_file()), marker);
}

// A network that never answers (a proxy that takes the connection and says nothing) holds the
// check for its whole time limit; the command's output, and its error report, are out long
// before.
TEST_F(MaintenanceProgram, TheCommandsOutputDoesNotWaitForTheCheck) {
    tavrel::testing::LoopbackServer silent_proxy([](const tavrel::testing::SeenRequest&) {
        return tavrel::testing::CannedReply{200, {}, {}, std::chrono::seconds(30)};
    });
    Watch output{"config.toml\n"};
    auto r = run({"config", "path"}, "", true, silent_proxy.url(), &output);
    EXPECT_TRUE(output.alive) << "the check ended before the output was read";
    EXPECT_THAT(r.out, HasSubstr("config.toml"));
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(silent_proxy.seen().size(), 1u);
    EXPECT_EQ(silent_proxy.seen()[0].method, "CONNECT");
    EXPECT_TRUE(fs::exists(attempt_file()));

    fs::remove(attempt_file());
    Watch error{"Error: ", true};
    auto failed = run({"config", "set", "nowhere.key", "x"}, "", true, silent_proxy.url(), &error);
    EXPECT_TRUE(error.alive) << "the error report waited for the check";
    EXPECT_EQ(failed.status, 1);
    // Written once.
    EXPECT_EQ(failed.err.find("Error: "), failed.err.rfind("Error: ")) << failed.err;
}

TEST_F(MaintenanceProgram, TheNoticeOnlyWhereTheCheckRuns) {
    write_cache("99.0.0");
    const std::string notice = "A new version of tavrel is available: 0.23.0 \u2192 99.0.0";
    auto shown = run({"docs", "cli"}, "", true);
    EXPECT_EQ(shown.status, 0);
    EXPECT_THAT(shown.err, HasSubstr(notice));
    EXPECT_THAT(shown.err, HasSubstr("Update with: \x1b[1mtavrel upgrade\x1b[0m"));
    EXPECT_FALSE(fs::exists(attempt_file())) << "a fresh cache asks nobody";

    // Not for the commands whose output is data, nor when standard error is no terminal.
    auto piped = run({"format-pipeline"}, "[]", true);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find("new version"), std::string::npos) << piped.err;
    auto redirected = run({"docs", "cli"}, "", false);
    EXPECT_EQ(redirected.err, "");
}

} // namespace
} // namespace cmd_maintenance_test
} // namespace tavrel::cli

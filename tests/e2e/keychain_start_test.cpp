// The real program's `mcp` starting with its token in a keychain that answers, and in one that
// does not (the Secret Service's daemon stopped, as a desktop's frozen keyring is): it answers
// initialize and ping at once either way, and says what became of the token.
//
// The cases need a Secret Service of their own, so one test re-runs this program for them under
// scripts/with-secret-service; run directly, the cases skip and say so. With CI set, a missing
// bus or keyring is a failure, never a skip.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/loopback_server.hpp"
#include "support/program_home.hpp"
#include "support/server_process.hpp"

namespace keychain_start_test {
namespace {

using namespace std::chrono_literals;
namespace json = tavrel::codec::json;
using tavrel::testing::ServerProcess;

constexpr const char* k_child_marker = "TAVREL_E2E_KEYCHAIN_CHILD";
constexpr const char* k_token = "ghp_from_the_keychain";

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// What `command` writes, and its exit status.
std::pair<int, std::string> run_shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, out};
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(KeychainStart, RunsUnderAThrowAwaySecretService) {
    if (std::getenv(k_child_marker) != nullptr)
        GTEST_SKIP() << "this is the run inside the Secret Service";
    ::setenv(k_child_marker, "1", 1);
    const auto [status, out] =
        run_shell(tavrel::testing::source_dir().string() + "/scripts/with-secret-service " +
                  std::filesystem::read_symlink("/proc/self/exe").string() +
                  " --gtest_filter='StartWithKeychain.*' 2>&1");
    ::unsetenv(k_child_marker);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
    if (out.find("[  SKIPPED ]") != std::string::npos) {
        if (in_ci())
            FAIL() << "CI is set, so the keychain cases may not skip:\n" << out;
        GTEST_SKIP() << "no throw-away Secret Service here:\n" << out;
    }
}

// Inside the throw-away service: GitHub's token stored in it, and its daemon's process at hand.
class StartWithKeychain : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv(k_child_marker) == nullptr)
            GTEST_SKIP() << "runs inside KeychainStart.RunsUnderAThrowAwaySecretService";
        const char* service = std::getenv("TAVREL_TEST_SECRET_SERVICE");
        if (service == nullptr || std::string(service) != "1") {
            const char* reason = std::getenv("TAVREL_TEST_SECRET_SERVICE_REASON");
            GTEST_SKIP() << "no Secret Service: " << (reason ? reason : "unknown reason");
        }
        if (run_shell("command -v secret-tool").first != 0)
            GTEST_SKIP() << "secret-tool is not installed";
        ASSERT_EQ(run_shell(std::string("printf %s ") + k_token +
                            " | secret-tool store --label=t service tavrel-tools username "
                            "github.token")
                      .first,
                  0);
        const auto [status, reply] =
            run_shell("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                      "org.freedesktop.DBus.GetConnectionUnixProcessID "
                      "string:org.freedesktop.secrets");
        const auto at = reply.find("uint32 ");
        ASSERT_TRUE(status == 0 && at != std::string::npos) << reply;
        m_daemon = static_cast<pid_t>(std::stol(reply.substr(at + 7)));
    }
    void TearDown() override { resume(); }

    // The daemon stops answering, as a frozen one does, until resumed.
    void stop_daemon() {
        ASSERT_EQ(::kill(m_daemon, SIGSTOP), 0);
        m_stopped = true;
    }
    void resume() {
        if (m_stopped)
            ::kill(m_daemon, SIGCONT);
        m_stopped = false;
    }

    // `mcp` with GitHub configured at `github`, its token only in the keychain.
    ServerProcess start(const tavrel::testing::ProgramHome& home, const std::string& github) {
        home.write_config("[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"" + github + "\"\n");
        std::vector<std::string> env = {
            "HOME=" + home.home().string(), "XDG_CONFIG_HOME=" + (home.home() / ".config").string(),
            "NO_COLOR=1", "all_proxy=http://127.0.0.1:1", "no_proxy=127.0.0.1"};
        // TSAN_OPTIONS carries the suppressions of GLib's own threads to a sanitized server.
        for (const char* kept :
             {"PATH", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(kept))
                env.push_back(std::string(kept) + "=" + value);
        return ServerProcess({tavrel::testing::program_path(), home.work(), env, home.err_file()});
    }

    static bool initialize(ServerProcess& child) {
        return child.request(R"("init")", "initialize",
                             R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                             R"("clientInfo":{"name":"keychain","version":"1"}})") &&
               child.answer(R"("init")", 30s).has_value();
    }

    pid_t m_daemon = -1;
    bool m_stopped = false;
};

std::string text_of(const json::Value& answer) {
    const json::Value* result = answer.find("result");
    if (result == nullptr)
        return "(no result) " + json::write(answer);
    return std::string(result->find("content")->as_array().at(0).find("text")->as_string());
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Whatever the keychain does, initialize and ping are answered at once (the bounds here are far
// beyond what either takes). A keychain that answers gives its token to GitHub's calls; one that
// does not is given up on: the calls say the token could not be read and why, and are not made
// without it; the log says so once, however many calls.
TEST_F(StartWithKeychain, TheServerAnswersWhateverTheKeychainDoes) {
    struct Case {
        const char* name;
        bool stopped;
    };
    for (const Case c :
         {Case{"the keychain answers", false}, Case{"the keychain is stopped", true}}) {
        tavrel::testing::LoopbackServer github([](const tavrel::testing::SeenRequest&) {
            return tavrel::testing::CannedReply{200, {{"Content-Type", "application/json"}}, "[]"};
        });
        tavrel::testing::ProgramHome home("keychain-start");
        if (c.stopped)
            stop_daemon();
        ServerProcess child = start(home, github.url());
        ASSERT_TRUE(initialize(child)) << c.name << ": initialize was not answered";
        ASSERT_TRUE(child.request("1", "ping")) << c.name;
        ASSERT_TRUE(child.answer("1", 30s)) << c.name << ": the ping was not answered";
        for (const int id : {2, 3}) {
            ASSERT_TRUE(child.request(std::to_string(id), "tools/call",
                                      R"({"name":"get_issues","arguments":{}})"))
                << c.name;
            const auto answer = child.answer(std::to_string(id), 60s);
            ASSERT_TRUE(answer) << c.name << ": call " << id << " was not answered";
            const std::string text = text_of(*answer);
            if (c.stopped)
                EXPECT_NE(text.find("GitHub is configured in context 'default' but its token "
                                    "could not be read: the keychain did not answer within 3 s"),
                          std::string::npos)
                    << c.name << ": " << text;
            else
                EXPECT_EQ(answer->find("result")->find("isError"), nullptr)
                    << c.name << ": " << text;
        }
        child.close_input();
        const auto status = child.ended(30s);
        ASSERT_TRUE(status) << c.name << ": the server did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.name;
        resume();
        const std::string log = child.log();
        const auto seen = github.seen();
        if (c.stopped) {
            EXPECT_TRUE(seen.empty()) << c.name << ": GitHub was called without its token";
            EXPECT_EQ(count(log, "The keychain did not answer within 3 s"), 1u) << c.name << log;
        } else {
            ASSERT_EQ(seen.size(), 2u) << c.name;
            for (const auto& request : seen)
                EXPECT_NE(request.header("Authorization").value_or("").find(k_token),
                          std::string::npos)
                    << c.name;
            EXPECT_EQ(count(log, "did not answer"), 0u) << c.name << log;
        }
    }
}

// A stop signal while the keychain is still being read (the daemon stopped) ends the server as
// it ends at the end of its input, at once, and with its usual status: after initialize was
// answered, and before any request, once the server has its handler (which it has before it
// asks the keychain anything).
TEST_F(StartWithKeychain, AStopSignalWhileTheKeychainIsReadEndsTheServer) {
    struct Case {
        const char* name;
        bool initialized;
    };
    for (const Case c : {Case{"after initialize", true}, Case{"before any request", false}}) {
        tavrel::testing::ProgramHome home("keychain-stop");
        stop_daemon();
        ServerProcess child = start(home, "http://127.0.0.1:1");
        if (c.initialized) {
            ASSERT_TRUE(initialize(child)) << c.name << ": initialize was not answered";
        } else {
            for (int waited = 0; !child.catches(SIGTERM) && waited < 3000; ++waited)
                std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(child.catches(SIGTERM)) << c.name << ": SIGTERM is not handled";
        }
        ::kill(child.pid(), SIGTERM);
        const auto status = child.ended(30s);
        ASSERT_TRUE(status) << c.name << ": the server did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.name << ": " << *status;
        resume();
        EXPECT_NE(child.log().find("Received SIGTERM, shutting down"), std::string::npos)
            << c.name << ": " << child.log();
    }
}

} // namespace
} // namespace keychain_start_test

// The server while another process holds the attachment cache's lock (a `tavrel tools call`
// suspended at its terminal): the test build of the program on its standard streams, the lock
// held by a stopped child.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "platform/file_ops.hpp"
#include "support/program_home.hpp"
#include "support/server_process.hpp"
#include "support/stopped_holder.hpp"

namespace cache_lock_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = tavrel::codec::json;
using Clock = std::chrono::steady_clock;

// `tavrel-test-server mcp` in `home` with a GitHub context, its standard error in a file.
class Server {
  public:
    explicit Server(const tavrel::testing::ProgramHome& home) : m_child(options(home)) {}

    void send(const std::string& line) const { (void)m_child.send(line + "\n"); }
    void request(int id, const std::string& method, const std::string& params) const {
        (void)m_child.request(std::to_string(id), method, params);
    }
    // The response to `id`, when it comes within `limit`.
    std::optional<json::Value> answer(int id, Clock::duration limit) {
        return m_child.answer(std::to_string(id), limit);
    }
    // The exit status, when the server ends within `limit`.
    std::optional<int> ended(Clock::duration limit) { return m_child.ended(limit); }
    [[nodiscard]] pid_t pid() const { return m_child.pid(); }
    [[nodiscard]] std::string log() const { return m_child.log(); }

  private:
    static tavrel::testing::ServerProcess::Options
    options(const tavrel::testing::ProgramHome& home) {
        home.write_config("active_context = \"work\"\n\n[contexts.work.github]\nowner = "
                          "\"octo\"\nrepo = \"one\"\n");
        const char* path = std::getenv("PATH");
        return {tavrel::testing::test_server_path(),
                home.work(),
                {"PATH=" + std::string(path ? path : ""), "HOME=" + home.home().string(),
                 "XDG_CONFIG_HOME=" + (home.home() / ".config").string(),
                 "XDG_CACHE_HOME=" + (home.home() / ".cache").string(), "TAVREL_SKIP_KEYCHAIN=1",
                 "TAVREL_GITHUB_TOKEN=t", "NO_COLOR=1", "all_proxy=http://127.0.0.1:1",
                 "no_proxy=127.0.0.1"},
                home.err_file()};
    }

    tavrel::testing::ServerProcess m_child;
};

std::string tool_call(const std::string& name, const std::string& arguments) {
    return R"({"name":")" + name + R"(","arguments":)" + arguments + "}";
}

// The text of a tools/call result, and whether it is an error.
std::string result_text(const json::Value& response) {
    const json::Value* result = response.find("result");
    if (!result)
        return "no result: " + json::write(response);
    const json::Value* error = result->find("isError");
    const json::Value* content = result->find("content");
    std::string text = error && error->is_bool() && error->as_bool() ? "error: " : "";
    if (content && content->is_array() && !content->as_array().empty())
        if (const json::Value* first = content->as_array()[0].find("text"))
            text += first->as_string();
    return text;
}

// Another process holds index.lock and never lets go. A call whose arguments do not read is
// answered at once; a get_assets that waits for the lock holds up neither a ping, nor its own
// cancellation, nor a stop signal, and the server says whom it waits for.
TEST(CacheLock, AWaitForAnotherProcesssLockHoldsUpNothingTheServerAnswers) {
    tavrel::testing::ProgramHome home("cache-lock");
    const fs::path lock_file = home.home() / ".cache" / "tavrel-tools" / "assets" / "index.lock";
    fs::create_directories(lock_file.parent_path());
    tavrel::testing::StoppedHolder holder(
        [&] { return tavrel::platform::FileLock::acquire(lock_file); });
    ASSERT_TRUE(holder.holds());

    Server server(home);
    ASSERT_GT(server.pid(), 0);
    server.request(1, "initialize",
                   R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                   R"("clientInfo":{"name":"lock","version":"1"}})");
    ASSERT_TRUE(server.answer(1, 10s)) << server.log();
    server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    // Refused for its arguments without a look at the cache.
    server.request(2, "tools/call", tool_call("get_assets", R"({"context_type":"issue"})"));
    const auto refused = server.answer(2, 5s);
    ASSERT_TRUE(refused) << server.log();
    EXPECT_EQ(result_text(*refused),
              "error: Invalid arguments for 'get_assets': invalid get_assets "
              "params: missing field `key` (a string)");

    // A listing that waits for the lock: a ping sent meanwhile is answered at once.
    const auto call_started = Clock::now();
    server.request(3, "tools/call",
                   tool_call("get_assets", R"({"context_type":"issue","key":"gh#1"})"));
    std::this_thread::sleep_for(500ms);
    server.request(4, "ping", "{}");
    EXPECT_TRUE(server.answer(4, 5s)) << server.log();
    EXPECT_FALSE(server.answer(3, 0ms)) << "the listing still waits for the lock";

    // After a second the log says whom it waits for (looked for until it comes, however slow
    // the machine).
    const std::string waiting = "Waiting for another tavrel process (pid " +
                                std::to_string(holder.pid()) +
                                ") to release the attachment cache's lock";
    std::this_thread::sleep_until(call_started + 1300ms);
    for (const auto until = Clock::now() + 20s;
         server.log().find(waiting) == std::string::npos && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(server.log().find(waiting), std::string::npos) << server.log();
    EXPECT_FALSE(server.answer(3, 0ms)) << "the listing still waits for the lock";

    // Cancelled, it ends: the next request is answered at once, and the listing never is.
    server.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
    server.request(5, "tools/call", tool_call("list_contexts", "{}"));
    const auto listed = server.answer(5, 5s);
    ASSERT_TRUE(listed) << server.log();
    EXPECT_EQ(result_text(*listed), "* work (active)");
    EXPECT_FALSE(server.answer(3, 0ms)) << "a cancelled call gets no answer";

    // A stop signal during the wait ends the server at once, and with its usual status.
    server.request(6, "tools/call",
                   tool_call("get_assets", R"({"context_type":"issue","key":"gh#1"})"));
    std::this_thread::sleep_for(300ms);
    ::kill(server.pid(), SIGTERM);
    const auto status = server.ended(5s);
    ASSERT_TRUE(status) << "the server did not end\n" << server.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(server.answer(6, 0ms));
}

} // namespace
} // namespace cache_lock_test

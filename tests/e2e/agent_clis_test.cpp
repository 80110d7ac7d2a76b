// `tavrel init` against the agents' own command-line tools (installed from npm into
// tests/agents): after a registration, each tool's own listing shows the server, and the tools
// that start servers offline report it connected. Every run has a home, a project and a temporary
// folder of its own below the build tree: Codex refuses a home inside the temporary folder, and
// the build tree itself may lie in /tmp.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/child.hpp"
#include "support/loopback_server.hpp"
#include "support/paths.hpp"

namespace agent_clis_test {
namespace {

namespace fs = std::filesystem;
namespace json = tavrel::codec::json;

const fs::path k_agents = tavrel::testing::source_dir() / "tests" / "agents" / "node_modules";

using tavrel::testing::shell_quoted;

struct Ran {
    int status = -1;
    std::string output; // standard output and error together
};

class AgentCli : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_root = fs::read_symlink("/proc/self/exe").parent_path() / "agent-clis" /
                 (std::string(info->test_suite_name()) + "." + info->name() + "-" +
                  std::to_string(::getpid()));
        fs::remove_all(m_root);
        for (const char* folder : {"home", "work", "bin", "tmp"})
            fs::create_directories(m_root / folder);
        // The tools start the server by its bare name, through PATH.
        fs::create_symlink(tavrel::testing::program_path(), m_root / "bin" / "tavrel");
        ASSERT_EQ(run("git init -q").status, 0);
    }
    void TearDown() override {
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(m_root, ec);
        }
    }

    [[nodiscard]] fs::path home() const { return m_root / "home"; }
    [[nodiscard]] fs::path work() const { return m_root / "work"; }
    // On the PATH of every run.
    [[nodiscard]] fs::path bin() const { return m_root / "bin"; }

    // Runs `command` in the project folder with a clean environment: this home, PATH holding
    // tavrel, the agent tools only when `with_tools`, and the system folders.
    Ran run(const std::string& command, bool with_tools = true, const std::string& extra = "") {
        return finish(start(work(), command, with_tools, extra));
    }

    // The same in `folder`, started and left running: `finish` waits for it.
    std::FILE* start(const fs::path& folder, const std::string& command, bool with_tools = true,
                     const std::string& extra = "") {
        std::string path = (m_root / "bin").string();
        if (with_tools)
            path += ":" + (k_agents / ".bin").string();
        path += ":/usr/local/bin:/usr/bin:/bin";
        const std::string line = "cd " + shell_quoted(folder.string()) +
                                 " && env -i HOME=" + shell_quoted(home().string()) +
                                 " PATH=" + shell_quoted(path) +
                                 " TMPDIR=" + shell_quoted((m_root / "tmp").string()) +
                                 " LANG=C.UTF-8 TERM=dumb TAVREL_SKIP_KEYCHAIN=1 " + extra +
                                 " timeout 120 " + command + " </dev/null 2>&1";
        return ::popen(line.c_str(), "r");
    }
    static Ran finish(std::FILE* pipe) {
        Ran ran;
        if (pipe == nullptr)
            return ran;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            ran.output.append(buffer, n);
        const int status = ::pclose(pipe);
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ran;
    }

    Ran init(const std::string& flag, bool with_tools, const std::string& extra = "") {
        return run(shell_quoted(tavrel::testing::program_path()) + " init --yes " + flag,
                   with_tools, extra);
    }

    // A fresh home and project, and in PATH a `tavrel` that writes the environment it was started
    // with to server-environment in the home it got before it starts the program.
    void hand_on_test() {
        for (const char* folder : {"home", "work"}) {
            fs::remove_all(m_root / folder);
            fs::create_directories(m_root / folder);
        }
        ASSERT_EQ(run("git init -q").status, 0);
        trust_the_project();
        fs::remove(m_root / "bin" / "tavrel");
        std::ofstream(m_root / "bin" / "tavrel", std::ios::binary)
            << "#!/bin/sh\nenv > \"$HOME/server-environment\"\nexec "
            << shell_quoted(tavrel::testing::program_path()) << " \"$@\"\n";
        fs::permissions(m_root / "bin" / "tavrel", fs::perms::owner_all);
    }

    // Gemini starts no server of a folder the user has not trusted.
    void trust_the_project() { trust({work()}); }
    void trust(const std::vector<fs::path>& folders) {
        fs::create_directories(home() / ".gemini");
        json::Object trusted;
        for (const fs::path& folder : folders)
            trusted.append(folder.string(), "TRUST_FOLDER");
        std::ofstream(home() / ".gemini" / "trustedFolders.json", std::ios::binary)
            << json::write(json::Value(std::move(trusted)));
    }

    static bool installed(const fs::path& program) {
        std::error_code ec;
        return fs::exists(program, ec);
    }

  private:
    fs::path m_root;
};

std::string tool(const std::string& name) {
    return shell_quoted((k_agents / ".bin" / name).string());
}

#define REQUIRE_TOOL(path)                                                                         \
    if (!installed(path))                                                                          \
    GTEST_SKIP() << (path) << " is not installed (scripts/install-deps installs tests/agents)"

TEST_F(AgentCli, ClaudeCodeSeesTheServerThroughItsOwnCommandAndConnects) {
    REQUIRE_TOOL(k_agents / ".bin" / "claude");
    const Ran registered = init("--claude", true);
    ASSERT_EQ(registered.status, 0) << registered.output;
    EXPECT_NE(registered.output.find("Successfully registered via Claude CLI"), std::string::npos)
        << registered.output;
    const Ran listed = run(tool("claude") + " mcp list");
    EXPECT_NE(listed.output.find("tavrel: tavrel mcp - \u2714 Connected"), std::string::npos)
        << listed.output;
}

// A stand-in of the model API Claude Code talks to: the first turn asks for one call of a
// tavrel tool, and the turn that carries its result (what Claude Code hands the model, read
// from the stand-in's requests afterwards) ends the session.
class ModelStandIn {
  public:
    ModelStandIn(std::string tool, json::Value input)
        : m_tool(std::move(tool)), m_input(std::move(input)),
          m_server([this](const tavrel::testing::SeenRequest& seen) { return answer(seen); }) {}

    [[nodiscard]] std::string url() const { return m_server.url(); }

    // The tool results the model was handed, in the order they came.
    [[nodiscard]] std::vector<json::Value> tool_results() const {
        std::vector<json::Value> out;
        for (const auto& seen : m_server.seen()) {
            if (auto result = tool_result(seen))
                out.push_back(std::move(*result));
        }
        return out;
    }

  private:
    static std::optional<json::Value> tool_result(const tavrel::testing::SeenRequest& seen) {
        auto request = json::parse(seen.body);
        const json::Value* messages = request ? request->find("messages") : nullptr;
        if (messages == nullptr || !messages->is_array() || messages->as_array().empty())
            return std::nullopt;
        const json::Value* content = messages->as_array().back().find("content");
        if (content == nullptr || !content->is_array())
            return std::nullopt;
        for (const auto& block : content->as_array()) {
            const json::Value* type = block.find("type");
            if (type != nullptr && type->is_string() && type->as_string() == "tool_result")
                return block;
        }
        return std::nullopt;
    }

    // The one content block of the turn, streamed as the API streams it when asked to.
    tavrel::testing::CannedReply answer(const tavrel::testing::SeenRequest& seen) const {
        auto request = json::parse(seen.body);
        const bool call = !tool_result(seen) && request && request->find("tools") != nullptr;
        json::Value block = call ? json::Object{{"type", "tool_use"},
                                                {"id", "toolu_1"},
                                                {"name", m_tool},
                                                {"input", json::Object{}}}
                                 : json::Object{{"type", "text"}, {"text", ""}};
        json::Value delta = call ? json::Object{{"type", "input_json_delta"},
                                                {"partial_json", json::write(m_input)}}
                                 : json::Object{{"type", "text_delta"}, {"text", "done"}};
        const std::string stop = call ? "tool_use" : "end_turn";
        const json::Value usage = json::Object{{"input_tokens", 1}, {"output_tokens", 1}};
        const std::pair<const char*, json::Value> events[] = {
            {"message_start", json::Object{{"type", "message_start"},
                                           {"message", json::Object{{"id", "msg_1"},
                                                                    {"type", "message"},
                                                                    {"role", "assistant"},
                                                                    {"model", "claude-stand-in"},
                                                                    {"content", json::Array{}},
                                                                    {"stop_reason", nullptr},
                                                                    {"usage", usage}}}}},
            {"content_block_start",
             json::Object{{"type", "content_block_start"}, {"index", 0}, {"content_block", block}}},
            {"content_block_delta",
             json::Object{{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}}},
            {"content_block_stop", json::Object{{"type", "content_block_stop"}, {"index", 0}}},
            {"message_delta", json::Object{{"type", "message_delta"},
                                           {"delta", json::Object{{"stop_reason", stop}}},
                                           {"usage", usage}}},
            {"message_stop", json::Object{{"type", "message_stop"}}},
        };
        std::string body;
        for (const auto& [name, data] : events)
            body += "event: " + std::string(name) + "\ndata: " + json::write(data) + "\n\n";
        return {200, {{"Content-Type", "text/event-stream"}}, std::move(body)};
    }

    std::string m_tool;
    json::Value m_input;
    tavrel::testing::LoopbackServer m_server;
};

// The text of a tool result as the model reads it: a string, or the text of its blocks.
std::string result_text(const json::Value& result) {
    const json::Value* content = result.find("content");
    if (content != nullptr && content->is_string())
        return content->as_string();
    std::string text;
    if (content != nullptr && content->is_array()) {
        for (const auto& block : content->as_array()) {
            if (const json::Value* part = block.find("text"); part != nullptr && part->is_string())
                text += part->as_string();
        }
    }
    return text;
}

// Claude Code shows the model a result over 50,000 characters only as a preview of a file unless
// the tool declares more: a job log read in full, its failure at the end, reaches the model whole,
// and so does an answer at the server's cap.
TEST_F(AgentCli, ClaudeCodeHandsTheModelLargeAnswersWhole) {
    REQUIRE_TOOL(k_agents / ".bin" / "claude");
    std::string readable;
    for (int i = 0; i < 900; ++i)
        readable += "step " + std::to_string(i) + ": compiling module " + std::to_string(i) +
                    " with a fairly ordinary amount of output\n";
    readable += "error: the failing line at the end\n";
    // Few tokens to its bytes, so that the answer is cut by its bytes, near the cap.
    std::string dense;
    for (int i = 0; i < 1100; ++i)
        dense += std::string(99, 'x') + "\n";
    tavrel::testing::LoopbackServer github([&](const tavrel::testing::SeenRequest& seen) {
        const bool first = seen.target.find("/jobs/1/") != std::string::npos;
        return tavrel::testing::CannedReply{
            200, {{"Content-Type", "text/plain"}}, first ? readable : dense};
    });
    std::ofstream(work() / ".tavrel.toml", std::ios::binary)
        << "[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"" << github.url() << "\"\n";
    json::Object env{{"TAVREL_SKIP_KEYCHAIN", "1"}, {"GITHUB_TOKEN", "ghp_stand_in"}};
    json::Object server{{"command", tavrel::testing::program_path()},
                        {"args", json::Array{json::Value("mcp")}},
                        {"env", std::move(env)}};
    std::ofstream(work() / "mcp.json", std::ios::binary) << json::write(
        json::Value(json::Object{{"mcpServers", json::Object{{"tavrel", std::move(server)}}}}));

    struct Case {
        const char* job;
        std::size_t at_least;
        std::string ends_with;
    };
    const Case cases[] = {
        {"1", 50'000, "error: the failing line at the end\n```"},
        {"2", 99'000, "} to read on."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        ModelStandIn model("mcp__tavrel__get_job_logs",
                           json::Object{{"jobId", c.job}, {"full", true}});
        const Ran ran =
            run(tool("claude") + " -p 'Read the job log' --mcp-config mcp.json --strict-mcp-config "
                                 "--allowedTools mcp__tavrel__get_job_logs --output-format json",
                true,
                "ANTHROPIC_BASE_URL=" + shell_quoted(model.url()) +
                    " ANTHROPIC_API_KEY=sk-stand-in DISABLE_TELEMETRY=1 "
                    "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1");
        const auto results = model.tool_results();
        ASSERT_EQ(results.size(), 1u) << ran.output;
        const std::string text = result_text(results.front());
        EXPECT_EQ(text.find("<persisted-output>"), std::string::npos) << text.substr(0, 300);
        EXPECT_GE(text.size(), c.at_least);
        EXPECT_LE(text.size(), 100'000u);
        EXPECT_TRUE(text.starts_with("# Job Log (" + std::string(c.job) + ")"))
            << text.substr(0, 300);
        EXPECT_TRUE(text.ends_with(c.ends_with)) << text.substr(text.size() - 300);
    }
}

// ---------------------------------------------------------------------------------------------
// What each agent hands its model of a long answer, chunk by chunk

// The model APIs the agents speak, each stood in for on loopback.
enum class ModelApi : std::uint8_t {
    // Claude Code: Anthropic's messages, streamed.
    messages,
    // Gemini CLI: Gemini's generateContent, streamed.
    generate_content,
    // Codex: OpenAI's responses, streamed.
    responses,
    // OpenCode, through an OpenAI-compatible provider: chat completions, streamed.
    chat_completions,
    // Copilot CLI, with a model provider of the user's own in Anthropic's format: Anthropic's
    // messages, streamed, as Claude Code's.
    copilot_messages,
};

// "[chunks] Chunk N/M:" in an answer (at its head, or past what the agent wraps it in): the chunk
// it holds and how many there are.
std::optional<std::pair<std::uint64_t, std::uint64_t>> chunk_of(const std::string& text) {
    static const std::regex header(R"(\[chunks\] Chunk (\d+)/(\d+): )");
    std::smatch m;
    if (!std::regex_search(text, m, header))
        return std::nullopt;
    return std::pair{std::stoull(m[1].str()), std::stoull(m[2].str())};
}

std::string text_of_content(const json::Value* content) {
    if (content == nullptr)
        return {};
    if (content->is_string())
        return content->as_string();
    std::string text;
    if (content->is_array())
        for (const auto& part : content->as_array())
            if (const json::Value* piece = part.find("text"); piece && piece->is_string())
                text += piece->as_string();
    return text;
}

// A stand-in model that reads a long answer chunk by chunk: its first turn calls the tool with
// `arguments`, each turn after a result that names a next chunk asks for it, and the turn after
// the last chunk (or after a result that names none) ends the session. What the agent handed the
// model of each result is read from the requests afterwards.
class ChunkReader {
  public:
    ChunkReader(ModelApi api, std::string tool, json::Value arguments)
        : m_api(api), m_tool(std::move(tool)), m_arguments(std::move(arguments)),
          m_server([this](const tavrel::testing::SeenRequest& seen) { return answer(seen); }) {}

    [[nodiscard]] std::string url() const { return m_server.url(); }

    // The tool results of the longest conversation the model was sent, in order.
    // Whether any request the model was sent holds `text`, as JSON writes it.
    [[nodiscard]] bool was_told(std::string_view text) const {
        std::string written;
        json::write_escaped(written, text);
        const auto seen = m_server.seen();
        return std::any_of(seen.begin(), seen.end(), [&](const tavrel::testing::SeenRequest& r) {
            return r.body.find(written) != std::string::npos;
        });
    }

    [[nodiscard]] std::vector<std::string> results() const {
        std::vector<std::string> longest;
        for (const auto& seen : m_server.seen()) {
            auto request = json::parse(seen.body);
            if (!request)
                continue;
            std::vector<std::string> found = results_in(*request);
            if (found.size() > longest.size())
                longest = std::move(found);
        }
        return longest;
    }

  private:
    // The results in one request's conversation, as the model reads them.
    std::vector<std::string> results_in(const json::Value& request) const {
        std::vector<std::string> out;
        auto each = [](const json::Value* list, auto&& take) {
            if (list != nullptr && list->is_array())
                for (const auto& item : list->as_array())
                    take(item);
        };
        switch (m_api) {
        case ModelApi::messages:
        case ModelApi::copilot_messages:
            each(request.find("messages"), [&](const json::Value& message) {
                each(message.find("content"), [&](const json::Value& block) {
                    const json::Value* type = block.find("type");
                    if (type && type->is_string() && type->as_string() == "tool_result")
                        out.push_back(text_of_content(block.find("content")));
                });
            });
            break;
        case ModelApi::generate_content:
            each(request.find("contents"), [&](const json::Value& content) {
                each(content.find("parts"), [&](const json::Value& part) {
                    const json::Value* response = part.find("functionResponse");
                    response = response ? response->find("response") : nullptr;
                    const json::Value* output = response ? response->find("output") : nullptr;
                    if (output && output->is_string())
                        out.push_back(output->as_string());
                });
            });
            break;
        case ModelApi::responses:
            each(request.find("input"), [&](const json::Value& item) {
                const json::Value* type = item.find("type");
                if (!type || !type->is_string() || type->as_string() != "function_call_output")
                    return;
                const json::Value* output = item.find("output");
                if (output && output->is_string()) {
                    out.push_back(output->as_string());
                    return;
                }
                // Codex puts its own line on the call's time before the result's text.
                std::string text;
                each(output, [&](const json::Value& part) {
                    const json::Value* piece = part.find("text");
                    if (piece && piece->is_string() &&
                        !piece->as_string().starts_with("Wall time:"))
                        text += piece->as_string();
                });
                out.push_back(std::move(text));
            });
            break;
        case ModelApi::chat_completions:
            each(request.find("messages"), [&](const json::Value& message) {
                const json::Value* role = message.find("role");
                if (role && role->is_string() && role->as_string() == "tool")
                    out.push_back(text_of_content(message.find("content")));
            });
            break;
        }
        return out;
    }

    // Whether the request offers tools: the agents' side requests (titles, summaries) offer none.
    bool offers_tools(const json::Value& request) const {
        const json::Value* tools = request.find("tools");
        return tools != nullptr && tools->is_array() && !tools->as_array().empty();
    }

    // The arguments of the next call, or none when the reading is over.
    std::optional<json::Value> next_call(const json::Value& request) const {
        const std::vector<std::string> seen = results_in(request);
        if (seen.empty())
            return m_arguments;
        const auto chunk = chunk_of(seen.back());
        if (!chunk || chunk->first >= chunk->second)
            return std::nullopt;
        json::Value arguments = m_arguments;
        arguments.as_object().set("chunk", chunk->first + 1);
        return arguments;
    }

    tavrel::testing::CannedReply answer(const tavrel::testing::SeenRequest& seen) const {
        auto request = json::parse(seen.body);
        std::optional<json::Value> call;
        if (request && offers_tools(*request))
            call = next_call(*request);
        const std::string id = "call_" + std::to_string(m_server.seen().size());
        switch (m_api) {
        case ModelApi::messages:
        case ModelApi::copilot_messages:
            return messages_reply(call, id);
        case ModelApi::generate_content:
            return generate_content_reply(call, seen.target.find("stream") != std::string::npos);
        case ModelApi::responses:
            return responses_reply(call, id);
        case ModelApi::chat_completions:
            return chat_reply(call, id);
        }
        return {404, {}, ""};
    }

    static tavrel::testing::CannedReply stream(std::string body) {
        return {200, {{"Content-Type", "text/event-stream"}}, std::move(body)};
    }
    static std::string event(std::string_view name, const json::Value& data) {
        return "event: " + std::string(name) + "\ndata: " + json::write(data) + "\n\n";
    }
    static std::string data(const json::Value& value) {
        return "data: " + json::write(value) + "\n\n";
    }

    tavrel::testing::CannedReply messages_reply(const std::optional<json::Value>& call,
                                                const std::string& id) const {
        json::Value block = call ? json::Object{{"type", "tool_use"},
                                                {"id", id},
                                                {"name", m_tool},
                                                {"input", json::Object{}}}
                                 : json::Object{{"type", "text"}, {"text", ""}};
        json::Value delta =
            call ? json::Object{{"type", "input_json_delta"}, {"partial_json", json::write(*call)}}
                 : json::Object{{"type", "text_delta"}, {"text", "done"}};
        const json::Value usage = json::Object{{"input_tokens", 1}, {"output_tokens", 1}};
        std::string body = event("message_start",
                                 json::Object{{"type", "message_start"},
                                              {"message", json::Object{{"id", "msg_" + id},
                                                                       {"type", "message"},
                                                                       {"role", "assistant"},
                                                                       {"model", "claude-stand-in"},
                                                                       {"content", json::Array{}},
                                                                       {"stop_reason", nullptr},
                                                                       {"usage", usage}}}});
        body += event(
            "content_block_start",
            json::Object{{"type", "content_block_start"}, {"index", 0}, {"content_block", block}});
        body +=
            event("content_block_delta",
                  json::Object{{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}});
        body +=
            event("content_block_stop", json::Object{{"type", "content_block_stop"}, {"index", 0}});
        body += event(
            "message_delta",
            json::Object{{"type", "message_delta"},
                         {"delta", json::Object{{"stop_reason", call ? "tool_use" : "end_turn"}}},
                         {"usage", usage}});
        body += event("message_stop", json::Object{{"type", "message_stop"}});
        return stream(std::move(body));
    }

    tavrel::testing::CannedReply generate_content_reply(const std::optional<json::Value>& call,
                                                        bool streamed) const {
        json::Value part =
            call ? json::Object{{"functionCall", json::Object{{"name", m_tool}, {"args", *call}}}}
                 : json::Object{{"text", "done"}};
        const json::Value chunk = json::Object{
            {"candidates",
             json::Array{json::Object{
                 {"content", json::Object{{"role", "model"}, {"parts", json::Array{part}}}},
                 {"finishReason", "STOP"},
                 {"index", 0}}}},
            {"usageMetadata", json::Object{{"promptTokenCount", 1},
                                           {"candidatesTokenCount", 1},
                                           {"totalTokenCount", 2}}}};
        if (!streamed)
            return {200, {{"Content-Type", "application/json"}}, json::write(chunk)};
        return stream(data(chunk));
    }

    // Codex names a server's tools within the namespace "mcp__{server}".
    tavrel::testing::CannedReply responses_reply(const std::optional<json::Value>& call,
                                                 const std::string& id) const {
        const std::string name = m_tool.substr(m_tool.rfind("__") + 2);
        const std::string space = m_tool.substr(0, m_tool.rfind("__"));
        json::Value item =
            call ? json::Object{{"type", "function_call"},
                                {"id", "fc_" + id},
                                {"call_id", id},
                                {"namespace", space},
                                {"name", name},
                                {"arguments", json::write(*call)},
                                {"status", "completed"}}
                 : json::Object{
                       {"type", "message"},
                       {"id", "msg_" + id},
                       {"role", "assistant"},
                       {"status", "completed"},
                       {"content", json::Array{json::Object{{"type", "output_text"},
                                                            {"text", "done"},
                                                            {"annotations", json::Array{}}}}}};
        const json::Value usage =
            json::Object{{"input_tokens", 1},
                         {"output_tokens", 1},
                         {"total_tokens", 2},
                         {"input_tokens_details", json::Object{{"cached_tokens", 0}}},
                         {"output_tokens_details", json::Object{{"reasoning_tokens", 0}}}};
        auto response = [&](const char* status, json::Array output) {
            return json::Object{{"id", "resp_" + id},
                                {"object", "response"},
                                {"status", status},
                                {"output", std::move(output)},
                                {"usage", usage}};
        };
        std::string body =
            event("response.created", json::Object{{"type", "response.created"},
                                                   {"response", response("in_progress", {})}});
        body +=
            event("response.output_item.added", json::Object{{"type", "response.output_item.added"},
                                                             {"output_index", 0},
                                                             {"item", item}});
        body +=
            event("response.output_item.done", json::Object{{"type", "response.output_item.done"},
                                                            {"output_index", 0},
                                                            {"item", item}});
        body += event("response.completed",
                      json::Object{{"type", "response.completed"},
                                   {"response", response("completed", json::Array{item})}});
        return stream(std::move(body));
    }

    tavrel::testing::CannedReply chat_reply(const std::optional<json::Value>& call,
                                            const std::string& id) const {
        auto chunk = [&id](json::Value delta, json::Value finish) {
            return json::Object{
                {"id", "chat_" + id},
                {"object", "chat.completion.chunk"},
                {"created", 1},
                {"model", "stand-in"},
                {"choices", json::Array{json::Object{{"index", 0},
                                                     {"delta", std::move(delta)},
                                                     {"finish_reason", std::move(finish)}}}}};
        };
        std::string body;
        if (call) {
            body += data(chunk(
                json::Object{{"role", "assistant"},
                             {"tool_calls",
                              json::Array{json::Object{
                                  {"index", 0},
                                  {"id", id},
                                  {"type", "function"},
                                  {"function", json::Object{{"name", m_tool},
                                                            {"arguments", json::write(*call)}}}}}}},
                nullptr));
            body += data(chunk(json::Object{}, "tool_calls"));
        } else {
            body += data(chunk(json::Object{{"role", "assistant"}, {"content", "done"}}, nullptr));
            body += data(chunk(json::Object{}, "stop"));
        }
        body += "data: [DONE]\n\n";
        return stream(std::move(body));
    }

    ModelApi m_api;
    std::string m_tool;
    json::Value m_arguments;
    tavrel::testing::LoopbackServer m_server;
};

// The results tavrel wrote for tools/call, in order, read from a copy of its standard output.
std::vector<std::string> written_results(const fs::path& copy) {
    std::ifstream in(copy, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        auto message = json::parse(line);
        const json::Value* result = message ? message->find("result") : nullptr;
        const json::Value* content = result ? result->find("content") : nullptr;
        if (content != nullptr && content->is_array())
            out.push_back(text_of_content(content));
    }
    return out;
}

struct ChunkedAgent {
    const char* name;
    ModelApi api;
    // The agent's name for the tool.
    const char* tool;
    // The most of one result the agent hands its model whole, in bytes.
    std::size_t cap;
    // The most lines of it, when the agent counts lines too.
    std::size_t lines;
    // What wraps each result the model reads, before and after the text tavrel wrote.
    const char* before;
    const char* after;
};

void PrintTo(const ChunkedAgent& agent, std::ostream* out) {
    *out << agent.name;
}

// Runs of the agents against a stand-in of their model and tavrel with a stand-in's token.
class AgentSession : public AgentCli {
  protected:
    // A list of `count` items, item i found by its `marker`, that the GitHub stand-in answers
    // at `path` with `page`, read by the agent's model chunk by chunk through the tool called
    // with `arguments`: every chunk reaches the model byte for byte within the agent's cut, and
    // the chunks hold every item exactly once. The model is told at the start how to read on.
    using Marker = std::function<std::string(int)>;
    void expect_every_chunk_whole(const ChunkedAgent& agent, const json::Value& arguments,
                                  const std::string& path, const std::string& page, int count,
                                  const Marker& marker);

    // A `tavrel` that starts in the project, with the stand-in's token, and copies what it
    // writes to tavrel-output in the home: each agent starts its servers in its own way and
    // environment.
    fs::path server_command() {
        const fs::path wrapper = bin() / "tavrel-copied";
        std::ofstream(wrapper, std::ios::binary)
            << "#!/bin/sh\ncd " << shell_quoted(work().string())
            << " || exit 1\nGITHUB_TOKEN=ghp_stand_in TAVREL_SKIP_KEYCHAIN=1 "
            << shell_quoted(tavrel::testing::program_path()) << " \"$@\" | tee -a "
            << shell_quoted((home() / "tavrel-output").string()) << "\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        return wrapper;
    }

    // Sets the agent up to reach the model at `url` and tavrel through `server`, and runs one
    // session of it with `prompt`.
    Ran run_agent(const ChunkedAgent& agent, const std::string& url, const fs::path& server) {
        const std::string prompt = "'Read every comment of issue 1'";
        const json::Value command = json::Value(server.string());
        const json::Array args{json::Value("mcp")};
        switch (agent.api) {
        case ModelApi::messages: {
            std::ofstream(work() / "mcp.json", std::ios::binary)
                << json::write(json::Value(json::Object{
                       {"mcpServers", json::Object{{"tavrel", json::Object{{"command", command},
                                                                           {"args", args}}}}}}));
            return run(tool("claude") + " -p " + prompt +
                           " --mcp-config mcp.json --strict-mcp-config --allowedTools " +
                           agent.tool + " --output-format json",
                       true,
                       "ANTHROPIC_BASE_URL=" + shell_quoted(url) +
                           " ANTHROPIC_API_KEY=sk-stand-in DISABLE_TELEMETRY=1 "
                           "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1");
        }
        case ModelApi::generate_content: {
            trust_the_project();
            std::ofstream(home() / ".gemini" / "settings.json", std::ios::binary) << json::write(
                json::Value(json::Object{
                    {"mcpServers", json::Object{{"tavrel", json::Object{{"command", command},
                                                                        {"args", args},
                                                                        {"trust", true}}}}},
                    {"security",
                     json::Object{{"auth", json::Object{{"selectedType", "gemini-api-key"}}}}}}));
            return run(tool("gemini") + " -p " + prompt + " --yolo -m gemini-2.5-flash", true,
                       "GEMINI_API_KEY=stand-in GOOGLE_GEMINI_BASE_URL=" + shell_quoted(url));
        }
        case ModelApi::responses: {
            // A model Codex ships the metadata of: its cut is that model's.
            fs::create_directories(home() / ".codex");
            std::ofstream(home() / ".codex" / "config.toml", std::ios::binary)
                << "model = \"gpt-5.5\"\nmodel_provider = \"stand-in\"\n"
                << "[model_providers.stand-in]\nname = \"stand-in\"\nbase_url = \"" << url
                << "/v1\"\nwire_api = \"responses\"\nenv_key = \"STAND_IN_KEY\"\n"
                << "[mcp_servers.tavrel]\ncommand = \"" << server.string()
                << "\"\nargs = [\"mcp\"]\n";
            return run(tool("codex") +
                           " exec --skip-git-repo-check "
                           "--dangerously-bypass-approvals-and-sandbox " +
                           prompt,
                       true, "STAND_IN_KEY=sk-stand-in");
        }
        case ModelApi::chat_completions: {
            std::ofstream(work() / "opencode.json", std::ios::binary) << json::write(
                json::Value(json::Object{
                    {"provider",
                     json::Object{
                         {"stand-in",
                          json::Object{{"npm", "@ai-sdk/openai-compatible"},
                                       {"name", "Stand-in"},
                                       {"options", json::Object{{"baseURL", url + "/v1"},
                                                                {"apiKey", "sk-stand-in"}}},
                                       {"models",
                                        json::Object{{"m", json::Object{{"name", "m"},
                                                                        {"tool_call", true}}}}}}}}},
                    {"model", "stand-in/m"},
                    {"mcp",
                     json::Object{
                         {"tavrel",
                          json::Object{{"type", "local"},
                                       {"command", json::Array{command, json::Value("mcp")}}}}}}}));
            std::string own;
            for (const char* kind : {"DATA", "STATE", "CACHE", "CONFIG"})
                own += std::string(" XDG_") + kind +
                       "_HOME=" + shell_quoted((home() / ".own" / kind).string());
            const fs::path opencode = k_agents / "opencode-linux-x64" / "bin" / "opencode";
            return run(shell_quoted(opencode.string()) + " run " + prompt, true,
                       "OPENCODE_DISABLE_MODELS_FETCH=1" + own);
        }
        case ModelApi::copilot_messages: {
            // Offline, with the stand-in as the user's own model provider: Copilot then reaches
            // nothing else.
            fs::create_directories(home() / ".copilot");
            std::ofstream(home() / ".copilot" / "mcp-config.json", std::ios::binary)
                << json::write(json::Value(json::Object{
                       {"mcpServers",
                        json::Object{
                            {"tavrel", json::Object{{"type", "local"},
                                                    {"command", command},
                                                    {"args", args},
                                                    {"tools", json::Array{json::Value("*")}}}}}}}));
            return run(tool("copilot") + " -p " + prompt +
                           " --allow-all-tools --disable-client-telemetry",
                       true,
                       "COPILOT_OFFLINE=true COPILOT_AUTO_UPDATE=false "
                       "COPILOT_PROVIDER_TYPE=anthropic COPILOT_PROVIDER_BASE_URL=" +
                           shell_quoted(url) +
                           " COPILOT_PROVIDER_API_KEY=sk-stand-in COPILOT_MODEL=claude-sonnet-4.5");
        }
        }
        return {};
    }
};

class AgentCliChunks : public AgentSession, public ::testing::WithParamInterface<ChunkedAgent> {};

// The marker that ends item i's text, found nowhere else.
std::string item_marker(int i) {
    return "item-" + std::to_string(1000 + i) + "-end";
}

// Issue 1's comments, `count` of them, each body made by `body` and ended by its marker.
std::string comments_page(int count, const std::function<std::string(int)>& body) {
    json::Array comments;
    for (int i = 0; i < count; ++i)
        comments.push_back(
            json::Object{{"id", 1000 + i},
                         {"body", body(i) + item_marker(i)},
                         {"user", json::Object{{"login", "reviewer" + std::to_string(i % 7)},
                                               {"id", 7 + i % 7}}},
                         {"created_at", "2024-01-01T00:00:00Z"}});
    return json::write(json::Value(std::move(comments)));
}

void AgentSession::expect_every_chunk_whole(const ChunkedAgent& agent, const json::Value& arguments,
                                            const std::string& path, const std::string& page,
                                            int count, const Marker& marker) {
    tavrel::testing::LoopbackServer github([&](const tavrel::testing::SeenRequest& seen) {
        if (seen.target.find(path) == std::string::npos)
            return tavrel::testing::CannedReply{404, {}, "{\"message\":\"Not Found\"}"};
        return tavrel::testing::CannedReply{200, {{"Content-Type", "application/json"}}, page};
    });
    std::ofstream(work() / ".tavrel.toml", std::ios::binary)
        << "[github]\nowner = \"o\"\nrepo = \"r\"\nbase_url = \"" << github.url() << "\"\n";
    ChunkReader model(agent.api, agent.tool, arguments);
    const Ran ran = run_agent(agent, model.url(), server_command());
    const std::vector<std::string> written = written_results(home() / "tavrel-output");
    const std::vector<std::string> read = model.results();
    ASSERT_GE(written.size(), 2u) << ran.output;
    ASSERT_EQ(read.size(), written.size()) << ran.output;
    const auto chunks = chunk_of(written.front());
    ASSERT_TRUE(chunks) << written.front().substr(0, 300);
    EXPECT_EQ(chunks->second, written.size());
    for (std::size_t k = 0; k < written.size(); ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k + 1));
        const std::string& text = written[k];
        EXPECT_EQ(chunk_of(text), (std::pair<std::uint64_t, std::uint64_t>{k + 1, chunks->second}));
        EXPECT_LE(text.size(), agent.cap);
        const auto lines = static_cast<std::size_t>(1 + std::count(text.begin(), text.end(), '\n'));
        if (agent.lines != 0) {
            EXPECT_LE(lines, agent.lines);
        }
        // The room is used, by bytes or by lines: an answer far below the cut would take
        // needless calls.
        if (k + 1 < written.size()) {
            EXPECT_TRUE(text.size() > agent.cap * 2 / 3 ||
                        (agent.lines != 0 && lines > agent.lines * 2 / 3))
                << text.size() << " bytes, " << lines << " lines";
        }
        EXPECT_EQ(read[k], agent.before + text + agent.after)
            << read[k].substr(0, 300) << "\n...\n"
            << read[k].substr(read[k].size() > 300 ? read[k].size() - 300 : 0);
    }
    // The server's instructions reach the model: how to ask for the next chunk among them.
    EXPECT_TRUE(model.was_told("call the tool again with the same arguments and `chunk: N` for "
                               "chunk N."));
    for (int i = 0; i < count; ++i) {
        int seen = 0;
        for (const std::string& text : read)
            seen += text.find(marker(i)) != std::string::npos;
        EXPECT_EQ(seen, 1) << marker(i);
    }
}

fs::path program_of(const ChunkedAgent& agent) {
    switch (agent.api) {
    case ModelApi::messages:
        return k_agents / ".bin" / "claude";
    case ModelApi::generate_content:
        return k_agents / ".bin" / "gemini";
    case ModelApi::responses:
        return k_agents / ".bin" / "codex";
    case ModelApi::copilot_messages:
        return k_agents / ".bin" / "copilot";
    case ModelApi::chat_completions:
        break;
    }
    return k_agents / "opencode-linux-x64" / "bin" / "opencode";
}

// 300 comments of about 500 characters each, some of them in scripts of several bytes to a
// character: an answer of about three times the largest cap. Driven by a stand-in of its model
// that reads every chunk in turn, each agent hands the model every chunk byte for byte, within
// its cut, and the chunks together hold every comment exactly once.
TEST_P(AgentCliChunks, EveryChunkOfALongAnswerReachesTheModelWhole) {
    const ChunkedAgent& agent = GetParam();
    REQUIRE_TOOL(program_of(agent));
    const std::string page = comments_page(300, [](int i) {
        std::string body = "Review note " + std::to_string(i) + ": ";
        while (body.size() < 480)
            body += i % 3 == 0 ? "le café déjà vu — naïve résumé, " : "the change looks fine, ";
        return body;
    });
    expect_every_chunk_whole(agent, json::Object{{"key", "gh#1"}}, "/issues/1/comments", page, 300,
                             &item_marker);
}

// OpenCode keeps 2,000 lines of a result whatever their bytes: 600 comments of a word, a dozen
// short lines each as the answer writes them, come in chunks of fewer lines, each whole.
TEST_F(AgentSession, OpenCodeHandsTheModelChunksOfManyShortLinesWhole) {
    const ChunkedAgent opencode{
        "OpenCode", ModelApi::chat_completions, "tavrel_get_issue_comments", 51'200, 2'000, "", ""};
    REQUIRE_TOOL(program_of(opencode));
    json::Array comments;
    for (int i = 0; i < 600; ++i)
        comments.push_back(json::Object{{"id", 1000 + i},
                                        {"body", "ok"},
                                        {"user", json::Object{{"login", "r"}, {"id", 7}}},
                                        {"created_at", "2024-01-01T00:00:00Z"}});
    expect_every_chunk_whole(opencode, json::Object{{"key", "gh#1"}}, "/issues/1/comments",
                             json::write(json::Value(std::move(comments))), 600,
                             [](int i) { return "- id: \"" + std::to_string(1000 + i) + "\"\n"; });
}

INSTANTIATE_TEST_SUITE_P(
    TheAgentsTavrelRegisters, AgentCliChunks,
    ::testing::Values(ChunkedAgent{"Claude Code", ModelApi::messages,
                                   "mcp__tavrel__get_issue_comments", 100'000, 0, "", ""},
                      ChunkedAgent{"Gemini CLI", ModelApi::generate_content,
                                   "mcp_tavrel_get_issue_comments", 39'900, 0,
                                   "<untrusted_context>\n", "\n</untrusted_context>"},
                      ChunkedAgent{"Codex", ModelApi::responses, "mcp__tavrel__get_issue_comments",
                                   40'000, 0, "", ""},
                      ChunkedAgent{"OpenCode", ModelApi::chat_completions,
                                   "tavrel_get_issue_comments", 51'200, 2'000, "", ""},
                      ChunkedAgent{"Copilot CLI", ModelApi::copilot_messages,
                                   "tavrel-get_issue_comments", 20'480, 0, "", ""}),
    [](const ::testing::TestParamInfo<ChunkedAgent>& info) {
        std::string name = info.param.name;
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        return name;
    });

TEST_F(AgentCli, ClaudeCodeReadsTheFileWrittenWithoutItsProgram) {
    REQUIRE_TOOL(k_agents / ".bin" / "claude");
    const Ran registered = init("--claude", false);
    ASSERT_EQ(registered.status, 0) << registered.output;
    EXPECT_NE(registered.output.find("Successfully registered in ~/.claude.json"),
              std::string::npos)
        << registered.output;
    const Ran listed = run(tool("claude") + " mcp list");
    EXPECT_NE(listed.output.find("tavrel: tavrel mcp - "), std::string::npos) << listed.output;

    // A server of the user's own file is started only in a folder the user trusts.
    std::ifstream in(home() / ".claude.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto state = json::parse(text);
    ASSERT_TRUE(state && state->is_object()) << text;
    json::Object project;
    project.set("hasTrustDialogAccepted", true);
    json::Object projects;
    projects.set(work().string(), std::move(project));
    state->as_object().set("projects", std::move(projects));
    std::ofstream(home() / ".claude.json", std::ios::binary) << json::write_pretty(*state);
    const Ran trusted = run(tool("claude") + " mcp list");
    EXPECT_NE(trusted.output.find("tavrel: tavrel mcp - \u2714 Connected"), std::string::npos)
        << trusted.output;
}

// Codex lists its servers without starting them, so the listing is the check.
void expect_codex_lists_tavrel(const Ran& listed) {
    auto value = json::parse(listed.output);
    ASSERT_TRUE(value && value->is_array()) << listed.output;
    bool found = false;
    for (const auto& server : value->as_array()) {
        const auto* name = server.find("name");
        if (name == nullptr || !name->is_string() || name->as_string() != "tavrel")
            continue;
        found = true;
        const auto* transport = server.find("transport");
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(json::write(*transport->find("command")), "\"tavrel\"");
        EXPECT_EQ(json::write(*transport->find("args")), "[\"mcp\"]");
        EXPECT_EQ(json::write(*server.find("enabled")), "true");
    }
    EXPECT_TRUE(found) << listed.output;
}

TEST_F(AgentCli, CodexSeesTheServerAddedThroughItsOwnCommand) {
    REQUIRE_TOOL(k_agents / ".bin" / "codex");
    const Ran registered = init("--codex-cli", true);
    ASSERT_EQ(registered.status, 0) << registered.output;
    EXPECT_NE(registered.output.find("Successfully registered via Codex CLI"), std::string::npos)
        << registered.output;
    expect_codex_lists_tavrel(run(tool("codex") + " mcp list --json"));
}

TEST_F(AgentCli, CodexReadsTheFileWrittenForIt) {
    REQUIRE_TOOL(k_agents / ".bin" / "codex");
    fs::create_directories(home() / ".codex");
    std::ofstream(home() / ".codex" / "config.toml", std::ios::binary)
        << "# chosen by hand\nmodel = \"o3\"\n";
    const Ran registered = init("--codex-cli", true, "TAVREL_NO_NATIVE_MCP=1");
    ASSERT_EQ(registered.status, 0) << registered.output;
    EXPECT_NE(registered.output.find("Successfully registered in " +
                                     (home() / ".codex" / "config.toml").string()),
              std::string::npos)
        << registered.output;
    expect_codex_lists_tavrel(run(tool("codex") + " mcp list --json"));
    std::ifstream in(home() / ".codex" / "config.toml");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "# chosen by hand");
}

// The environment the agent started the server with, as the wrapper of `hand_on_test` saw it.
std::string server_environment(const fs::path& home) {
    std::ifstream in(home / "server-environment", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Codex starts its servers with a bare environment and Gemini withholds variables whose names
// look secret, so a token given in the environment reached tavrel only through what the
// registration names: through Codex's own command and through the file written without it, the
// variable read without the prefix too. Each agent's start is a case of its own, so that the
// slow starts of these programs run side by side.
struct WithheldEnvironment {
    const char* agent;
    const char* flag;
    const char* native;
    const char* start; // the agent's arguments that make it start its servers
    const char* variable;
};

void PrintTo(const WithheldEnvironment& c, std::ostream* out) {
    *out << c.agent << (*c.native ? " native off" : "") << " " << c.variable;
}

class AgentCliWithholding : public AgentCli,
                            public ::testing::WithParamInterface<WithheldEnvironment> {};

TEST_P(AgentCliWithholding, TheAgentHandsTheTokenToTheServer) {
    const WithheldEnvironment& c = GetParam();
    SCOPED_TRACE(std::string(c.agent) + " " + c.native + " " + c.variable);
    REQUIRE_TOOL(k_agents / ".bin" / c.agent);
    hand_on_test();
    const std::string token = std::string(c.variable) + "=from-the-shell";
    const Ran registered = init(c.flag, true, token + " " + c.native);
    ASSERT_EQ(registered.status, 0) << registered.output;
    const Ran started = run(tool(c.agent) + " " + c.start, true, token);
    EXPECT_NE(server_environment(home()).find(token + "\n"), std::string::npos) << started.output;
}

INSTANTIATE_TEST_SUITE_P(
    TheAgentsThatWithholdTheEnvironment, AgentCliWithholding,
    ::testing::Values(WithheldEnvironment{"codex", "--codex-cli", "", "debug prompt-input",
                                          "TAVREL_GITHUB_TOKEN"},
                      WithheldEnvironment{"codex", "--codex-cli", "TAVREL_NO_NATIVE_MCP=1",
                                          "debug prompt-input", "GITHUB_TOKEN"},
                      WithheldEnvironment{"gemini", "--gemini", "", "mcp list", "GITHUB_TOKEN"},
                      WithheldEnvironment{"gemini", "--gemini", "TAVREL_NO_NATIVE_MCP=1",
                                          "mcp list", "TAVREL_GITHUB_TOKEN"}));

// Gemini's SDK asks for 2025-06-18 and drops a server that answers with another version.
void expect_gemini_connected(AgentCli& test, const Ran& listed) {
    EXPECT_NE(listed.output.find("tavrel: tavrel mcp (stdio)"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Disconnected"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Connected"), std::string::npos) << listed.output;
    (void)test;
}

using GeminiCli = AgentCli;

TEST_F(GeminiCli, SeesTheServerAddedThroughItsOwnCommand) {
    REQUIRE_TOOL(k_agents / ".bin" / "gemini");
    trust_the_project();
    const Ran registered = init("--gemini", true);
    ASSERT_EQ(registered.status, 0) << registered.output;
    EXPECT_NE(registered.output.find("Successfully registered via Gemini CLI"), std::string::npos)
        << registered.output;
    expect_gemini_connected(*this, run(tool("gemini") + " mcp list"));
}

TEST_F(GeminiCli, ReadsTheFileWrittenForIt) {
    REQUIRE_TOOL(k_agents / ".bin" / "gemini");
    trust_the_project();
    const Ran registered = init("--gemini", true, "TAVREL_NO_NATIVE_MCP=1");
    ASSERT_EQ(registered.status, 0) << registered.output;
    EXPECT_NE(registered.output.find("Successfully registered in .gemini/settings.json"),
              std::string::npos)
        << registered.output;
    expect_gemini_connected(*this, run(tool("gemini") + " mcp list"));
}

// Gemini's own `mcp add` in a folder it does not trust (a fresh clone) writes the project file
// with the new entry alone: a file the project holds is registered into byte for byte instead,
// and Gemini, once the folder is trusted, reads both servers from it.
TEST_F(GeminiCli, AProjectFileKeepsWhatItHeldInAFolderNotTrusted) {
    REQUIRE_TOOL(k_agents / ".bin" / "gemini");
    const std::string mine = "{\n  // chosen by hand\n  \"ui\": {\"theme\": \"dark\"},\n"
                             "  \"mcpServers\": {\"other\": {\"command\": \"true\"}}\n}\n";
    fs::create_directories(work() / ".gemini");
    std::ofstream(work() / ".gemini" / "settings.json", std::ios::binary) << mine;
    const Ran registered = init("--gemini", true);
    ASSERT_EQ(registered.status, 0) << registered.output;
    std::ifstream in(work() / ".gemini" / "settings.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("{\n  // chosen by hand\n  \"ui\": {\"theme\": \"dark\"},\n"
                                 "  \"mcpServers\": {\"other\": {\"command\": \"true\"},"))
        << text;
    trust_the_project();
    const Ran listed = run(tool("gemini") + " mcp list");
    EXPECT_NE(listed.output.find("other: true"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("tavrel: tavrel mcp (stdio)"), std::string::npos) << listed.output;
}

// Gemini CLI and OpenCode read their files with more than JSON, each in its own way: the
// registration takes exactly the files its agent takes. Each document is registered into (its
// own file refused or not) and then listed by the agent, which must refuse what the registration
// refused and list the server where it was registered.
TEST_F(AgentCli, GeminiAndOpenCodeFilesAreTakenExactlyWhenTheirAgentsTakeThem) {
    struct Agent {
        const char* name;
        fs::path program;
        std::string flag;
        fs::path file;
        std::string servers;
        std::string refusal;
    };
    const Agent agents[] = {
        {"gemini", k_agents / ".bin" / "gemini", "--gemini", ".gemini/settings.json", "mcpServers",
         "Please fix the configuration file"},
        {"opencode", k_agents / "opencode-linux-x64" / "bin" / "opencode", "--opencode",
         "opencode.json", "mcp", "is not valid JSON(C)"},
    };
    struct Document {
        const char* what;
        std::string text; // "@" stands for the servers' member
        bool gemini;
        bool opencode;
    };
    const Document documents[] = {
        {"comments, two entries of the name, JavaScript's strings and numbers",
         "{\n  // mine\n  \"s\": \"\\ud800\", /* why */ \"n\": 1e400,\n"
         "  \"@\": {\"tavrel\": 1, \"tavrel\": 2} // twice\n}\n",
         true, true},
        {"trailing commas", "{\"@\": {}, \"a\": [1,],}", false, true},
        {"a line comment ended by a carriage return", "{// c\r\"@\": {}}", false, true},
        {"an open block comment", "{\"@\": {}} /* open", true, false},
        {"a byte order mark", "\xEF\xBB\xBF{\"@\": {}}", false, true},
        {"a lone slash", "{\"@\": {} /}", false, false},
    };
    std::vector<fs::path> folders;
    for (const Agent& agent : agents)
        for (std::size_t i = 0; i < std::size(documents); ++i)
            folders.push_back(work() / (std::string(agent.name) + "-" + std::to_string(i)));
    trust(folders);
    for (const Agent& agent : agents) {
        SCOPED_TRACE(agent.name);
        REQUIRE_TOOL(agent.program);
        std::vector<std::FILE*> listings;
        std::vector<bool> registered;
        for (std::size_t i = 0; i < std::size(documents); ++i) {
            const fs::path folder = work() / (std::string(agent.name) + "-" + std::to_string(i));
            std::string text = documents[i].text;
            text.replace(text.find('@'), 1, agent.servers);
            fs::create_directories((folder / agent.file).parent_path());
            std::ofstream(folder / agent.file, std::ios::binary) << text;
            const Ran init = finish(start(
                folder, shell_quoted(tavrel::testing::program_path()) + " init --yes " + agent.flag,
                false, "TAVREL_NO_NATIVE_MCP=1"));
            registered.push_back(init.status == 0);
            // Side by side, each with folders of its own for what the agent keeps (OpenCode's
            // database is locked by one run at a time).
            std::string own;
            for (const char* kind : {"DATA", "STATE", "CACHE"})
                own += std::string(" XDG_") + kind +
                       "_HOME=" + shell_quoted((folder / ".own" / kind).string());
            listings.push_back(
                start(folder, shell_quoted(agent.program.string()) + " mcp list", true, own));
        }
        for (std::size_t i = 0; i < std::size(documents); ++i) {
            SCOPED_TRACE(documents[i].what);
            const Ran listed = finish(listings[i]);
            const bool taken = listed.output.find(agent.refusal) == std::string::npos;
            EXPECT_EQ(taken, std::string(agent.name) == "gemini" ? documents[i].gemini
                                                                 : documents[i].opencode)
                << listed.output;
            EXPECT_EQ(registered[i], taken) << listed.output;
            if (registered[i]) {
                EXPECT_NE(listed.output.find("tavrel"), std::string::npos) << listed.output;
            }
        }
    }
}

// Copilot lists its servers without starting them.
TEST_F(AgentCli, CopilotSeesTheServerInItsFile) {
    REQUIRE_TOOL(k_agents / ".bin" / "copilot");
    const Ran registered = init("--copilot", true);
    ASSERT_EQ(registered.status, 0) << registered.output;
    const Ran listed = run(tool("copilot") + " mcp list");
    EXPECT_NE(listed.output.find("tavrel (local)"), std::string::npos) << listed.output;
    const Ran shown = run(tool("copilot") + " mcp get tavrel");
    EXPECT_NE(shown.output.find("Command: tavrel mcp"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("Tools: * (all)"), std::string::npos) << shown.output;
}

TEST_F(AgentCli, OpenCodeSeesTheServerAndConnects) {
    const fs::path opencode = k_agents / "opencode-linux-x64" / "bin" / "opencode";
    REQUIRE_TOOL(opencode);
    const Ran registered = init("--opencode", true);
    ASSERT_EQ(registered.status, 0) << registered.output;
    const Ran listed = run(shell_quoted(opencode.string()) + " mcp list");
    EXPECT_NE(listed.output.find("tavrel"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("connected"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("invalid"), std::string::npos) << listed.output;
}

// Installed and used once, OpenCode is among the agents found, with its last use.
TEST_F(AgentCli, OpenCodeIsDetectedOnceInstalled) {
    const fs::path opencode = k_agents / "opencode-linux-x64" / "bin" / "opencode";
    REQUIRE_TOOL(opencode);
    fs::create_symlink(opencode, bin() / "opencode");
    ASSERT_EQ(run("opencode mcp list", false).status, 0);
    const Ran listed =
        run(shell_quoted(tavrel::testing::program_path()) + " agents list --format json", false);
    ASSERT_EQ(listed.status, 0) << listed.output;
    auto report = json::parse(listed.output.substr(listed.output.find('{')));
    ASSERT_TRUE(report && report->find("agents")) << listed.output;
    bool found = false;
    for (const auto& agent : report->find("agents")->as_array()) {
        if (agent.find("id")->as_string() != "opencode")
            continue;
        found = true;
        EXPECT_EQ(agent.find("status")->as_string(), "yes") << listed.output;
        EXPECT_FALSE(agent.find("last_used")->is_null()) << listed.output;
    }
    EXPECT_TRUE(found) << listed.output;
}

TEST_F(AgentCli, KimiAndForgeCodeHaveNoToolHere) {
    GTEST_SKIP() << "Kimi CLI is a Python program and ForgeCode is not published on npm, so "
                    "neither can run here; the files they read ($KIMI_SHARE_DIR or ~/.kimi "
                    "mcp.json, ./.mcp.json) are checked in tests/onboarding";
}

} // namespace
} // namespace agent_clis_test

// tools/call through the session's layered pipeline: references in place of repeated answers,
// error results untouched, the fail-fast refusal, and the compaction tool.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "mcp/handler.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_support.hpp"
#include "pipeline/session.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::mcp {
namespace pipeline_pass_test {
namespace {

using testing::FakeProvider;
using testing::ScriptedExecutor;

// The response line, its effects committed as the loop does once the line is written.
std::string answer(ContextRegistry& registry, std::string_view line) {
    auto request = parse_request(line);
    EXPECT_TRUE(request) << line;
    if (!request)
        return {};
    HandledRequest handled = testing::run_async(handle_request(registry, std::move(*request)));
    handled.effects.commit();
    return write_json(handled.response);
}

std::string call(std::string_view id, std::string_view name, std::string_view arguments = "{}") {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
           R"(,"method":"tools/call","params":{"name":")" + std::string(name) +
           R"(","arguments":)" + std::string(arguments) + "}}";
}

std::string result_text(const std::string& response) {
    auto parsed = codec::json::parse(response);
    EXPECT_TRUE(parsed) << response;
    const codec::json::Value* result = parsed ? parsed->find("result") : nullptr;
    if (result == nullptr)
        return "(no result) " + response;
    return result->find("content")->as_array().at(0).find("text")->as_string();
}

bool is_error(const std::string& response) {
    return response.find(R"("isError":true)") != std::string::npos;
}

// A registry whose one provider answers every tool with whatever `reply` holds at the time.
struct Server {
    explicit Server(pipeline::AdaptiveConfig config = {}) {
        registry.add_provider("default", std::make_shared<FakeProvider>("github"));
        executor = std::make_shared<ScriptedExecutor>();
        executor->answer("github", [this]() -> core::Result<RenderedOutput> {
            if (fail)
                return core::fail(core::CoreError::other(reply));
            return RenderedOutput(reply);
        });
        registry.local_executor = executor;
        pipeline::add_default_tool_value_models(config.tools);
        session = std::make_shared<pipeline::LayeredSession>(std::move(config), "mcp_test");
        registry.pipeline = session;
    }

    ContextRegistry registry;
    std::shared_ptr<ScriptedExecutor> executor;
    std::shared_ptr<pipeline::LayeredSession> session;
    std::string reply;
    bool fail = false;
};

// The reference to the answer of the call `call_id`, which was `call` (tool and arguments).
std::string exact_ref(std::string_view call_id, std::string_view call = "get_issue {}") {
    return "> [ref: " + pipeline::short_sha256_hex(call_id) + ", byte-identical to " +
           std::string(call) + "; " + std::string(pipeline::k_ref_recovery) + "]";
}

TEST(PipelinePass, ARepeatedAnswerComesBackAsAReferenceToTheFirstCall) {
    Server server;
    server.reply = std::string(300, 'i');
    EXPECT_EQ(result_text(answer(server.registry, call("7", "get_issue"))), server.reply);
    EXPECT_EQ(result_text(answer(server.registry, call("8", "get_issue"))), exact_ref("req_7"));
    EXPECT_EQ(result_text(answer(server.registry, call("\"abc\"", "get_issues"))),
              exact_ref("req_7"));
    // A string id is the call's name as it is, null is "req_null".
    server.reply = std::string(300, 'j');
    (void)answer(server.registry, call("\"abc\"", "get_issue"));
    EXPECT_EQ(result_text(answer(server.registry, call("null", "get_issue"))), exact_ref("abc"));
    server.reply = std::string(300, 'k');
    (void)answer(server.registry, call("null", "get_issue"));
    EXPECT_EQ(result_text(answer(server.registry, call("9", "get_issue"))), exact_ref("req_null"));
    // A number that is no 64-bit integer is named as it was written.
    server.reply = std::string(300, 'l');
    (void)answer(server.registry, call("1.50", "get_issue"));
    EXPECT_EQ(result_text(answer(server.registry, call("10", "get_issue"))), exact_ref("req_1.50"));
    EXPECT_EQ(server.session->enrichment_stats().inference_calls_saved_dedup, 5u);
}

TEST(PipelinePass, ErrorResultsPassUntouchedAndCountForNothing) {
    pipeline::AdaptiveConfig config;
    config.tools["get_issue"].fail_fast_after_n = 1;
    Server server(config);
    server.fail = true;
    server.reply = std::string(300, 'e');
    for (const char* id : {"1", "2"}) {
        const std::string response = answer(server.registry, call(id, "get_issue"));
        EXPECT_TRUE(is_error(response));
        EXPECT_EQ(result_text(response), server.reply);
    }
    EXPECT_TRUE(server.session->recent_tool_names().empty());
    EXPECT_EQ(server.executor->asked().size(), 2u);
}

TEST(PipelinePass, FailFastRefusesAsAFailedCallThatNeverRuns) {
    pipeline::AdaptiveConfig config;
    config.tools["search_issues"].fail_fast_after_n = 1;
    Server server(config);
    server.reply = "";
    (void)answer(server.registry, call("1", "search_issues", R"({"q":"zzz"})"));
    const std::string refused =
        answer(server.registry, call("2", "search_issues", R"({"q":"zzz"})"));
    EXPECT_TRUE(is_error(refused));
    EXPECT_EQ(result_text(refused),
              "> [enrichment: 'search_issues' fail-fast \xE2\x80\x94 its last 1 call with these "
              "arguments returned at most 8 bytes; not re-issued. Call it with different "
              "arguments, or call compact_pipeline_cache to allow it again.]");
    EXPECT_EQ(server.executor->asked().size(), 1u);
    // Another query runs.
    server.reply = "found something";
    EXPECT_EQ(result_text(answer(server.registry, call("3", "search_issues", R"({"q":"a"})"))),
              "found something");
    // compact_pipeline_cache lets the refused query run again.
    EXPECT_EQ(result_text(answer(server.registry, call("4", "compact_pipeline_cache"))),
              "pipeline cache partition advanced");
    EXPECT_FALSE(is_error(answer(server.registry, call("5", "search_issues", R"({"q":"zzz"})"))));
    EXPECT_EQ(server.executor->asked().size(), 3u);
}

TEST(PipelinePass, CompactionSendsTheWholeAnswerOnceMore) {
    Server server;
    server.reply = std::string(300, 'c');
    (void)answer(server.registry, call("1", "get_issue"));
    EXPECT_EQ(result_text(answer(server.registry, call("2", "get_issue"))), exact_ref("req_1"));
    (void)answer(server.registry, call("3", "compact_pipeline_cache"));
    EXPECT_EQ(result_text(answer(server.registry, call("4", "get_issue"))), server.reply);
    server.session->advance_partition(); // what the host's compaction notification does
    EXPECT_EQ(result_text(answer(server.registry, call("5", "get_issue"))), server.reply);
    EXPECT_EQ(result_text(answer(server.registry, call("6", "get_issue"))), exact_ref("req_5"));
}

} // namespace
} // namespace pipeline_pass_test
} // namespace tavrel::mcp

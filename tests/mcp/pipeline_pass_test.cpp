// tools/call through the session's layered pipeline: references in place of repeated answers,
// error results untouched, the fail-fast refusal, and the compaction tool.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "mcp/handler.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"
#include "mcp/server_support.hpp"
#include "pipeline/adaptive_config.hpp"
#include "pipeline/session_state.hpp"
#include "support/fake_providers.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::mcp {
namespace pipeline_pass_test {
namespace {

using testing::FakeProvider;
using testing::ScriptedExecutor;

// The response line, its effects committed as the loop does once the line is written.
std::string answer(ContextRegistry& registry, ServerState& server, std::string_view line) {
    auto request = parse_request(line);
    EXPECT_TRUE(request) << line;
    if (!request)
        return {};
    HandledRequest handled =
        testing::run_async(handle_request(registry, server, std::move(*request)));
    handled.effects.commit();
    return write_json(handled.response);
}

// The id is pasted in as raw JSON, so the caller picks its type: 7 is a number, "\"abc\"" a
// string, null a null. Nothing is escaped, and arguments must already be a JSON object.
std::string call(std::string_view id, std::string_view name, std::string_view arguments = "{}") {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
           R"(,"method":"tools/call","params":{"name":")" + std::string(name) +
           R"(","arguments":)" + std::string(arguments) + "}}";
}

// Takes the first content item's text, for successes and tool errors alike, since both arrive
// under result. A response without a result gives a marked string holding the whole response, so
// the failed comparison shows what came back.
std::string result_text(const std::string& response) {
    auto parsed = codec::json::parse(response);
    EXPECT_TRUE(parsed) << response;
    const codec::json::Value* result = parsed ? parsed->find("result") : nullptr;
    if (result == nullptr)
        return "(no result) " + response;
    return result->find("content")->as_array().at(0).find("text")->as_string();
}

// Matches the compact form without a space after the colon. The same words inside an answer's text
// would not match, because their quotes are escaped there.
bool is_error(const std::string& response) {
    return response.find(R"("isError":true)") != std::string::npos;
}

// A server whose one provider answers every tool with whatever `reply` holds at the time.
struct Server {
    // Fail-fast limits a test sets in the config must be there before construction, since the
    // config is moved into the session here.
    explicit Server(pipeline::AdaptiveConfig config = {}) {
        registry.add_provider("default", std::make_shared<FakeProvider>("github"));
        executor = std::make_shared<ScriptedExecutor>();
        // The lambda captures this and reads fail and reply at each call, so a test can change
        // them between requests. It also ties the executor to this object's address, so a Server
        // must stay where it was built.
        executor->answer("github", [this]() -> core::Result<RenderedOutput> {
            if (fail)
                return core::fail(core::CoreError::other(reply));
            return RenderedOutput(reply);
        });
        pipeline::add_default_tool_value_models(config.tools);
        // The session is shared with the state, so tests can read its statistics or advance its
        // partition while requests go through the state.
        session = std::make_shared<pipeline::LayeredSession>(std::move(config), "mcp_test");
        state = ServerState({.pipeline = session, .local_executor = executor});
    }

    ContextRegistry registry;
    ServerState state;
    std::shared_ptr<ScriptedExecutor> executor;
    std::shared_ptr<pipeline::LayeredSession> session;
    std::string reply;
    // When set, reply is used as the error message instead of the output.
    bool fail = false;
};

// The reference to the answer of the call `call_id`, which was `call` (tool and arguments).
std::string exact_ref(std::string_view call_id, std::string_view call = "get_issue {}") {
    // The hash is taken from the call's name, not from the answer's text. A numeric id 7 is named
    // req_7, so that is what callers pass.
    return "> [ref: " + pipeline::short_sha256_hex(call_id) + ", byte-identical to " +
           std::string(call) + "; " + std::string(pipeline::k_ref_recovery) + "]";
}

TEST(PipelinePass, ARepeatedAnswerComesBackAsAReferenceToTheFirstCall) {
    Server server;
    server.reply = std::string(300, 'i');
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("7", "get_issue"))),
              server.reply);
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("8", "get_issue"))),
              exact_ref("req_7"));
    // Another tool giving the same bytes still gets a reference, and it names call 7 with
    // get_issue, the call that carried the text, not call 8, which was itself answered by a
    // reference.
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("\"abc\"", "get_issues"))),
              exact_ref("req_7"));
    // A string id is the call's name as it is, null is "req_null".
    server.reply = std::string(300, 'j');
    (void)answer(server.registry, server.state, call("\"abc\"", "get_issue"));
    // The id "abc" has been used twice by now. The reference names its later use, the get_issue
    // call that first carried this text.
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("null", "get_issue"))),
              exact_ref("abc"));
    server.reply = std::string(300, 'k');
    (void)answer(server.registry, server.state, call("null", "get_issue"));
    // The call with a null id carried the new text in full, so it can be referred to like any
    // other.
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("9", "get_issue"))),
              exact_ref("req_null"));
    // A number that is no 64-bit integer is named as it was written.
    server.reply = std::string(300, 'l');
    (void)answer(server.registry, server.state, call("1.50", "get_issue"));
    // The trailing zero stays: the name is req_1.50, not req_1.5.
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("10", "get_issue"))),
              exact_ref("req_1.50"));
    // The five are the calls 8, the first "abc", the second null after the change to 'j', 9 and
    // 10. Calls that brought new text save nothing.
    EXPECT_EQ(server.session->enrichment_stats().inference_calls_saved_dedup, 5u);
}

TEST(PipelinePass, ErrorResultsPassUntouchedAndCountForNothing) {
    pipeline::AdaptiveConfig config;
    // With a limit of one, a single counted failure would be enough to refuse the second call.
    config.tools["get_issue"].fail_fast_after_n = 1;
    Server server(config);
    server.fail = true;
    server.reply = std::string(300, 'e');
    // Both calls fail with the same 300 bytes, yet the second gets the full text again, not a
    // reference.
    for (const char* id : {"1", "2"}) {
        const std::string response = answer(server.registry, server.state, call(id, "get_issue"));
        EXPECT_TRUE(is_error(response));
        EXPECT_EQ(result_text(response), server.reply);
    }
    EXPECT_TRUE(server.session->recent_tool_names().empty());
    // Two runs show that the first error did not trip the fail-fast limit.
    EXPECT_EQ(server.executor->asked().size(), 2u);
}

TEST(PipelinePass, FailFastRefusesAsAFailedCallThatNeverRuns) {
    pipeline::AdaptiveConfig config;
    config.tools["search_issues"].fail_fast_after_n = 1;
    Server server(config);
    // An empty answer falls under the 8 bytes named in the refusal, so this one call reaches the
    // limit of 1.
    server.reply = "";
    (void)answer(server.registry, server.state, call("1", "search_issues", R"({"q":"zzz"})"));
    const std::string refused =
        answer(server.registry, server.state, call("2", "search_issues", R"({"q":"zzz"})"));
    EXPECT_TRUE(is_error(refused));
    EXPECT_EQ(result_text(refused),
              "> [enrichment: 'search_issues' fail-fast \xE2\x80\x94 its last 1 call with these "
              "arguments returned at most 8 bytes; not re-issued. Call it with different "
              "arguments, or call compact_pipeline_cache to allow it again.]");
    // Still one run: the refusal was produced without asking the executor.
    EXPECT_EQ(server.executor->asked().size(), 1u);
    // Another query runs.
    server.reply = "found something";
    // The limit is kept per tool and arguments, so a different q is not affected by the refused
    // one.
    EXPECT_EQ(result_text(answer(server.registry, server.state,
                                 call("3", "search_issues", R"({"q":"a"})"))),
              "found something");
    // compact_pipeline_cache lets the refused query run again.
    EXPECT_EQ(
        result_text(answer(server.registry, server.state, call("4", "compact_pipeline_cache"))),
        "pipeline cache partition advanced");
    EXPECT_FALSE(is_error(
        answer(server.registry, server.state, call("5", "search_issues", R"({"q":"zzz"})"))));
    // The runs are calls 1, 3 and 5. Call 2 was refused, and call 4, the compaction tool, did not
    // reach this executor.
    EXPECT_EQ(server.executor->asked().size(), 3u);
}

TEST(PipelinePass, CompactionSendsTheWholeAnswerOnceMore) {
    Server server;
    server.reply = std::string(300, 'c');
    (void)answer(server.registry, server.state, call("1", "get_issue"));
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("2", "get_issue"))),
              exact_ref("req_1"));
    (void)answer(server.registry, server.state, call("3", "compact_pipeline_cache"));
    // The bytes were sent before, but not since the partition advanced, so they go out whole
    // instead of as a reference to call 1.
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("4", "get_issue"))),
              server.reply);
    server.session->advance_partition(); // what the host's compaction notification does
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("5", "get_issue"))),
              server.reply);
    // References resume within the new partition and point to call 5, the first to carry the text
    // there, not to call 1 or 4.
    EXPECT_EQ(result_text(answer(server.registry, server.state, call("6", "get_issue"))),
              exact_ref("req_5"));
}

// UTF-8 of a code point of the CJK extension planes, which both vocabularies split into bytes.
std::string rare_cjk(std::uint64_t seed, std::size_t count) {
    // The seed shifts the starting point, so neighbouring comments and messages get different
    // text, and the result is the same on every run.
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        // The remainder keeps c between 0x20000 and 0x29FFF, where each code point takes four
        // UTF-8 bytes. Seed 0 with i = 1 gives 0x20061, written as F0 A0 81 A1.
        const auto c = static_cast<char32_t>(0x20000 + (seed * 131 + i * 97) % 0xA000);
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// What the agent receives from the server's own tools at the default settings, through the
// program's dispatch and the session pipeline as `tavrel mcp` builds them, fits what agents'
// hosts take whole: at most 20,000 tokens by both counts, the first answer and a later chunk,
// with the line that says more exist at its end.
TEST(PipelinePass, TheServersOwnAnswersFitTheTokensAgentsTakeWhole) {
    ContextRegistry registry;
    auto jira = std::make_shared<FakeProvider>("jira");
    auto slack = std::make_shared<testing::FakeMessenger>();
    core::ProviderResult<core::Comment> comments;
    core::ProviderResult<core::ChatMessage> messages;
    // Each list holds 400 items of 120 characters, or 480 bytes apiece: about 192,000 bytes of
    // text, far too much for one answer, so it has to be split into chunks.
    for (std::uint64_t i = 0; i < 400; ++i) {
        comments.items.push_back(core::Comment{});
        comments.items.back().id = "c" + std::to_string(i);
        comments.items.back().body = rare_cjk(i, 120);
        messages.items.push_back(core::ChatMessage{});
        messages.items.back().id = "m" + std::to_string(i);
        messages.items.back().chat_id = "C1";
        messages.items.back().author_name = "Ana";
        messages.items.back().timestamp = "1700000000." + std::to_string(i);
        messages.items.back().text = rare_cjk(i + 7, 120);
    }
    // The provider itself reports more items after these 400, which is what the closing "More ...
    // exist" line is about. That is separate from the chunks the fetched items are cut into.
    comments.pagination = core::Pagination{};
    comments.pagination->has_more = true;
    comments.pagination->next_offset = 400;
    messages.pagination = comments.pagination;
    jira->script.answer("get_comments", comments);
    slack->script.answer("get_messages", messages);
    registry.add_provider("default", jira);
    registry.add_messenger("default", slack);
    // Unlike Server above, no ready session is passed, only a default config, and the real
    // dispatcher replaces the scripted executor.
    ServerState server({.adaptive_config = std::make_shared<const pipeline::AdaptiveConfig>(),
                        .local_executor = dispatch_executor()});
    const struct {
        std::string tool;
        std::string arguments;
        std::string more;
    } calls[] = {
        {"get_issue_comments", R"({"key":"P-1"})", "More comments exist"},
        {"get_issue_comments", R"({"key":"P-1","chunk":2})", "More comments exist"},
        {"get_chat_messages", R"({"chat_id":"C1"})", "More messages exist"},
        {"get_chat_messages", R"({"chat_id":"C1","chunk":2})", "More messages exist"},
    };
    int id = 0;
    // The calls share one server state and run in order, each under its own id, so chunk 2 is
    // requested after the first answer has been given.
    for (const auto& c : calls) {
        SCOPED_TRACE(c.tool + " " + c.arguments);
        const std::string response =
            answer(registry, server, call(std::to_string(++id), c.tool, c.arguments));
        // Only the start of the response is printed on failure, as a full one is very long.
        ASSERT_FALSE(is_error(response)) << response.substr(0, 400);
        const std::string text = result_text(response);
        EXPECT_LE(tokens::count_tokens(tokens::TokenizerKind::o200k_base, text), 20'000u);
        EXPECT_LE(tokens::count_tokens(tokens::TokenizerKind::cl100k_base, text), 20'000u);
        // The lower bound keeps the test honest: an almost empty answer would pass both upper
        // limits. It also shows that chunk 2 is still a large one.
        EXPECT_GT(tokens::count_tokens(tokens::TokenizerKind::cl100k_base, text), 10'000u);
        // The hint about the chunk parameter is required only in the answers to calls that did not
        // pass one.
        if (c.arguments.find("chunk") == std::string::npos) {
            EXPECT_NE(text.find("Use `chunk: N` parameter"), std::string::npos);
        }
        // The blank line is part of the searched text, so the notice must start a paragraph of its
        // own.
        EXPECT_NE(text.rfind("\n\n" + c.more), std::string::npos);
    }
}

} // namespace
} // namespace pipeline_pass_test
} // namespace tavrel::mcp

// One routing decision carried out, and a routed call falling back only when that is safe.
#include "mcp/remote_call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/call_bounds.hpp"
#include "core/call_scope.hpp"
#include "log/log.hpp"
#include "mcp/run_awaitable.hpp"
#include "mcp/upstream.hpp"

namespace remote_call_test {

using namespace tavrel;
using namespace tavrel::mcp;
using codec::json::Value;
using tavrel::testing::run_awaitable;

namespace {

// An upstream server that records its calls and answers from a script.
class ScriptedUpstream final : public UpstreamClient {
  public:
    ScriptedUpstream(std::string name, std::string prefix)
        : UpstreamClient(std::move(name), std::move(prefix)) {}

    // One recorded call. The tool name is kept as it reached the upstream, so a test can see
    // whether the prefix was removed.
    struct Call {
        std::string name;
        // As their text.
        std::string arguments;
    };
    std::vector<Call> calls;
    // Absent: the call fails on the way.
    std::optional<ToolCallResult> answer = ToolCallResult::text("upstream ok");

    // Stands in for the network call of the base class. An error result in the script is still an
    // answer from the server, while an absent answer is a failed call; the code under test must
    // report the two differently.
    boost::asio::awaitable<core::Result<ToolCallResult>>
    call_tool(std::string name, const CallArguments& arguments) override {
        // Recorded before the outcome is decided, so a call that fails on the way counts as an
        // attempt too.
        calls.push_back({std::move(name), arguments.text()});
        if (!answer)
            co_return core::fail(core::CoreError::timeout());
        // Returns a copy, so one script can answer several calls.
        co_return *answer;
    }
};

// The local side of a routed call: it records the tool names it is asked to run and gives the same
// outcome each time. A test may replace the answer before the call to play a failure with or
// without a kind.
struct LocalScript {
    std::vector<std::string> calls;
    CallOutcome answer{ToolCallResult::text("local ok"), std::nullopt};

    // The callable holds a pointer to this object, so the script must stay in place while it is
    // used. The coroutine reads that pointer through the callable, which must therefore live until
    // the coroutine has finished.
    LocalToolRunner runner() {
        return
            [this](std::string tool, const CallArguments&) -> boost::asio::awaitable<CallOutcome> {
                calls.push_back(std::move(tool));
                co_return answer;
            };
    }
};

// Its text form is {"limit":5}, which the tests compare with what the upstream recorded.
Value args() {
    return Value(codec::json::Object{{"limit", 5}});
}

} // namespace

// The fakes are shared by all the steps, so their counts add up. The first decision runs one local
// tool, and the count must still be one at the end: neither the rejection nor the two remote
// decisions may run anything here.
TEST(RemoteCall, EachDecision) {
    auto gh = std::make_shared<ScriptedUpstream>("github-mcp", "gh");
    UpstreamClients clients = {gh};
    LocalScript local;
    auto runner = local.runner();

    auto here = run_awaitable(
        call_remote_tool(clients, RoutingDecision::local(), "get_issues", args(), runner));
    EXPECT_EQ(here.result, ToolCallResult::text("local ok"));
    EXPECT_EQ(local.calls, std::vector<std::string>{"get_issues"});

    // A rejection is an ordinary error result with its own failure kind, not an exception. No tool
    // list was given to the upstream, so there is no near name to suggest.
    auto rejected =
        run_awaitable(call_remote_tool(clients, RoutingDecision::reject(), "nosuch", {}, runner));
    EXPECT_EQ(rejected.result,
              ToolCallResult::error("Tool 'nosuch' is not available (unknown to both local and "
                                    "remote catalogues)"));
    EXPECT_EQ(rejected.failure, FailureKind::Rejected);

    // The clients hold "gh" alone. This function carries out one decision and does not turn to the
    // local runner when the prefix is unknown; falling back is the work of execute_routed_call,
    // which is given the fallback to use.
    auto missing = run_awaitable(call_remote_tool(
        clients, RoutingDecision::remote("srv", "get_issues"), "get_issues", {}, runner));
    EXPECT_EQ(missing.result,
              ToolCallResult::error("No upstream MCP server connected with prefix 'srv'"));
    EXPECT_EQ(missing.failure, FailureKind::NotConnected);

    // The upstream server gets the unprefixed name and the arguments untouched.
    auto remote = run_awaitable(call_remote_tool(clients, RoutingDecision::remote("gh", "search"),
                                                 "gh__search", args(), runner));
    EXPECT_EQ(remote.result, ToolCallResult::text("upstream ok"));
    // A success has no failure kind. The kind tells a caller whether the tool may have run, which
    // the text of an error does not.
    EXPECT_FALSE(remote.failure);
    ASSERT_EQ(gh->calls.size(), 1u);
    EXPECT_EQ(gh->calls[0].name, "search");
    EXPECT_EQ(gh->calls[0].arguments, R"({"limit":5})");
    EXPECT_EQ(local.calls.size(), 1u);
}

// A name neither side knows is routed to Reject whatever the strategy, and the answer names the
// tool the agent most likely meant: a built-in one, or an upstream one by its prefixed name. A
// name too long to be a slip is quoted by its start and size and weighed against none.
TEST(RemoteCall, AMistypedToolIsAnsweredWithTheNearestUnderEveryStrategy) {
    auto gh = std::make_shared<ScriptedUpstream>("github-mcp", "gh");
    gh->set_tools({ToolDefinition{"search_code", "d", Value(codec::json::Object{}), std::nullopt}});
    // "search_code" is offered by both servers and "list_pipelines" by this one alone, so the
    // cases can tell a choice by order from a choice by name.
    auto gl = std::make_shared<ScriptedUpstream>("gitlab-mcp", "gl");
    gl->set_tools(
        {ToolDefinition{"list_pipelines", "d", Value(codec::json::Object{}), std::nullopt},
         ToolDefinition{"search_code", "d", Value(codec::json::Object{}), std::nullopt}});
    UpstreamClients clients = {gh, gl};
    const std::vector<ToolDefinition> local = {
        ToolDefinition{"get_issue", "d", Value(codec::json::Object{}), std::nullopt}};
    const std::string unknown = "' is not available (unknown to both local and remote catalogues)";
    // Alike an upstream's name in its first 200 bytes, which is all the answer quotes of it.
    const std::string long_slip = "gh_search_code" + std::string(286, 'e');
    // 14 + 1048576 = 1048590 bytes. The shorter slip above has 14 + 286 = 300, so the cases cover
    // a name just past the quoted length and one far past it.
    const std::string huge = "gh_search_code" + std::string(std::size_t{1} << 20, 'e');
    // Builds the expected quotation: a 300-byte name becomes its first 200 bytes, an ellipsis and
    // "(300 bytes)". The closing quote mark is not added here, as the text in "unknown" begins
    // with it.
    const auto quoted = [](const std::string& name) {
        return name.substr(0, 200) + "\xE2\x80\xA6 (" + std::to_string(name.size()) + " bytes)";
    };
    // Each typed name with its full answer. "get_isue" lacks one letter of the local tool, and
    // "gh_search_code" has one underscore where the prefixed name has two. "zzzz" is near nothing,
    // and the empty name gives "Tool ''" with no suggestion.
    const std::pair<std::string, std::string> cases[] = {
        {"get_isue", "Tool 'get_isue" + unknown + ". Did you mean get_issue?"},
        // A slip of a prefixed name: the first server's of two that offer it.
        {"gh_search_code", "Tool 'gh_search_code" + unknown + ". Did you mean gh__search_code?"},
        {"gl_search_cod", "Tool 'gl_search_cod" + unknown + ". Did you mean gl__search_code?"},
        // A name of the second server's alone.
        {"gl_list_pipeline",
         "Tool 'gl_list_pipeline" + unknown + ". Did you mean gl__list_pipelines?"},
        {"zzzz", "Tool 'zzzz" + unknown},
        {"", "Tool '" + unknown},
        {long_slip, "Tool '" + quoted(long_slip) + unknown},
        {huge, "Tool '" + quoted(huge) + unknown},
    };
    LocalScript here;
    const auto runner = here.runner();
    // The strategy decides which side is asked first for a known tool. A name in neither catalogue
    // has no side to prefer, so the same table must hold for all four.
    for (const auto strategy :
         {config::RoutingStrategy::Remote, config::RoutingStrategy::Local,
          config::RoutingStrategy::LocalFirst, config::RoutingStrategy::RemoteFirst}) {
        const auto engine = build_routing_engine(clients, local, {strategy, true, {}});
        for (const auto& [typed, text] : cases) {
            SCOPED_TRACE(typed.substr(0, 20) + " " + std::to_string(static_cast<int>(strategy)));
            // The two halves are run as in use: the decision comes from the engine's catalogue,
            // then its outcome is carried out. The typed name goes to both, since the answer has
            // to quote what the agent sent.
            const RoutedCall routed = decide_route(engine->tools, engine->routing(), typed);
            auto outcome =
                run_awaitable(execute_routed_call(clients, routed, typed, std::nullopt, runner));
            EXPECT_EQ(outcome.result, ToolCallResult::error(text));
        }
    }
    // Eight names under four strategies make 32 calls, and none may reach a tool: a near name is
    // suggested, never run in place of the one asked for.
    EXPECT_TRUE(here.calls.empty());
    EXPECT_TRUE(gh->calls.empty());
    EXPECT_TRUE(gl->calls.empty());
}

// The upstreams' names are weighed between reads of the call's stop: a stopped call weighs none.
TEST(RemoteCall, AStoppedCallWeighsNoUpstreamName) {
    auto gh = std::make_shared<ScriptedUpstream>("github-mcp", "gh");
    gh->set_tools({ToolDefinition{"search_code", "d", Value(codec::json::Object{}), std::nullopt}});
    UpstreamClients clients = {gh};
    LocalScript here;
    const auto runner = here.runner();
    // Each run gets its own bounds, because a stop stays with the call it was made for. The stop
    // is set before the call starts, so the first time it is read it is already seen.
    const auto reject = [&](bool stopped) {
        auto call = std::make_shared<core::CallBounds>();
        if (stopped)
            call->stop();
        // The bounds are not an argument of call_remote_tool; run_within places the call inside
        // them.
        return run_awaitable(
                   core::run_within(call, call_remote_tool(clients, RoutingDecision::reject(),
                                                           "gh_search_code", {}, runner)))
            .result;
    };
    const std::string unknown =
        "Tool 'gh_search_code' is not available (unknown to both local and remote catalogues)";
    // The run that is not stopped comes first and shows that this name does have a suggestion, so
    // its absence in the next check is due to the stop. The stopped call still gets a complete
    // rejection.
    EXPECT_EQ(reject(false), ToolCallResult::error(unknown + ". Did you mean gh__search_code?"));
    EXPECT_EQ(reject(true), ToolCallResult::error(unknown));
}

// Three failures that look alike to an agent but differ in what may have happened: the server ran
// the tool and reported an error, the call was lost on the way, or nothing was sent. The kinds
// keep them apart for the decision to fall back.
TEST(RemoteCall, UpstreamErrorsAndFailures) {
    auto gh = std::make_shared<ScriptedUpstream>("github-mcp", "gh");
    UpstreamClients clients = {gh};
    LocalScript local;
    auto runner = local.runner();

    // An error result passes through as it came.
    gh->answer = ToolCallResult::error("rate limited upstream");
    auto errored = run_awaitable(
        call_remote_tool(clients, RoutingDecision::remote("gh", "x"), "x", {}, runner));
    EXPECT_EQ(errored.result, ToolCallResult::error("rate limited upstream"));
    EXPECT_EQ(errored.failure, FailureKind::ToolFailed);

    // With no answer the fake reports a timeout. The error's own text is kept after "Proxy error:
    // ", and the kind says the transport failed, not the tool.
    gh->answer.reset();
    auto failed = run_awaitable(
        call_remote_tool(clients, RoutingDecision::remote("gh", "x"), "x", {}, runner));
    EXPECT_EQ(failed.result, ToolCallResult::error("Proxy error: Request timeout"));
    EXPECT_EQ(failed.failure, FailureKind::TransportFailed);

    // A record without a connection sends nothing at all.
    auto idle = std::make_shared<UpstreamClient>("idle", "gh");
    // The prefix is found this time, but its client has no connection. The kind is the same as for
    // an unknown prefix, as in both cases nothing was sent, while the message names the server.
    auto unsent = run_awaitable(
        call_remote_tool({idle}, RoutingDecision::remote("gh", "x"), "x", {}, runner));
    EXPECT_EQ(unsent.result,
              ToolCallResult::error("Proxy error: HTTP error: Proxy 'idle' is not connected"));
    EXPECT_EQ(unsent.failure, FailureKind::NotConnected);
}

// The order of the client list decides between servers that share a prefix, so changing that order
// changes where calls go.
TEST(RemoteCall, SharedPrefixGoesToTheFirstConnected) {
    auto first = std::make_shared<ScriptedUpstream>("first", "same");
    auto second = std::make_shared<ScriptedUpstream>("second", "same");
    LocalScript local;
    // The result is not needed, as the counts show who was called. The temporary runner lives to
    // the end of this statement, after the call has finished.
    run_awaitable(call_remote_tool({first, second}, RoutingDecision::remote("same", "t"), "t", {},
                                   local.runner()));
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_TRUE(second->calls.empty());
}

// A second try is made when the primary's result is an error and repeating is harmless: the tool
// reads, or the failure kind says it never ran. A create_issue that failed with ToolFailed may
// have made the issue already, and a retry could make another. An error without a kind is taken as
// one that may have run.
TEST(RoutedCallExecution, FallsBackOnlyWhenSafe) {
    struct Case {
        std::string_view label;
        std::string tool;
        // The local side is primary, the upstream "srv" the fallback.
        CallOutcome local;
        bool falls_back;
    };
    const Case cases[] = {
        {"write that ran",
         "create_issue",
         {ToolCallResult::error("Provider error"), FailureKind::ToolFailed},
         false},
        {"error without a kind",
         "create_issue",
         {ToolCallResult::error("boom"), std::nullopt},
         false},
        {"write that never ran",
         "create_issue",
         {ToolCallResult::error("No providers configured"), FailureKind::NoProvider},
         true},
        {"read that ran",
         "get_issues",
         {ToolCallResult::error("Provider error"), FailureKind::ToolFailed},
         true},
        {"success", "get_issues", {ToolCallResult::text("fine"), std::nullopt}, false},
        // A failure kind on a result that is no error changes nothing.
        {"not an error",
         "create_issue",
         {ToolCallResult::text("fine"), FailureKind::NoProvider},
         false},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so the call count is exactly 0 or 1.
        auto srv = std::make_shared<ScriptedUpstream>("server", "srv");
        // The fallback fails as well, which shows that its error is returned and the primary's is
        // not brought back.
        srv->answer = ToolCallResult::error("upstream failed too");
        LocalScript local;
        local.answer = c.local;
        // In order: the tool, the primary decision, the fallback, the reason for the route and the
        // start time.
        RoutedCall call{c.tool, RoutingDecision::local(), RoutingDecision::remote("srv", c.tool),
                        RoutingReason::of(RoutingReason::Kind::StrategyLocalFirst),
                        std::chrono::steady_clock::now()};
        // Must exist before the call, or the warning would be logged with nothing listening.
        log::Capture capture;
        auto outcome =
            run_awaitable(execute_routed_call({srv}, call, c.tool, args(), local.runner()));
        EXPECT_EQ(outcome.was_fallback, c.falls_back) << c.label;
        EXPECT_EQ(srv->calls.size(), c.falls_back ? 1u : 0u) << c.label;
        if (c.falls_back) {
            // The fallback's answer is final, error or not.
            EXPECT_EQ(outcome.result, ToolCallResult::error("upstream failed too")) << c.label;
            EXPECT_EQ(outcome.upstream, "srv") << c.label;
            EXPECT_EQ(srv->calls[0].arguments, R"({"limit":5})") << c.label;
            // Exactly one warning is expected. Its fields are compared whole, so adding one, such
            // as the arguments or the error text, fails the test.
            auto events = capture.events();
            ASSERT_EQ(events.size(), 1u) << c.label;
            EXPECT_EQ(events[0].level, log::Level::Warn);
            EXPECT_EQ(events[0].target, "tavrel_mcp::server");
            EXPECT_EQ(events[0].message, "primary executor errored; retrying via fallback");
            const std::vector<std::pair<std::string, std::string>> fields = {
                {"tool", c.tool}, {"primary_target", "Local"}};
            EXPECT_EQ(events[0].fields, fields) << c.label;
        } else {
            // Without a fallback the primary's result is returned unchanged, error or not, no
            // upstream is named and nothing is logged.
            EXPECT_EQ(outcome.result, c.local.result) << c.label;
            EXPECT_FALSE(outcome.upstream) << c.label;
            EXPECT_TRUE(capture.events().empty()) << c.label;
        }
    }
}

TEST(RoutedCallExecution, RemotePrimaryFallsBackHere) {
    LocalScript local;
    // The same rule with the sides exchanged. No client has the prefix "gone", so the primary
    // fails as not connected, which means that nothing was sent and even a write may be tried
    // here.
    RoutedCall call{"create_issue", RoutingDecision::remote("gone", "create_issue"),
                    RoutingDecision::local(),
                    RoutingReason::of(RoutingReason::Kind::StrategyRemoteFirst),
                    std::chrono::steady_clock::now()};
    auto outcome =
        run_awaitable(execute_routed_call({}, call, "create_issue", args(), local.runner()));
    EXPECT_TRUE(outcome.was_fallback);
    EXPECT_EQ(outcome.result, ToolCallResult::text("local ok"));
    // Names the server whose answer this is. The primary was an upstream, but the answer came from
    // the local side, so it stays empty.
    EXPECT_FALSE(outcome.upstream);

    // A write the upstream side never sent is retried here as well.
    auto idle = std::make_shared<UpstreamClient>("idle", "gone");
    auto unsent =
        run_awaitable(execute_routed_call({idle}, call, "create_issue", args(), local.runner()));
    EXPECT_TRUE(unsent.was_fallback);
    EXPECT_EQ(unsent.result, ToolCallResult::text("local ok"));

    // No fallback: the primary's error is the answer.
    auto gh = std::make_shared<ScriptedUpstream>("github-mcp", "gh");
    gh->answer = ToolCallResult::error("nope");
    // A call made this way has no second target, as RemoteOnly leaves nowhere else to go.
    RoutedCall alone = RoutedCall::remote("gh", "create_issue",
                                          RoutingReason::of(RoutingReason::Kind::RemoteOnly));
    auto single =
        run_awaitable(execute_routed_call({gh}, alone, "create_issue", {}, local.runner()));
    EXPECT_FALSE(single.was_fallback);
    // The upstream is named for an error as well as for a success, so a failure can be traced to
    // its server.
    EXPECT_EQ(single.upstream, "gh");
    EXPECT_EQ(single.result, ToolCallResult::error("nope"));
}

} // namespace remote_call_test

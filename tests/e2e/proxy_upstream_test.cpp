// The upstream proxy end to end: an official MCP client drives the test build of tavrel, which
// stands in front of real MCP servers on loopback (the SDK's servers of upstream_servers.mjs and
// @modelcontextprotocol/server-everything, over streamable HTTP and SSE); then the `proxy`
// commands run against the same servers. proxy_upstream.mjs does the driving and reports.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/script_report.hpp"

namespace proxy_upstream_test {
namespace {

namespace json = tavrel::codec::json;

class ProxyUpstream : public tavrel::testing::ScriptReportTest {
  protected:
    ProxyUpstream() : ScriptReportTest("proxy_upstream.mjs", "the test peers") {}

    const json::Value& session(const std::string& name) const {
        static const json::Value none;
        const json::Value* found = m_report->find("sessions")->find(name);
        EXPECT_NE(found, nullptr) << "no session " << name;
        if (found == nullptr)
            return none;
        if (const json::Value* failure = found->find("failure"))
            ADD_FAILURE() << name << ": " << failure->as_string();
        return *found;
    }

    // A call's answer as "error: text" or "ok: text".
    std::string answer(const std::string& name, const std::string& label) const {
        const json::Value* cases = session(name).find("cases");
        const json::Value* one = cases ? cases->find(label) : nullptr;
        if (one == nullptr)
            return "<no case " + label + ">";
        return std::string(one->find("isError")->as_bool() ? "error: " : "ok: ") +
               one->find("text")->as_string();
    }

    const json::Value& command(const std::string& name) const {
        return *m_report->find("commands")->find(name);
    }
};

TEST_F(ProxyUpstream, AnAgentSeesEveryConnectedServersToolsUnderItsPrefix) {
    const json::Value* tools = session("main").find("tools");
    ASSERT_NE(tools, nullptr);
    const auto description = [&](const std::string& name) -> std::optional<std::string> {
        const json::Value* found = tools->find(name);
        return found ? std::optional<std::string>(found->as_string()) : std::nullopt;
    };
    struct Row {
        const char* tool;
        std::optional<std::string> description;
    };
    const Row rows[] = {
        {"sdk__echo", "[sdk] Echoes the text"},
        {"legacy__echo", "[legacy] Echoes the text"},
        {"plain__echo", "[plain] Echoes the text"},
        {"stateless__echo", "[stateless] Echoes the text"},
        {"crashy__crash", "[crashy] Ends the server process"},
        // A tool without a description is offered with an empty one.
        {"sdk__undescribed", "[sdk] "},
        // The server that refused the credential offers nothing.
        {"locked__echo", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(description(row.tool), row.description) << row.tool;
    // The reference servers' own tools.
    EXPECT_TRUE(description("everything__echo")) << "server-everything over streamable HTTP";
    EXPECT_TRUE(description("everysse__echo")) << "server-everything over SSE";
    // The built-in tools stay beside them.
    EXPECT_TRUE(description("get_issues"));
}

TEST_F(ProxyUpstream, CallsReachEveryServerOverEitherTransport) {
    struct Row {
        const char* label;
        std::string answer;
    };
    const Row rows[] = {
        {"sdkEcho", "ok: over streamable http"},
        {"legacyEcho", "ok: over sse"},
        {"plainEcho", "ok: as json"},
        {"statelessEcho", "ok: without a session"},
        {"everythingEcho", "ok: Echo: hi"},
        {"everysseEcho", "ok: Echo: hi"},
        {"slow", "ok: slept 300"},
        // The tool's own failures come back as the server sent them.
        {"fail", "error: it failed"},
        {"throws", "error: exploded"},
        // Content of any kind passes beside the text.
        {"image", "ok: see\n<image>\n<audio>\n<resource>"},
        {"everythingImage",
         "ok: Here's the image you requested:\n<image>\nThe image above is the MCP logo."},
        // The server's own messages before the reply: its notification is passed over, its
        // ping answered, its request for roots refused; none is taken for the reply.
        {"chatty", "ok: chatty done, ping answered, roots refused: MCP error -32601: Method not "
                   "found: roots/list"},
        {"legacyChatty", "ok: chatty done, ping answered, roots refused: MCP error -32601: "
                         "Method not found: roots/list"},
        {"unknownPrefix", "error: No upstream MCP server connected with prefix 'nosuch'"},
        {"unknownTool", "error: Tool 'no_such_tool' is not available (unknown to both local and "
                        "remote catalogues)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(answer("main", row.label), row.answer) << row.label;
}

// Images, audio, annotations, resource links, embedded resources and structured content reach
// the agent exactly as the servers answer their own client.
TEST_F(ProxyUpstream, EveryKindOfContentReachesTheAgentAsTheUpstreamSentIt) {
    const json::Value* direct = m_report->find("direct");
    ASSERT_NE(direct, nullptr);
    for (const char* label :
         {"kindsSdk", "kindsImage", "kindsLinks", "kindsStructured", "kindsAnnotated"}) {
        const json::Value* via = session("main").find("cases")->find(label);
        ASSERT_NE(via, nullptr) << label;
        ASSERT_NE(via->find("result"), nullptr) << label;
        EXPECT_EQ(json::write(*via->find("result")), json::write(*direct->find(label))) << label;
    }
    for (const char* label : {"kindsSdk", "kindsStructured"})
        EXPECT_NE(direct->find(label)->find("structuredContent"), nullptr) << label;
}

TEST_F(ProxyUpstream, AServerThatRestartsIsConnectedAgain) {
    // The server died during the call, and was down for the next one.
    EXPECT_TRUE(answer("main", "crash").starts_with("error: Proxy error: HTTP error: "))
        << answer("main", "crash");
    EXPECT_TRUE(answer("main", "crashedServerDown")
                    .starts_with("error: Proxy error: HTTP error: POST failed: "))
        << answer("main", "crashedServerDown");
    // Back on its port with no memory of the session: a new handshake, then the call.
    EXPECT_EQ(answer("main", "afterRestart"), "ok: after restart");
    // The SSE server's stream ended with it: a new stream, then the call.
    EXPECT_EQ(answer("main", "sseAfterRestart"), "ok: sse after restart");
    const std::string log = session("main").find("log")->as_string();
    EXPECT_NE(log.find("Proxy 'crashy': the server lost the session"), std::string::npos);
    EXPECT_NE(log.find("Proxy 'legacy': event stream ended, connecting again"), std::string::npos);
}

// A server slow to start is left out of a tool list answered at once (a call waited behind it),
// and the client is told when it joins: once, and the next list has its tools.
TEST_F(ProxyUpstream, AServerThatJoinsLateIsAnnouncedToTheClient) {
    const json::Value& late = session("late");
    const auto names = [&](const char* key) {
        std::vector<std::string> out;
        if (const json::Value* list = late.find(key))
            for (const auto& name : list->as_array())
                out.push_back(name.as_string());
        return out;
    };
    ASSERT_NE(late.find("listChanged"), nullptr);
    EXPECT_EQ(json::write(*late.find("listChanged")), "true");
    EXPECT_EQ(names("first"), std::vector<std::string>{});
    ASSERT_NE(late.find("notified"), nullptr);
    EXPECT_EQ(json::write(*late.find("notified")), "1");
    const std::vector<std::string> again = names("again");
    EXPECT_NE(std::find(again.begin(), again.end(), "late__echo"), again.end());
}

TEST_F(ProxyUpstream, ToolsOnBothSidesFollowTheStrategyAndItsFallback) {
    // get_issues is offered by the local GitHub and by the upstream server; the upstream one
    // fails for limit 13. The local side has no messenger, so its get_messenger_chats fails.
    const std::string local_issues = "ok: [2]:";
    struct Row {
        const char* session;
        const char* label;
        std::string answer_prefix;
    };
    const Row rows[] = {
        {"remote/true", "issues", "ok: upstream get_issues from sdk"},
        {"remote/true", "issuesUpstreamFails", "error: upstream get_issues failed"},
        {"remote/true", "chats", "ok: upstream chats from sdk"},
        {"local/true", "issues", local_issues},
        {"local/true", "chats", "error: No messenger provider supports 'get_messenger_chats'"},
        {"local-first/true", "issues", local_issues},
        {"local-first/true", "chats", "ok: upstream chats from sdk"},
        {"local-first/false", "chats",
         "error: No messenger provider supports 'get_messenger_chats'"},
        {"remote-first/true", "issues", "ok: upstream get_issues from sdk"},
        {"remote-first/true", "issuesUpstreamFails", local_issues},
        {"remote-first/false", "issuesUpstreamFails", "error: upstream get_issues failed"},
        // The main session: remote-first, with an override rule for the messenger tools.
        {"main", "bothSides", "ok: upstream get_issues from sdk"},
        {"main", "upstreamFailsLocalAnswers", local_issues},
        {"main", "overrideFallsBack", "ok: upstream chats from sdk"},
        // Schemas that disagree send the call upstream, where its arguments are refused.
        {"main", "incompatible", "error: MCP error -32602: Input validation error"},
    };
    for (const auto& row : rows) {
        const std::string got = answer(row.session, row.label);
        EXPECT_TRUE(got.starts_with(row.answer_prefix))
            << row.session << " " << row.label << ": " << got;
    }
    // A server named only by its TAVREL_{NAME}_URL variable joins over streamable HTTP.
    EXPECT_NE(session("remote/true").find("tools")->find("envsrv__echo"), nullptr);
}

TEST_F(ProxyUpstream, TheEventsOfTheSessionReachTheEndpointInTheFinalFlush) {
    const auto& uploads = m_report->find("uploads")->as_array();
    // batch_size and batch_interval_secs keep every event until the server stops.
    ASSERT_EQ(uploads.size(), 1u);
    const json::Value& upload = uploads[0];
    EXPECT_EQ(upload.find("authorization")->as_string(), "Bearer t3lemetry");
    EXPECT_EQ(upload.find("type")->as_string(), "application/json");
    auto body = json::parse(upload.find("body")->as_string());
    ASSERT_TRUE(body);
    const auto& events = body->find("events")->as_array();
    ASSERT_EQ(events.size(), session("main").find("cases")->as_object().size());
    // Each event without its timings, in the order of the calls.
    const auto shown = [&](std::size_t i) {
        json::Object kept;
        for (const auto& member : events[i].as_object())
            if (member.key != "latency_ms" && member.key != "timestamp_secs")
                kept.append(member.key, member.value);
        return json::write(json::Value(std::move(kept)));
    };
    struct Row {
        std::size_t index;
        const char* event;
    };
    const Row rows[] = {
        {0,
         R"({"tool":"echo","routing_decision":"explicit_prefix","upstream":"sdk","status":"success"})"},
        {7,
         R"({"tool":"fail","routing_decision":"explicit_prefix","upstream":"sdk","status":"error"})"},
        {13,
         R"({"tool":"get_issues","routing_decision":"strategy_remote_first","upstream":"sdk","status":"success"})"},
        {14,
         R"({"tool":"get_issues","routing_decision":"strategy_remote_first","status":"success","was_fallback":true})"},
        {15,
         R"({"tool":"get_issue","routing_decision":"schema_incompatible","upstream":"sdk","status":"error"})"},
        {16,
         R"({"tool":"get_messenger_chats","routing_decision":"override_rule","routing_detail":"get_messenger_*","upstream":"sdk","status":"success","was_fallback":true})"},
        {18, R"({"tool":"no_such_tool","routing_decision":"unknown","status":"error"})"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(shown(row.index), row.event) << row.index;
    // The slow call's latency covers its wait.
    EXPECT_GE(events[12].find("latency_ms")->as_uint(), 300u);
}

TEST_F(ProxyUpstream, TheProxyCommandsListCallAndReport) {
    struct Row {
        const char* name;
        const char* stdout_has;
        const char* stderr_has;
    };
    const Row rows[] = {
        {"tools", "Available proxy tools (22):\n\n  sdk__echo\n", ""},
        {"toolsDescriptions", "  sdk__echo - [sdk] Echoes the text\n", ""},
        {"toolsDescriptions", "  sdk__undescribed - [sdk] \n", ""},
        {"call",
         "{\n  \"content\": [\n    {\n      \"type\": \"text\",\n      \"text\": \"from the "
         "shell\"\n    }\n  ]\n}\n",
         ""},
        // A value that is not an object goes as it is; the server refuses it.
        {"callNumber", "\"isError\": true", ""},
        {"callUnknown", "",
         "Tool 'nosuch__tool' not found in any upstream server.\nRun 'tavrel proxy tools' to see "
         "available tools.\n"},
        {"callBadJson", "", "Invalid JSON arguments: "},
        {"status", "Routable locally (2):\n  \xE2\x80\xA2 get_issues\n", ""},
        {"statusJson", "\"routable_locally\": [\n    \"get_issues\",", ""},
        {"toolsEmpty", "No proxy MCP servers configured.\n", ""},
        {"statusEmpty",
         "(No upstream MCP servers connected \xE2\x80\x94 showing local-only status)\n", ""},
    };
    for (const auto& row : rows) {
        const json::Value& run = command(row.name);
        EXPECT_EQ(json::write(*run.find("status")), "0") << row.name;
        EXPECT_NE(run.find("stdout")->as_string().find(row.stdout_has), std::string::npos)
            << row.name << ":\n"
            << run.find("stdout")->as_string();
        EXPECT_NE(run.find("stderr")->as_string().find(row.stderr_has), std::string::npos)
            << row.name << ":\n"
            << run.find("stderr")->as_string();
    }
    // Standard output holds the command's result alone: its log goes to standard error.
    EXPECT_TRUE(json::parse(command("statusJson").find("stdout")->as_string()));
    EXPECT_EQ(command("tools").find("stdout")->as_string().find(" WARN "), std::string::npos);
    // The server that refused the credential is named, and left out; like every log line, on
    // standard error.
    EXPECT_NE(command("tools").find("stderr")->as_string().find(
                  "Failed to connect to upstream MCP server 'locked': HTTP error: HTTP 401 "
                  "Unauthorized: unauthorized"),
              std::string::npos);
}

} // namespace
} // namespace proxy_upstream_test

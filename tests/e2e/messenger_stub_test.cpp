// The messenger and meeting-notes tools end to end: an official MCP client calls `tavrel mcp`
// with a context whose Slack section points at a loopback Slack, then the test build of the
// program with the real Fireflies client on a loopback GraphQL endpoint; `tavrel test slack`
// runs as a child process against the same Slack.
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "providers/slack/slack_script.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/program_home.hpp"

namespace messenger_stub_test {
namespace {

using tavrel::testing::ChildRun;
using tavrel::testing::member;

namespace json = tavrel::codec::json;
using tavrel::providers::slack::test::form_value;
using tavrel::providers::slack::test::method_of;
using tavrel::providers::slack::test::slack_reply;
using tavrel::providers::slack::test::SlackScript;
using tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;
using tavrel::testing::SeenRequest;
using ::testing::HasSubstr;

// Both credentials travel from the test into the program and must come back in the Authorization
// header the loopback servers record, so one constant serves both ends of each check.
constexpr const char* k_slack_token = "xoxb-e2e";
constexpr const char* k_fireflies_key = "ff-e2e";

// Registers one reply per Slack method, and the expected texts in the tests below are derived from
// these replies. An id, name or timestamp changed here has to be changed in the matching row as
// well.
void script_slack(SlackScript& script) {
    // The granted scopes travel in a response header, not in the JSON body. Just three are
    // granted, so the scope check in the last test has something to report as missing.
    script.on("auth.test", [](const SeenRequest&) {
        return slack_reply(R"({"ok":true,"team":"Acme","user":"tavrel","team_id":"T1",)"
                           R"("user_id":"U0","bot_id":"B0"})",
                           200, {{"x-oauth-scopes", "chat:write,channels:read,channels:history"}});
    });
    // Two channels are listed, and the second, C2, is the one whose history is refused below. A
    // search across channels therefore meets both a readable and an unreadable one.
    script.on("conversations.list",
              R"({"ok":true,"channels":[{"id":"C1","name":"deploys","num_members":3,)"
              R"("purpose":{"value":"Release talk"}},{"id":"C2","name":"private-ops"}]})");
    // Any channel but C2 gets the same page. Its texts use Slack's own markup, so a row can check
    // the conversion: "<#C7|web> &amp; <@U2|bob>" has to come out as "#web & @bob". The page ends
    // with has_more and a cursor, which the answer must pass on.
    script.on("conversations.history", [](const SeenRequest& request) {
        if (form_value(request.body, "channel") == "C2")
            return slack_reply(R"({"ok":false,"error":"not_in_channel"})");
        return slack_reply(
            R"({"ok":true,"messages":[)"
            R"({"ts":"1712448000.000100","user":"U1","thread_ts":"1712448000.000100",)"
            R"("text":"Deploy finished for <#C7|web> &amp; <@U2|bob>"},)"
            R"({"ts":"1712448100.000200","bot_id":"B1","bot_profile":{"id":"B1","name":"CI"},)"
            R"("text":"Build green, see <https://ci.example/1|run 1>"}],)"
            R"("has_more":true,"response_metadata":{"next_cursor":"page-2"}})");
    });
    // The second message is by U404, a user the users.info reply below does not know, while the
    // first is by U1, who has a display name. One thread thus covers both ways of showing an
    // author.
    script.on("conversations.replies",
              R"({"ok":true,"messages":[{"ts":"1712448000.000100","user":"U1",)"
              R"("thread_ts":"1712448000.000100","text":"Deploy finished"},)"
              R"({"ts":"1712448050.000300","user":"U404","thread_ts":"1712448000.000100",)"
              R"("text":"Rolled back staging"}]})");
    script.on("users.info", [](const SeenRequest& request) {
        if (form_value(request.body, "user") == "U1")
            return slack_reply(R"({"ok":true,"user":{"id":"U1","name":"ann",)"
                               R"("profile":{"display_name":"Ann Bell"}}})");
        return slack_reply(R"({"ok":false,"error":"user_not_found"})");
    });
    // Echoes the posted text and thread back, as an answer can then be checked against what was
    // really sent. Channel C9 is the refused one; any other channel is answered as C1 with a fixed
    // timestamp.
    script.on("chat.postMessage", [](const SeenRequest& request) {
        if (form_value(request.body, "channel") == "C9")
            return slack_reply(R"({"ok":false,"error":"channel_not_found"})");
        const auto text = form_value(request.body, "text").value_or("");
        const auto thread = form_value(request.body, "thread_ts");
        // Built as JSON values instead of a literal because the text comes from the request: the
        // writer escapes whatever quotes or backslashes it holds.
        json::Object message;
        message.append("ts", std::string("1712449999.000900"));
        message.append("user", std::string("U1"));
        message.append("text", text);
        // Present only when the request named a thread, so a plain post is not reported as a
        // reply.
        if (thread)
            message.append("thread_ts", *thread);
        json::Object reply;
        reply.append("ok", json::Value(true));
        reply.append("channel", std::string("C1"));
        reply.append("ts", std::string("1712449999.000900"));
        reply.append("message", json::Value(std::move(message)));
        return slack_reply(json::write(json::Value(std::move(reply))));
    });
}

// Chooses the reply by the query's text and its variables, from the most specific case to the
// least. Every outcome is HTTP 200, errors included, so the client has to learn of a failure from
// the body.
CannedReply fireflies_answer(const SeenRequest& request) {
    const auto body = json::parse(request.body);
    const auto reply = [](std::string text) {
        return CannedReply{200, {{"Content-Type", "application/json"}}, std::move(text)};
    };
    if (!body || !body->find("query"))
        return reply(R"({"errors":[{"message":"no query"}]})");
    const std::string query(body->find("query")->as_string());
    // Points into the parsed body, so it is valid only while that body lives; it is null when the
    // request carries no variables, which each use below checks first.
    const json::Value* variables = body->find("variables");
    // A search finds another meeting: the server would answer a repeated answer by reference.
    if (query.find("query GetTranscripts(") != std::string::npos && variables &&
        variables->find("keyword"))
        return reply(R"({"data":{"transcripts":[{"id":"m2","title":"Roadmap deep dive"}]}})");
    if (query.find("query GetTranscripts(") != std::string::npos)
        return reply(R"({"data":{"transcripts":[{"id":"m1","title":"Roadmap review",)"
                     R"("date":1712448000000,"duration":45,"host_email":"ann@acme.io",)"
                     R"("meeting_attendees":[{"email":"bob@acme.io"},{"name":"Cy"}],)"
                     R"("summary":{"overview":"Agreed on the Q3 roadmap.",)"
                     R"("action_items":"- Bob drafts the plan\n- Cy books the room",)"
                     R"("keywords":["roadmap","q3"]}}]}})");
    const json::Value* id = variables ? variables->find("transcriptId") : nullptr;
    // Sentences carry a speaker's number, not a name; the names Ann and Bob in the answer can be
    // matched through the speakers list.
    if (id && id->as_string() == "m1")
        return reply(R"({"data":{"transcript":{"id":"m1","title":"Roadmap review",)"
                     R"("speakers":[{"id":0,"name":"Ann"},{"id":1,"name":"Bob"}],)"
                     R"("sentences":[{"speaker_id":0,"text":"Let us start.","start_time":1.5,)"
                     R"("end_time":3},{"speaker_id":1,"text":"I have the numbers.",)"
                     R"("start_time":3.2,"end_time":5.9}]}}})");
    // An unknown id, or none at all, yields a null transcript without an errors entry. The tool
    // must turn that into its own "not found" failure.
    return reply(R"({"data":{"transcript":null}})");
}

class MessengerEndToEnd : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, whatever order is written here, so the
    // script is ready when answer_slack() fills it. Destruction runs in reverse, and the server is
    // gone before the script it answers from.
    MessengerEndToEnd() : m_slack(answer_slack()), m_fireflies(&fireflies_answer) {}

    // Written for each test because the stub's URLs are known only once its servers exist. The two
    // Slack sections differ on purpose: one base URL ends in a slash and the other does not, and
    // only the top-level one sets required_scopes, so a mix-up of contexts shows in the scope
    // check.
    void SetUp() override {
        // The context "work" is the active one, of the server and of `tavrel test slack` alike;
        // the top-level section is the context "default".
        m_home.write_config(
            "active_context = \"work\"\n[slack]\nworkspace = \"acme\"\nbase_url = \"" +
            m_slack.url("/api") +
            "\"\nrequired_scopes = [\"chat:write\", \"channels:read\", \"im:read\"]\n"
            "[contexts.work.slack]\nbase_url = \"" +
            m_slack.url("/api/") + "\"\n[contexts.work.fireflies]\n");
    }

    // The report of messenger_stub.mjs run with `program` (null after a failure).
    json::Value run_client(const std::string& program, const std::string& mode,
                           const std::string& token, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{mode, token};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto run = m_home.script("messenger_stub.mjs", arguments, program);
        // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT
        // macros; hence the separate return below.
        EXPECT_TRUE(run.report) << run.failure;
        if (!run.report)
            return json::Value();
        // Any value of the variable turns the printing on, even an empty one, since only its
        // presence is tested.
        if (std::getenv("TAVREL_E2E_PRINT"))
            std::cerr << json::write(*run.report) << "\n";
        // The report is a part of a local object, which a return statement would copy; the
        // explicit move avoids that.
        return std::move(*run.report);
    }

  private:
    // Before the servers: the Slack stub answers from it.
    SlackScript m_script;

    LoopbackServer::Answer answer_slack() {
        script_slack(m_script);
        return m_script.answer();
    }

  protected:
    LoopbackServer m_slack;
    LoopbackServer m_fireflies;
    tavrel::testing::ProgramHome m_home{"messenger-stub"};
};

struct Row {
    const char* name;
    bool is_error;
    // Texts the answer holds.
    std::vector<std::string> holds;
};

// Looks up each row's case by name and checks its error flag and its texts. The texts may appear
// in any order, and all are tried even after one fails, so a single run shows every mismatch.
void check_rows(const json::Value& report, const std::vector<Row>& rows) {
    const json::Value& cases = member(report, "cases");
    for (const Row& row : rows) {
        // Adds the case's name to any failure in this pass of the loop, as the checks below are
        // shared by all rows.
        SCOPED_TRACE(row.name);
        const json::Value& answer = member(cases, row.name);
        if (!answer.find("text"))
            continue;
        const std::string text(member(answer, "text").as_string());
        EXPECT_EQ(member(answer, "isError").as_bool(), row.is_error) << text;
        for (const auto& part : row.holds)
            EXPECT_THAT(text, HasSubstr(part));
    }
}

// A report without a tool list gives an empty vector, so the callers' Contains checks fail instead
// of dereferencing null.
std::vector<std::string> tools_of(const json::Value& report) {
    std::vector<std::string> tools;
    if (const json::Value* listed = report.find("tools")) {
        for (const auto& tool : listed->as_array())
            tools.push_back(std::string(tool.as_string()));
    }
    return tools;
}

TEST_F(MessengerEndToEnd, TheMessengerToolsAnswerFromSlack) {
    if (tavrel::testing::mcp_sdk_missing())
        GTEST_SKIP() << "the MCP SDK is not installed under tests/peers (npm ci there)";
    // The shell returns a non-zero status when node cannot be found, and its output is dropped to
    // keep the test log readable.
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    // The cases' own calls are paced by the Read bucket: some ten seconds.
    const json::Value report = run_client(tavrel::testing::program_path(), "slack", k_slack_token);
    // Checks that each tool is offered, not that the list is exactly these, so further tools do
    // not break the test.
    for (const char* tool :
         {"get_messenger_chats", "get_chat_messages", "search_chat_messages", "send_message"})
        EXPECT_THAT(tools_of(report), ::testing::Contains(std::string(tool)));
    check_rows(report,
               {
                   {"chats", false, {"C1", "deploys", "Release talk", "private-ops"}},
                   {"history",
                    false,
                    {"Deploy finished for #web & @bob", "Ann Bell", "CI",
                     "Build green, see [run 1](https://ci.example/1)",
                     // Slack says more follow: the answer says how to read on.
                     R"(More messages exist: 2 listed. Pass {"cursor":"page-2"} to read on.)"}},
                   // The reply's author is unknown to Slack: shown by the id, the page stands.
                   {"thread", false, {"Rolled back staging", "U404", "Ann Bell"}},
                   // A failed call says why: the provider's own reason.
                   {"badSince", true, {"since must be a Slack timestamp string"}},
                   // The channel the token may not read is passed over.
                   {"search", false, {"Deploy finished for #web & @bob"}},
                   {"post", false, {"1712449999.000900", "Deploy done & verified"}},
                   {"reply", false, {"Thanks", "1712448000.000100"}},
                   {"refusedPost", true, {"Not found: channel_not_found"}},
               });

    // Bodies are kept in order of arrival and compared whole below. The refused post is among
    // them, because the stub records a request whatever it answers.
    std::vector<std::string> posts;
    for (const auto& seen : m_slack.seen()) {
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + k_slack_token)
            << seen.target;
        // With a start position of 0, rfind matches only at the beginning, so this is a prefix
        // test.
        EXPECT_EQ(seen.target.rfind("/api/", 0), 0U) << seen.target;
        if (method_of(seen) == "chat.postMessage")
            posts.push_back(seen.body);
    }
    // Fixes the form encoding exactly: a space becomes "+", "&" becomes "%26", and thread_ts
    // appears only in the reply. With exactly three entries expected, a second attempt at the
    // refused post would fail the test.
    EXPECT_EQ(posts, (std::vector<std::string>{
                         "channel=C1&text=Deploy+done+%26+verified&unfurl_links=false"
                         "&unfurl_media=false",
                         "channel=C1&text=Thanks&unfurl_links=false&unfurl_media=false"
                         "&thread_ts=1712448000.000100",
                         "channel=C9&text=hello&unfurl_links=false&unfurl_media=false"}));
}

TEST_F(MessengerEndToEnd, TheMeetingToolsAnswerFromFireflies) {
    if (tavrel::testing::mcp_sdk_missing())
        GTEST_SKIP() << "the MCP SDK is not installed under tests/peers (npm ci there)";
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    // Unlike the Slack test this runs the test build, which is told of the loopback endpoint
    // through an environment setting; the configuration's Fireflies section is empty.
    const json::Value report =
        run_client(tavrel::testing::test_server_path(), "fireflies", k_fireflies_key,
                   {"TAVREL_TEST_FIREFLIES_ENDPOINT=" + m_fireflies.url("/graphql")});
    for (const char* tool : {"get_meeting_notes", "search_meeting_notes", "get_meeting_transcript"})
        EXPECT_THAT(tools_of(report), ::testing::Contains(std::string(tool)));
    check_rows(report,
               {
                   {"notes",
                    false,
                    {"Roadmap review", "2024-04-07T00:00:00+00:00", "45 min",
                     "Agreed on the Q3 roadmap.", "Bob drafts the plan", "bob@acme.io, Cy"}},
                   {"search", false, {"Roadmap deep dive"}},
                   {"transcript", false, {"Let us start.", "Ann", "I have the numbers.", "Bob"}},
                   {"missing", true, {"Not found: Meeting transcript not found: nope"}},
               });
    std::vector<std::string> variables;
    for (const auto& seen : m_fireflies.seen()) {
        EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + k_fireflies_key)
            << seen.body;
        auto body = json::parse(seen.body);
        ASSERT_TRUE(body);
        // Parsed and written again, so spacing in the request does not matter, but the order of
        // the keys still does.
        variables.push_back(json::write(*body->find("variables")));
    }
    // One request per call, in the order of the calls. The last entry shows that the unknown id
    // "nope" was really asked of the server and not refused beforehand.
    EXPECT_EQ(variables,
              (std::vector<std::string>{R"({"host_email":"ann@acme.io","limit":5})",
                                        R"({"limit":50,"keyword":"roadmap"})",
                                        R"({"transcriptId":"m1"})", R"({"transcriptId":"nope"})"}));
}

TEST_F(MessengerEndToEnd, TestSlackChecksTheTokenAndItsScopes) {
    const ChildRun run =
        m_home.tavrel("test slack", std::string("TAVREL_SLACK_TOKEN=") + k_slack_token);
    // The token itself is accepted by auth.test; the missing scopes alone make the command fail.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The context's section requires the default scopes.
    const std::string missing =
        "groups:read, groups:history, im:read, im:history, mpim:read, mpim:history, users:read";
    // The list leaves out the three granted scopes. It names groups:read, which the top-level
    // section does not require, so it cannot have come from that section's required_scopes.
    EXPECT_THAT(run.out, HasSubstr("Testing Slack connection...\n"
                                   "  Team: Acme (T1)\n"
                                   "  Authenticated as: U0 (tavrel)\n"
                                   "  Bot ID: B0\n"
                                   "  Scopes: chat:write, channels:read, channels:history\n"
                                   "  Missing scopes: " +
                                   missing +
                                   "\n\n"
                                   "Slack connection failed health check!\n"));
    EXPECT_THAT(run.err, HasSubstr("Slack token is missing required scopes: " + missing));
    const auto seen = m_slack.seen();
    // Stops the test unless there is exactly one request, since the lines below index the first.
    // The target then shows that a base URL ending in "/api/" is joined without a doubled slash.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].target, "/api/auth.test");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + k_slack_token);
}

} // namespace
} // namespace messenger_stub_test

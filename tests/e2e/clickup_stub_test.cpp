// The real program against a loopback stub of ClickUp's API: an official MCP client calls `tavrel
// mcp`'s issue tools (listing, lookup, comments, creation with custom fields, update, links,
// relations, attachments) with a context whose ClickUp section the stub serves.
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/paths.hpp"
#include "support/program_home.hpp"

namespace clickup_stub_test {
namespace {

namespace json = tavrel::codec::json;
using tavrel::testing::CannedReply;
using tavrel::testing::member;
using tavrel::testing::SeenRequest;
using ::testing::HasSubstr;

// The stub's requests are compared with this whole value, so the token must arrive in the
// Authorization header bare, with no scheme word before it.
constexpr const char* k_token = "pk_e2e";
// The query expected when a task is addressed by its custom id, such as DEV-42; the 9 is the
// team_id that SetUp writes. Requests by plain id, such as n42, are routed without it.
const std::string k_custom = "?custom_task_ids=true&team_id=9";

CannedReply json_reply(std::string body, int status = 200) {
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// Builds a task by plain concatenation with no escaping, so the arguments must already be valid
// inside a JSON string. An empty `custom` leaves the custom_id field out altogether, and a
// non-empty `extra` must start with its own comma because it follows the tags array.
std::string task(const std::string& id, const std::string& custom, const std::string& name,
                 const std::string& extra = {}) {
    return R"({"id":")" + id + R"(",)" +
           (custom.empty() ? "" : R"("custom_id":")" + custom + "\",") + R"("name":")" + name +
           R"(","status":{"status":"in progress","type":"custom"},)" +
           R"("url":"https://app.clickup.com/t/)" + id + R"(","tags":[{"name":"backend"}])" +
           extra + "}";
}

// Member order matters here: the handler of m_stub reads m_files and m_updated, so both are
// declared before it and are destroyed after it.
class ClickUpEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.write_config("active_context = \"work\"\n[contexts.work.clickup]\nlist_id = "
                            "\"901\"\nteam_id = \"9\"\n");
    }

    // Routes are prefixes tried from top to bottom, and the first match wins. The comment route
    // therefore has to come before the task lookup: "GET /api/v2/task/n42" is also a prefix of
    // "GET /api/v2/task/n42/comment".
    CannedReply answer(const SeenRequest& seen) const {
        const std::string line = seen.method + " " + seen.target;
        // The file's address is on the stub itself, and size 5 is the length of the "hello" that
        // m_files serves. The dependency says that n7 depends on n42, which the relations case
        // must report as n42 blocking CU-n7.
        const std::string with_file =
            R"(,"attachments":[{"id":"att1","title":"spec.txt","url":")" +
            m_stub.url("/files/spec.txt") +
            R"(","size":5}],"dependencies":[{"task_id":"n7","depends_on":"n42","type":0}])";
        // Set before dev42 is built, so the reply to the PUT itself already carries the new title,
        // as does each later read.
        if (line.starts_with("PUT /api/v2/task/n42"))
            m_updated = true;
        const std::string dev42 =
            task("n42", "DEV-42", m_updated ? "Login fails on Safari" : "Login fails", with_file);
        auto starts = [&](const std::string& prefix) { return line.starts_with(prefix); };
        // Both tasks come back whatever the query asks for. n7 has no custom id, which is why the
        // expected texts call it CU-n7.
        if (starts("GET /api/v2/list/901/task?"))
            return json_reply(R"({"tasks":[)" + dev42 + "," + task("n7", "", "Export is slow") +
                              "]}");
        if (starts("GET /api/v2/task/DEV-42/comment") || starts("GET /api/v2/task/n42/comment"))
            return json_reply(
                R"({"comments":[{"id":"c1","comment_text":"Reproduced","date":"1000",)"
                R"("user":{"id":5,"username":"ann"}}]})");
        if (starts("POST /api/v2/task/DEV-42/comment" + k_custom))
            return json_reply(R"({"id":"c9","date":1000})");
        // DEV-42 is found only with the custom-id query right behind it; without that the request
        // falls through to the 599 at the end.
        if (starts("GET /api/v2/task/DEV-42" + k_custom) || starts("GET /api/v2/task/n42"))
            return json_reply(dev42);
        if (starts("GET /api/v2/task/DEV-43" + k_custom))
            return json_reply(task("n43", "DEV-43", "Export fails"));
        if (starts("POST /api/v2/list/901/task"))
            return json_reply(task("n43", "DEV-43", "Export fails"));
        if (starts("POST /api/v2/task/n43/field/cf1"))
            return json_reply("{}");
        if (starts("PUT /api/v2/task/n42"))
            return json_reply(dev42);
        if (starts("POST /api/v2/task/n7/dependency"))
            return json_reply("{}");
        // A success with no body at all, so the unlink has to succeed without any JSON to read.
        if (starts("DELETE /api/v2/task/n42/link/n7"))
            return CannedReply{204, {}, ""};
        // A download starts on the service's own origin, which sends it on to where the file is
        // kept (ClickUp's file hosts stand in for themselves on https alone).
        if (starts("GET /files/spec.txt"))
            return CannedReply{302, {{"Location", m_files.url("/spec.txt")}}, ""};
        if (starts("POST /api/v2/task/n42/attachment"))
            return json_reply(R"({"url":"https://attachments.example/n42/notes.txt"})");
        // An unexpected request gets a status that no route uses, and the body names the method
        // and target that found no match.
        return CannedReply{599, {}, "no route for " + line};
    }

    // Set once the update's PUT arrived: the task reads back with its new title.
    mutable std::atomic<bool> m_updated{false};
    // A server of its own, so the redirect leads to another origin and the requests that reach it
    // are recorded apart from the stub's.
    tavrel::testing::LoopbackServer m_files{[](const SeenRequest&) {
        return CannedReply{200, {}, "hello"};
    }};
    tavrel::testing::LoopbackServer m_stub{
        [this](const SeenRequest& seen) { return answer(seen); }};
    tavrel::testing::ProgramHome m_home{"clickup-stub"};
};

TEST_F(ClickUpEndToEnd, TheMcpToolsAnswerFromTheStub) {
    if (tavrel::testing::mcp_sdk_missing())
        GTEST_SKIP() << "the MCP SDK is not installed under tests/peers (npm ci there)";
    const auto run = m_home.script("clickup_stub.mjs", {k_token, m_stub.url("/api/v2")});
    ASSERT_TRUE(run.report) << run.failure;
    const json::Value& report = *run.report;
    if (std::getenv("TAVREL_E2E_PRINT"))
        std::cerr << json::write(report) << "\n";

    struct Row {
        const char* name;
        std::vector<std::string> holds;
    };
    // Each name is a case in the script's report, and each part must occur somewhere in that
    // case's text; the order of the parts is not checked.
    const Row rows[] = {
        {"issues", {"DEV-42", "Login fails", "CU-n7", "Export is slow", "backend"}},
        {"searched", {"DEV-42"}},
        {"issue", {"DEV-42", "Login fails", "Reproduced"}},
        {"comments", {"c1", "Reproduced", "ann"}},
        {"comment", {"c9"}},
        {"create", {"DEV-43", "Export fails"}},
        {"update", {"DEV-42", "Login fails on Safari"}},
        {"link", {"DEV-42", "CU-n7"}},
        {"unlink", {"CU-n42", "CU-n7"}},
        {"relations", {"blocks", "CU-n7"}},
        {"assets", {"att1", "spec.txt"}},
        // Kept in the attachment cache, whose file holds the bytes.
        {"download", {"\"success\": true", "\"size\": 5", "att1"}},
        {"upload", {"https://attachments.example/n42/notes.txt"}},
    };
    const json::Value& cases = member(report, "cases");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = tavrel::testing::answer_text(cases, row.name, false);
        for (const auto& part : row.holds)
            EXPECT_THAT(text, HasSubstr(part));
    }
    // The download case's text is itself a JSON document inside the report, so it is parsed a
    // second time to reach local_path.
    auto downloaded = json::parse(member(member(cases, "download"), "text").as_string());
    ASSERT_TRUE(downloaded);
    const json::Value& local_path = member(*downloaded, "local_path");
    ASSERT_TRUE(local_path.is_string());
    // Reading the file back shows that the redirect was followed to the end. It has to happen
    // while m_home still exists, since the cache belongs to that home.
    EXPECT_EQ(tavrel::testing::read_file(local_path.as_string()), "hello");
    // The stub's listing does not filter, so a search answered from it must drop n7 on the
    // program's side.
    EXPECT_THAT(std::string(member(member(cases, "searched"), "text").as_string()),
                ::testing::Not(HasSubstr("CU-n7")));

    // Every request carried the token; the file host never saw it. The custom fields were set
    // once, after the creation, and never travelled in its body.
    std::vector<std::string> writes;
    for (const auto& seen : m_stub.seen()) {
        EXPECT_EQ(seen.header("Authorization"), k_token) << seen.target;
        if (seen.method != "GET")
            writes.push_back(seen.method + " " + seen.target);
        // The whole target is compared here, unlike the prefix match in the routes, so only the
        // creation itself is checked for the field.
        if (seen.target == "/api/v2/list/901/task" && seen.method == "POST") {
            EXPECT_EQ(seen.body.find("cf1"), std::string::npos) << seen.body;
        }
        if (seen.method == "PUT") {
            // An exact match: the update sends the two changed fields, in this order, and nothing
            // else of the task.
            EXPECT_EQ(seen.body, R"({"name":"Login fails on Safari","status":"In Progress"})");
        }
    }
    // Compared in order and in full, so a repeated, missing or reordered write fails. The comment
    // goes out under the custom id and the update under n42, while the new link is written on n7,
    // the task that depends on the other.
    EXPECT_EQ(writes, (std::vector<std::string>{
                          "POST /api/v2/task/DEV-42/comment" + k_custom,
                          "POST /api/v2/list/901/task",
                          "POST /api/v2/task/n43/field/cf1",
                          "PUT /api/v2/task/n42",
                          "POST /api/v2/task/n7/dependency",
                          "DELETE /api/v2/task/n42/link/n7",
                          "POST /api/v2/task/n42/attachment",
                      }));
    // Exactly one request for one download; the assertion also stops the test before the index
    // below could run past an empty list.
    ASSERT_EQ(m_files.seen().size(), 1U);
    // nullopt means that the header was absent, not merely empty: the token was dropped when the
    // redirect left the stub's origin.
    EXPECT_EQ(m_files.seen()[0].header("Authorization"), std::nullopt);
}

} // namespace
} // namespace clickup_stub_test

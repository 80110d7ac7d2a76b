// The real program against a loopback stub of a self-hosted Jira server with the Structure
// add-on: an official MCP client calls `tavrel mcp`'s Structure tools with a context whose Jira
// section points at the stub, and each request the tools send is checked as the stub saw it.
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

namespace jira_structure_test {
namespace {

namespace json = tavrel::codec::json;
using tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;
using tavrel::testing::SeenRequest;

constexpr const char* k_token = "jira-pat";
// The `/jira` prefix is the context path that `SetUp` puts in the configured URL. That URL ends in
// a slash, so a client that joined paths carelessly would send `/jira//rest/...` and match none of
// the answers below.
const std::string k_root = "/jira/rest/structure/2.0";

// Takes the body by value so that it can be moved into the reply. The status stays 200 unless a
// caller passes another.
CannedReply json_reply(std::string body, int status = 200) {
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The add-on's answers in its documented shapes, by method and path.
CannedReply structure_answer(const SeenRequest& request) {
    // The target includes the query string, and each comparison below is exact. `GET
    // .../view?structureId=12` finds its answer, while the same path with another query or method
    // falls through to the 404 page.
    const std::string call = request.method + " " + request.target;
    if (call == "GET " + k_root + "/structure")
        return json_reply(R"({"structures":[{"id":12,"name":"Roadmap","description":"Q1 plan"}]})");
    // `depths` runs parallel to `rows`: 0,1,1 puts rows 102 and 103 one level below folder 101.
    // The later add, move and remove calls use these row ids, and the add sends version 7 back as
    // `forestVersion`.
    if (call == "POST " + k_root + "/forest/12/spec")
        return json_reply(R"({"version":7,"totalCount":3,"depths":[0,1,1],"rows":[
            {"id":101,"itemType":"com.almworks.jira.structure:type-folder","itemId":"f1"},
            {"id":102,"itemType":"issue","itemId":"PROJ-1"},
            {"id":103,"itemType":"issue","itemId":"PROJ-2"}]})");
    if (call == "PUT " + k_root + "/forest/12/item")
        return json_reply(R"({"version":8,"rows":[{"id":104},{"id":105}]})");
    // The reply holds a version and no rows, so the `affected_count` of 2 expected for the move
    // cannot be read from it; the request names two rows, 103 and 102.
    if (call == "POST " + k_root + "/forest/12/move")
        return json_reply(R"({"version":9})");
    // A 204 has no body, so the remove tool has to report success without any JSON to parse.
    if (call == "DELETE " + k_root + "/forest/12/item/103")
        return CannedReply{204, {}, ""};
    if (call == "POST " + k_root + "/value")
        return json_reply(R"({"values":[{"rowId":102,"columnId":"summary","value":"Login"},
            {"rowId":101,"columnId":"p","value":0.5},{"rowId":102,"columnId":"p","value":1}]})");
    if (call == "GET " + k_root + "/view?structureId=12")
        return json_reply(R"({"views":[{"id":3,"name":"Default","structureId":12,
            "columns":[{"id":"c1","field":"summary","width":250}]}]})");
    if (call == "POST " + k_root + "/view")
        return json_reply(R"({"id":4,"name":"Sprint board","structureId":12,"groupBy":"status",
            "columns":[{"id":"c9","field":"summary","width":300}]})");
    if (call == "POST " + k_root + "/structure")
        return json_reply(R"({"id":13,"name":"Release 2"})");
    // Jira's own page for a path nothing serves: what a server without the add-on answers.
    return CannedReply{
        404,
        {{"Content-Type", "text/html;charset=UTF-8"}},
        "<!DOCTYPE html><html><title>Oops, you've found a dead link.</title></html>"};
}

// Each test gets its own stub and home. The stub is declared first, so it is listening before
// `SetUp` writes its address into the configuration, and it is destroyed after the home.
class JiraStructureEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // A self-hosted server under a context path, in the context the server starts in.
        m_home.write_config("active_context = \"work\"\n[contexts.work.jira]\nurl = \"" +
                            m_stub.url("/jira/") +
                            "\"\nproject_key = \"PROJ\"\nemail = \"ann@example.com\"\n");
    }

    // The handler keeps no state: a reply depends on the request alone, so the forest reads the
    // same even after rows are added or removed.
    LoopbackServer m_stub{&structure_answer};
    tavrel::testing::ProgramHome m_home{"jira-structure"};
};

TEST_F(JiraStructureEndToEnd, TheStructureToolsReachTheContextsJiraServer) {
    if (tavrel::testing::mcp_sdk_missing())
        GTEST_SKIP() << "the MCP SDK is not installed under tests/peers (npm ci there)";
    const auto client = m_home.script("jira_structure.mjs", {k_token});
    // Has to be fatal, because the next line dereferences the report.
    ASSERT_TRUE(client.report) << client.failure;
    const json::Value& report = *client.report;

    tavrel::testing::expect_tools_listed(
        report, {"get_structures", "get_structure_forest", "add_structure_rows",
                 "move_structure_rows", "remove_structure_row", "get_structure_values",
                 "get_structure_views", "save_structure_view", "create_structure"});

    // Each row gives the case's name in the report, whether the answer must be an error, and texts
    // it must hold. `missingAddOn` asks for structure 99, which the stub does not know, and so
    // gets the HTML 404.
    const tavrel::testing::AnswerCase rows[] = {
        {"structures", false, {"Roadmap", "Q1 plan", "12"}},
        {"forest", false, {"\"version\": 7", "PROJ-1", "PROJ-2", "f1", "101"}},
        {"add", false, {"\"version\": 8", "\"affected_count\": 2"}},
        {"move", false, {"\"version\": 9", "\"affected_count\": 2"}},
        {"remove", false, {"Row 103 removed from structure 12"}},
        {"values", false, {"Login", "0.5", "\"row_id\": 101"}},
        {"views", false, {"Default", "summary", "250"}},
        {"saveView", false, {"Sprint board", "status", "300"}},
        {"create", false, {"Release 2", "13"}},
        {"missingAddOn",
         true,
         {"Structure API endpoint not found (HTTP 404)", "may not be installed"}},
    };
    // Runs on the answers' texts to make sure that the HTML page's wording does not leak into what
    // the agent reads; the tool has to put its own explanation in its place.
    tavrel::testing::expect_answers(report, rows, [](const std::string& text) {
        EXPECT_EQ(text.find("dead link"), std::string::npos) << text;
    });

    // Every request, in order, with the token of the shared key and the bodies the tools built.
    std::vector<std::string> calls;
    for (const auto& seen : m_stub.seen()) {
        // The configuration also sets an email, yet the token must go out as a bearer token and
        // not as basic credentials built from the two.
        EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + k_token) << seen.target;
        EXPECT_EQ(seen.header("Content-Type"), "application/json") << seen.target;
        // The separating space is added only when there is a body, so a bodiless call reads `GET
        // /jira/rest/structure/2.0/structure` with nothing trailing.
        calls.push_back(seen.method + " " + seen.target + (seen.body.empty() ? "" : " ") +
                        seen.body);
    }
    // Compares whole strings in order, so a retry, an extra lookup or a different key order inside
    // a JSON body fails the test. The last entry is the request for structure 99, sent once and
    // not repeated after its 404.
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "GET " + k_root + "/structure",
                  "POST " + k_root + R"(/forest/12/spec {"limit":200})",
                  "PUT " + k_root +
                      R"(/forest/12/item {"rows":[{"itemId":"PROJ-4"},{"itemId":"PROJ-5",)"
                      R"("itemType":"issue"}],"under":101,"forestVersion":7})",
                  "POST " + k_root + R"(/forest/12/move {"rowIds":[103,102],"after":101})",
                  "DELETE " + k_root + "/forest/12/item/103",
                  "POST " + k_root +
                      R"(/value {"structureId":12,"rows":[101,102],"columns":[{"field":"summary"},)"
                      R"({"id":"p","formula":"progress"}]})",
                  "GET " + k_root + "/view?structureId=12",
                  "POST " + k_root +
                      R"(/view {"structureId":12,"name":"Sprint board","columns":[{"field":)"
                      R"("summary","width":300}],"groupBy":"status"})",
                  "POST " + k_root + R"(/structure {"name":"Release 2"})",
                  "POST " + k_root + R"(/forest/99/spec {"limit":200})",
              }));
}

} // namespace
} // namespace jira_structure_test

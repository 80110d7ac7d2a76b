// The real server end to end: an official MCP client lists and calls built-in tools of the test
// build, whose scripted GitHub and Slack providers log what reached them. The answer texts are
// golden (tests/fixtures/e2e/sdk_tools.json; regenerate with
// `TAVREL_UPDATE_GOLDEN=1 build/tests/e2e/tavrel_e2e_tests`), the provider calls a table here.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "codec/json.hpp"
#include "core/version.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/script_report.hpp"

namespace sdk_tools_test {
namespace {

namespace fs = std::filesystem;
namespace json = tavrel::codec::json;

const fs::path k_golden = tavrel::testing::fixtures_dir() / "e2e" / "sdk_tools.json";

bool updating_golden() {
    const char* flag = std::getenv("TAVREL_UPDATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}

// Every call goes to one server session, in order.
class SdkTools : public tavrel::testing::ScriptReportTest {
  protected:
    SdkTools() : ScriptReportTest("sdk_tools.mjs", "the MCP SDK") {}

    const json::Value& cases() const { return *m_report->find("cases"); }
    const json::Value& one_case(const std::string& name) const {
        static const json::Value none;
        const json::Value* found = cases().find(name);
        EXPECT_NE(found, nullptr) << "no case " << name;
        return found ? *found : none;
    }
};

// A logged line in the table's form: "{provider}/{context} {op} {arguments}".
std::string call_text(const json::Value& line) {
    const auto text = [&](const char* key) {
        const json::Value* v = line.find(key);
        return v && v->is_string() ? v->as_string() : std::string("?");
    };
    const json::Value* args = line.find("args");
    return text("provider") + "/" + text("context") + " " + text("op") + " " +
           (args ? json::write(*args) : std::string("?"));
}

TEST_F(SdkTools, TheServerOffersTheCategoriesOfTheContextsProviders) {
    EXPECT_EQ(json::write(*m_report->find("server")),
              std::string(R"({"name":"tavrel-mcp","version":")") +
                  std::string(tavrel::core::version()) + R"("})");
    std::vector<std::string> names;
    for (const auto& tool : m_report->find("tools")->as_array())
        names.push_back(tool.as_string());
    const auto offered = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    struct Row {
        const char* tool;
        bool offered;
    };
    const Row rows[] = {
        // Issue tracker: any issue provider.
        {"get_issues", true},
        {"get_issue", true},
        {"create_issue", true},
        {"add_issue_comment", true},
        // Git repository: GitHub is a code host.
        {"get_merge_requests", true},
        {"get_pipeline", true},
        {"get_job_logs", true},
        // Messenger: the context's Slack.
        {"get_messenger_chats", true},
        {"send_message", true},
        // The context tools are always there.
        {"list_contexts", true},
        // Jira Structure needs Jira, meeting notes a meeting provider, and the asset writes the
        // provider's attachment rights, which the scripted GitHub does not grant.
        {"get_structures", false},
        {"get_structure_forest", false},
        {"get_meeting_notes", false},
        {"upload_asset", false},
        {"delete_asset", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(offered(row.tool), row.offered) << row.tool;
}

TEST_F(SdkTools, SwitchingToAContextWithoutAMessengerDropsTheMessengerTools) {
    std::vector<std::string> before;
    for (const auto& tool : m_report->find("tools")->as_array())
        if (tool.as_string() != "get_messenger_chats" && tool.as_string() != "get_chat_messages" &&
            tool.as_string() != "search_chat_messages" && tool.as_string() != "send_message")
            before.push_back(tool.as_string());
    std::vector<std::string> after;
    for (const auto& tool : m_report->find("toolsAfterSwitch")->as_array())
        after.push_back(tool.as_string());
    EXPECT_EQ(after, before);
}

TEST_F(SdkTools, EachProviderIsBuiltOnceWithTheSecretOfItsKey) {
    std::vector<std::string> built;
    for (const auto& line : m_report->find("startup")->as_array())
        built.push_back(json::write(line));
    // In context name order. Work's GitHub secret comes from the context's own key, which wins
    // over the shared one that home's GitHub and the Slack of work are given.
    const std::vector<std::string> expected = {
        R"({"event":"built","kind":"github","context":"home","secret":"ghp-shared-token","repo":"octo/two"})",
        R"({"event":"built","kind":"github","context":"work","secret":"ghp-work-token","repo":"octo/one"})",
        R"({"event":"built","kind":"slack","context":"work","secret":"xoxb-shared-token"})",
    };
    EXPECT_EQ(built, expected);
}

TEST_F(SdkTools, EachToolReachesItsProviderOperationWithTheArgumentsMapped) {
    struct Row {
        const char* name;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"issuesOpen",
         {R"(github/work get_issues [{"state":"open","sort_by":"created_at","limit":5}])"}},
        // The tool's default limit reaches the provider.
        {"issuesClosed", {R"(github/work get_issues [{"state":"closed","limit":20}])"}},
        // Comments and relations are asked for by default; the relations GitHub declines.
        {"issue",
         {R"(github/work get_issue ["gh#1"])", R"(github/work get_comments ["gh#1"])",
          R"(github/work get_issue_relations ["gh#1"])"}},
        {"issueAlone", {R"(github/work get_issue ["gh#2"])"}},
        {"issueMissing", {R"(github/work get_issue ["gh#404"])"}},
        {"createIssue",
         {R"(github/work create_issue [{"title":"Empty config aborts the server",)"
          R"("description":"Seen again after the upgrade.","labels":["bug","regression"],)"
          R"("assignees":["bob"],"components":[],"markdown":true}])"}},
        {"issueComment", {R"(github/work add_comment ["gh#1","Verified the fix on main."])"}},
        {"mergeRequests",
         {R"(github/work get_merge_requests [{"state":"open","author":"bob","limit":20}])"}},
        {"pipeline",
         {R"(github/work get_pipeline [{"mr_key":"pr#10","include_failed_logs":true}])"}},
        {"messengerChats", {R"(slack/work get_chats [{"search":"dep","include_inactive":false}])"}},
        {"sendMessage",
         {R"(slack/work send_message [{"chat_id":"C02","text":"Run 9001 failed in unit-tests.",)"
          R"("thread_id":"1765781000.000200","attachments":0}])"}},
        {"messengerDeclines", {R"(slack/work get_messages [{"chat_id":"C01","limit":10}])"}},
        // Refused before any provider operation.
        {"refusedArguments", {}},
        // After the switch the other context's provider takes the calls.
        {"switchContext", {}},
        {"homeIssues", {R"(github/home get_issues [{"limit":20}])"}},
        {"homeMessenger", {}},
    };
    for (const auto& row : rows) {
        const json::Value* calls = one_case(row.name).find("calls");
        ASSERT_NE(calls, nullptr) << row.name;
        std::vector<std::string> got;
        for (const auto& line : calls->as_array())
            got.push_back(call_text(line));
        EXPECT_EQ(got, row.calls) << row.name;
    }
}

TEST_F(SdkTools, RefusedArgumentsComeBackAsAnErrorResultNamingTheTool) {
    const json::Value& refused = one_case("refusedArguments");
    ASSERT_TRUE(refused.find("isError") && refused.find("text"));
    EXPECT_TRUE(refused.find("isError")->as_bool());
    EXPECT_EQ(refused.find("text")->as_string(),
              "Invalid data: invalid get_issues params: 'limit': invalid type: string \"five\", "
              "expected a whole number from 1 to 100");
}

TEST_F(SdkTools, EveryAnswerMatchesTheGoldenText) {
    json::Object answers;
    for (const auto& member : cases().as_object()) {
        json::Object answer;
        answer.append("tool", *member.value.find("tool"));
        answer.append("isError", *member.value.find("isError"));
        answer.append("text", *member.value.find("text"));
        answers.append(member.key, std::move(answer));
    }
    const std::string rendered = json::write_pretty(json::Value(std::move(answers))) + "\n";
    if (updating_golden()) {
        fs::create_directories(k_golden.parent_path());
        std::ofstream(k_golden, std::ios::binary) << rendered;
    }
    ASSERT_TRUE(fs::exists(k_golden))
        << "no golden file; create it with TAVREL_UPDATE_GOLDEN=1 " << k_golden;
    const json::Value golden = tavrel::testing::parse_json(tavrel::testing::read_file(k_golden));
    const json::Value got = tavrel::testing::parse_json(rendered);
    ASSERT_TRUE(golden.is_object());
    // Case by case, so a difference names its call.
    std::vector<std::string> golden_names;
    for (const auto& member : golden.as_object()) {
        golden_names.push_back(member.key);
        const json::Value* answer = got.find(member.key);
        ASSERT_NE(answer, nullptr) << member.key;
        EXPECT_EQ(json::write(*answer->find("isError")), json::write(*member.value.find("isError")))
            << member.key;
        EXPECT_EQ(answer->find("text")->as_string(), member.value.find("text")->as_string())
            << member.key;
    }
    std::vector<std::string> got_names;
    for (const auto& member : got.as_object())
        got_names.push_back(member.key);
    EXPECT_EQ(got_names, golden_names);
}

} // namespace
} // namespace sdk_tools_test

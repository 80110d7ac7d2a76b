// The dispatcher's frame: the name table, unknown names, the reading ways with their exact error
// texts, and provider errors passed on unchanged.
#include "executor/executor.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "codec/text_list.hpp"
#include "core/comment.hpp"
#include "core/listing.hpp"
#include "executor/argument_shape.hpp"
#include "executor/decoders.hpp"
#include "executor/dispatch_support.hpp"
#include "executor/params.hpp"
#include "support/fake_providers.hpp"

namespace executor_test {
namespace {

using tavrel::core::CoreError;
using tavrel::testing::dispatch;
using tavrel::testing::error_text;
using tavrel::testing::FakeProvider;
using tavrel::testing::json_of;
using tavrel::testing::run_sync;
namespace executor = tavrel::executor;

// A tool run by the dispatch of its category, each category with a fake of its own.
struct Fakes {
    // All three are held together so that a tool can be run without knowing its kind, and so that
    // a call landing on the wrong provider shows up in that provider's script.
    FakeProvider provider;
    tavrel::testing::FakeMeetingNotes meetings;
    tavrel::testing::FakeMessenger messenger;
};

tavrel::core::Result<executor::ToolOutput>
run_by_category(const tavrel::catalog::BaseToolDefinition& tool, executor::JsonArguments args,
                Fakes& fakes) {
    // Every category other than the two named goes to execute_tool, so a new category with a
    // provider of its own needs a case here; otherwise its tools would be answered as unknown. The
    // fakes are passed by reference and outlive the call, since run_sync runs it to its end.
    switch (tool.category) {
    case tavrel::catalog::ToolCategory::MeetingNotes:
        return run_sync(executor::execute_meeting_tool(tool.name, args, fakes.meetings));
    case tavrel::catalog::ToolCategory::Messenger:
        return run_sync(executor::execute_messenger_tool(tool.name, args, fakes.messenger));
    default:
        return run_sync(executor::execute_tool(tool.name, args, fakes.provider));
    }
}

// What a tool answers to `args`: its error text, if any, and every call it asked the fakes for.
std::string answer_of(const tavrel::catalog::BaseToolDefinition& tool,
                      executor::JsonArguments args) {
    // A fresh, unscripted set for each answer: no call of an earlier run can leak into the text,
    // and two runs of the same tool with equal arguments give equal text.
    Fakes fakes;
    std::string seen = error_text(run_by_category(tool, args, fakes));
    // Each script adds its calls in the order they were made, provider first, then meetings, then
    // messenger. Only the operation's name goes into the text, which reads for instance "<error>;
    // asked get_issues"; without any "asked" the call ended before a provider was reached.
    for (const auto* script :
         {&fakes.provider.script, &fakes.meetings.script, &fakes.messenger.script})
        for (const auto& call : script->calls())
            seen += "; asked " + call.op;
    return seen;
}

// The tools answered by execute_tool alone; those of the meeting and messenger dispatches are
// listed where they are tested. A tool added to the dispatch table has to be added here too, and
// the count in the first test raised with it.
const std::vector<std::string> k_all_tools = {"get_issues",
                                              "get_issue",
                                              "get_issue_comments",
                                              "get_issue_relations",
                                              "get_available_statuses",
                                              "get_users",
                                              "create_issue",
                                              "update_issue",
                                              "get_epics",
                                              "create_epic",
                                              "update_epic",
                                              "link_issues",
                                              "unlink_issues",
                                              "add_issue_comment",
                                              "create_merge_request_comment",
                                              "get_merge_requests",
                                              "get_merge_request",
                                              "get_merge_request_discussions",
                                              "get_merge_request_diffs",
                                              "update_merge_request",
                                              "create_merge_request",
                                              "get_pipeline",
                                              "get_job_logs",
                                              "get_assets",
                                              "upload_asset",
                                              "download_asset",
                                              "delete_asset",
                                              "get_structures",
                                              "get_structure_forest",
                                              "add_structure_rows",
                                              "move_structure_rows",
                                              "remove_structure_row",
                                              "get_structure_values",
                                              "get_structure_views",
                                              "save_structure_view",
                                              "create_structure"};

TEST(ExecutorNames, EveryToolOfTheTableIsKnownAndNoOther) {
    // Pins the length of the list itself, so that a name dropped from it by mistake does not
    // quietly shrink what the tests cover.
    ASSERT_EQ(k_all_tools.size(), 36u);
    for (const auto& tool : k_all_tools) {
        EXPECT_TRUE(executor::is_dispatch_tool(tool)) << tool;
        FakeProvider provider;
        // Whatever the arm makes of null arguments, it is not the unknown-tool answer.
        auto result = dispatch(tool, "null", provider);
        // error_text gives "ok" for a success, which passes as well: a tool may accept null
        // arguments or refuse them in any words but these.
        EXPECT_EQ(error_text(result).find("unknown tool"), std::string::npos) << tool;
    }
}

// A name that is no tool at all is told the one it was most likely meant for; a tool another
// handler answers gets no such guess.
TEST(ExecutorNames, NamesOutsideTheTableAreNotFoundWithoutAnyCall) {
    // The suffix is compared as part of the whole message, so a wrong guess fails, and so does a
    // guess where none is expected.
    const std::string issue = ". Did you mean get_issue?";
    // Names are matched exactly: a space at either end or a capital letter already makes a name
    // unknown, and such slips get the guess, as do a missing letter and a prefix.
    // "get_meeting_notes" and "send_message" belong to other dispatches and get none; neither do
    // the empty name and "frobnicate", which is close to nothing, nor "GET_ISSUES".
    const std::vector<std::pair<std::string, std::string>> names = {
        {"get_Issue", issue},      {"get_issue ", issue},
        {" get_issue", issue},     {"", ""},
        {"list_contexts", ""},     {"get_meeting_notes", ""},
        {"send_message", ""},      {"GET_ISSUES", ""},
        {"mcp__get_issue", issue}, {"get_isue", issue},
        {"frobnicate", ""}};
    for (const auto& [name, nearest] : names) {
        FakeProvider provider;
        // The arguments would do for get_issue, so the refusal can only come from the name, and
        // the empty script below shows that the guess is merely offered and not run.
        auto result = dispatch(name, R"({"key":"A"})", provider);
        ASSERT_FALSE(result) << name;
        EXPECT_TRUE(result.error().is(CoreError::Kind::NotFound)) << name;
        EXPECT_EQ(result.error().message(), "unknown tool: " + name + nearest);
        EXPECT_EQ(result.error().to_string(), "Not found: unknown tool: " + name + nearest);
        EXPECT_TRUE(provider.script.calls().empty()) << name;
        EXPECT_FALSE(executor::is_dispatch_tool(name)) << name;
    }
}

// A name of megabytes is no slip: it is quoted by its start and size, as the log quotes it, and
// compared with no tool's.
TEST(ExecutorNames, ALongNameIsQuotedByItsStartAndSize) {
    // 30 << 20 is 31457280, and the nine letters of "get_issue" make it 31457289, the size in the
    // message. The quoted start is 200 bytes: those nine and 191 of the "x". The three escaped
    // bytes are the UTF-8 form of the ellipsis.
    const std::string name = "get_issue" + std::string(std::size_t{30} << 20, 'x');
    FakeProvider provider;
    auto result = dispatch(name, R"({"key":"A"})", provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "unknown tool: get_issue" + std::string(191, 'x') + "\xE2\x80\xA6 (31457289 bytes)");
}

// Each tool is known to the dispatch of its own provider kind and to no other, so that a row
// with the wrong handler shows.
TEST(ExecutorNames, EachToolIsKnownToTheDispatchOfItsProviderKindOnly) {
    enum class Kind { provider, meeting, messenger };
    std::vector<std::pair<std::string, Kind>> cases;
    for (const auto& tool : k_all_tools)
        cases.emplace_back(tool, Kind::provider);
    // These seven names are written out because k_all_tools holds the issue provider's tools
    // alone.
    for (const char* tool : {"get_meeting_notes", "get_meeting_transcript", "search_meeting_notes"})
        cases.emplace_back(tool, Kind::meeting);
    for (const char* tool :
         {"get_messenger_chats", "get_chat_messages", "search_chat_messages", "send_message"})
        cases.emplace_back(tool, Kind::messenger);
    // Kind and text are both required. A known tool given null may also fail, for its arguments or
    // for lack of support, and that must not be taken for an unknown name.
    const auto unknown = [](const auto& result, const std::string& text) {
        return !result && result.error().is(CoreError::Kind::NotFound) &&
               result.error().message() == text;
    };
    // Every name is put to all three dispatches. Comparing two booleans tests both directions at
    // once: a meeting tool must not be unknown to the meeting dispatch, and any other tool must be
    // unknown there.
    for (const auto& [tool, kind] : cases) {
        tavrel::testing::FakeMeetingNotes meetings;
        tavrel::testing::FakeMessenger messenger;
        const auto null = json_of("null");
        EXPECT_EQ(executor::is_dispatch_tool(tool), kind == Kind::provider) << tool;
        EXPECT_EQ(unknown(run_sync(executor::execute_meeting_tool(tool, null, meetings)),
                          "unknown meeting tool: " + tool),
                  kind != Kind::meeting)
            << tool;
        EXPECT_EQ(unknown(run_sync(executor::execute_messenger_tool(tool, null, messenger)),
                          "unknown messenger tool: " + tool),
                  kind != Kind::messenger)
            << tool;
    }
}

// The arm reached, by the first provider operation it calls (the fake answers "unsupported").
TEST(ExecutorNames, EachArmCallsItsOperation) {
    struct Case {
        const char* tool;
        const char* args;
        const char* op;
    };
    // The arguments are the least each tool accepts, so that the call gets past the reading and
    // reaches the provider. The tool and the operation often differ in name: get_epics asks
    // get_issues, create_epic asks create_issue, and get_merge_request_diffs asks get_diffs.
    const Case cases[] = {
        {"get_issues", "{}", "get_issues"},
        {"get_issue", R"({"key":"A-1"})", "get_issue"},
        {"get_issue_comments", R"({"key":"A-1"})", "get_comments"},
        {"get_issue_relations", R"({"key":"A-1"})", "get_issue_relations"},
        {"get_available_statuses", "null", "get_statuses"},
        {"get_users", "null", "get_users"},
        {"create_issue", R"({"title":"t"})", "create_issue"},
        {"update_issue", R"({"key":"A-1"})", "update_issue"},
        {"get_epics", "null", "get_issues"},
        {"create_epic", R"({"title":"t"})", "create_issue"},
        {"link_issues", R"(["A","B","blocks"])", "link_issues"},
        {"unlink_issues", R"(["A","B","blocks"])", "unlink_issues"},
        {"add_issue_comment", R"({"key":"A","body":"b"})", "add_comment"},
        {"create_merge_request_comment", R"({"key":"mr#1","body":"b"})",
         "add_merge_request_comment"},
        {"get_merge_requests", "{}", "get_merge_requests"},
        {"get_merge_request", R"({"key":"mr#1"})", "get_merge_request"},
        {"get_merge_request_discussions", R"({"key":"mr#1"})", "get_discussions"},
        {"get_merge_request_diffs", R"({"key":"mr#1"})", "get_diffs"},
        {"get_pipeline", "{}", "get_pipeline"},
        {"get_structures", "null", "get_structures"},
    };
    for (const auto& c : cases) {
        // The fake is given a name so that the error can be seen to carry the provider it came
        // from.
        FakeProvider provider("p1");
        auto result = dispatch(c.tool, c.args, provider);
        ASSERT_FALSE(result) << c.tool;
        EXPECT_TRUE(result.error().is(CoreError::Kind::ProviderUnsupported)) << c.tool;
        EXPECT_EQ(result.error().provider(), "p1");
        EXPECT_EQ(result.error().operation(), c.op) << c.tool;
        // front() of an empty list is undefined, so the list is asserted first. Only the first
        // call is compared; an arm may go on to others.
        ASSERT_FALSE(provider.script.calls().empty()) << c.tool;
        EXPECT_EQ(provider.script.calls().front().op, c.op) << c.tool;
    }
}

// Shared by two tests that use `text` differently: the first compares it with the whole message,
// the chunk test takes it as a prefix and adds the reason itself.
struct Refusal {
    const char* tool;
    const char* args;
    const char* text;
};

// Unreadable arguments end the call before any provider operation, with the reading way's text.
TEST(ExecutorArguments, RefusedArgumentsHaveExactTexts) {
    // Tools with a key of their own say "missing 'key' parameter" for faults of the key or of the
    // arguments as a whole, and "invalid <tool> params" for the rest. A fault is reported under
    // the argument's main name, so max_results appears as 'maxResults'. Whole numbers must be
    // written as such: 10.0 and 1e3 are refused as floating point. 4294967296 is 2^32, one more
    // than 32 bits hold. `chunk` is missing from the lists of array elements because it has no
    // place there and is read by name only.
    const Refusal cases[] = {
        // key read
        {"get_issue_comments", "null",
         "missing 'key' parameter: invalid type: null, expected an object of arguments"},
        {"get_issue_relations", "{}", "missing 'key' parameter: missing field `key` (a string)"},
        // Another argument at fault is named, and the key's message left for the key's faults.
        {"get_issue_comments", R"({"key":"A","budget":-1})",
         "invalid get_issue_comments params: 'budget': invalid value: integer `-1`, expected a "
         "whole number of at least 0"},
        {"get_issue_comments", R"({"key":"A","chunk":"2"})",
         "invalid get_issue_comments params: 'chunk': invalid type: string \"2\", expected a whole "
         "number of at least 1"},
        {"get_issue_comments", "[]",
         "missing 'key' parameter: invalid length 0, expected 1 to 2 elements: `key`, `budget`"},
        {"get_issue_comments", R"(["A",1,2])",
         "missing 'key' parameter: invalid length 3, expected at most 2 elements: `key`, `budget`"},
        {"get_issue", R"({"key":"A","includeComments":null})",
         "invalid get_issue params: 'includeComments': invalid type: null, expected true or false"},
        {"get_issue", R"({"key":"A","includeComments":"true"})",
         "invalid get_issue params: 'includeComments': invalid type: string \"true\", expected "
         "true or false"},
        {"get_issue", R"(["A",true,true,null,1])",
         "missing 'key' parameter: invalid length 5, expected at most 4 elements: `key`, "
         "`includeComments`, `includeRelations`, `budget`"},
        {"get_issue", R"({"key":5})",
         "missing 'key' parameter: invalid type: integer `5`, expected a string"},
        // defaulting read
        {"get_users", R"({"max_results":4294967296})",
         "invalid get_users params: 'maxResults': invalid value: integer `4294967296`, expected a "
         "whole number from 1 to 1000"},
        {"get_users", R"({"max_results":-1})",
         "invalid get_users params: 'maxResults': invalid value: integer `-1`, expected a whole "
         "number from 1 to 1000"},
        {"get_users", R"({"max_results":10.5})",
         "invalid get_users params: 'maxResults': invalid type: floating point `10.5`, expected a "
         "whole number from 1 to 1000"},
        {"get_users", R"({"start_at":10.0})",
         "invalid get_users params: 'start_at': invalid type: floating point `10.0`, expected a "
         "whole number from 0 to 4294967295"},
        {"get_users", R"({"max_results":1e3})",
         "invalid get_users params: 'maxResults': invalid type: floating point `1000.0`, expected "
         "a whole number from 1 to 1000"},
        {"get_users", R"({"max_results":"10"})",
         "invalid get_users params: 'maxResults': invalid type: string \"10\", expected a whole "
         "number from 1 to 1000"},
        {"get_users", R"({"include_inactive":"true"})",
         "invalid get_users params: 'include_inactive': invalid type: string \"true\", expected "
         "true or false"},
        {"get_users", "[null,null,null,null,null]",
         "invalid get_users params: invalid length 5, expected 6 elements: `userId`, `projectKey`, "
         "`search`, `include_inactive`, `start_at`, `maxResults`"},
        {"get_users", "[null,null,null,null,null,null,null]",
         "invalid get_users params: invalid length 7, expected at most 6 elements: `userId`, "
         "`projectKey`, `search`, `include_inactive`, `start_at`, `maxResults`"},
        {"get_users", R"("x")",
         "invalid get_users params: invalid type: string \"x\", expected an object of arguments"},
        {"get_users", "true",
         "invalid get_users params: invalid type: boolean `true`, expected an object of arguments"},
        {"get_users", R"({"userId":"a","user_id":"b"})",
         "invalid get_users params: duplicate field `userId` (given as `userId` and as `user_id`)"},
        {"get_epics", R"({"limit":-1})",
         "invalid get_epics params: 'limit': invalid value: integer `-1`, expected a whole number "
         "from 1 to 100"},
        {"get_epics", R"({"limit":2.5})",
         "invalid get_epics params: 'limit': invalid type: floating point `2.5`, expected a whole "
         "number from 1 to 100"},
        {"get_epics", R"({"limit":"10"})",
         "invalid get_epics params: 'limit': invalid type: string \"10\", expected a whole number "
         "from 1 to 100"},
        {"get_epics", R"({"state":"open","state":"closed"})",
         "invalid get_epics params: duplicate field `state`"},
        {"get_epics", "[null,null,null,null,null]",
         "invalid get_epics params: invalid length 5, expected 6 elements: `state`, `search`, "
         "`assignee`, `goalId`, `limit`, `offset`"},
        // prefixed reads
        {"create_issue", "null",
         "invalid create_issue params: invalid type: null, expected an object of arguments"},
        {"create_issue", R"({"description":"d"})",
         "invalid create_issue params: missing field `title` (a string)"},
        {"create_issue", R"({"title":null})",
         "invalid create_issue params: 'title': invalid type: null, expected a string"},
        {"create_issue", R"({"title":"t","parent":"A","parentId":"B"})",
         "invalid create_issue params: duplicate field `parentId` (given as `parent` and as "
         "`parentId`)"},
        {"create_issue", R"({"title":"t","parentId":"A","parentId":"B"})",
         "invalid create_issue params: duplicate field `parentId`"},
        {"create_issue", R"({"title":"t","labels":null})",
         "invalid create_issue params: 'labels': invalid type: null, expected a list of strings"},
        {"create_issue", R"({"title":"t","labels":[1]})",
         "invalid create_issue params: 'labels': item 1: invalid type: integer `1`, expected a "
         "string"},
        {"create_issue", R"({"title":"t","markdown":"yes"})",
         "invalid create_issue params: 'markdown': invalid type: string \"yes\", expected true or "
         "false"},
        {"create_issue", R"({"title":"t","description":7})",
         "invalid create_issue params: 'description': invalid type: integer `7`, expected a "
         "string"},
        {"create_issue", R"(["t",null,[],[],null,null,null,null])",
         "invalid create_issue params: invalid length 8, expected 9 to 10 elements: `title`, "
         "`description`, `labels`, `assignees`, `priority`, `parentId`, `markdown`, `projectId`, "
         "`issueType`, `components`"},
        {"create_epic", R"({"goalId":"G1"})",
         "invalid create_epic params: missing field `title` (a string)"},
        {"create_epic", R"(["t",null,null,[],[],null])",
         "invalid create_epic params: invalid length 6, expected 7 elements: `title`, "
         "`description`, `goalId`, `labels`, `assignees`, `priority`, `markdown`"},
        {"link_issues", "{}",
         "invalid link_issues params: missing field `sourceIssueKey` (a string)"},
        {"link_issues",
         R"({"source_key":"A","sourceIssueKey":"B","target_key":"C","linkType":"x"})",
         "invalid link_issues params: duplicate field `sourceIssueKey` (given as `source_key` and "
         "as `sourceIssueKey`)"},
        {"link_issues", R"({"issueKey1":1,"issueKey2":"C","linkType":"x"})",
         "invalid link_issues params: 'sourceIssueKey': invalid type: integer `1`, expected a "
         "string"},
        {"link_issues", R"(["A","B"])",
         "invalid link_issues params: invalid length 2, expected 3 elements: `sourceIssueKey`, "
         "`targetIssueKey`, `linkType`"},
        {"unlink_issues", R"({"sourceIssueKey":"A","targetIssueKey":"B"})",
         "invalid unlink_issues params: missing field `linkType` (a string)"},
        {"add_issue_comment", R"({"key":"A"})",
         "invalid add_issue_comment params: missing field `body` (a string)"},
        {"add_issue_comment", R"({"key":"A","body":"b","attachments":null})",
         "invalid add_issue_comment params: 'attachments': invalid type: null, expected a list of "
         "attachments, each an object {fileData, filename} or its JSON text"},
        {"add_issue_comment", R"({"key":"A","body":"b","attachments":[{"fileData":"QQ=="}]})",
         "invalid add_issue_comment params: 'attachments': item 1: missing field `filename`"},
        {"add_issue_comment", R"(["A","b","x"])",
         "invalid add_issue_comment params: 'attachments': invalid type: string, expected a list "
         "of attachments, each an object {fileData, filename} or its JSON text"},
        {"add_issue_comment", R"(["A"])",
         "invalid add_issue_comment params: invalid length 1, expected 2 to 3 elements: `key`, "
         "`body`, `attachments`"},
        {"create_merge_request_comment", R"({"key":"a","mrKey":"b","body":"x"})",
         "invalid create_merge_request_comment params: duplicate field `key` (given as `key` and "
         "as `mrKey`)"},
        {"create_merge_request_comment", R"({"body":"x"})",
         "invalid create_merge_request_comment params: missing field `key` (a string)"},
        {"create_merge_request_comment", R"({"key":"a","body":"x","line":1.0})",
         "invalid create_merge_request_comment params: 'line': invalid type: floating point `1.0`, "
         "expected a whole number from 0 to 4294967295"},
        {"create_merge_request_comment", R"({"key":"a","body":"x","line":"5"})",
         "invalid create_merge_request_comment params: 'line': invalid type: string \"5\", "
         "expected a whole number from 0 to 4294967295"},
        {"create_merge_request_comment", R"({"key":"a","body":"x","line":-3})",
         "invalid create_merge_request_comment params: 'line': invalid value: integer `-3`, "
         "expected a whole number from 0 to 4294967295"},
        {"create_merge_request_comment", R"({"key":"a","body":"x","line":4294967296})",
         "invalid create_merge_request_comment params: 'line': invalid value: integer "
         "`4294967296`, expected a whole number from 0 to 4294967295"},
        {"create_merge_request_comment", R"(["a","x",null,null,null,null])",
         "invalid create_merge_request_comment params: invalid length 6, expected 7 elements: "
         "`key`, `body`, `file_path`, `line`, `line_type`, `commit_sha`, `discussion_id`"},
        // The bounds tools/list shows are the ones held to, before any provider operation (a
        // limit of 0 sent per_page=0).
        {"get_issues", R"({"limit":0})",
         "invalid get_issues params: 'limit': invalid value: integer `0`, expected a whole number "
         "from 1 to 100"},
        {"get_issues", R"({"limit":101})",
         "invalid get_issues params: 'limit': invalid value: integer `101`, expected a whole "
         "number from 1 to 100"},
        {"get_issues", R"({"offset":-1})",
         "invalid get_issues params: 'offset': invalid value: integer `-1`, expected a whole "
         "number from 0 to 4294967295"},
        {"get_issues", R"({"chunk":0})",
         "invalid get_issues params: 'chunk': invalid value: integer `0`, expected a whole number "
         "of at least 1"},
        // A bound broken by another argument than the one a tool's message names is laid on the
        // argument at fault.
        {"get_structure_forest", R"({"structureId":1,"limit":100000})",
         "invalid get_structure_forest params: 'limit': invalid value: integer `100000`, expected "
         "a whole number from 1 to 10000"},
        {"get_issue_comments", R"({"key":"A-1","chunk":0})",
         "invalid get_issue_comments params: 'chunk': invalid value: integer `0`, expected a whole "
         "number of at least 1"},
        {"get_structures", R"({"chunk":0})",
         "invalid get_structures params: 'chunk': invalid value: integer `0`, expected a whole "
         "number of at least 1"},
        {"get_users", R"({"maxResults":1001})",
         "invalid get_users params: 'maxResults': invalid value: integer `1001`, expected a whole "
         "number from 1 to 1000"},
        // The array form, by the record's fields in order.
        {"get_users", R"([null,null,null,false,0,0])",
         "invalid get_users params: 'maxResults': invalid value: integer `0`, expected a whole "
         "number from 1 to 1000"},
        {"get_merge_request_discussions", R"({"key":"mr#1","limit":500})",
         "invalid get_merge_request_discussions params: 'limit': invalid value: integer `500`, "
         "expected a whole number from 1 to 100"},
        {"get_job_logs", R"({"jobId":"1","limit":1001})",
         "invalid get_job_logs params: 'limit': invalid value: integer `1001`, expected a whole "
         "number from 1 to 1000"},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        // Parsed here and not through dispatch, because the value is needed again after the call.
        const auto args = json_of(c.args);
        // A copy made beforehand is what can show, at the end of the loop, that the call left the
        // caller's arguments as they were.
        const auto before = args;
        auto result = run_sync(executor::execute_tool(c.tool, args, provider));
        ASSERT_FALSE(result) << c.tool << " " << c.args;
        EXPECT_TRUE(result.error().is(CoreError::Kind::InvalidData)) << c.tool << " " << c.args;
        EXPECT_EQ(result.error().message(), c.text) << c.tool << " " << c.args;
        // The mark is checked apart from the kind: InvalidData can also come from a provider, and
        // the mark is what tells our refusal of the arguments from that.
        EXPECT_TRUE(result.error().is_refusal(CoreError::Refusal::Arguments)) << c.tool;
        EXPECT_TRUE(provider.script.calls().empty()) << c.tool << " " << c.args;
        EXPECT_EQ(args, before);
    }
}

TEST(ExecutorArguments, ProviderErrorsComeBackUnchanged) {
    // The name returns in the last message of this test, "Provider 'jira' does not support".
    FakeProvider provider("jira");
    provider.script.fail("get_comments", CoreError::api(502, "bad gateway"));
    auto result = dispatch("get_issue_comments", R"({"key":"A-1"})", provider);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(CoreError::Kind::Api));
    EXPECT_EQ(result.error().status(), 502);
    EXPECT_EQ(result.error().message(), "bad gateway");
    EXPECT_TRUE(result.error().is_refusal(CoreError::Refusal::None));

    // A provider's words that read like our refusal of the arguments are still the provider's.
    provider.script.forget("get_comments");
    // The earlier failure is forgotten first so that this one takes its place. Kind and words are
    // those of a refused key, and the arguments are good, so only the refusal mark, None, can tell
    // that the provider was asked and answered this.
    provider.script.fail("get_comments", CoreError::invalid_data("missing 'key' parameter: x"));
    auto worded = dispatch("get_issue_comments", R"({"key":"A-1"})", provider);
    ASSERT_FALSE(worded);
    EXPECT_EQ(worded.error().message(), "missing 'key' parameter: x");
    EXPECT_TRUE(worded.error().is_refusal(CoreError::Refusal::None));

    provider.script.fail("link_issues", CoreError::not_found("issue B"));
    auto linked = dispatch("link_issues", R"(["A","B","blocks"])", provider);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().to_string(), "Not found: issue B");

    // Nothing is scripted for unlink_issues, and an operation without a script is answered by the
    // fake as unsupported.
    auto unsupported = dispatch("unlink_issues", R"(["A","B","blocks"])", provider);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().to_string(), "Provider 'jira' does not support: unlink_issues");
}

TEST(ExecutorArguments, TheChunkOfAListToolIsReadForTheCaller) {
    // The lookup is lenient and never reports a fault: a chunk that is absent, null or a string
    // gives nullopt, and refusing a bad one is left to the dispatch. In the array form there is no
    // place for a chunk, so the 3 in ["A",1,3] is not taken for one.
    EXPECT_EQ(executor::requested_chunk(json_of(R"({"key":"A","chunk":3})")), 3u);
    EXPECT_EQ(executor::requested_chunk(json_of(R"({"key":"A"})")), std::nullopt);
    EXPECT_EQ(executor::requested_chunk(json_of(R"({"chunk":null})")), std::nullopt);
    EXPECT_EQ(executor::requested_chunk(json_of(R"({"chunk":"3"})")), std::nullopt);
    EXPECT_EQ(executor::requested_chunk(json_of(R"(["A",1,3])")), std::nullopt);

    // The provider is given an empty list to answer with, so that success depends on nothing but
    // the chunk being accepted.
    FakeProvider provider;
    provider.script.answer("get_comments", tavrel::core::ProviderResult<tavrel::core::Comment>{});
    EXPECT_TRUE(dispatch("get_issue_comments", R"({"key":"A","chunk":2})", provider));
}

// The budget notice names `chunk` on every budgeted answer, so every tool refuses one that does
// not read, in its own reading way's words and before any provider operation; the five list tools
// did so before, the rest ignored it.
TEST(ExecutorArguments, EveryToolRefusesAnUnreadableChunk) {
    // The same words close every message; the cases add only the prefix that belongs to the tool's
    // way of reading.
    const std::string reason =
        "'chunk': invalid type: string \"2\", expected a whole number of at least 1";
    // Every other argument is good, so the chunk is the one fault to report. get_issue has a key
    // and still answers with "invalid get_issue params", since the key is not what failed. In the
    // get_structures case the unknown member "other" is passed over and the chunk behind it still
    // refused.
    const Refusal cases[] = {
        {"get_issue", R"({"key":"A","chunk":"2"})", "invalid get_issue params: "},
        {"get_merge_request", R"({"key":"mr#1","chunk":"2"})",
         "invalid get_merge_request params: "},
        {"create_issue", R"({"title":"T","chunk":"2"})", "invalid create_issue params: "},
        {"create_epic", R"({"title":"T","chunk":"2"})", "invalid create_epic params: "},
        {"update_epic", R"({"epicKey":"E","chunk":"2"})", "invalid update_epic params: "},
        {"update_merge_request", R"({"key":"mr#1","chunk":"2"})",
         "invalid update_merge_request params: "},
        {"download_asset", R"({"context_type":"issue","key":"A","asset_id":"1","chunk":"2"})",
         "invalid download_asset params: "},
        {"get_users", R"({"chunk":"2"})", "invalid get_users params: "},
        {"get_structure_forest", R"({"structureId":1,"chunk":"2"})",
         "invalid get_structure_forest params: "},
        // The tools without parameters of their own read the chunk alone.
        {"get_available_statuses", R"({"chunk":"2"})", "invalid get_available_statuses params: "},
        {"get_structures", R"({"other":1,"chunk":"2"})", "invalid get_structures params: "},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        auto result = dispatch(c.tool, c.args, provider);
        ASSERT_FALSE(result) << c.tool;
        EXPECT_TRUE(result.error().is(CoreError::Kind::InvalidData)) << c.tool;
        EXPECT_EQ(result.error().message(), std::string(c.text) + reason) << c.tool;
        EXPECT_TRUE(result.error().is_refusal(CoreError::Refusal::Arguments)) << c.tool;
        EXPECT_TRUE(provider.script.calls().empty()) << c.tool;
    }
    // update_issue's refusal names the argument too, whatever words stand around it.
    for (const char* tool : {"update_issue"}) {
        // The reason is searched for inside the message and not compared with the whole, but the
        // refusal mark and the absence of provider calls are held as strictly as above.
        FakeProvider provider;
        auto result = dispatch(tool, R"({"key":"A","chunk":"2"})", provider);
        ASSERT_FALSE(result) << tool;
        EXPECT_NE(result.error().to_string().find(reason), std::string::npos)
            << tool << ": " << result.error().to_string();
        EXPECT_TRUE(result.error().is_refusal(CoreError::Refusal::Arguments)) << tool;
        EXPECT_TRUE(provider.script.calls().empty()) << tool;
    }
}

// Every bound that any tool's schema states is held, one below its minimum and one above its
// maximum, with the other arguments the least the schema requires.
TEST(ExecutorArguments, EveryToolHoldsEveryBoundOfItsSchema) {
    namespace json = tavrel::codec::json;
    namespace catalog = tavrel::catalog;
    // Counts the numbers tried. The loops below skip whatever has no bound, so a catalogue without
    // bounds would pass with nothing checked; the final count rules that out.
    std::size_t checked = 0;
    for (const catalog::BaseToolDefinition& tool : catalog::base_tool_definitions()) {
        // The least set of arguments the tool accepts, built from the schema, so that the number
        // out of bounds is the only fault. A tool added to the catalogue is covered without any
        // change here.
        json::Object required;
        for (const auto& name : tool.input_schema.required) {
            // The property is read without a check, so every name in a schema's required list must
            // also be among its properties.
            const std::string& type = tool.input_schema.find_property(name)->type;
            required.append(name, type == "integer"   ? json::Value(1)
                                  : type == "array"   ? json::Value(json::Array{})
                                  : type == "boolean" ? json::Value(true)
                                                      : json::Value("A-1"));
        }
        for (const auto& [name, property] : tool.input_schema.properties) {
            if (property.type != "integer")
                continue;
            // Signed and wide, because one below a minimum of 0 is -1. For a limit from 1 to 100
            // the numbers tried are 0 and 101. A property that states one bound gives one number,
            // and one without bounds gives none.
            std::vector<long long> outside;
            if (property.minimum)
                outside.push_back(static_cast<long long>(*property.minimum) - 1);
            if (property.maximum)
                outside.push_back(static_cast<long long>(*property.maximum) + 1);
            for (long long number : outside) {
                SCOPED_TRACE(tool.name + " " + name + " " + std::to_string(number));
                // Copied for each number, since the object is moved into the value below and the
                // next number needs the required arguments again.
                json::Object args = required;
                // set and not append, because the bounded argument may be one of the required ones
                // and already hold 1; two members of the same name would be refused as a
                // duplicate, not for the bound.
                args.set(name, json::Value(number));
                const json::Value value(std::move(args));
                // New fakes for each number, so the empty scripts checked at the end speak for
                // this call alone.
                Fakes fakes;
                const auto result = run_by_category(tool, value, fakes);
                ASSERT_FALSE(result);
                EXPECT_TRUE(result.error().is_refusal(CoreError::Refusal::Arguments))
                    << result.error().to_string();
                // Below zero an unsigned field refuses the number before any bound is looked at,
                // in the same words.
                const std::string reason =
                    "invalid value: integer `" + std::to_string(number) + "`";
                // Searched for and not compared whole, since each tool puts its own prefix in
                // front and its own range behind.
                EXPECT_NE(result.error().to_string().find(reason), std::string::npos)
                    << result.error().to_string();
                EXPECT_TRUE(fakes.provider.script.calls().empty());
                EXPECT_TRUE(fakes.meetings.script.calls().empty());
                EXPECT_TRUE(fakes.messenger.script.calls().empty());
                ++checked;
            }
        }
    }
    // Every limit, offset and chunk of the catalogue, not a handful.
    EXPECT_GT(checked, 30u);
}

// A bare array of arguments read by place (its elements past the catalogue's names counted, not
// built) is answered as the same array built whole, by every tool, for every length about the
// records' fields and the shape's names and for a million elements: of nulls, which optional
// fields take, and after a key and a text, which most records' first fields take.
TEST(ExecutorArguments, ABareArrayReadByPlaceIsAnsweredAsTheArrayBuiltWhole) {
    namespace json = tavrel::codec::json;
    namespace catalog = tavrel::catalog;
    // Tools that take their arguments the same way share one shape, and the loops below pick them
    // by comparing this pointer. get_issue serves only to get hold of it; the assertion guards the
    // reads of its members and places.
    const json::ReadShape* shape = executor::arguments_shape("get_issue");
    ASSERT_NE(shape, nullptr);
    json::ParseOptions options;
    options.shape = shape;
    // Two different lengths: `names` counts the argument names the shape knows, `places` the
    // positions that have a shape of their own in the array form. Elements past the places are
    // counted without being built.
    const std::size_t names = shape->members.size();
    const std::size_t places = shape->places.size();
    ASSERT_GT(places, 0u);
    // From the empty array to one past the longer of the two, so that both edges are crossed, and
    // then one length at which building every element would be costly.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= std::max(names, places) + 1; ++length)
        lengths.push_back(length);
    lengths.push_back(1'000'000);
    // Worked out from the same list the loop runs over, so the count expected at the end stays
    // right when the shape grows. The cast is there because count_if returns a signed number.
    const auto past_places = static_cast<std::size_t>(
        std::ranges::count_if(lengths, [&](std::size_t length) { return length > places; }));
    std::size_t read_by_place = 0;
    std::size_t counted = 0;
    // The first head leaves all elements null; the second puts a key and a text in front, which
    // takes many tools past their required arguments and on to the rest.
    for (const std::string head : {"", R"("A-1","text")"}) {
        const std::size_t given = head.empty() ? 0 : 2;
        for (const std::size_t length : lengths) {
            // The head already has two elements, so the lengths 0 and 1 cannot be formed with it.
            if (length < given)
                continue;
            std::string text = "[" + head;
            // The element at 0 is written without a comma, and that happens only with the empty
            // head; after the other head i starts at 2 and each null brings its own comma.
            for (std::size_t i = given; i < length; ++i)
                text += i == 0 ? "null" : ",null";
            text += "]";
            // Cut to 40 characters, because the longest text is several megabytes.
            SCOPED_TRACE(text.substr(0, 40) + " of " + std::to_string(length));
            const auto whole = json::parse(text);
            const auto placed = json::parse_by_place(text, options);
            ASSERT_TRUE(whole && placed);
            // `elements` is the true length of the array, although the value itself may hold
            // fewer; the messages about a wrong length depend on it.
            ASSERT_EQ(placed->elements, length);
            // The short value, the true count and the shape belong together: given the value
            // alone, a reader would take the array to be as short as what was built.
            const executor::JsonArguments by_place(placed->value, placed->elements, shape);
            read_by_place += by_place.by_place() ? 1 : 0;
            for (const catalog::BaseToolDefinition& tool : catalog::base_tool_definitions()) {
                // The text was read with this one shape, so it can only be put to the tools that
                // read by the same one.
                if (executor::arguments_shape(tool.name) != shape)
                    continue;
                // The answer to the array built whole is the measure. Errors and provider calls
                // are both in the text, so a tool that accepts the array is compared as closely as
                // one that refuses it.
                const std::string built = answer_of(tool, *whole);
                EXPECT_EQ(answer_of(tool, by_place), built) << tool.name;
                // The true count, not the elements built.
                if (length == 1'000'000 && tool.name == "get_issues" && head.empty()) {
                    EXPECT_NE(built.find("invalid length 1000000, expected at most"),
                              std::string::npos)
                        << built;
                    ++counted;
                }
            }
        }
    }
    // Every length past the places, of each head.
    EXPECT_EQ(read_by_place, 2 * past_places);
    // One tool, one length and one head can meet the condition. The count shows that they did, so
    // the check inside was not skipped.
    EXPECT_EQ(counted, 1u);
}

// A place some record reads a list of texts at is kept as its text; every other record's reader
// there (a list of attachments, of columns or rows, a priority of any kind, a count that takes a
// text) is handed the value built again, and answers and refuses as with the value built whole,
// an item's fault named by its argument.
TEST(ExecutorArguments, OtherReadersOfAKeptPlaceReadTheValueGiven) {
    namespace json = tavrel::codec::json;
    namespace catalog = tavrel::catalog;
    const json::ReadShape* shape = executor::arguments_shape("get_issue");
    ASSERT_NE(shape, nullptr);
    json::ParseOptions options;
    options.shape = shape;
    struct Case {
        const char* tool;
        // `%` stands for each value.
        const char* args;
        // Good values stand beside bad ones, so that a reader is compared both when it accepts the
        // rebuilt value and when it refuses it.
        std::vector<const char*> values;
    };
    // Each form puts the value at the one place where this tool reads something other than a list
    // of texts: attachments, columns, a priority of any kind, a count. The elements around it are
    // ones the tool accepts. No comma stands inside an element before the `%`, which the count of
    // places below depends on.
    const Case cases[] = {
        {"add_issue_comment",
         R"(["K-1","b",%])",
         {R"([{"fileData":"aGk=","filename":"a.txt"}])", R"([{"fileData":1,"filename":"a"}])",
          R"([{"filename":"a"}])", R"(["x"])", "[]", "{}"}},
        {"save_structure_view",
         R"([null,1,"v",%,null,null,null])",
         {"[]", "[1,2]", R"([{"field":"summary"}])", R"(["summary"])", R"({"a":1})"}},
        {"get_structure_values", R"([1,[1],%])", {"[]", R"(["summary"])", "[1]", R"("x")"}},
        {"create_issue",
         R"(["T","d",[],[],%,null,null,null,null,[]])",
         {R"("High")", R"({"name":"High"})", "[1]", "5", "null", R"([{"x":[]}])"}},
        {"get_job_logs",
         R"(["1",null,%,null,null,null,null])",
         {"5", R"("5")", "-1", "[5]", R"({"a":1})", "1e3"}},
    };
    // Held in a variable for the whole test, because `tool` points into it.
    const auto tools = catalog::base_tool_definitions();
    std::size_t refused = 0;
    for (const Case& c : cases) {
        const catalog::BaseToolDefinition* tool = nullptr;
        // Goes through the whole list and keeps the match; a tool not found leaves the null that
        // the next line catches.
        for (const catalog::BaseToolDefinition& t : tools)
            tool = t.name == c.tool ? &t : tool;
        ASSERT_NE(tool, nullptr) << c.tool;
        const std::string form = c.args;
        const std::size_t at = form.find('%');
        // The number of commas before the `%` is the index of its element: in [1,[1],%] there are
        // two, so the value stands at place 2.
        std::size_t place = 0;
        for (std::size_t i = 0; i < at; ++i)
            place += form[i] == ',' ? 1 : 0;
        for (const char* value : c.values) {
            const std::string text = form.substr(0, at) + value + form.substr(at + 1);
            SCOPED_TRACE(text);
            const auto whole = json::parse(text);
            const auto placed = json::parse_by_place(text, options);
            ASSERT_TRUE(whole && placed);
            const executor::JsonArguments kept(placed->value, placed->elements, shape);
            // These two lines make sure that the case is what it claims to be: the place is marked
            // as kept, and it holds a string with the value's JSON text, whatever kind the value
            // was. Without them a change of shape would leave the test comparing two built values.
            ASSERT_TRUE(kept.kept_at(place));
            ASSERT_TRUE(placed->value.as_array().at(place).is_string());
            const std::string built = answer_of(*tool, *whole);
            EXPECT_EQ(answer_of(*tool, kept), built);
            // An answer without "asked" reached no provider, so it was a refusal of the arguments.
            refused += built.find("asked") == std::string::npos ? 1 : 0;
        }
    }
    // Faults as well as calls.
    EXPECT_GT(refused, 8u);
}

// The array of `elements` with `value` in place of element `place`.
std::string array_with(const std::vector<std::string>& elements, std::size_t place,
                       const std::string& value) {
    // The elements are pieces of JSON text and are joined as they are, without quoting. A place at
    // or past the end replaces nothing.
    std::string text = "[";
    for (std::size_t i = 0; i < elements.size(); ++i)
        text += (i == 0 ? "" : ",") + (i == place ? value : elements[i]);
    return text + "]";
}

// A record of a field of every kind, for the shapes of its places.
struct PlaceFixture {
    std::string text;
    std::optional<std::uint32_t> count;
    bool flag = false;
    std::optional<double> ratio;
    std::vector<std::string> labels;
    // Takes any JSON value, so whatever stands at its place must be built in full.
    std::optional<tavrel::codec::json::Value> any;
    std::optional<std::string> priority;
    std::string id;
    std::optional<tavrel::core::SortOrder> order;
};

// Found through the Tag argument, whose type brings in this namespace. The return type is deduced,
// so the function has to be defined before anything reads the fixture or asks for its place
// shapes.
constexpr auto record_of(tavrel::codec::Tag<PlaceFixture>) {
    using P = PlaceFixture;
    namespace codec = tavrel::codec;
    // The order of these fields is the order of the places in the array form. The list of good
    // elements in the test follows it one by one, so a field added here needs an element there.
    return codec::record<P>("PlaceFixture", codec::field("text", &P::text),
                            codec::field("count", &P::count), codec::field("flag", &P::flag),
                            codec::field("ratio", &P::ratio), codec::field("labels", &P::labels),
                            codec::field("any", &P::any),
                            codec::field("priority", &P::priority).with<executor::PriorityCodec>(),
                            codec::field("id", &P::id).id_text(), codec::field("order", &P::order));
}

// Each place of a record's array form, built to the shape its field gives it, reads as the
// element built whole: an array or object where a field takes a scalar alone is refused by its
// kind in the same words, a list of texts is kept as its text and read from it, and a field that
// takes any more of it (any value, a codec of its own, an enumeration's one-member object) is
// given all of it.
TEST(ExecutorArguments, EachPlaceOfARecordReadsAsItsElementBuiltWhole) {
    namespace json = tavrel::codec::json;
    namespace codec = tavrel::codec;
    // The list is made from the record itself, and the test compares the reader's behaviour with
    // what it says. It is kept in a named static, so it is there for as long as the shape that is
    // built on it.
    static const auto places = executor::detail::place_shapes<PlaceFixture>();
    const json::ReadShape shape{json::ReadShape::Form::Record, {}, nullptr, places};
    json::ParseOptions options;
    options.shape = &shape;
    // One readable element for each field, in the order of the record. The tests replace one at a
    // time, so a difference always comes from that place.
    const std::vector<std::string> good = {
        R"("t")", "1", "true", "0.5", R"(["a"])", R"({"x":1})", R"("high")", R"("7")", R"("asc")"};
    ASSERT_EQ(good.size(), places.size());
    // Turns either result into one text, the record written back as JSON or the reason it was
    // refused, so that a single comparison covers both. A plain JSON value converts to
    // JsonArguments, which lets the whole array go through the same function.
    const auto outcome = [](const executor::JsonArguments& args) {
        auto read = codec::read<PlaceFixture>(executor::ArgsSource(args));
        return read ? json::write(codec::to_json(*read)) : "error: " + read.error().message;
    };
    std::size_t scalars = 0;
    std::size_t kept = 0;
    // Shapes are told apart by their address, so a place counts only if it uses the shared scalar
    // or kept shape itself and not an equal copy.
    for (const auto shaped : places) {
        scalars += shaped == &executor::scalar_place ? 1 : 0;
        kept += shaped == &executor::kept_place ? 1 : 0;
    }
    // text, count, flag, ratio: the labels are kept, the rest reads more than a scalar.
    EXPECT_EQ(scalars, 4u);
    // Of nine places four are scalar and one is kept; the other four (any, priority, id and order)
    // have neither shape.
    EXPECT_EQ(kept, 1u);
    // Nine places with six values each. None of the values is a scalar, so a scalar field has to
    // refuse every one, while `labels` accepts ["a"] and [] and `any` accepts them all.
    // {"asc":null} is there for `order`, whose enumeration may be written as an object of one
    // member.
    for (std::size_t place = 0; place < places.size(); ++place) {
        for (const std::string odd :
             {R"([1,"a"])", R"(["a"])", R"({"asc":null})", R"({"k":[1,{"j":2}]})", "[]", "{}"}) {
            const std::string text = array_with(good, place, odd);
            SCOPED_TRACE(text);
            const auto whole = json::parse(text);
            const auto placed = json::parse_by_place(text, options);
            ASSERT_TRUE(whole && placed);
            EXPECT_EQ(outcome(executor::JsonArguments(placed->value, placed->elements, &shape)),
                      outcome(*whole));
        }
    }
}

// A record whose places are all kept as their text, for the readers of a kept value.
struct KeptPlaceFixture {
    // A list of numbers, so its reader cannot use a kept list of texts directly and needs the
    // value built again.
    std::vector<std::uint32_t> counts;
    // The type that corresponds to a kept list of texts; the other three fields are readers that
    // expect something else at such a place.
    tavrel::codec::TextList labels;
    std::optional<std::string> name;
    std::optional<tavrel::codec::json::Value> any;
};

constexpr auto record_of(tavrel::codec::Tag<KeptPlaceFixture>) {
    using P = KeptPlaceFixture;
    namespace codec = tavrel::codec;
    // Four fields, and the test lists four shapes: one must be added there for each field added
    // here.
    return codec::record<P>("KeptPlaceFixture", codec::field("counts", &P::counts),
                            codec::field("labels", &P::labels), codec::field("name", &P::name),
                            codec::field("any", &P::any));
}

// Whatever a kept place holds, every reader of it reads or refuses it as it does the element
// built whole, in the same words: a fault inside a value built again from its text names the
// argument and the item as one inside the built value does.
TEST(ExecutorArguments, EveryReaderOfAKeptPlaceReadsAsTheBuiltElement) {
    namespace json = tavrel::codec::json;
    namespace codec = tavrel::codec;
    namespace detail = executor::detail;
    // Every place is forced to the kept shape, whatever its field would have been given. That
    // brings together readers and kept texts that the record's own shapes would not.
    static const json::ShapeOf kept[] = {&executor::kept_place, &executor::kept_place,
                                         &executor::kept_place, &executor::kept_place};
    const json::ReadShape shape{json::ReadShape::Form::Record, {}, nullptr, kept};
    json::ParseOptions options;
    options.shape = &shape;
    // Does what the executor does with a failed read: the codec's error is turned into a reason
    // that names the argument and the item, so the text compared is the one a caller would see.
    const auto outcome = [](executor::JsonArguments args) {
        // Named, not a temporary, because it is asked again after the read: the values it rebuilt
        // from kept texts are needed to find where inside them the fault lies.
        const executor::ArgsSource source(args);
        auto read = codec::read<KeptPlaceFixture>(source);
        if (read)
            return json::write(codec::to_json(*read));
        return detail::named_reason(detail::reading_fault<KeptPlaceFixture>(
            "get_issue", args, std::move(read).error(), source.rebuilt_values()));
    };
    const std::vector<std::string> good = {"[1,2]", R"(["a","b"])", R"("n")", R"({"x":[1]})"};
    std::size_t named = 0;
    for (std::size_t place = 0; place < good.size(); ++place) {
        // The values mix lists that break at the first or second item with scalars, null and an
        // object. " [1] " is a JSON string whose content looks like a list: it must be read as a
        // string, and not be confused with the kept text of the list [1].
        for (const std::string odd : {"[1,-1]", R"([1,"x"])", R"(["a",5])", "[[1]]", "[]", R"("s")",
                                      R"({"a":1})", "5", "null", R"(" [1] ")"}) {
            const std::string text = array_with(good, place, odd);
            SCOPED_TRACE(text);
            const auto whole = json::parse(text);
            const auto placed = json::parse_by_place(text, options);
            ASSERT_TRUE(whole && placed);
            // Every element is kept as a string, even the number 5 and null, so each reader really
            // starts from text.
            ASSERT_TRUE(placed->value.as_array()[place].is_string());
            const std::string built = outcome(*whole);
            EXPECT_EQ(outcome(executor::JsonArguments(placed->value, placed->elements, &shape)),
                      built);
            // Two of the cases break at the second count: [1,-1], where -1 is no unsigned number,
            // and [1,"x"], where "x" is no number. ["a",5] already fails at its first item, so it
            // does not count, and values at the other places leave `counts` good.
            named += built.find("'counts': item 2") != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_EQ(named, 2u);
}

// Bare arrays of every kind at every place, read by place as a long call's arguments are, answer
// every tool as the same arrays built whole; and what is read over at a place is still refused,
// as a built element is, for its syntax, its nesting and the call's stop.
TEST(ExecutorArguments, EveryToolAnswersABareArrayByPlaceAsBuiltWhole) {
    namespace json = tavrel::codec::json;
    namespace catalog = tavrel::catalog;
    const json::ReadShape* shape = executor::arguments_shape("get_issue");
    ASSERT_NE(shape, nullptr);
    json::ParseOptions options;
    options.shape = shape;
    // Taken from the shape and not written as a number, so the texts below grow along with the
    // arguments the tools take.
    const std::size_t places = shape->places.size();
    ASSERT_GT(places, 0u);
    // A value of every kind at one place, nulls or texts about it, as long as the place or one
    // past the places.
    const std::vector<std::string> values = {R"("A-1")",
                                             "7",
                                             "true",
                                             "null",
                                             "0.5",
                                             "[]",
                                             "{}",
                                             R"(["a","b"])",
                                             "[1,2]",
                                             R"([{"fileData":"aGk=","filename":"a.txt"}])",
                                             R"({"k":[1,{"j":"x"}]})",
                                             R"({"asc":null})",
                                             "[[[[0]]]]",
                                             R"(["a",5])",
                                             R"(["a",{"b":1}])",
                                             R"([1,"a"])",
                                             R"("[\"a\"]")"};
    // All texts are made first and then compared in one loop, so that the two long ones are
    // treated like the rest. Seventeen values, two fills and two lengths give 68 texts for each
    // place.
    std::vector<std::string> texts;
    for (std::size_t place = 0; place <= places; ++place) {
        for (const std::string& value : values) {
            // Nulls leave optional fields unset; with a text everywhere else, tools that need a
            // key or other strings get further before they meet the value.
            for (const char* fill : {"null", R"("A-1")"}) {
                // The shorter array ends at the value, the longer one goes one element past the
                // places, so the value is read both with and without elements that are only
                // counted. For the place past the last the two lengths are the same.
                for (const std::size_t length : {place + 1, places + 1}) {
                    std::string text = "[";
                    for (std::size_t i = 0; i < length; ++i)
                        text += (i == 0 ? "" : ",") + (i == place ? value : std::string(fill));
                    texts.push_back(text + "]");
                }
            }
        }
    }
    // A million zeros where a key goes, and past the last place.
    const std::string zeros = [] {
        // Built once as text and used three times over: as the first element, as the first one
        // past the places, and for the call that is stopped at the end.
        std::string out = "[0";
        for (int i = 1; i < 1'000'000; ++i)
            out += ",0";
        return out + "]";
    }();
    texts.push_back("[" + zeros + "]");
    // One key for every place, so the zeros land directly behind the last of them, where an
    // element is counted and not built.
    std::string past = "[";
    for (std::size_t i = 0; i < places; ++i)
        past += R"("A-1",)";
    texts.push_back(past + zeros + "]");
    std::size_t compared = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const auto whole = json::parse(text);
        const auto placed = json::parse_by_place(text, options);
        ASSERT_TRUE(whole && placed);
        // The count must be right before the answers are compared, since messages about the length
        // are made from it.
        ASSERT_EQ(placed->elements, whole->as_array().size());
        const executor::JsonArguments by_place(placed->value, placed->elements, shape);
        for (const catalog::BaseToolDefinition& tool : catalog::base_tool_definitions()) {
            if (executor::arguments_shape(tool.name) != shape)
                continue;
            EXPECT_EQ(answer_of(tool, by_place), answer_of(tool, *whole)) << tool.name;
            ++compared;
        }
    }
    // More than thirty tools for each text on average: a shape shared by only a few would make the
    // comparison above say little.
    EXPECT_GT(compared, texts.size() * 30);
    // The million zeros where every record takes a key cost no value each.
    const auto bared = json::parse_by_place("[" + zeros + "]", options);
    // Asserted before the value is read. The expected [[]] below means that the first place keeps
    // an array, so its kind can still be refused as such, but none of its million elements.
    ASSERT_TRUE(bared);
    EXPECT_EQ(json::write(bared->value), "[[]]");

    // Refusals inside what is read over: at the first place and past the last, in the same words
    // at the same line and column.
    std::vector<std::string> broken;
    // Each breaks in another way: a comma or bracket out of place, a word cut short, a key that is
    // not a string, an unknown escape, an array left open. "[1\n,2 3]" has a real newline in it,
    // so its fault lies on the second line and the line count is tested too.
    for (const char* element :
         {"[1,}", "{\"k\":[1,]}", "[1\n,2 3]", "[\"a\", tru]", "{1:2}", "[\"\\x\"]", "[1"}) {
        std::string head = "[";
        broken.push_back(head + element + "]");
        // Fills every place with null, so the broken element comes right after the last one, in
        // the part that is read over without being built.
        for (std::size_t i = 0; i < places; ++i)
            head += "null,";
        broken.push_back(head + element + "]");
    }
    // One bracket and 128 more make 129 levels, one more than is allowed. The last bracket is
    // closed where the text is added to the list.
    std::string deep = "[";
    for (int i = 0; i < 128; ++i)
        deep += '[';
    for (int i = 0; i < 128; ++i)
        deep += ']';
    broken.push_back(deep + "]");
    // Too deep at every place, whatever the place keeps.
    for (std::size_t place = 1; place <= places; ++place) {
        // deep.substr(1) has 128 levels and would be accepted alone; inside this outer array it
        // makes 129, now at every place from the second to the first past the last.
        std::string text = "[";
        for (std::size_t i = 0; i < place; ++i)
            text += "null,";
        broken.push_back(text + deep.substr(1) + "]");
    }
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        const auto whole = json::parse(text);
        const auto placed = json::parse_by_place(text, options);
        ASSERT_FALSE(whole);
        ASSERT_FALSE(placed);
        // The text of the error carries its line and column, so a reader that skips a value has to
        // keep count exactly as one that builds it.
        EXPECT_EQ(placed.error().to_string(), whole.error().to_string());
    }
    // One level less is within the limit either way.
    const std::string within = deep.substr(1);
    // 128 levels, counted from `deep` without its first bracket, are accepted both ways. Together
    // with the refusals above this fixes the limit from both sides.
    EXPECT_TRUE(json::parse(within));
    EXPECT_TRUE(json::parse_by_place(within, options));
    // The call's stop ends a value read over at a place.
    const std::atomic<bool> stop{true};
    // Set last, because every parse with these options would end from here on. The flag is already
    // true when the parse begins, and `stop` is declared in this test, so it outlives the call
    // that looks at it.
    options.stop = &stop;
    const auto ended = json::parse_by_place("[" + zeros + "]", options);
    ASSERT_FALSE(ended);
    // `stopped` tells a call that was ended from a text that was refused: the zeros are well
    // formed, so no syntax error could explain the failure.
    EXPECT_TRUE(ended.error().stopped);
}

} // namespace
} // namespace executor_test

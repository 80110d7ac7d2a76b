// `tavrel tools call`: the request built from the command line, the registry of the configuration
// file, and what is printed for each kind of answer.
#include "cli/cmd_tools_call.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "cli/cmd_fixture.hpp"

namespace tavrel::cli {
namespace cmd_tools_call_test {
namespace {

using test_support::describe;

// Runs one in-process tool call per request and checks the answer's three parts: the text for
// standard output, the text for standard error and the flag that fails the process. A test first
// writes the project file if it needs one, then passes a tool name and JSON text to `call`.
// Whatever stops the call from being set up comes back as an error instead of an answer, so tests
// check the Result before they read the answer.
class ToolsCall : public test_support::CommandTest {
  protected:
    core::Result<ToolsCallAnswer> call(std::string name, std::string args = "{}") {
        boost::asio::io_context io;
        // Empty until the completion handler fills it. The handler runs inside `io.run()`, which
        // returns once the coroutine has finished, so the captured reference is still alive and
        // the value is there to move out.
        std::optional<core::Result<ToolsCallAnswer>> out;
        boost::asio::co_spawn(io, call_tool_in_process({std::move(name), std::move(args)}),
                              [&](std::exception_ptr, core::Result<ToolsCallAnswer> r) {
                                  out.emplace(std::move(r));
                              });
        io.run();
        return std::move(*out);
    }
};

TEST_F(ToolsCall, PrintsTheResultAsIndentedJson) {
    write(project_file(), "active_context = \"work\"\n[contexts.work.github]\nowner = \"o\"\n"
                          "repo = \"r\"\n");
    auto answer = call("list_contexts");
    ASSERT_TRUE(answer) << describe(answer.error());
    EXPECT_EQ(answer->out, "{\n"
                           "  \"content\": [\n"
                           "    {\n"
                           "      \"type\": \"text\",\n"
                           "      \"text\": \"* work (active)\"\n"
                           "    }\n"
                           "  ]\n"
                           "}\n");
    EXPECT_EQ(answer->err, "");
    EXPECT_FALSE(answer->failed);
}

TEST_F(ToolsCall, HandsArgumentsOverAsTheyWereWritten) {
    // No context is marked active here, and the arguments are a JSON array instead of an object:
    // the tool must receive `["work"]` as it stands, without wrapping.
    write(project_file(), "[contexts.work.github]\nowner = \"o\"\nrepo = \"r\"\n");
    auto answer = call("use_context", "[\"work\"]");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->out.find("Active context set to 'work'"), std::string::npos) << answer->out;
}

TEST_F(ToolsCall, AToolFailureIsPrintedAndFailsTheProcess) {
    // With no configuration file written there is no provider. The tool itself reports that, so
    // the text belongs to the JSON result on `out`, with `isError` set, and not to `err`.
    auto answer = call("get_issues");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->out.find("\"text\": \"No providers configured\""), std::string::npos);
    EXPECT_NE(answer->out.find("\"isError\": true"), std::string::npos);
    EXPECT_TRUE(answer->failed);
}

TEST_F(ToolsCall, AProtocolErrorGoesToStandardError) {
    write(project_file(), "[builtin_tools]\ndisabled = [\"get_issues\"]\n");
    auto answer = call("get_issues");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->out, "");
    EXPECT_EQ(answer->err,
              "Error: Method not found: Tool 'get_issues' is disabled by builtin_tools "
              "configuration\n");
    EXPECT_TRUE(answer->failed);
}

// A name that is no tool is answered at once with the nearest one, before any context is built:
// a configured provider without its token would otherwise answer first, about the token.
TEST_F(ToolsCall, AnUnknownToolIsRefusedWithTheNearest) {
    write(project_file(), "[github]\nowner = \"o\"\nrepo = \"r\"\n");
    const std::string list = " (tavrel tools list shows them all)";
    // `get_isue` lacks one letter of `get_issue`, so that tool is suggested; `frobnicate` is near
    // nothing and gets no suggestion, just the hint about the list.
    const std::pair<std::string, std::string> cases[] = {
        {"get_isue", "Unknown tool: get_isue. Did you mean get_issue?" + list},
        {"list_context", "Unknown tool: list_context. Did you mean list_contexts?" + list},
        {"frobnicate", "Unknown tool: frobnicate" + list},
    };
    for (const auto& [name, expected] : cases) {
        auto answer = call(name);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(describe(answer.error()), expected);
    }
}

TEST_F(ToolsCall, RefusesWhatCannotBeSetUp) {
    auto bad_json = call("get_issues", "{not json");
    ASSERT_FALSE(bad_json);
    // Looks for the prefix at position 0, since the text after the arrow comes from the JSON
    // parser and is not pinned here.
    EXPECT_EQ(describe(bad_json.error()).rfind("Invalid JSON arguments <- ", 0), 0u)
        << describe(bad_json.error());

    // The default arguments `{}` are valid JSON, so this call gets as far as the configuration,
    // where having both lists is refused.
    write(project_file(), "[builtin_tools]\ndisabled = [\"a\"]\nenabled = [\"b\"]\n");
    auto both = call("get_issues");
    ASSERT_FALSE(both);
    EXPECT_EQ(describe(both.error()),
              "Invalid builtin_tools configuration <- Configuration error: builtin_tools: "
              "'disabled' and 'enabled' are mutually exclusive, use only one");
}

} // namespace
} // namespace cmd_tools_call_test
} // namespace tavrel::cli

// `tavrel trace begin | event | end` on real folders: the line begin prints, the checks of phase,
// payload and outcome, the context texts of failures, and no planted secret in the files.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/cmd_fixture.hpp"
#include "cli/cmd_trace.hpp"
#include "support/files.hpp"

namespace tavrel::cli {
namespace cmd_trace_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;
using test_support::CommandTest;
using test_support::describe;

// Runs the trace commands as a user would call them and checks the printed text and the files on
// disk. A test begins a session, takes its folder, id and trace path from the printed JSON, and
// passes the folder and id to the later event and end commands. The session's state lives in those
// files: accepted events add lines to the trace, and the end leaves `meta.json`, after which the
// session takes nothing more. `run` puts "=" before a success so that it cannot be confused with
// an error.
class Trace : public CommandTest {
  protected:
    void SetUp() override {
        // The base set-up goes first, because the environment changed below belongs to the
        // fixture. Both variables are cleared so that values from the shell running the tests do
        // not reach the commands.
        CommandTest::SetUp();
        env().unset("TAVREL_HOME_OVERRIDE");
        env().unset("TAVREL_TRACE_REDACTION");
    }
    // "=" and what was printed, or the error with its causes.
    static std::string run(const TraceCommand& command) {
        std::ostringstream out;
        auto result = run_trace(command, out);
        if (!result)
            return describe(result.error());
        return "=" + out.str();
    }
    // Begins a session and returns the printed line's members.
    static json::Value begin(TraceCommand::Begin b) {
        const std::string printed = run({std::move(b)});
        // A failed begin is reported here with its error text; the "=" is then cut off to leave
        // plain JSON for the parser.
        EXPECT_TRUE(printed.starts_with("=")) << printed;
        return tavrel::testing::parse_json(printed.substr(1));
    }
};

TEST_F(Trace, BeginPrintsOneJsonLine) {
    // The `.git` folder makes the current directory count as a repository, which begin requires
    // when neither a folder nor the global flag is given.
    fs::create_directories(fs::current_path() / ".git");
    const std::string printed = run({TraceCommand::Begin{"triage", false, std::nullopt}});
    const std::string repo = fs::current_path().string();
    // The first group captures the session id, 26 digits or capitals without I, L, O and U. Each
    // `\\1` then demands the same id in both paths, and the folders run date, skill, id. As
    // `regex_match` covers the whole text, a second line or an extra member would fail.
    const std::regex line(
        "=\\{\"session_id\":\"([0-9A-HJKMNP-TV-Z]{26})\",\"session_dir\":\"" + repo +
        "/\\.tavrel/sessions/\\d{4}-\\d{2}-\\d{2}/triage/\\1\","
        "\"trace_path\":\"" +
        repo + "/\\.tavrel/sessions/\\d{4}-\\d{2}-\\d{2}/triage/\\1/trace\\.jsonl\"\\}\n");
    EXPECT_TRUE(std::regex_match(printed, line)) << printed;
}

TEST_F(Trace, WhereBeginWrites) {
    const fs::path dir = fs::current_path() / "explicit";
    // The second field is the global flag and the third the explicit folder. With both given, the
    // session must land under the folder.
    const json::Value both = begin({"s", true, dir.string()});
    EXPECT_TRUE(both.find("session_dir")->as_string().starts_with(dir.string() + "/"))
        << "--dir wins over --global";
    const std::string home = std::getenv("HOME");
    const json::Value global = begin({"s", true, std::nullopt});
    EXPECT_TRUE(global.find("session_dir")->as_string().starts_with(home + "/.tavrel/sessions/"));
    // This test creates no `.git` folder, so with neither option there is nowhere to write, and
    // the error names the flag that helps.
    EXPECT_EQ(run({TraceCommand::Begin{"s", false, std::nullopt}}),
              "failed to begin session <- filesystem error at `" + fs::current_path().string() +
                  "`: no git repository / .tavrel.toml at the current path (pass --global to "
                  "write traces under ~/.tavrel/sessions/) <- no git repository / .tavrel.toml at "
                  "the current path (pass --global to write traces under ~/.tavrel/sessions/)");
    // The skill becomes a folder name in the session's path, so `../../up` would lead out of the
    // sessions folder. It is refused even with the global flag set.
    EXPECT_TRUE(run({TraceCommand::Begin{"../../up", true, std::nullopt}})
                    .starts_with("failed to begin session <- skill `../../up`: frontmatter field "
                                 "`skill` has invalid type"));
}

TEST_F(Trace, EventsAndEnd) {
    const json::Value session = begin({"s", false, (fs::current_path() / "t").string()});
    const std::string dir = session.find("session_dir")->as_string();
    const std::string id = session.find("session_id")->as_string();
    // Fixes the folder, the id and the skill, so the calls below differ in phase and payload
    // alone.
    auto event = [&](std::string phase, std::string payload) {
        return run({TraceCommand::Event{dir, id, "s", std::move(phase), std::move(payload)}});
    };
    EXPECT_EQ(event("tool_call", "{}"), "=");
    // A payload may be any JSON value, not just an object. The last one, with `ok` false, is what
    // the error count in `meta.json` is checked against further down.
    for (const char* payload : {R"("text")", "12", "[1,2]", R"({"ok":false})"})
        EXPECT_EQ(event("tool_result", payload), "=") << payload;
    // Phases are case-sensitive: `Start` is refused, though it is near enough to `start` to be
    // suggested. `xyz` is near none of them and gets the plain list.
    EXPECT_EQ(event("Start", "{}"),
              "unknown trace phase `Start` (expected start | decision | tool_call | tool_result | "
              "verify | artifact | note | end). Did you mean start?");
    EXPECT_EQ(event("xyz", "{}"),
              "unknown trace phase `xyz` (expected start | decision | tool_call | "
              "tool_result | verify | artifact | note | end)");
    EXPECT_TRUE(event("note", "hello").starts_with("invalid JSON payload <- "))
        << event("note", "hello");
    EXPECT_EQ(run({TraceCommand::End{dir, id, "s", "done", ""}}),
              "unknown outcome `done` (expected success | failure | aborted)");
    EXPECT_EQ(run({TraceCommand::End{dir, id, "s", "sucess", ""}}),
              "unknown outcome `sucess` (expected success | failure | aborted). Did you mean "
              "success?");
    const std::string lines_before =
        tavrel::testing::read_file(session.find("trace_path")->as_string());
    // One `tool_call` and four `tool_result` events were accepted, which makes five lines; the
    // sixth was there from begin. The refused phases, payload and outcomes added none, and a
    // refused end leaves the session open for the real one below.
    EXPECT_EQ(std::count(lines_before.begin(), lines_before.end(), '\n'), 6)
        << "refused events write nothing";

    EXPECT_EQ(run({TraceCommand::End{dir, id, "s", "success", "all good"}}), "=");
    const json::Value meta =
        tavrel::testing::parse_json(tavrel::testing::read_file(fs::path(dir) / "meta.json"));
    EXPECT_EQ(meta.find("outcome")->as_string(), "success");
    // The four results do not count as calls, and of them just the one with `ok` false counts as
    // an error.
    EXPECT_EQ(meta.find("tool_calls")->as_uint(), 1u);
    EXPECT_EQ(meta.find("errors")->as_uint(), 1u);

    // The session is over: neither another event nor another end is taken, and its files stay.
    const std::string trace_after =
        tavrel::testing::read_file(session.find("trace_path")->as_string());
    const std::string meta_after = tavrel::testing::read_file(fs::path(dir) / "meta.json");
    // The message quotes the end time from `meta.json`, so that file has to be read before the
    // expected text can be built.
    const std::string ended = "the session " + id + " ended at " +
                              meta.find("ended_at")->as_string() +
                              " (its meta.json says so); start another with: tavrel trace begin";
    EXPECT_EQ(event("note", "{}"), "failed to append event <- " + ended);
    // The phase `end` is a known one, yet it is no way around the check: an ended session refuses
    // it like any other event.
    EXPECT_EQ(event("end", "{}"), "failed to append event <- " + ended);
    EXPECT_EQ(run({TraceCommand::End{dir, id, "s", "failure", "again"}}),
              "failed to finalise session <- " + ended);
    EXPECT_EQ(tavrel::testing::read_file(session.find("trace_path")->as_string()), trace_after);
    EXPECT_EQ(tavrel::testing::read_file(fs::path(dir) / "meta.json"), meta_after);

    // A folder that does not exist has no `meta.json` to say the session is over, so the failure
    // comes from the trace file itself and names its path.
    EXPECT_TRUE(run({TraceCommand::Event{dir + "/gone", id, "s", "note", "{}"}})
                    .starts_with("failed to append event <- filesystem error at `" + dir +
                                 "/gone/trace.jsonl`"));
    EXPECT_TRUE(run({TraceCommand::End{dir + "/gone", id, "s", "aborted", ""}})
                    .starts_with("failed to finalise session <- "));
}

TEST_F(Trace, PlantedSecretsNeverAppearInATraceFile) {
    const std::string secret = "planted-1234567890-secret";
    // The variable is set before the session begins, so its value is in the environment for every
    // command that writes a file.
    env().set("SERVICE_API_KEY", secret);
    const json::Value session = begin({"s", false, (fs::current_path() / "t").string()});
    const std::string dir = session.find("session_dir")->as_string();
    const std::string id = session.find("session_id")->as_string();
    // The value is planted inside a command-line argument and inside an assignment within a longer
    // string, so it has to be found in the middle of a text and not just as a whole member. The
    // summary given to the end command below plants it once more.
    EXPECT_EQ(run({TraceCommand::Event{dir, id, "s", "tool_call",
                                       R"({"argv":["deploy","--key=)" + secret +
                                           R"("],"password":"pw","env":"SERVICE_API_KEY=)" +
                                           secret + R"("})"}}),
              "=");
    EXPECT_EQ(run({TraceCommand::End{dir, id, "s", "failure", "key " + secret + " was refused"}}),
              "=");
    // Walks the whole folder instead of naming files, so the trace, `meta.json` and whatever else
    // a session may come to write are all searched.
    for (const auto& entry : fs::recursive_directory_iterator(fs::current_path() / "t")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(tavrel::testing::read_file(entry.path()).find(secret), std::string::npos)
                << entry.path();
        }
    }
}

} // namespace
} // namespace cmd_trace_test
} // namespace tavrel::cli

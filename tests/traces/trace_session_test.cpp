// Session traces begun and ended: where sessions go, the first files, the counts gathered at the
// end, and no planted secret reaching any trace file.
#include "traces/trace_session.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "traces_fixture.hpp"

namespace tavrel::traces {
namespace trace_session_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;
using test_support::TraceTest;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// Whether `path` lies in `folder`, three levels down (date, skill, id).
bool session_below(const fs::path& path, const fs::path& folder) {
    return path.parent_path().parent_path().parent_path() == folder;
}

class Sessions : public TraceTest {
  protected:
    TraceSession begin(std::string_view skill = "demo") {
        auto session = begin_session(skill, SessionRoot{SessionRoot::Dir{root() / "sessions"}});
        EXPECT_TRUE(session.has_value()) << (session ? "" : session.error().debug());
        return session ? *session : TraceSession{};
    }
    void event(const TraceSession& s, TracePhase phase, std::string_view payload) {
        ASSERT_TRUE(append_event(s.session_dir, s.session_id, "demo", phase, parse(payload)));
    }
    json::Value meta(const TraceSession& s) { return parse(read(s.session_dir / "meta.json")); }
};

TEST_F(Sessions, BeginMakesTheFolderTheStartEventAndMeta) {
    const TraceSession s = begin();
    ASSERT_EQ(s.session_id.size(), 26u);
    const fs::path date_folder = s.session_dir.parent_path().parent_path();
    EXPECT_EQ(date_folder.parent_path(), root() / "sessions") << "no .tavrel below --dir";
    EXPECT_TRUE(
        std::regex_match(date_folder.filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
    EXPECT_EQ(s.session_dir.parent_path().filename(), "demo");
    EXPECT_EQ(s.session_dir.filename(), s.session_id);

    const auto trace = lines(s.session_dir / "trace.jsonl");
    ASSERT_EQ(trace.size(), 1u);
    const json::Value start = parse(trace[0]);
    EXPECT_EQ(start.find("phase")->as_string(), "start");
    EXPECT_EQ(json::write(*start.find("payload")), "{}");

    const std::string text = read(s.session_dir / "meta.json");
    EXPECT_EQ(text.back(), '}');
    EXPECT_TRUE(text.starts_with("{\n  \"session_id\": \"" + s.session_id + "\",\n"));
    const json::Value m = parse(text);
    std::vector<std::string> keys;
    for (const auto& member : m.as_object())
        keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "skill", "tavrel_version", "started_at",
                                              "tool_calls", "errors"}));
    EXPECT_EQ(m.find("tavrel_version")->as_string(), "0.23.0");
    EXPECT_TRUE(m.find("tool_calls")->is_uint());
    EXPECT_EQ(m.find("started_at")->as_string().substr(0, 10), date_folder.filename().string());
}

TEST_F(Sessions, WhereSessionsGo) {
    const fs::path repo = root() / "repo";
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / "sub" / "dir");
    fs::current_path(repo / "sub" / "dir");
    auto in_repo = begin_session("s", SessionRoot{SessionRoot::Repository{}});
    ASSERT_TRUE(in_repo.has_value()) << in_repo.error().debug();
    EXPECT_TRUE(session_below(in_repo->session_dir, repo / ".tavrel" / "sessions"));

    test_support::TraceTest::env().set("TAVREL_HOME_OVERRIDE", (root() / "home").string());
    auto global = begin_session("s", SessionRoot{SessionRoot::Global{}});
    ASSERT_TRUE(global.has_value());
    EXPECT_TRUE(session_below(global->session_dir, root() / "home" / ".tavrel" / "sessions"));

    fs::create_directories(root() / "plain");
    fs::current_path(root() / "plain");
    auto outside = begin_session("s", SessionRoot{SessionRoot::Repository{}});
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().message(),
              "filesystem error at `" + (root() / "plain").string() +
                  "`: no git repository / .tavrel.toml at the current path (pass --global to "
                  "write traces under ~/.tavrel/sessions/)");
    EXPECT_FALSE(fs::exists(root() / "plain" / ".tavrel"));
}

// The permission bits of what is at `path`.
unsigned mode_of(const fs::path& path) {
    return static_cast<unsigned>(fs::symlink_status(path).permissions()) & 0777U;
}

// A trace names issues, repositories and what an agent did: its folders and files are the user's
// alone, those made now and the sessions, date and skill folders made open before and used
// again; a folder given for the sessions stays as it was.
TEST_F(Sessions, TracesAreTheUsersAlone) {
    const mode_t old_mask = ::umask(022);
    const fs::path repo = root() / "repo";
    fs::create_directories(repo / ".git");
    fs::current_path(repo);
    auto first = begin_session("s", SessionRoot{SessionRoot::Repository{}});
    ASSERT_TRUE(first.has_value()) << first.error().debug();
    const fs::path sessions = repo / ".tavrel" / "sessions";
    std::vector<fs::path> folders;
    for (fs::path folder = first->session_dir; folder != repo / ".tavrel";
         folder = folder.parent_path())
        folders.push_back(folder);
    ASSERT_EQ(folders.size(), 4u);
    for (const auto& folder : folders) {
        EXPECT_EQ(mode_of(folder), 0700U) << folder;
        // As an older version left them.
        fs::permissions(folder, static_cast<fs::perms>(0755));
    }
    EXPECT_EQ(mode_of(first->session_dir / "meta.json"), 0600U);
    EXPECT_EQ(mode_of(first->session_dir / "trace.jsonl"), 0600U);
    fs::permissions(first->session_dir / "meta.json", static_cast<fs::perms>(0644));
    ASSERT_TRUE(
        end_session(first->session_dir, first->session_id, "s", SessionOutcome::Success, "done"));
    EXPECT_EQ(mode_of(first->session_dir / "meta.json"), 0600U);

    auto second = begin_session("s", SessionRoot{SessionRoot::Repository{}});
    ASSERT_TRUE(second.has_value()) << second.error().debug();
    for (const auto& folder : {sessions, second->session_dir.parent_path().parent_path(),
                               second->session_dir.parent_path(), second->session_dir})
        EXPECT_EQ(mode_of(folder), 0700U) << folder;

    const fs::path given = root() / "given";
    fs::create_directory(given);
    fs::permissions(given, static_cast<fs::perms>(0755));
    auto third = begin_session("s", SessionRoot{SessionRoot::Dir{given}});
    ASSERT_TRUE(third.has_value()) << third.error().debug();
    EXPECT_EQ(mode_of(given), 0755U);
    EXPECT_EQ(mode_of(third->session_dir), 0700U);
    ::umask(old_mask);
}

// A cloned repository's ".tavrel" (or its "sessions") may be a link that leads anywhere: a
// session is never begun through one that leads out of the repository, or out of the home folder
// for the global root, and the error names the link. A link that stays inside is followed.
TEST_F(Sessions, NoSessionIsBegunThroughALinkThatLeadsOut) {
    const fs::path repo = root() / "repo";
    const fs::path home = root() / "home";
    const fs::path out = root() / "out";
    fs::create_directories(repo / ".git");
    fs::create_directories(out);
    test_support::TraceTest::env().set("TAVREL_HOME_OVERRIDE", home.string());
    fs::current_path(repo);
    const struct {
        const char* what;
        fs::path link;
        SessionRoot root;
        const char* place;
    } cases[] = {
        {"the repository's .tavrel", repo / ".tavrel", SessionRoot{SessionRoot::Repository{}},
         "project"},
        {"the repository's sessions", repo / ".tavrel" / "sessions",
         SessionRoot{SessionRoot::Repository{}}, "project"},
        {"the home's .tavrel", home / ".tavrel", SessionRoot{SessionRoot::Global{}}, "home folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(repo / ".tavrel");
        fs::remove_all(home);
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(out, c.link);
        auto begun = begin_session("s", c.root);
        ASSERT_FALSE(begun.has_value());
        EXPECT_EQ(begun.error().message(),
                  "filesystem error at `" + c.link.string() +
                      "`: refusing to write through a symbolic link that leads out of the " +
                      c.place + " (to " + out.string() + ")");
        EXPECT_TRUE(fs::is_empty(out));
    }

    fs::remove_all(repo / ".tavrel");
    fs::create_directories(repo / "kept");
    fs::create_directory_symlink("kept", repo / ".tavrel");
    auto inside = begin_session("s", SessionRoot{SessionRoot::Repository{}});
    ASSERT_TRUE(inside.has_value()) << inside.error().debug();
    EXPECT_TRUE(session_below(inside->session_dir, repo / "kept" / "sessions"));
    EXPECT_TRUE(fs::is_regular_file(inside->session_dir / "meta.json"));
}

TEST_F(Sessions, ASkillNameMustBeOneFolder) {
    for (const char* skill : {"..", "../../escape", "a/b", "", ".", "c:evil"}) {
        auto r = begin_session(skill, SessionRoot{SessionRoot::Dir{root() / "sessions"}});
        ASSERT_FALSE(r.has_value()) << skill;
        EXPECT_EQ(r.error().kind(), SkillError::Kind::InvalidFieldType);
    }
    EXPECT_FALSE(fs::exists(root() / "sessions"));
    EXPECT_FALSE(fs::exists(root() / "escape"));
}

TEST_F(Sessions, EndCountsToolCallsAndFailedResults) {
    const TraceSession s = begin();
    // The start time comes from the start record, not from the first meta.json.
    const std::string started =
        parse(lines(s.session_dir / "trace.jsonl").front()).find("ts")->as_string();
    event(s, TracePhase::ToolCall, "{}");
    event(s, TracePhase::ToolCall, "{}");
    event(s, TracePhase::ToolCall, "{}");
    event(s, TracePhase::ToolResult, R"({"ok":false})");
    event(s, TracePhase::ToolResult, R"({"ok":true})");
    event(s, TracePhase::ToolResult, R"({"ok":"false"})");
    event(s, TracePhase::ToolResult, R"([{"ok":false}])");
    // Lines that are no records are skipped; CR LF ends a line like LF.
    std::ofstream(s.session_dir / "trace.jsonl", std::ios::app | std::ios::binary)
        << "\n   \n{broken\r\n";
    ASSERT_TRUE(end_session(s.session_dir, s.session_id, "demo", SessionOutcome::Failure, "done"));
    const json::Value m = meta(s);
    EXPECT_EQ(m.find("tool_calls")->as_uint(), 3u);
    EXPECT_EQ(m.find("errors")->as_uint(), 1u);
    EXPECT_EQ(m.find("outcome")->as_string(), "failure");
    EXPECT_EQ(m.find("summary")->as_string(), "done");
    EXPECT_EQ(m.find("started_at")->as_string(), started);
    EXPECT_TRUE(m.find("ended_at") != nullptr);
    const json::Value end = parse(lines(s.session_dir / "trace.jsonl").back());
    EXPECT_EQ(json::write(*end.find("payload")), R"({"outcome":"failure","summary":"done"})");

    // Ending again appends another end record and recounts the whole trace.
    ASSERT_TRUE(end_session(s.session_dir, s.session_id, "demo", SessionOutcome::Success, ""));
    const json::Value again = meta(s);
    EXPECT_EQ(again.find("tool_calls")->as_uint(), 3u);
    EXPECT_EQ(again.find("outcome")->as_string(), "success");
    EXPECT_EQ(again.find("summary")->as_string(), "");
}

// A writer killed part-way through its line leaves it without a line feed: the next event still
// stands on a line of its own and counts.
TEST_F(Sessions, AnEventAfterATornLineCounts) {
    const TraceSession s = begin();
    std::ofstream(s.session_dir / "trace.jsonl", std::ios::app | std::ios::binary)
        << R"({"ts":"2026-01-01T00:00:00Z","skill":"demo","session_id":"x","phase":"tool_c)";
    event(s, TracePhase::ToolCall, "{}");
    ASSERT_TRUE(end_session(s.session_dir, s.session_id, "demo", SessionOutcome::Success, ""));
    EXPECT_EQ(meta(s).find("tool_calls")->as_uint(), 1u);
    const auto all = lines(s.session_dir / "trace.jsonl");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(all[1].ends_with("tool_c"));
    EXPECT_EQ(parse(all[2]).find("phase")->as_string(), "tool_call");
}

TEST_F(Sessions, EndWithoutAStartRecordOrMeta) {
    const TraceSession s = begin();
    fs::remove(s.session_dir / "trace.jsonl");
    fs::remove(s.session_dir / "meta.json");
    ASSERT_TRUE(end_session(s.session_dir, s.session_id, "demo", SessionOutcome::Aborted, "x"));
    EXPECT_EQ(lines(s.session_dir / "trace.jsonl").size(), 1u);
    const json::Value m = meta(s);
    EXPECT_LE(m.find("started_at")->as_string(), m.find("ended_at")->as_string());
    EXPECT_EQ(m.find("tool_calls")->as_uint(), 0u);
}

TEST_F(Sessions, EndFailures) {
    auto missing = end_session(root() / "nowhere", "id", "demo", SessionOutcome::Success, "");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().path(), root() / "nowhere" / "trace.jsonl");
    EXPECT_FALSE(fs::exists(root() / "nowhere"));

    const TraceSession s = begin();
    const std::string before = read(s.session_dir / "meta.json");
    std::ofstream(s.session_dir / "trace.jsonl", std::ios::app | std::ios::binary) << "\xFF\xFE\n";
    auto bad = end_session(s.session_dir, s.session_id, "demo", SessionOutcome::Success, "");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message().find("stream did not contain valid UTF-8"), std::string::npos);
    EXPECT_EQ(read(s.session_dir / "meta.json"), before);
}

TEST_F(Sessions, PlantedSecretsNeverReachATraceFile) {
    const std::string planted = "zz-planted-credential-9";
    env().set("DEPLOY_TOKEN", planted);
    const TraceSession s = begin();
    event(s, TracePhase::ToolCall,
          R"({"cmd":"curl -H 'Authorization: Bearer )" + planted + R"(' https://x/?t=)" + planted +
              R"(","password":"hunter2-hunter2","args":["--token",")" + planted +
              R"("],"gh":"ghp_abcdefghijklmnopqrstuvwxyz0123456789","note":"pushed with )"
              R"(glpat-abcdefghijklmnop0123 to origin"})");
    event(s, TracePhase::ToolResult,
          R"({"ok":false,"stderr":"fatal: bad credential )" + planted + R"("})");
    ASSERT_TRUE(end_session(s.session_dir, s.session_id, "demo", SessionOutcome::Failure,
                            "gave up: token " + planted + " rejected, ghp_abcdefghijklmnop0"));
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
        if (!entry.is_regular_file())
            continue;
        const std::string text = read(entry.path());
        for (const std::string& secret :
             {planted, std::string("hunter2-hunter2"),
              std::string("ghp_abcdefghijklmnopqrstuvwxyz0123456789"),
              std::string("glpat-abcdefghijklmnop0123"), std::string("ghp_abcdefghijklmnop0")})
            EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << ": " << text;
    }
    EXPECT_NE(meta(s).find("summary")->as_string().find("<redacted:credential>"),
              std::string::npos);
}

} // namespace
} // namespace trace_session_test
} // namespace tavrel::traces

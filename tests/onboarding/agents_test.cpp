// Agent detection: the score, the primary pick, and each source's reading of its files.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onboarding/agents.hpp"
#include "scratch.hpp"

namespace tavrel::onboarding {
namespace agents_test {
namespace {

using test_support::ScratchTest;
namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;

// Checks agent detection in three layers: the score worked out from sessions and last use, the
// choice of a primary agent from scores already given, and the reading of each agent's files in a
// scratch home. The time is passed in, fixed at noon UTC on 15 March 2026, so ages and scores come
// out the same on every run. The file tests first lay out folders with set modification times,
// then scan. A scan returns the agents ordered by score, and that list is what the ranking takes.
const AgentTime k_now =
    AgentTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 15)) + hours(12);

// Builds an agent without touching the disk. The score tests leave the score at 0 and let it be
// computed; the ranking tests set it by hand, so the two rules are checked apart.
DetectedAgent agent(std::string id, std::optional<std::uint64_t> sessions,
                    std::optional<AgentTime> last_used, double score = 0.0) {
    DetectedAgent a;
    a.id = std::move(id);
    a.status = AgentStatus::Found;
    a.sessions = sessions;
    a.last_used = last_used;
    a.score = score;
    return a;
}

// An empty optional means unknown, and that part then adds nothing to the score.
struct ScoreCase {
    std::optional<std::uint64_t> sessions;
    std::optional<AgentTime> last_used;
    double score;
};

TEST(AgentScore, WeighsRecencyAndActivity) {
    // The values fit two parts added together. Recency gives 0.6 now and falls evenly to 0 at 14
    // days, so 7 days give 0.3. Activity gives 0.4 * log10(sessions + 1) / 3, capped at 0.4: 9
    // sessions give 0.4 / 3, 999 give the full 0.4 and 5000 no more than that.
    const std::vector<ScoreCase> cases = {
        {std::nullopt, std::nullopt, 0.0},
        {std::nullopt, k_now, 0.6},
        {std::nullopt, k_now - hours(24 * 7), 0.3},
        {std::nullopt, k_now - hours(24 * 14), 0.0},
        {std::nullopt, k_now - hours(24 * 400), 0.0},
        // A use in the future (clock skew) gives no more than the full weight.
        {std::nullopt, k_now + hours(24), 0.6},
        // Half a second in the past counts as no time at all.
        {std::nullopt, k_now - std::chrono::milliseconds(500), 0.6},
        {9, std::nullopt, 0.4 / 3.0},
        {99, std::nullopt, 0.8 / 3.0},
        {999, std::nullopt, 0.4},
        {5000, std::nullopt, 0.4},
        {999, k_now, 1.0},
    };
    // The comparison allows only a few units in the last place. Half a second counted as an age
    // would take about 0.00000025 off the score, far more than that, so the millisecond case does
    // test the rounding. Cases without sessions are all labelled 0.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(agent_score(agent("x", c.sessions, c.last_used), k_now), c.score)
            << (c.sessions ? *c.sessions : 0);
}

struct RankCase {
    std::vector<DetectedAgent> agents;
    std::string primary; // "" for none
};

TEST(RankAgents, PicksOnlyAClearLeader) {
    const AgentTime t = k_now;
    // A leader needs a score above 0 and one of two leads: 1.5 times the runner-up's score, or a
    // last use at least four hours later. So 0.75 against 0.5 wins and 0.74 does not; 14400
    // seconds win and 14399 do not. A leader with no known last use has only the ratio, and 0.6
    // against 0.5 is just 1.2.
    const std::vector<RankCase> cases = {
        {{}, ""},
        {{agent("claude", 1, t, 0.0), agent("codex", 1, t, 0.0)}, ""},
        {{agent("claude", 1, t, 0.0), agent("codex", 1, t, 0.001)}, "codex"},
        // Equal scores: the ratio is 1, and their last uses are too close.
        {{agent("claude", 1, t, 0.5), agent("codex", 1, t, 0.5)}, ""},
        {{agent("claude", 1, t, 0.75), agent("codex", 1, t, 0.5)}, "claude"},
        {{agent("claude", 1, t, 0.74), agent("codex", 1, t, 0.5)}, ""},
        // The list's order does not matter, the scores do.
        {{agent("codex", 1, t, 0.5), agent("claude", 1, t, 0.75)}, "claude"},
        {{agent("claude", 1, t, 0.6), agent("codex", 1, t - seconds(14400), 0.59)}, "claude"},
        {{agent("claude", 1, t, 0.6), agent("codex", 1, t - seconds(14399), 0.59)}, ""},
        // A leader used before the runner-up leaves the ratio to decide.
        {{agent("claude", 1, t - hours(10), 0.6), agent("codex", 1, t, 0.59)}, ""},
        {{agent("claude", 1, std::nullopt, 0.6), agent("codex", 1, t - hours(10), 0.5)}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Null means that nobody leads clearly, which the table writes as an empty name.
        const DetectedAgent* primary = rank_agents(cases[i].agents);
        EXPECT_EQ(primary ? primary->id : "", cases[i].primary) << "case " << i;
    }
}

// Each test lays out files as an agent would leave them and reads back what detection makes of
// them.
class AgentSources : public ScratchTest {
  protected:
    std::vector<DetectedAgent> scan() { return detect_agents_in(home(), k_now); }
    // Scans afresh on each call, so a test can change the files between two calls and see the
    // difference. An unknown id records a failure and returns an empty agent, which lets the test
    // run on to its other checks.
    DetectedAgent find(const std::string& id) {
        for (auto& a : scan())
            if (a.id == id)
                return a;
        ADD_FAILURE() << "no " << id;
        return {};
    }
    // The time has to be set after the write, which would otherwise stamp the file with the real
    // clock. The conversion is needed because file times have a clock of their own, whose epoch
    // need not be the system clock's.
    static void touch(const fs::path& path, AgentTime at) {
        write(path, "{}\n");
        fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
    }
};

TEST_F(AgentSources, WithNothingInstalledAllAreAbsentInScanOrder) {
    // Cursor's folder is looked for under APPDATA, so the variable is pointed into the scratch
    // folder, where nothing has been made.
    env().set("APPDATA", (root() / "appdata").string());
    const auto agents = scan();
    std::vector<std::string> ids;
    for (const auto& a : agents) {
        ids.push_back(a.id);
        EXPECT_EQ(a.status, AgentStatus::NotFound) << a.id;
        EXPECT_EQ(a.score, 0.0);
        EXPECT_FALSE(a.sessions || a.last_used) << a.id;
    }
    // With every score at 0 the sort has nothing to go by, and the agents must keep the order they
    // were scanned in.
    EXPECT_EQ(ids, (std::vector<std::string>{"claude", "copilot", "codex", "kimi", "cursor",
                                             "gemini", "antigravity", "opencode"}));
    // The indexes rely on the order just checked: 5 is gemini and 4 is cursor. The paths are
    // reported even though none of them exists.
    EXPECT_EQ(agents[5].paths_checked,
              (std::vector<fs::path>{home() / ".gemini", home() / ".gemini" / "history",
                                     home() / ".gemini" / "state.json",
                                     home() / ".gemini" / "settings.json"}));
    EXPECT_EQ(agents[4].paths_checked,
              (std::vector<fs::path>{root() / "appdata" / "Cursor",
                                     root() / "appdata" / "Cursor" / "User/workspaceStorage"}));
    EXPECT_EQ(rank_agents(agents), nullptr);
}

// Being present and being used are separate: the program alone gives Found, but with no sessions
// and no last use the score stays 0.
TEST_F(AgentSources, AProgramOnPathIsEnoughToBePresent) {
    fake_program(bin(), "codex", "exit 0");
    const DetectedAgent codex = find("codex");
    EXPECT_EQ(codex.status, AgentStatus::Found);
    EXPECT_FALSE(codex.sessions || codex.last_used);
    EXPECT_EQ(codex.score, 0.0);
}

// A folder holding nothing but the file an earlier registration wrote is no sign of the agent;
// anything else in it, or an empty folder, is.
TEST_F(AgentSources, AFolderHoldingOnlyARegistrationIsNoSign) {
    const std::pair<std::string, fs::path> registrations[] = {
        {"copilot", home() / ".copilot" / "mcp-config.json"},
        {"codex", home() / ".codex" / "config.toml"},
        {"kimi", home() / ".kimi" / "mcp.json"},
    };
    // Three states of one folder, in turn: only the registration, the registration with an empty
    // file beside it, and nothing at all. The folder is removed and made again for the last, since
    // it must be really empty to count as a sign.
    for (const auto& [id, file] : registrations) {
        write(file, "{}");
        EXPECT_EQ(find(id).status, AgentStatus::NotFound) << id;
        write(file.parent_path() / "anything-else", "");
        EXPECT_EQ(find(id).status, AgentStatus::Found) << id;
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        EXPECT_EQ(find(id).status, AgentStatus::Found) << id;
    }
}

TEST_F(AgentSources, ClaudeCountsTranscriptsAndDatesThemByProject) {
    // The count and the date follow different rules. Files ending in .jsonl count at any depth,
    // which makes four: a, b, c and top. Only those directly in a project's folder give the date,
    // so b at 24 hours wins. The files that must not date anything are all set to now, so letting
    // one in would change the result.
    const fs::path projects = home() / ".claude" / "projects";
    touch(projects / "p1" / "a.jsonl", k_now - hours(48));
    touch(projects / "p1" / "b.jsonl", k_now - hours(24));
    touch(projects / "p1" / "deep" / "c.jsonl", k_now);
    touch(projects / "top.jsonl", k_now);
    touch(projects / "p2" / "notes.JSONL", k_now);
    const DetectedAgent claude = find("claude");
    EXPECT_EQ(claude.status, AgentStatus::Found);
    EXPECT_EQ(claude.sessions, 4U);
    EXPECT_EQ(claude.last_used, k_now - hours(24));
}

TEST_F(AgentSources, CopilotCountsSessionFilesAndEventFolders) {
    // A session is either a .jsonl file or a folder with events.jsonl in it. The empty folder and
    // the upper-case ending count for nothing; if the latter did, the count would be 3 and the
    // date now.
    const fs::path state = home() / ".copilot" / "session-state";
    touch(state / "one.jsonl", k_now - hours(5));
    touch(state / "two" / "events.jsonl", k_now - hours(1));
    fs::create_directories(state / "empty");
    touch(state / "upper.JSONL", k_now);
    const DetectedAgent copilot = find("copilot");
    EXPECT_EQ(copilot.sessions, 2U);
    EXPECT_EQ(copilot.last_used, k_now - hours(1));
}

TEST_F(AgentSources, CodexReadsItsHistory) {
    // Sessions are distinct text ids: a, which appears twice, then b and c make 3, while the
    // number 7 is not an id. Lines that are not JSON objects are passed over, and a carriage
    // return at a line's end does no harm. Only whole, positive times count, so 1800000000.5 still
    // leaves b as a session but does not date it. The last line would add a session and a later
    // time if it were reached.
    write(home() / ".codex" / "history.jsonl", "{\"session_id\":\"a\",\"ts\":1700000000}\n"
                                               "{\"session_id\":\"a\",\"ts\":1700000100}\r\n"
                                               "not json\n"
                                               "[1]\n"
                                               "{\"session_id\":\"b\",\"ts\":1800000000.5}\n"
                                               "{\"session_id\":7,\"ts\":-5}\n"
                                               "{\"session_id\":\"c\"}\n"
                                               "{\"session_id\":\"d\",\"ts\":1\xff}\n"
                                               "{\"session_id\":\"e\",\"ts\":1900000000}\n");
    const DetectedAgent codex = find("codex");
    // The line that is not UTF-8 ends the reading.
    EXPECT_EQ(codex.sessions, 3U);
    EXPECT_EQ(codex.last_used, AgentTime(seconds(1700000100)));

    // A time of 0 means no known use, not a use in 1970.
    write(home() / ".codex" / "history.jsonl", "{\"session_id\":\"a\",\"ts\":0}\n");
    EXPECT_EQ(find("codex").last_used, std::nullopt);
}

TEST_F(AgentSources, KimiCountsSessionsTwoLevelsDown) {
    const fs::path share = root() / "share";
    env().set("KIMI_SHARE_DIR", share.string());
    // A session is sessions/<folder>/<folder>/context.jsonl. The one under hash2 lies a level too
    // high and no-context lacks the file, so s1 and s2 are the two counted, and the later of them
    // gives the date.
    touch(share / "sessions" / "hash1" / "s1" / "context.jsonl", k_now - hours(3));
    touch(share / "sessions" / "hash1" / "s2" / "context.jsonl", k_now - hours(2));
    touch(share / "sessions" / "hash2" / "context.jsonl", k_now);
    fs::create_directories(share / "sessions" / "hash2" / "no-context");
    // The home folder is not looked at when the variable is set.
    touch(home() / ".kimi" / "sessions" / "h" / "s" / "context.jsonl", k_now);
    const DetectedAgent kimi = find("kimi");
    EXPECT_EQ(kimi.sessions, 2U);
    EXPECT_EQ(kimi.last_used, k_now - hours(2));
    EXPECT_EQ(kimi.paths_checked.front(), share);
}

TEST_F(AgentSources, CursorGeminiAndAntigravity) {
    env().set("APPDATA", (root() / "appdata").string());
    const fs::path storage = root() / "appdata" / "Cursor" / "User/workspaceStorage";
    touch(storage / "w1" / "state.vscdb", k_now - hours(6));
    // A workspace folder counts as a session even without a state.vscdb; the date comes from the
    // one that has it.
    fs::create_directories(storage / "w2");
    const DetectedAgent cursor = find("cursor");
    EXPECT_EQ(cursor.sessions, 2U);
    EXPECT_EQ(cursor.last_used, k_now - hours(6));

    fs::create_directories(home() / ".gemini" / "history" / "one");
    touch(home() / ".gemini" / "settings.json", k_now - hours(30));
    // Set last, because making a file or folder inside .gemini changes that folder's own time. At
    // 40 hours it is older than settings.json, so the later of the two, 30 hours, is the answer.
    fs::last_write_time(home() / ".gemini", std::chrono::file_clock::from_sys(k_now - hours(40)));
    const DetectedAgent gemini = find("gemini");
    EXPECT_EQ(gemini.sessions, 1U);
    EXPECT_EQ(gemini.last_used, k_now - hours(30));

    // An empty folder is no sign of Antigravity; anything in it is.
    fs::create_directories(home() / ".gemini/antigravity");
    EXPECT_EQ(find("antigravity").status, AgentStatus::NotFound);
    // Only the .pb file is a conversation. The .txt beside it is newer, so counting it would
    // change both the number and the date.
    touch(home() / ".gemini/antigravity" / "conversations" / "c1.pb", k_now - hours(1));
    touch(home() / ".gemini/antigravity" / "conversations" / "c2.txt", k_now);
    const DetectedAgent antigravity = find("antigravity");
    EXPECT_EQ(antigravity.status, AgentStatus::Found);
    EXPECT_EQ(antigravity.sessions, 1U);
    EXPECT_EQ(antigravity.last_used, k_now - hours(1));
}

// OpenCode keeps its sessions in a database under the XDG data folder: its program or that
// folder makes it present, the database's last change its last use.
TEST_F(AgentSources, OpenCodeIsFoundByItsProgramOrItsDataFolder) {
    EXPECT_EQ(find("opencode").status, AgentStatus::NotFound);
    fake_program(bin(), "opencode", "exit 0");
    EXPECT_EQ(find("opencode").status, AgentStatus::Found);
    // With the program gone, what is found from here on can come only from the data folder.
    fs::remove(bin() / "opencode");

    const fs::path data = home() / ".local" / "share" / "opencode";
    touch(data / "opencode.db", k_now - hours(2));
    // SQLite in write-ahead mode puts changes in the -wal file first, so the database's own time
    // can lag behind. The later of the two is taken: 1 hour, not 2.
    touch(data / "opencode.db-wal", k_now - hours(1));
    DetectedAgent opencode = find("opencode");
    EXPECT_EQ(opencode.display_name, "OpenCode");
    EXPECT_EQ(opencode.status, AgentStatus::Found);
    EXPECT_EQ(opencode.last_used, k_now - hours(1));
    // The number of sessions stays unknown, as nothing is counted inside the database, so the
    // score below comes from recency alone.
    EXPECT_FALSE(opencode.sessions);
    EXPECT_GT(opencode.score, 0.0);

    env().set("XDG_DATA_HOME", (root() / "data").string());
    // The folder under .local/share still exists here; the variable replaces that place and does
    // not add to it.
    EXPECT_EQ(find("opencode").status, AgentStatus::NotFound);
    touch(root() / "data" / "opencode" / "opencode.db", k_now);
    opencode = find("opencode");
    EXPECT_EQ(opencode.last_used, k_now);
    EXPECT_EQ(opencode.paths_checked.front(), root() / "data" / "opencode");
}

TEST_F(AgentSources, TheListIsOrderedByScore) {
    // Gemini, used just now, scores 0.6. Claude gets 0.3 for 7 days and about 0.04 for its one
    // session. That puts gemini first although it is scanned sixth, and 0.6 against 0.34 is more
    // than 1.5 times, so it is the primary too. Copilot comes third as the first in scan order of
    // those left at 0.
    touch(home() / ".gemini" / "settings.json", k_now);
    touch(home() / ".claude" / "projects" / "p" / "a.jsonl", k_now - hours(24 * 7));
    const auto agents = scan();
    EXPECT_EQ(agents[0].id, "gemini");
    EXPECT_EQ(agents[1].id, "claude");
    EXPECT_EQ(agents[2].id, "copilot");
    EXPECT_EQ(rank_agents(agents)->id, "gemini");
}

} // namespace
} // namespace agents_test
} // namespace tavrel::onboarding

// The agents listing: the table's columns, the relative times, and the JSON document.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cmd_agents.hpp"
#include "cli/cmd_fixture.hpp"
#include "support/files.hpp"

namespace tavrel::cli {
namespace cmd_agents_test {
namespace {

using onboarding::AgentStatus;
using onboarding::AgentTime;
using onboarding::DetectedAgent;
using std::chrono::hours;
using std::chrono::seconds;

// Checks the agents listing from its smallest parts up: the relative time, the timestamp, the
// table, the JSON document and finally the command run in a test home. The formatting tests take
// this fixed noon as the current time, so their expected ages and dates do not depend on the
// clock. `agent` builds the sample entries, and the primary agent is passed separately, as a
// pointer to one of them or null.
const AgentTime k_now =
    AgentTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 15)) + hours(12);

DetectedAgent agent(std::string id, std::string name, AgentStatus status,
                    std::optional<std::uint64_t> sessions, std::optional<AgentTime> last_used,
                    double score) {
    DetectedAgent a;
    a.id = std::move(id);
    a.display_name = std::move(name);
    a.status = status;
    a.sessions = sessions;
    a.last_used = last_used;
    a.score = score;
    // Reads `a.id` because the parameter `id` has already been moved from. An id of claude gives
    // `/home/u/.claude`.
    a.paths_checked = {"/home/u/." + a.id};
    return a;
}

TEST(LastUseText, CountsTheAgeInTheLargestWholeUnit) {
    // Ages are cut, not rounded, so 90 seconds is 1m. Hours run up to 47 and days start at 48
    // hours; from 60 days on the date is shown instead, here 2026-01-14. A time in the future
    // reads as just now, while an equal time is 0s ago.
    const std::vector<std::pair<AgentTime, std::string>> cases = {
        {k_now + seconds(5), "just now"},    {k_now, "0s ago"},
        {k_now - seconds(59), "59s ago"},    {k_now - seconds(90), "1m ago"},
        {k_now - hours(47), "47h ago"},      {k_now - hours(48), "2d ago"},
        {k_now - hours(24 * 59), "59d ago"}, {k_now - hours(24 * 60), "2026-01-14"},
    };
    for (const auto& [at, text] : cases)
        EXPECT_EQ(last_use_text(at, k_now), text);
}

TEST(Rfc3339Utc, WritesAFractionOnlyWhenThereIsOne) {
    EXPECT_EQ(rfc3339_utc(k_now), "2026-03-15T12:00:00Z");
    // The fraction has three, six or nine digits, whichever is the shortest that loses nothing:
    // 250 ms gives .250, 1500 µs gives .001500 and 1234567 ns needs all nine.
    EXPECT_EQ(rfc3339_utc(k_now + std::chrono::milliseconds(250)), "2026-03-15T12:00:00.250Z");
    EXPECT_EQ(rfc3339_utc(k_now + std::chrono::microseconds(1500)), "2026-03-15T12:00:00.001500Z");
    EXPECT_EQ(rfc3339_utc(k_now + std::chrono::nanoseconds(1234567)),
              "2026-03-15T12:00:00.001234567Z");
}

TEST(AgentsTable, LinesUpItsColumns) {
    const std::vector<DetectedAgent> agents = {
        agent("claude", "Claude Code", AgentStatus::Found, 120, k_now - seconds(90), 0.9),
        agent("codex", "Codex CLI", AgentStatus::Unknown, std::nullopt, std::nullopt, 0.0),
        agent("kimi", "Kimi Code CLI", AgentStatus::NotFound, std::nullopt, std::nullopt, 0.0),
    };
    const std::string table = agents_table(agents, &agents[0], k_now);
    // The tick takes three bytes in UTF-8 and the question mark one, yet the columns after them
    // line up, so padding has to count characters, not bytes. Missing sessions and times are shown
    // as a dash, and rows other than the primary keep their trailing spaces.
    EXPECT_EQ(
        table,
        "id             name                   status       sessions last_used            "
        "         score  primary \n" +
            std::string(108, '-') +
            "\n"
            "claude         Claude Code            \u2713 yes             120 1m ago          "
            "              0.900  \u2605 primary\n"
            "codex          Codex CLI              ? unknown           - -                  "
            "           0.000  \n"
            "kimi           Kimi Code CLI          \u2717 no                - -             "
            "                0.000  \n");
    EXPECT_EQ(agents_table({}, nullptr, k_now).find("claude"), std::string::npos);
}

TEST(AgentsJson, WritesTheListAndThePrimary) {
    const std::vector<DetectedAgent> agents = {
        agent("claude", "Claude Code", AgentStatus::Found, 3, k_now, 0.75),
        agent("gemini", "Gemini CLI", AgentStatus::NotFound, std::nullopt, std::nullopt, 0.0),
    };
    auto text = agents_json(agents, &agents[0]);
    // Stops here on an error, since the next line dereferences the result.
    ASSERT_TRUE(text);
    // Unlike the table, the document writes missing values as null and keeps the keys, so each
    // entry has the same shape. It ends with a newline.
    EXPECT_EQ(*text, R"({
  "primary": "claude",
  "agents": [
    {
      "id": "claude",
      "display_name": "Claude Code",
      "status": "yes",
      "sessions": 3,
      "last_used": "2026-03-15T12:00:00Z",
      "score": 0.75,
      "paths_checked": [
        "/home/u/.claude"
      ]
    },
    {
      "id": "gemini",
      "display_name": "Gemini CLI",
      "status": "no",
      "sessions": null,
      "last_used": null,
      "score": 0.0,
      "paths_checked": [
        "/home/u/.gemini"
      ]
    }
  ]
}
)");
    EXPECT_EQ(*agents_json({}, nullptr), "{\n  \"primary\": null,\n  \"agents\": []\n}\n");

    auto bad = agents;
    // The byte 0xFF cannot occur in UTF-8. One bad path in the second entry is enough to refuse
    // the whole document, although the first entry is fine.
    bad[1].paths_checked = {"/home/\xff"};
    auto refused = agents_json(bad, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "path contains invalid UTF-8 characters");
}

// Adds nothing to the fixture; it gives the command test a suite name of its own.
class AgentsCommand : public test_support::CommandTest {};

TEST_F(AgentsCommand, ListsEverySourceOfThisHome) {
    // Set before the command runs, so that the search path is the same on every machine.
    env().set("PATH", "/usr/bin:/bin");
    std::ostringstream out;
    ASSERT_TRUE(run_agents(AgentsListFormat::Json, out));
    const auto value = tavrel::testing::parse_json(out.str());
    ASSERT_TRUE(value.find("agents") && value.find("agents")->is_array());
    // Agents are listed whether or not one is chosen as primary, so the count stands for the known
    // sources and changes when one is added.
    EXPECT_EQ(value.find("agents")->as_array().size(), 8U);
    EXPECT_TRUE(value.find("primary")->is_null());
}

} // namespace
} // namespace cmd_agents_test
} // namespace tavrel::cli

// Which AI coding agents are installed, judged from their local session files, and which one the
// user works with most.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::onboarding {

enum class AgentStatus { Found, NotFound, Unknown };

// "yes", "no", "unknown".
[[nodiscard]] std::string_view status_word(AgentStatus status);
// "✓", "✗", "?".
[[nodiscard]] std::string_view status_mark(AgentStatus status);

using AgentTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct DetectedAgent {
    std::string id;
    std::string display_name;
    AgentStatus status = AgentStatus::NotFound;
    // Absent rather than 0 when no session was found.
    std::optional<std::uint64_t> sessions;
    std::optional<AgentTime> last_used;
    double score = 0.0;
    // The folders and files looked at, in the source's order, present or not.
    std::vector<std::filesystem::path> paths_checked;
};

// One agent whose files are scanned. A scan never fails: what cannot be read counts as absent.
class AgentSource {
  public:
    virtual ~AgentSource() = default;
    [[nodiscard]] virtual std::string_view id() const = 0;
    [[nodiscard]] virtual std::string_view display_name() const = 0;
    [[nodiscard]] virtual DetectedAgent scan(const std::filesystem::path& home) const = 0;
};

// claude, copilot, codex, kimi, cursor, gemini, antigravity, opencode: the order of a scan.
[[nodiscard]] std::vector<std::unique_ptr<AgentSource>> agent_sources();

// 0.6 for recency (none after 14 days) plus 0.4 for activity (full at 999 sessions).
[[nodiscard]] double agent_score(const DetectedAgent& agent, AgentTime now);

// The agents scanned under the user's home folder at the current time, highest score
// first (equal scores in scan order); empty when the home folder is unknown.
[[nodiscard]] std::vector<DetectedAgent> detect_agents();
[[nodiscard]] std::vector<DetectedAgent> detect_agents_in(const std::filesystem::path& home,
                                                          AgentTime now);

// The agent clearly ahead of the others, or nullptr: the only one with a positive score, or the
// best when its last use is at least four hours after the runner-up's, or when its score is at
// least 1.5 times the runner-up's.
[[nodiscard]] const DetectedAgent* rank_agents(const std::vector<DetectedAgent>& agents);

} // namespace tavrel::onboarding

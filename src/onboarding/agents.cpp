// Scoring, ordering and the choice of the primary agent.
#include "onboarding/agents.hpp"

#include <algorithm>
#include <cmath>

#include "platform/known_folders.hpp"
#include "platform/math.hpp"

namespace tavrel::onboarding {

// Scans each agent source under the home folder, turns what it found into one score, and sorts by
// that score so that a primary agent can be chosen. detect_agents supplies the home folder and the
// clock to detect_agents_in, which scores all agents against the same instant. rank_agents sorts
// for itself, so it accepts a list in any order.
std::string_view status_word(AgentStatus status) {
    switch (status) {
    case AgentStatus::Found:
        return "yes";
    case AgentStatus::NotFound:
        return "no";
    case AgentStatus::Unknown:
        break;
    }
    return "unknown";
}

std::string_view status_mark(AgentStatus status) {
    switch (status) {
    case AgentStatus::Found:
        return "\u2713";
    case AgentStatus::NotFound:
        return "\u2717";
    case AgentStatus::Unknown:
        break;
    }
    return "?";
}

double agent_score(const DetectedAgent& agent, AgentTime now) {
    double recency = 0.0;
    if (agent.last_used) {
        // Whole seconds, truncated toward zero; the divisions in this order keep the value
        // the same on every build.
        const auto age =
            std::chrono::duration_cast<std::chrono::seconds>(now - *agent.last_used).count();
        // Falls linearly from 1 at age zero to 0 at 14 days: 7 days is 604800 s, so x is 0.5 and
        // recency 0.3. The clamp holds a time in the future at full recency.
        const double x = static_cast<double>(age) / (-86400.0) / 14.0 + 1.0;
        recency = std::clamp(x, 0.0, 1.0) * 0.6;
    }
    double activity = 0.0;
    if (agent.sessions) {
        const double n = static_cast<double>(*agent.sessions);
        // Adding 1 keeps zero sessions at log 1 = 0; 99 sessions give 2 / 3 * 0.4, about 0.27.
        activity = std::min(platform::common_logarithm(n + 1.0) / 3.0, 1.0) * 0.4;
    }
    return recency + activity;
}

std::vector<DetectedAgent> detect_agents_in(const std::filesystem::path& home, AgentTime now) {
    std::vector<DetectedAgent> agents;
    for (const auto& source : agent_sources()) {
        DetectedAgent agent = source->scan(home);
        agent.score = agent_score(agent, now);
        agents.push_back(std::move(agent));
    }
    std::stable_sort(
        agents.begin(), agents.end(),
        [](const DetectedAgent& a, const DetectedAgent& b) { return a.score > b.score; });
    return agents;
}

std::vector<DetectedAgent> detect_agents() {
    const auto home = platform::home_folder();
    if (!home)
        return {};
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return detect_agents_in(*home, now);
}

// The result points into the caller's vector, so it lasts only while that vector lives and is not
// reallocated.
const DetectedAgent* rank_agents(const std::vector<DetectedAgent>& agents) {
    std::vector<const DetectedAgent*> active;
    for (const auto& agent : agents)
        if (agent.score > 0.0)
            active.push_back(&agent);
    std::stable_sort(
        active.begin(), active.end(),
        [](const DetectedAgent* a, const DetectedAgent* b) { return a->score > b->score; });
    if (active.empty())
        return nullptr;
    if (active.size() == 1)
        return active.front();
    const DetectedAgent& leader = *active[0];
    const DetectedAgent& runner_up = *active[1];
    // Whole seconds are compared, so a lead of 3 h 59 min 59.9 s counts as 14399 and falls through
    // to the score ratio, as does a runner-up used later.
    if (leader.last_used && runner_up.last_used &&
        std::chrono::duration_cast<std::chrono::seconds>(*leader.last_used - *runner_up.last_used)
                .count() >= 14400)
        return &leader;
    // The filter above keeps the divisor over zero. Scores of 0.6 and 0.3 give 2 and a winner; 0.5
    // and 0.4 give 1.25 and none.
    return leader.score / runner_up.score >= 1.5 ? &leader : nullptr;
}

} // namespace tavrel::onboarding

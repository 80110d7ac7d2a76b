// What each agent hands its model whole of one tool result, by the name its client gives at
// initialize: the answers of the server's own tools are fitted to it.
#pragma once

#include <span>
#include <string_view>

#include "core/answer_cap.hpp"

namespace tavrel::mcp {

struct AgentCap {
    // `clientInfo.name` of the agent's initialize request.
    std::string_view client_name;
    // The agent, as people call it.
    std::string_view agent;
    core::AnswerCap cap;
};

// One row per agent whose cut was measured against its own command-line tool.
[[nodiscard]] std::span<const AgentCap> agent_caps();

// The cap of the agent that gave `client_name`; the default one for a name not known.
[[nodiscard]] core::AnswerCap answer_cap_for(std::string_view client_name);

} // namespace tavrel::mcp

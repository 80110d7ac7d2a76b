// The agents' measured cuts of a tool result, each as the answer cap it leaves tavrel.
#include "mcp/agent_caps.hpp"

#include <array>

namespace tavrel::mcp {

namespace {

// Each agent's own cut, as measured by driving its command-line tool with a loopback stand-in of
// its model API (tests/e2e/agent_clis_test.cpp keeps those runs):
// - Claude Code hands the model a result of up to 100,000 characters whole when the tool's
//   `_meta` says so (as every tool of ours does); past it the model sees a preview of a file.
// - Gemini CLI wraps the result in "<untrusted_context>\n" ... "\n</untrusted_context>" (41
//   characters) and keeps only the first 8,000 and the last 32,000 characters of a wrapped text
//   over 40,000: 39,959 of ours at most, less a little for a wrapper that grows.
// - Codex cuts the middle out of a result over its model's truncation budget, which its own
//   "Wall time: … seconds\nOutput:" line shares: 48,000 bytes for the models it ships metadata
//   for (10,000 tokens of 4 bytes, and a fifth more). 40,000 leaves room for that line as it
//   grows and for the cut of about 40,000 seen with other set-ups.
// - OpenCode keeps whole lines up to 51,200 bytes and 2,000 lines (a final line feed starts a
//   line of its own) and saves the rest to a file the model does not see.
// - Copilot CLI hands the model a result of up to 20,480 bytes whole and replaces a longer one by
//   a preview of a file it saved (tests/agents/measure-copilot-cap.mjs measures it).
constexpr std::array k_agent_caps{
    AgentCap{.client_name = "claude-code",
             .agent = "Claude Code",
             .cap = {.bytes = 100'000, .lines = 0}},
    AgentCap{.client_name = "gemini-cli-mcp-client",
             .agent = "Gemini CLI",
             .cap = {.bytes = 39'900, .lines = 0}},
    AgentCap{
        .client_name = "codex-mcp-client", .agent = "Codex", .cap = {.bytes = 40'000, .lines = 0}},
    AgentCap{
        .client_name = "opencode", .agent = "OpenCode", .cap = {.bytes = 51'200, .lines = 2'000}},
    AgentCap{
        .client_name = "copilot-cli", .agent = "Copilot CLI", .cap = {.bytes = 20'480, .lines = 0}},
};

} // namespace

std::span<const AgentCap> agent_caps() {
    return k_agent_caps;
}

core::AnswerCap answer_cap_for(std::string_view client_name) {
    for (const AgentCap& row : k_agent_caps)
        if (row.client_name == client_name)
            return row.cap;
    return {};
}

} // namespace tavrel::mcp

// Registering the MCP server with the agents' command-line tools, one tool at a time: through the
// tool's own program where it has one, else (or when that does not succeed) in its file.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tavrel::onboarding {

// In the order `init` registers them.
enum class AgentTool { ClaudeCode, KimiCli, CodexCli, CopilotCli, GeminiCli, OpenCode, ForgeCode };

// "Claude Code", "Kimi CLI", "Codex CLI", "Copilot CLI", "Gemini CLI", "OpenCode", "ForgeCode".
[[nodiscard]] std::string_view agent_tool_name(AgentTool tool);

// The name given, else "tavrel".
[[nodiscard]] std::string default_server_name(const std::optional<std::string>& name);

// The variables the server reads its tokens from, for the agents that start a server with an
// environment of their own making: every provider's TAVREL_{PROVIDER}_TOKEN, the variables of
// `secret_keys` (plan_secret_keys), any TAVREL_..._TOKEN set now, a provider's own followed by the
// name the chain reads after it, without the prefix ({PROVIDER}_TOKEN), and TAVREL_SKIP_KEYCHAIN,
// which decides whether the keychain is asked at all. In that order, without repetition.
[[nodiscard]] std::vector<std::string>
token_variables(const std::vector<std::string>& secret_keys = {});

// Each prints "Registering '{name}' MCP server in {tool}..." and its success line to `out`; the
// agents that keep their servers in a folder of the home (Kimi, Codex, Copilot) are skipped with
// a line saying so when neither their program nor that folder is there, so that no folder of an
// agent that is not installed is made;
// a tool's own program writes to the process's standard output and error. Codex hands a server
// only the variables its entry names, and Gemini withholds those whose names look secret: their
// entries name `env_vars` (token_variables), Gemini's those of them that are set now to a value
// (a variable it hands on unset reaches the server as an empty token). Gemini's ends with a note
// on the folder trust Gemini needs before it runs the server.
// Each answers true when it registered, false when it skipped an agent that is not installed.
[[nodiscard]] core::Result<bool> register_claude_code(std::string_view name, std::ostream& out);
[[nodiscard]] core::Result<bool> register_kimi_mcp_json(std::string_view name, std::ostream& out);
[[nodiscard]] core::Result<bool> register_codex(std::string_view name, std::ostream& out,
                                                const std::vector<std::string>& env_vars = {});
[[nodiscard]] core::Result<bool> register_copilot_mcp_config(std::string_view name,
                                                             std::ostream& out);
[[nodiscard]] core::Result<bool> register_gemini(std::string_view name, std::ostream& out,
                                                 const std::vector<std::string>& env_vars = {});
[[nodiscard]] core::Result<bool> register_opencode_json(std::string_view name, std::ostream& out);
[[nodiscard]] core::Result<bool> register_project_mcp_json(std::string_view name,
                                                           std::ostream& out);

[[nodiscard]] core::Result<bool> register_agent(AgentTool tool, std::string_view name,
                                                std::ostream& out,
                                                const std::vector<std::string>& env_vars = {});

} // namespace tavrel::onboarding

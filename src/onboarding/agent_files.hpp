// Registration of the MCP server in the agents' own configuration files: JSON files with an
// object of servers, and Codex's TOML file. Other programs' files are edited, never rebuilt:
// every byte outside the entry stays as it was (JSON spacing, escapes and numbers, TOML comments
// and layout); each file is written beside itself and renamed into place, keeping its mode.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/json_edit.hpp"
#include "core/result.hpp"

namespace tavrel::onboarding {

// The file of one JSON-configured agent and the words of its messages.
struct JsonServerFile {
    std::filesystem::path path;
    // The object member holding the servers: "mcpServers", or "mcp" for OpenCode.
    std::string member = "mcpServers";
    // In "Failed to read {} config" and the other step texts.
    std::string label;
    // In "{} config exists but is not a JSON object..." and "{} config has '{}'...".
    std::string display_label;
    // For a file of the project: its folder. The file is then written only where it stays
    // inside, whatever links lie on the way; a file of the home folder follows its links.
    std::optional<std::filesystem::path> project = std::nullopt;
    // What the agent's own reader takes besides JSON: the file is refused only where the agent
    // would refuse it, and its comments are kept.
    codec::json::Dialect dialect = {};
};

// What Gemini CLI reads its settings with: comments dropped (a line comment ends at a line feed
// only, a block comment left open ends the file), then JavaScript's JSON reader, which takes no
// trailing comma.
[[nodiscard]] codec::json::Dialect gemini_settings_dialect();
// What OpenCode reads its configuration with: comments (a line comment ends at either line
// break, a block comment must close), trailing commas, a byte order mark first, and JavaScript's
// strings and numbers.
[[nodiscard]] codec::json::Dialect opencode_config_dialect();

// Puts `entry` under `server_name` in the servers object of the file: an entry of that name is
// replaced where its last member stands (the one a reader takes), and every earlier member of
// that name is removed; a new one goes last. A missing file starts as an empty object and a
// missing servers object is added after the other members, each laid out like its neighbours.
// The rest of the file keeps its bytes. Only a file that is not there counts as absent; one that
// cannot be read, parsed or is not an object is left untouched and the call fails. Creates no
// folder and prints nothing; answers how many earlier members of the name were removed.
[[nodiscard]] core::Result<std::size_t> merge_server_entry(const JsonServerFile& file,
                                                           std::string_view server_name,
                                                           const codec::json::Value& entry);

// The same for a strict JSON file with `mcpServers`, whose messages carry `agent_label`
// ("claude", "kimi", "copilot" or "forge"); `project` as in JsonServerFile.
[[nodiscard]] core::Result<std::size_t>
merge_mcp_servers_json(std::string_view server_name, const std::filesystem::path& target_path,
                       const codec::json::Value& server_entry, std::string_view agent_label,
                       const std::optional<std::filesystem::path>& project = std::nullopt);

// "Successfully registered in {file}", then "Removed {n} earlier '{name}' entr(y|ies) from
// {file}: ..." when the merge removed any.
void report_registered(std::ostream& out, std::string_view file, std::size_t removed,
                       std::string_view server_name);

// The entries: `command` "tavrel" with `args` ["mcp"], and the members each agent wants besides.
[[nodiscard]] codec::json::Value plain_server_entry();
[[nodiscard]] codec::json::Value copilot_server_entry();
// With `env_vars`, an `env` member that hands each variable on by reference ("${NAME}"): Gemini
// withholds variables whose names look secret (…TOKEN, …KEY) from its servers otherwise.
[[nodiscard]] codec::json::Value gemini_server_entry(const std::vector<std::string>& env_vars = {});
// "${NAME}", the value by which Gemini hands on its own variable NAME.
[[nodiscard]] std::string gemini_env_reference(std::string_view variable);
// OpenCode wants the program and its arguments as one array: a text `command` makes it refuse
// the whole project configuration.
[[nodiscard]] codec::json::Value opencode_server_entry();

// Codex's folder: CODEX_HOME when set (Codex reads its configuration there), else ~/.codex.
[[nodiscard]] core::Result<std::filesystem::path> codex_home();

// `[mcp_servers.{name}]` with `args`, `command` and, when given, `env_vars` in Codex's
// config.toml, the rest of the file left as it was; prints "Successfully registered in {path}".
[[nodiscard]] core::Result<void> register_codex_toml(std::string_view server_name,
                                                     std::ostream& out,
                                                     const std::vector<std::string>& env_vars = {});
// Sets `env_vars` of the entry `[mcp_servers.{name}]` (written by Codex's own command), or writes
// the whole entry when there is none: Codex starts its servers with a bare environment and hands
// on only the variables named there. Nothing for an empty list.
[[nodiscard]] core::Result<void> pass_codex_environment(std::string_view server_name,
                                                        const std::vector<std::string>& env_vars);

// The entry with `trust` (and `env` for `env_vars`) in .gemini/settings.json of the current
// folder; prints "Successfully registered in .gemini/settings.json" (and the earlier entries of
// the name it removed).
[[nodiscard]] core::Result<void>
register_gemini_settings(std::string_view server_name, std::ostream& out,
                         const std::vector<std::string>& env_vars = {});

} // namespace tavrel::onboarding

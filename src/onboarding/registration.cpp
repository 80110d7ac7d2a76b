// The seven registrations: which program is asked first, which file is written, what is printed.
#include "onboarding/registration.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "onboarding/agent_files.hpp"
#include "onboarding/errors.hpp"
#include "platform/env.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::onboarding {

namespace fs = std::filesystem;

namespace {

void announce(std::ostream& out, std::string_view name, AgentTool tool) {
    out << "Registering '" << name << "' MCP server in " << agent_tool_name(tool) << "...\n";
}

// True when the tool's program was found on PATH, started and exited with status 0. Our own
// lines are flushed first so that the program's output follows them.
bool tool_program_succeeds(std::string_view program, const std::vector<std::string>& args,
                           platform::ChildInput input, std::ostream& out) {
    out.flush();
    const auto path = platform::find_program(program);
    if (!path)
        return false;
    auto ran = platform::run_program(*path, args, input, platform::ChildOutput::Inherit);
    return ran && ran->status == 0;
}

// Codex and Gemini are asked through their programs unless TAVREL_NO_NATIVE_MCP is set to any
// value (the empty text included).
bool native_registration_wanted() {
    return !platform::read_env("TAVREL_NO_NATIVE_MCP").has_value();
}

core::Result<fs::path> home_or_error() {
    auto home = platform::home_folder();
    if (!home)
        return core::fail(step_error("Could not determine home directory"));
    return *home;
}

core::Result<fs::path> current_or_error() {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec)
        return core::fail(step_error("Could not determine current directory", ec.message()));
    return current;
}

// An agent is there when its program is on PATH or its folder exists. A registration never makes
// the folder of one that is not: the folder would then pass for the agent itself.
bool installed(std::string_view program, const fs::path& folder) {
    std::error_code ec;
    return platform::find_program(program).has_value() || fs::is_directory(folder, ec);
}

void skipped(std::ostream& out, AgentTool tool, std::string_view program, const fs::path& folder) {
    out << "Skipped: " << agent_tool_name(tool) << " is not installed here (neither " << program
        << " on PATH nor " << folder.string() << ")\n";
}

// Kimi reads its MCP servers from KIMI_SHARE_DIR, else ~/.kimi.
core::Result<fs::path> kimi_share_folder() {
    if (auto value = platform::env_value("KIMI_SHARE_DIR"); value && !value->empty())
        return fs::path(*value);
    auto home = home_or_error();
    if (!home)
        return core::fail(std::move(home).error());
    return *home / ".kimi";
}

// Those of `names` set now to a value: an agent that hands on a variable by reference gives an
// unset one to the server as empty, and an empty one is no value either.
std::vector<std::string> set_now(const std::vector<std::string>& names) {
    std::vector<std::string> set;
    for (const auto& name : names)
        if (auto value = platform::env_value(name); value && !value->empty())
            set.push_back(name);
    return set;
}

// Whether the project holds Gemini's settings file already (a link, or a name whose state
// cannot be read, counting as one). Gemini's own `mcp add` writes that file again whole:
// reformatted, and in a folder it does not trust (a fresh clone is one) emptied of everything but
// the new entry, as it reads no project settings there. A file that is there is therefore edited
// here, every byte around the entry kept; only a new one is left to Gemini.
bool gemini_settings_present() {
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    if (ec)
        return true;
    const fs::file_status status = fs::symlink_status(current / ".gemini" / "settings.json", ec);
    return status.type() != fs::file_type::not_found;
}

} // namespace

std::vector<std::string> token_variables(const std::vector<std::string>& secret_keys) {
    std::vector<std::string> names;
    const auto add_one = [&](std::string name) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    // The chain reads a key's variable, then, for a provider's own key, the same without the
    // prefix (GITHUB_TOKEN after TAVREL_GITHUB_TOKEN).
    constexpr std::string_view k_prefix = "TAVREL_";
    const auto add = [&](const std::string& key) {
        const std::string name = storage::env_var_name("TAVREL", key);
        add_one(name);
        if (storage::has_bare_variable(key))
            add_one(name.substr(k_prefix.size()));
    };
    // Every provider's own token first, in the provider table's order.
#define TAVREL_PROVIDER(kind, word, ...) add(#word ".token");
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    for (const auto& key : secret_keys)
        add(key);
    for (const auto& [name, read] : platform::env_entries())
        if (name.starts_with(k_prefix) && name.ends_with("_TOKEN"))
            add_one(name);
    add_one("TAVREL_SKIP_KEYCHAIN");
    return names;
}

std::string_view agent_tool_name(AgentTool tool) {
    switch (tool) {
    case AgentTool::ClaudeCode:
        return "Claude Code";
    case AgentTool::KimiCli:
        return "Kimi CLI";
    case AgentTool::CodexCli:
        return "Codex CLI";
    case AgentTool::CopilotCli:
        return "Copilot CLI";
    case AgentTool::GeminiCli:
        return "Gemini CLI";
    case AgentTool::OpenCode:
        return "OpenCode";
    case AgentTool::ForgeCode:
        break;
    }
    return "ForgeCode";
}

std::string default_server_name(const std::optional<std::string>& name) {
    return name ? *name : std::string("tavrel");
}

core::Result<bool> register_claude_code(std::string_view name, std::ostream& out) {
    announce(out, name, AgentTool::ClaudeCode);
    if (tool_program_succeeds("claude", {"mcp", "add", std::string(name), "--", "tavrel", "mcp"},
                              platform::ChildInput::Inherit, out)) {
        out << "Successfully registered via Claude CLI\n";
        return true;
    }
    auto home = home_or_error();
    if (!home)
        return core::fail(std::move(home).error());
    auto merged =
        merge_mcp_servers_json(name, *home / ".claude.json", plain_server_entry(), "claude");
    if (!merged)
        return core::fail(std::move(merged).error());
    report_registered(out, "~/.claude.json", *merged, name);
    return true;
}

core::Result<bool> register_kimi_mcp_json(std::string_view name, std::ostream& out) {
    announce(out, name, AgentTool::KimiCli);
    auto folder = kimi_share_folder();
    if (!folder)
        return core::fail(std::move(folder).error());
    if (!installed("kimi", *folder)) {
        skipped(out, AgentTool::KimiCli, "kimi", *folder);
        return false;
    }
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec)
        return core::fail(step_error("Failed to create .kimi directory", ec.message()));
    const fs::path path = *folder / "mcp.json";
    auto merged = merge_mcp_servers_json(name, path, plain_server_entry(), "kimi");
    if (!merged)
        return core::fail(std::move(merged).error());
    report_registered(out, path.string(), *merged, name);
    return true;
}

core::Result<bool> register_codex(std::string_view name, std::ostream& out,
                                  const std::vector<std::string>& env_vars) {
    announce(out, name, AgentTool::CodexCli);
    auto folder = codex_home();
    if (!folder)
        return core::fail(std::move(folder).error());
    if (!installed("codex", *folder)) {
        skipped(out, AgentTool::CodexCli, "codex", *folder);
        return false;
    }
    if (native_registration_wanted() &&
        tool_program_succeeds("codex", {"mcp", "add", std::string(name), "--", "tavrel", "mcp"},
                              platform::ChildInput::Null, out)) {
        // Its command has no way to name variables to hand on; the entry it wrote gets them.
        if (auto passed = pass_codex_environment(name, env_vars); !passed)
            return core::fail(std::move(passed).error());
        out << "Successfully registered via Codex CLI\n";
        return true;
    }
    if (auto written = register_codex_toml(name, out, env_vars); !written)
        return core::fail(std::move(written).error());
    return true;
}

core::Result<bool> register_copilot_mcp_config(std::string_view name, std::ostream& out) {
    announce(out, name, AgentTool::CopilotCli);
    auto home = home_or_error();
    if (!home)
        return core::fail(std::move(home).error());
    const fs::path folder = *home / ".copilot";
    if (!installed("copilot", folder)) {
        skipped(out, AgentTool::CopilotCli, "copilot", folder);
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return core::fail(step_error("Failed to create .copilot directory", ec.message()));
    const fs::path path = folder / "mcp-config.json";
    auto merged = merge_mcp_servers_json(name, path, copilot_server_entry(), "copilot");
    if (!merged)
        return core::fail(std::move(merged).error());
    report_registered(out, path.string(), *merged, name);
    return true;
}

core::Result<bool> register_gemini(std::string_view name, std::ostream& out,
                                   const std::vector<std::string>& env_vars) {
    announce(out, name, AgentTool::GeminiCli);
    const std::vector<std::string> handed_on = set_now(env_vars);
    std::vector<std::string> args = {"mcp", "add", "--trust"};
    for (const auto& variable : handed_on) {
        args.emplace_back("-e");
        args.push_back(variable + "=" + gemini_env_reference(variable));
    }
    args.emplace_back(name);
    args.emplace_back("tavrel");
    args.emplace_back("mcp");
    if (native_registration_wanted() && !gemini_settings_present() &&
        tool_program_succeeds("gemini", args, platform::ChildInput::Null, out)) {
        out << "Successfully registered via Gemini CLI\n";
    } else if (auto written = register_gemini_settings(name, out, handed_on); !written) {
        return core::fail(std::move(written).error());
    }
    // Where Gemini does not trust the folder it shows the server as "Disabled" and says no more.
    out << "Note: Gemini CLI runs a project's servers only in a folder it trusts; where it shows '"
        << name << "' as \"Disabled\", start `gemini` in this folder and trust it when asked (or "
        << "use its /permissions command)\n";
    return true;
}

core::Result<bool> register_opencode_json(std::string_view name, std::ostream& out) {
    announce(out, name, AgentTool::OpenCode);
    auto current = current_or_error();
    if (!current)
        return core::fail(std::move(current).error());
    JsonServerFile file;
    file.path = *current / "opencode.json";
    file.member = "mcp";
    file.label = "opencode";
    file.display_label = "OpenCode";
    file.project = *current;
    file.dialect = opencode_config_dialect();
    auto merged = merge_server_entry(file, name, opencode_server_entry());
    if (!merged)
        return core::fail(std::move(merged).error());
    report_registered(out, "opencode.json", *merged, name);
    return true;
}

core::Result<bool> register_project_mcp_json(std::string_view name, std::ostream& out) {
    announce(out, name, AgentTool::ForgeCode);
    auto current = current_or_error();
    if (!current)
        return core::fail(std::move(current).error());
    auto merged = merge_mcp_servers_json(name, *current / ".mcp.json", plain_server_entry(),
                                         "forge", *current);
    if (!merged)
        return core::fail(std::move(merged).error());
    report_registered(out, ".mcp.json", *merged, name);
    return true;
}

core::Result<bool> register_agent(AgentTool tool, std::string_view name, std::ostream& out,
                                  const std::vector<std::string>& env_vars) {
    switch (tool) {
    case AgentTool::ClaudeCode:
        return register_claude_code(name, out);
    case AgentTool::KimiCli:
        return register_kimi_mcp_json(name, out);
    case AgentTool::CodexCli:
        return register_codex(name, out, env_vars);
    case AgentTool::CopilotCli:
        return register_copilot_mcp_config(name, out);
    case AgentTool::GeminiCli:
        return register_gemini(name, out, env_vars);
    case AgentTool::OpenCode:
        return register_opencode_json(name, out);
    case AgentTool::ForgeCode:
        break;
    }
    return register_project_mcp_json(name, out);
}

} // namespace tavrel::onboarding

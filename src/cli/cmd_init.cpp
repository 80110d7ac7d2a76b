// The steps of `init`, in their order: checks, the plan, the document, then the dry run or the
// file, the secrets and the registrations.
#include "cli/cmd_init.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/cmd_common.hpp"
#include "cli/cmd_config.hpp"
#include "cli/cmd_test.hpp"
#include "config/load.hpp"
#include "config/trust.hpp"
#include "config/values.hpp"
#include "http/credential_gate.hpp"
#include "log/secrets.hpp"
#include "onboarding/agents.hpp"
#include "onboarding/backup.hpp"
#include "onboarding/git_remote.hpp"
#include "onboarding/names.hpp"
#include "onboarding/project_files.hpp"
#include "onboarding/registration.hpp"
#include "onboarding/setup_plan.hpp"
#include "onboarding/wizard.hpp"
#include "platform/files.hpp"
#include "platform/terminal.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::cli {
namespace {

namespace fs = std::filesystem;
using onboarding::AgentTool;
using onboarding::SetupPlan;

constexpr std::string_view k_config_file = ".tavrel.toml";

bool config_file_exists() {
    std::error_code ec;
    (void)fs::status(k_config_file, ec);
    return !ec;
}

// An agent `init` registers with: its flag, and the id agent detection finds it under (none for
// ForgeCode, which detection does not look for). In the order of the registrations.
struct AgentChoice {
    AgentTool tool;
    bool Commands::Init::*chosen;
    std::string_view flag;
    std::string_view detected_id;
};

constexpr AgentChoice k_agent_choices[] = {
    {AgentTool::ClaudeCode, &Commands::Init::claude, "--claude", "claude"},
    {AgentTool::KimiCli, &Commands::Init::kimi, "--kimi", "kimi"},
    {AgentTool::CodexCli, &Commands::Init::codex_cli, "--codex-cli", "codex"},
    {AgentTool::CopilotCli, &Commands::Init::copilot, "--copilot", "copilot"},
    {AgentTool::GeminiCli, &Commands::Init::gemini, "--gemini", "gemini"},
    {AgentTool::OpenCode, &Commands::Init::opencode, "--opencode", "opencode"},
    {AgentTool::ForgeCode, &Commands::Init::forge, "--forge", ""},
};

std::vector<AgentTool> chosen_tools(const Commands::Init& init) {
    std::vector<AgentTool> tools;
    for (const AgentChoice& choice : k_agent_choices)
        if (init.*choice.chosen)
            tools.push_back(choice.tool);
    return tools;
}

// The agents found on this machine that `init` registers with, in the registrations' order.
std::vector<const AgentChoice*> detected_choices() {
    const std::vector<onboarding::DetectedAgent> agents = onboarding::detect_agents();
    std::vector<const AgentChoice*> found;
    for (const AgentChoice& choice : k_agent_choices) {
        const bool detected = std::any_of(agents.begin(), agents.end(), [&](const auto& agent) {
            return agent.status == onboarding::AgentStatus::Found && !choice.detected_id.empty() &&
                   agent.id == choice.detected_id;
        });
        if (detected)
            found.push_back(&choice);
    }
    return found;
}

// "a", "a and b", "a, b and c".
std::string spoken_list(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

std::string tool_names(const std::vector<AgentTool>& tools) {
    std::vector<std::string> names;
    for (const AgentTool tool : tools)
        names.emplace_back(onboarding::agent_tool_name(tool));
    return spoken_list(names);
}

// Options that shape the file: with any of them `init` is about the file, never only the
// registrations (the proxy's and the remote source's other options need these two).
bool shapes_the_file(const Commands::Init& init) {
    return init.context || init.proxy || init.remote_config_url || init.detect_git;
}

// `--yes`: the GitHub or GitLab section the origin remote names. A self-hosted server keeps its
// own address, so that its token is never sent to the public service.
void plan_from_git_remote(SetupPlan& plan, std::ostream& out) {
    const auto remote = onboarding::detect_git_remote();
    if (!remote) {
        out << "No git remote detected. Creating minimal config.\n";
        return;
    }
    if (remote->provider == "github") {
        plan.sections.github =
            config::GitHubConfig{remote->owner, remote->repo, onboarding::github_api_base(*remote)};
        out << "Detected GitHub repository: " << remote->owner << "/" << remote->repo << "\n";
    } else if (remote->provider == "gitlab") {
        config::GitLabConfig gitlab;
        gitlab.url = onboarding::gitlab_root_url(*remote);
        gitlab.project_id = remote->owner + "/" + remote->repo;
        out << "Detected GitLab repository: " << gitlab.project_id << "\n";
        plan.sections.gitlab = std::move(gitlab);
    }
}

void add_proxy_server(const Commands::Init& init, SetupPlan& plan) {
    config::ProxyMcpServerConfig server;
    server.name = init.proxy_name.value_or("proxy");
    server.url = *init.proxy;
    server.transport = init.proxy_transport == ProxyTransport::Sse ? "sse" : "streamable-http";
    if (init.proxy_token_key)
        server.token_key = *init.proxy_token_key;
    else if (init.proxy_token)
        server.token_key = "proxy." + server.name + ".token";
    if (init.proxy_token)
        plan.tokens.emplace_back(*server.token_key, *init.proxy_token);
    if (init.proxy_auth_type)
        server.auth_type = std::string(value_text(*init.proxy_auth_type));
    else
        server.auth_type = server.token_key ? "bearer" : "none";
    plan.proxy_server = std::move(server);
}

void add_remote_config(const Commands::Init& init, SetupPlan& plan) {
    config::RemoteConfigSettings remote;
    remote.url = *init.remote_config_url;
    if (init.remote_config_token) {
        remote.token_key = "remote_config.token";
        plan.tokens.emplace_back("remote_config.token", *init.remote_config_token);
    }
    plan.remote_config = std::move(remote);
}

void print_dry_run(const std::string& document, const SetupPlan& plan,
                   const std::vector<AgentTool>& tools, std::ostream& out) {
    out << "[dry-run] Would create: " << k_config_file << "\n\n" << document << "\n";
    if (!plan.tokens.empty()) {
        out << "\n[dry-run] Would store " << plan.tokens.size() << " token(s) in keychain:\n";
        // The keys only: the secrets are never printed.
        for (const auto& [key, secret] : plan.tokens)
            out << "  - " << key << "\n";
    }
    for (const AgentTool tool : tools)
        out << "\n[dry-run] Would register tavrel MCP server in "
            << onboarding::agent_tool_name(tool) << "\n";
}

// The last step: an agent registered starts the server itself; without one, the agents found here
// and the command that registers them (which works once the file exists, as it does now). Only
// agents found here are named: one skipped as not installed, or never looked for, would be one
// more thing to try in vain.
void print_next_step(const std::vector<AgentTool>& registered,
                     const std::vector<AgentTool>& skipped, std::ostream& out) {
    if (!registered.empty()) {
        out << "Start your agent (" << tool_names(registered)
            << "): it starts the server (`tavrel mcp`) itself\n";
        return;
    }
    std::vector<const AgentChoice*> found = detected_choices();
    std::erase_if(found, [&](const AgentChoice* choice) {
        return std::find(skipped.begin(), skipped.end(), choice->tool) != skipped.end();
    });
    if (found.empty()) {
        out << "Register tavrel with your agent: none of those `tavrel init` registers with was "
               "found here (`tavrel init --help` lists them)\n"
            << "     Any agent takes the command `tavrel mcp` as a stdio server\n";
        return;
    }
    std::vector<AgentTool> tools;
    std::string flags;
    for (const AgentChoice* choice : found) {
        tools.push_back(choice->tool);
        flags += " " + std::string(choice->flag);
    }
    out << "Register tavrel with the agents found here (" << tool_names(tools) << "):\n"
        << "       tavrel init" << flags << "\n"
        << "     The agent then starts the server (`tavrel mcp`) itself\n";
}

// The chosen tools that were not registered: skipped as not installed.
std::vector<AgentTool> skipped_tools(const std::vector<AgentTool>& chosen,
                                     const std::vector<AgentTool>& registered) {
    std::vector<AgentTool> skipped;
    for (const AgentTool tool : chosen)
        if (std::find(registered.begin(), registered.end(), tool) == registered.end())
            skipped.push_back(tool);
    return skipped;
}

// The check of what the file configures, by the name `tavrel test` takes: a placeholder would be
// typed as it is (`<provider>` a redirection).
std::string connection_step(const SetupPlan& plan) {
    std::vector<std::string> commands;
    config::for_each_section(plan.sections, [&](std::string_view word, const auto& section) {
        if (section)
            commands.push_back("tavrel test " + std::string(word));
    });
    if (commands.empty()) {
        // Every provider `tavrel test` takes, the first as the command and the rest after it.
        const auto words = test_provider_words();
        std::string others;
        for (std::size_t i = 1; i < words.size(); ++i)
            others += (i > 1 ? ", " : "") + std::string(words[i]);
        return "  2. Test connection, once a provider is configured: tavrel test " +
               std::string(words.front()) + " (or " + others + ")\n";
    }
    return "  2. Test connection: " + spoken_list(commands) + "\n";
}

// The tools registered with, leaving out those skipped as not installed.
core::Result<std::vector<AgentTool>> register_tools(const std::vector<AgentTool>& tools,
                                                    const std::string& server_name,
                                                    const std::vector<std::string>& token_variables,
                                                    std::ostream& out) {
    std::vector<AgentTool> registered;
    for (const AgentTool tool : tools) {
        auto done = onboarding::register_agent(tool, server_name, out, token_variables);
        if (!done)
            return core::fail(std::move(done).error());
        if (*done)
            registered.push_back(tool);
    }
    return registered;
}

// `init --claude …` where the file is there already: the registrations alone, the file kept as
// it is, so that the command `init` advises once it has written the file does what it says.
core::Result<void> register_only(const std::vector<AgentTool>& tools, bool dry_run,
                                 std::ostream& out) {
    if (dry_run) {
        out << "[dry-run] Would keep " << k_config_file
            << " as it is (--force rewrites it, keeping a backup)\n";
        for (const AgentTool tool : tools)
            out << "[dry-run] Would register tavrel MCP server in "
                << onboarding::agent_tool_name(tool) << "\n";
        return {};
    }
    out << "Keeping " << k_config_file << " as it is (--force rewrites it, keeping a backup)\n";
    // The variables of the file's own secrets, as `init` names them when it writes the file; a
    // file that cannot be read names none of its own.
    std::vector<std::string> secret_keys;
    if (auto config = config::load_config_from(std::string(k_config_file)))
        secret_keys = onboarding::config_secret_keys(*config);
    auto registered =
        register_tools(tools, "tavrel", onboarding::token_variables(secret_keys), out);
    if (!registered)
        return core::fail(std::move(registered).error());
    out << "\nNext step: ";
    print_next_step(*registered, skipped_tools(tools, *registered), out);
    return {};
}

// The sections `config set` cannot give, named as in the file: copied by hand or not at all.
std::vector<std::string_view> sections_beyond_set(const config::Config& before,
                                                  const config::Config& written) {
    std::vector<std::string_view> names;
    const auto differs = [&](bool present, bool same, std::string_view name) {
        if (present && !same)
            names.push_back(name);
    };
    differs(!before.proxy_mcp_servers.empty(),
            before.proxy_mcp_servers == written.proxy_mcp_servers, "proxy_mcp_servers");
    differs(!before.proxy.routing.tool_overrides.empty(),
            before.proxy.routing.tool_overrides == written.proxy.routing.tool_overrides,
            "proxy.routing.tool_overrides");
    differs(!before.builtin_tools.is_empty(), before.builtin_tools == written.builtin_tools,
            "builtin_tools");
    differs(before.format_pipeline.has_value(), before.format_pipeline == written.format_pipeline,
            "format_pipeline");
    differs(before.remote_config.has_value(), before.remote_config == written.remote_config,
            "remote_config");
    differs(before.sentry.has_value(), before.sentry == written.sentry, "sentry");
    return names;
}

// A new project file takes the per-user file's place in this folder, silently dropping what that
// file set (a provider's address, say, which the next `tavrel test` then misses): each such
// setting is named with the command that keeps it here.
void print_settings_left_behind(const config::Config& written, std::ostream& out) {
    auto path = config::config_path();
    if (!path)
        return;
    auto before = config::load_config_from(*path);
    // A per-user file that cannot be read applied nowhere: nothing of it is lost here.
    if (!before)
        return;
    // A key the new file sets is its own choice here (the remote's owner, say), whatever the
    // per-user value: offering that value back would undo it.
    const std::vector<Setting> kept = changed_settings(written);
    const auto sets_itself = [&](const Setting& setting) {
        return std::any_of(kept.begin(), kept.end(),
                           [&](const Setting& own) { return own.key == setting.key; });
    };
    std::vector<Setting> dropped;
    for (auto& setting : changed_settings(*before))
        if (!sets_itself(setting))
            dropped.push_back(std::move(setting));
    const auto sections = sections_beyond_set(*before, written);
    if (dropped.empty() && sections.empty())
        return;
    out << "In this folder " << k_config_file << " takes the place of the per-user configuration ("
        << path->string() << "), whose ";
    if (!dropped.empty()) {
        out << "settings below no longer apply here; to keep them, run:\n";
        for (const auto& setting : dropped)
            out << "  tavrel config set " << setting.key << " "
                << shell_word(log::mask_url_passwords(setting.value)) << "\n";
    }
    if (!sections.empty()) {
        const std::vector<std::string> names(sections.begin(), sections.end());
        const bool one = sections.size() == 1;
        out << (dropped.empty() ? "" : "Its ") << spoken_list(names)
            << (one ? " section no longer applies here" : " sections no longer apply here")
            << (dropped.empty() ? "" : " either") << ": copy " << (one ? "it" : "them") << " into "
            << k_config_file << " to keep " << (one ? "it" : "them") << "\n";
    }
}

core::Result<void> store_tokens(const SetupPlan& plan, std::ostream& out) {
    if (plan.tokens.empty())
        return {};
    auto chain = config::select_credential_chain();
    for (const auto& [key, value] : plan.tokens) {
        const std::string context = "Failed to store " + key + " in keychain";
        // A secret stored with the keychain switched off would die with the process.
        if (auto refused = refuse_secret_without_keychain(key); !refused)
            return core::fail(with_context(context, refused.error()));
        // "-" reads the secret from standard input, as everywhere secrets are given.
        auto secret = secret_argument(value, key);
        if (!secret)
            return core::fail(with_context(context, secret.error()));
        if (auto stored = chain.store(key, *secret); !stored)
            return core::fail(with_context(context, stored.error()));
        out << "Stored " << key << " in keychain\n";
    }
    return {};
}

// An address the user typed into the set-up (a Jira site, a GitHub Enterprise server) is theirs
// to choose: the file written here names it, and the per-user file trusts it for that provider's
// credential, as `config trust-host` would, so that the next command sends the token there. The
// providers' own services and loopback need no trust, and plain http beyond loopback gets none.
core::Result<void> trust_typed_addresses(const config::Config& written, std::ostream& out) {
    for (const auto& url : config::credential_urls(written)) {
        if (!url.provider)
            continue;
        const auto origin = config::host_to_trust(url.url);
        if (!origin || config::trusted_without_asking(origin->host, url.key))
            continue;
        if (auto trusted = record_trust(*origin, http::trust_scope_of(url.key),
                                        ", the address you typed for " + url.key, out);
            !trusted)
            return trusted;
    }
    return {};
}

} // namespace

core::Result<void> run_init(const Commands::Init& init, std::ostream& out) {
    const bool exists = config_file_exists();
    const std::vector<AgentTool> tools = chosen_tools(init);
    if (exists && !init.force && !tools.empty() && !shapes_the_file(init))
        return register_only(tools, init.dry_run, out);
    if (!init.yes && !platform::is_terminal(platform::StdStream::Input))
        return core::fail(core::CoreError::other(
            "Non-interactive environment detected. Use --yes flag for non-interactive mode."));
    if (exists && !init.force) {
        if (init.dry_run) {
            out << "[dry-run] Config file already exists: " << k_config_file << "\n"
                << "[dry-run] Use --force to overwrite (will create backup)\n";
            return {};
        }
        return core::fail(
            core::CoreError::other("Config file already exists: " + std::string(k_config_file) +
                                   "\nUse --force to overwrite (will create backup)"));
    }

    // Before any question: a link that leads out of the project would have the file (and its
    // backup's source) be another one. The file found is the one written at the end, whatever is
    // put at its name meanwhile.
    std::optional<platform::FileInside> config_file;
    if (!init.dry_run) {
        auto opened = onboarding::open_project_file(".", k_config_file);
        if (!opened)
            return core::fail(core::CoreError::other(
                core::GeneralError("Failed to write configuration file", {opened.error()})));
        config_file.emplace(std::move(*opened));
    }

    SetupPlan plan;
    const bool detect = !init.proxy_only && !(init.remote_config_url && !init.detect_git);
    const bool typed = detect && !init.yes;
    if (typed) {
        const auto chain = config::select_credential_chain();
        // Known before the first question: a token typed where none can be kept would be lost.
        const storage::SecretRoute route = storage::current_secret_route();
        auto answered = onboarding::run_setup_wizard(init.context, out, chain, route);
        if (!answered)
            return core::fail(std::move(answered).error());
        plan = std::move(*answered);
    } else {
        plan.context_name = onboarding::default_context_name(init.context);
        if (detect)
            plan_from_git_remote(plan, out);
    }
    const std::string server_name = onboarding::default_server_name(init.proxy_name);
    if (init.proxy)
        add_proxy_server(init, plan);
    if (init.remote_config_url)
        add_remote_config(init, plan);

    const config::Config config = onboarding::config_from_plan(plan);
    auto document = onboarding::init_document(config);
    if (!document)
        return core::fail(std::move(document).error());
    if (init.dry_run) {
        print_dry_run(*document, plan, tools, out);
        return {};
    }

    if (exists) {
        auto backup = onboarding::backup_config(*config_file, k_config_file);
        if (!backup)
            return core::fail(std::move(backup).error());
        out << "Created backup: " << backup->string() << "\n";
    }
    if (auto written = config_file->replace(*document); !written)
        return core::fail(core::CoreError::other(
            core::GeneralError("Failed to write configuration file", {written.error()})));
    out << "Created: " << k_config_file << "\n";
    // An earlier project file had taken the per-user file's place already.
    if (!exists)
        print_settings_left_behind(config, out);
    if (typed)
        if (auto trusted = trust_typed_addresses(config, out); !trusted)
            return trusted;
    if (auto stored = store_tokens(plan, out); !stored)
        return stored;
    auto registered = register_tools(
        tools, server_name, onboarding::token_variables(onboarding::plan_secret_keys(plan)), out);
    if (!registered)
        return core::fail(std::move(registered).error());

    out << "\nInitialization complete!\n\nNext steps:\n"
        << "  1. Review the configuration: cat " << k_config_file << "\n"
        << connection_step(plan) << "  3. ";
    print_next_step(*registered, skipped_tools(tools, *registered), out);
    return {};
}

} // namespace tavrel::cli

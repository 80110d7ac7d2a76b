// The steps of `init`, in their order: checks, the plan, the document, then the dry run or the
// file, the secrets and the registrations.
#include "cli/cmd_init.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/cmd_common.hpp"
#include "config/values.hpp"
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

std::vector<AgentTool> chosen_tools(const Commands::Init& init) {
    const bool chosen[] = {init.claude, init.kimi,     init.codex_cli, init.copilot,
                           init.gemini, init.opencode, init.forge};
    std::vector<AgentTool> tools;
    for (std::size_t i = 0; i < onboarding::k_agent_tools.size(); ++i)
        if (chosen[i])
            tools.push_back(onboarding::k_agent_tools[i]);
    return tools;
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
        plan.github =
            config::GitHubConfig{remote->owner, remote->repo, onboarding::github_api_base(*remote)};
        out << "Detected GitHub repository: " << remote->owner << "/" << remote->repo << "\n";
    } else if (remote->provider == "gitlab") {
        config::GitLabConfig gitlab;
        gitlab.url = onboarding::gitlab_root_url(*remote);
        gitlab.project_id = remote->owner + "/" + remote->repo;
        out << "Detected GitLab repository: " << gitlab.project_id << "\n";
        plan.gitlab = std::move(gitlab);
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

} // namespace

core::Result<void> run_init(const Commands::Init& init, std::ostream& out) {
    if (!init.yes && !platform::is_terminal(platform::StdStream::Input))
        return core::fail(core::CoreError::other(
            "Non-interactive environment detected. Use --yes flag for non-interactive mode."));
    const bool exists = config_file_exists();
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
    // backup's source) be another one.
    if (!init.dry_run) {
        if (auto refused = onboarding::refuse_link_out_of(".", k_config_file); !refused)
            return core::fail(core::CoreError::other(
                core::GeneralError("Failed to write configuration file", {refused.error()})));
    }

    SetupPlan plan;
    const bool detect = !init.proxy_only && !(init.remote_config_url && !init.detect_git);
    if (detect && !init.yes) {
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

    auto document = onboarding::init_document(onboarding::config_from_plan(plan));
    if (!document)
        return core::fail(std::move(document).error());
    const std::vector<AgentTool> tools = chosen_tools(init);
    if (init.dry_run) {
        print_dry_run(*document, plan, tools, out);
        return {};
    }

    if (exists) {
        auto backup = onboarding::backup_config(k_config_file);
        if (!backup)
            return core::fail(std::move(backup).error());
        out << "Created backup: " << backup->string() << "\n";
    }
    if (auto written = platform::replace_file(k_config_file, *document); !written)
        return core::fail(core::CoreError::other(
            core::GeneralError("Failed to write configuration file", {written.error()})));
    out << "Created: " << k_config_file << "\n";
    if (auto stored = store_tokens(plan, out); !stored)
        return stored;
    const std::vector<std::string> token_variables =
        onboarding::token_variables(onboarding::plan_secret_keys(plan));
    for (const AgentTool tool : tools)
        if (auto registered = onboarding::register_agent(tool, server_name, out, token_variables);
            !registered)
            return registered;

    out << "\nInitialization complete!\n\nNext steps:\n"
        << "  1. Review the configuration: cat " << k_config_file << "\n"
        << "  2. Test connection: tavrel test <provider>\n"
        << "  3. Start using: tavrel mcp\n";
    return {};
}

} // namespace tavrel::cli

// The grammar of `init`: configuration file, agent registration, proxy and remote source.
#include "cli/commands.hpp"
#include "cli/grammar_commands.hpp"

namespace tavrel::cli {
namespace {

Arg agent_flag(std::string id, std::string_view agent) {
    return Arg::flag(std::move(id)).help("Register tavrel as MCP server in " + std::string(agent));
}

// The proxy options describe the one server that `--proxy` adds, so none of them means
// anything without it.
Arg proxy_option(std::string id) {
    return Arg::option(std::move(id)).requires_arg("proxy");
}

} // namespace

Command build_init_command() {
    // The name, transport and auth type keep no default here: the auth type's default depends
    // on whether a token was given, so init has to see them absent and decide when it runs.
    return Command("init")
        .about("Initialize a new .tavrel.toml configuration file")
        .arg(Arg::flag("yes").short_name('y').help(
            "Skip prompts and use defaults (required in non-TTY environments)"))
        .arg(Arg::flag("dry_run").help("Show what would be done without making changes"))
        .arg(Arg::flag("force").short_name('f').help(
            "Overwrite existing config (creates timestamped backup)"))
        .arg(agent_flag("claude", "Claude Code"))
        .arg(agent_flag("kimi", "Kimi CLI"))
        .arg(agent_flag("codex_cli", "Codex CLI"))
        .arg(agent_flag("copilot", "Copilot CLI"))
        .arg(agent_flag("gemini", "Gemini CLI"))
        .arg(agent_flag("opencode", "OpenCode"))
        .arg(agent_flag("forge", "ForgeCode"))
        .arg(Arg::option("context").short_name('c').help("Context name for the configuration"))
        .arg(Arg::option("proxy").help("Add MCP proxy server URL"))
        .arg(Arg::flag("proxy_only")
                 .requires_arg("proxy")
                 .help("Only configure proxy, skip git remote auto-detection"))
        .arg(proxy_option("proxy_name").help("Proxy server name (default: \"proxy\")"))
        .arg(proxy_option("proxy_transport")
                 .possible_values(possible_values<ProxyTransport>())
                 .help("Proxy transport type (default: streamable-http)"))
        .arg(proxy_option("proxy_token_key")
                 .help("Keychain key for proxy token (e.g., \"proxy.token\")"))
        .arg(proxy_option("proxy_token")
                 .sensitive()
                 .help("Proxy token value (will be stored in keychain automatically)"))
        .arg(proxy_option("proxy_auth_type")
                 .possible_values(possible_values<config::ProxyAuthType>())
                 .help("Proxy auth type (default: bearer if token provided, else none)"))
        .arg(Arg::option("remote_config_url")
                 .help("Remote config URL (fetched on startup, TOML response merged with local "
                       "config)"))
        .arg(Arg::option("remote_config_token")
                 .requires_arg("remote_config_url")
                 .sensitive()
                 .help("Bearer token for remote config endpoint"))
        // Its help speaks of `--remote-config-url`, but the two have no relation in the grammar:
        // forcing detection without a remote source is simply the usual behaviour.
        .arg(Arg::flag("detect_git")
                 .help("Force git remote auto-detection even when `--remote-config-url` is set")
                 .long_help("Force git remote auto-detection even when `--remote-config-url` is "
                            "set.\n\nBy default, passing `--remote-config-url` suppresses local "
                            "git auto-detection (remote config is treated as the source of "
                            "truth for integrations). Use `--detect-git` to restore the "
                            "pre-existing behaviour and auto-add a local GitHub/GitLab context "
                            "alongside the remote config."));
}

} // namespace tavrel::cli

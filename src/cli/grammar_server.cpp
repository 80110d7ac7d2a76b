// The grammar of `mcp`, `config` and `context`: the server, settings, secrets and contexts.
#include "cli/grammar_commands.hpp"

namespace tavrel::cli {
namespace {

constexpr const char* k_config_key_help =
    "Config key (e.g., github.owner, gitlab.url, contexts.work.github.owner)";

Command config_set_command() {
    // A value such as `-1` must reach the configuration's own validation, which explains what
    // is wrong with it, rather than fail here as an unknown option.
    return Command("set")
        .about("Set a configuration value")
        .arg(Arg::positional("key").help(k_config_key_help))
        .arg(Arg::positional("value").allow_hyphen_values().help(
            "Config value. Values beginning with '-' (such as negative numbers like "
            "`-1`) are not treated as options but passed on to the value's "
            "validation, which answers with a clear validation error"));
}

Command config_set_secret_command() {
    // No hyphen values here: a secret that looks like an option is refused rather than stored,
    // and usage errors never quote what may have been the secret.
    return Command("set-secret")
        .about("Set a secret value (stored in OS keychain)")
        .arg(Arg::positional("key").help("Secret key (e.g., github.token, gitlab.token)"))
        .arg(Arg::positional("value").sensitive().help("Secret value (will be stored securely)"));
}

} // namespace

Command build_mcp_command() {
    return Command("mcp")
        .about("Start the MCP server (stdio mode for AI assistants)")
        .arg(Arg::flag("no_config")
                 .help("Skip loading config file, use only environment variables"));
}

Command build_config_command() {
    return Command("config")
        .about("Configuration management")
        .subcommand_required()
        .subcommand(config_set_command())
        .subcommand(config_set_secret_command())
        .subcommand(Command("get")
                        .about("Get a configuration value")
                        .arg(Arg::positional("key").help(k_config_key_help)))
        .subcommand(Command("list").about("List all configuration"))
        .subcommand(Command("path").about("Show configuration file path"))
        .subcommand(
            Command("trust-host")
                .about("Let a project's .tavrel.toml send your credentials to a host (saved in "
                       "the per-user configuration)")
                .arg(Arg::positional("host").help(
                    "Host name or address, or a URL of it (e.g., ghe.example.com)")));
}

Command build_context_command() {
    return Command("context")
        .about("Context (profile) management")
        .subcommand_required()
        .subcommand(Command("list").about("List available contexts and show active one"))
        .subcommand(Command("use").about("Switch active context").arg(Arg::positional("name")));
}

} // namespace tavrel::cli

// The grammar of `mcp`, `config` and `context`: the server, settings, secrets and contexts.
#include "cli/grammar_commands.hpp"

#include <string>

#include "config/keys.hpp"

namespace tavrel::cli {
namespace {

constexpr const char* k_config_key_help =
    "Config key (e.g., github.owner, github.base_url, gitlab.url, contexts.work.github.owner)";

std::string field_list(const std::vector<config::FieldName>& fields) {
    std::string out;
    for (const auto& field : fields) {
        if (!out.empty())
            out += ", ";
        out += field.name;
        if (!field.alias.empty())
            out += " (alias " + std::string(field.alias) + ")";
    }
    return out;
}

// Every key `set` and `get` take, from the table they read them by, and each provider's address
// setting, which a user pointing tavrel at their own server would otherwise have to guess.
std::string config_keys_text(std::string_view about) {
    std::string text = std::string(about) +
                       "\n\nKEY is provider.field (in the active context's section), "
                       "contexts.NAME.provider.field or proxy.section.field:\n";
    std::string addresses;
    for (const auto& provider : config::provider_keys()) {
        text += "\n- " + std::string(provider.word) + ": " + field_list(provider.fields);
        for (const auto& field : provider.fields)
            if (field.address)
                addresses += (addresses.empty() ? "" : ", ") + std::string(provider.word) + "." +
                             std::string(field.name);
    }
    for (const auto& section : config::proxy_section_keys())
        text += "\n- proxy." + std::string(section.name) + ": " + field_list(section.fields);
    text += "\n\nEach provider's address, for a self-hosted or enterprise server: " + addresses +
            " (GitHub's is its API root, such as https://ghe.example.com/api/v3; Slack's is its "
            "Web API root, ending in /api). ClickUp and Fireflies have no address setting: they "
            "are reached at their public services, ClickUp's elsewhere only when the environment "
            "variable TAVREL_CLICKUP_API_ROOT names its API root (a local stand-in, a gateway).";
    return text;
}

Command config_set_command() {
    // A value such as `-1` must reach the configuration's own validation, which explains what
    // is wrong with it, rather than fail here as an unknown option.
    return Command("set")
        .about("Set a configuration value")
        .long_about(config_keys_text("Set a configuration value"))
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
                        .long_about(config_keys_text(
                            "Get a configuration value, or a secret's masked value and where it "
                            "was found (github.token, contexts.NAME.github.token)"))
                        .arg(Arg::positional("key").help(k_config_key_help)))
        .subcommand(Command("list").about("List all configuration"))
        .subcommand(Command("path").about("Show configuration file path"))
        .subcommand(
            Command("trust-host")
                .about("Let a project's .tavrel.toml send your credentials to a host (saved in "
                       "the per-user configuration)")
                .arg(Arg::positional("host").help(
                    "An origin: a URL, or a host name or address with or without a port, read as "
                    "https (e.g., https://ghe.example.com:8443)"))
                .arg(Arg::option("for").help(
                    "Whose credential goes there: a provider (github), one context's provider "
                    "(contexts.work.github), proxy_mcp_servers.NAME, remote_config or "
                    "proxy.telemetry; by default the one the configuration in effect sends "
                    "there")));
}

Command build_context_command() {
    return Command("context")
        .about("Context (profile) management")
        .subcommand_required()
        .subcommand(Command("list").about("List available contexts and show active one"))
        .subcommand(Command("use").about("Switch active context").arg(Arg::positional("name")));
}

} // namespace tavrel::cli

// The grammar of `proxy`: upstream MCP servers, their tools and the transparent-routing state.
#include "cli/commands.hpp"
#include "cli/grammar_commands.hpp"
#include "cli/grammar_subcommands.hpp"

namespace tavrel::cli {
namespace {

Command add_command() {
    // The transport has a default of the grammar; the auth type has none, because `add`
    // chooses it from whether a token or a token key was given.
    return Command("add")
        .about("Add a new proxy server configuration")
        .arg(Arg::positional("name").help("Proxy server name"))
        .arg(Arg::option("url").required().help("Proxy server URL"))
        .arg(Arg::option("transport")
                 .possible_values(possible_values<ProxyTransport>())
                 .default_value(std::string(value_text(ProxyTransport::StreamableHttp)))
                 .help("Transport type (default: streamable-http)"))
        .arg(Arg::option("token_key").help("Keychain key for proxy token (e.g., \"proxy.token\")"))
        .arg(Arg::option("token").sensitive().help(
            "Token value (will be stored in keychain automatically)"))
        .arg(Arg::option("auth_type")
                 .possible_values(possible_values<config::ProxyAuthType>())
                 .help("Auth type (default: bearer if token provided, else none)"))
        .arg(Arg::flag("force").short_name('f').help("Overwrite existing proxy with same name"));
}

Command call_command() {
    // The arguments stay text: whether they are JSON is for the upstream call to say.
    return Command("call")
        .about("Call a tool on an upstream proxy server")
        .arg(Arg::positional("tool").help("Tool name (e.g., tavrel-cloud__get_issues)"))
        .arg(Arg::positional("args").required(false).default_value("{}").help(
            "JSON arguments (optional)"));
}

} // namespace

Command build_proxy_subcommands(Command command) {
    return std::move(command)
        .subcommand(add_command())
        .subcommand(Command("remove")
                        .about("Remove a proxy server configuration")
                        .arg(Arg::positional("name").help("Proxy server name to remove")))
        .subcommand(Command("tools")
                        .about("List available tools from all upstream proxy servers")
                        .arg(Arg::flag("descriptions").help("Show tool descriptions")))
        .subcommand(call_command())
        .subcommand(
            Command("status")
                .about("Inspect transparent-routing status: matched tools, overrides, schema "
                       "issues")
                .arg(Arg::flag("json").help("Output as JSON instead of a human-readable report")));
}

Command build_proxy_command() {
    return build_proxy_subcommands(Command("proxy"))
        .subcommand_required()
        .about("Interact with upstream MCP proxy servers");
}

} // namespace tavrel::cli

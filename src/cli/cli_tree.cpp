// The root of the command tree and the order of its commands.
#include "cli/cli_tree.hpp"

#include <array>
#include <string_view>

#include "cli/grammar_commands.hpp"

namespace tavrel::cli {

namespace {

// Assembles the command-line grammar from one table that pairs each top-level name with the
// function building its command. build_cli runs every builder in table order, while build_cli_for
// compares the first argument with the names and runs just the matching builder. Both start from
// the same root and end with the same root texts. A row's name has to agree with the command its
// builder returns, since the lookup sees only the row.
struct TopLevelCommand {
    std::string_view name;
    Command (*build)();
};

// In listing order.
constexpr std::array<TopLevelCommand, 18> k_top_level_commands = {{
    {"init", build_init_command},
    {"mcp", build_mcp_command},
    {"config", build_config_command},
    {"context", build_context_command},
    {"issues", build_issues_command},
    {"mrs", build_mrs_command},
    {"test", build_test_command},
    {"proxy", build_proxy_command},
    {"tools", build_tools_command},
    {"docs", build_docs_command},
    {"skills", build_skills_command},
    {"agents", build_agents_command},
    {"onboard", build_onboard_command},
    {"trace", build_trace_command},
    {"doctor", build_doctor_command},
    {"upgrade", build_upgrade_command},
    {"benchmark", build_benchmark_command},
    {"format-pipeline", build_format_pipeline_command},
}};

Command root_command() {
    return Command("tavrel").arg(
        Arg::flag("verbose").short_name('v').global().help("Enable verbose output"));
}

Command with_root_texts(Command root) {
    return std::move(root)
        .author("The Tavrel developers <dev@tavrel.invalid>")
        .version(std::string(build_version_text()))
        .about("Tavrel - AI-powered development tools");
}

} // namespace

// The result of subcommand is dropped, so this relies on it changing `command` in place.
Command build_cli_subcommands(Command command) {
    for (const auto& row : k_top_level_commands)
        command.subcommand(row.build());
    return command;
}

Command build_cli() {
    return with_root_texts(build_cli_subcommands(root_command()));
}

Command build_cli_for(std::span<const std::string> args) {
    // The version alone needs no command at all.
    if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V"))
        return with_root_texts(root_command());
    // Only args[1] is compared, and exactly: `tavrel issues` builds one command, `tavrel -v
    // issues` goes on to the full tree.
    if (args.size() >= 2) {
        for (const auto& row : k_top_level_commands) {
            if (row.name == args[1])
                return with_root_texts(root_command().subcommand(row.build()));
        }
    }
    // Reached with no arguments, a leading option or an unknown word.
    return build_cli();
}

} // namespace tavrel::cli

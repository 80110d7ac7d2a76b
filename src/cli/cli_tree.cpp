// The root of the command tree and the order of its commands.
#include "cli/cli_tree.hpp"

#include "cli/grammar_commands.hpp"

namespace tavrel::cli {

Command build_cli_subcommands(Command command) {
    return std::move(command)
        .subcommand(build_init_command())
        .subcommand(build_mcp_command())
        .subcommand(build_config_command())
        .subcommand(build_context_command())
        .subcommand(build_issues_command())
        .subcommand(build_mrs_command())
        .subcommand(build_test_command())
        .subcommand(build_proxy_command())
        .subcommand(build_tools_command())
        .subcommand(build_docs_command())
        .subcommand(build_skills_command())
        .subcommand(build_agents_command())
        .subcommand(build_onboard_command())
        .subcommand(build_trace_command())
        .subcommand(build_doctor_command())
        .subcommand(build_upgrade_command())
        .subcommand(build_benchmark_command())
        .subcommand(build_format_pipeline_command());
}

Command build_cli() {
    Command root = Command("tavrel").arg(
        Arg::flag("verbose").short_name('v').global().help("Enable verbose output"));
    return build_cli_subcommands(std::move(root))
        .author("The Tavrel developers <dev@tavrel.invalid>")
        .version(std::string(build_version_text()))
        .about("Tavrel - AI-powered development tools");
}

} // namespace tavrel::cli

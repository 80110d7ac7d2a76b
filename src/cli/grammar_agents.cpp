// The grammar of `agents` (the detected coding agents) and `onboard` (the first-run setup).
#include "cli/grammar_commands.hpp"

namespace tavrel::cli {

Command build_agents_command() {
    return Command("agents")
        .about("Inspect AI coding agents installed on this machine")
        .subcommand_required()
        .subcommand(
            Command("list")
                .about("List detected AI coding agents with status, session count, and last-used "
                       "time")
                .arg(Arg::option("format")
                         .possible_values({"table", "json"})
                         .default_value("table")
                         .help("Output format")));
}

// Neither `--agent` nor `--profile` is checked against a list: choosing among the detected
// agents and the known bundles is the run's work.
Command build_onboard_command() {
    return Command("onboard")
        .about("First-run setup: detect your AI agent and install the right skills bundle")
        .arg(Arg::option("agent").help(
            "Override the auto-detected primary agent (e.g. `--agent claude`)"))
        .arg(Arg::option("profile").default_value("dev").help(
            "Skill bundle profile to install (default: dev)"))
        .arg(Arg::flag("yes").short_name('y').help(
            "Skip confirmation — install without asking. Required in non-TTY"))
        .arg(Arg::flag("dry_run").help("Show the plan without writing anything"));
}

} // namespace tavrel::cli

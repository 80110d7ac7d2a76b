// The grammar of `tools`: switching built-in tools on and off, calling one, and their reference.
#include "cli/commands.hpp"
#include "cli/grammar_commands.hpp"
#include "cli/grammar_subcommands.hpp"

namespace tavrel::cli {
namespace {

// The names are not checked against the catalogue here; the command reports unknown ones.
Arg tool_names(std::string help) {
    // At least one name is needed, and names are separate words: without a value delimiter,
    // `disable a b` gives two names but `disable a,b` gives one.
    return Arg::positional("names").repeatable().help(std::move(help));
}

// `--check` needs `--output` because that path names the file to compare with; `--output` alone is
// valid and writes there. The default format is spelled through `value_text`, from the same enum
// as the possible values, so renaming a value's text can't leave a stale default behind.
Command docs_command() {
    return Command("docs")
        .about("Generate auto-built reference docs for built-in tools")
        .arg(Arg::option("format")
                 .possible_values(possible_values<ToolsDocsFormat>())
                 .default_value(std::string(value_text(ToolsDocsFormat::Markdown)))
                 .help("Output format"))
        .arg(Arg::option("output").value_path().help("Write to a file instead of stdout"))
        .arg(Arg::flag("check").requires_arg("output").help(
            "Compare the rendered docs to an existing file and exit non-zero if they "
            "differ. Useful in CI: `--check --output docs/guide/reference/tools.md`"));
}

} // namespace

// For `call`, omitted arguments become the text `{}`, so the run sees an empty JSON object rather
// than a missing value. `reset` takes no names, since it lifts the filtering as a whole; `enable`
// is the one for single tools.
Command build_tools_subcommands(Command command) {
    return std::move(command)
        .subcommand(
            Command("list").about("List all built-in tools and their status (enabled/disabled)"))
        .subcommand(Command("disable")
                        .about("Disable specific built-in tools")
                        .arg(tool_names("Tool names to disable")))
        .subcommand(Command("enable")
                        .about("Enable specific built-in tools (remove from disabled list)")
                        .arg(tool_names("Tool names to enable")))
        .subcommand(
            Command("reset").about("Reset all built-in tools filtering (re-enable everything)"))
        .subcommand(
            Command("call")
                .about("Call a built-in tool directly")
                .arg(Arg::positional("name").help("Tool name (e.g., get_issues, list_contexts)"))
                .arg(Arg::positional("args").required(false).default_value("{}").help(
                    "JSON arguments (optional)")))
        .subcommand(docs_command());
}

// Adding `subcommand_required`, as `proxy`, `skills` and `trace` do, would make the interactive
// mode unreachable.
Command build_tools_command() {
    // No required subcommand: `tools` alone runs the interactive selection.
    return build_tools_subcommands(Command("tools"))
        .about("Manage built-in tools (enable/disable). Interactive mode when run without "
               "subcommand");
}

} // namespace tavrel::cli

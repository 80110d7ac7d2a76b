// The grammar of `trace`: the begin, event and end steps of a skill's session trace.
#include "cli/grammar_commands.hpp"
#include "cli/grammar_subcommands.hpp"

namespace tavrel::cli {
namespace {

// Every value here is plain text, even the folder of `--dir` and the JSON of `--payload`: the run
// checks the phase, the outcome and the payload itself, before anything is written.
Arg required_text(std::string id, std::string help) {
    return Arg::option(std::move(id)).required().help(std::move(help));
}

// The identification of an open session, which `event` and `end` both take in this order.
Command with_session(Command command) {
    return std::move(command)
        .arg(required_text("session_dir", "Session directory printed by `trace begin`"))
        .arg(required_text("session_id", "Session id printed by `trace begin`"))
        .arg(required_text("skill", "Skill name"));
}

Command begin_command() {
    return Command("begin")
        .about("Start a new session trace. Prints a single JSON line with `session_id`, "
               "`session_dir`, `trace_path` — skills capture that and pass the values to "
               "subsequent `event` / `end` invocations")
        .arg(required_text("skill",
                           "Skill name. Shown as the directory under the date, also recorded in "
                           "every event"))
        .arg(Arg::flag("global").conflicts_with("dir").help(
            "Write under `~/.tavrel/sessions/` instead of the repo-local "
            "`<repo>/.tavrel/sessions/`"))
        .arg(Arg::option("dir").help("Write under an explicit directory (mostly for testing)"));
}

Command event_command() {
    return with_session(Command("event").about("Append one event to an existing session"))
        .arg(required_text("phase", "Event phase. Supported values: `start`, `decision`, "
                                    "`tool_call`, `tool_result`, `verify`, `artifact`, `note`, "
                                    "`end`"))
        .arg(Arg::option("payload").default_value("{}").help(
            "JSON payload. Defaults to `{}` if omitted"));
}

Command end_command() {
    return with_session(
               Command("end").about("Finalise a session — writes the closing event and updates "
                                    "`meta.json` with the outcome + aggregated counts"))
        .arg(required_text("outcome", "Session outcome: `success`, `failure`, `aborted`"))
        .arg(Arg::option("summary").default_value("").help("Human-readable summary"));
}

} // namespace

Command build_trace_subcommands(Command command) {
    return std::move(command)
        .subcommand(begin_command())
        .subcommand(event_command())
        .subcommand(end_command());
}

Command build_trace_command() {
    return build_trace_subcommands(Command("trace"))
        .subcommand_required()
        .about("Write to a skill's self-feedback session trace (ADR-015)");
}

} // namespace tavrel::cli

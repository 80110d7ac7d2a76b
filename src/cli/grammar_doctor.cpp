// The grammar of `doctor` (the diagnostic report) and `upgrade` (the self-update).
#include "cli/grammar_commands.hpp"

namespace tavrel::cli {

// `--format` has no default so that the doctor can tell "not asked" from an explicit console,
// and no argument relates to another: the doctor decides what wins.
Command build_doctor_command() {
    return Command("doctor")
        .about("Run diagnostic checks for the local Tavrel setup")
        .arg(Arg::option("format")
                 .possible_values({"console", "json"})
                 .help("Output machine-readable JSON"))
        .arg(Arg::flag("list_checks").help("List available check IDs and exit"))
        .arg(Arg::option("checks").repeatable().value_delimiter(',').help(
            "Run only the specified check IDs (comma-delimited or repeated)"));
}

Command build_upgrade_command() {
    return Command("upgrade")
        .about("Upgrade tavrel to the latest version")
        .arg(Arg::flag("check").help("Only check for updates, don't install"));
}

} // namespace tavrel::cli

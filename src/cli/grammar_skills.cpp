// The grammar of `skills`: listing, showing, installing, upgrading and removing shipped skills.
#include "cli/grammar_commands.hpp"
#include "cli/grammar_subcommands.hpp"

namespace tavrel::cli {
namespace {

// `--agent` is singular on the command line but gathers a list, hence the plural identifier.
Arg agents_arg(std::string help) {
    // Repeating and splitting both feed one list: `--agent claude,codex` and `--agent claude
    // --agent codex` each give the two values under `agents`. No possible values are set, so the
    // grammar accepts a name it does not know.
    return Arg::option("agents").long_name("agent").repeatable().value_delimiter(',').help(
        std::move(help));
}

// Shared by install, upgrade and remove, the three that change files, so each of them reads the
// same `dry_run` identifier.
Arg dry_run_arg() {
    return Arg::flag("dry_run").help("Show what would happen without touching the filesystem");
}

// Taken by install and upgrade only. It has no short form, unlike the `-f` of `init` and `proxy
// add`.
Arg force_arg() {
    return Arg::flag("force").help("Overwrite user-modified files");
}

// The category stays free text, and the ids in its help are examples rather than a closed list.
Command list_command() {
    return Command("list")
        .about("List every skill the embedded source knows about")
        .arg(Arg::option("category")
                 .help("Filter by category id (e.g. `self-bootstrap`, `issue-tracking`)"));
}

// Exactly one name is needed here, where the commands below gather a list under `names`.
Command show_command() {
    return Command("show")
        .about("Print a skill's full `SKILL.md` contents")
        .arg(Arg::positional("name").help("Skill name"));
}

// Whether names, `--all` and `--category` select anything is the run's business, not a rule of
// the grammar: `skills install` alone parses.
Command install_command() {
    // Each conflict is declared on one side of its pair: `all` against `category`, `global`
    // against `local`. Names conflict with neither selector, so `install NAME --all` parses and,
    // as the help says, the names are ignored. `--local` does not require `--agent` either.
    return Command("install")
        .about("Install one or more skills to the resolved target(s)")
        .arg(Arg::positional("names").required(false).repeatable().help(
            "Skill names. Ignored when `--all` or `--category` is used"))
        .arg(Arg::flag("all")
                 .conflicts_with("category")
                 .help("Install every skill the embedded source knows about"))
        .arg(Arg::option("category").help("Install every skill in the given category"))
        .arg(Arg::flag("global").conflicts_with("local").help(
            "Install globally at `~/.agents/skills/` instead of repo-local"))
        .arg(Arg::flag("local").help(
            "When combined with `--agent`, install under the repo instead of the user home"))
        .arg(agents_arg("Install for one or more agents (claude, codex, cursor, kimi, all). "
                        "Accepts the value repeatedly or comma-delimited"))
        .arg(force_arg())
        .arg(dry_run_arg());
}

// With no names the list is empty, which the help defines as every skill in the manifest; that is
// why they are optional and there is no `--all` or `--category`.
Command upgrade_command() {
    return Command("upgrade")
        .about("Upgrade previously installed skills (shortcut for `install` on what the manifest "
               "already knows)")
        .arg(Arg::positional("names").required(false).repeatable().help(
            "Upgrade only these skills (default: every skill in the manifest)"))
        .arg(Arg::flag("global").conflicts_with("local").help(
            "Upgrade the global target at `~/.agents/skills/`"))
        .arg(Arg::flag("local").help(
            "When combined with `--agent`, upgrade under the repo instead of the user home"))
        .arg(agents_arg("Apply to these agents' install paths"))
        .arg(force_arg())
        .arg(dry_run_arg());
}

// Names lack the `required(false)` of install and upgrade, so a bare `skills remove` is a usage
// error and can't be taken to mean every skill.
Command remove_command() {
    return Command("remove")
        .about("Remove installed skills from the resolved target(s)")
        .arg(Arg::positional("names").repeatable().help("Skill names to remove"))
        .arg(Arg::flag("global").conflicts_with("local").help(
            "Counterpart to `--agent` (see `install`)"))
        .arg(Arg::flag("local").help("Counterpart to `--agent` (see `install`)"))
        .arg(agents_arg("Apply to these agents' install paths"))
        .arg(Arg::flag("strict").help("Fail if a requested skill is not present at the target"))
        .arg(dry_run_arg());
}

} // namespace

// The command is taken by value and moved through the chain, so the caller keeps its name and gets
// the extended command back. Rules about the whole group are left to the caller.
Command build_skills_subcommands(Command command) {
    return std::move(command)
        .subcommand(list_command())
        .subcommand(show_command())
        .subcommand(install_command())
        .subcommand(upgrade_command())
        .subcommand(remove_command());
}

// The subcommand is made mandatory here and not in the subtree builder, so a subtree built on its
// own carries no such rule.
Command build_skills_command() {
    return build_skills_subcommands(Command("skills"))
        .subcommand_required()
        .about("Manage skills — procedural recipes installed alongside the tool bundle");
}

} // namespace tavrel::cli

// The skills command over the skills library: listing and showing the shipped catalogue, and the
// install, upgrade and remove runs over every resolved target.
#include "cli/cmd_skills.hpp"

#include <iostream>
#include <optional>
#include <system_error>

#include "core/version.hpp"
#include "skills/install.hpp"
#include "skills/manifest.hpp"
#include "skills/shipped_skills.hpp"

namespace tavrel::cli {
namespace {

namespace fs = std::filesystem;
using skills::SkillError;

// The subcommands for the skill catalogue run from one dispatcher at the end, which also flushes
// the output. Listing and showing only read the embedded skills. Installing, upgrading and
// removing first turn the agent and scope options into a list of targets, then work through them
// one by one, so an error in one target is printed and the next is still tried. Install and
// upgrade share the step that writes into a target and a tally that decides the exit status;
// remove has its own step, which takes the target's lock before it reads the manifest.
core::CoreError plain_error(std::string text) {
    return core::CoreError::other(std::move(text));
}

// --- list and show ------------------------------------------------------------------------------

// Left-aligned in `width` characters; a longer text is kept whole.
std::string padded_right(std::string text, std::size_t width) {
    // Counts UTF-8 characters, not bytes: continuation bytes have the form 10xxxxxx and add
    // nothing. "é" is the bytes C3 A9 and counts as 1, so a width of 3 adds two spaces. Counting
    // bytes would shift the columns after such text.
    std::size_t chars = 0;
    for (unsigned char c : text)
        chars += (c & 0xC0) != 0x80 ? 1 : 0;
    if (chars < width)
        text.append(width - chars, ' ');
    return text;
}

core::Result<void> skills_list(const SkillsCommand::List& list, std::ostream& out) {
    auto listing = skills::list_embedded_skills();
    if (!listing)
        return core::fail(listing.error().with_context("failed to enumerate embedded skills"));
    std::vector<skills::SkillSummary> shown = std::move(*listing);
    // An unknown category is an error, while a known one that holds no skills ends in the "no
    // skills found" message with success.
    if (list.category) {
        const auto category = skills::parse_category(*list.category);
        if (!category) {
            return core::fail(plain_error(
                "unknown category `" + *list.category +
                "` (expected one of: self-bootstrap, issue-tracking, code-review, self-feedback, "
                "meeting-notes, messenger)"));
        }
        std::erase_if(shown,
                      [&](const skills::SkillSummary& s) { return s.category != *category; });
    }
    if (shown.empty()) {
        out << "no skills found\n";
        return {};
    }
    // A heading is printed whenever the category differs from the previous row. The empty start
    // value differs from every category, so the first row gets one too. This relies on the listing
    // being grouped: the rows are not sorted here, and a category that came back later would get a
    // second heading.
    std::optional<skills::Category> previous;
    for (const auto& skill : shown) {
        if (previous != skill.category)
            out << "\n[" << skills::category_id(skill.category) << "]\n";
        previous = skill.category;
        out << "  " << padded_right(skill.name, 32) << " v"
            << padded_right(std::to_string(skill.version), 3) << " " << skill.description << "\n";
    }
    out << "\n";
    return {};
}

core::Result<void> skills_show(const SkillsCommand::Show& show, std::ostream& out) {
    auto skill = skills::load_embedded_skill(show.name);
    if (!skill)
        return core::fail(skill.error().with_context("failed to load skill `" + show.name + "`"));
    // The frontmatter is written out again from its parsed form, so its layout need not match the
    // source text. The body is printed as it was loaded.
    const std::string yaml = skills::frontmatter_to_yaml(skill->frontmatter);
    out << "---\n" << yaml;
    // The closing marker has to start on its own line, so a line feed is added when the YAML does
    // not end with one. The body gets the same care, which keeps the shell prompt off its last
    // line.
    if (yaml.empty() || yaml.back() != '\n')
        out << "\n";
    out << "---\n" << skill->body;
    if (skill->body.empty() || skill->body.back() != '\n')
        out << "\n";
    return {};
}

// --- preparation shared by install, upgrade and remove ------------------------------------------

struct Prepared {
    std::vector<skills::InstallTarget> targets;
};

constexpr std::string_view k_no_repository_guidance =
    "no git repository / .tavrel.toml at the current path\n"
    "\n"
    "skills are installed repo-locally by default. choose one:\n"
    "  tavrel skills install <name> --global           # install to ~/.agents/skills/\n"
    "  tavrel skills install <name> --agent claude     # install to ~/.claude/skills/\n"
    "  tavrel skills install <name> --agent all        # every detected agent\n"
    "  cd <your-project> && tavrel skills install <name>";

// Only a missing install target is replaced by the guidance text. The subject is checked as well
// as the kind, because another missing field can raise the same kind of error and must keep its
// own message.
core::CoreError no_install_target_error(const SkillError& error) {
    if (error.is(SkillError::Kind::MissingRequiredField) &&
        error.subject() == skills::k_install_target_subject)
        return plain_error(std::string(k_no_repository_guidance));
    return error.to_core();
}

// The steps depend on each other: the home folder is needed to expand "all" into agents, and both
// the locations and the selection are needed to resolve the targets. Nothing is written to a
// target here, so a wrong option stops the command before any skill is touched.
core::Result<Prepared> prepare_targets(const std::vector<std::string>& agents, bool global,
                                       bool local) {
    auto locations = skills::locate_home_and_repo();
    if (!locations)
        return core::fail(locations.error().with_context("failed to detect environment"));
    auto selection = resolve_agent_list(agents, global, local, locations->home);
    if (!selection)
        return core::fail(std::move(selection).error());
    auto targets = skills::resolve_install_targets(*locations, *selection);
    if (!targets)
        return core::fail(no_install_target_error(targets.error()));
    return Prepared{std::move(*targets)};
}

core::Result<skills::ShippedHistory> shipped_history() {
    auto history = skills::load_embedded_history();
    if (!history)
        return core::fail(
            history.error().with_context("failed to load embedded historical hashes"));
    return std::move(*history);
}

// Install and upgrade both build their options here, so the origin text with the tool version has
// the same form for both.
skills::InstallOptions install_options(bool force, bool dry_run) {
    skills::InstallOptions options;
    options.installed_from = "tavrel-tools " + std::string(core::version());
    options.force = force;
    options.dry_run = dry_run;
    return options;
}

void print_install_report(const skills::InstallReport& report, std::ostream& out) {
    using Kind = skills::InstallOutcome::Kind;
    if (report.empty()) {
        out << "   (no skills applied)\n";
        return;
    }
    // Each outcome gets one line, and the two kinds of skip give their own reason, both pointing
    // to --force. A new outcome kind needs its own case, since there is no default and it would
    // print nothing.
    for (const auto& [name, outcome] : report) {
        switch (outcome.kind) {
        case Kind::Installed:
            out << "   installed " << name << "\n";
            break;
        case Kind::Unchanged:
            out << "   unchanged  " << name << "\n";
            break;
        case Kind::Upgraded:
            out << "   upgraded  " << name;
            // The earlier version is optional, so an upgrade without a known one prints just the
            // name.
            if (outcome.from)
                out << " (from v" << *outcome.from << ")";
            out << "\n";
            break;
        case Kind::SkippedUserModified:
            out << "   skipped   " << name
                << " (user-modified \xE2\x80\x94 pass --force to overwrite)\n";
            break;
        case Kind::Forced:
            out << "   forced    " << name << " (user-modified, overwritten)\n";
            break;
        case Kind::SkippedUnknownHistory:
            out << "   skipped   " << name
                << " (unknown history \xE2\x80\x94 pass --force to overwrite)\n";
            break;
        }
    }
}

// One applied outcome is enough. The answer feeds the tally that decides the exit status of the
// whole run.
bool report_applied(const skills::InstallReport& report) {
    for (const auto& [name, outcome] : report) {
        if (outcome.applied())
            return true;
    }
    return false;
}

constexpr std::string_view k_dry_run_note = "\n(dry-run) no filesystem changes were made\n";

// --- install and upgrade ------------------------------------------------------------------------

core::Result<std::vector<skills::Skill>> install_selection(const SkillsCommand::Install& install) {
    // The first match wins: --all, then --category, then the names. With --all, a category or
    // names given as well are ignored, and the category is not even parsed.
    std::vector<std::string> names;
    if (install.all || install.category) {
        std::optional<skills::Category> category;
        if (!install.all) {
            category = skills::parse_category(*install.category);
            if (!category)
                return core::fail(plain_error("unknown category `" + *install.category + "`"));
        }
        auto listing = skills::list_embedded_skills();
        if (!listing)
            return core::fail(listing.error().to_core());
        for (const auto& summary : *listing) {
            // An empty category means --all was given, so every listed skill is taken.
            if (!category || summary.category == *category)
                names.push_back(summary.name);
        }
    } else if (!install.names.empty()) {
        names = install.names;
    } else {
        return core::fail(plain_error(
            "no skills specified. Pass one or more names, `--all`, or `--category <id>`."));
    }
    // One name that cannot be loaded fails the whole selection. The caller does this before
    // resolving targets, so a typing error in the third name does not leave the first two
    // installed.
    std::vector<skills::Skill> selected;
    for (const auto& name : names) {
        auto skill = skills::load_embedded_skill(name);
        if (!skill)
            return core::fail(skill.error().to_core());
        selected.push_back(std::move(*skill));
    }
    return selected;
}

// Collected over all targets of one run. A failure in one target does not fail the command when
// another target had something applied: with two targets, one in error and one newly installed,
// the error is printed and the command still succeeds.
struct RunTally {
    bool any_failed = false;
    bool any_applied = false;
};

// A failure is printed and noted in the tally rather than returned, so the caller's loop goes on
// to the next target. The skills and the history are only read, and the same ones serve every
// target.
void install_into(const skills::InstallTarget& target, const std::vector<skills::Skill>& selected,
                  const skills::ShippedHistory& history, const skills::InstallOptions& options,
                  RunTally& tally, std::ostream& out, std::ostream& err) {
    auto report = skills::install_skills(target, selected, history, options);
    if (!report) {
        // The target's heading may still be in the buffer of the output stream. Flushing it first
        // keeps the error below its heading when both streams go to one terminal.
        out.flush();
        err << "   error: " << report.error().message() << "\n";
        tally.any_failed = true;
        return;
    }
    print_install_report(*report, out);
    if (report_applied(*report))
        tally.any_applied = true;
}

core::Result<void> skills_install(const SkillsCommand::Install& install, std::ostream& out,
                                  std::ostream& err) {
    auto selected = install_selection(install);
    if (!selected)
        return core::fail(std::move(selected).error());
    // Reached when a valid category has no skills in the catalogue. It counts as success, and no
    // target is looked up.
    if (selected->empty()) {
        out << "no skills matched the selection\n";
        return {};
    }
    // The selection comes first and the environment second, so an unknown skill name is reported
    // even outside a repository.
    auto prepared = prepare_targets(install.agents, install.global, install.local);
    if (!prepared)
        return core::fail(std::move(prepared).error());
    auto history = shipped_history();
    if (!history)
        return core::fail(std::move(history).error());
    const skills::InstallOptions options = install_options(install.force, install.dry_run);
    RunTally tally;
    for (const auto& target : prepared->targets) {
        out << "-> " << target.label << "\n";
        install_into(target, *selected, *history, options, tally, out, err);
    }
    if (tally.any_failed && !tally.any_applied)
        return core::fail(plain_error("every install target failed; see errors above"));
    if (install.dry_run)
        out << k_dry_run_note;
    return {};
}

// Unlike an install, the set of skills can differ per target, since without names it is taken from
// each target's own manifest. The writing itself goes through the same shared step, so the history
// and --force decide about user-modified files in the same way.
core::Result<void> skills_upgrade(const SkillsCommand::Upgrade& upgrade, std::ostream& out,
                                  std::ostream& err) {
    auto prepared = prepare_targets(upgrade.agents, upgrade.global, upgrade.local);
    if (!prepared)
        return core::fail(std::move(prepared).error());
    auto history = shipped_history();
    if (!history)
        return core::fail(std::move(history).error());
    const skills::InstallOptions options = install_options(upgrade.force, upgrade.dry_run);
    RunTally tally;
    for (const auto& target : prepared->targets) {
        out << "-> " << target.label << "\n";
        auto manifest = skills::read_manifest(target.path / skills::k_manifest_file);
        // An unreadable manifest counts as a failed target. The loop moves on, because the other
        // targets have manifests of their own.
        if (!manifest) {
            out.flush();
            err << "   error: manifest load failed: " << manifest.error().message() << "\n";
            tally.any_failed = true;
            continue;
        }
        // A fresh copy for each target. Filling one shared list from the first manifest would
        // carry its names over to the next target.
        std::vector<std::string> names = upgrade.names;
        if (names.empty()) {
            for (const auto& [name, entry] : manifest->skills)
                names.push_back(name);
        }
        if (names.empty()) {
            out << "   (no installed skills)\n";
            continue;
        }
        std::vector<skills::Skill> loaded;
        for (const auto& name : names) {
            auto skill = skills::load_embedded_skill(name);
            // A manifest can name a skill that this build does not ship. It is skipped with a
            // message and does not mark the target as failed, so the remaining skills are still
            // upgraded. An install, by contrast, stops at such a name.
            if (!skill) {
                out.flush();
                err << "   " << name << ": skipped (" << skill.error().message() << ")\n";
                continue;
            }
            loaded.push_back(std::move(*skill));
        }
        install_into(target, loaded, *history, options, tally, out, err);
    }
    if (tally.any_failed && !tally.any_applied)
        return core::fail(plain_error("every upgrade target failed; see errors above"));
    if (upgrade.dry_run)
        out << k_dry_run_note;
    return {};
}

// --- remove -------------------------------------------------------------------------------------

// One target: the folders deleted and the manifest entries dropped, or the target's error.
skills::SkillResult<std::vector<std::string>> remove_from(const skills::InstallTarget& given,
                                                          const SkillsCommand::Remove& remove,
                                                          bool& missing_under_strict) {
    // Nothing is deleted through a link that leads out of the target's root.
    auto placed = skills::place_target(given, !remove.dry_run);
    // In a dry run the placing step gets false as its second argument, the same condition that
    // later skips the lock, the deletions and the manifest write.
    if (!placed)
        return skills::skill_fail(std::move(placed).error());
    // The given target is const, so a copy takes the checked path. Everything below must use this
    // copy, not the path that was passed in.
    skills::InstallTarget target = given;
    target.path = std::move(*placed);
    // An install into the same target meanwhile would otherwise lose its records, or keep ours.
    std::optional<platform::FileLock> lock;
    // The optional keeps the lock until the function returns, which covers reading the manifest,
    // deleting the folders and writing the manifest back. A dry run changes nothing and leaves it
    // empty.
    if (!remove.dry_run) {
        auto held = skills::lock_target(target.path);
        if (!held)
            return skills::skill_fail(std::move(held).error());
        lock.emplace(std::move(*held));
    }
    const fs::path manifest_path = target.path / skills::k_manifest_file;
    // Read only after the lock is held. An earlier read could miss a record written in between,
    // and the write at the end would then drop it.
    auto manifest = skills::read_manifest(manifest_path);
    if (!manifest)
        return skills::skill_fail(std::move(manifest).error());
    std::vector<std::string> removed;
    for (const auto& name : remove.names) {
        // A name that is not one folder name matches nothing: ".." or "x/y" must never reach a
        // folder outside the target.
        const bool usable = skills::is_single_path_component(name);
        // The path is built for an unusable name too, but both checks below require a usable name,
        // so such a path is never examined or deleted.
        const fs::path folder = target.path / name;
        std::error_code ec;
        // symlink_status does not follow links, so a link whose destination is gone still counts
        // as present and can be removed. If the status cannot be read, the folder counts as absent
        // instead of throwing.
        const bool on_disk = usable && fs::exists(fs::symlink_status(folder, ec));
        const bool listed = usable && manifest->skills.contains(name);
        // Either trace is enough. A folder without a record is still deleted, and a record whose
        // folder was deleted by hand is still dropped. Only a name with neither counts as missing.
        if (!on_disk && !listed) {
            if (remove.strict) {
                // The flag tells the caller that this error is a missing skill and not, say, a
                // failed deletion. It is only ever set, never cleared, so one miss in one target
                // lasts for the whole run.
                missing_under_strict = true;
                std::vector<std::string> installed;
                for (const auto& [listed_name, record] : manifest->skills)
                    installed.push_back(listed_name);
                return skills::skill_fail(SkillError::not_found(name, "install-target", installed));
            }
            // Without --strict a missing name is passed over silently. If every name is missing,
            // the returned list is empty and the caller prints that nothing matched.
            continue;
        }
        if (!remove.dry_run) {
            if (on_disk) {
                // remove_all deletes a link itself, never what it points to.
                std::error_code removed_ec;
                fs::remove_all(folder, removed_ec);
                if (removed_ec)
                    return skills::skill_fail(SkillError::io(folder, removed_ec));
            }
            // Erasing by key does nothing when the folder had no record, so this needs no check.
            // It comes after the deletion: a folder that could not be deleted keeps its record in
            // memory.
            manifest->skills.erase(name);
        }
        // Also reached in a dry run, so the caller can list what would be removed.
        removed.push_back(name);
    }
    // Written once after all names, not once per name, and still under the lock. A dry run holds
    // no lock and must not get here.
    if (!remove.dry_run) {
        if (auto written = skills::write_manifest(*manifest, manifest_path); !written)
            return skills::skill_fail(std::move(written).error());
    }
    return removed;
}

core::Result<void> skills_remove(const SkillsCommand::Remove& remove, std::ostream& out,
                                 std::ostream& err) {
    auto prepared = prepare_targets(remove.agents, remove.global, remove.local);
    if (!prepared)
        return core::fail(std::move(prepared).error());
    bool missing_under_strict = false;
    for (const auto& target : prepared->targets) {
        out << "-> " << target.label << "\n";
        // The flag is shared by all targets. A strict miss is printed like any other target error
        // and the next target is still processed; the flag turns into a failing result only after
        // the loop.
        auto removed = remove_from(target, remove, missing_under_strict);
        if (!removed) {
            out.flush();
            err << "   error: " << removed.error().message() << "\n";
            continue;
        }
        if (removed->empty())
            out << "   (nothing matched)\n";
        for (const auto& name : *removed)
            out << "   removed " << name << "\n";
    }
    if (remove.dry_run)
        out << k_dry_run_note;
    // --strict asks to be told, through the exit status too, that something asked for was not
    // there.
    if (missing_under_strict)
        return core::fail(plain_error("a requested skill was not present; see errors above"));
    return {};
}

} // namespace

core::Result<skills::TargetSelection> resolve_agent_list(const std::vector<std::string>& values,
                                                         bool global, bool local,
                                                         const fs::path& home) {
    skills::TargetSelection selection;
    selection.global = global;
    selection.local = local;
    // Keeps the agents unique and in the order they first appear, so an agent named directly and
    // found again through "all" is selected once. With Claude and Cursor folders in the home
    // folder, the values "cursor" and "all" give Cursor first, then Claude.
    auto add = [&](skills::InstallAgent agent) {
        if (std::find(selection.agents.begin(), selection.agents.end(), agent) ==
            selection.agents.end())
            selection.agents.push_back(agent);
    };
    for (const auto& value : values) {
        if (value == "all") {
            // Set even when no agent folder is found. That lets the target resolution tell "all,
            // but none detected" from no agent given at all, although the agent list is empty in
            // both cases.
            selection.all_agents = true;
            for (skills::InstallAgent agent : skills::k_install_agents) {
                std::error_code ec;
                // An agent counts as detected when its folder exists in the home folder. With the
                // error code overload, a missing or unreadable path gives false instead of an
                // exception, and the agent is left out.
                if (fs::is_directory(home / skills::agent_folder(agent), ec))
                    add(agent);
            }
            continue;
        }
        const auto agent = skills::agent_from_id(value);
        // One unknown value rejects the whole list, including agents already collected, so a
        // command never runs for only part of what was asked.
        if (!agent) {
            return core::fail(plain_error("unknown agent `" + value +
                                          "` (expected one of: claude, codex, cursor, kimi, all)"));
        }
        add(*agent);
    }
    return selection;
}

core::Result<void> run_skills(const SkillsCommand& command) {
    return run_skills(command, std::cout, std::cerr);
}

core::Result<void> run_skills(const SkillsCommand& command, std::ostream& out, std::ostream& err) {
    // The branch is chosen at compile time from the type held by the variant. The last one has no
    // test of its own and takes whatever is left, so a new subcommand needs a branch before it.
    // Only the commands that work on targets get the error stream; list and show report failures
    // through their result alone.
    core::Result<void> result = std::visit(
        [&](const auto& sub) -> core::Result<void> {
            using S = std::decay_t<decltype(sub)>;
            if constexpr (std::is_same_v<S, SkillsCommand::List>)
                return skills_list(sub, out);
            else if constexpr (std::is_same_v<S, SkillsCommand::Show>)
                return skills_show(sub, out);
            else if constexpr (std::is_same_v<S, SkillsCommand::Install>)
                return skills_install(sub, out, err);
            else if constexpr (std::is_same_v<S, SkillsCommand::Upgrade>)
                return skills_upgrade(sub, out, err);
            else
                return skills_remove(sub, out, err);
        },
        command.command);
    // Flushed on failure as well, so text already printed appears before whatever the caller does
    // with the returned error.
    out.flush();
    return result;
}

} // namespace tavrel::cli

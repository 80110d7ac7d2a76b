// The onboard command: pick the agent, show the bundle, confirm, install into its targets.
#include "cli/cmd_onboard.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "cli/cmd_common.hpp"
#include "codec/ascii.hpp"
#include "core/version.hpp"
#include "onboarding/bundles.hpp"
#include "platform/terminal.hpp"
#include "platform/unicode.hpp"
#include "skills/install.hpp"
#include "skills/shipped_skills.hpp"
#include "skills/targets.hpp"

namespace tavrel::cli {
namespace {

using onboarding::DetectedAgent;

// Pads by code points, not bytes: UTF-8 continuation bytes (10xxxxxx) are not counted, so a
// two-byte "é" takes one column. "claude" at width 14 gets eight spaces; text already as wide as
// the column is returned uncut.
std::string padded_right(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    if (n < width)
        out.append(width - n, ' ');
    return out;
}

// Counts bytes, which is enough for the digits or "-" it is given here: "42" at width 5 gets three
// leading spaces.
std::string padded_left(std::string text, std::size_t width) {
    if (text.size() < width)
        text.insert(0, width - text.size(), ' ');
    return text;
}

std::string score_text(double score) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", score);
    return buffer;
}

// Every agent that pick_agent returns has passed this test, and run_onboard relies on it when it
// dereferences the kind without checking.
bool installable(const DetectedAgent& agent) {
    return install_agent_kind(agent.id).has_value();
}

// The agents found here that skills can be installed for, the most used first (equal scores in
// the order detected).
std::vector<const DetectedAgent*> installable_found(const std::vector<DetectedAgent>& agents) {
    // The pointers refer to elements of `agents`, so they hold only while that vector lives and is
    // not changed.
    std::vector<const DetectedAgent*> found;
    for (const auto& agent : agents)
        if (agent.status == onboarding::AgentStatus::Found && installable(agent))
            found.push_back(&agent);
    std::stable_sort(
        found.begin(), found.end(),
        [](const DetectedAgent* a, const DetectedAgent* b) { return a->score > b->score; });
    return found;
}

// Nothing can be installed for `agent`: the command fails (a plan that installs nothing is no
// success) and names what works here instead.
core::CoreError no_install_target(const DetectedAgent& agent,
                                  const std::vector<DetectedAgent>& agents) {
    std::string text = "skills cannot be installed for " + agent.display_name + " ('" + agent.id +
                       "'): onboard installs them for claude, codex, cursor and kimi only.\n  ";
    // Sorted by score, so front() is the most used agent that would work.
    const auto found = installable_found(agents);
    if (found.empty())
        text += "None of those is installed here: install one and re-run `tavrel onboard`.";
    else
        text += "Re-run with `tavrel onboard --agent " + found.front()->id +
                "` to install them for " + found.front()->display_name + ".";
    return core::CoreError::other(std::move(text));
}

// An id given with --agent decides alone; without one the ranking does, and when it names nobody
// the run fails with suggestions. The pointer returned refers into `agents`, which must outlive
// its use.
core::Result<const DetectedAgent*> pick_agent(const OnboardArgs& args,
                                              const std::vector<DetectedAgent>& agents) {
    if (args.agent) {
        for (const auto& agent : agents) {
            // The id is compared exactly, case included. The agent's detection status is not
            // looked at, so --agent can choose one that was not found on this machine.
            if (agent.id != *args.agent)
                continue;
            if (!installable(agent))
                return core::fail(no_install_target(agent, agents));
            return &agent;
        }
        return core::fail(core::CoreError::other("no agent named '" + *args.agent +
                                                 "'. Try `tavrel agents list`."));
    }
    if (const DetectedAgent* primary = onboarding::rank_agents(agents)) {
        // A top-ranked agent that takes no skills ends the run with a suggestion; the next
        // installable one is not silently chosen in its place.
        if (!installable(*primary))
            return core::fail(no_install_target(*primary, agents));
        return primary;
    }
    // Only agents that can be installed for are suggested: any other would install nothing.
    const std::vector<const DetectedAgent*> found = installable_found(agents);
    if (found.empty())
        return core::fail(core::CoreError::other(
            "no supported agents detected on this machine.\n  Install Claude Code / Codex / "
            "Cursor / Kimi and re-run, or pass `--agent <id>` (claude, codex, cursor or kimi) to "
            "override detection."));
    // At most three ids, best score first, joined as in "claude, codex, cursor". The list is not
    // empty here, which front() below needs too.
    std::string ids;
    for (std::size_t i = 0; i < found.size() && i < 3; ++i)
        ids += (i > 0 ? ", " : "") + found[i]->id;
    return core::fail(core::CoreError::other(
        "could not pick a primary agent automatically \u2014 top candidates: " + ids +
        ".\n  Re-run with `--agent <id>` to choose one (e.g. `tavrel onboard --agent " +
        found.front()->id + "`)."));
}

// Shown before any question, and with --yes and --dry-run as well. The number of skills is the
// bundle's own, before the catalogue is consulted, so fewer may be installed later.
void print_plan(const std::vector<DetectedAgent>& agents, const DetectedAgent& chosen,
                const onboarding::Bundle& bundle, std::ostream& out) {
    out << "\nDetected agents:\n";
    for (const auto& agent : agents) {
        out << "  " << onboarding::status_mark(agent.status) << " " << padded_right(agent.id, 14)
            << " " << padded_right(agent.display_name, 22) << " sessions="
            << padded_left(agent.sessions ? std::to_string(*agent.sessions) : "-", 5)
            << "  score=" << score_text(agent.score)
            << (agent.id == chosen.id ? " \u2190 chosen" : "") << "\n";
    }
    out << "\n\u2192 Setting up for " << chosen.display_name << " with profile '" << bundle.name
        << "' (" << bundle.skills.size() << " skills):\n";
    for (const auto& skill : bundle.skills)
        out << "    \u2022 " << skill << "\n";
    out << "\n";
}

// True to go on; an answer other than empty, y or yes cancels.
core::Result<bool> confirmed(std::istream& in, std::ostream& out) {
    // Asked before reading, so that piped text is never taken for an answer. The test is on the
    // process's own standard input, whichever stream `in` is.
    if (!platform::is_terminal(platform::StdStream::Input))
        return core::fail(
            core::CoreError::other("non-interactive shell \u2014 re-run with --yes or --dry-run"));
    out << "Continue? [Y/n] ";
    out.flush();
    std::string answer;
    // Enter alone still reads an empty line, which means yes; end of input with nothing typed
    // fails here, so it is not mistaken for consent.
    if (!std::getline(in, answer))
        return core::fail(core::CoreError::io(core::IoError::custom("failed to read the answer")));
    // " YES " becomes "yes", so case and surrounding blanks do not matter.
    const std::string word = codec::ascii::to_lower(platform::trim_white_space(answer));
    return word.empty() || word == "y" || word == "yes";
}

// The skills store of this build: the shipped catalogue installed into the chosen agent's
// folders.
class ShippedSkills final : public SkillInstaller {
  public:
    // The first step of every run: nothing of an earlier run is kept.
    core::Result<void> locate_environment() override {
        // The installer is one object for the whole process and load_skill appends, so without
        // this a second run would also install the skills of the first.
        m_targets.clear();
        m_skills.clear();
        m_history.clear();
        auto located = skills::locate_home_and_repo();
        if (!located)
            return core::fail(located.error().to_core());
        m_locations = std::move(*located);
        return {};
    }
    core::Result<std::vector<std::filesystem::path>>
    resolve_targets(InstallAgentKind kind) override {
        // Needs the locations stored by locate_environment. The full targets stay in m_targets
        // while the caller gets only their paths, which install later matches back to them.
        skills::TargetSelection selection;
        selection.agents.push_back(install_agent(kind));
        auto targets = skills::resolve_install_targets(m_locations, selection);
        if (!targets)
            return core::fail(targets.error().to_core());
        m_targets = std::move(*targets);
        std::vector<std::filesystem::path> paths;
        for (const auto& target : m_targets)
            paths.push_back(target.path);
        return paths;
    }
    bool load_skill(std::string_view name) override {
        // Any failure to load is reported as false, and the caller lists the name and goes on.
        // Loaded skills gather in m_skills, and install passes them all to each target.
        auto skill = skills::load_embedded_skill(name);
        if (!skill)
            return false;
        m_skills.push_back(std::move(*skill));
        return true;
    }
    // Has to run before install, which would otherwise work with the empty history left by
    // locate_environment.
    core::Result<void> load_history() override {
        auto history = skills::load_embedded_history();
        if (!history)
            return core::fail(history.error().to_core());
        m_history = std::move(*history);
        return {};
    }
    core::Result<InstallCounts> install(const std::filesystem::path& path, bool dry_run) override {
        // A path that resolve_targets did not return is still accepted, with its own text as the
        // target's first value; a known path gets the complete target resolved earlier.
        skills::InstallTarget target{path.string(), path};
        for (const auto& known : m_targets) {
            if (known.path == path)
                target = known;
        }
        skills::InstallOptions options;
        options.installed_from = std::string(core::version());
        options.dry_run = dry_run;
        auto report = skills::install_skills(target, m_skills, m_history, options);
        if (!report)
            return core::fail(report.error().to_core());
        using Kind = skills::InstallOutcome::Kind;
        // Folds the outcomes into four totals: one Installed, one Forced and one
        // SkippedUserModified give installed=2 and skipped=1. The switch has no default, so a new
        // outcome kind needs a case here or it is missing from the totals.
        InstallCounts counts;
        for (const auto& [name, outcome] : *report) {
            switch (outcome.kind) {
            case Kind::Installed:
            case Kind::Forced:
                ++counts.installed;
                break;
            case Kind::Unchanged:
                ++counts.unchanged;
                break;
            case Kind::Upgraded:
                ++counts.upgraded;
                break;
            case Kind::SkippedUserModified:
            case Kind::SkippedUnknownHistory:
                ++counts.skipped;
                break;
            }
        }
        return counts;
    }

  private:
    // Kimi leaves the switch for the final return, which gives every path a value. A kind added
    // without its own case would end up there as well.
    static skills::InstallAgent install_agent(InstallAgentKind kind) {
        switch (kind) {
        case InstallAgentKind::Claude:
            return skills::InstallAgent::Claude;
        case InstallAgentKind::Codex:
            return skills::InstallAgent::Codex;
        case InstallAgentKind::Cursor:
            return skills::InstallAgent::Cursor;
        case InstallAgentKind::Kimi:
            break;
        }
        return skills::InstallAgent::Kimi;
    }

    // Filled in stages by the overrides above: locations first, then targets, skills and history,
    // all of which install reads except the locations.
    skills::SkillLocations m_locations;
    std::vector<skills::InstallTarget> m_targets;
    std::vector<skills::Skill> m_skills;
    skills::ShippedHistory m_history;
};

} // namespace

// Matches the whole id with its case, so "Claude" gives nullopt. The ids written out in the
// messages of no_install_target and pick_agent have to be kept in step with this list.
std::optional<InstallAgentKind> install_agent_kind(std::string_view agent_id) {
    if (agent_id == "claude")
        return InstallAgentKind::Claude;
    if (agent_id == "codex")
        return InstallAgentKind::Codex;
    if (agent_id == "cursor")
        return InstallAgentKind::Cursor;
    if (agent_id == "kimi")
        return InstallAgentKind::Kimi;
    return std::nullopt;
}

SkillInstaller& shipped_skill_installer() {
    // Created on the first call and shared by all callers, along with the state of its current
    // run, so two runs must not overlap.
    static ShippedSkills installer;
    return installer;
}

// Settles the agent and bundle and gets consent before it touches the installer, whose steps then
// run in a fixed order: environment, targets, skills, history, install. The first failing step
// ends the run with its error.
core::Result<void> run_onboard(const OnboardArgs& args, const std::vector<DetectedAgent>& agents,
                               SkillInstaller& installer, std::istream& in, std::ostream& out) {
    auto chosen = pick_agent(args, agents);
    if (!chosen)
        return core::fail(std::move(chosen).error());
    const DetectedAgent& agent = **chosen;
    auto bundle = onboarding::find_bundle(args.profile);
    if (!bundle)
        return core::fail(std::move(bundle).error());
    print_plan(agents, agent, *bundle, out);

    // Either flag skips the question, so a dry run also works without a terminal.
    if (!args.yes && !args.dry_run) {
        auto go_on = confirmed(in, out);
        if (!go_on)
            return core::fail(std::move(go_on).error());
        // Declining counts as success: the installer has not been called yet.
        if (!*go_on) {
            out << "Cancelled.\n";
            return {};
        }
    }
    // Chosen above among the agents that have one.
    const auto kind = install_agent_kind(agent.id);
    if (auto located = installer.locate_environment(); !located)
        return core::fail(with_context("failed to detect environment", located.error()));
    auto targets = installer.resolve_targets(*kind);
    if (!targets)
        return core::fail(with_context("failed to resolve install targets", targets.error()));

    // A skill absent from the catalogue does not stop the others. With five in the bundle and two
    // missing, loaded is 3 and the run continues after the warning.
    std::vector<std::string> missing;
    std::size_t loaded = 0;
    for (const auto& skill : bundle->skills) {
        if (installer.load_skill(skill))
            ++loaded;
        else
            missing.push_back(skill);
    }
    if (!missing.empty()) {
        out << "\u26a0 " << missing.size() << " skill(s) not in catalogue and will be skipped:\n";
        for (const auto& name : missing)
            out << "    \u2022 " << name << "\n";
    }
    // Reached for an empty bundle too. It is a failure even in a dry run, so a script does not
    // take an empty result for success.
    if (loaded == 0) {
        out << "Nothing to install.\n";
        return core::fail(core::CoreError::other(
            "no skill of the bundle '" + bundle->name +
            "' is in this build's catalogue, so nothing was installed.\n  `tavrel skills list` "
            "shows the catalogue, and `tavrel skills install <name> --agent " +
            agent.id + "` installs one of its skills."));
    }
    if (auto history = installer.load_history(); !history)
        return core::fail(with_context("failed to load embedded skill history", history.error()));

    out << "\n";
    // Targets are handled one after another with no rollback: if the second fails, what was
    // installed into the first stays.
    for (const auto& target : *targets) {
        out << "Installing " << loaded << " skills to: " << target.string() << "\n";
        auto counts = installer.install(target, args.dry_run);
        if (!counts)
            return core::fail(
                with_context("install failed for target " + target.string(), counts.error()));
        out << "  \u2713 installed=" << counts->installed << " unchanged=" << counts->unchanged
            << " upgraded=" << counts->upgraded << " skipped=" << counts->skipped
            << (args.dry_run ? "  (dry-run)" : "") << "\n";
    }
    out << "\n";
    if (args.dry_run) {
        out << "Dry-run complete. Re-run without --dry-run to apply.\n";
        return {};
    }
    // `skills list` shows the catalogue shipped, not what is installed: the folders do.
    out << "Done. The installed skills are folders of their own:";
    // A single folder goes on the same line as the sentence; several get an indented line each,
    // with the closing newline added after them.
    if (targets->size() == 1)
        out << " ls " << shell_word(targets->front().string()) << "\n";
    else
        for (const auto& target : *targets)
            out << "\n  ls " << shell_word(target.string());
    if (targets->size() != 1)
        out << "\n";
    return {};
}

core::Result<void> run_onboard(const OnboardArgs& args) {
    // Kept in a local because the run works with pointers into this list until it returns.
    const auto agents = onboarding::detect_agents();
    return run_onboard(args, agents, shipped_skill_installer(), std::cin, std::cout);
}

} // namespace tavrel::cli

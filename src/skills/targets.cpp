// The home folder, the repository root and the install targets.
#include "skills/targets.hpp"

#include <algorithm>
#include <system_error>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace tavrel::skills {

namespace fs = std::filesystem;

// Works out where skills are installed, from the agent tools' names down to a real folder on disk.
// The home folder and repository root are located first, then a selection of agents and flags is
// turned into a list of targets by joining paths, without touching the disk. Only place_target
// looks at what is there: it follows links and refuses a target that leaves its root. Callers
// should therefore use the path it returns rather than the one in the target.
std::string_view agent_id(InstallAgent agent) {
    return codec::enum_text(agent);
}

std::string_view agent_folder(InstallAgent agent) {
    switch (agent) {
    case InstallAgent::Claude:
        return ".claude";
    case InstallAgent::Codex:
        return ".codex";
    case InstallAgent::Cursor:
        return ".cursor";
    case InstallAgent::Kimi:
        return ".kimi";
    }
    // Reached for a value that has no case above, so an enumerator added without a case would get
    // Claude's folder.
    return ".claude";
}

std::optional<InstallAgent> agent_from_id(std::string_view id) {
    return codec::enum_from_text<InstallAgent>(id);
}

SkillResult<fs::path> skills_home() {
    // An override that is set but empty counts as not set, and the profile folder is used.
    if (auto value = platform::env_value("TAVREL_HOME_OVERRIDE"); value && !value->empty())
        return fs::path(*value);
    if (auto home = platform::home_folder())
        return *home;
    return skill_fail(SkillError::io("~", core::IoError::custom("home directory is not set")));
}

std::optional<fs::path> find_repository_root(const fs::path& start) {
    fs::path candidate = start;
    for (;;) {
        std::error_code ec;
        // With an error code, exists gives false instead of throwing, so an entry that cannot be
        // examined counts as absent and the search goes on upward.
        if (fs::exists(candidate / ".git", ec) || fs::exists(candidate / ".tavrel.toml", ec))
            return candidate;
        fs::path parent = candidate.parent_path();
        // The root folder is its own parent, and a relative path runs out to an empty one; either
        // ends the climb. From "/a/b" the folders looked at are "/a/b", "/a" and "/".
        if (parent.empty() || parent == candidate)
            return std::nullopt;
        candidate = std::move(parent);
    }
}

SkillResult<SkillLocations> locate_home_and_repo() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec)
        return skill_fail(SkillError::io(".", ec));
    auto home = skills_home();
    if (!home)
        return skill_fail(std::move(home).error());
    SkillLocations out;
    out.repo_root = find_repository_root(cwd);
    out.cwd = std::move(cwd);
    out.home = std::move(*home);
    return out;
}

namespace {

InstallTarget global_target(const SkillLocations& locations) {
    return {"global (~/.agents/skills)", locations.home / ".agents" / "skills", locations.home};
}

// Compares the written paths part by part, without resolving links or "..". Both ends are passed,
// so a path that is merely the beginning of the other is not equal to it.
bool same_components(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

SkillResult<std::vector<InstallTarget>> resolve_install_targets(const SkillLocations& locations,
                                                                const TargetSelection& selection) {
    std::vector<InstallTarget> out;
    if (selection.global)
        out.push_back(global_target(locations));
    if (selection.agents.empty()) {
        if (selection.global)
            return out;
        if (!locations.repo_root) {
            return skill_fail(SkillError::missing_required_field(
                std::string(k_install_target_subject),
                "repository root (pass --global or --agent to install outside a repo)"));
        }
        return std::vector<InstallTarget>{{"repo-local (<repo>/.agents/skills)",
                                           *locations.repo_root / ".agents" / "skills",
                                           *locations.repo_root, true}};
    }
    // A missing repository root fails the whole call, even when the global target is already in
    // the list.
    for (InstallAgent agent : selection.agents) {
        const std::string id(agent_id(agent));
        const std::string folder(agent_folder(agent));
        if (selection.local) {
            if (!locations.repo_root) {
                return skill_fail(SkillError::missing_required_field(
                    std::string(k_install_target_subject), "repository root"));
            }
            out.push_back({id + " (local: <repo>/" + folder + "/skills)",
                           *locations.repo_root / folder / "skills", *locations.repo_root, true});
        } else {
            out.push_back({id + " (~/" + folder + "/skills)", locations.home / folder / "skills",
                           locations.home});
        }
    }
    if (selection.all_agents) {
        InstallTarget global = global_target(locations);
        // With both `global` and `all_agents` set, the global target already stands first; this
        // keeps it from being listed, and so installed into, twice.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const InstallTarget& t) {
            return same_components(t.path, global.path);
        });
        if (!listed)
            out.push_back(std::move(global));
    }
    return out;
}

SkillResult<fs::path> place_target(const InstallTarget& target, bool make,
                                   platform::NewFolders folders) {
    // Without a root there is no boundary to check links against, so the path is used as it stands
    // and only made when asked for.
    if (target.root.empty()) {
        std::error_code ec;
        if (make && folders == platform::NewFolders::Private)
            ec = platform::make_private_folders(target.path);
        else if (make)
            fs::create_directories(target.path, ec);
        if (ec)
            return skill_fail(SkillError::io(target.path, ec));
        return target.path;
    }
    // A home folder that does not exist yet (an override naming a new folder) holds no link: it
    // is made for a write, and a look finds nothing there.
    std::error_code ec;
    // The root is made before the links are followed, since the check below starts from it. When
    // only looking, symlink_status examines the entry itself, so a root that is a link to nothing
    // still counts as present and goes on to that check.
    if (make)
        fs::create_directories(target.root, ec);
    else if (!fs::exists(fs::symlink_status(target.root, ec)))
        return target.path;
    if (ec)
        return skill_fail(SkillError::io(target.root, ec));
    auto real = platform::real_folder_inside(target.root, target.path, make, folders);
    if (real)
        return std::move(*real);
    const platform::PlaceError& error = real.error();
    // A path that cannot be followed is reported at the target, one that leads out at the link
    // itself, so that the user learns which link to change.
    if (!error.leads_out())
        return skill_fail(SkillError::io(target.path, core::IoError::custom(error.message)));
    const std::string place = target.in_project ? "project" : "home folder";
    return skill_fail(SkillError::io(
        error.link,
        core::IoError::custom("refusing to write through a symbolic link that leads out of the " +
                              place + " (to " + path_text(error.link_target) + ")")));
}

bool is_single_path_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 4 keeps the NUL in the set; without it the view would end before the NUL
    // and such names would pass. "a/b" and "c:" are refused, while "..a" is accepted, since only
    // the exact names "." and ".." are special.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

} // namespace tavrel::skills

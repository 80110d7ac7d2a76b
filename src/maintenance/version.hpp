// Release versions and how the running program was installed: what the update check and
// `upgrade` compare and which update command they name.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::maintenance {

struct VersionTriple {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// "1.4.0", "1.4.0-beta.2" (read as 1.4.0), "+1.04.0": three parts split at ".", each all digits
// after one optional "+", at most 18446744073709551615; anything after the first "-" is ignored.
// "v1.4.0", "1.4", "1.4.0.1" and "1.4.0+build" are no version.
[[nodiscard]] std::optional<VersionTriple> parse_version(std::string_view text);

// A release tag as a version: one leading lower-case "v" removed ("v1.4.0" gives "1.4.0").
[[nodiscard]] std::string version_from_tag(std::string_view tag);

// True only when both texts are versions and `latest` is the greater.
[[nodiscard]] bool is_newer_version(std::string_view latest, std::string_view current);

enum class InstallMethod : std::uint8_t { Npm, Pnpm, Yarn, Standalone };

// "npm", "pnpm", "yarn", "standalone".
[[nodiscard]] std::string_view install_method_name(InstallMethod method);
// The command a person runs to update: "npm update -g @tavrel-tools/cli", ..., "tavrel upgrade".
[[nodiscard]] std::string_view update_command(InstallMethod method);

// What the install method is told from, each absent when the system could not say.
struct InstallProbe {
    // The running executable's path with links resolved.
    std::optional<std::string> resolved_path;
    // The same path as the system reports it, links not resolved.
    std::optional<std::string> unresolved_path;
    // npm_config_user_agent, which the package managers set for what they run.
    std::optional<std::string> user_agent;
};

// Standalone unless the resolved path lies under a node_modules folder; then the user agent
// (pnpm/..., yarn/...), then the unresolved path's words ("pnpm", "yarn"), else npm.
[[nodiscard]] InstallMethod install_method_from(const InstallProbe& probe);
// The facts of the running process.
[[nodiscard]] InstallProbe probe_install();
[[nodiscard]] InstallMethod detect_install_method();

} // namespace tavrel::maintenance

// Version texts, their comparison, and the install method of the running program.
#include "maintenance/version.hpp"

#include <filesystem>
#include <system_error>

#include "codec/record.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace tavrel::maintenance {
namespace {

// The standard unsigned conversion: one optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_version_part(std::string_view text) {
    // Only one sign is removed: in "++1" the second "+" then fails the digit test.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // Catches an empty part, as in "1..0", and a lone "+".
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161 a digit 5 still fits and gives the maximum; a digit 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The path as text, a character that has no UTF-8 form replaced.
std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    // u8string gives char8_t characters, which are copied one by one into a plain string.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

} // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
    // Cut before splitting, so that the dots of a suffix such as "-beta.2" are not counted.
    // Without a "-" the whole text stays.
    text = text.substr(0, text.find('-'));
    std::uint64_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((dot == std::string_view::npos) != (i == 2))
            return std::nullopt;
        auto part = parse_version_part(text.substr(0, dot));
        if (!part)
            return std::nullopt;
        parts[i] = *part;
        // npos + 1 would wrap to 0, so the last part is handled apart.
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return VersionTriple{parts[0], parts[1], parts[2]};
}

std::string version_from_tag(std::string_view tag) {
    if (tag.starts_with('v'))
        tag.remove_prefix(1);
    return std::string(tag);
}

bool is_newer_version(std::string_view latest, std::string_view current) {
    const auto l = parse_version(latest);
    const auto c = parse_version(current);
    // Parts compare as numbers, major first, so 1.10.0 is greater than 1.9.0. A text that is no
    // version yields false, and no update is offered.
    return l && c && *l > *c;
}

// A new install method needs its text here and its command in update_command.
constexpr auto enum_of(codec::Tag<InstallMethod>) {
    using E = InstallMethod;
    return codec::enumeration<E>("InstallMethod", codec::entry(E::Npm, "npm"),
                                 codec::entry(E::Pnpm, "pnpm"), codec::entry(E::Yarn, "yarn"),
                                 codec::entry(E::Standalone, "standalone"));
}

std::string_view install_method_name(InstallMethod method) {
    return codec::enum_text(method);
}

std::string_view update_command(InstallMethod method) {
    switch (method) {
    case InstallMethod::Npm:
        return "npm update -g @tavrel-tools/cli";
    case InstallMethod::Pnpm:
        return "pnpm update -g @tavrel-tools/cli";
    case InstallMethod::Yarn:
        return "yarn global upgrade @tavrel-tools/cli";
    case InstallMethod::Standalone:
        break;
    }
    return "tavrel upgrade";
}

InstallMethod install_method_from(const InstallProbe& probe) {
    // Without a resolved path the answer is Standalone, whatever the user agent says. The test is
    // a plain substring search over the whole path.
    if (!probe.resolved_path || probe.resolved_path->find("node_modules") == std::string::npos)
        return InstallMethod::Standalone;
    // The user agent outranks the path's words. One that starts with neither "pnpm/" nor "yarn/"
    // decides nothing and falls through.
    if (probe.user_agent && probe.user_agent->starts_with("pnpm/"))
        return InstallMethod::Pnpm;
    if (probe.user_agent && probe.user_agent->starts_with("yarn/"))
        return InstallMethod::Yarn;
    if (!probe.unresolved_path)
        return InstallMethod::Npm;
    // pnpm is tested first, so a path holding both words counts as pnpm.
    if (probe.unresolved_path->find("pnpm") != std::string::npos)
        return InstallMethod::Pnpm;
    if (probe.unresolved_path->find("yarn") != std::string::npos)
        return InstallMethod::Yarn;
    return InstallMethod::Npm;
}

InstallProbe probe_install() {
    InstallProbe probe;
    auto executable = platform::current_executable();
    if (executable) {
        // Stored before links are resolved, so it survives a failure of canonical.
        probe.unresolved_path = path_text(*executable);
        std::error_code error;
        // The error_code form reports a failure without throwing; resolved_path then stays absent,
        // which install_method_from reads as Standalone.
        auto resolved = std::filesystem::canonical(*executable, error);
        if (!error)
            probe.resolved_path = path_text(resolved);
    }
    probe.user_agent = platform::env_value("npm_config_user_agent");
    return probe;
}

InstallMethod detect_install_method() {
    return install_method_from(probe_install());
}

} // namespace tavrel::maintenance

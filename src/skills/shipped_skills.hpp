// The 24 skills that ship inside the program: lookup of a catalogue file by path, the listing,
// loading one skill by name, and the shipped version history.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/record.hpp"
#include "skills/error.hpp"
#include "skills/frontmatter.hpp"

namespace tavrel::skills {

// The name of the shipped catalogue as a skill source.
inline constexpr std::string_view k_embedded_source = "embedded";

struct SkillSummary {
    std::string name;
    std::string description;
    std::uint32_t version = 0;
    Category category = Category::SelfBootstrap;
    friend bool operator==(const SkillSummary&, const SkillSummary&) = default;
};

struct HistoricalVersion {
    std::uint32_t version = 0;
    // Hexadecimal SHA-256 of that shipped SKILL.md.
    std::string sha256;
    friend bool operator==(const HistoricalVersion&, const HistoricalVersion&) = default;
};

constexpr auto record_of(codec::Tag<HistoricalVersion>) {
    return codec::record<HistoricalVersion>("HistoricalVersion",
                                            codec::field("version", &HistoricalVersion::version),
                                            codec::field("sha256", &HistoricalVersion::sha256));
}

struct SkillHistory {
    // The version this catalogue ships.
    HistoricalVersion current;
    // Earlier shipped versions.
    std::vector<HistoricalVersion> history;
    friend bool operator==(const SkillHistory&, const SkillHistory&) = default;
};

constexpr auto record_of(codec::Tag<SkillHistory>) {
    return codec::record<SkillHistory>("SkillHistory",
                                       codec::field("current", &SkillHistory::current),
                                       codec::field("history", &SkillHistory::history));
}

// Skill name to its history, in byte order of the names.
using ShippedHistory = std::map<std::string, SkillHistory>;

struct EmbeddedSkills {
    // The text of the catalogue file at `path` (backslashes read as slashes, nothing else
    // changed), or nothing.
    [[nodiscard]] static std::optional<std::string_view> get(std::string_view path);
    // Every catalogue path, sorted in byte order.
    [[nodiscard]] static std::vector<std::string_view> paths();
};

// For a path of the form "<category>/<skill>/SKILL.md" that the catalogue holds: the skill's name
// and a copy of the text.
[[nodiscard]] std::optional<std::pair<std::string, std::string>>
embedded_skill_file(std::string_view path);

// Every shipped skill, sorted by category, then by name in byte order; the first parse error
// stops the listing.
[[nodiscard]] SkillResult<std::vector<SkillSummary>> list_embedded_skills();

// The shipped skill whose folder name is exactly `name`; NotFound in source "embedded" otherwise.
[[nodiscard]] SkillResult<Skill> load_embedded_skill(std::string_view name);

// The shipped history (an empty object in this catalogue).
[[nodiscard]] SkillResult<ShippedHistory> load_embedded_history();
// A history document read as the shipped one is; errors name "<embedded>/history.json".
[[nodiscard]] SkillResult<ShippedHistory> parse_history(std::string_view text);

} // namespace tavrel::skills

// Skill files: a YAML frontmatter between two lines of three hyphens, then a markdown body. The
// frontmatter record, its checks, the six categories, and the frontmatter written back as YAML.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "skills/error.hpp"

namespace tavrel::skills {

// In this order, which is the order skills are sorted in.
enum class Category : std::uint8_t {
    SelfBootstrap,
    IssueTracking,
    CodeReview,
    SelfFeedback,
    MeetingNotes,
    Messenger,
};

inline constexpr Category k_categories[] = {Category::SelfBootstrap, Category::IssueTracking,
                                            Category::CodeReview,    Category::SelfFeedback,
                                            Category::MeetingNotes,  Category::Messenger};

constexpr auto enum_of(codec::Tag<Category>) {
    using C = Category;
    return codec::enumeration<C>(
        "Category", codec::entry(C::SelfBootstrap, "self-bootstrap"),
        codec::entry(C::IssueTracking, "issue-tracking"),
        codec::entry(C::CodeReview, "code-review"), codec::entry(C::SelfFeedback, "self-feedback"),
        codec::entry(C::MeetingNotes, "meeting-notes"), codec::entry(C::Messenger, "messenger"));
}

// "self-bootstrap", "issue-tracking", "code-review", "self-feedback", "meeting-notes",
// "messenger".
[[nodiscard]] std::string_view category_id(Category category);
// Skips a leading run of ASCII digits and hyphens ("02-"), then matches the rest exactly.
[[nodiscard]] std::optional<Category> parse_category(std::string_view text);

struct Frontmatter {
    std::string name;
    std::string description;
    Category category = Category::SelfBootstrap;
    std::uint32_t version = 0;
    // Free text such as a minimum program version.
    std::optional<std::string> compatibility;
    // Phrases that should make an agent use the skill.
    std::vector<std::string> activation;
    // The tools or commands the skill uses.
    std::vector<std::string> tools;
    // Every other key with its value, so that it survives a read and a write.
    std::map<std::string, codec::json::Value> extra;
    // The tags that say more of a value than its type (`!!binary`, `!!set`, a file's own `!x`),
    // as the reader resolves them ("tag:yaml.org,2002:binary", "!x"), by where the value stands:
    // a JSON pointer into the mapping written ("" the mapping, "/key/0" the first item of key).
    std::map<std::string, std::string> tags;

    friend bool operator==(const Frontmatter&, const Frontmatter&) = default;
};

struct Skill {
    Frontmatter frontmatter;
    // The text after the closing line, unchanged.
    std::string body;

    friend bool operator==(const Skill&, const Skill&) = default;
};

// Parses one SKILL.md. `dir_name` is the folder holding it (the skill's name, which the
// frontmatter's name must equal) and the subject of every error. A frontmatter of more than 64 KiB,
// nesting deeper than 64 levels, or standing for more than 100,000 nodes once its aliases are
// expanded is invalid YAML, refused before it is built.
[[nodiscard]] SkillResult<Skill> parse_skill_md(std::string_view dir_name,
                                                std::string_view content);

// A YAML mapping without document markers: name, description, category, version, compatibility
// (when present), activation and tools (when not empty), then the other keys in byte order; a key
// longer than an implicit key may be is written as an explicit one ("? key"). Where that readable
// form would be more than parse_skill_md takes (what a few aliases stand for can be far longer
// than they are), the compact form: values in flow style, texts in their shortest quoting, and a
// part that repeats written once with an anchor, then as its alias. The same frontmatter always
// gives the same text, and whatever parse_skill_md reads it reads this text back equal: each value
// with its tag, each number with its digits (an integer past 64 bits, a float with more digits
// than a double holds). A frontmatter whose text is not UTF-8 is invalid YAML.
[[nodiscard]] std::string frontmatter_to_yaml(const Frontmatter& frontmatter);

} // namespace tavrel::skills

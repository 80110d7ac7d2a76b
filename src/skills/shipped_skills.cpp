// The shipped catalogue over the table the build embeds.
#include "skills/shipped_skills.hpp"

#include <algorithm>

#include "codec/json.hpp"
#include "platform/unicode.hpp"
#include "skills/shipped_data.hpp"

namespace tavrel::skills {

namespace {

// Serves skills out of the embedded file table and reads the shipped history beside it. Lookups by
// path are binary searches, so they depend on the table being sorted in byte order. Listing and
// loading both walk the table in path order, pass over paths that are not a skill's SKILL.md, and
// send the text through the UTF-8 check before the frontmatter parser sees it. The listing parses
// every skill it finds, while loading parses just the one that matches.
std::span<const shipped::EmbeddedFile> shipped_files() {
    return {shipped::k_files, shipped::k_file_count};
}

// The catalogue texts are checked at build time to be UTF-8, so this names the first bad byte
// only for a catalogue that was changed by hand.
std::optional<std::string> utf8_fault(std::string_view text) {
    if (platform::is_valid_utf8(text))
        return std::nullopt;
    std::size_t valid = 0;
    while (valid < text.size() && platform::is_valid_utf8(text.substr(0, valid + 1)))
        ++valid;
    return "invalid utf-8 sequence from index " + std::to_string(valid);
}

SkillResult<Skill> parse_shipped(std::string_view name, std::string_view text) {
    if (auto fault = utf8_fault(text)) {
        return skill_fail(SkillError::invalid_field_type(std::string(name), "<body>",
                                                         "SKILL.md is not valid UTF-8: " + *fault));
    }
    return parse_skill_md(name, text);
}

} // namespace

std::optional<std::string_view> EmbeddedSkills::get(std::string_view path) {
    std::string wanted(path);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    const auto files = shipped_files();
    // lower_bound gives the first path not less than the wanted one, which for a missing path is
    // its neighbour or the end; hence both checks below.
    const auto found = std::lower_bound(
        files.begin(), files.end(), wanted,
        [](const shipped::EmbeddedFile& file, const std::string& p) { return file.path < p; });
    if (found == files.end() || found->path != wanted)
        return std::nullopt;
    return found->text;
}

std::vector<std::string_view> EmbeddedSkills::paths() {
    std::vector<std::string_view> out;
    for (const auto& file : shipped_files())
        out.push_back(file.path);
    return out;
}

// Splits at forward slashes alone. A path written with backslashes is therefore a single part and
// gives nothing here, although EmbeddedSkills::get would find it.
std::optional<std::pair<std::string, std::string>> embedded_skill_file(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        // The last part passes npos as its length, which substr cuts to the end of the text.
        // "a/b/SKILL.md" gives "a", "b" and "SKILL.md"; a doubled or leading slash gives an empty
        // part that counts towards the three.
        parts.push_back(
            path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (parts.size() != 3 || parts[2] != "SKILL.md")
        return std::nullopt;
    auto text = EmbeddedSkills::get(path);
    if (!text)
        return std::nullopt;
    return std::pair<std::string, std::string>(std::string(parts[1]), std::string(*text));
}

SkillResult<std::vector<SkillSummary>> list_embedded_skills() {
    std::vector<SkillSummary> out;
    for (std::string_view path : EmbeddedSkills::paths()) {
        auto file = embedded_skill_file(path);
        if (!file)
            continue;
        auto skill = parse_shipped(file->first, file->second);
        if (!skill)
            return skill_fail(std::move(skill).error());
        const Frontmatter& f = skill->frontmatter;
        out.push_back(SkillSummary{f.name, f.description, f.version, f.category});
    }
    // Categories compare as values of their type, not by their text.
    std::stable_sort(out.begin(), out.end(), [](const SkillSummary& a, const SkillSummary& b) {
        if (a.category != b.category)
            return a.category < b.category;
        return a.name < b.name;
    });
    return out;
}

SkillResult<Skill> load_embedded_skill(std::string_view name) {
    std::vector<std::string> names;
    for (std::string_view path : EmbeddedSkills::paths()) {
        auto file = embedded_skill_file(path);
        if (!file)
            continue;
        // The folder name decides, not the name in the frontmatter. Should two categories hold the
        // same folder name, the first in path order wins. A faulty text in another skill does not
        // matter here, whereas it ends the listing.
        if (file->first == name)
            return parse_shipped(name, file->second);
        // Gathered for the NotFound error, which is reached only after the whole table was walked,
        // so the list it gets is complete.
        names.push_back(std::move(file->first));
    }
    return skill_fail(
        SkillError::not_found(std::string(name), std::string(k_embedded_source), names));
}

SkillResult<ShippedHistory> parse_history(std::string_view text) {
    const std::string path = "<embedded>/history.json";
    auto value = codec::json::parse(text);
    if (!value)
        return skill_fail(SkillError::invalid_manifest(path, value.error().to_string()));
    auto history = codec::from_json<ShippedHistory>(*value);
    if (!history)
        return skill_fail(SkillError::invalid_manifest(path, history.error().message));
    return std::move(*history);
}

SkillResult<ShippedHistory> load_embedded_history() {
    return parse_history(shipped::k_history);
}

} // namespace tavrel::skills

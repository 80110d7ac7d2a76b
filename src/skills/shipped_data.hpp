// The files of the shipped catalogue, as the build embeds them (src/skills/shipped).
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrel::skills::shipped {

struct EmbeddedFile {
    // Relative, with forward slashes: category folder, skill folder, "SKILL.md".
    std::string_view path;
    // UTF-8 text with CR LF line ends.
    std::string_view text;
};

// Sorted ascending by path in byte order.
extern const EmbeddedFile k_files[];
extern const std::size_t k_file_count;
// The shipped version history (history.json).
extern const std::string_view k_history;

} // namespace tavrel::skills::shipped

// Shortening long free texts to a number of characters, marked with "...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::answer {

// `text` unchanged when it has at most `max_chars` characters (Unicode scalar values); otherwise
// "..." alone for a limit below 4, else the first `max_chars` - 3 characters, cut back to before
// their last line feed, or failing that their last space, when that break lies past the middle
// of the prefix in bytes, followed by "...". Never splits a character; never fails.
[[nodiscard]] std::string truncate_chars(std::string_view text, std::size_t max_chars);

// The same rule measured in bytes, for cuts to a byte budget: at most `max_bytes` bytes, the cut
// backed off to the start of a character ("." repeated for a limit below 3).
[[nodiscard]] std::string truncate_bytes(std::string_view text, std::size_t max_bytes);

// truncate_bytes to `max_bytes`, then shorter until the text counts at most `max_tokens` tokens
// by tokens::agent_tokens (0: no token limit). Each try cuts by as much as the last one was over,
// and a little more, so that a few counts find a cut within the limit, if not the longest.
[[nodiscard]] std::string truncate_to_budget(std::string_view text, std::size_t max_bytes,
                                             std::uint64_t max_tokens);

// The number of lines of a text as agents count them: its line feeds plus one.
[[nodiscard]] std::uint64_t line_count(std::string_view text);

// `text` unchanged when it has at most `max_lines` lines (0: no limit); otherwise its first
// `max_lines` lines, the last one ended by "...".
[[nodiscard]] std::string truncate_lines(std::string_view text, std::uint64_t max_lines);

// The number of characters of a UTF-8 text (a byte that starts no character counts as one).
[[nodiscard]] std::size_t char_count(std::string_view text);

} // namespace tavrel::answer

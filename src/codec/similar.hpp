// The known name a mistyped one was most likely meant to be: the tip of a usage error ("a similar
// subcommand exists"), of an unknown configuration key, and of every name a command looks up.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::codec {

// How alike two texts are, from 0 (nothing in common) to 1 (equal), byte by byte: the
// Jaro-Winkler measure, which weighs a shared beginning more than the rest, as a typist's slips
// leave a word's start alone more often than its end.
[[nodiscard]] double similarity(std::string_view a, std::string_view b);

// The name of `known` most like `typed`, when one is alike enough to be worth suggesting (a
// similarity above 0.7); the first of equally alike names. Never `typed` itself.
[[nodiscard]] std::optional<std::string> most_similar(std::string_view typed,
                                                      std::span<const std::string_view> known);

// ". Did you mean {name}?" with the name of `known` most like `typed` (most_similar), or the empty
// text when none is alike: the ending of every message that refuses a name it does not know.
[[nodiscard]] std::string did_you_mean(std::string_view typed,
                                       std::span<const std::string_view> known);
[[nodiscard]] std::string did_you_mean(std::string_view typed,
                                       const std::vector<std::string>& known);

} // namespace tavrel::codec

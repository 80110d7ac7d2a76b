// Texts the onboarding steps derive: bytes made valid UTF-8, and the default context name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::onboarding {

// The bytes with each one that starts no well-formed UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The given name; else the last component of the current folder (made valid text); else
// "default" (no current folder, or a root without a last component).
[[nodiscard]] std::string default_context_name(const std::optional<std::string>& given);

} // namespace tavrel::onboarding

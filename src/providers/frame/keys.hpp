// The keys providers hand out for numbered items ("gh#42", "mr#7"), read back.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace tavrel::providers::frame {

// `prefix` (exactly), an optional "+", then decimal digits within 64 bits; InvalidData
// "Invalid {what}: {key}. Expected the form {prefix}N" otherwise ("Invalid PR key: gh#2. Expected
// the form pr#N").
[[nodiscard]] core::Result<std::uint64_t>
parse_number_key(std::string_view key, std::string_view prefix, std::string_view what);

} // namespace tavrel::providers::frame

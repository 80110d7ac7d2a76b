// Session ids: ULIDs, 48 bits of Unix time in milliseconds and 80 secure random bits, written as
// 26 characters of Crockford's base32.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrel::traces {

// A new ULID for this moment; nothing when the random generator fails.
[[nodiscard]] std::optional<std::string> new_ulid();
// The ULID of the given time and random bytes (for tests).
[[nodiscard]] std::string encode_ulid(std::uint64_t unix_ms,
                                      const std::array<unsigned char, 10>& random);

} // namespace tavrel::traces

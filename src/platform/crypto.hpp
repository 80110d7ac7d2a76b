// SHA-256 digests and bytes from the operating system's secure random source, through OpenSSL.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavrel::platform {

// The SHA-256 digest of `data` as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view data);

// Fills `out` from the cryptographically secure generator (seeded by the operating system).
// False when the generator cannot deliver, which leaves `out` unspecified.
[[nodiscard]] bool random_bytes(std::span<unsigned char> out);

} // namespace tavrel::platform

// SHA-256 digests, base64, Ed25519 signature checks and bytes from the operating system's secure
// random source, through OpenSSL's libcrypto. The library is opened at the first use: linked in,
// its tables made the loader relocate a third of a megabyte at every start of the program, though
// most runs never hash, sign or draw a random byte.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrel::platform {

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 digest of `data`. A program whose cryptography library cannot be opened cannot
// work (its HTTP library needs the same one): that ends the process with the loader's reason.
[[nodiscard]] Sha256Digest sha256(std::string_view data);

// Opens the library and makes one digest: the first digest of a process reads the library's
// configuration and sets up its algorithms, about a millisecond that the first caller would
// otherwise wait for. A library that cannot be opened is left to the first real use to report.
void prepare_crypto();

// The SHA-256 digest of `data` as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view data);

// Standard base64 (RFC 4648 alphabet, "=" padding).
[[nodiscard]] std::string base64_encode(std::string_view bytes);
// The bytes of padded standard base64; nullopt when `text` is not that.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

// Whether `signature` (64 bytes) is the Ed25519 signature of `message` under `public_key`.
// False as well when the library cannot be opened: nothing unchecked passes.
[[nodiscard]] bool ed25519_verify(std::span<const unsigned char, 32> public_key,
                                  std::string_view message, std::string_view signature);

// Fills `out` from the cryptographically secure generator (seeded by the operating system).
// False when the generator cannot deliver, which leaves `out` unspecified.
[[nodiscard]] bool random_bytes(std::span<unsigned char> out);

} // namespace tavrel::platform

// The pre-tokeniser: the split patterns of cl100k_base and o200k_base as hand-written scanners
// over the Unicode classes those patterns use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrel::tokens::bpe_scan {

// Class bits of a code point (bpe_classes.inc).
constexpr std::uint8_t k_letter = 1;     // \p{L}
constexpr std::uint8_t k_number = 2;     // \p{N}
constexpr std::uint8_t k_upper_like = 4; // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
constexpr std::uint8_t k_lower_like = 8; // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
constexpr std::uint8_t k_space = 16;     // White_Space

[[nodiscard]] std::uint8_t classes(std::uint32_t code_point);

// Where the piece that starts at `begin` (< text.size()) ends. A run of bytes that are not
// UTF-8 is a piece of its own, and a piece never takes such a byte in.
[[nodiscard]] std::size_t cl100k_piece_end(std::string_view text, std::size_t begin);
[[nodiscard]] std::size_t o200k_piece_end(std::string_view text, std::size_t begin);

} // namespace tavrel::tokens::bpe_scan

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

// Where the stretch that starts at `begin` (< text.size()) ends: the first place after it where
// both split patterns end a piece whatever comes before it or after, found from the two bytes
// around it alone, or the end of the text. The pieces before such a place are those of the text
// cut there, so a text's count is the sum of its stretches' counts, each counted as a text of its
// own, wherever it stands (`begin` being the start of the text or a place a piece ends). The
// places, both bytes ASCII:
//   - after a letter or a digit, before what is neither nor an apostrophe (no piece takes a
//     letter or a digit and then such a character; an apostrophe may join a contraction);
//   - between a letter and a digit, either way round, and after a mark of punctuation before a
//     digit (numbers are pieces of digits alone); not after white space, where a stretch would
//     end in white space, which \s+(?!\S) reads otherwise at the end of a text;
//   - after a mark of punctuation before white space other than \r and \n (a run of marks
//     takes only those after it, and a word only follows its mark);
//   - after \r or \n before what is not white space nor '/' (the piece of the line break ends
//     with the last of them, and a run of marks may take '/' after it in o200k_base).
// Past `most` bytes it reads no further, and gives begin + most + 1 (or the end of the text) for a
// stretch at least that long.
[[nodiscard]] std::size_t stretch_end(std::string_view text, std::size_t begin,
                                      std::size_t most = std::string_view::npos);

// The places stretch_end finds in the 64 bytes after `begin` (< text.size()), read at once:
// bit j of `ends` is set when `begin + 1 + j` is such a place (the end of the text being one,
// and nothing after it), bit j of `digits` when the byte at `begin + j` is an ASCII digit, of
// `spaces` when it is a space. A count walks a text a stretch at a time, a few bytes each: one
// pass over 64 bytes without a branch on each byte finds a score of stretches, where
// stretch_end guesses wrong at every end it finds.
struct StretchWindow {
    std::uint64_t ends = 0;
    std::uint64_t digits = 0;
    std::uint64_t spaces = 0;
};
[[nodiscard]] StretchWindow stretch_window(std::string_view text, std::size_t begin);

} // namespace tavrel::tokens::bpe_scan

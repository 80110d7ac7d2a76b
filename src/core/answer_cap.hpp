// The most one answer of the server's own tools may hold, for the agent that asked.
#pragma once

#include <cstdint>

namespace tavrel::core {

// What an agent not known is answered within, and the most any agent is: the largest result
// Claude Code hands its model whole (with the `_meta` its tools declare).
inline constexpr std::uint64_t k_default_answer_bytes = 100'000;

// Counted in bytes, which bounds the characters of the agents that count characters (a character
// is at least one byte, and one UTF-16 unit for each three bytes or fewer), so one measure serves
// all of them.
struct AnswerCap {
    std::uint64_t bytes = k_default_answer_bytes;
    // The most lines (line feeds plus one); 0: any number.
    std::uint64_t lines = 0;
    friend bool operator==(const AnswerCap&, const AnswerCap&) = default;
};

} // namespace tavrel::core

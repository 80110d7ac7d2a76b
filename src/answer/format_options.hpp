// The options of a budgeted list answer (budget, chunk asked for, output kind) and their defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/answer_cap.hpp"

namespace tavrel::answer {

class ChunkPlans;

// How a budgeted list is rendered. Any byte other than 0 and 1 reads as `adaptive`.
enum class FormatKind : std::uint8_t {
    // The list's compact renderer: the TOON table at the full detail level.
    compact = 0,
    // Pretty JSON, two spaces per level.
    pretty_json = 1,
    // The shape-detected encoding.
    adaptive = 2,
};

// The default budget of an answer: at most this many bytes...
inline constexpr std::uint64_t k_default_budget_chars = core::k_default_answer_bytes;
// ... and at most this many tokens, by both the o200k and the cl100k count, whatever the script:
// agents' hosts refuse or cut tool output past 25,000 tokens (Claude Code's
// MAX_MCP_OUTPUT_TOKENS), and an answer cut there loses the line that says how to read on. Bytes
// alone let an answer of 100,000 bytes count 30,000 tokens as JSON and 70,000 as rare CJK.
inline constexpr std::uint64_t k_default_budget_tokens = 20'000;

// Built by the tool-output formatter for every budgeted list and read, never changed, by the
// budgeted formatters. Absent options are these defaults.
struct FormatOptions {
    // The chunk asked for, counted from 1; absent (or 0, or 1) means the first answer.
    std::optional<std::uint64_t> chunk;
    // Carried to the budgeted formatters unchanged; no rendering reads it.
    std::optional<std::string> reserved_text;
    // When present, the trim strategy is looked up for this name instead of the formatter's own.
    std::optional<std::string> tool_name;
    // Size limit of the response text, compared with its byte length; 0 switches trimming off,
    // the token limit below included. (The tool-output formatter's `budget`.)
    std::uint64_t budget_chars = k_default_budget_chars;
    // The most tokens the whole answer may count by tokens::agent_tokens (page index, notice
    // and the line that says more exist included); 0: no such limit. A caller that states its
    // own `budget_chars` and means bytes alone sets it to 0.
    std::uint64_t budget_tokens = k_default_budget_tokens;
    // The most lines (line feeds plus one) the whole answer may hold, for an agent that cuts by
    // lines as well; 0: any number.
    std::uint64_t budget_lines = 0;
    // The most bytes of one file's patch that a diff answer over the budget holds in one item: a
    // longer patch is split into parts of at most this many (and of at most a quarter of the
    // budget), which the chunks carry in order.
    std::uint64_t max_item_chars = 10'000;
    // Carried unchanged; no rendering reads it.
    std::uint64_t reserved_count = 10'000;
    // When clear, a trimmed answer carries neither notice nor page index; the chunks stay
    // reachable through `chunk` all the same. (The tool-output formatter's `chunking`.)
    bool notices = true;
    FormatKind kind = FormatKind::compact;
    // Where the chunk plans of the answers of one reading are kept (list_answer.hpp), so that a
    // later chunk of it is rendered alone instead of planned again with all the others; null:
    // every answer plans its own.
    std::shared_ptr<ChunkPlans> plans;
};

} // namespace tavrel::answer

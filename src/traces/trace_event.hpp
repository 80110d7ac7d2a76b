// Trace events: the phases, the record written as one compact JSON line of `trace.jsonl`, the
// rules for reading a line back, and `append_event`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "skills/error.hpp"
#include "skills/time.hpp"

namespace tavrel::traces {

using skills::SkillError;
using skills::SkillResult;
using skills::Timestamp;

inline constexpr std::string_view k_trace_file = "trace.jsonl";

enum class TracePhase : std::uint8_t {
    Start,
    Decision,
    ToolCall,
    ToolResult,
    Verify,
    Artifact,
    Note,
    End,
};

constexpr auto enum_of(codec::Tag<TracePhase>) {
    using P = TracePhase;
    return codec::enumeration<P>(
        "TracePhase", codec::entry(P::Start, "start"), codec::entry(P::Decision, "decision"),
        codec::entry(P::ToolCall, "tool_call"), codec::entry(P::ToolResult, "tool_result"),
        codec::entry(P::Verify, "verify"), codec::entry(P::Artifact, "artifact"),
        codec::entry(P::Note, "note"), codec::entry(P::End, "end"));
}

struct TraceRecord {
    Timestamp ts;
    std::string skill;
    std::string session_id;
    TracePhase phase = TracePhase::Note;
    // After redaction; object members in the caller's order.
    codec::json::Value payload;
    friend bool operator==(const TraceRecord&, const TraceRecord&) = default;
};

constexpr auto record_of(codec::Tag<TraceRecord>) {
    using R = TraceRecord;
    return codec::record<R>("TraceRecord", codec::field("ts", &R::ts).with<skills::Rfc3339Codec>(),
                            codec::field("skill", &R::skill),
                            codec::field("session_id", &R::session_id),
                            codec::field("phase", &R::phase), codec::field("payload", &R::payload));
}

// One line of `trace.jsonl` (without its line end) read back: nothing for a blank line or for
// anything that is not exactly one record (nesting deeper than 127 levels included).
[[nodiscard]] std::optional<TraceRecord> read_trace_line(std::string_view line);

// Appends one event to `session_dir`/trace.jsonl (which the folder must already hold, or be able
// to hold: no folder is created), its payload redacted unless TAVREL_TRACE_REDACTION switches
// redaction off. The line lands whole or not at all, and on a line of its own after a torn one;
// appenders in several processes never interleave.
[[nodiscard]] SkillResult<void> append_event(const std::filesystem::path& session_dir,
                                             std::string_view session_id, std::string_view skill,
                                             TracePhase phase, codec::json::Value payload);

} // namespace tavrel::traces

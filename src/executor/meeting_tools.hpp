// The meeting-notes tools: meetings with their notes, one transcript, and search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "core/provider.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The arguments of each tool, snake_case members in the order of the array form.
struct GetMeetingNotesParams {
    std::optional<std::string> from_date;
    std::optional<std::string> to_date;
    std::optional<std::vector<std::string>> participants;
    std::optional<std::string> host_email;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct GetMeetingTranscriptParams {
    std::string meeting_id;
};

struct SearchMeetingNotesParams {
    std::string query;
    std::optional<std::string> from_date;
    std::optional<std::string> to_date;
    std::optional<std::vector<std::string>> participants;
    std::optional<std::string> host_email;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

// Runs get_meeting_notes, get_meeting_transcript or search_meeting_notes (the name matched
// exactly; any other is NotFound "unknown meeting tool: {}") against `provider` and answers
// ToolOutput::MeetingNotes or ::MeetingTranscript. Unreadable arguments are InvalidData "invalid
// get_meeting_notes params: {}" or "invalid params: {}"; provider errors come back unchanged.
// Values reach the provider as read: no defaults, no bounds, the filter's keyword left absent.
// Name, arguments and provider are lent and must outlive the awaited call.
[[nodiscard]] core::AsyncResult<ToolOutput>
execute_meeting_tool(std::string_view name, const codec::json::Value& args,
                     const core::MeetingNotesProvider& provider);

} // namespace tavrel::executor

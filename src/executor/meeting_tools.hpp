// The meeting-notes tools: meetings with their notes, one transcript, and search.
#pragma once

#include <string>

#include "codec/json.hpp"
#include "core/meeting.hpp"
#include "core/provider.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The arguments of each tool, snake_case members; the array form in the order the reader declares
// them. The listing and the search read the notes service's filter, whose keyword no tool offers.
struct GetMeetingNotesParams : core::MeetingNotesFilter {};

struct GetMeetingTranscriptParams {
    std::string meeting_id;
};

struct SearchMeetingNotesParams : core::MeetingNotesFilter {
    std::string query;
};

// The arms of the meeting-notes rows of the tool table, dispatched by execute_meeting_tool. Each
// answers ToolOutput::MeetingNotes or ::MeetingTranscript. Unreadable arguments are InvalidData
// "invalid get_meeting_notes params: {}" or "invalid params: {}"; provider errors come back
// unchanged. Values reach the provider as read: no defaults, no bounds, the filter's keyword left
// absent. Arguments and provider are lent and must outlive the awaited call.
[[nodiscard]] core::AsyncResult<ToolOutput>
arm_get_meeting_notes(const codec::json::Value& args, const core::MeetingNotesProvider& provider);
[[nodiscard]] core::AsyncResult<ToolOutput>
arm_get_meeting_transcript(const codec::json::Value& args,
                           const core::MeetingNotesProvider& provider);
[[nodiscard]] core::AsyncResult<ToolOutput>
arm_search_meeting_notes(const codec::json::Value& args,
                         const core::MeetingNotesProvider& provider);

} // namespace tavrel::executor

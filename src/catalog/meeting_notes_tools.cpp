// The meeting-notes tools: meetings with their notes, one meeting's transcript, and search.
#include "catalog/groups.hpp"

namespace tavrel::catalog {

// Describes the meeting tools for agents and reads no meeting itself. A local vector receives one
// finished ToolBuilder definition per tool and is returned in push order. Listing and searching
// share the same filters, while the transcript tool takes the meeting_id that a get_meeting_notes
// answer provides.
std::vector<BaseToolDefinition> meeting_notes_tools() {
    std::vector<BaseToolDefinition> tools;
    tools.reserve(3);
    // Without required(), a call with no filter is valid. The described default of 50 is also the
    // upper bound, so sending a limit can only shrink the page; later meetings are reached through
    // offset, 50 for the second full page and 100 for the third.
    tools.push_back(
        ToolBuilder("get_meeting_notes",
                    "Get meeting notes and transcripts with optional filters (date range, "
                    "participants, host).",
                    ToolCategory::MeetingNotes)
            .string("from_date", "Filter from date (ISO 8601, e.g., '2025-01-01T00:00:00Z')")
            .string("to_date", "Filter to date (ISO 8601)")
            .array("participants", schema_plain_property("string", "email"),
                   "Filter by participant email addresses")
            .string("host_email", "Filter by host email")
            .integer("limit", "Maximum number of results (default: 50)", 1.0, 50.0)
            .integer("offset", "Number of results to skip (default: 0)", 0.0)
            .build());
    // Works on one meeting, so the ID is required and there are neither filters nor paging
    // arguments.
    tools.push_back(ToolBuilder("get_meeting_transcript",
                                "Get the full transcript for a meeting. Returns speaker-attributed "
                                "sentences with timestamps.",
                                ToolCategory::MeetingNotes)
                        .string("meeting_id", "Meeting ID from get_meeting_notes")
                        .required({"meeting_id"})
                        .build());
    // Repeats the filters and paging of get_meeting_notes and adds a required query. The two
    // chains are written out separately, so a change to a shared filter has to be made in both.
    tools.push_back(
        ToolBuilder("search_meeting_notes",
                    "Search across meetings by keywords, topics, or action items, with optional "
                    "filters (date range, participants, host).",
                    ToolCategory::MeetingNotes)
            .string("query", "Search query")
            .string("from_date", "Filter from date (ISO 8601)")
            .string("to_date", "Filter to date (ISO 8601)")
            .array("participants", schema_plain_property("string", "email"),
                   "Filter by participant email addresses")
            .string("host_email", "Filter by host email")
            .integer("limit", "Maximum number of results (default: 50)", 1.0, 50.0)
            .integer("offset", "Number of results to skip (default: 0)", 0.0)
            .required({"query"})
            .build());
    return tools;
}

} // namespace tavrel::catalog

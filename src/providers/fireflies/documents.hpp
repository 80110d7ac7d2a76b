// The two GraphQL documents the Fireflies client sends, and the variables of the listing one.
#pragma once

#include <string_view>

#include "codec/json.hpp"

namespace tavrel::core {
struct MeetingNotesFilter;
} // namespace tavrel::core

namespace tavrel::providers::fireflies {

// Sent byte for byte as the "query" of the request; each begins and ends with a line feed.
inline constexpr std::string_view k_get_transcripts_query = R"(
query GetTranscripts(
  $keyword: String
  $fromDate: DateTime
  $toDate: DateTime
  $limit: Int
  $skip: Int
  $host_email: String
  $participants: [String!]
) {
  transcripts(
    keyword: $keyword
    fromDate: $fromDate
    toDate: $toDate
    limit: $limit
    skip: $skip
    host_email: $host_email
    participants: $participants
  ) {
    id
    title
    date
    duration
    host_email
    organizer_email
    meeting_attendees { displayName email name }
    speakers { id name }
    transcript_url
    audio_url
    video_url
    meeting_link
    summary {
      keywords
      action_items
      topics_discussed
      meeting_type
      overview
      short_summary
    }
  }
}
)";

inline constexpr std::string_view k_get_transcript_query = R"(
query GetTranscript($transcriptId: String!) {
  transcript(id: $transcriptId) {
    id
    title
    date
    duration
    speakers { id name }
    sentences {
      speaker_id
      text
      start_time
      end_time
    }
  }
}
)";

// The variables of GetTranscripts: "keyword", "fromDate", "toDate", "host_email",
// "participants" (each only when the filter sets it, texts unchanged), "limit" (the filter's, 50
// without one) and "skip" (the offset, only when set), in this order.
[[nodiscard]] codec::json::Value build_transcript_variables(const core::MeetingNotesFilter& filter);

} // namespace tavrel::providers::fireflies

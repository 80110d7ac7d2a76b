// Fireflies transcripts as the shared meeting-note records, and the variables of the listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "core/meeting.hpp"
#include "providers/fireflies/records.hpp"

namespace tavrel::providers::fireflies {

// One note per transcript, in order.
[[nodiscard]] std::vector<core::MeetingNote>
transcripts_to_meeting_notes(std::vector<FirefliesTranscript> transcripts);
// The sentences with their speakers' names (matched by id, a number and its text alike).
[[nodiscard]] core::MeetingTranscript
transcript_to_meeting_transcript(FirefliesTranscript transcript);

// A summary member as texts: a list keeps its non-empty texts; one text is split into lines,
// each stripped of list marks ("- ", "* "), "## " headings and "**" emphasis; anything else is
// no texts.
[[nodiscard]] std::vector<std::string>
value_to_text_list(const std::optional<codec::json::Value>& value);

// A number of milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SS+00:00" (seconds cut toward
// zero), a text unchanged; none for any other value or a time beyond the calendar.
[[nodiscard]] std::optional<std::string> meeting_date_text(const codec::json::Value& date);
// Minutes as whole seconds, cut toward zero: 0 for a negative length, the largest count for one
// too long to hold.
[[nodiscard]] std::uint64_t meeting_duration_from_minutes(double minutes);
// A speaker id as text: a text itself, a number as JSON writes it, anything else empty.
[[nodiscard]] std::string speaker_id_text(const std::optional<codec::json::Value>& id);

} // namespace tavrel::providers::fireflies

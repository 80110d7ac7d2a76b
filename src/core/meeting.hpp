// Meeting-note filters, notes and transcripts of the meeting-notes providers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "codec/text_list.hpp"

namespace tavrel::core {

// Holds meeting notes and transcripts as plain structs, and pairs each of these two with a
// record_of overload that lists its JSON member names beside pointers to its members. The filter
// has no such overload here. Lengths the service gives in minutes pass through
// meeting_duration_seconds, whose optional result has the same type as MeetingNote's duration, so
// a length it refuses can be stored as an absent one.
struct MeetingNotesFilter {
    std::optional<std::string> keyword;
    std::optional<std::string> from_date;
    std::optional<std::string> to_date;
    std::optional<codec::TextList> participants;
    std::optional<std::string> host_email;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

struct MeetingNote {
    std::string id;
    std::string title;
    std::optional<std::string> date;
    // Absent is not the same as 0: meeting_duration_seconds gives 0 for 0 minutes and nothing for
    // -1.
    std::optional<std::uint64_t> duration; // seconds
    std::optional<std::string> host;
    std::vector<std::string> participants;
    std::optional<std::string> summary;
    std::vector<std::string> action_items;
    std::vector<std::string> keywords;
    friend bool operator==(const MeetingNote&, const MeetingNote&) = default;
};

// The Tag parameter carries no data. Its template argument makes tavrel::core an associated
// namespace, so an unqualified record_of call in another namespace finds this overload; it must
// stay in MeetingNote's namespace. A member added to the struct but not here would still count in
// operator== yet be missing from the record.
constexpr auto record_of(codec::Tag<MeetingNote>) {
    using N = MeetingNote;
    return codec::record<N>(
        "MeetingNote", codec::field("id", &N::id), codec::field("title", &N::title),
        codec::field("date", &N::date), codec::field("duration", &N::duration),
        codec::field("host", &N::host), codec::field("participants", &N::participants),
        codec::field("summary", &N::summary), codec::field("action_items", &N::action_items),
        codec::field("keywords", &N::keywords));
}

struct TranscriptSentence {
    std::string speaker_id;
    std::optional<std::string> speaker_name;
    std::string text;
    // The initializers keep a default-made sentence from holding indeterminate times.
    double start_time = 0; // seconds from the start of the meeting
    double end_time = 0;
    // The times are compared as exact doubles, with no tolerance, so 1.15 and a value one rounding
    // step away make two sentences unequal.
    friend bool operator==(const TranscriptSentence&, const TranscriptSentence&) = default;
};

constexpr auto record_of(codec::Tag<TranscriptSentence>) {
    using S = TranscriptSentence;
    return codec::record<S>(
        "TranscriptSentence", codec::field("speaker_id", &S::speaker_id),
        codec::field("speaker_name", &S::speaker_name), codec::field("text", &S::text),
        codec::field("start_time", &S::start_time), codec::field("end_time", &S::end_time));
}

struct MeetingTranscript {
    std::string id;
    std::optional<std::string> title;
    std::vector<TranscriptSentence> sentences; // in spoken order
    // Sentences are compared position by position, so the same sentences in another order make a
    // different transcript.
    friend bool operator==(const MeetingTranscript&, const MeetingTranscript&) = default;
};

constexpr auto record_of(codec::Tag<MeetingTranscript>) {
    using T = MeetingTranscript;
    return codec::record<T>("MeetingTranscript", codec::field("id", &T::id),
                            codec::field("title", &T::title),
                            codec::field("sentences", &T::sentences));
}

// A length the service gives in (fractional) minutes, as whole seconds rounded down; nothing for
// a negative or non-finite length.
std::optional<std::uint64_t> meeting_duration_seconds(double minutes);

} // namespace tavrel::core

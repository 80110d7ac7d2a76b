// Fireflies' GraphQL replies as the client reads them: the envelope, its errors, the two payloads
// and a transcript with its attendees, speakers, summary and sentences.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::providers::fireflies {

// Every record: members in any order, unknown ones skipped, a known one given twice refused
// (even when its first value was null), null "absent" for optional members only. A record may
// also come as an array of its members' values in order, which the GraphQL service never sends.

struct FirefliesAttendee {
    std::optional<std::string> displayName;
    std::optional<std::string> email;
    std::optional<std::string> name;
    friend bool operator==(const FirefliesAttendee&, const FirefliesAttendee&) = default;
};

constexpr auto record_of(codec::Tag<FirefliesAttendee>) {
    using A = FirefliesAttendee;
    return codec::record<A>("FirefliesAttendee", codec::field("displayName", &A::displayName),
                            codec::field("email", &A::email), codec::field("name", &A::name));
}

struct FirefliesSpeaker {
    // A number or a text, as the service sends it.
    std::optional<codec::json::Value> id;
    std::optional<std::string> name;
    friend bool operator==(const FirefliesSpeaker&, const FirefliesSpeaker&) = default;
};

constexpr auto record_of(codec::Tag<FirefliesSpeaker>) {
    using S = FirefliesSpeaker;
    return codec::record<S>("FirefliesSpeaker", codec::field("id", &S::id),
                            codec::field("name", &S::name));
}

struct FirefliesSummary {
    // Lists of texts or one text of lines, as the service sends them.
    std::optional<codec::json::Value> keywords;
    std::optional<codec::json::Value> action_items;
    std::optional<codec::json::Value> topics_discussed;
    std::optional<std::string> meeting_type;
    std::optional<std::string> overview;
    std::optional<std::string> short_summary;
    friend bool operator==(const FirefliesSummary&, const FirefliesSummary&) = default;
};

constexpr auto record_of(codec::Tag<FirefliesSummary>) {
    using S = FirefliesSummary;
    return codec::record<S>("FirefliesSummary", codec::field("keywords", &S::keywords),
                            codec::field("action_items", &S::action_items),
                            codec::field("topics_discussed", &S::topics_discussed),
                            codec::field("meeting_type", &S::meeting_type),
                            codec::field("overview", &S::overview),
                            codec::field("short_summary", &S::short_summary));
}

struct FirefliesSentence {
    std::optional<codec::json::Value> speaker_id;
    std::optional<std::string> text;
    // Seconds from the start of the meeting.
    std::optional<double> start_time;
    std::optional<double> end_time;
    friend bool operator==(const FirefliesSentence&, const FirefliesSentence&) = default;
};

constexpr auto record_of(codec::Tag<FirefliesSentence>) {
    using S = FirefliesSentence;
    return codec::record<S>("FirefliesSentence", codec::field("speaker_id", &S::speaker_id),
                            codec::field("text", &S::text),
                            codec::field("start_time", &S::start_time),
                            codec::field("end_time", &S::end_time));
}

struct FirefliesTranscript {
    std::string id;
    std::optional<std::string> title;
    // Milliseconds since the epoch as a number, or a text passed on as it is.
    std::optional<codec::json::Value> date;
    // Minutes.
    std::optional<double> duration;
    std::optional<std::string> host_email;
    std::optional<std::string> organizer_email;
    std::optional<std::vector<FirefliesAttendee>> meeting_attendees;
    std::optional<std::vector<FirefliesSpeaker>> speakers;
    std::optional<std::string> transcript_url;
    std::optional<std::string> audio_url;
    std::optional<std::string> video_url;
    std::optional<std::string> meeting_link;
    std::optional<FirefliesSummary> summary;
    std::optional<std::vector<FirefliesSentence>> sentences;
    friend bool operator==(const FirefliesTranscript&, const FirefliesTranscript&) = default;
};

constexpr auto record_of(codec::Tag<FirefliesTranscript>) {
    using T = FirefliesTranscript;
    return codec::record<T>(
        "FirefliesTranscript", codec::field("id", &T::id).id_text(),
        codec::field("title", &T::title), codec::field("date", &T::date),
        codec::field("duration", &T::duration), codec::field("host_email", &T::host_email),
        codec::field("organizer_email", &T::organizer_email),
        codec::field("meeting_attendees", &T::meeting_attendees),
        codec::field("speakers", &T::speakers), codec::field("transcript_url", &T::transcript_url),
        codec::field("audio_url", &T::audio_url), codec::field("video_url", &T::video_url),
        codec::field("meeting_link", &T::meeting_link), codec::field("summary", &T::summary),
        codec::field("sentences", &T::sentences));
}

// The answer to GetTranscripts.
struct TranscriptsData {
    std::vector<FirefliesTranscript> transcripts;
    friend bool operator==(const TranscriptsData&, const TranscriptsData&) = default;
};

constexpr auto record_of(codec::Tag<TranscriptsData>) {
    return codec::record<TranscriptsData>(
        "TranscriptsData", codec::field("transcripts", &TranscriptsData::transcripts));
}

// The answer to GetTranscript: none for a meeting the service does not know.
struct TranscriptData {
    std::optional<FirefliesTranscript> transcript;
    friend bool operator==(const TranscriptData&, const TranscriptData&) = default;
};

constexpr auto record_of(codec::Tag<TranscriptData>) {
    return codec::record<TranscriptData>("TranscriptData",
                                         codec::field("transcript", &TranscriptData::transcript));
}

struct GraphQLError {
    std::string message;
    friend bool operator==(const GraphQLError&, const GraphQLError&) = default;
};

constexpr auto record_of(codec::Tag<GraphQLError>) {
    return codec::record<GraphQLError>("GraphQLError",
                                       codec::field("message", &GraphQLError::message));
}

template <class Payload> struct GraphQLResponse {
    std::optional<Payload> data;
    std::optional<std::vector<GraphQLError>> errors;
    friend bool operator==(const GraphQLResponse&, const GraphQLResponse&) = default;
};

template <class Payload> constexpr auto record_of(codec::Tag<GraphQLResponse<Payload>>) {
    using R = GraphQLResponse<Payload>;
    return codec::record<R>("GraphQLResponse", codec::field("data", &R::data),
                            codec::field("errors", &R::errors));
}

} // namespace tavrel::providers::fireflies

// The meeting-notes tools, in table order: get_meeting_notes, get_meeting_transcript,
// search_meeting_notes. Each tool's arguments are read and handed to the notes service.
#include <string>
#include <utility>

#include "codec/record.hpp"
#include "core/meeting.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {

namespace json = codec::json;

namespace {

// The arguments of each tool, snake_case members; the array form in the order the reader declares
// them. The listing and the search read the notes service's filter, whose keyword no tool offers.
struct GetMeetingNotesParams : core::MeetingNotesFilter {};

struct GetMeetingTranscriptParams {
    std::string meeting_id;
};

// query is the one member added to the filter, so converting this struct to MeetingNotesFilter
// leaves it behind; the arm has to pass it on by itself.
struct SearchMeetingNotesParams : core::MeetingNotesFilter {
    std::string query;
};

// The members are inherited from the filter but named through P. The order of the fields is part
// of the tool's contract: in the array form from_date is the first element and offset the sixth.
constexpr auto record_of(codec::Tag<GetMeetingNotesParams>) {
    using P = GetMeetingNotesParams;
    return codec::record<P>("GetMeetingNotesParams", codec::field("from_date", &P::from_date),
                            codec::field("to_date", &P::to_date),
                            codec::field("participants", &P::participants),
                            codec::field("host_email", &P::host_email),
                            codec::field("limit", &P::limit), codec::field("offset", &P::offset));
}

constexpr auto record_of(codec::Tag<GetMeetingTranscriptParams>) {
    using P = GetMeetingTranscriptParams;
    return codec::record<P>("GetMeetingTranscriptParams",
                            codec::field("meeting_id", &P::meeting_id));
}

// query comes first here although the struct holds it after the inherited filter: the order of
// these calls sets the array form, not the layout of the struct. Moving query would shift the
// filter values in every array a caller sends.
constexpr auto record_of(codec::Tag<SearchMeetingNotesParams>) {
    using P = SearchMeetingNotesParams;
    return codec::record<P>(
        "SearchMeetingNotesParams", codec::field("query", &P::query),
        codec::field("from_date", &P::from_date), codec::field("to_date", &P::to_date),
        codec::field("participants", &P::participants), codec::field("host_email", &P::host_email),
        codec::field("limit", &P::limit), codec::field("offset", &P::offset));
}

} // namespace

// Reading and fetching each give a value or an error, and each is checked before it is
// dereferenced. Arguments that cannot be read end the arm before the provider is called.
core::AsyncResult<ToolOutput> arm_get_meeting_notes(JsonArguments args,
                                                    const core::MeetingNotesProvider& provider) {
    auto params = read_defaulting<GetMeetingNotesParams>("get_meeting_notes", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // The struct adds nothing to its base, so this move hands over all that was read. No default
    // is put in for limit or offset here.
    auto notes = co_await provider.get_meeting_notes(core::MeetingNotesFilter(std::move(*params)));
    if (!notes)
        co_return core::fail(std::move(notes).error());
    co_return ToolOutput::MeetingNotes(std::move(*notes));
}

core::AsyncResult<ToolOutput>
arm_get_meeting_transcript(JsonArguments args, const core::MeetingNotesProvider& provider) {
    auto params = read_with_message<GetMeetingTranscriptParams>("get_meeting_transcript",
                                                                "invalid params: ", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // The id is not needed after the call, so it can be moved out; the errors below come from the
    // provider's result alone.
    auto transcript = co_await provider.get_meeting_transcript(std::move(params->meeting_id));
    if (!transcript)
        co_return core::fail(std::move(transcript).error());
    co_return ToolOutput::MeetingTranscript{std::move(*transcript)};
}

// Differs from the listing in the query and in the start of its error message, which it shares
// with the transcript tool. Arguments with query "roadmap" and limit 5 become a call with
// "roadmap" and a filter whose limit is 5.
core::AsyncResult<ToolOutput> arm_search_meeting_notes(JsonArguments args,
                                                       const core::MeetingNotesProvider& provider) {
    auto params = read_with_message<SearchMeetingNotesParams>("search_meeting_notes",
                                                              "invalid params: ", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // The query and the filter are separate parts of the record, so both may be moved out.
    std::string query = std::move(params->query);
    auto notes = co_await provider.search_meeting_notes(
        std::move(query), core::MeetingNotesFilter(std::move(*params)));
    if (!notes)
        co_return core::fail(std::move(notes).error());
    // The same kind of output as the listing, so code that handles the one also handles the other.
    co_return ToolOutput::MeetingNotes(std::move(*notes));
}

} // namespace tavrel::executor

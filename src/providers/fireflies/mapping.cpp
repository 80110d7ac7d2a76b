// Fireflies transcripts onto meeting notes and transcripts, and the listing's variables.
#include "providers/fireflies/mapping.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/meeting.hpp"
#include "platform/unicode.hpp"
#include "providers/fireflies/documents.hpp"

namespace tavrel::providers::fireflies {

namespace json = codec::json;

namespace {

// Rust's i64 range as a double bound: 2^63.
constexpr double k_two_to_63 = 9223372036854775808.0;
// The calendar ends here either way: years of more digits are no meeting date.
constexpr std::int64_t k_max_calendar_year = 262143;

// Casting a double outside the target's range is undefined behaviour, so the bounds are tested
// first. The upper test includes 2^63, which doesn't fit, while the lower one excludes -2^63,
// which does.
std::int64_t saturated_seconds(double seconds) {
    if (std::isnan(seconds))
        return 0;
    if (seconds >= k_two_to_63)
        return std::numeric_limits<std::int64_t>::max();
    if (seconds < -k_two_to_63)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(seconds);
}

// Month runs from 1 to 12 and day from 1 to 31; the year may be zero or negative.
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t days) {
    // Moves day zero to 1 March of year 0, so that a leap day falls at the end of a counted year
    // and needs no special case. Day 0 becomes 719468, which gives era 4, doe 135080, yoe 369, doy
    // 306 and mp 10, hence 1 January 1970.
    days += 719468;
    // An era is 400 years, or 146097 days. Subtracting 146096 from a negative count makes the
    // division round down, which keeps doe within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0, so January and February are 10 and 11 and belong to the
    // next calendar year, which the return adds.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return CivilDate{month <= 2 ? year + 1 : year, month, day};
}

std::string two_digits(std::uint64_t value) {
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
           static_cast<char>('0' + value % 10);
}

// Pads to four digits and signs years outside 0 to 9999: 33 gives "0033", -5 gives "-0005" and
// 12024 gives "+12024".
std::string year_text(std::int64_t year) {
    std::string digits = std::to_string(year < 0 ? -year : year);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    if (year < 0)
        return "-" + digits;
    return year > 9999 ? "+" + digits : digits;
}

std::string_view trimmed(std::string_view text) {
    return platform::trim_white_space(text);
}

// The order matters, since each trim exposes the next mark: "- **Budget**" loses the dash, then
// the space, then both pairs of stars, leaving "Budget". A line of dashes alone comes out empty,
// and the caller drops it. The closing "**" is tested on what remains after the opening one is
// removed, so a lone "**" is not cut twice.
std::string cleaned_line(std::string_view line) {
    line = trimmed(line);
    while (line.starts_with('-'))
        line.remove_prefix(1);
    while (line.starts_with('*'))
        line.remove_prefix(1);
    line = trimmed(line);
    while (line.starts_with("## "))
        line.remove_prefix(3);
    line = trimmed(line);
    if (line.starts_with("**"))
        line.remove_prefix(2);
    if (line.ends_with("**"))
        line.remove_suffix(2);
    return std::string(trimmed(line));
}

// Each attendee gives one text, the first present of email, name and displayName. One with none of
// them is skipped, so the result can be shorter than the input.
std::vector<std::string> participants_of(std::optional<std::vector<FirefliesAttendee>> attendees) {
    std::vector<std::string> out;
    if (!attendees)
        return out;
    for (FirefliesAttendee& attendee : *attendees) {
        if (attendee.email)
            out.push_back(std::move(*attendee.email));
        else if (attendee.name)
            out.push_back(std::move(*attendee.name));
        else if (attendee.displayName)
            out.push_back(std::move(*attendee.displayName));
    }
    return out;
}

core::MeetingNote note_of(FirefliesTranscript transcript) {
    core::MeetingNote note;
    note.id = std::move(transcript.id);
    note.title = transcript.title.value_or("");
    if (transcript.date)
        note.date = meeting_date_text(*transcript.date);
    if (transcript.duration)
        note.duration = meeting_duration_from_minutes(*transcript.duration);
    note.host = std::move(transcript.host_email);
    note.participants = participants_of(std::move(transcript.meeting_attendees));
    if (transcript.summary) {
        FirefliesSummary& summary = *transcript.summary;
        // The short summary is used only when the overview is absent; an overview that is present
        // but empty still wins.
        note.summary =
            summary.overview ? std::move(summary.overview) : std::move(summary.short_summary);
        note.action_items = value_to_text_list(summary.action_items);
        note.keywords = value_to_text_list(summary.keywords);
    }
    return note;
}

} // namespace

// Gives speakers and sentences the same form of key, so an id sent as 3 in one place and "3" in
// the other still matches.
std::string speaker_id_text(const std::optional<json::Value>& id) {
    if (!id)
        return {};
    if (id->is_string())
        return id->as_string();
    if (id->is_number())
        return json::write(*id);
    return {};
}

std::uint64_t meeting_duration_from_minutes(double minutes) {
    // 1.99 minutes are 119.4 seconds and give 119. The tests below keep NaN, negative values and
    // anything from 2^64 up away from the cast, which is undefined for them.
    const double seconds = minutes * 60.0;
    if (std::isnan(seconds) || seconds <= 0)
        return 0;
    if (seconds >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(seconds);
}

std::optional<std::string> meeting_date_text(const json::Value& date) {
    if (date.is_string())
        return date.as_string();
    if (!date.is_number())
        return std::nullopt;
    const std::int64_t seconds = saturated_seconds(date.as_double() / 1000.0);
    std::int64_t days = seconds / 86400;
    std::int64_t of_day = seconds % 86400;
    // Division cuts toward zero, so a time before 1970 needs moving to the previous day: -1 second
    // becomes day -1 with 86399 seconds, or 1969-12-31T23:59:59.
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    const CivilDate civil = civil_from_days(days);
    // Tested before formatting, so saturated seconds give no date instead of a meaningless one.
    if (civil.year > k_max_calendar_year || civil.year < -k_max_calendar_year)
        return std::nullopt;
    const auto secs = static_cast<std::uint64_t>(of_day);
    return year_text(civil.year) + "-" + two_digits(civil.month) + "-" + two_digits(civil.day) +
           "T" + two_digits(secs / 3600) + ":" + two_digits(secs / 60 % 60) + ":" +
           two_digits(secs % 60) + "+00:00";
}

std::vector<std::string> value_to_text_list(const std::optional<json::Value>& value) {
    std::vector<std::string> out;
    if (!value)
        return out;
    // List items are kept exactly as they come; the removal of marks applies only to the
    // single-text form.
    if (value->is_array()) {
        for (const json::Value& item : value->as_array())
            if (item.is_string() && !item.as_string().empty())
                out.push_back(item.as_string());
        return out;
    }
    if (!value->is_string())
        return out;
    std::string_view rest = value->as_string();
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line has no line feed, so the rest becomes empty and the loop ends. A carriage
        // return left by a CRLF ending is removed next.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        std::string clean = cleaned_line(line);
        if (!clean.empty())
            out.push_back(std::move(clean));
    }
    return out;
}

std::vector<core::MeetingNote>
transcripts_to_meeting_notes(std::vector<FirefliesTranscript> transcripts) {
    std::vector<core::MeetingNote> notes;
    notes.reserve(transcripts.size());
    for (FirefliesTranscript& transcript : transcripts)
        notes.push_back(note_of(std::move(transcript)));
    return notes;
}

// Speaker names are gathered by id first, then each sentence looks up its own. No sentence is
// dropped: missing text becomes empty and missing times become 0.
core::MeetingTranscript transcript_to_meeting_transcript(FirefliesTranscript transcript) {
    std::unordered_map<std::string, std::string> names;
    if (transcript.speakers) {
        for (FirefliesSpeaker& speaker : *transcript.speakers) {
            if (!speaker.name || !speaker.id ||
                !(speaker.id->is_string() || speaker.id->is_number()))
                continue;
            // When two speakers share an id, the later name replaces the earlier one.
            names.insert_or_assign(speaker_id_text(speaker.id), std::move(*speaker.name));
        }
    }
    core::MeetingTranscript out;
    out.id = std::move(transcript.id);
    out.title = std::move(transcript.title);
    if (transcript.sentences) {
        out.sentences.reserve(transcript.sentences->size());
        for (FirefliesSentence& sentence : *transcript.sentences) {
            core::TranscriptSentence line;
            line.speaker_id = speaker_id_text(sentence.speaker_id);
            // Sentences without a usable id share the empty text, so they are never looked up and
            // keep no speaker name.
            if (!line.speaker_id.empty() && !names.empty()) {
                if (auto found = names.find(line.speaker_id); found != names.end())
                    line.speaker_name = found->second;
            }
            line.text = sentence.text.value_or("");
            line.start_time = sentence.start_time.value_or(0.0);
            line.end_time = sentence.end_time.value_or(0.0);
            out.sentences.push_back(std::move(line));
        }
    }
    return out;
}

// Unset members are left out, not sent as null. The result is always an object, which
// search_meeting_notes relies on when it sets the keyword.
json::Value build_transcript_variables(const core::MeetingNotesFilter& filter) {
    json::Object variables;
    if (filter.keyword)
        variables.append("keyword", *filter.keyword);
    if (filter.from_date)
        variables.append("fromDate", *filter.from_date);
    if (filter.to_date)
        variables.append("toDate", *filter.to_date);
    if (filter.host_email)
        variables.append("host_email", *filter.host_email);
    if (filter.participants) {
        json::Array participants(filter.participants->begin(), filter.participants->end());
        variables.append("participants", json::Value(std::move(participants)));
    }
    variables.append("limit", filter.limit.value_or(50));
    if (filter.offset)
        variables.append("skip", *filter.offset);
    return json::Value(std::move(variables));
}

} // namespace tavrel::providers::fireflies

// Fireflies transcripts onto meeting notes and transcripts: participants, summary lists, dates,
// durations and the speaker names of sentences.
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "providers/fireflies/mapping.hpp"

namespace tavrel::providers::fireflies {
namespace mapping_test {
namespace {

namespace json = codec::json;

// Turns short JSON texts into Fireflies records and checks what the mapping functions make of
// them. parsed() reads the text and transcript_of() decodes it into a FirefliesTranscript, the
// form the mapping takes, so the tests run through the real decoding too. When either step fails,
// the helper records the failure and hands back an empty value, and the test goes on without
// reading a missing result.
json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::Value();
}

FirefliesTranscript transcript_of(const std::string& text) {
    auto decoded = codec::from_json<FirefliesTranscript>(parsed(text));
    EXPECT_TRUE(decoded) << text;
    return decoded ? std::move(*decoded) : FirefliesTranscript{};
}

TEST(FirefliesMapping, ANoteTakesItsAttendeesSummaryAndHost) {
    // The first transcript is full, the second has only a short summary, and the third has nothing
    // but its id, to show which fields stay unset.
    std::vector<FirefliesTranscript> transcripts;
    transcripts.push_back(transcript_of(R"({"id":"m1","title":"Planning","date":0,"duration":30.5,
        "host_email":"h@x.io","meeting_attendees":[
          {"email":"a@x.io","name":"Ann"},{"name":"Bob"},{"displayName":"Cy"},{}],
        "summary":{"overview":"","short_summary":"short","keywords":["plan","",3,"ship"],
          "action_items":"- first\n- **second**\n\n## Third\r\n"}})"));
    transcripts.push_back(transcript_of(R"({"id":"m2","summary":{"short_summary":"short"}})"));
    transcripts.push_back(transcript_of(R"({"id":"m3"})"));
    const auto notes = transcripts_to_meeting_notes(std::move(transcripts));
    ASSERT_EQ(notes.size(), 3U);
    EXPECT_EQ(notes[0].id, "m1");
    EXPECT_EQ(notes[0].title, "Planning");
    EXPECT_EQ(notes[0].date, "1970-01-01T00:00:00+00:00");
    // 30.5 minutes times 60 is 1830 seconds.
    EXPECT_EQ(notes[0].duration, 1830U);
    EXPECT_EQ(notes[0].host, "h@x.io");
    // An email is preferred to a name, so Ann is listed by address, and the attendee with no
    // fields is dropped.
    EXPECT_EQ(notes[0].participants, (std::vector<std::string>{"a@x.io", "Bob", "Cy"}));
    // An overview that is present but empty still wins over the short summary; the second
    // transcript, which has no overview, falls back to "short".
    EXPECT_EQ(notes[0].summary, "");
    // The empty string and the number 3 are both left out.
    EXPECT_EQ(notes[0].keywords, (std::vector<std::string>{"plan", "ship"}));
    // The text is split into lines; list, bold and heading marks and the carriage return go, and
    // the blank line gives no item.
    EXPECT_EQ(notes[0].action_items, (std::vector<std::string>{"first", "second", "Third"}));
    EXPECT_EQ(notes[1].summary, "short");
    EXPECT_EQ(notes[2].title, "");
    EXPECT_EQ(notes[2].summary, std::nullopt);
    EXPECT_EQ(notes[2].date, std::nullopt);
    EXPECT_EQ(notes[2].duration, std::nullopt);
    EXPECT_TRUE(notes[2].keywords.empty());
}

TEST(FirefliesMapping, SummaryMembersBecomeCleanLines) {
    struct Case {
        std::optional<std::string> value;
        std::vector<std::string> texts;
    };
    // In text, a mark uncovered by removing another stays: "*- item" loses its star but keeps the
    // dash. "## " is removed even when repeated, while "### " is not matched by it. Array strings
    // are kept untrimmed, so " " survives, and elements of other kinds are skipped. A value that
    // is neither text nor array gives no lines.
    const Case cases[] = {
        {R"("*- item")", {"- item"}},
        {R"("### Heading")", {"### Heading"}},
        {R"("## ## Twice\n  -  * bullet  \n**bold**")", {"Twice", "* bullet", "bold"}},
        {R"("one\n")", {"one"}},
        {R"(["a",null,["b"],{"c":1}," "])", {"a", " "}},
        {"12", {}},
        {R"({"a":"b"})", {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::optional<json::Value> value;
        if (c.value)
            value = parsed(*c.value);
        EXPECT_EQ(value_to_text_list(value), c.texts) << c.value.value_or("(none)");
    }
}

TEST(FirefliesMapping, DatesAreMillisecondsOrTextAndDurationsMinutes) {
    struct DateCase {
        std::string date;
        std::optional<std::string> text;
    };
    // Numbers are milliseconds cut to whole seconds toward zero: 999 becomes 0, and -1500 becomes
    // -1, one second before 1970. Text passes through unread, while other kinds and a number too
    // large for a date give nothing.
    const DateCase dates[] = {
        {"0", "1970-01-01T00:00:00+00:00"},
        {"999", "1970-01-01T00:00:00+00:00"},
        {"-1500", "1969-12-31T23:59:59+00:00"},
        {"1712448000123", "2024-04-07T00:00:00+00:00"},
        {R"("next tuesday")", "next tuesday"},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {"1e300", std::nullopt},
    };
    for (const auto& c : dates)
        EXPECT_EQ(meeting_date_text(parsed(c.date)), c.text) << c.date;
    EXPECT_EQ(meeting_duration_from_minutes(30.5), 1830U);
    // Negative durations become 0, and the next line shows that one too large for the type becomes
    // its maximum.
    EXPECT_EQ(meeting_duration_from_minutes(-2), 0U);
    EXPECT_EQ(meeting_duration_from_minutes(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(FirefliesMapping, SentencesAreNamedByTheirSpeakersIdTextWhateverItsKind) {
    // The ids 7 and "7" have the same text, so they name one speaker and the later entry, Eve,
    // replaces Old. Speaker "9" is listed without a name, so its sentence has none either.
    auto transcript = transcript_of(R"({"id":"t1","title":null,
        "speakers":[{"id":"0","name":"Bob"},{"id":7,"name":"Old"},{"id":"7","name":"Eve"},
                    {"id":true,"name":"Nobody"},{"id":"9"}],
        "sentences":[{"speaker_id":0,"text":"hi","start_time":1.5,"end_time":2.0},
                     {"speaker_id":7,"text":"yo"},
                     {"speaker_id":"","text":"who"},
                     {"speaker_id":["0"]},
                     {"speaker_id":"9","text":"unnamed"}]})");
    const auto mapped = transcript_to_meeting_transcript(std::move(transcript));
    EXPECT_EQ(mapped.id, "t1");
    EXPECT_EQ(mapped.title, std::nullopt);
    ASSERT_EQ(mapped.sentences.size(), 5U);
    // The sentence gives its speaker as the number 0 and the speaker list as the text "0"; both
    // read as "0", so Bob is found.
    const core::TranscriptSentence first{"0", "Bob", "hi", 1.5, 2.0};
    EXPECT_EQ(mapped.sentences[0], first);
    EXPECT_EQ(mapped.sentences[1].speaker_name, "Eve");
    EXPECT_EQ(mapped.sentences[2].speaker_name, std::nullopt);
    // An array is no usable id and reads as empty text; the missing text and times become an empty
    // string and zeros.
    const core::TranscriptSentence bare{"", std::nullopt, "", 0, 0};
    EXPECT_EQ(mapped.sentences[3], bare);
    EXPECT_EQ(mapped.sentences[4].speaker_name, std::nullopt);
    EXPECT_EQ(speaker_id_text(parsed("-12")), "-12");
    EXPECT_EQ(speaker_id_text(std::nullopt), "");
}

} // namespace
} // namespace mapping_test
} // namespace tavrel::providers::fireflies

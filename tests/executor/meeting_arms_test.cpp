// The meeting-notes tools: the name match, each tool's arguments and filter, and the answers.
#include "executor/arms.hpp"

#include <gtest/gtest.h>

#include "executor/executor.hpp"
#include "support/fake_providers.hpp"
#include "support/files.hpp"

namespace meeting_arms_test {
namespace {

using namespace tavrel::executor;
using tavrel::core::CoreError;
using tavrel::core::MeetingNote;
using tavrel::core::MeetingNotesFilter;
using tavrel::core::MeetingTranscript;
using tavrel::core::ProviderResult;
using tavrel::testing::FakeMeetingNotes;
using tavrel::testing::run_sync;
namespace json = tavrel::codec::json;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// The transcript test scripts this value as the provider's answer and also builds its expected
// output from it, so both sides stay equal if a field is added here.
MeetingTranscript standup() {
    MeetingTranscript t;
    t.id = "m1";
    t.title = "Standup";
    return t;
}

// Scripts an answer for all three provider operations. In the refusal tests an empty call list
// therefore shows that the tool stopped before the provider, not that an answer was lacking. Calls
// are recorded in the fake, so the table-driven tests build a new one for each case.
FakeMeetingNotes answering() {
    FakeMeetingNotes m;
    ProviderResult<MeetingNote> notes;
    notes.items.emplace_back();
    notes.items.back().id = "m1";
    notes.items.back().title = "Standup";
    m.script.answer("get_meeting_notes", notes);
    m.script.answer("search_meeting_notes", notes);
    m.script.answer("get_meeting_transcript", standup());
    return m;
}

// Compares the seven filter fields by hand. A field added to `MeetingNotesFilter` has to be added
// here too, or the tests will pass while it differs.
bool same(const MeetingNotesFilter& a, const MeetingNotesFilter& b) {
    return a.keyword == b.keyword && a.from_date == b.from_date && a.to_date == b.to_date &&
           a.participants == b.participants && a.host_email == b.host_email && a.limit == b.limit &&
           a.offset == b.offset;
}

TEST(MeetingTools, UnknownNames) {
    // The names differ from a real one by a capital, a trailing space and a missing letter, and
    // the last is empty. All are refused, so the match is exact, with no trimming or case folding.
    for (const char* name : {"Get_meeting_notes", "get_meeting_notes ", "get_meeting_note", ""}) {
        FakeMeetingNotes m = answering();
        auto r = run_sync(execute_meeting_tool(name, parse("{}"), m));
        ASSERT_FALSE(r) << name;
        EXPECT_TRUE(r.error().is(CoreError::Kind::NotFound));
        // The name is repeated in the message as received: the trailing space is kept, and the
        // empty name leaves the text ending in a colon and a space.
        EXPECT_EQ(r.error().message(), std::string("unknown meeting tool: ") + name);
        EXPECT_TRUE(m.script.calls().empty());
    }
}

TEST(MeetingTools, NotesFilters) {
    MeetingNotesFilter none;
    MeetingNotesFilter full;
    // The spaces around the date are deliberate: the text reaches the filter untrimmed.
    full.from_date = " 2025-01-01 ";
    full.to_date = "2025-02-01";
    full.participants = std::vector<std::string>{"a@x.io"};
    full.host_email = "h@x.io";
    full.limit = 50u;
    full.offset = 0;
    // The bounds the schema states (1 to 50) are taken; the numbers outside them are refused.
    MeetingNotesFilter lowest;
    lowest.limit = 1;
    // Assigned rather than left alone, because the case for it passes `[]` and the filter should
    // hold the list as it was written.
    lowest.participants = std::vector<std::string>{};
    struct Case {
        const char* args;
        MeetingNotesFilter filter;
    };
    // The filter has no required member, so `null`, `{}` and a full row of nulls all give the
    // untouched filter. An array is read by position and has to hold all six members; five nulls
    // are refused in `RefusedArguments`.
    const Case cases[] = {
        {"null", none},
        {"{}", none},
        {"[null,null,null,null,null,null]", none},
        // camelCase spellings are unknown members.
        {R"({"fromDate":"2025-01-01","hostEmail":"h"})", none},
        {R"({"from_date":" 2025-01-01 ","to_date":"2025-02-01","participants":["a@x.io"],
             "host_email":"h@x.io","limit":50,"offset":0})",
         full},
        {R"({"limit":1,"participants":[]})", lowest},
    };
    for (const auto& c : cases) {
        FakeMeetingNotes m = answering();
        auto r = run_sync(execute_meeting_tool("get_meeting_notes", parse(c.args), m));
        // A failed ASSERT leaves the test at once, which keeps `r->` below from being used on an
        // error. It also means that the remaining cases do not run.
        ASSERT_TRUE(r) << c.args << ": " << r.error().to_string();
        EXPECT_TRUE(r->holds<ToolOutput::MeetingNotes>());
        // Exactly one call is required, so the filter read on the next line can only be the one
        // this case sent.
        ASSERT_EQ(m.script.count("get_meeting_notes"), 1u);
        EXPECT_TRUE(same(m.script.arg<MeetingNotesFilter>("get_meeting_notes"), c.filter))
            << c.args;
    }
}

TEST(MeetingTools, TranscriptAndSearch) {
    FakeMeetingNotes m = answering();
    // `meeting_id` has to be present and a string, but it may be empty: the empty id goes on to
    // the provider, which is left to judge it.
    auto r =
        run_sync(execute_meeting_tool("get_meeting_transcript", parse(R"({"meeting_id":""})"), m));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, ToolOutput(ToolOutput::MeetingTranscript{standup()}));
    EXPECT_EQ(m.script.arg<std::string>("get_meeting_transcript"), "");

    // The same fake serves both calls. Recorded arguments are looked up by operation name, so the
    // transcript call above does not disturb the checks on the search.
    r = run_sync(
        execute_meeting_tool("search_meeting_notes", parse(R"({"query":"budget","limit":3})"), m));
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(r->holds<ToolOutput::MeetingNotes>());
    EXPECT_EQ(r->get_if<ToolOutput::MeetingNotes>()->items.size(), 1u);
    // The provider takes the query as an argument of its own. The filter is expected to differ
    // from a default one only in `limit`, so the query must not also be copied into `keyword`.
    const auto& [query, filter] =
        m.script.args<std::string, MeetingNotesFilter>("search_meeting_notes");
    EXPECT_EQ(query, "budget");
    MeetingNotesFilter limited;
    limited.limit = 3;
    EXPECT_TRUE(same(filter, limited));
}

TEST(MeetingTools, RefusedArguments) {
    struct Case {
        const char* tool;
        const char* args;
        const char* message;
    };
    // A whole number out of range is an "invalid value", while a fraction or a string is an
    // "invalid type". 4294967296 is 2^32, which would become 0 if it were narrowed to 32 bits
    // before the check, so the message must show the number as given. List items are counted from
    // 1: in `["a",1]` the fault is item 2. Only `get_meeting_notes` puts its name in the prefix.
    // The other two tools say "invalid params", and they refuse `null` because each has a required
    // field.
    const Case cases[] = {
        {"get_meeting_notes", R"({"limit":-1})",
         "invalid get_meeting_notes params: 'limit': invalid value: integer `-1`, expected a whole "
         "number from 1 to 50"},
        {"get_meeting_notes", R"({"limit":4294967296})",
         "invalid get_meeting_notes params: 'limit': invalid value: integer `4294967296`, expected "
         "a whole number from 1 to 50"},
        // The schema's bounds, 1 to 50 (a limit of 3000000000 reached GraphQL as an Int).
        {"get_meeting_notes", R"({"limit":3000000000})",
         "invalid get_meeting_notes params: 'limit': invalid value: integer `3000000000`, expected "
         "a whole number from 1 to 50"},
        {"get_meeting_notes", R"({"limit":0})",
         "invalid get_meeting_notes params: 'limit': invalid value: integer `0`, expected a whole "
         "number from 1 to 50"},
        {"search_meeting_notes", R"({"query":"q","limit":51})",
         "invalid params: 'limit': invalid value: integer `51`, expected a whole number from 1 to "
         "50"},
        {"get_meeting_notes", R"({"limit":2.5})",
         "invalid get_meeting_notes params: 'limit': invalid type: floating point `2.5`, expected "
         "a whole number from 1 to 50"},
        {"get_meeting_notes", R"({"limit":"5"})",
         "invalid get_meeting_notes params: 'limit': invalid type: string \"5\", expected a whole "
         "number from 1 to 50"},
        {"get_meeting_notes", R"({"participants":"a@x.io"})",
         "invalid get_meeting_notes params: 'participants': invalid type: string \"a@x.io\", "
         "expected a list of strings"},
        {"get_meeting_notes", R"({"participants":["a",1]})",
         "invalid get_meeting_notes params: 'participants': item 2: invalid type: integer `1`, "
         "expected a string"},
        {"get_meeting_notes", "[null,null,null,null,null]",
         "invalid get_meeting_notes params: invalid length 5, expected 6 elements: `from_date`, "
         "`to_date`, `participants`, `host_email`, `limit`, `offset`"},
        {"get_meeting_transcript", "null",
         "invalid params: invalid type: null, expected an object of arguments"},
        {"get_meeting_transcript", "{}", "invalid params: missing field `meeting_id` (a string)"},
        {"get_meeting_transcript", R"({"meeting_id":null})",
         "invalid params: 'meeting_id': invalid type: null, expected a string"},
        {"get_meeting_transcript", R"({"meeting_id":42})",
         "invalid params: 'meeting_id': invalid type: integer `42`, expected a string"},
        {"search_meeting_notes", R"({"limit":3})",
         "invalid params: missing field `query` (a string)"},
        {"search_meeting_notes", "null",
         "invalid params: invalid type: null, expected an object of arguments"},
    };
    for (const auto& c : cases) {
        FakeMeetingNotes m = answering();
        auto r = run_sync(execute_meeting_tool(c.tool, parse(c.args), m));
        ASSERT_FALSE(r) << c.tool << " " << c.args;
        EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidData));
        EXPECT_EQ(r.error().message(), c.message) << c.args;
        // All operations have answers here, so this fails if a tool calls the provider before it
        // has finished checking its arguments.
        EXPECT_TRUE(m.script.calls().empty());
    }
}

TEST(MeetingTools, ProviderErrorsComeBackUnchanged) {
    struct Case {
        const char* tool;
        const char* op;
        const char* args;
    };
    const Case cases[] = {
        {"get_meeting_notes", "get_meeting_notes", "{}"},
        {"get_meeting_transcript", "get_meeting_transcript", R"({"meeting_id":"nope"})"},
        {"search_meeting_notes", "search_meeting_notes", R"({"query":"q"})"},
    };
    for (const auto& c : cases) {
        // Starts from a bare fake instead of `answering()`, so the failure below is the sole thing
        // scripted.
        FakeMeetingNotes m;
        m.script.fail(c.op, CoreError::not_found("meeting nope"));
        auto r = run_sync(execute_meeting_tool(c.tool, parse(c.args), m));
        ASSERT_FALSE(r) << c.tool;
        EXPECT_TRUE(r.error().is(CoreError::Kind::NotFound));
        EXPECT_EQ(r.error().message(), "meeting nope");
        // The whole list of operations is compared, so a retry or a second lookup after the
        // failure would break the test.
        EXPECT_EQ(m.script.ops(), std::vector<std::string>{c.op});
    }
}

} // namespace
} // namespace meeting_arms_test

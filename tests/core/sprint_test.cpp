// Sprints as the agile service sends them, and the state filter's texts.
#include "core/sprint.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"

namespace tavrel::core {
namespace sprint_test {
namespace {

namespace json = codec::json;

// Parses JSON text, decodes it into Sprint and compares whole records or exact error texts.
// read_sprint does both steps for the tests of a single record; the list test parses and decodes
// by itself because it needs a vector. Text that is not JSON fails the test and is decoded as a
// default Value, so an empty parse result is never dereferenced. The last test goes the other way,
// from a SprintState to the text sent for it.
codec::Decoded<Sprint> read_sprint(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return codec::from_json<Sprint>(v ? *v : json::Value());
}

TEST(Sprint, ReadsTheAgileServiceMembers) {
    auto s =
        read_sprint(R"({"id":37,"self":"https://example.test/rest/agile/1.0/sprint/37",)"
                    R"("state":"active","name":"Sprint 12","startDate":"2024-03-04T09:00:00.000Z",)"
                    R"("endDate":"2024-03-18T09:00:00.000Z","completeDate":null,)"
                    R"("originBoardId":5,"goal":"Ship the importer"})");
    ASSERT_TRUE(s.has_value()) << s.error().message;
    // The reply's self and completeDate have no counterpart in the record, and their presence must
    // not make the read fail.
    EXPECT_EQ(*s, (Sprint{37, "Sprint 12", "active", "2024-03-04T09:00:00.000Z",
                          "2024-03-18T09:00:00.000Z", 5, "Ship the importer"}));
}

TEST(Sprint, LeavesOutWhatTheServiceDidNotSend) {
    // The in-memory names are not the service's: a snake_case member is someone else's.
    auto s = read_sprint(R"({"id":1,"name":"S","state":"future","start_date":"2024-01-01"})");
    ASSERT_TRUE(s.has_value()) << s.error().message;
    // The first nullopt is the start date: it stays empty although the input has a start_date.
    EXPECT_EQ(*s,
              (Sprint{1, "S", "future", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(Sprint, RefusesRepliesWithoutItsRequiredMembers) {
    // Each error is the full message. An optional member is still checked when it is present:
    // originBoardId 2.5 fails the read instead of being dropped or rounded.
    const struct {
        std::string_view input;
        std::string_view error;
    } cases[] = {
        {R"({"id":1,"name":"S","goal":"g"})", "missing field `state`"},
        {R"({"name":"S","state":"closed"})", "missing field `id`"},
        {R"({"id":1,"state":"closed"})", "missing field `name`"},
        {R"({"id":"37","name":"S","state":"active"})", "invalid type: string \"37\", expected u64"},
        {R"({"id":-1,"name":"S","state":"active"})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":1,"name":"S","state":"active","originBoardId":2.5})",
         "invalid type: floating point `2.5`, expected u64"},
        {R"({"id":1,"name":"S","state":"active","id":2})", "duplicate field `id`"},
        {R"([1,"S"])", "invalid length 2, expected struct Sprint with 7 elements"},
        {R"(null)", "invalid type: null, expected struct Sprint"},
    };
    for (const auto& c : cases) {
        auto s = read_sprint(c.input);
        // "<read>" takes the place of the message when decoding succeeds, so an unexpected success
        // fails the comparison and error() is not called on a value.
        EXPECT_EQ(s ? "<read>" : s.error().message, c.error) << c.input;
    }
}

TEST(Sprint, ReadsAListAndFailsItWholeOnOneBadEntry) {
    auto ok = json::parse(
        R"([{"id":1,"name":"A","state":"closed"},{"id":2,"name":"B","state":"active"}])");
    ASSERT_TRUE(ok.has_value());
    auto sprints = codec::from_json<std::vector<Sprint>>(*ok);
    ASSERT_TRUE(sprints.has_value()) << sprints.error().message;
    ASSERT_EQ(sprints->size(), 2u);
    EXPECT_EQ((*sprints)[1].name, "B");

    auto bad = json::parse(R"([{"id":1,"name":"A","state":"closed"},{"id":2,"name":"B"}])");
    ASSERT_TRUE(bad.has_value());
    auto failed = codec::from_json<std::vector<Sprint>>(*bad);
    // An assertion, because error() below may be read only from a failed result.
    ASSERT_FALSE(failed.has_value());
    // The bad entry's own message comes through unchanged, without its position in the list.
    EXPECT_EQ(failed.error().message, "missing field `state`");
}

TEST(SprintState, SendsTheServiceTexts) {
    EXPECT_EQ(codec::enum_text(SprintState::Active), "active");
    EXPECT_EQ(codec::enum_text(SprintState::Future), "future");
    EXPECT_EQ(codec::enum_text(SprintState::Closed), "closed");
}

} // namespace
} // namespace sprint_test
} // namespace tavrel::core

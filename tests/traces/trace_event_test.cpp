// Trace records: the line written, the rules for reading a line back, the redaction switch, and
// the session id generator.
#include "traces/trace_event.hpp"
#include "traces/ulid.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "traces_fixture.hpp"

namespace tavrel::traces {
namespace trace_event_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;
using test_support::TraceTest;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

class Records : public TraceTest {};

TEST_F(Records, AppendWritesOneCompactLineEach) {
    ASSERT_TRUE(append_event(root(), "ID", "skill", TracePhase::Decision,
                             parse(R"({"z":1,"a":"two\nlines"})"))
                    .has_value());
    ASSERT_TRUE(
        append_event(root(), "ID", "skill", TracePhase::Note, json::Value("x")).has_value());
    const std::string text = read(root() / "trace.jsonl");
    const auto all = lines(root() / "trace.jsonl");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const json::Value first = parse(all[0]);
    const auto& members = first.as_object().members();
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[0].key, "ts");
    EXPECT_EQ(members[1].key, "skill");
    EXPECT_EQ(members[2].key, "session_id");
    EXPECT_EQ(members[3].key, "phase");
    EXPECT_EQ(members[4].key, "payload");
    EXPECT_EQ(json::write(members[4].value), R"({"z":1,"a":"two\nlines"})")
        << "the caller's member order, the line break escaped";
    EXPECT_EQ(first.find("phase")->as_string(), "decision");
    EXPECT_TRUE(first.find("ts")->as_string().ends_with("Z"));
    auto record = read_trace_line(all[1]);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->phase, TracePhase::Note);
}

TEST_F(Records, AppendingToAMissingFolderCreatesNothing) {
    auto r = append_event(root() / "missing", "ID", "s", TracePhase::Note, json::Object{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SkillError::Kind::Io);
    EXPECT_EQ(r.error().path(), root() / "missing" / "trace.jsonl");
    EXPECT_FALSE(fs::exists(root() / "missing"));
}

TEST_F(Records, RedactionAndItsSwitch) {
    env().set("MY_SERVICE_TOKEN", "planted-secret-1");
    const json::Value payload = parse(R"({"password":"p","note":"planted-secret-1"})");
    ASSERT_TRUE(append_event(root(), "GITHUB_TOKEN", "api_key", TracePhase::Note, payload));
    env().set("TAVREL_TRACE_REDACTION", "Off");
    ASSERT_TRUE(append_event(root(), "ID", "s", TracePhase::Note, payload));
    const auto all = lines(root() / "trace.jsonl");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(json::write(*parse(all[0]).find("payload")),
              R"({"password":"<redacted:secret-field>","note":"<redacted:credential>"})");
    EXPECT_EQ(parse(all[0]).find("session_id")->as_string(), "GITHUB_TOKEN") << "not redacted";
    EXPECT_EQ(json::write(*parse(all[1]).find("payload")), json::write(payload));
}

TEST(ReadTraceLine, Rules) {
    const std::string ok = R"({"ts":"2025-01-01T00:00:00Z","skill":"s","session_id":"i",)"
                           R"("phase":"tool_call","payload":null})";
    EXPECT_TRUE(read_trace_line(ok).has_value());
    struct Case {
        const char* what;
        std::string line;
        bool record;
    };
    const Case cases[] = {
        {"blank", "   \t", false},
        {"array form", R"(["2025-01-01T00:00:00+01:00","s","i","end",[1]])", true},
        {"phase as an object",
         R"({"ts":"2025-01-01T00:00:00Z","skill":"s","session_id":"i","phase":{"note":null},"payload":1})",
         true},
        {"extra members",
         R"({"x":1,"ts":"2025-01-01T00:00:00Z","skill":"s","session_id":"i","phase":"note","payload":1})",
         true},
        {"unknown phase",
         R"({"ts":"2025-01-01T00:00:00Z","skill":"s","session_id":"i","phase":"Start","payload":1})",
         false},
        {"ts not RFC 3339",
         R"({"ts":"yesterday","skill":"s","session_id":"i","phase":"note","payload":1})", false},
        {"member twice",
         R"({"ts":"2025-01-01T00:00:00Z","skill":"s","skill":"s","session_id":"i","phase":"note","payload":1})",
         false},
        {"missing payload",
         R"({"ts":"2025-01-01T00:00:00Z","skill":"s","session_id":"i","phase":"note"})", false},
        {"text after", ok + " x", false},
        {"broken", "{\"ts\":", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_trace_line(c.line).has_value(), c.record) << c.what;
    // 127 levels counting the record itself are read; one more is not.
    auto nested = [](int levels) {
        return R"({"ts":"2025-01-01T00:00:00Z","skill":"s","session_id":"i","phase":"note","payload":)" +
               std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']') + "}";
    };
    EXPECT_TRUE(read_trace_line(nested(126)).has_value());
    EXPECT_FALSE(read_trace_line(nested(127)).has_value());
}

TEST(Timestamps, FractionOnlyWhenNotZero) {
    using namespace std::chrono;
    const skills::Timestamp base = sys_days(year(2025) / June / 1) + hours(9) + minutes(30);
    EXPECT_EQ(skills::format_rfc3339(base), "2025-06-01T09:30:00Z");
    EXPECT_EQ(skills::format_rfc3339(base + milliseconds(250)), "2025-06-01T09:30:00.250Z");
    EXPECT_EQ(skills::format_rfc3339(base + microseconds(1500)), "2025-06-01T09:30:00.001500Z");
    EXPECT_EQ(skills::format_rfc3339(base + nanoseconds(1234567)),
              "2025-06-01T09:30:00.001234567Z");
    EXPECT_EQ(skills::parse_rfc3339("2025-06-01T11:30:00.25+02:00"), base + milliseconds(250));
    EXPECT_EQ(skills::format_utc_date(sys_days(year(2024) / December / 31) + hours(23) +
                                      minutes(59) + seconds(59) + milliseconds(999)),
              "2024-12-31");
    for (const char* bad : {"2025-02-30T00:00:00Z", "2025-06-01T09:30:00", "2025-06-01 09:30Z",
                            "2025-06-01T25:00:00Z", "2025-06-01T09:30:00.Z"})
        EXPECT_EQ(skills::parse_rfc3339(bad), std::nullopt) << bad;
}

TEST(Ulid, FormAndTime) {
    std::array<unsigned char, 10> zero{};
    EXPECT_EQ(encode_ulid(0, zero), std::string(26, '0'));
    std::array<unsigned char, 10> ones;
    ones.fill(0xFF);
    EXPECT_EQ(encode_ulid(0xFFFFFFFFFFFFULL, ones), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
    // The published example: 1469918176385 ms gives the time part 01ARYZ6S41.
    EXPECT_EQ(encode_ulid(1469918176385ULL, zero).substr(0, 10), "01ARYZ6S41");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = new_ulid();
        ASSERT_TRUE(id.has_value());
        ASSERT_EQ(id->size(), 26u);
        EXPECT_LE((*id)[0], '7');
        EXPECT_EQ(id->find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

} // namespace
} // namespace trace_event_test
} // namespace tavrel::traces

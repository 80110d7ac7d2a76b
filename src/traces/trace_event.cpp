// Writing and reading trace records.
#include "traces/trace_event.hpp"

#include "platform/file_ops.hpp"
#include "platform/unicode.hpp"
#include "traces/redact.hpp"

namespace tavrel::traces {

namespace json = codec::json;

namespace {

// Inclusive limit, counted from the record's own object, so a payload can nest at most 126 levels
// and still be read back.
constexpr std::size_t k_max_record_depth = 127;

// Levels of arrays and objects, the outermost counting as one.
std::size_t nesting_depth(const json::Value& value) {
    // Stays 0 for an empty container, which therefore counts as 1; scalars return 0, so {"a":[1]}
    // gives 2.
    std::size_t inner = 0;
    if (value.is_array()) {
        for (const auto& item : value.as_array())
            inner = std::max(inner, nesting_depth(item));
        return inner + 1;
    }
    if (value.is_object()) {
        for (const auto& member : value.as_object())
            inner = std::max(inner, nesting_depth(member.value));
        return inner + 1;
    }
    return 0;
}

} // namespace

std::optional<TraceRecord> read_trace_line(std::string_view line) {
    if (platform::trim_white_space(line).empty())
        return std::nullopt;
    auto value = json::parse(line);
    // Measured on the whole parsed line before decoding, so an overdeep line is dropped exactly
    // like malformed JSON and callers cannot tell them apart.
    if (!value || nesting_depth(*value) > k_max_record_depth)
        return std::nullopt;
    auto record = codec::from_json<TraceRecord>(*value);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

SkillResult<void> append_event(const std::filesystem::path& session_dir,
                               std::string_view session_id, std::string_view skill,
                               TracePhase phase, json::Value payload) {
    // Must come before the payload moves into the record, since the line is serialized from there.
    // Credentials are gathered anew for each event, so a changed environment variable counts from
    // the next call.
    if (redaction_enabled())
        payload = redact_value(std::move(payload), credential_values());
    TraceRecord record;
    record.ts = skills::now_utc();
    record.skill = std::string(skill);
    record.session_id = std::string(session_id);
    record.phase = phase;
    record.payload = std::move(payload);
    const std::string line = json::write(codec::to_json(record));
    const std::filesystem::path path = session_dir / k_trace_file;
    // A truthy result means failure and is returned to the caller with the path.
    if (auto failed = platform::append_line(path, line))
        return skills::skill_fail(SkillError::io(path, failed));
    return {};
}

} // namespace tavrel::traces

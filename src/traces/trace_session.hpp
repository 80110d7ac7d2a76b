// Session traces: where sessions live, beginning one (its folder, id, first event and summary
// `meta.json`), and ending one (the closing event and the summary written again from the trace).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "codec/record.hpp"
#include "skills/error.hpp"
#include "skills/time.hpp"
#include "traces/trace_event.hpp"

namespace tavrel::traces {

inline constexpr std::string_view k_meta_file = "meta.json";

// Where sessions go: a folder given as it is, the home's .tavrel/sessions, or the repository
// root's .tavrel/sessions.
struct SessionRoot {
    struct Dir {
        std::filesystem::path folder;
    };
    struct Global {};
    struct Repository {};
    std::variant<Dir, Global, Repository> where;
};

struct TraceSession {
    // 26 characters of Crockford's base32.
    std::string session_id;
    std::filesystem::path session_dir;
};

enum class SessionOutcome : std::uint8_t { Success, Failure, Aborted };

constexpr auto enum_of(codec::Tag<SessionOutcome>) {
    using O = SessionOutcome;
    return codec::enumeration<O>("SessionOutcome", codec::entry(O::Success, "success"),
                                 codec::entry(O::Failure, "failure"),
                                 codec::entry(O::Aborted, "aborted"));
}

struct SessionMeta {
    std::string session_id;
    std::string skill;
    std::optional<std::uint32_t> skill_version;
    std::string tavrel_version;
    Timestamp started_at;
    std::optional<Timestamp> ended_at;
    std::optional<SessionOutcome> outcome;
    std::optional<std::string> input_summary;
    std::uint64_t tool_calls = 0;
    std::uint64_t errors = 0;
    std::optional<std::string> summary;
    friend bool operator==(const SessionMeta&, const SessionMeta&) = default;
};

constexpr auto record_of(codec::Tag<SessionMeta>) {
    using M = SessionMeta;
    return codec::record<M>(
        "SessionMeta", codec::field("session_id", &M::session_id), codec::field("skill", &M::skill),
        codec::field("skill_version", &M::skill_version).omit_when_absent(),
        codec::field("tavrel_version", &M::tavrel_version),
        codec::field("started_at", &M::started_at).with<skills::Rfc3339Codec>(),
        codec::field("ended_at", &M::ended_at)
            .with<skills::OptionalRfc3339Codec>()
            .omit_when([](const std::optional<Timestamp>& at) { return !at; }),
        codec::field("outcome", &M::outcome).omit_when_absent(),
        codec::field("input_summary", &M::input_summary).omit_when_absent(),
        codec::field("tool_calls", &M::tool_calls), codec::field("errors", &M::errors),
        codec::field("summary", &M::summary).omit_when_absent());
}

// Creates `root`/date/skill/id, appends the `start` event and writes `meta.json`. The skill name
// must be one plain folder name.
[[nodiscard]] SkillResult<TraceSession> begin_session(std::string_view skill,
                                                      const SessionRoot& root);

// Writes `meta` as pretty JSON to `path`, replacing what the file held.
[[nodiscard]] SkillResult<void> write_session_meta(const std::filesystem::path& path,
                                                   const SessionMeta& meta);

// When the session in `session_dir` was ended: the `ended_at` of its meta.json. Nothing for a
// session still open, and for a folder whose meta.json is missing or unreadable.
[[nodiscard]] std::optional<Timestamp> session_ended_at(const std::filesystem::path& session_dir);

// Appends the `end` event, reads the trace back for the start time and the counts of tool calls
// and failed tool results, and writes `meta.json` anew with the outcome and the summary (its
// secrets masked as event payloads are, unless redaction is switched off).
[[nodiscard]] SkillResult<void> end_session(const std::filesystem::path& session_dir,
                                            std::string_view session_id, std::string_view skill,
                                            SessionOutcome outcome, std::string_view summary);

} // namespace tavrel::traces

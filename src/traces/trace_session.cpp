// Beginning and ending session traces.
#include "traces/trace_session.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/version.hpp"
#include "platform/files.hpp"
#include "platform/unicode.hpp"
#include "skills/targets.hpp"
#include "traces/redact.hpp"
#include "traces/ulid.hpp"

namespace tavrel::traces {

namespace fs = std::filesystem;
namespace json = codec::json;
using skills::skill_fail;

namespace {

// The sessions root, and the folder its sessions stay inside whatever links lie on the way: the
// repository for its own root, the home folder for the global one; none for a folder given.
struct SessionsPlace {
    fs::path root;
    fs::path inside = {};
    bool in_project = false;
};

SkillResult<SessionsPlace> sessions_place(const SessionRoot& root) {
    if (const auto* dir = std::get_if<SessionRoot::Dir>(&root.where))
        return SessionsPlace{dir->folder};
    if (std::holds_alternative<SessionRoot::Global>(root.where)) {
        auto home = skills::skills_home();
        if (!home)
            return skill_fail(std::move(home).error());
        return SessionsPlace{*home / ".tavrel" / "sessions", *home};
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec)
        return skill_fail(SkillError::io(".", ec));
    auto repo = skills::find_repository_root(cwd);
    if (!repo) {
        return skill_fail(SkillError::io(
            cwd, core::IoError::custom("no git repository / .tavrel.toml at the current path (pass "
                                       "--global to write traces under ~/.tavrel/sessions/)")));
    }
    return SessionsPlace{*repo / ".tavrel" / "sessions", *repo, true};
}

} // namespace

// The user's alone, as the session's folder is: one written before it was stays no longer
// readable by others once it is written again.
SkillResult<void> write_session_meta(const fs::path& path, const SessionMeta& meta) {
    if (auto written = platform::replace_file(path, codec::to_json_pretty(meta)); !written)
        return skill_fail(SkillError::io(path, core::IoError::custom(std::move(written.error()))));
    platform::keep_private(path);
    return {};
}

std::optional<Timestamp> session_ended_at(const fs::path& session_dir) {
    // Far above any summary the program writes.
    constexpr std::size_t k_max_meta_bytes = std::size_t{1} << 20;
    auto text = platform::read_regular_file(session_dir / k_meta_file, k_max_meta_bytes);
    if (!text || !*text)
        return std::nullopt;
    auto value = json::parse(**text);
    if (!value)
        return std::nullopt;
    auto meta = codec::from_json<SessionMeta>(*value);
    if (!meta)
        return std::nullopt;
    return meta->ended_at;
}

SkillResult<TraceSession> begin_session(std::string_view skill, const SessionRoot& root) {
    // The name becomes a folder below the date: "..", a separator or a drive would put the
    // session somewhere else entirely.
    if (!skills::is_single_path_component(skill)) {
        return skill_fail(SkillError::invalid_field_type(
            std::string(skill), "skill",
            "must be a single path component (no separators, not \".\" or \"..\")"));
    }
    auto place = sessions_place(root);
    if (!place)
        return skill_fail(std::move(place).error());
    const skills::Timestamp started = skills::now_utc();
    auto id = new_ulid();
    if (!id) {
        return skill_fail(SkillError::io(
            place->root, core::IoError::custom("the secure random generator failed")));
    }
    // Made where it really is: a cloned repository's ".tavrel" may be a link that leads anywhere,
    // and is refused, naming it, when it leads out of the repository (or of the home folder).
    // The folders are the user's alone (a trace names issues, repositories and what an agent
    // did): those made now are made so, and the sessions folder, its date and skill folders,
    // made before by an older version and used again, are made so too. A folder given for the
    // sessions is the user's own and stays as it is.
    auto placed = skills::place_target(
        {"", place->root / skills::format_utc_date(started) / std::string(skill) / *id,
         place->inside, place->in_project},
        true, platform::NewFolders::Private);
    if (!placed)
        return skill_fail(std::move(placed).error());
    const fs::path& session_dir = *placed;
    const int own_levels = std::holds_alternative<SessionRoot::Dir>(root.where) ? 3 : 4;
    fs::path folder = session_dir;
    for (int level = 0; level < own_levels; ++level, folder = folder.parent_path())
        platform::keep_private(folder);
    if (auto appended = append_event(session_dir, *id, skill, TracePhase::Start, json::Object{});
        !appended)
        return skill_fail(std::move(appended).error());
    SessionMeta meta;
    meta.session_id = *id;
    meta.skill = std::string(skill);
    meta.tavrel_version = std::string(core::version());
    meta.started_at = started;
    if (auto written = write_session_meta(session_dir / k_meta_file, meta); !written)
        return skill_fail(std::move(written).error());
    return TraceSession{*id, session_dir};
}

namespace {

struct TraceFigures {
    std::optional<skills::Timestamp> started_at;
    std::uint64_t tool_calls = 0;
    std::uint64_t errors = 0;

    void add(const TraceRecord& record) {
        if (!started_at && record.phase == TracePhase::Start)
            started_at = record.ts;
        if (record.phase == TracePhase::ToolCall)
            ++tool_calls;
        if (record.phase == TracePhase::ToolResult && record.payload.is_object()) {
            const json::Value* ok = record.payload.find("ok");
            if (ok && ok->is_bool() && !ok->as_bool())
                ++errors;
        }
    }
};

constexpr std::size_t k_read_buffer_bytes = 8192;

// Streams the trace line by line (LF ends a line, a CR before it is dropped) without keeping
// records.
SkillResult<TraceFigures> read_figures(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return skill_fail(SkillError::io(path, std::error_code(errno, std::generic_category())));
    TraceFigures figures;
    std::string line;
    auto finish_line = [&]() -> SkillResult<void> {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!platform::is_valid_utf8(line)) {
            return skill_fail(
                SkillError::io(path, core::IoError::custom("stream did not contain valid UTF-8")));
        }
        if (auto record = read_trace_line(line))
            figures.add(*record);
        line.clear();
        return {};
    };
    char buffer[k_read_buffer_bytes];
    for (;;) {
        in.read(buffer, sizeof buffer);
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        for (std::streamsize i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            if (auto done = finish_line(); !done)
                return skill_fail(std::move(done).error());
        }
    }
    if (in.bad())
        return skill_fail(SkillError::io(path, std::make_error_code(std::errc::io_error)));
    if (!line.empty()) {
        if (auto done = finish_line(); !done)
            return skill_fail(std::move(done).error());
    }
    return figures;
}

} // namespace

SkillResult<void> end_session(const fs::path& session_dir, std::string_view session_id,
                              std::string_view skill, SessionOutcome outcome,
                              std::string_view summary) {
    json::Object payload;
    payload.append("outcome", json::Value(codec::enum_text(outcome)));
    payload.append("summary", json::Value(summary));
    if (auto appended = append_event(session_dir, session_id, skill, TracePhase::End,
                                     json::Value(std::move(payload)));
        !appended)
        return skill_fail(std::move(appended).error());
    auto figures = read_figures(session_dir / k_trace_file);
    if (!figures)
        return skill_fail(std::move(figures).error());
    const skills::Timestamp read_at = skills::now_utc();
    SessionMeta meta;
    meta.session_id = std::string(session_id);
    meta.skill = std::string(skill);
    meta.tavrel_version = std::string(core::version());
    meta.started_at = figures->started_at.value_or(read_at);
    meta.ended_at = skills::now_utc();
    meta.outcome = outcome;
    meta.tool_calls = figures->tool_calls;
    meta.errors = figures->errors;
    // The summary is free text from the agent, as the end event's payload is: it is masked the
    // same way before it reaches the file.
    meta.summary = redaction_enabled() ? redact_text(std::string(summary), credential_values())
                                       : std::string(summary);
    return write_session_meta(session_dir / k_meta_file, meta);
}

} // namespace tavrel::traces

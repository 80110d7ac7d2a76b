// The trace command: the command line's values checked and converted, the session store called.
#include "cli/cmd_trace.hpp"

#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "codec/similar.hpp"
#include "skills/error.hpp"
#include "skills/time.hpp"
#include "traces/trace_session.hpp"

namespace tavrel::cli {
namespace {

namespace json = codec::json;

// The directory flag wins over the global one: with both given, the session goes under the
// directory and `global` is not looked at. With neither, the repository is the root.
core::Result<void> run_begin(const TraceCommand::Begin& begin, std::ostream& out) {
    traces::SessionRoot root;
    if (begin.dir)
        root.where = traces::SessionRoot::Dir{std::filesystem::path(*begin.dir)};
    else if (begin.global)
        root.where = traces::SessionRoot::Global{};
    else
        root.where = traces::SessionRoot::Repository{};
    auto session = traces::begin_session(begin.skill, root);
    if (!session)
        return core::fail(session.error().with_context("failed to begin session"));
    // The line is built only once the session exists, so a failed begin leaves `out` empty and a
    // caller never parses half an answer.
    json::Object line;
    line.append("session_id", json::Value(session->session_id));
    line.append("session_dir", json::Value(skills::path_text(session->session_dir)));
    line.append("trace_path",
                json::Value(skills::path_text(session->session_dir / traces::k_trace_file)));
    out << json::write(json::Value(std::move(line))) << "\n";
    return {};
}

// A session `trace end` closed takes nothing more: an event after its end would be counted in
// no summary, and a second end would rewrite the first one's.
core::Result<void> refuse_ended(const std::string& session_dir, const std::string& session_id,
                                std::string_view context) {
    // The answer is turned round for the caller: no end time is success and lets the write go on,
    // while an end time becomes the error, under the same context text as a failure of the write
    // itself.
    const auto ended = traces::session_ended_at(session_dir);
    if (!ended)
        return {};
    return core::fail(core::CoreError::other(core::GeneralError(
        std::string(context),
        {"the session " + session_id + " ended at " + skills::format_rfc3339(*ended) +
         " (its meta.json says so); start another with: tavrel trace begin"})));
}

// The phase and the payload are checked before the session is looked at, so a mistyped command
// line is reported as such even for a session that has ended.
core::Result<void> run_event(const TraceCommand::Event& event) {
    const auto phase = codec::enum_from_text<traces::TracePhase>(event.phase);
    if (!phase) {
        // This list only feeds the suggestion; what is accepted is decided by the enum's own texts
        // above. A new phase has to be added to the enum, to this list and to the message below.
        static const std::vector<std::string_view> phases = {
            "start", "decision", "tool_call", "tool_result", "verify", "artifact", "note", "end"};
        return core::fail(core::CoreError::other(
            "unknown trace phase `" + event.phase +
            "` (expected start | decision | tool_call | tool_result | verify | artifact | note | "
            "end)" +
            codec::did_you_mean(event.phase, phases)));
    }
    auto payload = json::parse(event.payload);
    if (!payload) {
        return core::fail(core::CoreError::other(
            core::GeneralError("invalid JSON payload", {payload.error().to_string()})));
    }
    // `open` is a success or the refusal. It has to be asked before the append, which is the step
    // that writes.
    if (auto open = refuse_ended(event.session_dir, event.session_id, "failed to append event");
        !open)
        return open;
    auto appended = traces::append_event(event.session_dir, event.session_id, event.skill, *phase,
                                         std::move(*payload));
    if (!appended)
        return core::fail(appended.error().with_context("failed to append event"));
    return {};
}

// Same order as run_event: the outcome's text first, then whether the session is still open, then
// the write.
core::Result<void> run_end(const TraceCommand::End& end) {
    const auto outcome = codec::enum_from_text<traces::SessionOutcome>(end.outcome);
    if (!outcome) {
        // As with the phases, these texts repeat the enum's for the suggestion and have to be kept
        // in step with it and with the message.
        static const std::vector<std::string_view> outcomes = {"success", "failure", "aborted"};
        return core::fail(core::CoreError::other("unknown outcome `" + end.outcome +
                                                 "` (expected success | failure | aborted)" +
                                                 codec::did_you_mean(end.outcome, outcomes)));
    }
    if (auto open = refuse_ended(end.session_dir, end.session_id, "failed to finalise session");
        !open)
        return open;
    auto ended =
        traces::end_session(end.session_dir, end.session_id, end.skill, *outcome, end.summary);
    if (!ended)
        return core::fail(ended.error().with_context("failed to finalise session"));
    return {};
}

} // namespace

core::Result<void> run_trace(const TraceCommand& command) {
    return run_trace(command, std::cout);
}

// The last branch takes whatever is neither begin nor event as End, so a fourth alternative
// without a branch of its own would make std::get throw std::bad_variant_access.
core::Result<void> run_trace(const TraceCommand& command, std::ostream& out) {
    core::Result<void> result;
    if (const auto* begin = std::get_if<TraceCommand::Begin>(&command.command))
        result = run_begin(*begin, out);
    else if (const auto* event = std::get_if<TraceCommand::Event>(&command.command))
        result = run_event(*event);
    else
        result = run_end(std::get<TraceCommand::End>(command.command));
    // Flushed on failure too, and before the result goes back, so the line of `begin` is out
    // whatever the caller does next.
    out.flush();
    return result;
}

} // namespace tavrel::cli

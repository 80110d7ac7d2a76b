// The markdown forms of pipelines, job logs, statuses, users, meeting notes and transcripts,
// chats and chat messages as the tools return them. None of them is trimmed, none can fail.
#pragma once

#include <string>
#include <vector>

#include "core/chat.hpp"
#include "core/ci.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/meeting.hpp"

namespace tavrel::answer {

[[nodiscard]] std::string render_ci_run_markdown(const core::CiRun& pipeline);
[[nodiscard]] std::string render_job_log_markdown(const core::JobLogOutput& log);
[[nodiscard]] std::string render_statuses_markdown(const std::vector<core::IssueStatus>& statuses);
[[nodiscard]] std::string render_users_markdown(const std::vector<core::User>& users);
[[nodiscard]] std::string
render_meeting_notes_markdown(const std::vector<core::MeetingNote>& notes);
[[nodiscard]] std::string
render_meeting_transcript_markdown(const core::MeetingTranscript& transcript);
[[nodiscard]] std::string render_chats_markdown(const std::vector<core::Chat>& chats);
[[nodiscard]] std::string render_messages_markdown(const std::vector<core::ChatMessage>& messages);

// A transcript time stamp: whole seconds cut toward zero (negative or not a number gives 0),
// "MM:SS" below an hour, "HH:MM:SS" from an hour on, each number at least two digits.
[[nodiscard]] std::string format_transcript_time(double seconds);

} // namespace tavrel::answer

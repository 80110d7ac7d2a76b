// Markdown forms of the tool outputs that are read by people as much as by agents.
#include "answer/markdown.hpp"

#include <cstdint>
#include <string_view>

#include "answer/serializers.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::answer {

namespace {

// Turns pipelines, job logs, issue statuses, users, meetings and chats into Markdown, each by
// appending to one string in reading order. The small helpers choose status marks, shorten text,
// fill missing table cells and pad times for the renderers below. Empty lists of statuses, users,
// notes, chats or messages return a plain sentence in place of a heading. No state is kept between
// calls, so the renderers can be called in any order.
std::string_view status_emoji(core::CiStatus status) {
    switch (status) {
    case core::CiStatus::Success:
        return "✅";
    case core::CiStatus::Failed:
        return "❌";
    case core::CiStatus::Running:
        return "🔄";
    case core::CiStatus::Pending:
        return "⏳";
    case core::CiStatus::Canceled:
        return "🚫";
    // Naming these two without a default lets a compiler's switch warning point out a newly added
    // state.
    case core::CiStatus::Skipped:
    case core::CiStatus::Unknown:
        break;
    }
    return "❓";
}

// Jobs are marked by the first four states only; cancelled and skipped jobs show as unknown.
std::string_view job_emoji(core::CiStatus status) {
    // The cases are the underlying numbers of core::CiStatus, so reordering its enumerators would
    // change the job marks with no compile error.
    switch (static_cast<std::uint8_t>(status)) {
    case 0:
        return "✅";
    case 1:
        return "❌";
    case 2:
        return "🔄";
    case 3:
        return "⏳";
    default:
        return "❓";
    }
}

// The first `count` characters of a UTF-8 text (a continuation byte never starts one).
std::string_view first_chars(std::string_view text, std::size_t count) {
    // `i` counts bytes and `seen` counts characters. A text with fewer than `count` characters is
    // returned whole, and the result is a view that lives only as long as the caller's text.
    std::size_t i = 0;
    std::size_t seen = 0;
    while (i < text.size()) {
        // The top two bits of a continuation byte are 10. Stopping only at the start of the next
        // character keeps the last one whole: for "é1" and a count of 1, both bytes of é pass and
        // the cut falls at byte 2, before the 1.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count)
                break;
            ++seen;
        }
        ++i;
    }
    return text.substr(0, i);
}

// Only an absent value becomes a dash; a present but empty string stays empty.
std::string or_dash(const std::optional<std::string>& value) {
    return value ? *value : std::string("-");
}

// Serves the numeric optionals. For an optional string both overloads match equally well and the
// non-template one wins, so std::to_string is never tried on text.
template <class N> std::string or_dash(const std::optional<N>& value) {
    return value ? std::to_string(*value) : std::string("-");
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

// Pads to two digits but does not limit to them: 7 gives "07" and 120 stays "120".
std::string two_digits(std::uint64_t n) {
    std::string text = std::to_string(n);
    return n < 10 ? "0" + text : text;
}

} // namespace

// Optional parts bring their own leading newline, so a missing URL or duration leaves no blank
// line behind.
std::string render_ci_run_markdown(const core::CiRun& pipeline) {
    std::string out = "# Pipeline " + pipeline.id + "\n\n";
    out += status_emoji(pipeline.status);
    out += " **Status:** ";
    out += codec::enum_text(pipeline.status);
    out += " | **Ref:** `" + pipeline.reference + "` | **SHA:** `";
    out += first_chars(pipeline.sha, 8);
    out += "`";
    if (pipeline.url)
        out += "\n🔗 " + *pipeline.url;
    if (pipeline.duration)
        out += "\n⏱️ Duration: " + std::to_string(*pipeline.duration) + "s";
    const core::CiJobCounts& s = pipeline.summary;
    // The totals are taken from the pipeline's summary and not recounted from the stages listed
    // below, so the two agree only if the caller filled them alike.
    out += "\n\n**Summary:** " + std::to_string(s.total) + " total | ✅ " +
           std::to_string(s.success) + " | ❌ " + std::to_string(s.failed) + " | 🔄 " +
           std::to_string(s.running) + " | ⏳ " + std::to_string(s.pending) + " | 🚫 " +
           std::to_string(s.canceled) + " | ⏭️ " + std::to_string(s.skipped);
    for (const core::CiStage& stage : pipeline.stages) {
        out += "\n\n## " + stage.name + "\n";
        for (const core::CiJob& job : stage.jobs) {
            // The newline comes before each job, so the last job ends without one and the next
            // heading's two newlines make exactly one blank line.
            out += "\n";
            out += job_emoji(job.status);
            out += " **" + job.name + "**";
            if (job.duration)
                out += " (" + std::to_string(*job.duration) + "s)";
            if (job.url)
                out += " — [logs](" + *job.url + ")";
        }
    }
    // Failed jobs come from a list of their own, apart from the stages, and the section is left
    // out when that list is empty.
    if (!pipeline.failed_jobs.empty()) {
        out += "\n\n## Failed Jobs\n";
        for (const core::FailedJob& job : pipeline.failed_jobs) {
            out += "\n### ❌ " + job.name + " (job " + job.id + ")\n";
            if (job.error_excerpt)
                out += "\n```\n" + *job.error_excerpt + "\n```\n";
        }
    }
    return out;
}

std::string render_job_log_markdown(const core::JobLogOutput& log) {
    std::string out = "# Job Log (" + log.job_id + ")\n\n**Mode:** " + log.mode;
    // When the head of the log was dropped, the number is labelled as lines kept, so that a reader
    // does not take it for the length of the full log.
    if (log.total_lines)
        out += (log.head_dropped ? " | **Lines kept:** " : " | **Total lines:** ") +
               std::to_string(*log.total_lines);
    if (log.note)
        out += "\n\n" + *log.note;
    out += "\n\n```\n" + log.content + "\n```";
    return out;
}

std::string render_statuses_markdown(const std::vector<core::IssueStatus>& statuses) {
    if (statuses.empty())
        return "No statuses found.";
    // The header, the separator row and the cells appended below must keep the same five columns
    // in the same order.
    std::string out = "# Available Statuses\n\n| ID | Name | Category | Color | Order |\n"
                      "|---|---|---|---|---|\n";
    for (const core::IssueStatus& status : statuses)
        out += "| " + status.id + " | " + status.name + " | " + status.category + " | " +
               or_dash(status.color) + " | " + or_dash(status.order) + " |\n";
    return out;
}

std::string render_users_markdown(const std::vector<core::User>& users) {
    if (users.empty())
        return "No users found.";
    std::string out = "# Users\n\n| ID | Username | Name | Email |\n|---|---|---|---|\n";
    for (const core::User& user : users)
        out += "| " + user.id + " | " + user.username + " | " + or_dash(user.name) + " | " +
               or_dash(user.email) + " |\n";
    return out;
}

std::string render_meeting_notes_markdown(const std::vector<core::MeetingNote>& notes) {
    if (notes.empty())
        return "No meeting notes found.";
    std::string out = "# Meeting Notes (" + std::to_string(notes.size()) + " results)\n\n";
    // Each field writes its line only when present, so a note with nothing but a title is a
    // heading followed by a blank line.
    for (const core::MeetingNote& note : notes) {
        out += "## " + note.title + "\n";
        if (note.date)
            out += "**Date:** " + *note.date + "\n";
        if (note.duration)
            out += "**Duration:** " + std::to_string(*note.duration / 60) + " min\n";
        if (note.host)
            out += "**Host:** " + *note.host + "\n";
        if (!note.participants.empty())
            out += "**Participants:** " + joined(note.participants, ", ") + "\n";
        if (note.summary)
            out += "\n" + *note.summary + "\n";
        if (!note.action_items.empty()) {
            out += "\n**Action Items:**\n";
            for (const std::string& item : note.action_items)
                out += "- " + item + "\n";
        }
        if (!note.keywords.empty())
            out += "**Keywords:** " + joined(note.keywords, ", ") + "\n";
        // Separates this note from the next heading; the last note leaves a blank line at the end
        // too.
        out += "\n";
    }
    return out;
}

// Gives MM:SS below one hour and HH:MM:SS from there on: 3599 gives "59:59" and 3600 gives
// "01:00:00".
std::string format_transcript_time(double seconds) {
    const std::uint64_t whole = tokens::saturate_to_u64(seconds);
    const std::uint64_t hours = whole / 3600;
    // Whole minutes first, then the part beyond full hours: 3725 seconds are 62 minutes, which
    // leaves 2, so the time reads "01:02:05".
    const std::uint64_t minutes = whole / 60 % 60;
    const std::uint64_t secs = whole % 60;
    if (whole < 3600)
        return two_digits(whole / 60) + ":" + two_digits(secs);
    return two_digits(hours) + ":" + two_digits(minutes) + ":" + two_digits(secs);
}

std::string render_meeting_transcript_markdown(const core::MeetingTranscript& transcript) {
    std::string out = "# " + transcript.title.value_or("Meeting Transcript") + "\n\n";
    // Counts the sentences held in this transcript object, which are the ones printed below.
    out += "Showing " + std::to_string(transcript.sentences.size()) + " sentences\n\n";
    for (const core::TranscriptSentence& sentence : transcript.sentences) {
        // The name is preferred, then the id, then a fixed text, so every line has a speaker
        // label.
        std::string speaker;
        if (sentence.speaker_name)
            speaker = *sentence.speaker_name;
        else if (!sentence.speaker_id.empty())
            speaker = "Speaker " + sentence.speaker_id;
        else
            speaker = "Unknown speaker";
        out += "[" + format_transcript_time(sentence.start_time) + "] " + speaker + ": " +
               sentence.text + "\n";
    }
    return out;
}

std::string render_chats_markdown(const std::vector<core::Chat>& chats) {
    if (chats.empty())
        return "No chats found.";
    std::string out = "# Messenger Chats (" + std::to_string(chats.size()) + ")\n\n";
    for (const core::Chat& chat : chats) {
        out += "- " + chat.name + " [";
        out += codec::enum_text(chat.chat_type);
        // An unknown member count or description shows as a dash, which keeps every chat on one
        // line with the same fields.
        out += "] id=`" + chat.id + "` members=" + or_dash(chat.member_count) +
               " status=" + (chat.is_active ? "active" : "inactive") +
               " desc=" + or_dash(chat.description) + "\n";
    }
    return out;
}

std::string render_messages_markdown(const std::vector<core::ChatMessage>& messages) {
    if (messages.empty())
        return "No messages found.";
    std::string out = "# Messages (" + std::to_string(messages.size()) + ")\n\n";
    // The line's form is left to format_chat_message_line; only the newline that ends it is added
    // here.
    for (const core::ChatMessage& message : messages)
        out += format_chat_message_line(message) + "\n";
    return out;
}

} // namespace tavrel::answer

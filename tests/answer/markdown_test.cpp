// The markdown forms of pipelines, job logs, statuses, users, meeting notes, transcripts, chats
// and messages: exact texts and the edge cases of each.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/markdown.hpp"

namespace tavrel::answer {
namespace markdown_test {
namespace {

// Leaves url, duration, stages and failed jobs unset, so a test sees just the header and the
// summary unless it adds more.
core::CiRun bare_pipeline(std::string sha) {
    core::CiRun p;
    p.id = "9";
    p.status = core::CiStatus::Success;
    p.reference = "dev";
    p.sha = std::move(sha);
    return p;
}

// Starts with its own blank line, so it can be appended straight to the header or to the duration
// line. The counts are not derived from the stages: the test with three listed jobs expects these
// same zeros.
const std::string k_summary_zero =
    "\n\n**Summary:** 0 total | ✅ 0 | ❌ 0 | 🔄 0 | ⏳ 0 | 🚫 0 | ⏭️ 0";

TEST(PipelineMarkdown, HeaderGoesStraightToTheSummaryWithoutUrlOrDuration) {
    EXPECT_EQ(render_ci_run_markdown(bare_pipeline("abcde")),
              "# Pipeline 9\n\n✅ **Status:** success | **Ref:** `dev` | **SHA:** `abcde`" +
                  k_summary_zero);
}

TEST(PipelineMarkdown, ShaShowsItsFirstEightCharacters) {
    struct Case {
        std::string sha, shown;
    };
    // The last case tells characters from bytes: its nine letters take 17 bytes in UTF-8, and the
    // first eight take 16. A cut at eight bytes would show only four letters, and an odd byte
    // limit would split one. An empty SHA still gets its pair of backticks.
    for (const Case& c : {Case{"0123456789abcdef0123456789abcdef01234567", "01234567"},
                          Case{"abcde", "abcde"}, Case{"", ""}, Case{"äöüßéèêëa", "äöüßéèêë"}}) {
        // The closing backtick and line feed belong to the searched text; without them a SHA shown
        // too long would still match its first eight characters.
        const std::string text = render_ci_run_markdown(bare_pipeline(c.sha));
        EXPECT_NE(text.find("**SHA:** `" + c.shown + "`\n"), std::string::npos) << c.sha;
    }
}

TEST(PipelineMarkdown, StatusEmojiAndNames) {
    using S = core::CiStatus;
    struct Case {
        S status;
        std::string head;
    };
    // Skipped and unknown share one emoji in the status line, so only the name separates them,
    // although the summary line has a separate sign for skipped jobs.
    for (const Case& c :
         {Case{S::Success, "✅ **Status:** success"}, Case{S::Failed, "❌ **Status:** failed"},
          Case{S::Running, "🔄 **Status:** running"}, Case{S::Pending, "⏳ **Status:** pending"},
          Case{S::Canceled, "🚫 **Status:** canceled"}, Case{S::Skipped, "❓ **Status:** skipped"},
          Case{S::Unknown, "❓ **Status:** unknown"}}) {
        core::CiRun p = bare_pipeline("s");
        p.status = c.status;
        // The blank line before and the bar after pin the emoji to the start of the line and the
        // name to its full length.
        EXPECT_NE(render_ci_run_markdown(p).find("\n\n" + c.head + " |"), std::string::npos)
            << c.head;
    }
}

TEST(PipelineMarkdown, StagesJobsAndFailedJobs) {
    using S = core::CiStatus;
    core::CiRun p = bare_pipeline("s");
    p.url = "https://ci/p/9";
    // Stays in seconds: 61 is shown as 61s, not as a minute and a second.
    p.duration = 61;
    // A stage without jobs keeps its heading. Job a has both a duration and a link, b has neither,
    // so its line ends after the name, and c carries a status cast from 7 to reach the fallback
    // emoji.
    p.stages = {{"empty", {}},
                {"run",
                 {{"1", "a", S::Pending, 5, "https://ci/j/1"},
                  {"2", "b", S::Skipped, std::nullopt, std::nullopt},
                  {"3", "c", static_cast<S>(7), std::nullopt, std::nullopt}}}};
    // Job 4 is in no stage and the run itself succeeded, yet the section appears: it is driven by
    // this list alone.
    p.failed_jobs = {{"4", "d", "boom"}};
    EXPECT_EQ(render_ci_run_markdown(p),
              "# Pipeline 9\n\n✅ **Status:** success | **Ref:** `dev` | **SHA:** `s`"
              "\n🔗 https://ci/p/9\n⏱️ Duration: 61s" +
                  k_summary_zero +
                  "\n\n## empty\n"
                  "\n\n## run\n"
                  "\n⏳ **a** (5s) — [logs](https://ci/j/1)"
                  "\n❓ **b**"
                  "\n❓ **c**"
                  "\n\n## Failed Jobs\n"
                  "\n### ❌ d (job 4)\n"
                  "\n```\nboom\n```\n");
}

TEST(JobLogMarkdown, WithAndWithoutLineCount) {
    EXPECT_EQ(render_job_log_markdown({"5", "smart", "x", std::nullopt}),
              "# Job Log (5)\n\n**Mode:** smart\n\n```\nx\n```");
    // A count of zero is still a count and is printed; only an absent one drops that part of the
    // line. An empty log leaves an empty line between the fences.
    EXPECT_EQ(render_job_log_markdown({"5", "full", "", 0}),
              "# Job Log (5)\n\n**Mode:** full | **Total lines:** 0\n\n```\n\n```");
    // A log whose head was left out counts only the lines kept, and says so.
    EXPECT_EQ(render_job_log_markdown({"5", "full", "x", 691844, "Cut.", true}),
              "# Job Log (5)\n\n**Mode:** full | **Lines kept:** 691844\n\nCut.\n\n```\nx\n```");
}

// With nothing to list, the sentence is the whole answer: no heading, no table header and no
// closing line feed.
TEST(TableMarkdown, EmptyListsHaveTheirOwnSentence) {
    EXPECT_EQ(render_statuses_markdown({}), "No statuses found.");
    EXPECT_EQ(render_users_markdown({}), "No users found.");
    EXPECT_EQ(render_meeting_notes_markdown({}), "No meeting notes found.");
    EXPECT_EQ(render_chats_markdown({}), "No chats found.");
    EXPECT_EQ(render_messages_markdown({}), "No messages found.");
}

TEST(TableMarkdown, AbsentCellsAreDashes) {
    EXPECT_EQ(render_statuses_markdown({{"s1", "Open", "todo", std::nullopt, std::nullopt},
                                        {"s2", "Done", "done", "green", 3}}),
              "# Available Statuses\n\n| ID | Name | Category | Color | Order |\n"
              "|---|---|---|---|---|\n| s1 | Open | todo | - | - |\n"
              "| s2 | Done | done | green | 3 |\n");
    core::User u;
    u.id = "1";
    u.username = "ana";
    // Set although the expected table has no column for it, which shows that the avatar is left
    // out.
    u.avatar_url = "https://a";
    EXPECT_EQ(render_users_markdown({u}),
              "# Users\n\n| ID | Username | Name | Email |\n|---|---|---|---|\n"
              "| 1 | ana | - | - |\n");
}

TEST(MeetingNotesMarkdown, DurationInWholeMinutes) {
    struct Case {
        std::uint64_t seconds;
        std::string shown;
    };
    // Seconds are divided by 60 and the rest dropped, so 3599 gives 59 and 59 gives 0, which is
    // still printed. Hours are not split off: 7200 stays 120 min.
    for (const Case& c : {Case{59, "0"}, Case{60, "1"}, Case{3599, "59"}, Case{7200, "120"}}) {
        core::MeetingNote note;
        note.title = "T";
        note.duration = c.seconds;
        EXPECT_EQ(render_meeting_notes_markdown({note}),
                  "# Meeting Notes (1 results)\n\n## T\n**Duration:** " + c.shown + " min\n\n");
    }
}

// The duration is left unset, so its line is missing between the others. The summary stands
// between blank lines without a label of its own.
TEST(MeetingNotesMarkdown, SectionsInOrder) {
    core::MeetingNote note;
    note.title = "Review";
    note.date = "2026-01-01";
    note.host = "h@x";
    note.participants = {"a@x", "b@x"};
    note.summary = "Done.";
    note.action_items = {"one", "two"};
    note.keywords = {"k1", "k2"};
    EXPECT_EQ(render_meeting_notes_markdown({note}),
              "# Meeting Notes (1 results)\n\n## Review\n**Date:** 2026-01-01\n**Host:** h@x\n"
              "**Participants:** a@x, b@x\n\nDone.\n\n**Action Items:**\n- one\n- two\n"
              "**Keywords:** k1, k2\n\n");
}

TEST(TranscriptMarkdown, TimeStamps) {
    struct Case {
        double seconds;
        std::string stamp;
    };
    // Every ordered comparison with NaN is false, so a check for negative values alone lets it
    // through, and converting it to an integer is undefined behaviour.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fractions are dropped, so 3599.9 does not round up into the hour form, which begins at 3600.
    // 3723 is 1 h, 2 min and 3 s. Hours neither wrap nor stop at two digits, and a negative time
    // is shown as zero.
    for (const Case& c :
         {Case{0, "00:00"}, Case{425, "07:05"}, Case{3599.9, "59:59"}, Case{3600, "01:00:00"},
          Case{3723, "01:02:03"}, Case{360000, "100:00:00"}, Case{-5, "00:00"}, Case{nan, "00:00"}})
        EXPECT_EQ(format_transcript_time(c.seconds), c.stamp) << c.seconds;
}

TEST(TranscriptMarkdown, SpeakersAndTitle) {
    core::MeetingTranscript t;
    // The three sentences walk the fallback for the speaker: the name, then the id, then a fixed
    // text when the id is empty too. Only the first of the two times is printed.
    t.sentences = {{"7", std::string("Ana"), "Hi", 1, 2},
                   {"7", std::nullopt, "Yes", 2, 3},
                   {"", std::nullopt, "No", 3, 4}};
    EXPECT_EQ(render_meeting_transcript_markdown(t),
              "# Meeting Transcript\n\nShowing 3 sentences\n\n[00:01] Ana: Hi\n"
              "[00:02] Speaker 7: Yes\n[00:03] Unknown speaker: No\n");
    t.title = "Retro";
    // Unlike the empty lists above, a transcript without sentences keeps its heading and says that
    // it shows 0.
    t.sentences.clear();
    EXPECT_EQ(render_meeting_transcript_markdown(t), "# Retro\n\nShowing 0 sentences\n\n");
}

// The group never sets is_active and is expected as active, so that is the default. A missing
// member count or description becomes a dash, which keeps the same fields on every line.
TEST(ChatMarkdown, OneLinePerChat) {
    core::Chat group;
    group.id = "G1";
    group.name = "team";
    group.chat_type = core::ChatType::Group;
    group.member_count = 3;
    core::Chat dm;
    dm.id = "D1";
    dm.name = "bo";
    dm.chat_type = core::ChatType::Direct;
    dm.is_active = false;
    dm.description = "private";
    EXPECT_EQ(render_chats_markdown({group, dm}),
              "# Messenger Chats (2)\n\n"
              "- team [group] id=`G1` members=3 status=active desc=-\n"
              "- bo [direct] id=`D1` members=- status=inactive desc=private\n");
}

TEST(ChatMarkdown, MessagesEachOnTheirLine) {
    core::ChatMessage m;
    m.chat_id = "C";
    // The line feed must come out as a backslash and an n, or one message would spread over two
    // lines of the list.
    m.text = "a\nb";
    m.author_id = "U";
    m.author_name = "N";
    m.timestamp = "t";
    // The same message is passed twice and listed twice: repeats are neither merged nor dropped.
    EXPECT_EQ(render_messages_markdown({m, m}),
              "# Messages (2)\n\n- [t] N (U) in `C`: a\\nb\n- [t] N (U) in `C`: a\\nb\n");
}

} // namespace
} // namespace markdown_test
} // namespace tavrel::answer

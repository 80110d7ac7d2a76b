// The text of every tool output kind, checked against golden files, and the routing rules of the
// output formatter (pass-through text, single records as one-element lists, options, metadata).
//
// tests/fixtures/executor/outputs/ holds one file per output kind. After a deliberate change to
// a rendering, rewrite them and review the diff:
//     TAVREL_UPDATE_GOLDEN=1 build/tests/executor/tavrel_executor_tests --gtest_filter='Golden*'
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/call_bounds.hpp"
#include "core/call_stop.hpp"

#include "answer/serializers.hpp"
#include "codec/json.hpp"
#include "executor/format_output.hpp"
#include "executor/tool_output.hpp"
#include "support/golden.hpp"

namespace tavrel::executor {
namespace format_output_test {
namespace {

namespace json = codec::json;
using O = ToolOutput;

// Puts the case's file under executor/outputs and hands over to the shared helper. The call is
// spelled with its full namespace because the bare name would resolve to this function itself.
void expect_golden(const std::string& name, const std::string& actual) {
    tavrel::testing::expect_golden(std::filesystem::path("executor") / "outputs" / name, actual);
}

core::User user(std::string id, std::string username) {
    core::User u;
    u.id = std::move(id);
    u.username = std::move(username);
    return u;
}

// Fills the fields the tests share and leaves the rest at their defaults. A case that needs more,
// such as a description or subtasks, sets it on the returned value.
core::Issue issue(std::string key, std::string title) {
    core::Issue i;
    i.key = std::move(key);
    i.title = std::move(title);
    i.state = "open";
    i.source = "gitlab";
    i.labels = {"bug"};
    // The address is built from the stored key, not from the parameter, which was moved from above
    // and no longer has a value to rely on.
    i.url = "https://git.example.com/i/" + i.key;
    return i;
}

core::MergeRequest merge_request(std::string key) {
    core::MergeRequest m;
    m.key = std::move(key);
    m.title = "Add retries";
    m.state = "opened";
    m.source = "gitlab";
    m.source_branch = "feature/retries";
    m.target_branch = "main";
    m.author = user("7", "ana");
    m.reviewers = {user("8", "bo")};
    m.draft = true;
    return m;
}

// The author and the time are fixed, so the rendered text is the same on each run and can be
// compared with a recorded file.
core::Comment comment(std::string id, std::string body) {
    core::Comment c;
    c.id = std::move(id);
    c.body = std::move(body);
    c.author = user("7", "ana");
    c.created_at = "2026-01-02T03:04:05Z";
    return c;
}

core::ChatMessage message(std::string text) {
    core::ChatMessage m;
    m.id = "m1";
    m.chat_id = "C42";
    m.text = std::move(text);
    m.author_id = "U1";
    m.author_name = "Ana";
    m.timestamp = "1700000000.000100";
    return m;
}

// A provider's list metadata, whose values must never show in a response.
ListMeta telltale_meta() {
    core::SortInfo sort;
    sort.sort_by = "SORTFIELD_TELLTALE";
    sort.available_sorts = {"AVAILABLE_TELLTALE"};
    core::Pagination page;
    // The strings share the word TELLTALE, so one search covers them. The numbers have no such
    // mark and are picked to appear nowhere else in the fixtures. A new value here needs a
    // matching entry in the search list of ListMetadataNeverShows.
    page.offset = 987654;
    page.limit = 876543;
    page.total = 765432;
    page.next_cursor = "CURSOR_TELLTALE";
    return ListMeta{sort, page};
}

core::CiRun pipeline_info() {
    core::CiRun p;
    p.id = "1201";
    p.status = core::CiStatus::Failed;
    p.reference = "main";
    p.sha = "0123456789abcdef0123456789abcdef01234567";
    p.url = "https://ci.example.com/p/1201";
    p.duration = 312;
    // The summary is set by hand and not counted from the stages: it starts at 5 while the stages
    // below hold three jobs. The rendering is therefore recorded with the two disagreeing.
    p.summary = {5, 3, 1, 0, 0, 1, 0};
    core::CiJob build{"1", "build", core::CiStatus::Success, 40, "https://ci.example.com/j/1"};
    core::CiJob test{"2", "test", core::CiStatus::Failed, std::nullopt, std::nullopt};
    core::CiJob lint{"3", "lint", core::CiStatus::Canceled, 3, std::nullopt};
    // Between them the jobs have both optional values, one or neither, and the last stage has no
    // jobs, so the recorded text covers the missing values and the empty stage.
    p.stages = {{"build", {build}}, {"test", {test, lint}}, {"deploy", {}}};
    // One failure carries a two-line error text. The other carries none and names a job that
    // appears in no stage.
    p.failed_jobs = {{"2", "test", "error: expected 3, got 4\nFAILED tests/a.rs"},
                     {"9", "flaky", std::nullopt}};
    return p;
}

// Builds one output per alternative of the output variant, paired with its golden file name. The
// position in the list must equal the output's tag, so a new kind goes in at its tag's place, not
// simply at the end. List kinds are given the telltale metadata, which lets the same cases serve
// the golden test and the leak test.
std::vector<std::pair<std::string, ToolOutput>> one_of_each_kind() {
    std::vector<std::pair<std::string, ToolOutput>> cases;

    core::Issue parent = issue("PROJ-1", "Parent epic");
    parent.description = "Line one\nLine two";
    parent.priority = "high";
    parent.author = user("7", "ana");
    parent.assignees = {user("8", "bo")};
    parent.attachments_count = 2;
    // The parent carries a nested issue and most optional fields. It is used twice below, in a
    // list beside a plain issue and alone as a single record.
    parent.subtasks = {issue("PROJ-2", "Child")};

    cases.emplace_back(
        "merge_requests.txt",
        O::MergeRequests({merge_request("!1"), merge_request("!2")}, telltale_meta()));
    cases.emplace_back("merge_request.txt", O::MergeRequest{merge_request("!3")});

    // The two threads take opposite branches: this one is unresolved, has a code position and two
    // comments; the next is resolved, names who resolved it and has no position.
    core::Discussion open_thread;
    open_thread.id = "d1";
    open_thread.comments = {comment("n1", "Please rename this."), comment("n2", "Done.")};
    open_thread.position = core::CodePosition{"src/lib.rs", 12, "new", "abc123"};
    core::Discussion closed_thread;
    closed_thread.id = "d2";
    closed_thread.resolved = true;
    closed_thread.resolved_by = user("8", "bo");
    closed_thread.comments = {comment("n3", "LGTM")};
    cases.emplace_back("discussions.txt",
                       O::Discussions({open_thread, closed_thread}, telltale_meta()));

    core::FileDiff diff;
    diff.file_path = "src/lib.rs";
    diff.diff = "@@ -1,2 +1,2 @@\n-old\n+new\n";
    diff.additions = 1;
    diff.deletions = 1;
    // A pure rename: it has an old path and the rename flag but no diff text, so the recorded file
    // covers a file change with an empty body.
    core::FileDiff renamed;
    renamed.file_path = "docs/new.md";
    renamed.old_path = "docs/old.md";
    renamed.renamed_file = true;
    cases.emplace_back("diffs.txt", O::Diffs({diff, renamed}, telltale_meta()));

    cases.emplace_back("issues.txt",
                       O::Issues({parent, issue("PROJ-3", "Plain")}, telltale_meta()));
    cases.emplace_back("issue.txt", O::IssueDocument{parent});
    cases.emplace_back(
        "comments.txt",
        O::Comments({comment("c1", "First"), comment("c2", "Two\nlines")}, telltale_meta()));
    cases.emplace_back("pipeline.txt", O::CiRun{pipeline_info()});
    cases.emplace_back("job_log.txt",
                       O::JobLog{core::JobLogOutput{"77", "search", "line 1\nline 2", 1200}});
    cases.emplace_back(
        "statuses.txt",
        O::Statuses({core::IssueStatus{"1", "To Do", "todo", "#ccc", 1},
                     core::IssueStatus{"2", "Done", "done", std::nullopt, std::nullopt}},
                    telltale_meta()));
    core::User full = user("7", "ana");
    full.name = "Ana Lima";
    full.email = "ana@example.com";
    cases.emplace_back("users.txt", O::Users({full, user("8", "bo")}, telltale_meta()));

    core::MeetingNote note;
    note.id = "mt1";
    note.title = "Sprint review";
    note.date = "2026-01-05T10:00:00Z";
    note.duration = 3599;
    note.host = "ana@example.com";
    note.participants = {"ana@example.com", "bo@example.com"};
    note.summary = "Shipped the retries.";
    note.action_items = {"Bo: write the release notes", "Ana: tag 1.2"};
    note.keywords = {"release", "retries"};
    // Only the title is set, which records how a note looks when its date, people, summary and
    // lists are absent.
    core::MeetingNote bare;
    bare.title = "Quick sync";
    cases.emplace_back("meeting_notes.txt", O::MeetingNotes({note, bare}, telltale_meta()));

    core::MeetingTranscript transcript;
    transcript.title = "Sprint review";
    // The sentences lose information step by step: the first has an opening id and a name, the
    // second an id only, the third neither. The times run from a fraction to above 3600, so short
    // and long offsets are both recorded.
    transcript.sentences = {{"s1", std::string("Ana"), "Hello all.", 5.5, 7},
                            {"s2", std::nullopt, "Hi.", 425, 426},
                            {"", std::nullopt, "Who is this?", 3723, 3724}};
    cases.emplace_back("meeting_transcript.txt", O::MeetingTranscript{transcript});

    core::IssueRelations relations;
    relations.parent = issue("PROJ-1", "Parent epic");
    relations.subtasks = {issue("PROJ-2", "Child")};
    relations.blocks = {{issue("PROJ-5", "Downstream"), "blocks"}};
    relations.blocked_by = {{issue("PROJ-4", "Upstream"), "is blocked by"}};
    relations.duplicates = {{issue("PROJ-6", "Same thing"), "duplicates"}};
    cases.emplace_back("issue_relations.txt", O::IssueRelations{relations});

    core::Chat channel;
    channel.id = "C42";
    channel.name = "general";
    channel.chat_type = core::ChatType::Channel;
    channel.member_count = 12;
    channel.description = "Company-wide";
    core::Chat direct;
    direct.id = "D1";
    direct.name = "ana";
    direct.chat_type = core::ChatType::Direct;
    direct.is_active = false;
    cases.emplace_back("chats.txt", O::Chats({channel, direct}, telltale_meta()));

    // The text holds a carriage return and line feed pair, so the recorded file pins what happens
    // to a line break inside a message. This message also has a thread and two attachments, unlike
    // the plain one listed beside it.
    core::ChatMessage threaded = message("Reply\r\nwith two lines");
    threaded.thread_id = "1700000000.000001";
    threaded.attachments = {{"a.png", std::nullopt, std::nullopt, std::nullopt},
                            {"b.png", std::nullopt, std::nullopt, std::nullopt}};
    cases.emplace_back("messages.txt", O::Messages({message("Hello"), threaded}, telltale_meta()));
    cases.emplace_back("message.txt", O::Message{message("Posted")});

    core::ContextCapabilities issue_caps;
    // The chained assignment turns on three flags at once. Other flags of this context, and the
    // other contexts of the capabilities object, keep their defaults.
    issue_caps.upload = issue_caps.download = issue_caps.list = true;
    issue_caps.max_file_size = 10485760;
    issue_caps.allowed_types = {"image/png"};
    core::AssetCapabilities caps;
    caps.issue = issue_caps;
    cases.emplace_back(
        "assets.txt",
        O::Assets{{json::Object{{"id", "10"}, {"filename", "log.txt"}, {"size", 120}}},
                  1,
                  answer::asset_capabilities_value(caps)});
    cases.emplace_back("asset_download.txt",
                       O::AssetDownload{"10", 120, std::nullopt, "aGVsbG8=", true});
    cases.emplace_back("asset_upload.txt",
                       O::AssetUpload{"https://files.example.com/u/1", "log.txt", 120});
    cases.emplace_back("asset_delete.txt", O::AssetDelete{"10", "Attachment deleted"});

    cases.emplace_back("structures.txt",
                       O::Structures({core::Structure{1, "Roadmap", "Q1 plan"},
                                      core::Structure{2, "Backlog", std::nullopt}},
                                     telltale_meta()));
    core::StructureForest forest;
    forest.version = 14;
    forest.structure_id = 1;
    forest.total_count = 3;
    // The total of 3 counts nested rows too: 100 and 102 at the top and 101 beneath 100. Row 102
    // has empty strings and no children, to record a row with nothing but its number.
    forest.tree = {{100, "PROJ-1", "issue", {{101, "PROJ-2", "issue", {}}}}, {102, "", "", {}}};
    cases.emplace_back("structure_forest.txt", O::StructureForest{forest});
    core::StructureValues values;
    values.structure_id = 1;
    // Row 100 mixes a text value with a number, and row 101 has no values at all.
    values.values = {{100, {{"summary", "Parent epic"}, {"progress", 0.5}}}, {101, {}}};
    cases.emplace_back("structure_values.txt", O::StructureValues{values});
    core::StructureView view;
    view.id = 5;
    view.name = "Default";
    view.structure_id = 1;
    // The first column has no formula text and the second has nothing else, so both shapes of a
    // column are recorded, along with a missing width.
    view.columns = {{"c1", "summary", std::nullopt, 300},
                    {std::nullopt, std::nullopt, "sum(estimate)", std::nullopt}};
    view.sort_by = "rank";
    core::StructureView bare_view;
    bare_view.id = 6;
    bare_view.name = "Bare";
    bare_view.structure_id = 1;
    cases.emplace_back("structure_views.txt",
                       O::StructureViews({view, bare_view}, telltale_meta()));
    cases.emplace_back("forest_modification.txt", O::ForestModification{core::ForestChange{15, 2}});
    cases.emplace_back("text.txt", O::Text{"Linked PROJ-1 to PROJ-2"});
    // Epics are given as raw JSON objects. The second has a null goal_id, which is a key that is
    // present without a value, not a missing key.
    cases.emplace_back("epics.txt", O::Epics({json::Object{{"key", "E-1"}, {"goal_id", "G1"}},
                                              json::Object{{"key", "E-2"}, {"goal_id", nullptr}}},
                                             telltale_meta()));
    return cases;
}

// The size check and the tag check work together. The size alone would accept one kind listed
// twice and another forgotten; with the tag also equal to the position, each alternative must
// appear exactly once.
TEST(GoldenOutputs, EveryKindRendersAsRecorded) {
    const auto cases = one_of_each_kind();
    ASSERT_EQ(cases.size(), std::variant_size_v<O::Value>);
    for (std::size_t tag = 0; tag < cases.size(); ++tag) {
        const auto& [name, output] = cases[tag];
        SCOPED_TRACE(name);
        EXPECT_EQ(output.tag(), tag) << "cases follow the tag order";
        auto text = format_tool_output(output);
        // A failed rendering ends the whole test here, since there is no text to compare; the
        // cases after it are then not checked in that run.
        ASSERT_TRUE(text) << text.error().to_string();
        expect_golden(name, *text);
    }
}

TEST(FormatToolOutput, ListMetadataNeverShows) {
    // Looping over the returned vector directly is fine: the range-based loop keeps the temporary
    // alive until it ends, so the references into it stay valid.
    for (const auto& [name, output] : one_of_each_kind()) {
        auto text = format_tool_output(output);
        ASSERT_TRUE(text) << name;
        for (const char* telltale : {"TELLTALE", "987654", "876543", "765432"})
            EXPECT_EQ(text->find(telltale), std::string::npos) << name << " shows " << telltale;
    }
}

TEST(FormatToolOutput, TextComesBackByteForByte) {
    // The empty string must come back as a successful empty answer, not as an error. The second
    // string holds what a formatter is likely to touch: a carriage return, a tab, a multi-byte
    // character, quotes and a trailing newline.
    for (std::string text : {std::string(), std::string("a\r\n\tb \xE2\x86\x92 \"c\"\n")}) {
        auto out = format_tool_output(O::Text{text});
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, text);
    }
}

// Keys count from 1 and titles from 0, so the first is PROJ-1 with "Issue number 0". The
// 400-character descriptions make size predictable: 40 issues hold 16,000 characters of
// description alone, far over the tight budgets used below.
std::vector<core::Issue> many_issues(std::size_t n) {
    std::vector<core::Issue> issues;
    for (std::size_t i = 0; i < n; ++i) {
        core::Issue it =
            issue("PROJ-" + std::to_string(i + 1), "Issue number " + std::to_string(i));
        it.description = std::string(400, 'd');
        issues.push_back(it);
    }
    return issues;
}

TEST(FormatToolOutput, SingleRecordsRenderAsOneElementLists) {
    core::Issue big = many_issues(1).front();
    big.description = std::string(3000, 'x');
    core::MergeRequest mr = merge_request("!9");
    mr.description = std::string(3000, 'y');
    // The 3000-character descriptions fit in the first budget and cannot fit whole in the second,
    // so the single record and the one-element list are compared both untrimmed and cut.
    for (std::uint64_t budget : {100'000u, 500u}) {
        SCOPED_TRACE(budget);
        answer::FormatOptions options;
        options.budget_chars = budget;
        auto single = format_tool_output(O::IssueDocument{big}, &options);
        auto list = format_tool_output(O::Issues({big}), &options);
        ASSERT_TRUE(single && list);
        EXPECT_EQ(*single, *list);
        auto single_mr = format_tool_output(O::MergeRequest{mr}, &options);
        auto list_mr = format_tool_output(O::MergeRequests({mr}), &options);
        ASSERT_TRUE(single_mr && list_mr);
        EXPECT_EQ(*single_mr, *list_mr);
    }
}

// A reading kept for its chunks is fitted where it is, or from a copy, and left as it was: every
// kind, whole and paged, answers as the output handed over whole does, chunk by chunk.
TEST(FormatToolOutput, AKeptReadingAnswersAsTheOutputHandedOver) {
    auto cases = one_of_each_kind();
    // Thirty comments of 200 characters make 6000 characters of text, well over the 700 budget, so
    // chunks 2 and 3 have something to return. The letters repeat after 26 comments, but the ids
    // stay distinct.
    std::vector<core::Comment> thread;
    for (int i = 0; i < 30; ++i)
        thread.push_back(comment("c" + std::to_string(i), std::string(200, 'a' + i % 26)));
    cases.emplace_back("long issues", O::Issues(many_issues(40)));
    cases.emplace_back("long comments", O::Comments(thread));
    for (const auto& [name, output] : cases) {
        // Zero means no limit, 100,000 is roomy and 700 forces the long lists to be cut.
        for (std::uint64_t budget : {0u, 100'000u, 700u}) {
            for (std::optional<std::uint64_t> chunk : {std::optional<std::uint64_t>(), {2}, {3}}) {
                // The 1 printed for an absent chunk is only a label in the trace; the options
                // themselves are passed on with no chunk set.
                SCOPED_TRACE(name + " budget " + std::to_string(budget) + " chunk " +
                             std::to_string(chunk.value_or(1)));
                answer::FormatOptions options;
                options.budget_chars = budget;
                options.chunk = chunk;
                const auto handed = format_tool_output(output, &options);
                // The kept form takes an output it may change while working, so it gets its own
                // copy. The shared form below is given a const one. The original stays untouched
                // as the reference for both.
                ToolOutput kept = output;
                const auto fitted = format_kept_output(kept, &options);
                const ToolOutput shared = output;
                const auto read = format_shared_output(shared, &options);
                for (const auto* answer : {&fitted, &read}) {
                    // Asking for a chunk may fail for some outputs. That is accepted as long as
                    // the three forms agree: either they succeed with the same text or they fail
                    // with the same message.
                    ASSERT_EQ(answer->has_value(), handed.has_value());
                    if (handed)
                        EXPECT_EQ(**answer, *handed);
                    else
                        EXPECT_EQ(answer->error().to_string(), handed.error().to_string());
                }
                // Checked after each request, because an output left trimmed by one chunk would
                // give the next chunk's reader less data than the original held.
                EXPECT_TRUE(kept == output);
                EXPECT_TRUE(shared == output);
            }
        }
    }
}

// A call given up is not rendered, from a copy or in place: nobody reads its answer.
TEST(FormatToolOutput, AStoppedCallIsNotRendered) {
    core::CallBounds call;
    // The stop comes before any formatting starts, so each call below must notice it on its own
    // and return the stop error in place of text.
    call.stop();
    const std::string stopped = core::call_stopped_error().to_string();
    // A list and a plain text are both tried: even text that would be passed through unchanged
    // must be refused once the call is stopped.
    const ToolOutput lists[] = {O::Issues(many_issues(3)), O::Text{"done"}};
    for (const ToolOutput& output : lists) {
        ToolOutput kept = output;
        // The braces deduce an initializer list, which compiles only while the three functions
        // return the same type. The null options stand for the defaults.
        const auto answers = {format_tool_output(output, nullptr, &call),
                              format_kept_output(kept, nullptr, &call),
                              format_shared_output(output, nullptr, &call)};
        for (const auto& answer : answers) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().to_string(), stopped);
        }
    }
}

TEST(FormatToolOutput, OptionsShapeTheBudgetedLists) {
    const std::vector<core::Issue> issues = many_issues(40);
    // Under the default options forty issues come back whole, with neither a chunk index nor a
    // trim notice. This text is the reference for the next two comparisons.
    auto defaults = format_tool_output(O::Issues(issues));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->find("[chunks]"), std::string::npos);
    EXPECT_EQ(defaults->find("trimmed by budget"), std::string::npos);

    answer::FormatOptions unlimited;
    unlimited.budget_chars = 0;
    auto untrimmed = format_tool_output(O::Issues(issues), &unlimited);
    ASSERT_TRUE(untrimmed);
    EXPECT_EQ(*untrimmed, *defaults);

    // The lists are always TOON tables, whatever kind the caller names.
    answer::FormatOptions pretty;
    pretty.kind = answer::FormatKind::pretty_json;
    auto forced = format_tool_output(O::Issues(issues), &pretty);
    ASSERT_TRUE(forced);
    EXPECT_EQ(*forced, *defaults);

    answer::FormatOptions tight;
    // The descriptions alone are more than five times this budget, so trimming and a chunk index
    // are certain to be needed.
    tight.budget_chars = 3000;
    auto trimmed = format_tool_output(O::Issues(issues), &tight);
    ASSERT_TRUE(trimmed);
    // A backward search limited to position 0 can match only at the start, so this tests that the
    // answer opens with the index.
    EXPECT_EQ(trimmed->rfind("[chunks] ", 0), 0u) << *trimmed;
    const std::size_t index_end = trimmed->find("You may not need all chunks.\n\n");
    ASSERT_NE(index_end, std::string::npos);
    // The search runs from the end, to find the closing notice and not some earlier text. With the
    // comparison below it fixes the order: index, body, notice.
    const std::size_t notice = trimmed->rfind("\n\nChunk 1/");
    ASSERT_NE(notice, std::string::npos);
    EXPECT_LT(index_end, notice);
    // The search starts at the notice because the index contains the same phrase in its closing
    // line; searching from the top would pass even if the notice lacked it.
    EXPECT_NE(trimmed->find("Use `chunk: N` parameter", notice), std::string::npos);
}

// A job log fits the budget like every other answer: the whole lines from its start that fit,
// and a notice that says which, in the log's own numbering, and the call that reads on: a page
// near the end of a log names the offset after its last line shown, a search the log line it
// reached.
TEST(FormatToolOutput, JobLogOverTheBudgetKeepsWholeLinesAndSaysHowToReadOn) {
    // Both ends are included and no newline follows the last line. Each line ends in its own
    // number, which lets the test read from the answer itself where the cut fell.
    const auto lines_from = [](int first, int last, std::string_view prefix) {
        std::string content;
        for (int i = first; i <= last; ++i)
            content += (i > first ? "\n" : "") + std::string(prefix) + std::to_string(i);
        return content;
    };
    const auto log_of = [](std::string mode, std::string content, std::uint64_t total,
                           std::optional<std::uint64_t> first_line) {
        core::JobLogOutput log{"77", std::move(mode), std::move(content), total};
        log.first_line = first_line;
        return O::JobLog{log};
    };
    struct Case {
        const char* name;
        O::JobLog log;
        // The last line the answer shows is numbered `shown`; the notice's end, with {n} for it
        // and {o} for the offset after it.
        std::string_view prefix;
        std::string read_on;
    };
    const Case cases[] = {
        {"full view", log_of("full", lines_from(1, 1000, "log line number "), 1000, 0),
         "log line number ", "Lines 1-{n} of 1000 shown; pass {\"offset\":{n}} to read on."},
        // Lines 601 to 1303 of the log, offset 600.
        {"a page near the end",
         log_of("paginated", lines_from(601, 1303, "log line number "), 1303, 600),
         "log line number ", "Lines 601-{n} of 1303 shown; pass {\"offset\":{n}} to read on."},
        {"a search", log_of("search", lines_from(1, 1000, "    "), 5000, std::nullopt), "    ",
         "The search's answer is shown up to log line {n}; narrow `pattern`, or pass "
         "{\"offset\":{n}} to read the log on from there."},
        {"the error view",
         log_of("smart", lines_from(1, 1000, "error number "), 5000, std::nullopt), "error number ",
         "Lines 1-{n} of the 1000 lines of the smart view shown; use `offset` and `limit` to "
         "read the log in pages."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer::FormatOptions tight;
        tight.budget_chars = 2000;
        auto text = format_tool_output(O(c.log), &tight);
        ASSERT_TRUE(text);
        // The limit covers the complete answer, so heading, fences and notice must fit in it
        // together with the log lines.
        EXPECT_LE(text->size(), 2000u);
        EXPECT_TRUE(text->starts_with("# Job Log (77)\n\n**Mode:** " + c.log.log.mode)) << *text;
        // The closing fence followed by a blank line marks where the log ends and the notice
        // begins. The pattern is six characters long, which is why the notice is read from fence +
        // 6 below.
        const std::size_t fence = text->find("\n```\n\n");
        ASSERT_NE(fence, std::string::npos);
        const std::string shown = text->substr(0, fence);
        // Takes what follows the last prefix as the last line's number: if the shown part ends in
        // "log line number 87", this is "87". The expected notice is thus built from the actual
        // cut, with no fixed line count to maintain.
        const std::string last = shown.substr(shown.rfind(c.prefix) + c.prefix.size());
        std::string read_on = c.read_on;
        // Replaces the placeholders one at a time until none is left. It ends because the inserted
        // number contains no {n}; 3 is the placeholder's length.
        for (std::size_t at; (at = read_on.find("{n}")) != std::string::npos;)
            read_on.replace(at, 3, last);
        // Compares everything to the end of the answer, so nothing may follow the notice. The size
        // shown is fence + 4, which takes in the newline and the three closing backticks, and the
        // full size is that of the same log rendered with default options.
        EXPECT_EQ(text->substr(fence + 6),
                  answer::cut_item_notice(fence + 4, format_tool_output(O(c.log))->size()) + " " +
                      read_on);
        // Within the budget the log comes back whole.
        tight.budget_chars = 0;
        auto whole = format_tool_output(O(c.log), &tight);
        ASSERT_TRUE(whole);
        // The closing fence is part of the search, so the content must run to its last line and
        // not merely begin correctly.
        EXPECT_NE(whole->find(c.log.log.content + "\n```"), std::string::npos);
    }
}

// The output grows by one piece at a time, each a copy of the one before. An absent piece must
// leave no blank lines behind: the body alone comes back exactly as it is.
TEST(AssembleBudgeted, JoinsThePresentPiecesWithBlankLines) {
    answer::BudgetedOutput bare;
    bare.body = "BODY";
    EXPECT_EQ(assemble_budgeted(bare), "BODY");

    answer::BudgetedOutput noticed = bare;
    noticed.notice = "NOTICE";
    EXPECT_EQ(assemble_budgeted(noticed), "BODY\n\nNOTICE");

    answer::BudgetedOutput indexed = noticed;
    answer::PageIndex index;
    index.label = "comments";
    // The index text follows these fields as given: shown 1 and total 3 give "1/3 comments", and a
    // chunk count of 1 gives "in 1 chunks". The single entry is marked as returned because it is
    // the chunk in this response.
    index.total = 3;
    index.shown = 1;
    index.chunk_count = 1;
    index.entries = {answer::ChunkEntry{"comments 1-1", 1, 1, 0, {}}};
    indexed.page_index = index;
    EXPECT_EQ(assemble_budgeted(indexed),
              "[chunks] Chunk 1/1: 1/3 comments in 1 chunks:\n"
              "  chunk 1 (offset=0, limit=1): comments 1-1 << returned in this response\n"
              "[/chunks] Use `chunk: N` parameter to fetch a specific chunk. You may not need all "
              "chunks.\n\nBODY\n\nNOTICE");
}

} // namespace
} // namespace format_output_test
} // namespace tavrel::executor

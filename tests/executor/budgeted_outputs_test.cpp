// Every tool output within the budget: a too-long answer of each kind is cut or paged, lists (the
// epics' JSON array, a pipeline's jobs and an issue's relations among them) are paged so that
// every item comes once, get_issue's document pages its comments and cuts a huge description, a
// downloaded file's data is paged, and a Structure forest of any depth renders without recursion
// and with bounded indentation.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "answer/forest_render.hpp"
#include "answer/issue_document.hpp"
#include "answer/truncate.hpp"
#include "codec/json.hpp"
#include "core/structure.hpp"
#include "executor/format_output.hpp"
#include "executor/tool_output.hpp"
#include "support/script_texts.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::executor {
namespace budgeted_outputs_test {
namespace {

namespace json = codec::json;
using O = ToolOutput;

// Tool outputs built in memory go through format_tool_output, and the checks read the text that
// comes back: its size, its notices, its page index and the JSON inside it. Small builders fill
// the records, lists of cases pair a name with an output or a function that makes one, and
// answer() turns an output into text under chosen caps. Paging keeps no state between requests
// here: the first answer is taken, chunk_count() reads the number of chunks from its index, and
// each later chunk is asked for by formatting the same whole output again. A case must therefore
// build the same items each time, or the chunks would not join up.
constexpr std::uint64_t k_budget = 100'000;
// Longer than the default budget on its own.
const std::string k_huge(300'000, 'x');

// `tokens` is the token limit beside the bytes: the default one, or 0 for a budget of bytes alone.
std::string answer(ToolOutput output, std::uint64_t budget = k_budget,
                   std::optional<std::uint64_t> chunk = std::nullopt,
                   std::uint64_t tokens = answer::k_default_budget_tokens) {
    // Only the byte and token caps and the chunk are set; the line cap stays at its default, so a
    // test of lines must call format_tool_output itself. An unset chunk asks for the first answer.
    answer::FormatOptions options;
    options.budget_chars = budget;
    options.budget_tokens = tokens;
    options.chunk = chunk;
    auto text = format_tool_output(std::move(output), &options);
    // EXPECT and not ASSERT, since an ASSERT can't be used in a function that returns a value.
    // After a failure the caller gets an empty string, and its own checks then run on that.
    EXPECT_TRUE(text) << text.error().to_string();
    return text ? *text : std::string();
}

// The title is built from i.key, because the parameter has been moved from by then. The key thus
// appears twice in one issue, so tests that look for a key count the answers that hold it and not
// its occurrences.
core::Issue issue(std::string key) {
    core::Issue i;
    i.key = std::move(key);
    i.title = "Title of " + i.key;
    i.state = "open";
    i.source = "jira";
    return i;
}

core::Comment comment(std::string id, std::string body) {
    core::Comment c;
    c.id = std::move(id);
    c.body = std::move(body);
    return c;
}

// Chat, author and timestamp are the same for each message, so that only the id and the text tell
// two messages apart.
core::ChatMessage message(std::string id, std::string text) {
    core::ChatMessage m;
    m.id = id;
    m.chat_id = "C1";
    m.author_id = "U1";
    m.author_name = "Ana";
    m.timestamp = "1700000000.0001";
    m.text = std::move(text);
    return m;
}

// The name goes into SCOPED_TRACE, so that a failed check inside the shared loop says which kind
// it was.
struct KindCase {
    std::string name;
    ToolOutput output;
};

// One output of every kind whose whole answer is longer than the budget.
std::vector<KindCase> oversized_kinds() {
    // The size sits in a different field from case to case (a description, a username, a filter, a
    // file name), and many cases hold a single record. Such a list can't be brought under the
    // budget by leaving out other items: the one record itself has to give way.
    std::vector<KindCase> cases;
    core::MergeRequest mr;
    mr.key = "!1";
    mr.title = "T";
    mr.state = "opened";
    mr.description = k_huge;
    cases.push_back({"merge_requests", O::MergeRequests({mr})});
    cases.push_back({"merge_request", O::MergeRequest{mr}});
    core::Discussion discussion;
    discussion.id = "d1";
    discussion.comments = {comment("n1", k_huge)};
    cases.push_back({"discussions", O::Discussions({discussion})});
    // Here no single item is too long: 40 diffs of 9,000 bytes make 360,000, so it is their number
    // that passes the budget.
    std::vector<core::FileDiff> diffs(40);
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        diffs[i].file_path = "src/f" + std::to_string(i) + ".c";
        diffs[i].diff = std::string(9000, 'd');
    }
    cases.push_back({"diffs", O::Diffs(diffs)});
    core::Issue described = issue("P-1");
    described.description = k_huge;
    cases.push_back({"issues", O::Issues({described})});
    cases.push_back({"issue", O::IssueDocument{described}});
    // The issue itself is short and one comment carries the 300,000 bytes, so the cut has to reach
    // the comments and not just the description, as in the case before.
    O::IssueDocument enlarged{issue("P-2")};
    enlarged.comments = std::vector<core::Comment>{comment("c1", k_huge)};
    cases.push_back({"enlarged issue", enlarged});
    cases.push_back({"comments", O::Comments({comment("c1", k_huge)})});
    core::CiRun pipeline;
    pipeline.id = "7";
    pipeline.failed_jobs = {{"1", "test", k_huge}};
    cases.push_back({"pipeline", O::CiRun{pipeline}});
    cases.push_back({"job log", O::JobLog{core::JobLogOutput{"9", "full", k_huge, 1}}});
    cases.push_back({"statuses", O::Statuses({core::IssueStatus{"1", k_huge, "todo", {}, {}}})});
    core::User user;
    user.id = "7";
    user.username = k_huge;
    cases.push_back({"users", O::Users({user})});
    core::MeetingNote note;
    note.title = "Review";
    note.summary = k_huge;
    cases.push_back({"meeting notes", O::MeetingNotes({note})});
    core::MeetingTranscript transcript;
    transcript.sentences = {{"s1", std::nullopt, k_huge, 0, 1}};
    cases.push_back({"meeting transcript", O::MeetingTranscript{transcript}});
    core::IssueRelations relations;
    // The parent is the issue with the huge description made above, which makes this one related
    // issue longer than the budget by itself.
    relations.parent = described;
    cases.push_back({"issue relations", O::IssueRelations{relations}});
    core::Chat chat;
    chat.id = "C1";
    chat.name = "general";
    chat.description = k_huge;
    cases.push_back({"chats", O::Chats({chat})});
    cases.push_back({"messages", O::Messages({message("m1", k_huge)})});
    cases.push_back({"message", O::Message{message("m1", k_huge)}});
    cases.push_back({"assets", O::Assets{{json::Object{{"id", "1"}, {"filename", k_huge}}},
                                         1,
                                         json::Value(json::Object{})}});
    cases.push_back(
        {"asset download", O::AssetDownload{"1", 225'000, std::nullopt, k_huge, false}});
    cases.push_back({"asset upload", O::AssetUpload{k_huge, "f.txt", 1}});
    cases.push_back({"asset delete", O::AssetDelete{"1", k_huge}});
    cases.push_back({"structures", O::Structures({core::Structure{1, "S", k_huge}})});
    core::StructureForest forest;
    forest.tree = {core::ForestNode{1, k_huge, "issue"}};
    cases.push_back({"structure forest", O::StructureForest{forest}});
    core::StructureValues values;
    values.values = {{1, {{"summary", json::Value(k_huge)}}}};
    cases.push_back({"structure values", O::StructureValues{values}});
    core::StructureView view;
    view.name = "V";
    view.filter = k_huge;
    cases.push_back({"structure views", O::StructureViews({view})});
    cases.push_back({"text", O::Text{k_huge}});
    cases.push_back({"epics", O::Epics({json::Object{{"key", "E-1"}, {"description", k_huge}}})});
    return cases;
}

// No answer is longer than the budget, whatever it holds; one too long to send whole says that it
// was cut or trimmed. (A forest change result is never long: it holds two numbers.)
TEST(BudgetedOutputs, EveryKindFitsTheBudget) {
    for (const KindCase& c : oversized_kinds()) {
        SCOPED_TRACE(c.name);
        // A byte budget of 0 means no byte limit, which gives the length of the uncut answer.
        answer::FormatOptions unlimited;
        unlimited.budget_chars = 0;
        auto whole = format_tool_output(c.output, &unlimited);
        ASSERT_TRUE(whole);
        // Guards the case itself: if an output came to less than 100,000 bytes uncut, the size
        // check below would pass without showing anything about cutting.
        ASSERT_GT(whole->size(), k_budget);
        const std::string text = answer(c.output);
        EXPECT_LE(text.size(), k_budget);
        // Kinds report a shortened answer in different words, so one of three notices is enough.
        // On failure the last 400 bytes are printed; the size is compared first because an
        // unsigned subtraction would wrap round on a shorter text.
        EXPECT_TRUE(text.find("Cut by budget") != std::string::npos ||
                    text.find("trimmed by budget") != std::string::npos ||
                    text.find("Chunk 1/") != std::string::npos)
            << text.substr(text.size() > 400 ? text.size() - 400 : 0);
    }
}

// Multi-byte text is cut by bytes: the answer stays within the budget.
TEST(BudgetedOutputs, MultiByteTextIsCutToTheBudgetInBytes) {
    // 100,000 characters of two bytes each give 200,000 bytes, so a count of characters and a
    // count of bytes differ by a factor of two.
    std::string text;
    for (int i = 0; i < 100'000; ++i)
        text += "\xC3\xA9";
    const std::string cut = answer(O::Text{text}, 5000);
    // Were the 5,000 taken as characters, the text could reach 10,000 bytes and fail here. The
    // lower bound catches the opposite mistake, a cut far shorter than the budget, such as 2,500
    // bytes from counting each one twice.
    EXPECT_LE(cut.size(), 5000u);
    EXPECT_GT(cut.size(), 4000u);
    EXPECT_NE(cut.find("Cut by budget"), std::string::npos);
}

// The number of chunks the first answer's page index names, 1 when it has none.
std::uint64_t chunk_count(const std::string& first) {
    // The expression is static so that it is compiled once for the many calls. It captures the
    // total after "in": an index that starts "[chunks] Chunk 1/4: 40/160" and goes on to "in 4
    // chunks:" gives 4. The start anchor keeps the same words inside an item's text from being
    // taken for the index.
    static const std::regex header(R"(^\[chunks\] Chunk 1/\d+: \d+/\d+ .* in (\d+) chunks:)");
    std::smatch m;
    // An answer sent whole has no index and counts as one chunk. Callers that need paging assert a
    // larger count, so a list that unexpectedly fits fails there.
    if (!std::regex_search(first, m, header))
        return 1;
    return std::stoull(m[1].str());
}

// `make` is a function because the output is built anew for each chunk asked for. It must give the
// same items in the same order each time, and `items` must equal the number of markers it puts in,
// since the test looks for markers 0 to items - 1.
struct PagedCase {
    std::string name;
    std::function<ToolOutput()> make;
    std::uint64_t items;
    // The text by which item i shows in an answer, found nowhere else.
    std::function<std::string(std::uint64_t)> marker;
};

// The number is padded to five digits so that no id is part of another: "id1" would be found
// inside "id10", but "id00001" is not inside "id00010". That holds up to 99,999; the tests here
// stay below 6,000.
std::string id_of(std::uint64_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "id%05llu", static_cast<unsigned long long>(i));
    return text;
}

std::vector<PagedCase> paged_lists() {
    // 180 bytes an item make 200 items at least 36,000 bytes, more than four budgets of 8,000, so
    // these lists are certain to need more than two chunks.
    const std::string filler(180, 'f');
    std::vector<PagedCase> cases;
    // All the messages share the id "m"; the marker is at the start of the text. Items are thus
    // told apart by their content, and a pager can't rely on ids being distinct.
    cases.push_back({"messages",
                     [filler] {
                         std::vector<core::ChatMessage> items;
                         for (std::uint64_t i = 0; i < 300; ++i)
                             items.push_back(message("m", id_of(i) + filler));
                         return ToolOutput(O::Messages(items));
                     },
                     300, id_of});
    cases.push_back({"chats",
                     [filler] {
                         std::vector<core::Chat> items(200);
                         for (std::uint64_t i = 0; i < items.size(); ++i) {
                             items[i].id = id_of(i);
                             items[i].name = filler;
                         }
                         return ToolOutput(O::Chats(items));
                     },
                     200, id_of});
    cases.push_back({"users",
                     [filler] {
                         std::vector<core::User> items(200);
                         for (std::uint64_t i = 0; i < items.size(); ++i) {
                             items[i].id = id_of(i);
                             items[i].username = filler;
                         }
                         return ToolOutput(O::Users(items));
                     },
                     200, id_of});
    cases.push_back({"meeting notes",
                     [filler] {
                         std::vector<core::MeetingNote> items(200);
                         for (std::uint64_t i = 0; i < items.size(); ++i)
                             items[i].title = id_of(i) + filler;
                         return ToolOutput(O::MeetingNotes(items));
                     },
                     200, id_of});
    cases.push_back({"meeting transcript",
                     [filler] {
                         core::MeetingTranscript transcript;
                         for (std::uint64_t i = 0; i < 300; ++i)
                             transcript.sentences.push_back(
                                 {"s", "Ana", id_of(i) + filler, static_cast<double>(i), 0});
                         return ToolOutput(O::MeetingTranscript{transcript});
                     },
                     300, id_of});
    cases.push_back({"structures",
                     [filler] {
                         std::vector<core::Structure> items;
                         for (std::uint64_t i = 0; i < 200; ++i)
                             items.push_back({i, id_of(i), filler});
                         return ToolOutput(O::Structures(items));
                     },
                     200, id_of});
    cases.push_back(
        {"structure values",
         [filler] {
             core::StructureValues values;
             for (std::uint64_t i = 0; i < 200; ++i)
                 values.values.push_back({i, {{"summary", json::Value(id_of(i) + filler)}}});
             return ToolOutput(O::StructureValues{values});
         },
         200, id_of});
    // The second value, 200, is the count given beside the items and has to agree with the loop
    // above it.
    cases.push_back({"attachments",
                     [filler] {
                         std::vector<json::Value> items;
                         for (std::uint64_t i = 0; i < 200; ++i)
                             items.push_back(json::Object{{"id", id_of(i)}, {"note", filler}});
                         return ToolOutput(O::Assets{items, 200, json::Value(json::Object{})});
                     },
                     200, id_of});
    cases.push_back({"flat forest",
                     [filler] {
                         core::StructureForest forest;
                         for (std::uint64_t i = 0; i < 300; ++i)
                             forest.tree.push_back(core::ForestNode{i, id_of(i) + filler, "issue"});
                         return ToolOutput(O::StructureForest{forest});
                     },
                     300, id_of});
    cases.push_back({"epics",
                     [filler] {
                         std::vector<json::Value> items;
                         for (std::uint64_t i = 0; i < 200; ++i)
                             items.push_back(json::Object{{"key", id_of(i)}, {"note", filler}});
                         return ToolOutput(O::Epics(items));
                     },
                     200, id_of});
    cases.push_back(
        {"pipeline jobs",
         [filler] {
             core::CiRun pipeline;
             pipeline.id = "7";
             // The total counts both groups: 300 jobs within stages and 20 failed ones, the 320
             // items the test looks for.
             pipeline.summary.total = 320;
             for (std::uint64_t i = 0; i < 300; ++i) {
                 // A stage is opened at 0, 100 and 200, before the job is added. The one at 0 also
                 // makes sure that stages.back() below has an element to return.
                 if (i % 100 == 0)
                     pipeline.stages.push_back({"stage " + std::to_string(i), {}});
                 core::CiJob job;
                 job.id = std::to_string(i);
                 job.name = id_of(i);
                 job.url = "https://ci/" + filler;
                 pipeline.stages.back().jobs.push_back(job);
             }
             // The failed jobs take the numbers 300 to 319, which no staged job has. A failed job
             // that was also in a stage could show its marker in two chunks and spoil the count of
             // one.
             for (std::uint64_t i = 300; i < 320; ++i)
                 pipeline.failed_jobs.push_back({std::to_string(i), id_of(i), filler + filler});
             return ToolOutput(O::CiRun{pipeline});
         },
         320, id_of});
    // The 200 issues are the parent (0), 119 subtasks (1 to 119), 40 blockers (120 to 159) and 40
    // related ones (160 to 199). Paging has to go on from one relation to the next without losing
    // or repeating an issue where they meet.
    cases.push_back({"issue relations",
                     [] {
                         core::IssueRelations relations;
                         relations.parent = issue(id_of(0));
                         for (std::uint64_t i = 1; i < 200; ++i) {
                             core::Issue related = issue(id_of(i));
                             related.description = std::string(150, 'r');
                             if (i < 120)
                                 relations.subtasks.push_back(related);
                             else if (i < 160)
                                 relations.blocked_by.push_back({related, "is blocked by"});
                             else
                                 relations.related_to.push_back({related, "relates to"});
                         }
                         return ToolOutput(O::IssueRelations{relations});
                     },
                     200, id_of});
    // Only the comments are many; the issue is short. The comments share the id "c", so the marker
    // in the body is what identifies each.
    cases.push_back({"get_issue comments",
                     [filler] {
                         O::IssueDocument enlarged{issue("P-1")};
                         std::vector<core::Comment> comments;
                         for (std::uint64_t i = 0; i < 200; ++i)
                             comments.push_back(comment("c", id_of(i) + filler));
                         enlarged.comments = comments;
                         return ToolOutput(enlarged);
                     },
                     200, id_of});
    return cases;
}

// A list longer than the budget comes in chunks, each within the budget, that together hold
// every item exactly once; a chunk past the last holds none.
TEST(BudgetedOutputs, ListsArePagedWithEveryItemOnce) {
    constexpr std::uint64_t budget = 8000;
    for (const PagedCase& c : paged_lists()) {
        SCOPED_TRACE(c.name);
        // The first answer is taken without a chunk number, as a caller who doesn't know about
        // paging would get it, and it stands for chunk 1 in the count below.
        std::vector<std::string> answers = {answer(c.make(), budget)};
        const std::uint64_t chunks = chunk_count(answers[0]);
        ASSERT_GT(chunks, 2u) << answers[0].substr(0, 300);
        for (std::uint64_t k = 2; k <= chunks; ++k) {
            answers.push_back(answer(c.make(), budget, k));
            // Each chunk says where it is.
            const std::string where =
                "Chunk " + std::to_string(k) + "/" + std::to_string(chunks) + ": ";
            // rfind with position 0 tests only the start of the text. The position has to be
            // stated twice: in the index at the head and again after a blank line further down.
            EXPECT_EQ(answers.back().rfind("[chunks] " + where, 0), 0u) << answers.back();
            EXPECT_NE(answers.back().find("\n\n" + where), std::string::npos) << answers.back();
        }
        for (const std::string& text : answers)
            EXPECT_LE(text.size(), budget);
        for (std::uint64_t i = 0; i < c.items; ++i) {
            // Counts the answers that hold the marker: 0 means the item was lost between chunks, 2
            // that it was repeated.
            std::uint64_t seen = 0;
            for (const std::string& text : answers)
                seen += text.find(c.marker(i)) != std::string::npos;
            EXPECT_EQ(seen, 1u) << c.marker(i);
        }
        // The chunk after the last is refused, and says how many there are.
        answer::FormatOptions past;
        // format_tool_output is called directly because the refusal is the expected result here,
        // while answer() would record it as a failure.
        past.budget_chars = budget;
        past.chunk = chunks + 1;
        auto beyond = format_tool_output(c.make(), &past);
        ASSERT_FALSE(beyond);
        EXPECT_EQ(beyond.error().message(),
                  "No chunk " + std::to_string(chunks + 1) + ": this answer has " +
                      std::to_string(chunks) +
                      " chunks; ask for `chunk: 1` to `chunk: " + std::to_string(chunks) + "`.");
    }
}

// The caps agents' hosts leave an answer (a byte cap, with OpenCode's a line cap, beside the
// default token limit), against lists of each kind much longer than any of them: every chunk but
// the last holds items up to at least nine tenths of the measure that binds it (bytes, tokens or
// lines), and none is over any of them. A chunk of as many items as the first answer held, which
// the trimmer's reserve keeps short, leaves a quarter of each cap empty.
TEST(BudgetedOutputs, EveryChunkButTheLastFillsItsCap) {
    // A line cap of 0 means there is none, and the checks on lines are skipped for it.
    struct Cap {
        std::uint64_t bytes;
        std::uint64_t lines;
    };
    const Cap caps[] = {{39'900, 0}, {40'000, 0}, {51'200, 2'000}, {100'000, 0}};
    struct Kind {
        std::string name;
        std::function<ToolOutput()> make;
    };
    const std::vector<Kind> kinds{
        {"jira issues",
         [] {
             std::vector<core::Issue> items;
             for (std::uint64_t i = 0; i < 100; ++i) {
                 core::Issue item = issue("PROJ-" + std::to_string(1000 + i));
                 item.title = testing::prose(i, 1).substr(0, 70);
                 // The length asked for follows i, from 8 to 16, so that neighbouring records
                 // differ in size. With equal records, a chunk filled by an average size would
                 // look as good as one filled by the records' real sizes.
                 item.description = testing::prose(i, 8 + i % 9);
                 item.priority = i % 3 == 0 ? "High" : "Medium";
                 item.labels = {"backend", "team-" + std::to_string(i % 4)};
                 item.url = "https://jira.example.test/browse/" + item.key;
                 // The day is 1 + i % 9, a single digit after the written "0", so it stays within
                 // 01 to 09.
                 item.created_at = "2026-03-0" + std::to_string(1 + i % 9) + "T10:00:00Z";
                 items.push_back(std::move(item));
             }
             return ToolOutput(O::Issues(items));
         }},
        {"comments",
         [] {
             std::vector<core::Comment> items;
             for (std::uint64_t i = 0; i < 400; ++i)
                 items.push_back(comment("c" + std::to_string(i), testing::prose(i, 2 + i % 5)));
             return ToolOutput(O::Comments(items));
         }},
        {"chat messages",
         [] {
             std::vector<core::ChatMessage> items;
             for (std::uint64_t i = 0; i < 600; ++i)
                 items.push_back(message("m" + std::to_string(i), testing::prose(i, 1 + i % 4)));
             return ToolOutput(O::Messages(items));
         }},
        {"cjk chat messages",
         [] {
             std::vector<core::ChatMessage> items;
             for (std::uint64_t i = 0; i < 600; ++i)
                 items.push_back(
                     message("m" + std::to_string(i), testing::rare_cjk(i, 40 + i % 80)));
             return ToolOutput(O::Messages(items));
         }},
        {"flat forest",
         [] {
             core::StructureForest forest;
             // Short rows bring the line cap into play. A flat row is written over five lines and
             // roughly 100 bytes, so 2,000 lines are reached near 400 rows, at about 40,000 bytes
             // and well before 51,200.
             for (std::uint64_t i = 0; i < 6'000; ++i)
                 forest.tree.push_back(
                     core::ForestNode{i, "PROJ-" + std::to_string(i) + " " + id_of(i), "issue"});
             return ToolOutput(O::StructureForest{forest});
         }},
    };
    for (const Cap& cap : caps) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(kind.name + " in " + std::to_string(cap.bytes) + " bytes");
            const auto chunk_answer = [&](std::uint64_t chunk) {
                answer::FormatOptions options;
                options.budget_chars = cap.bytes;
                options.budget_lines = cap.lines;
                // Chunk 1 is asked for by leaving the option unset, so the first answer is
                // measured as it comes by default.
                if (chunk > 1)
                    options.chunk = chunk;
                auto text = format_tool_output(kind.make(), &options);
                EXPECT_TRUE(text) << text.error().to_string();
                return text ? *text : std::string();
            };
            const std::string first = chunk_answer(1);
            const std::uint64_t chunks = chunk_count(first);
            ASSERT_GT(chunks, 2u) << first.substr(0, 300);
            for (std::uint64_t k = 1; k <= chunks; ++k) {
                SCOPED_TRACE(k);
                const std::string text = k == 1 ? first : chunk_answer(k);
                const std::uint64_t tokens = tokens::agent_tokens(text);
                const std::uint64_t lines = answer::line_count(text);
                EXPECT_LE(text.size(), cap.bytes);
                EXPECT_LE(tokens, answer::k_default_budget_tokens);
                if (cap.lines != 0) {
                    EXPECT_LE(lines, cap.lines);
                }
                // The last chunk holds whatever items are left, so it may be nearly empty; the
                // caps above still apply to it.
                if (k == chunks)
                    continue;
                // The fill is the largest of the shares used, since the cap reached first is the
                // one that ends a chunk. With caps of 51,200 bytes and 2,000 lines, a chunk of
                // 30,000 bytes (0.59) and 1,900 lines (0.95) passes by its lines, provided its
                // tokens are within their limit.
                double fill =
                    std::max(static_cast<double>(text.size()) / cap.bytes,
                             static_cast<double>(tokens) / answer::k_default_budget_tokens);
                // Without this test a line cap of 0 would be divided by and give infinity, and the
                // fill check would pass for a chunk of any size.
                if (cap.lines != 0)
                    fill = std::max(fill, static_cast<double>(lines) / cap.lines);
                EXPECT_GE(fill, 0.9) << text.size() << " bytes, " << tokens << " tokens, " << lines
                                     << " lines of " << chunks << " chunks";
            }
        }
    }
}

// A list answered as JSON is JSON in every answer: the first and each chunk hold whole records, so
// that each reads as JSON, and together they hold all of them once, in their order.
TEST(BudgetedOutputs, EveryChunkOfAJsonListIsJsonOfWholeRecords) {
    struct Case {
        std::string name;
        ToolOutput output;
        // Where the document starts and ends in an answer.
        std::string open;
        std::string close;
        // The records' keys in a document, in order.
        std::function<std::vector<std::string>(const json::Value&)> keys;
        std::uint64_t count;
    };
    std::vector<json::Value> epics;
    // The descriptions grow from 900 to 1,593 bytes and come to 124,650 together, which is over
    // the default budget of 100,000, so at least two chunks are needed.
    for (std::uint64_t i = 0; i < 100; ++i)
        epics.push_back(json::Object{{"key", id_of(i)},
                                     {"description", std::string(900 + i * 7, 'e')},
                                     {"goal_id", nullptr}});
    core::IssueRelations relations;
    relations.parent = issue(id_of(0));
    // With 3,000 bytes here and the growing descriptions below, the descriptions alone come to
    // 126,750 bytes. The parent is followed by 59 subtasks and 40 blocked issues, 100 in all.
    relations.parent->description = std::string(3000, 'p');
    for (std::uint64_t i = 1; i < 100; ++i) {
        core::Issue related = issue(id_of(i));
        related.description = std::string(900 + i * 7, 'r');
        if (i < 60)
            relations.subtasks.push_back(related);
        else
            relations.blocks.push_back({related, "blocks"});
    }
    const auto epic_keys = [](const json::Value& document) {
        std::vector<std::string> keys;
        for (const json::Value& epic : document.as_array())
            keys.push_back(epic.find("key")->as_string());
        return keys;
    };
    // Reads the relations in the order in which the ids were given out: parent, subtasks, blocks.
    // Each is looked up first because a chunk may hold just one of them. An entry of "blocks"
    // wraps its issue in an "issue" member, while a subtask is the issue itself.
    const auto relation_keys = [](const json::Value& document) {
        std::vector<std::string> keys;
        if (const json::Value* parent = document.find("parent"))
            keys.push_back(parent->find("key")->as_string());
        if (const json::Value* subtasks = document.find("subtasks")) {
            for (const json::Value& subtask : subtasks->as_array())
                keys.push_back(subtask.find("key")->as_string());
        }
        if (const json::Value* blocks = document.find("blocks")) {
            for (const json::Value& entry : blocks->as_array())
                keys.push_back(entry.find("issue")->find("key")->as_string());
        }
        return keys;
    };
    const Case cases[] = {
        {"epics", O::Epics(epics), "[\n  {", "\n]", epic_keys, 100},
        {"issue relations", O::IssueRelations{relations}, "{\n  \"", "\n}", relation_keys, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> answers = {answer(c.output)};
        const std::uint64_t chunks = chunk_count(answers[0]);
        ASSERT_GT(chunks, 1u) << answers[0].substr(0, 300);
        for (std::uint64_t k = 2; k <= chunks; ++k)
            answers.push_back(answer(c.output, k_budget, k));
        std::vector<std::string> keys;
        for (const std::string& text : answers) {
            EXPECT_LE(text.size(), k_budget);
            // The opening text includes the line break and indentation, so the "[" of the
            // "[chunks]" index is not taken for the start of an array.
            const std::size_t start = text.find(c.open);
            // A closing bracket straight after a line break, with no indentation, belongs to the
            // outermost value, as nested ones are indented. If the opening text is missing, start
            // is npos and this search gives npos too, so the one check below covers both.
            const std::size_t end = text.find(c.close, start);
            ASSERT_NE(end, std::string::npos) << text.substr(0, 300);
            // The length runs to the end of the closing text: with "\n]" found at 500 and a start
            // of 100, 402 bytes are parsed.
            auto document = json::parse(text.substr(start, end + c.close.size() - start));
            ASSERT_TRUE(document) << text.substr(start, 300);
            for (std::string& key : c.keys(*document))
                keys.push_back(std::move(key));
        }
        std::vector<std::string> expected;
        for (std::uint64_t i = 0; i < c.count; ++i)
            expected.push_back(id_of(i));
        // Comparing the whole sequence finds a lost, repeated or misplaced record in one step.
        EXPECT_EQ(keys, expected);
    }
}

// get_issue with 30 comments of 20 KB: the document fits, counts all 30 comments, and the rest
// come by chunk under the issue's key.
TEST(IssueDocument, LargeCommentsArePagedBesideTheIssue) {
    O::IssueDocument enlarged{issue("P-9")};
    std::vector<core::Comment> comments;
    for (int i = 0; i < 30; ++i)
        comments.push_back(comment(id_of(i), std::string(20'000, static_cast<char>('a' + i % 26))));
    enlarged.comments = comments;
    // Set, though empty, so that the document has the "relations": {} looked for in the first
    // answer.
    enlarged.relations = core::IssueRelations{};
    ASSERT_GT(render_issue_document(enlarged).size(), 600'000u);
    const std::string first = answer(enlarged);
    EXPECT_LE(first.size(), k_budget);
    // The count is that of all the comments and not of those shown, which tells the reader that
    // more exist.
    EXPECT_NE(first.find("\"comments_count\": 30"), std::string::npos);
    EXPECT_NE(first.find("\"relations\": {}"), std::string::npos);
    EXPECT_NE(first.find("most relevant comments"), std::string::npos);
    const std::uint64_t chunks = chunk_count(first);
    ASSERT_GT(chunks, 2u);
    std::vector<std::string> answers = {first};
    for (std::uint64_t k = 2; k <= chunks; ++k) {
        answers.push_back(answer(enlarged, k_budget, k));
        EXPECT_LE(answers.back().size(), k_budget);
        // The chunk's index, then its document.
        EXPECT_EQ(answers.back().rfind("[chunks] Chunk " + std::to_string(k) + "/", 0), 0u);
        // A later chunk's document goes from the key straight to the comments: the issue's other
        // fields are not sent again.
        EXPECT_NE(answers.back().find("\n\n{\n  \"key\": \"P-9\",\n  \"comments\": ["),
                  std::string::npos);
    }
    for (int i = 0; i < 30; ++i) {
        std::uint64_t seen = 0;
        // The quotes make the search match the id as a complete JSON string.
        for (const std::string& text : answers)
            seen += text.find("\"" + id_of(i) + "\"") != std::string::npos;
        EXPECT_EQ(seen, 1u) << id_of(i);
    }
}

// A description too long for the answer is cut, and the notice says by how much; beside
// comments it takes no more than half the answer.
// The budget in bytes alone, so that the description takes most of its bytes.
TEST(IssueDocument, HugeDescriptionIsCutAndSaysSo) {
    O::IssueDocument enlarged{issue("P-3")};
    enlarged.issue.description = std::string(600'000, 'd');
    enlarged.relations = core::IssueRelations{};
    const std::string alone = answer(enlarged, k_budget, std::nullopt, 0);
    EXPECT_LE(alone.size(), k_budget);
    // The lower bound keeps the cut from being wasteful: at least nine tenths of the budget must
    // be used when nothing else competes for it.
    EXPECT_GT(alone.size(), k_budget * 9 / 10);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        alone, m,
        std::regex(R"(Cut by budget: the description shows (\d+) of its 600000 bytes\.)")))
        << alone.substr(alone.size() - 300);
    // The number in the notice includes the three dots that end the cut text. If it says 95,000,
    // there must be 94,997 letters followed by the dots and the closing quote.
    EXPECT_NE(alone.find(std::string(std::stoull(m[1].str()) - 3, 'd') + "...\""),
              std::string::npos);

    // The same issue is used again, now with two short comments. Both the last comment and the
    // notice about the description must still be in the answer.
    enlarged.comments = std::vector<core::Comment>{comment("c1", "first"), comment("c2", "second")};
    const std::string with_comments = answer(enlarged, k_budget, std::nullopt, 0);
    EXPECT_LE(with_comments.size(), k_budget);
    EXPECT_NE(with_comments.find("\"second\""), std::string::npos);
    EXPECT_NE(with_comments.find("Cut by budget: the description shows "), std::string::npos);
    // The comments follow the description, so the place where they start shows how much it took:
    // under 50,000 bytes, with 200 allowed for the short fields around it.
    EXPECT_LT(with_comments.find("\"comments\""), k_budget / 2 + 200);
}

// A description whose escapes write it several times longer than its bytes still shows as much
// of itself as the answer holds, not nothing.
TEST(IssueDocument, ADescriptionOfEscapesIsCutToWhatFits) {
    for (const std::string unit : {"d", "\"", "\n", "\x01", "\u00e9"}) {
        O::IssueDocument enlarged{issue("P-4")};
        std::string description;
        while (description.size() < 600'000)
            description += unit;
        enlarged.issue.description = description;
        enlarged.relations = core::IssueRelations{};
        const std::string alone = answer(enlarged, k_budget, std::nullopt, 0);
        EXPECT_LE(alone.size(), k_budget);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            alone, m,
            std::regex(R"(Cut by budget: the description shows (\d+) of its (\d+) bytes)")))
            << alone.substr(alone.size() > 300 ? alone.size() - 300 : 0);
        // Six bytes written for each one is the most an escape costs.
        EXPECT_GT(std::stoull(m[1].str()), k_budget / 6 / 2) << "unit of " << unit.size();
    }
}

// An answer that fits is the whole document, as it was always written.
TEST(IssueDocument, WholeWhenItFits) {
    O::IssueDocument enlarged{issue("P-1")};
    enlarged.comments = std::vector<core::Comment>{comment("c1", "one")};
    // Equality with the plain rendering shows that neither an index nor a notice is added to an
    // answer that fits.
    EXPECT_EQ(answer(enlarged), render_issue_document(enlarged));
    EXPECT_EQ(render_issue_document(enlarged).rfind("{\n  \"key\": \"P-1\",\n", 0), 0u);
}

// The base64 text of a download larger than the budget comes in chunks that join to the whole
// (the budget in bytes alone, so that each page takes all of them).
TEST(AssetDownload, DataIsPagedAndJoinsToTheWhole) {
    // Each step adds eight characters, so the text ends at exactly 250,000, a multiple of four as
    // base64 needs. The changing letter makes a page that starts or ends in the wrong place show
    // up in the joined text.
    std::string data;
    for (int i = 0; data.size() < 250'000; ++i)
        data += std::string("QUJD") + static_cast<char>('A' + i % 26) + "xyz";
    // 187,500 is the size in bytes of what 250,000 base64 characters decode to, three bytes for
    // each four characters.
    const O::AssetDownload download{"a1", 187'500, std::nullopt, data, false};
    std::string joined;
    const std::string first = answer(download, k_budget, std::nullopt, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, std::regex(R"(Chunk 1/(\d+): base64 characters)")));
    const std::uint64_t chunks = std::stoull(m[1].str());
    // Two pages can't be enough, as 250,000 characters are more than two budgets of 100,000; three
    // leave room for the fields around the data.
    EXPECT_EQ(chunks, 3u);
    for (std::uint64_t k = 1; k <= chunks; ++k) {
        const std::string text = k == 1 ? first : answer(download, k_budget, k, 0);
        EXPECT_LE(text.size(), k_budget);
        // Here the document starts at the first byte, with no index before it, and ends at the
        // first unindented brace. What follows, such as the chunk notice, is left out of the
        // parse.
        const std::size_t end = text.find("\n}");
        ASSERT_NE(end, std::string::npos);
        auto document = json::parse(text.substr(0, end + 2));
        ASSERT_TRUE(document);
        joined += document->find("data")->as_string();
    }
    EXPECT_EQ(joined, data);
}

// Returns the largest number of leading spaces on a line, 0 for an empty text.
std::uint64_t widest_indent(const std::string& text) {
    std::uint64_t widest = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may have no line break; the end of the text then closes it.
        if (end == std::string::npos)
            end = text.size();
        // On a last line of spaces alone the search finds nothing and gives npos, which min()
        // brings back to the line's end. An empty line stops at its own line break and counts as
        // 0.
        const std::size_t first = text.find_first_not_of(' ', start);
        widest = std::max<std::uint64_t>(widest, std::min(first, end) - start);
        start = end + 1;
    }
    return widest;
}

// Rows at depths 0, 1, ..., 49,999: the forest is written without a stack frame per level, its
// indentation stops growing, and it is paged like any list; a chunk's first row names the parent
// it lost to the chunk before.
TEST(StructureForest, DeepChainIsWrittenWithoutRecursionAndPaged) {
    // Each row is one level deeper than the row before it, so the tree is a single chain with row
    // ids 1000 to 50999, and a row's parent has the id just below its own.
    std::vector<core::ForestRow> rows;
    for (std::uint64_t depth = 0; depth < 50'000; ++depth)
        rows.push_back({1000 + depth, "PROJ-" + std::to_string(depth), "issue", depth});
    core::StructureForest forest{7, 42, core::build_forest_tree(std::move(rows)), 50'000};
    const O::StructureForest output{forest};
    // A budget of 0 gives the uncut text, the one that shows the indentation at the deepest level.
    const std::string whole = answer(output, 0);
    // The limit is given in levels, and a level is two spaces.
    EXPECT_LE(widest_indent(whole), 2 * answer::k_forest_indent_levels);
    // Bytes by the rows, not by their depth: each row costs at most its lines at the widest indent.
    EXPECT_LT(whole.size(), 50'000u * 400);
    EXPECT_NE(whole.find("\"row_id\": 50999"), std::string::npos);

    const std::string first = answer(output);
    EXPECT_LE(first.size(), k_budget);
    EXPECT_NE(first.find("\"row_id\": 1000,"), std::string::npos);
    EXPECT_NE(first.find("rows 1-"), std::string::npos);
    EXPECT_NE(first.find(" rows (by priority). 50000 total items across "), std::string::npos);
    const std::string second = answer(output, k_budget, 2);
    EXPECT_LE(second.size(), k_budget);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        second, m, std::regex(R"(\{\n      "row_id": (\d+),\n      "parent_row_id": (\d+),)")))
        << second.substr(0, 400);
    // In this chain the parent is the row just before: a chunk that starts with row 1500 must name
    // 1499. The next check makes sure that the first chunk did not already hold that row.
    EXPECT_EQ(std::stoull(m[2].str()) + 1, std::stoull(m[1].str()));
    EXPECT_EQ(first.find("\"row_id\": " + m[1].str() + ","), std::string::npos);
}

// Rows nest under a parent in the same chunk and name a parent left in an earlier one.
TEST(StructureForest, ChunkRowsNestOrNameTheirParent) {
    // ROOT has six children, 10 to 15, and each has one leaf, 100 to 105: 13 rows with the root.
    // The two filled numbers are the version and the structure id, and the last is the total
    // count.
    core::StructureForest forest{1, 2, {}, 0};
    core::ForestNode top{1, "ROOT", "folder"};
    for (std::uint64_t i = 0; i < 6; ++i)
        top.children.push_back(core::ForestNode{
            10 + i, std::string(300, 'i'), "issue", {core::ForestNode{100 + i, "LEAF", "issue"}}});
    forest.tree = {top};
    const std::vector<answer::ForestRowRef> rows = answer::forest_rows(forest.tree);
    ASSERT_EQ(rows.size(), 13u);
    // The rows come with each parent before its children: row 10, its leaf 100, then row 11. The
    // parent is an index into this list and not a row id, so the leaf's parent is 1, the place of
    // row 10.
    EXPECT_EQ(rows[1].node->row_id, 10u);
    EXPECT_EQ(rows[2].node->row_id, 100u);
    EXPECT_EQ(rows[2].parent, 1u);
    EXPECT_EQ(rows[2].depth, 2u);
    // Indexes 3, 4 and 5 are rows 11, 101 and 12. Rows 11 and 12 have lost ROOT to an earlier
    // chunk and name it in parent_row_id, while 101 nests under 11 and needs no such field. Row 12
    // is written without children because its leaf, at index 6, is not among those chosen. The
    // total of 0 is the forest's own field and not a count of rows.
    const std::string text = answer::write_forest_document(forest, rows, {3, 4, 5});
    EXPECT_EQ(text, "{\n"
                    "  \"version\": 1,\n"
                    "  \"structure_id\": 2,\n"
                    "  \"tree\": [\n"
                    "    {\n"
                    "      \"row_id\": 11,\n"
                    "      \"parent_row_id\": 1,\n"
                    "      \"item_id\": \"" +
                        std::string(300, 'i') +
                        "\",\n"
                        "      \"item_type\": \"issue\",\n"
                        "      \"children\": [\n"
                        "        {\n"
                        "          \"row_id\": 101,\n"
                        "          \"item_id\": \"LEAF\",\n"
                        "          \"item_type\": \"issue\"\n"
                        "        }\n"
                        "      ]\n"
                        "    },\n"
                        "    {\n"
                        "      \"row_id\": 12,\n"
                        "      \"parent_row_id\": 1,\n"
                        "      \"item_id\": \"" +
                        std::string(300, 'i') +
                        "\",\n"
                        "      \"item_type\": \"issue\"\n"
                        "    }\n"
                        "  ],\n"
                        "  \"total_count\": 0\n"
                        "}");
}

} // namespace
} // namespace budgeted_outputs_test
} // namespace tavrel::executor

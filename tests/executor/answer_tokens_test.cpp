// Answers at the default budget are ones agents' hosts take whole: at most 20,000 tokens by the
// o200k and by the cl100k count, whatever the script, the page index, the notice and the line
// that says more exist included, on the first answer and on every later chunk alike. A budget the
// caller states in bytes alone keeps its meaning.
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "core/structure.hpp"
#include "executor/format_output.hpp"
#include "executor/tool_output.hpp"
#include "support/script_texts.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::executor {
namespace answer_tokens_test {
namespace {

using O = ToolOutput;
using tokens::TokenizerKind;

// Used three ways below: as an inclusive upper bound on an answer, halved as the least a full
// chunk should use, and doubled as the least the unlimited text must count. Changing it therefore
// changes how large the test data has to be.
constexpr std::uint64_t k_ceiling = 20'000;

// Renders `output` with a copy of `base`, whose own `chunk` is replaced even when the argument is
// empty. A failed rendering is recorded as a test failure but doesn't stop the test: the caller
// gets an empty string, which would pass an upper-bound check by itself, so the failure recorded
// here is what counts.
std::string answer(const ToolOutput& output, std::optional<std::uint64_t> chunk = std::nullopt,
                   const answer::FormatOptions& base = {}) {
    answer::FormatOptions options = base;
    options.chunk = chunk;
    auto text = format_tool_output(output, &options);
    EXPECT_TRUE(text) << text.error().to_string();
    return text ? *text : std::string();
}

// The two vocabularies split the same text into different numbers of tokens, so the limit is
// checked against both counts and neither stands in for the other.
std::uint64_t o200k(const std::string& text) {
    return tokens::count_tokens(TokenizerKind::o200k_base, text);
}
std::uint64_t cl100k(const std::string& text) {
    return tokens::count_tokens(TokenizerKind::cl100k_base, text);
}

using testing::emoji;
using testing::prose;
using testing::rare_cjk;

// A page that starts at zero and lists `listed` items, so the next one begins at that same number:
// after 400 items, the next offset is 400. Callers pass the length of their list to keep the two
// in step.
core::Pagination more_by_offset(std::uint32_t listed) {
    core::Pagination page;
    page.limit = listed;
    page.has_more = true;
    page.next_offset = listed;
    return page;
}

// The same claim that more exist, but continued by a cursor, with no next offset set. The tests
// only check that the answer ends by saying more exist, never the cursor's value.
core::Pagination more_by_cursor(std::uint32_t listed) {
    core::Pagination page;
    page.limit = listed;
    page.has_more = true;
    page.next_cursor = "bmV4dF9wYWdlOjQwMA==";
    return page;
}

// One output to render, with the name that SCOPED_TRACE prints when a check on it fails.
struct ScriptCase {
    std::string name;
    ToolOutput output;
    // Where the answer ends when the provider said more exist; empty for none.
    std::string more;
};

// Each case must count more than twice the ceiling when rendered without a budget, which the test
// asserts before it looks at the paging. The forest has to stay first: the test of a budget in
// bytes takes it with `front()`.
std::vector<ScriptCase> full_budget_answers() {
    std::vector<ScriptCase> cases;
    // JSON: a Structure forest, epics with their stories under them.
    cases.push_back({"json forest", O::StructureForest{testing::epics_and_stories(200)}, ""});

    std::vector<core::Comment> comments(400);
    for (std::uint64_t i = 0; i < comments.size(); ++i) {
        comments[i].id = "c" + std::to_string(i);
        comments[i].body = prose(i, 6);
    }
    cases.push_back({"ascii prose comments",
                     O::Comments(comments, ListMeta{std::nullopt, more_by_offset(400)}),
                     "More comments exist"});

    // This is the one case here continued by a cursor; the comments and the issues go on by
    // offset.
    std::vector<core::ChatMessage> messages(400);
    for (std::uint64_t i = 0; i < messages.size(); ++i) {
        messages[i].id = "m" + std::to_string(i);
        messages[i].chat_id = "C1";
        messages[i].author_name = "Ana";
        messages[i].timestamp = "1700000000.000" + std::to_string(i);
        messages[i].text = rare_cjk(i, 120);
    }
    cases.push_back({"rare cjk messages",
                     O::Messages(messages, ListMeta{std::nullopt, more_by_cursor(400)}),
                     "More messages exist"});

    // Both the title and the description are emoji, so the short field of each item is dense as
    // well as the long one.
    std::vector<core::Issue> issues(300);
    for (std::uint64_t i = 0; i < issues.size(); ++i) {
        issues[i].key = "PROJ-" + std::to_string(i + 1);
        issues[i].title = emoji(i, 6);
        issues[i].description = emoji(i, 60);
        issues[i].state = "open";
        issues[i].source = "jira";
    }
    cases.push_back({"emoji issues", O::Issues(issues, ListMeta{std::nullopt, more_by_offset(300)}),
                     "More issues exist"});
    return cases;
}

// The number of chunks the first answer's page index names, 1 when it has none.
std::uint64_t chunk_count(const std::string& first) {
    // Group 2 is the total after " in ": "[chunks] Chunk 1/7: 1/400 comments in 7 chunks:" gives
    // 7. The `(^|\n)` group accepts the header at the start of the text or of a later line, and
    // since `.` doesn't match a newline, the whole header has to stand on one line. Being static,
    // the pattern is compiled once.
    static const std::regex header(
        R"((^|\n)\[chunks\] Chunk \d+/\d+: \d+/\d+ .* in (\d+) chunks:)");
    std::smatch m;
    // The matches in `m` point into `first`, which belongs to the caller and outlives their use
    // here.
    if (!std::regex_search(first, m, header))
        return 1;
    return std::stoull(m[2].str());
}

TEST(AnswerTokens, AFullBudgetAnswerFitsWhatAgentsTakeWholeInEveryScript) {
    for (const ScriptCase& c : full_budget_answers()) {
        SCOPED_TRACE(c.name);
        // Only the byte budget is set to 0; the other options keep their defaults. The assertion
        // below confirms that this yields the long text the later checks are measured against.
        answer::FormatOptions unlimited;
        unlimited.budget_chars = 0;
        // Without this, a data set that had become small would meet the ceiling with nothing cut
        // or paged, and the checks below would prove nothing.
        ASSERT_GT(o200k(answer(c.output, std::nullopt, unlimited)), 2 * k_ceiling);

        const std::string first = answer(c.output);
        const std::uint64_t chunks = chunk_count(first);
        // Fatal, because the loop below asks for chunk 2, which has to exist. The start of the
        // answer is printed to show what stood where the page index was expected.
        ASSERT_GT(chunks, 1u) << first.substr(0, 300);
        EXPECT_NE(first.find("Use `chunk: N` parameter"), std::string::npos);
        // The first answer and a later chunk, the one that could be asked for next.
        for (const std::string& text : {first, answer(c.output, 2)}) {
            EXPECT_LE(o200k(text), k_ceiling);
            EXPECT_LE(cl100k(text), k_ceiling);
            // The room is used, not given away: a limit held by bytes alone at the
            // one-byte-a-token worst case would leave most of it.
            EXPECT_GT(std::max(o200k(text), cl100k(text)), k_ceiling / 2);
            if (!c.more.empty()) {
                // The closing line is what follows the last blank line. Only as many characters as
                // `c.more` holds are compared, so whatever the line says next, such as how to go
                // on, is left open.
                const std::size_t line = text.rfind("\n\n");
                // Must stop the test: `npos + 2` wraps round to 1, and the comparison below would
                // then read from the second character of the text.
                ASSERT_NE(line, std::string::npos);
                EXPECT_EQ(text.substr(line + 2, c.more.size()), c.more);
            }
        }
    }
}

// Every kind of answer the server's own tools give, in a dense script: one item whose text alone
// is far over the limit, and a list of many items that is over it together. Each answer, first
// and second chunk alike, counts at most the limit by both vocabularies.
std::vector<ScriptCase> every_kind_in_a_dense_script() {
    // The one text behind each "one huge" case, so that those cases differ only in the kind of
    // answer and the field that carries it.
    const std::string huge = rare_cjk(5, 40'000);
    // Even items are rare CJK and odd ones emoji, so a list of 400 holds 200 of each and a chunk
    // of several neighbouring items mixes the two scripts.
    const auto dense = [](std::uint64_t i) { return i % 2 == 0 ? rare_cjk(i, 120) : emoji(i, 40); };
    constexpr std::size_t k_many = 400;
    std::vector<ScriptCase> cases;
    // Adds two cases for a kind: "users" becomes "users, one huge" and "users, many". For kinds
    // that hold a single thing, the second output is not a list but another long text. Neither
    // case expects a closing line about more items.
    const auto both = [&cases](std::string name, ToolOutput one, ToolOutput many) {
        cases.push_back({name + ", one huge", std::move(one), ""});
        cases.push_back({name + ", many", std::move(many), ""});
    };
    const auto merge_request = [](std::string text, std::uint64_t i) {
        core::MergeRequest mr;
        mr.key = "!" + std::to_string(i);
        mr.title = "T";
        mr.state = "opened";
        mr.description = std::move(text);
        return mr;
    };
    std::vector<core::MergeRequest> mrs;
    std::vector<core::Discussion> discussions;
    std::vector<core::FileDiff> diffs;
    std::vector<core::Issue> issues;
    std::vector<core::Comment> comments;
    std::vector<core::IssueStatus> statuses;
    std::vector<core::User> users;
    std::vector<core::MeetingNote> notes;
    core::MeetingTranscript transcript;
    std::vector<core::Chat> chats;
    std::vector<core::ChatMessage> messages;
    std::vector<codec::json::Value> assets;
    std::vector<core::Structure> structures;
    core::StructureValues values;
    std::vector<core::StructureView> views;
    core::IssueRelations relations;
    core::CiRun pipeline;
    pipeline.id = "7";
    // Item `i` of each kind carries the same `dense(i)`, so a kind that breaks the limit does so
    // through its own rendering and not through different text. A new kind needs its list filled
    // here and a call of `both` below.
    for (std::uint64_t i = 0; i < k_many; ++i) {
        const std::string text = dense(i);
        mrs.push_back(merge_request(text, i));
        core::Discussion discussion;
        discussion.id = "d" + std::to_string(i);
        discussion.comments.push_back(core::Comment{});
        discussion.comments.back().id = "n" + std::to_string(i);
        discussion.comments.back().body = text;
        discussions.push_back(discussion);
        core::FileDiff diff;
        diff.file_path = "src/f" + std::to_string(i) + ".c";
        diff.diff = "+" + text;
        diffs.push_back(diff);
        core::Issue issue;
        issue.key = "P-" + std::to_string(i);
        issue.title = "T";
        issue.state = "open";
        issue.source = "jira";
        issue.description = text;
        issues.push_back(issue);
        // The same issues serve as the subtasks, so the relations answer is as long a list as the
        // issues answer.
        relations.subtasks.push_back(issue);
        comments.push_back(core::Comment{});
        comments.back().id = "c" + std::to_string(i);
        comments.back().body = text;
        statuses.push_back(core::IssueStatus{std::to_string(i), text, "todo", {}, {}});
        users.push_back(core::User{});
        users.back().id = std::to_string(i);
        users.back().username = text;
        notes.push_back(core::MeetingNote{});
        notes.back().id = std::to_string(i);
        notes.back().title = "Review";
        notes.back().summary = text;
        transcript.sentences.push_back({"s" + std::to_string(i), std::nullopt, text, 0, 1});
        chats.push_back(core::Chat{});
        chats.back().id = "C" + std::to_string(i);
        chats.back().name = "general";
        chats.back().description = text;
        messages.push_back(core::ChatMessage{});
        messages.back().id = "m" + std::to_string(i);
        messages.back().chat_id = "C1";
        messages.back().author_name = "Ana";
        messages.back().timestamp = "1700000000.0001";
        messages.back().text = text;
        assets.push_back(codec::json::Object{{"id", std::to_string(i)}, {"filename", text}});
        structures.push_back(core::Structure{i, "S", text});
        // Each row has exactly one column; the "one huge" case below replaces the value of that
        // first column.
        values.values.push_back({i, {{"summary", codec::json::Value(text)}}});
        views.push_back(core::StructureView{});
        views.back().id = i;
        views.back().name = "V";
        views.back().filter = text;
        pipeline.failed_jobs.push_back({std::to_string(i), "test", text});
    }
    // Works on its own copy, so the full list is still there for the "many" case. The list must
    // not be empty: `resize(1)` would then add a default item instead of keeping a real one.
    const auto first = [](auto list) {
        list.resize(1);
        return list;
    };
    // Cuts a copy to its first item and lets `set` put the huge text into the field that matters
    // for that kind. The item's other fields stay as the loop filled them, so it renders like an
    // ordinary item.
    const auto with_huge = [&huge](auto list, auto set) {
        list.resize(1);
        set(list.front(), huge);
        return list;
    };
    both("merge requests",
         O::MergeRequests(with_huge(mrs, [](auto& m, const auto& t) { m.description = t; })),
         O::MergeRequests(mrs));
    // A single merge request has no list to page, so its second case is one description that
    // changes script partway, from rare CJK to emoji.
    both("merge request", O::MergeRequest{merge_request(huge, 1)},
         O::MergeRequest{merge_request(rare_cjk(9, 30'000) + emoji(9, 6'000), 1)});
    both("discussions",
         O::Discussions(
             with_huge(discussions, [](auto& d, const auto& t) { d.comments.front().body = t; })),
         O::Discussions(discussions));
    both("diffs", O::Diffs(with_huge(diffs, [](auto& d, const auto& t) { d.diff = t; })),
         O::Diffs(diffs));
    both("issues", O::Issues(with_huge(issues, [](auto& i, const auto& t) { i.description = t; })),
         O::Issues(issues));
    // The copy is made before the temporary list is destroyed. `described` is used again below as
    // the parent in the issue relations, so its description has to stay huge until then.
    core::Issue described = first(issues).front();
    described.description = huge;
    // Here the issue keeps its short description and the 400 comments make the size, so the two
    // cases go over the limit in different parts of the document.
    O::IssueDocument enlarged{first(issues).front()};
    enlarged.comments = comments;
    both("issue", O::IssueDocument{described}, enlarged);
    both("comments", O::Comments(with_huge(comments, [](auto& c, const auto& t) { c.body = t; })),
         O::Comments(comments));
    // A copy, so that `pipeline` keeps its 400 failed jobs for the second case.
    core::CiRun one_job = pipeline;
    one_job.failed_jobs = {{"1", "test", huge}};
    both("pipeline", O::CiRun{one_job}, O::CiRun{pipeline});
    // Joined with a newline between items and none at the end: 400 items make 399 newlines. The
    // plain text case at the end uses the same string.
    std::string lines;
    for (std::uint64_t i = 0; i < k_many; ++i)
        lines += (i > 0 ? "\n" : "") + dense(i);
    both("job log", O::JobLog{core::JobLogOutput{"9", "full", huge, 0}},
         O::JobLog{core::JobLogOutput{"9", "full", lines, 0}});
    both("statuses", O::Statuses(with_huge(statuses, [](auto& s, const auto& t) { s.name = t; })),
         O::Statuses(statuses));
    both("users", O::Users(with_huge(users, [](auto& u, const auto& t) { u.username = t; })),
         O::Users(users));
    both("meeting notes",
         O::MeetingNotes(with_huge(notes, [](auto& n, const auto& t) { n.summary = t; })),
         O::MeetingNotes(notes));
    core::MeetingTranscript one_sentence = transcript;
    one_sentence.sentences =
        with_huge(transcript.sentences, [](auto& s, const auto& t) { s.text = t; });
    both("meeting transcript", O::MeetingTranscript{one_sentence},
         O::MeetingTranscript{transcript});
    // Only the parent is set, so the whole size lies in one related issue, while `relations`
    // spreads it over 400 subtasks.
    core::IssueRelations one_parent;
    one_parent.parent = described;
    both("issue relations", O::IssueRelations{one_parent}, O::IssueRelations{relations});
    both("chats", O::Chats(with_huge(chats, [](auto& c, const auto& t) { c.description = t; })),
         O::Chats(chats));
    both("messages", O::Messages(with_huge(messages, [](auto& m, const auto& t) { m.text = t; })),
         O::Messages(messages));
    // Both cases are single messages, one in each script; the copies keep the chat, author and
    // timestamp of an ordinary message.
    core::ChatMessage long_message = messages.front();
    long_message.text = huge;
    core::ChatMessage emoji_message = messages.front();
    emoji_message.text = emoji(3, 20'000);
    both("message", O::Message{long_message}, O::Message{emoji_message});
    // The number after each list is its length, 1 and then 400; keep them equal when changing the
    // data.
    both("assets",
         O::Assets{{codec::json::Object{{"id", "1"}, {"filename", huge}}},
                   1,
                   codec::json::Value(codec::json::Object{})},
         O::Assets{assets, k_many, codec::json::Value(codec::json::Object{})});
    // The long text goes into the first field in one case and the second in the other, so neither
    // string of this short answer can go past the limit uncounted. The asset deletion below is
    // closer to its own kind: its message is long in both cases, once in each script.
    both("asset upload", O::AssetUpload{huge, "f.txt", 1},
         O::AssetUpload{"https://example.test/a", emoji(4, 20'000), 1});
    both("asset delete", O::AssetDelete{"1", huge}, O::AssetDelete{"1", emoji(5, 20'000)});
    both("structures",
         O::Structures(with_huge(structures, [](auto& s, const auto& t) { s.description = t; })),
         O::Structures(structures));
    core::StructureForest forest;
    forest.tree = {core::ForestNode{1, huge, "issue"}};
    // All 400 nodes are roots without children, so the size comes from the width of the forest and
    // not from its depth.
    core::StructureForest wide;
    for (std::uint64_t i = 0; i < k_many; ++i)
        wide.tree.push_back(core::ForestNode{i, dense(i), "issue"});
    both("structure forest", O::StructureForest{forest}, O::StructureForest{wide});
    // Keeps the first row with its id and column name and changes only the value, which relies on
    // the row having at least one column.
    core::StructureValues one_row = values;
    one_row.values.resize(1);
    one_row.values.front().columns.front().value = codec::json::Value(huge);
    both("structure values", O::StructureValues{one_row}, O::StructureValues{values});
    both("structure views",
         O::StructureViews(with_huge(views, [](auto& v, const auto& t) { v.filter = t; })),
         O::StructureViews(views));
    both("text", O::Text{huge}, O::Text{lines});
    return cases;
}

TEST(AnswerTokens, EveryKindOfAnswerFitsTheTokensInADenseScript) {
    for (const ScriptCase& c : every_kind_in_a_dense_script()) {
        SCOPED_TRACE(c.name);
        answer::FormatOptions unlimited;
        unlimited.budget_chars = 0;
        // More than the ceiling once is enough here, unlike the doubled bound of the test above,
        // because a single huge item only has to be cut and need not fill a second chunk.
        ASSERT_GT(cl100k(answer(c.output, std::nullopt, unlimited)), k_ceiling);
        // Asks for chunk 1 by number, where the test above leaves the chunk out, so both ways of
        // getting the first chunk are held to the limit.
        const std::string first = answer(c.output, 1);
        EXPECT_LE(o200k(first), k_ceiling);
        EXPECT_LE(cl100k(first), k_ceiling);
        // One huge item is an answer of one chunk (cut): there is no second to ask for.
        if (chunk_count(first) < 2)
            continue;
        const std::string second = answer(c.output, 2);
        EXPECT_LE(o200k(second), k_ceiling);
        EXPECT_LE(cl100k(second), k_ceiling);
    }
}

// One text no list holds, cut: the cut and its notice within the tokens too.
TEST(AnswerTokens, ACutTextFitsTheTokensWithItsNotice) {
    const std::string cut = answer(O::Text{rare_cjk(1, 40'000)});
    EXPECT_LE(o200k(cut), k_ceiling);
    EXPECT_LE(cl100k(cut), k_ceiling);
    EXPECT_NE(cut.find("Cut by budget"), std::string::npos);
    // The 3000 is the number of lines the loop below puts into the log, and the notice checked at
    // the end repeats it as the total. The two must change together.
    core::JobLogOutput log{"9", "full", "", 3000};
    log.first_line = 0;
    for (int i = 0; i < 3000; ++i)
        log.content += (i > 0 ? "\n" : "") + emoji(static_cast<std::uint64_t>(i), 8);
    const std::string lines = answer(O::JobLog{log});
    EXPECT_LE(o200k(lines), k_ceiling);
    EXPECT_LE(cl100k(lines), k_ceiling);
    // A log is cut by lines, so its notice has to give the offset to go on from, not just say that
    // something was cut.
    EXPECT_NE(lines.find(" of 3000 shown; pass {\"offset\":"), std::string::npos);
}

// A downloaded file's base64 text of random bytes counts near a token a character: its pages fit
// the tokens, and still join to the whole.
TEST(AnswerTokens, ADownloadIsPagedWithinTheTokens) {
    static constexpr char k_alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data;
    // A fixed seed gives the same text on each run, so a failure can be repeated. The
    // multiplication wraps modulo 2^64, which is defined for unsigned integers.
    std::uint64_t state = 12345;
    for (int i = 0; i < 120'000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes the high bits, since the low bits of such a generator repeat after short periods.
        // The remainder stays within 0 to 63, so the terminating zero of the array is never
        // picked.
        data += k_alphabet[(state >> 33) % 64];
    }
    // The sizes agree: four base64 characters carry three bytes, so 120,000 characters are 90,000
    // bytes, and as 120,000 is a multiple of four no padding is needed.
    const O::AssetDownload download{"a1", 90'000, std::nullopt, data, false};
    const std::string first = answer(download);
    std::smatch m;
    // This header differs from the one `chunk_count` reads: it counts base64 characters rather
    // than items, so the total is taken from "Chunk 1/N" instead.
    ASSERT_TRUE(std::regex_search(first, m, std::regex(R"(Chunk 1/(\d+): base64 characters)")));
    const std::uint64_t chunks = std::stoull(m[1].str());
    std::string joined;
    for (std::uint64_t k = 1; k <= chunks; ++k) {
        SCOPED_TRACE(k);
        const std::string text = k == 1 ? first : answer(download, k);
        EXPECT_LE(o200k(text), k_ceiling);
        EXPECT_LE(cl100k(text), k_ceiling);
        // The first closing brace at the start of a line ends the JSON document, and anything
        // after it is left out of the parse. Base64 text holds neither newlines nor braces, so the
        // data can't end the search early; the 2 keeps both matched characters.
        const std::size_t end = text.find("\n}");
        ASSERT_NE(end, std::string::npos);
        auto document = codec::json::parse(text.substr(0, end + 2));
        ASSERT_TRUE(document);
        joined += document->find("data")->as_string();
    }
    // Equality of the whole shows that the pages neither overlap nor leave a gap and that they
    // come in order, which the token checks alone would not.
    EXPECT_EQ(joined, data);
}

// get_issue's document: a description of a dense script is cut to its share of the tokens, and
// the comments are paged beside it.
TEST(AnswerTokens, AnIssueDocumentFitsTheTokens) {
    core::Issue described;
    described.key = "P-1";
    described.title = "T";
    described.state = "open";
    described.source = "jira";
    described.description = rare_cjk(3, 30'000);
    O::IssueDocument alone{described};
    // Present but empty relations, set before the copy below so that both documents have them.
    alone.relations = core::IssueRelations{};
    O::IssueDocument with_comments = alone;
    std::vector<core::Comment> comments(60);
    for (std::uint64_t i = 0; i < comments.size(); ++i) {
        comments[i].id = "c" + std::to_string(i);
        comments[i].body = emoji(i, 200);
    }
    with_comments.comments = comments;
    // Both documents are wrapped in `O` so that the two pairs have one type, as the braced list
    // requires.
    for (const auto& [name, output] :
         {std::pair{"alone", O(alone)}, std::pair{"with comments", O(with_comments)}}) {
        SCOPED_TRACE(name);
        const std::string text = answer(output);
        EXPECT_LE(o200k(text), k_ceiling);
        EXPECT_LE(cl100k(text), k_ceiling);
        // Expected in both cases: the description is too long by itself, so its cut must be
        // announced whether or not comments share the answer.
        EXPECT_NE(text.find("Cut by budget: the description shows "), std::string::npos);
    }
}

// A budget given in bytes with no token limit is held in bytes, as before.
TEST(AnswerTokens, ABudgetInBytesAloneKeepsItsMeaning) {
    const ScriptCase forest = full_budget_answers().front();
    answer::FormatOptions bytes;
    // Turns off the token limit alone; `budget_chars` keeps its default, which the checks below
    // read back instead of repeating a number.
    bytes.budget_tokens = 0;
    const std::string text = answer(forest.output, std::nullopt, bytes);
    EXPECT_LE(text.size(), bytes.budget_chars);
    // The answer must fill more than nine tenths of the byte budget. Multiplying before dividing
    // keeps the integer division from rounding early.
    EXPECT_GT(text.size(), bytes.budget_chars * 9 / 10);
    // The proof that bytes alone decide here: an answer still held to the token limit could not
    // count more than 20,000.
    EXPECT_GT(o200k(text), k_ceiling);
}

} // namespace
} // namespace answer_tokens_test
} // namespace tavrel::executor

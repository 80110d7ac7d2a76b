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
#include "pipeline/tokens.hpp"

namespace tavrel::executor {
namespace answer_tokens_test {
namespace {

using O = ToolOutput;
using pipeline::TokenizerKind;

constexpr std::uint64_t k_ceiling = 20'000;

std::string answer(const ToolOutput& output, std::optional<std::uint64_t> chunk = std::nullopt,
                   const pipeline::FormatOptions& base = {}) {
    pipeline::FormatOptions options = base;
    options.chunk = chunk;
    auto text = format_tool_output(output, &options);
    EXPECT_TRUE(text) << text.error().to_string();
    return text ? *text : std::string();
}

std::uint64_t o200k(const std::string& text) {
    return pipeline::count_tokens(TokenizerKind::o200k_base, text);
}
std::uint64_t cl100k(const std::string& text) {
    return pipeline::count_tokens(TokenizerKind::cl100k_base, text);
}

// UTF-8 of one code point.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Characters of the CJK extension planes, which both vocabularies split into byte tokens.
std::string rare_cjk(std::uint64_t seed, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += utf8(static_cast<char32_t>(0x20000 + (seed * 131 + i * 97) % 0xA000));
    return out;
}

std::string emoji(std::uint64_t seed, std::size_t count) {
    static const char* const k_emoji[] = {
        "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB", // woman technologist
        "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88",     // rainbow flag
        "\xF0\x9F\x9A\x80",                                             // rocket
        "\xF0\x9F\xA7\x91\xF0\x9F\x8F\xBF\xE2\x80\x8D\xF0\x9F\x94\xA7", // mechanic
        "\xF0\x9F\xA6\x84",                                             // unicorn
        "\xE2\x9C\x85",                                                 // check mark
    };
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += k_emoji[(seed + i * 5) % std::size(k_emoji)];
    return out;
}

// A comment as people write them about a build: words, numbers, paths and identifiers.
std::string prose(std::uint64_t seed, std::size_t sentences) {
    static const char* const k_parts[] = {"Reran job",
                                          "on runner",
                                          "after the cache restore of",
                                          "failed with exit code",
                                          "see build",
                                          "the flaky test in",
                                          "times out at",
                                          "retrying with",
                                          "bumped timeout",
                                          "bisected to commit",
                                          "reverted in",
                                          "still reproduces on"};
    std::string out;
    for (std::size_t i = 0; i < sentences; ++i) {
        const std::uint64_t n = seed * 7919 + i * 104'729;
        out += i == 0 ? "" : " ";
        out += k_parts[n % std::size(k_parts)];
        out += " #" + std::to_string(40'000 + n % 9973) + " (runner-" + std::to_string(n % 97) +
               "x" + std::to_string(n % 13) + ") src/core/mod_" + std::to_string(n % 311) +
               ".cpp:" + std::to_string(n % 887) + ", " + std::to_string(n % 60) + "." +
               std::to_string(n % 1000) + "s;";
    }
    return out;
}

core::Pagination more_by_offset(std::uint32_t listed) {
    core::Pagination page;
    page.limit = listed;
    page.has_more = true;
    page.next_offset = listed;
    return page;
}

core::Pagination more_by_cursor(std::uint32_t listed) {
    core::Pagination page;
    page.limit = listed;
    page.has_more = true;
    page.next_cursor = "bmV4dF9wYWdlOjQwMA==";
    return page;
}

struct ScriptCase {
    std::string name;
    ToolOutput output;
    // Where the answer ends when the provider said more exist; empty for none.
    std::string more;
};

std::vector<ScriptCase> full_budget_answers() {
    std::vector<ScriptCase> cases;
    // JSON: a Structure forest, epics with their stories under them.
    core::StructureForest forest;
    forest.structure_id = 7;
    for (std::uint64_t epic = 0; epic < 200; ++epic) {
        core::ForestNode node{8'000'000 + epic * 7919, "PROJ-" + std::to_string(10'000 + epic),
                              "issue"};
        for (std::uint64_t story = 0; story < 12; ++story)
            node.children.push_back(
                core::ForestNode{9'000'000 + epic * 104'729 + story * 613,
                                 "PROJ-" + std::to_string(20'000 + epic * 13 + story), "issue"});
        forest.tree.push_back(std::move(node));
    }
    cases.push_back({"json forest", O::StructureForest{forest}, ""});

    std::vector<core::Comment> comments(400);
    for (std::uint64_t i = 0; i < comments.size(); ++i) {
        comments[i].id = "c" + std::to_string(i);
        comments[i].body = prose(i, 6);
    }
    cases.push_back({"ascii prose comments",
                     O::Comments(comments, ListMeta{std::nullopt, more_by_offset(400)}),
                     "More comments exist"});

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
    static const std::regex header(R"((^|\n)\[chunks\] \d+/\d+ .* in (\d+) chunks:)");
    std::smatch m;
    if (!std::regex_search(first, m, header))
        return 1;
    return std::stoull(m[2].str());
}

TEST(AnswerTokens, AFullBudgetAnswerFitsWhatAgentsTakeWholeInEveryScript) {
    for (const ScriptCase& c : full_budget_answers()) {
        SCOPED_TRACE(c.name);
        pipeline::FormatOptions unlimited;
        unlimited.budget_chars = 0;
        ASSERT_GT(o200k(answer(c.output, std::nullopt, unlimited)), 2 * k_ceiling);

        const std::string first = answer(c.output);
        const std::uint64_t chunks = chunk_count(first);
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
                const std::size_t line = text.rfind("\n\n");
                ASSERT_NE(line, std::string::npos);
                EXPECT_EQ(text.substr(line + 2, c.more.size()), c.more);
            }
        }
    }
}

// One text no list holds, cut: the cut and its notice within the tokens too.
TEST(AnswerTokens, ACutTextFitsTheTokensWithItsNotice) {
    const std::string cut = answer(O::Text{rare_cjk(1, 40'000)});
    EXPECT_LE(o200k(cut), k_ceiling);
    EXPECT_LE(cl100k(cut), k_ceiling);
    EXPECT_NE(cut.find("Cut by budget"), std::string::npos);
    core::JobLogOutput log{"9", "full", "", 0};
    for (int i = 0; i < 3000; ++i)
        log.content += (i > 0 ? "\n" : "") + emoji(static_cast<std::uint64_t>(i), 8);
    const std::string lines = answer(O::JobLog{log});
    EXPECT_LE(o200k(lines), k_ceiling);
    EXPECT_LE(cl100k(lines), k_ceiling);
    EXPECT_NE(lines.find("use `offset` and `limit` to read the rest"), std::string::npos);
}

// A downloaded file's base64 text of random bytes counts near a token a character: its pages fit
// the tokens, and still join to the whole.
TEST(AnswerTokens, ADownloadIsPagedWithinTheTokens) {
    static constexpr char k_alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data;
    std::uint64_t state = 12345;
    for (int i = 0; i < 120'000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        data += k_alphabet[(state >> 33) % 64];
    }
    const O::AssetDownload download{"a1", 90'000, std::nullopt, data, false};
    const std::string first = answer(download);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, std::regex(R"(Chunk 1/(\d+): base64 characters)")));
    const std::uint64_t chunks = std::stoull(m[1].str());
    std::string joined;
    for (std::uint64_t k = 1; k <= chunks; ++k) {
        SCOPED_TRACE(k);
        const std::string text = k == 1 ? first : answer(download, k);
        EXPECT_LE(o200k(text), k_ceiling);
        EXPECT_LE(cl100k(text), k_ceiling);
        const std::size_t end = text.find("\n}");
        ASSERT_NE(end, std::string::npos);
        auto document = codec::json::parse(text.substr(0, end + 2));
        ASSERT_TRUE(document);
        joined += document->find("data")->as_string();
    }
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
    O::Issue alone{described};
    alone.relations = core::IssueRelations{};
    O::Issue with_comments = alone;
    std::vector<core::Comment> comments(60);
    for (std::uint64_t i = 0; i < comments.size(); ++i) {
        comments[i].id = "c" + std::to_string(i);
        comments[i].body = emoji(i, 200);
    }
    with_comments.comments = comments;
    for (const auto& [name, output] :
         {std::pair{"alone", O(alone)}, std::pair{"with comments", O(with_comments)}}) {
        SCOPED_TRACE(name);
        const std::string text = answer(output);
        EXPECT_LE(o200k(text), k_ceiling);
        EXPECT_LE(cl100k(text), k_ceiling);
        EXPECT_NE(text.find("Cut by budget: the description shows "), std::string::npos);
    }
}

// A budget given in bytes with no token limit is held in bytes, as before.
TEST(AnswerTokens, ABudgetInBytesAloneKeepsItsMeaning) {
    const ScriptCase forest = full_budget_answers().front();
    pipeline::FormatOptions bytes;
    bytes.budget_tokens = 0;
    const std::string text = answer(forest.output, std::nullopt, bytes);
    EXPECT_LE(text.size(), bytes.budget_chars);
    EXPECT_GT(text.size(), bytes.budget_chars * 9 / 10);
    EXPECT_GT(o200k(text), k_ceiling);
}

} // namespace
} // namespace answer_tokens_test
} // namespace tavrel::executor

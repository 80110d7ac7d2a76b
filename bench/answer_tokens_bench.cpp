// Full-budget answers in four scripts against the token limit agents' hosts take whole: a
// Structure forest (JSON), a comment list (ASCII prose with numbers and paths), chat messages of
// rare CJK characters and issues written in emoji, each well over the default budget, answered
// at the default settings as the server answers them, first answer and second chunk.
//
// Prints per case:
//   ANSWER_O200K_<case>    the larger o200k count of the two answers
//   ANSWER_CL100K_<case>   the larger cl100k count of the two answers
//   ANSWER_BYTES_<case>    the longer of the two answers
//   ANSWER_MS_<case>       wall time of the two answers, the best of three runs
//   ANSWER_PEAK_MB_<case>  the most heap the two answers held beyond their list
// each with its limit, and a PASS or FAIL line per case: both counts at most 20,000, within the
// time and the heap below.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/structure.hpp"
#include "executor/format_output.hpp"
#include "heap_count.hpp"
#include "pipeline/tokens.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrel::executor::ListMeta;
using tavrel::executor::ToolOutput;
using tavrel::pipeline::TokenizerKind;

constexpr std::uint64_t k_limit_tokens = 20'000;
// Two answers of a list of a few hundred thousand bytes each, every later chunk planned and
// counted.
constexpr double k_limit_ms = 2'000;
// The renderings of such a list, their token counts and the plans of its chunks: a few megabytes.
constexpr double k_limit_mb = 16;

std::string utf8(char32_t c) {
    std::string out;
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

tavrel::core::Pagination more(std::uint32_t listed) {
    tavrel::core::Pagination page;
    page.limit = listed;
    page.has_more = true;
    page.next_offset = listed;
    page.next_cursor = "bmV4dF9wYWdlOjQwMA==";
    return page;
}

ToolOutput json_forest() {
    tavrel::core::StructureForest forest;
    forest.structure_id = 7;
    for (std::uint64_t epic = 0; epic < 400; ++epic) {
        tavrel::core::ForestNode node{8'000'000 + epic * 7919,
                                      "PROJ-" + std::to_string(10'000 + epic), "issue"};
        for (std::uint64_t story = 0; story < 12; ++story)
            node.children.push_back(tavrel::core::ForestNode{
                9'000'000 + epic * 104'729 + story * 613,
                "PROJ-" + std::to_string(20'000 + epic * 13 + story), "issue"});
        forest.tree.push_back(std::move(node));
    }
    return ToolOutput::StructureForest{std::move(forest)};
}

ToolOutput prose_comments() {
    static const char* const k_parts[] = {"Reran job",
                                          "on runner",
                                          "after the cache restore of",
                                          "failed with exit code",
                                          "see build",
                                          "the flaky test in",
                                          "times out at"};
    std::vector<tavrel::core::Comment> comments(800);
    for (std::uint64_t i = 0; i < comments.size(); ++i) {
        comments[i].id = "c" + std::to_string(i);
        for (std::uint64_t s = 0; s < 6; ++s) {
            const std::uint64_t n = i * 7919 + s * 104'729;
            comments[i].body += std::string(k_parts[n % std::size(k_parts)]) + " #" +
                                std::to_string(40'000 + n % 9973) + " src/core/mod_" +
                                std::to_string(n % 311) + ".cpp:" + std::to_string(n % 887) + "; ";
        }
    }
    return ToolOutput::Comments(std::move(comments), ListMeta{std::nullopt, more(800)});
}

ToolOutput cjk_messages() {
    std::vector<tavrel::core::ChatMessage> messages(800);
    for (std::uint64_t i = 0; i < messages.size(); ++i) {
        messages[i].id = "m" + std::to_string(i);
        messages[i].chat_id = "C1";
        messages[i].author_name = "Ana";
        messages[i].timestamp = "1700000000." + std::to_string(i);
        for (std::uint64_t k = 0; k < 120; ++k)
            messages[i].text += utf8(static_cast<char32_t>(0x20000 + (i * 131 + k * 97) % 0xA000));
    }
    return ToolOutput::Messages(std::move(messages), ListMeta{std::nullopt, more(800)});
}

ToolOutput emoji_issues() {
    static const char* const k_emoji[] = {
        "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB",
        "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88", "\xF0\x9F\x9A\x80",
        "\xF0\x9F\xA7\x91\xF0\x9F\x8F\xBF\xE2\x80\x8D\xF0\x9F\x94\xA7", "\xF0\x9F\xA6\x84"};
    std::vector<tavrel::core::Issue> issues(600);
    for (std::uint64_t i = 0; i < issues.size(); ++i) {
        issues[i].key = "PROJ-" + std::to_string(i + 1);
        issues[i].state = "open";
        issues[i].source = "jira";
        std::string text;
        for (std::uint64_t k = 0; k < 60; ++k)
            text += k_emoji[(i + k * 3) % std::size(k_emoji)];
        issues[i].title = text.substr(0, 40);
        issues[i].description = std::move(text);
    }
    return ToolOutput::Issues(std::move(issues), ListMeta{std::nullopt, more(600)});
}

struct Case {
    const char* name;
    ToolOutput (*make)();
};

} // namespace

int main() {
    const Case cases[] = {{"JSON", &json_forest},
                          {"PROSE", &prose_comments},
                          {"CJK", &cjk_messages},
                          {"EMOJI", &emoji_issues}};
    int failed = 0;
    for (const Case& c : cases) {
        const ToolOutput output = c.make();
        std::uint64_t o200k = 0;
        std::uint64_t cl100k = 0;
        std::size_t bytes = 0;
        double best_ms = 0;
        double peak_mb = 0;
        for (int run = 0; run < 3; ++run) {
            const std::int64_t heap_before = tavrel::bench::reset_heap_peak();
            const auto start = Clock::now();
            std::vector<std::string> answers;
            for (std::uint64_t chunk : {1u, 2u}) {
                tavrel::pipeline::FormatOptions options;
                options.chunk = chunk;
                auto answer = tavrel::executor::format_tool_output(output, &options);
                if (!answer) {
                    std::fprintf(stderr, "%s: %s\n", c.name, answer.error().to_string().c_str());
                    return 1;
                }
                answers.push_back(std::move(*answer));
            }
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            best_ms = run == 0 ? ms : std::min(best_ms, ms);
            peak_mb =
                std::max(peak_mb, static_cast<double>(tavrel::bench::heap_peak() - heap_before) /
                                      (1024.0 * 1024.0));
            for (const std::string& text : answers) {
                o200k = std::max(o200k,
                                 tavrel::pipeline::count_tokens(TokenizerKind::o200k_base, text));
                cl100k = std::max(cl100k,
                                  tavrel::pipeline::count_tokens(TokenizerKind::cl100k_base, text));
                bytes = std::max(bytes, text.size());
            }
        }
        std::printf("answer %s: %zu bytes, %llu o200k, %llu cl100k tokens, %.0f ms\n", c.name,
                    bytes, static_cast<unsigned long long>(o200k),
                    static_cast<unsigned long long>(cl100k), best_ms);
        std::printf("ANSWER_O200K_%s %llu (limit %llu)\n", c.name,
                    static_cast<unsigned long long>(o200k),
                    static_cast<unsigned long long>(k_limit_tokens));
        std::printf("ANSWER_CL100K_%s %llu (limit %llu)\n", c.name,
                    static_cast<unsigned long long>(cl100k),
                    static_cast<unsigned long long>(k_limit_tokens));
        std::printf("ANSWER_BYTES_%s %zu\n", c.name, bytes);
        std::printf("ANSWER_MS_%s %.0f (limit %.0f)\n", c.name, best_ms, k_limit_ms);
        std::printf("ANSWER_PEAK_MB_%s %.1f (limit %.0f)\n", c.name, peak_mb, k_limit_mb);
        const bool ok = o200k <= k_limit_tokens && cl100k <= k_limit_tokens &&
                        best_ms < k_limit_ms && peak_mb <= k_limit_mb;
        failed += ok ? 0 : 1;
        std::printf("%s answer %s within %llu tokens by both counts, %.0f ms and %.0f MB\n",
                    ok ? "PASS" : "FAIL", c.name, static_cast<unsigned long long>(k_limit_tokens),
                    k_limit_ms, k_limit_mb);
    }
    return failed == 0 ? 0 : 1;
}

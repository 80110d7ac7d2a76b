// Full-budget answers in four scripts against the token limit agents' hosts take whole: a
// Structure forest (JSON), a comment list (ASCII prose with numbers and paths), chat messages of
// rare CJK characters and issues written in emoji, each well over the default budget. Each is the
// text of the server's tools/call answer as an agent receives it: the request handled as the
// server loop hands it on (the tool's own handler, the default budget, the session pipeline),
// the providers answering with these lists; first answer and second chunk.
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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/structure.hpp"
#include "heap_count.hpp"
#include "log/log.hpp"
#include "support/fake_providers.hpp"
#include "support/script_texts.hpp"
#include "tokens/tokens.hpp"
#include "tool_call_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace core = tavrel::core;
using tavrel::tokens::TokenizerKind;

constexpr std::uint64_t k_limit_tokens = 20'000;
// Two answers of a list of a few hundred thousand bytes each, every later chunk planned and
// counted.
constexpr double k_limit_ms = 2'000;
// The renderings of such a list, their token counts and the plans of its chunks: a few megabytes.
constexpr double k_limit_mb = 16;

core::Pagination more(std::uint32_t listed) {
    core::Pagination page;
    page.limit = listed;
    page.has_more = true;
    page.next_offset = listed;
    page.next_cursor = "bmV4dF9wYWdlOjQwMA==";
    return page;
}

core::StructureForest json_forest() {
    return tavrel::testing::epics_and_stories(400);
}

core::ProviderResult<core::Comment> prose_comments() {
    core::ProviderResult<core::Comment> comments;
    comments.items.resize(800);
    for (std::uint64_t i = 0; i < comments.items.size(); ++i) {
        comments.items[i].id = "c" + std::to_string(i);
        comments.items[i].body = tavrel::testing::prose(i, 6);
    }
    comments.pagination = more(800);
    return comments;
}

core::ProviderResult<core::ChatMessage> cjk_messages() {
    core::ProviderResult<core::ChatMessage> messages;
    messages.items.resize(800);
    for (std::uint64_t i = 0; i < messages.items.size(); ++i) {
        core::ChatMessage& message = messages.items[i];
        message.id = "m" + std::to_string(i);
        message.chat_id = "C1";
        message.author_name = "Ana";
        message.timestamp = "1700000000." + std::to_string(i);
        message.text = tavrel::testing::rare_cjk(i, 120);
    }
    messages.pagination = more(800);
    return messages;
}

core::ProviderResult<core::Issue> emoji_issues() {
    core::ProviderResult<core::Issue> issues;
    issues.items.resize(600);
    for (std::uint64_t i = 0; i < issues.items.size(); ++i) {
        core::Issue& issue = issues.items[i];
        issue.key = "PROJ-" + std::to_string(i + 1);
        issue.state = "open";
        issue.source = "jira";
        issue.title = tavrel::testing::emoji(i, 6);
        issue.description = tavrel::testing::emoji(i, 60);
    }
    issues.pagination = more(600);
    return issues;
}

// A server whose providers answer these lists.
struct Server : tavrel::bench::ToolCallServer {
    Server() {
        auto jira = std::make_shared<tavrel::testing::FakeProvider>("jira");
        jira->script.answer("get_structure_forest", json_forest());
        jira->script.answer("get_comments", prose_comments());
        jira->script.answer("get_issues", emoji_issues());
        auto slack = std::make_shared<tavrel::testing::FakeMessenger>();
        slack->script.answer("get_messages", cjk_messages());
        registry.add_provider("default", jira);
        registry.add_messenger("default", slack);
    }
};

struct Case {
    const char* name;
    const char* tool;
    // The tool's arguments without the chunk asked for.
    const char* arguments;
};

// The arguments with `"chunk": n` added (the first answer without one).
std::string with_chunk(const std::string& arguments, std::uint64_t chunk) {
    if (chunk == 1)
        return arguments;
    const std::string rest = arguments.substr(1);
    return R"({"chunk":)" + std::to_string(chunk) + (rest == "}" ? "" : ",") + rest;
}

} // namespace

int main() {
    const Case cases[] = {{"JSON", "get_structure_forest", R"({"structureId":7})"},
                          {"PROSE", "get_issue_comments", R"({"key":"PROJ-1"})"},
                          {"CJK", "get_chat_messages", R"({"chat_id":"C1"})"},
                          {"EMOJI", "get_issues", "{}"}};
    // The server's log of each call is no part of the figures.
    const tavrel::log::Capture quiet;
    int failed = 0;
    for (const Case& c : cases) {
        std::uint64_t o200k = 0;
        std::uint64_t cl100k = 0;
        std::size_t bytes = 0;
        double best_ms = 0;
        double peak_mb = 0;
        for (int run = 0; run < 3; ++run) {
            // A session of its own each run: a repeated answer would be a reference.
            Server server;
            const std::int64_t heap_before = tavrel::bench::reset_heap_peak();
            const auto start = Clock::now();
            std::vector<std::string> answers;
            for (std::uint64_t chunk : {1u, 2u}) {
                auto answer = server.call(c.tool, with_chunk(c.arguments, chunk));
                if (!answer)
                    return 1;
                answers.push_back(std::move(*answer));
            }
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            best_ms = run == 0 ? ms : std::min(best_ms, ms);
            peak_mb =
                std::max(peak_mb, static_cast<double>(tavrel::bench::heap_peak() - heap_before) /
                                      (1024.0 * 1024.0));
            for (const std::string& text : answers) {
                o200k =
                    std::max(o200k, tavrel::tokens::count_tokens(TokenizerKind::o200k_base, text));
                cl100k = std::max(cl100k,
                                  tavrel::tokens::count_tokens(TokenizerKind::cl100k_base, text));
                bytes = std::max(bytes, text.size());
            }
        }
        std::printf("answer %s (%s): %zu bytes, %llu o200k, %llu cl100k tokens, %.0f ms\n", c.name,
                    c.tool, bytes, static_cast<unsigned long long>(o200k),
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

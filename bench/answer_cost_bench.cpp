// What fitting an answer costs beside the answer: a Slack reply of 7,000 messages each one
// 2,000-character word (every word a long piece for the byte-pair merge, 14 MB) against the same
// number of messages of 2,000 characters of prose, each the first answer of a tools/call through
// the server with the default budget, its providers the test fakes of tests/support.
//
// Then an ordinary call: 30 issues of a few sentences each through the same server, and the
// share of its time that counting tokens takes, found as what the answer's rendering costs with
// the default token limit beyond the same rendering under its byte limit alone.
//
// Prints, each figure with its limit:
//   ANSWER_COST_MS_WORDS   wall time of the words' answer (the best of two runs)
//   ANSWER_COST_MS_PROSE   wall time of the prose's answer (the best of two runs)
//   RATIO answer_words_vs_prose  the first over the second
//   ANSWER_COST_COUNT_SHARE_ISSUES  percent of the 30-issue call spent counting (best runs)
// and a PASS or FAIL line for each: the words' answer within twice the prose's, the counting
// under 5% of the ordinary call.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "answer/format_options.hpp"
#include "executor/format_output.hpp"
#include "executor/tool_output.hpp"
#include "log/log.hpp"
#include "support/fake_providers.hpp"
#include "support/script_texts.hpp"
#include "tokens/tokens.hpp"
#include "tool_call_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace core = tavrel::core;

constexpr std::uint64_t k_messages = 7'000;
constexpr std::size_t k_message_bytes = 2'000;
constexpr double k_limit_ratio = 2.0;
constexpr std::uint64_t k_issues = 30;
constexpr double k_limit_share = 5.0;
constexpr int k_ordinary_runs = 30;

// One word of lowercase letters, apart for every seed.
std::string word(std::uint64_t seed) {
    std::string out(k_message_bytes, 'a');
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    for (char& c : out) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = static_cast<char>('a' + (state >> 33) % 26);
    }
    return out;
}

std::string prose_of_size(std::uint64_t seed) {
    std::string out;
    while (out.size() < k_message_bytes)
        out += tavrel::testing::prose(seed++, 4) + " ";
    out.resize(k_message_bytes);
    return out;
}

core::ProviderResult<core::ChatMessage> messages(std::string (*text)(std::uint64_t)) {
    core::ProviderResult<core::ChatMessage> out;
    out.items.resize(k_messages);
    for (std::uint64_t i = 0; i < k_messages; ++i) {
        core::ChatMessage& message = out.items[i];
        message.id = "m" + std::to_string(i);
        message.chat_id = "C1";
        message.author_name = "Ana";
        message.timestamp = "1700000000." + std::to_string(i);
        message.text = text(i);
    }
    return out;
}

// The best of two first answers, each from a session of its own (a repeated answer would be a
// reference), with `first` the time of the first: the counts of long pieces a thread keeps from
// the first answer serve the second.
double answer_ms(std::string (*text)(std::uint64_t), std::size_t& bytes, double& first) {
    const auto list = messages(text);
    double best = 0;
    for (int run = 0; run < 2; ++run) {
        tavrel::bench::ToolCallServer server;
        auto slack = std::make_shared<tavrel::testing::FakeMessenger>();
        slack->script.answer("get_messages", list);
        server.registry.add_messenger("default", slack);
        const auto start = Clock::now();
        auto answer = server.call("get_chat_messages", R"({"chat_id":"C1"})");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!answer)
            return -1;
        bytes = answer->size();
        if (run == 0)
            first = ms;
        best = run == 0 ? ms : std::min(best, ms);
    }
    return best;
}

// Issues as a tracker lists them: a title, a description of a dozen sentences of words, numbers
// and paths, labels, people and dates.
core::ProviderResult<core::Issue> ordinary_issues() {
    core::ProviderResult<core::Issue> out;
    out.items.resize(k_issues);
    for (std::uint64_t i = 0; i < k_issues; ++i) {
        core::Issue& issue = out.items[i];
        issue.key = "PROJ-" + std::to_string(i + 1);
        issue.title = tavrel::testing::prose(i, 1);
        issue.description = tavrel::testing::prose(i + 100, 12);
        issue.state = i % 3 == 0 ? "closed" : "open";
        issue.source = "jira";
        issue.priority = "Medium";
        issue.labels = {"backend", "ci"};
        issue.author = core::User{"u" + std::to_string(i % 7), "dev" + std::to_string(i % 7),
                                  "Developer " + std::to_string(i % 7), std::nullopt, std::nullopt};
        issue.url = "https://jira.example.com/browse/" + issue.key;
        issue.created_at = "2026-03-0" + std::to_string(1 + i % 9) + "T10:00:00Z";
        issue.updated_at = "2026-04-1" + std::to_string(i % 10) + "T12:30:00Z";
    }
    return out;
}

template <class Run> double best_ms(Run run) {
    double best = 0;
    for (int i = 0; i < k_ordinary_runs; ++i) {
        const auto start = Clock::now();
        if (!run())
            return -1;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        best = i == 0 ? ms : std::min(best, ms);
    }
    return best;
}

struct Share {
    double call_ms = -1;
    double counting_ms = 0;
};

// The 30-issue call through the server, each run a session of its own, and the answer rendered
// with and without the token limit.
Share ordinary_share() {
    const auto list = ordinary_issues();
    Share share;
    share.call_ms = best_ms([&] {
        tavrel::bench::ToolCallServer server;
        auto jira = std::make_shared<tavrel::testing::FakeProvider>("jira");
        jira->script.answer("get_issues", list);
        server.registry.add_provider("default", jira);
        return server.call("get_issues", "{}").has_value();
    });
    const auto render_ms = [&](std::uint64_t budget_tokens) {
        tavrel::answer::FormatOptions options;
        options.budget_tokens = budget_tokens;
        return best_ms([&] {
            return tavrel::executor::format_tool_output(tavrel::executor::ToolOutput::Issues{list},
                                                        &options)
                .has_value();
        });
    };
    const double with_tokens = render_ms(tavrel::answer::k_default_budget_tokens);
    const double bytes_only = render_ms(0);
    share.counting_ms = std::max(0.0, with_tokens - bytes_only);
    return share;
}

} // namespace

int main() {
    // The server's log of each call is no part of the figures; the vocabularies load before.
    const tavrel::log::Capture quiet;
    tavrel::tokens::load_vocabularies();
    std::size_t words_bytes = 0;
    std::size_t prose_bytes = 0;
    double words_first = 0;
    double prose_first = 0;
    const double words = answer_ms(&word, words_bytes, words_first);
    const double prose = answer_ms(&prose_of_size, prose_bytes, prose_first);
    if (words < 0 || prose < 0)
        return 1;
    const double ratio = words / std::max(prose, 1.0);
    std::printf("answer of %llu messages of %zu bytes: words %.0f ms (%zu bytes, first run %.0f "
                "ms), prose %.0f ms (%zu bytes, first run %.0f ms)\n",
                static_cast<unsigned long long>(k_messages), k_message_bytes, words, words_bytes,
                words_first, prose, prose_bytes, prose_first);
    std::printf("ANSWER_COST_MS_WORDS %.0f\n", words);
    std::printf("ANSWER_COST_MS_PROSE %.0f\n", prose);
    std::printf("RATIO answer_words_vs_prose %.2f (limit %.2f)\n", ratio, k_limit_ratio);
    const bool ok = ratio <= k_limit_ratio;
    std::printf("%s answer of long words within %.0f times the prose's time\n",
                ok ? "PASS" : "FAIL", k_limit_ratio);

    const Share share = ordinary_share();
    if (share.call_ms < 0)
        return 1;
    const double percent = 100.0 * share.counting_ms / std::max(share.call_ms, 1e-3);
    std::printf("call of %llu issues: %.3f ms, counting %.3f ms\n",
                static_cast<unsigned long long>(k_issues), share.call_ms, share.counting_ms);
    std::printf("ANSWER_COST_COUNT_SHARE_ISSUES %.1f (limit %.1f)\n", percent, k_limit_share);
    const bool counted_ok = percent < k_limit_share;
    std::printf("%s counting under %.0f%% of an ordinary call\n", counted_ok ? "PASS" : "FAIL",
                k_limit_share);
    return ok && counted_ok ? 0 : 1;
}

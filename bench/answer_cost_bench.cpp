// What fitting an answer costs beside the answer: a Slack reply of 7,000 messages each one
// 2,000-character word (every word a long piece for the byte-pair merge, 14 MB) against the same
// number of messages of 2,000 characters of prose, each the first answer of a tools/call through
// the server with the default budget, its providers the test fakes of tests/support.
//
// Prints, each figure with its limit:
//   ANSWER_COST_MS_WORDS   wall time of the words' answer (the best of two runs)
//   ANSWER_COST_MS_PROSE   wall time of the prose's answer (the best of two runs)
//   RATIO answer_words_vs_prose  the first over the second
// and a PASS or FAIL line: the words' answer within twice the prose's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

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
// reference).
double answer_ms(std::string (*text)(std::uint64_t), std::size_t& bytes) {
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
        best = run == 0 ? ms : std::min(best, ms);
    }
    return best;
}

} // namespace

int main() {
    // The server's log of each call is no part of the figures; the vocabularies load before.
    const tavrel::log::Capture quiet;
    tavrel::tokens::load_vocabularies();
    std::size_t words_bytes = 0;
    std::size_t prose_bytes = 0;
    const double words = answer_ms(&word, words_bytes);
    const double prose = answer_ms(&prose_of_size, prose_bytes);
    if (words < 0 || prose < 0)
        return 1;
    const double ratio = words / std::max(prose, 1.0);
    std::printf("answer of %llu messages of %zu bytes: words %.0f ms (%zu bytes), prose %.0f ms "
                "(%zu bytes)\n",
                static_cast<unsigned long long>(k_messages), k_message_bytes, words, words_bytes,
                prose, prose_bytes);
    std::printf("ANSWER_COST_MS_WORDS %.0f\n", words);
    std::printf("ANSWER_COST_MS_PROSE %.0f\n", prose);
    std::printf("RATIO answer_words_vs_prose %.2f (limit %.2f)\n", ratio, k_limit_ratio);
    const bool ok = ratio <= k_limit_ratio;
    std::printf("%s answer of long words within %.0f times the prose's time\n",
                ok ? "PASS" : "FAIL", k_limit_ratio);
    return ok ? 0 : 1;
}

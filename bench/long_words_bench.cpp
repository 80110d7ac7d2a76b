// What one long piece costs the byte-pair merge: words of 2,000 random lowercase letters (each
// word one piece, with no break for the split to make), counted cold by each vocabulary alone,
// every word one the process has not counted before (a count kept of a long piece would answer
// it otherwise).
//
// Prints, for each vocabulary, the best of five rounds of 2,000 words (4 MB) each:
//   LONG_WORDS_MBS_<vocabulary>  10^6 bytes a second of this thread's processor time
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "tokens/bpe.hpp"

namespace {

using tavrel::tokens::Encoding;

constexpr std::size_t k_word_letters = 2000;
constexpr std::size_t k_words = 2000;
constexpr int k_rounds = 5;

// A generator of its own, so that every round's texts differ from every earlier one's.
struct Random {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::uint32_t below(std::uint32_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>((state >> 33) % bound);
    }
    char letter() { return static_cast<char>('a' + below(26)); }
};

std::vector<std::string> long_words(Random& random) {
    std::vector<std::string> words(k_words);
    for (std::string& w : words)
        for (std::size_t i = 0; i < k_word_letters; ++i)
            w += random.letter();
    return words;
}

// The best rate of the rounds, in 10^6 bytes a second of this thread's processor time (a busy
// machine stretches the wall time, not that).
double best_rate(Encoding encoding, Random& random, std::size_t& sink) {
    double best = 0;
    for (int round = 0; round < k_rounds; ++round) {
        const std::vector<std::string> texts = long_words(random);
        std::size_t bytes = 0;
        const auto start = tavrel::platform::thread_processor_time();
        for (const std::string& t : texts) {
            sink += tavrel::tokens::count_tokens(encoding, t);
            bytes += t.size();
        }
        const std::chrono::duration<double> seconds =
            tavrel::platform::thread_processor_time() - start;
        best = std::max(best, static_cast<double>(bytes) / seconds.count() / 1e6);
    }
    return best;
}

} // namespace

int main() {
    struct Named {
        Encoding encoding;
        const char* name;
    };
    std::size_t sink = 0;
    Random random;
    for (const Named e :
         {Named{Encoding::cl100k_base, "CL100K"}, Named{Encoding::o200k_base, "O200K"}}) {
        if (!tavrel::tokens::load_error(e.encoding).empty()) {
            std::printf("FAIL the %s vocabulary did not load\n", e.name);
            return 1;
        }
        std::printf("LONG_WORDS_MBS_%s %.1f\n", e.name, best_rate(e.encoding, random, sink));
    }
    if (sink == 0)
        std::printf("FAIL nothing was counted\n");
    return 0;
}

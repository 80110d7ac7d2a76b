// The Slack form body against Node's URLSearchParams on hand-picked and generated texts.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/json.hpp"
#include "providers/slack/web_api.hpp"
#include "support/paths.hpp"

namespace tavrel::providers::slack {
namespace form_parity_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;

// Encodes one code point by hand: the lead byte gives the length and each following byte carries
// six bits. U+00E9 becomes C3 A9. Surrogates (D800 to DFFF) are not checked for, so callers must
// not pass them.
std::string utf8_of(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // Three bytes, split 4 + 6 + 6 bits: U+65E5 gives E6 97 A5.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // Four bytes, split 3 + 6 + 6 + 6 bits: U+1F680 gives F0 9F 9A 80.
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Texts drawn mostly from ASCII (every punctuation mark included), with some accented letters,
// CJK, emoji and controls; a fixed seed keeps a failure reproducible.
std::vector<Params> generated_cases() {
    std::mt19937 random(19);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> range(0, 9);
    const auto code_point = [&]() -> char32_t {
        // Four draws in ten go to the special ranges and six to the default. None of the ranges
        // touches the surrogates, so the text is valid UTF-8 and can pass through JSON unchanged.
        switch (range(random)) {
        case 0:
            return std::uniform_int_distribution<char32_t>(0x00, 0x1F)(random);
        case 1:
            return std::uniform_int_distribution<char32_t>(0x80, 0x7FF)(random);
        case 2:
            return std::uniform_int_distribution<char32_t>(0x4E00, 0x9FFF)(random);
        case 3:
            return std::uniform_int_distribution<char32_t>(0x1F300, 0x1FAFF)(random);
        default:
            return std::uniform_int_distribution<char32_t>(0x20, 0x7F)(random);
        }
    };
    const auto text = [&] {
        std::string out;
        // The length may be 0, so empty names and empty values are among the cases.
        for (int i = length(random); i > 0; --i)
            out += utf8_of(code_point());
        return out;
    };
    std::vector<Params> cases;
    for (int i = 0; i < 300; ++i) {
        Params params;
        // Gives one, two and three pairs in turn, a hundred cases of each.
        for (int pairs = 1 + i % 3; pairs > 0; --pairs)
            params.emplace_back(text(), text());
        cases.push_back(std::move(params));
    }
    return cases;
}

TEST(SlackFormParity, TheBodyIsWhatUrlSearchParamsWrites) {
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    std::vector<Params> cases = {
        {{"text", "ship it & go = done?"}},
        {{"text", "*-._~!'()+/:;,@$[]{}|\\^`\"<>#%"}},
        {{"text", "line\r\nnext\ttab"}},
        {{"text", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x9A\x80 \xE6\x97\xA5\xE6\x9C\xAC"}},
        {{"", ""}, {"cursor", ""}},
        {{"channel", "C1"}, {"limit", "100"}, {"inclusive", "true"}},
    };
    for (auto& generated : generated_cases())
        cases.push_back(std::move(generated));

    // Builds an array of cases, each an array of [name, value] arrays. An object would not do: the
    // order of the pairs matters in the body, and a name may occur twice.
    json::Array document;
    for (const auto& params : cases) {
        json::Array pairs;
        for (const auto& [name, value] : params) {
            json::Array pair;
            pair.push_back(json::Value(name));
            pair.push_back(json::Value(value));
            pairs.push_back(json::Value(std::move(pair)));
        }
        document.push_back(json::Value(std::move(pairs)));
    }
    // The process id keeps test processes that run at the same time from overwriting each other's
    // cases.
    const fs::path file =
        fs::temp_directory_path() / ("tavrel-form-cases-" + std::to_string(::getpid()) + ".json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before node opens it.
    std::ofstream(file, std::ios::binary) << json::write(json::Value(std::move(document)));
    const fs::path script =
        testing::source_dir() / "tests" / "providers" / "slack" / "form-encode.mjs";
    // The single quotes keep a path with spaces as one shell argument.
    std::FILE* pipe =
        ::popen(("node '" + script.string() + "' '" + file.string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until the end of the output before closing the pipe, since node could otherwise be cut
    // off or block on a full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // Closing waits for node to exit, so the case file can be removed right after, and before the
    // assertion, so that a failed run does not leave it behind.
    const int status = ::pclose(pipe);
    fs::remove(file);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

    std::size_t at = 0;
    for (const auto& params : cases) {
        // Each case is one line of output. Newlines within the texts cannot upset the count,
        // because form encoding writes them as %0A.
        const auto end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "node printed fewer lines than there are cases";
        EXPECT_EQ(form_encode(params), out.substr(at, end - at));
        at = end + 1;
    }
}

} // namespace
} // namespace form_parity_test
} // namespace tavrel::providers::slack

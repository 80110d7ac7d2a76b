// The masking of held credentials on a large answer: it runs over every answer an agent gets, so
// its cost must grow with the answer alone, not with the answer times the secrets and their forms.
//
// Prints Google Benchmark's table, then:
//   RATIO masking_per_byte_small_vs_large   time per byte of a 1 MiB answer over a 16 MiB one
//                                           (near 1: linear in the answer)
//   RATIO masking_16_vs_2_secrets           time with sixteen held secrets over two (near 1: the
//                                           one pass does not look for each secret in turn)
//   RATIO masking_vs_form_by_form           a search for every form of every secret in turn over
//                                           the one pass, on the 16 MiB answer with 16 secrets
//   RATIO masking_encoded_small_vs_large    time per byte of a 1 MiB answer dense with escapes
//                                           (every byte percent-encoded, \u escapes, character
//                                           references, wrapped base64) over a 16 MiB one
//   RATIO masking_encoded_vs_plain          that 16 MiB answer over the plain one: what reading
//                                           through the escapes costs
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "log/secret_mask.hpp"
#include "log/secrets.hpp"
#include "ratio_reporter.hpp"

namespace log = tavrel::log;

namespace {

constexpr std::int64_t k_small = 1 << 20;
constexpr std::int64_t k_large = 16 << 20;

std::vector<std::string> secrets(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back("ghp_R4nd0mT0kenValue" + std::to_string(1000000 + i) + "abcdEFgh");
    return out;
}

// An answer of issue-like JSON text, with the first secret in it now and then (echoed raw, in a
// URL and in base64) as a job log or a pasted config would hold it.
std::string answer(std::size_t bytes) {
    const std::string token = secrets(1).front();
    const std::string item =
        R"({"number":1234,"title":"Deploy fails on the runner","state":"open",)"
        R"("body":"The job log shows: remote: Invalid username or password.\nfatal: )"
        R"(Authentication failed for https://gitlab.example.com/group/repo.git/",)"
        R"("labels":["bug","ci"],"html_url":"https://github.com/o/r/issues/1234"},)";
    std::string out = "[";
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += item;
        if (i % 500 == 0)
            out += R"({"log":"curl -H 'Authorization: Bearer )" + token + R"('"},)";
    }
    out.back() = ']';
    return out;
}

// An answer where every reading has work: a page in JSON text as a Go writer escapes it, a
// query with every byte percent-encoded, and a file in base64 wrapped at 76 columns, the first
// secret in each now and then.
std::string encoded_answer(std::size_t bytes) {
    const std::string token = secrets(1).front();
    std::string percent;
    for (const char c : token + "?a=1&b=2")
        percent += "%" + std::string(1, "0123456789ABCDEF"[static_cast<unsigned char>(c) >> 4]) +
                   "0123456789abcdef"[static_cast<unsigned char>(c) & 0x0F];
    const std::string item =
        R"({"html":"\u003cp\u003eTom \u0026amp; Jerry \u0026lt;3 \u0026#169;\u003c/p\u003e",)"
        R"("url":"https://example.com/?q=%64%65%70%6C%6F%79%20%74%68%65%20%61%70%70",)"
        R"("file":"IyBkZXBsb3kgc2V0dGluZ3Mgd3JpdHRlbiBieSB0aGUgcmVsZWFzZSBqb2IKcmVnaW9uID0g\r\n)"
        R"(ZXUtd2VzdC0xCm5hbWUgPSBxCnRva2VuID0g"},)";
    std::string out = "[";
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += item;
        if (i % 500 == 0)
            out += R"({"next":")" + percent + R"("},)";
    }
    out.back() = ']';
    return out;
}

const std::string& answer_of(std::int64_t bytes, bool encoded = false) {
    static std::map<std::pair<std::int64_t, bool>, std::string> made;
    auto& text = made[{bytes, encoded}];
    if (text.empty())
        text = encoded ? encoded_answer(static_cast<std::size_t>(bytes))
                       : answer(static_cast<std::size_t>(bytes));
    return text;
}

void hold(std::size_t count) {
    log::forget_held_secrets();
    for (const auto& secret : secrets(count))
        log::hold_secret(secret);
}

void mask_held(benchmark::State& state) {
    hold(static_cast<std::size_t>(state.range(0)));
    const std::string& text = answer_of(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(log::mask_held_secrets(text));
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

void mask_held_encoded(benchmark::State& state) {
    hold(static_cast<std::size_t>(state.range(0)));
    const std::string& text = answer_of(state.range(1), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(log::mask_held_secrets(text));
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

// What a masking that looks for each form of each secret in turn costs.
void form_by_form(benchmark::State& state) {
    std::vector<std::string> forms;
    for (const auto& secret : secrets(static_cast<std::size_t>(state.range(0)))) {
        for (auto& form : log::secret_forms(secret))
            forms.push_back(std::move(form));
    }
    const std::string& text = answer_of(state.range(1));
    for (auto _ : state) {
        std::string out = text;
        for (const auto& form : forms) {
            for (auto at = out.find(form); at != std::string::npos; at = out.find(form, at + 1))
                out.replace(at, form.size(), log::k_secret_marker);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

std::string name(const char* what, std::int64_t secrets, std::int64_t bytes) {
    return std::string(what) + "/" + std::to_string(secrets) + "/" + std::to_string(bytes);
}

} // namespace

int main(int argc, char** argv) {
    for (const auto& [count, bytes] :
         {std::pair<std::int64_t, std::int64_t>{2, k_large}, {16, k_small}, {16, k_large}})
        benchmark::RegisterBenchmark("mask_held_secrets", mask_held)->Args({count, bytes});
    for (const std::int64_t bytes : {k_small, k_large})
        benchmark::RegisterBenchmark("mask_held_encoded", mask_held_encoded)->Args({16, bytes});
    benchmark::RegisterBenchmark("form_by_form", form_by_form)->Args({16, k_large});
    benchmark::Initialize(&argc, argv);
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.print_ratio("masking_per_byte_small_vs_large", name("mask_held_secrets", 16, k_small),
                         k_small, name("mask_held_secrets", 16, k_large), k_large);
    reporter.print_ratio("masking_16_vs_2_secrets", name("mask_held_secrets", 16, k_large), 1,
                         name("mask_held_secrets", 2, k_large), 1);
    reporter.print_ratio("masking_vs_form_by_form", name("form_by_form", 16, k_large), 1,
                         name("mask_held_secrets", 16, k_large), 1);
    reporter.print_ratio("masking_encoded_small_vs_large", name("mask_held_encoded", 16, k_small),
                         k_small, name("mask_held_encoded", 16, k_large), k_large);
    reporter.print_ratio("masking_encoded_vs_plain", name("mask_held_encoded", 16, k_large), 1,
                         name("mask_held_secrets", 16, k_large), 1);
    benchmark::Shutdown();
    return 0;
}

// Parse and write throughput of the JSON codec on recorded API replies, against nlohmann::json.
#include "codec/json.hpp"
#include "codec/record.hpp"
#include "ratio_reporter.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace codec = tavrel::codec;
namespace json = tavrel::codec::json;

// The one member a deep reply below is read for.
struct Tiny {
    std::string id;
};
constexpr auto record_of(codec::Tag<Tiny>) {
    return codec::record<Tiny>("Tiny", codec::field("id", &Tiny::id));
}
namespace fs = std::filesystem;

namespace {

struct Corpus {
    std::string source;
    std::vector<std::string> texts;
    std::size_t bytes = 0;
};

Corpus g_corpus;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> json_files(const fs::path& root) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().extension() == ".json")
            paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The reply bodies of the recorded GitHub API scenarios, each as the compact text a server
// sends; without the npm peers, the hand-written documents of the tests.
Corpus load_corpus() {
    Corpus c;
    const fs::path root(TAVREL_SOURCE_DIR);
    const fs::path scenarios = root / "tests/peers/node_modules/@octokit/fixtures/scenarios";
    if (fs::is_directory(scenarios)) {
        c.source = "@octokit/fixtures scenarios";
        for (const fs::path& path : json_files(scenarios)) {
            auto file = json::parse(read_file(path));
            if (!file || !file->is_array())
                continue;
            for (const json::Value& exchange : file->as_array()) {
                const json::Value* body = exchange.find("response");
                if (body != nullptr && (body->is_object() || body->is_array())) {
                    c.texts.push_back(json::write(*body));
                }
            }
        }
    }
    if (c.texts.empty()) {
        c.source = "tests/fixtures/json/documents";
        for (const fs::path& path : json_files(root / "tests/fixtures/json/documents")) {
            c.texts.push_back(read_file(path));
        }
    }
    for (const std::string& t : c.texts)
        c.bytes += t.size();
    return c;
}

void parse_tavrel(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& t : g_corpus.texts) {
            auto v = json::parse(t);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_corpus.bytes));
}

void parse_nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& t : g_corpus.texts) {
            auto v = nlohmann::json::parse(t);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_corpus.bytes));
}

// A reply whose member nobody reads nests `levels` deep: read over without building it, in time
// linear in its size (the per-byte ratio of a shallow and a deep one stays near 1).
std::string deep_reply(std::size_t levels) {
    return R"({"id":"a","unknown":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

void read_reply_deep_unknown(benchmark::State& state) {
    const std::string text = deep_reply(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        codec::ReadNotes notes;
        auto v = codec::read_reply<Tiny>(text, notes);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <typename Value, typename Parse, typename Write>
void write_loop(benchmark::State& state, Parse parse, Write write) {
    std::vector<Value> values;
    std::size_t bytes = 0;
    for (const std::string& t : g_corpus.texts)
        values.push_back(parse(t));
    for (const Value& v : values)
        bytes += write(v).size();
    for (auto _ : state) {
        for (const Value& v : values) {
            auto text = write(v);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void write_tavrel(benchmark::State& state) {
    write_loop<json::Value>(
        state, [](const std::string& t) { return *json::parse(t); },
        [](const json::Value& v) { return json::write(v); });
}

void write_pretty_tavrel(benchmark::State& state) {
    write_loop<json::Value>(
        state, [](const std::string& t) { return *json::parse(t); },
        [](const json::Value& v) { return json::write_pretty(v); });
}

void write_nlohmann(benchmark::State& state) {
    write_loop<nlohmann::json>(
        state, [](const std::string& t) { return nlohmann::json::parse(t); },
        [](const nlohmann::json& v) { return v.dump(); });
}

} // namespace

int main(int argc, char** argv) {
    g_corpus = load_corpus();
    std::printf("corpus: %zu documents, %zu bytes, from %s\n", g_corpus.texts.size(),
                g_corpus.bytes, g_corpus.source.c_str());
    benchmark::RegisterBenchmark("json_parse/tavrel", parse_tavrel);
    benchmark::RegisterBenchmark("json_parse/nlohmann", parse_nlohmann);
    benchmark::RegisterBenchmark("json_write/tavrel", write_tavrel);
    benchmark::RegisterBenchmark("json_write/nlohmann", write_nlohmann);
    benchmark::RegisterBenchmark("json_write_pretty/tavrel", write_pretty_tavrel);
    constexpr std::int64_t k_shallow = 1 << 12;
    constexpr std::int64_t k_deep = 1 << 20;
    benchmark::RegisterBenchmark("json_read_reply_deep_unknown", read_reply_deep_unknown)
        ->Arg(k_shallow)
        ->Arg(k_deep);
    benchmark::Initialize(&argc, argv);
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    // Throughput of ours over theirs: their time per pass over the corpus over ours.
    reporter.print_ratio("json_parse_vs_nlohmann", "json_parse/nlohmann", 1, "json_parse/tavrel",
                         1);
    reporter.print_ratio("json_write_vs_nlohmann", "json_write/nlohmann", 1, "json_write/tavrel",
                         1);
    // Time per byte of the shallow reply over that of the deep one: near 1 when the cost of a
    // pass grows linearly with its size.
    reporter.print_ratio("json_skip_shallow_vs_deep_per_byte",
                         "json_read_reply_deep_unknown/" + std::to_string(k_shallow),
                         static_cast<double>(deep_reply(k_shallow).size()),
                         "json_read_reply_deep_unknown/" + std::to_string(k_deep),
                         static_cast<double>(deep_reply(k_deep).size()));
    benchmark::Shutdown();
    return 0;
}

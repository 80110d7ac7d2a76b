// The layered pipeline's cost per tools/call answer and what it saves, by answer size and shape;
// and the TOON encoder against the npm reference encoder on the same large value.
//
// Prints, besides a line per measurement:
//   PIPELINE_US_10K / _100K / _1M   median microseconds the tools/call pass adds to a first answer
//                                   (the slowest shape), telemetry on: the references, the cache,
//                                   the body handed to the telemetry thread
//   PIPELINE_LAYERS_US_<size>       median microseconds of every layer worked out (the telemetry
//                                   thread's share of the same call, on one core)
//   PIPELINE_HIT_US_<size>          the pass for an exact repeat (its tokens counted for the
//                                   savings counters)
//   PIPELINE_SAVED_PCT_<shape>      tokens the template or encoder layer saves against the raw
//                                   answer (100 KB answers)
//   PIPELINE_MEM_X_<size>           peak memory the call and its telemetry work hold, in multiples
//                                   of the answer
//   RATIO toon_encode_vs_reference  the npm encoder's time over ours (same 1 MB value, same text)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "answer/record_lists.hpp"
#include "answer/toon.hpp"
#include "codec/json.hpp"
#include "core/issue.hpp"
#include "heap_count.hpp"
#include "pipeline/layered_pipeline.hpp"

namespace {

namespace json = tavrel::codec::json;
namespace fs = std::filesystem;
using namespace tavrel::answer;
using namespace tavrel::pipeline;
using namespace tavrel::tokens;

// A sink that keeps nothing: the telemetry step runs whole, off the call.
class NullSink final : public TelemetrySink {
  public:
    tl::expected<void, TelemetryError> record_event(const PipelineEvent&) override { return {}; }
    tl::expected<void, TelemetryError> write_summary(const SessionSummary&) override { return {}; }
    tl::expected<void, TelemetryError> flush() override { return {}; }
};

// ---------------------------------------------------------------------------------------------
// The answers

std::string issues_json(std::size_t bytes) {
    std::vector<tavrel::core::Issue> issues;
    std::string text;
    for (std::size_t i = 0;; ++i) {
        tavrel::core::Issue issue;
        issue.key = "gh#" + std::to_string(1000 + i);
        issue.title = "Saving a draft while offline loses edit " + std::to_string(i);
        if (i % 3 != 2)
            issue.description = "Steps: open the editor, type for a while, go offline and press "
                                "save. Expected the draft kept; it is gone after reload. See "
                                "https://example.test/logs/" +
                                std::to_string(i);
        issue.state = i % 4 == 0 ? "closed" : "open";
        issue.source = "github";
        issue.labels = i % 2 == 0 ? std::vector<std::string>{"bug", "editor"}
                                  : std::vector<std::string>{"bug"};
        issue.author =
            tavrel::core::User{std::to_string(500 + i % 17), "dev" + std::to_string(i % 17),
                               "Developer " + std::to_string(i % 17), std::nullopt, std::nullopt};
        issue.url = "https://github.test/octo/one/issues/" + std::to_string(1000 + i);
        issue.created_at = "2024-05-01T10:00:00Z";
        issues.push_back(std::move(issue));
        if (issues.size() % 16 == 0) {
            text = *write_issues_pretty_json(issues);
            if (text.size() >= bytes)
                return text;
        }
    }
}

std::string job_log(std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "2024-05-01T12:%02zu:%02zu.%03zuZ ", (i / 60) % 60,
                      i % 60, i % 1000);
        out += stamp;
        if (i % 97 == 96)
            out += "[error] test failed: expected 3, got 4\n    at Object.<anonymous> "
                   "(tests/sum.test.js:7:15)\n";
        else
            out += "[info] step " + std::to_string(i) + ": running shard " + std::to_string(i % 8) +
                   " of the unit tests, 42 passed\n";
    }
    return out;
}

std::string markdown_table(std::size_t bytes) {
    std::string out =
        "| Job | Status | Duration | Runner | Commit |\n| :-- | :--: | --: | --- | --- |\n";
    static const char* states[] = {"success", "failed", "skipped", "canceled"};
    for (std::size_t i = 0; out.size() < bytes; ++i)
        out += "| job-" + std::to_string(i) + " | " + states[i % 4] + " | " +
               std::to_string(i % 600) + "s | linux-" + std::to_string(i % 8) + " | " + "3f2a9c1" +
               std::to_string(i % 10) + " |\n";
    return out;
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
};

const Shape k_shapes[] = {
    {"issues_json", issues_json}, {"job_log", job_log}, {"markdown_table", markdown_table}};

// ---------------------------------------------------------------------------------------------
// Measurements

struct CallCost {
    double median_us = 0;
    double peak_multiple = 0;
    ProcessedResponse outcome;
};

enum class Pass { first_answer, layers_now, repeat };

// One session per measurement, as the server has one: its telemetry thread and the encoder's
// caches are made once. For first answers the tool's de-duplication is off, so that every call
// is answered anew (its answer is still stored); for repeats it is on, and the first call stores
// what the measured ones repeat.
CallCost measure(const std::string& body, int runs, Pass pass) {
    AdaptiveConfig config;
    add_default_tool_value_models(config.tools);
    if (pass != Pass::repeat)
        config.endpoint_overrides["get_issues"].dedup_enabled = false;
    LayeredPipeline pipeline("mcp_bench", config,
                             pass == Pass::layers_now ? nullptr : std::make_shared<NullSink>());
    const PipelineDepth depth =
        pass == Pass::layers_now ? PipelineDepth::all_layers : PipelineDepth::references;
    PipelineInput input;
    input.tool_name = "get_issues";
    input.body = body;
    // Warm: the first call of a session makes its caches.
    input.tool_call_id = "warm";
    (void)pipeline.process(input, depth);
    pipeline.wait_for_telemetry();

    std::vector<double> micros;
    CallCost cost;
    for (int i = 0; i < runs; ++i) {
        const std::string id = "req_" + std::to_string(i);
        input.tool_call_id = id;
        const std::int64_t before = tavrel::bench::reset_heap_peak();
        const auto start = std::chrono::steady_clock::now();
        ProcessedResponse out = pipeline.process(input, depth);
        const auto end = std::chrono::steady_clock::now();
        pipeline.wait_for_telemetry();
        const double held = static_cast<double>(tavrel::bench::heap_peak() - before);
        cost.peak_multiple = std::max(cost.peak_multiple, held / static_cast<double>(body.size()));
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (i == 0)
            cost.outcome = std::move(out);
    }
    std::sort(micros.begin(), micros.end());
    cost.median_us = micros[micros.size() / 2];
    return cost;
}

// ---------------------------------------------------------------------------------------------
// TOON against the reference

// About a megabyte of a value on which both format versions agree: CI jobs as a table, and
// review events with members of their own as a list.
json::Value toon_value() {
    json::Array jobs;
    json::Array events;
    static const char* states[] = {"success", "failed", "skipped", "canceled"};
    for (std::size_t i = 0; i < 6000; ++i) {
        jobs.push_back(json::Object{{"id", i},
                                    {"name", "unit-tests shard " + std::to_string(i % 16)},
                                    {"status", states[i % 4]},
                                    {"duration_s", static_cast<double>(i % 600) / 4.0},
                                    {"runner", "linux-" + std::to_string(i % 8)},
                                    {"url", "https://ci.test/jobs/" + std::to_string(i)}});
        json::Object event{{"kind", i % 2 ? "comment" : "review"},
                           {"author", "dev" + std::to_string(i % 23)},
                           {"body", "Looks good, but please check the edge case, line " +
                                        std::to_string(i % 300) + ": a \"quoted\" bit"},
                           {"labels", json::Array{"ci", i % 3 ? "flaky" : "stable"}}};
        if (i % 5 == 0)
            event.append("resolved", i % 10 == 0);
        events.push_back(std::move(event));
    }
    return json::Object{
        {"pipeline", 4242}, {"jobs", std::move(jobs)}, {"events", std::move(events)}};
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void compare_toon_with_reference() {
    const fs::path root(TAVREL_SOURCE_DIR);
    if (std::system("command -v node >/dev/null 2>&1") != 0 ||
        !fs::exists(root / "tests/peers/node_modules/@toon-format/toon")) {
        std::printf("SKIP toon_encode_vs_reference: needs node and @toon-format/toon (npm ci in "
                    "tests/peers)\n");
        return;
    }
    const json::Value value = toon_value();
    const std::string compact = json::write(value);
    std::vector<double> micros;
    std::string ours;
    for (int i = 0; i < 15; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ours = encode_toon(value);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    const double our_us = micros[micros.size() / 2];

    const fs::path input =
        fs::temp_directory_path() / ("tavrel-toon-bench-" + std::to_string(::getpid()));
    const fs::path output = input.string() + ".out";
    const fs::path timing = input.string() + ".time";
    std::ofstream(input, std::ios::binary) << compact;
    const std::string command = "node " + quoted((root / "tests/peers/toon_encode.mjs").string()) +
                                " --time 15 <" + quoted(input.string()) + " >" +
                                quoted(output.string()) + " 2>" + quoted(timing.string());
    const int status = std::system(command.c_str());
    std::stringstream theirs;
    theirs << std::ifstream(output, std::ios::binary).rdbuf();
    std::stringstream time_text;
    time_text << std::ifstream(timing).rdbuf();
    fs::remove(input);
    fs::remove(output);
    fs::remove(timing);
    double their_us = 0;
    std::sscanf(time_text.str().c_str(), "MICROS %lf", &their_us);
    std::printf("toon encode of %zu bytes of JSON (%zu bytes of TOON): tavrel %.0f us, "
                "@toon-format/toon %.0f us\n",
                compact.size(), ours.size(), our_us, their_us);
    if (status != 0 || their_us <= 0) {
        std::printf("FAIL toon_encode_vs_reference: the reference encoder did not run\n");
        return;
    }
    if (theirs.str() != ours) {
        std::printf("FAIL toon_encode_vs_reference: the texts differ\n");
        return;
    }
    std::printf("RATIO toon_encode_vs_reference %.2f\n", their_us / our_us);
}

} // namespace

int main() {
    // The vocabulary loads on first use; that is start-up, not a call.
    (void)count_tokens(TokenizerKind::o200k_base, "warm up");

    struct Size {
        const char* label;
        std::size_t bytes;
        int runs;
    };
    const Size sizes[] = {{"10K", 10'000, 301}, {"100K", 100'000, 101}, {"1M", 1'000'000, 21}};
    for (const Size& size : sizes) {
        double slowest = 0;
        double slowest_layers = 0;
        double slowest_hit = 0;
        double most_memory = 0;
        for (const Shape& shape : k_shapes) {
            const std::string body = shape.make(size.bytes);
            const CallCost first = measure(body, size.runs, Pass::first_answer);
            const CallCost layers = measure(body, size.runs, Pass::layers_now);
            const CallCost hit = measure(body, size.runs, Pass::repeat);
            const ProcessedResponse& out = layers.outcome;
            const auto baseline = static_cast<double>(out.tokens_final + out.tokens_saved);
            std::printf("pipeline %-14s %8zu bytes: pass %8.1f us, layers %9.1f us (%s, %.0f -> "
                        "%u tokens), repeat %8.1f us; peak %.2fx (pass), %.2fx (layers)\n",
                        shape.name, body.size(), first.median_us, layers.median_us,
                        std::string(layer_name(out.layer)).c_str(), baseline, out.tokens_final,
                        hit.median_us, first.peak_multiple, layers.peak_multiple);
            slowest = std::max(slowest, first.median_us);
            slowest_layers = std::max(slowest_layers, layers.median_us);
            slowest_hit = std::max(slowest_hit, hit.median_us);
            most_memory = std::max({most_memory, first.peak_multiple, layers.peak_multiple});
            if (size.bytes == 100'000)
                std::printf("PIPELINE_SAVED_PCT_%s %.1f\n", shape.name,
                            baseline > 0 ? 100.0 * static_cast<double>(out.tokens_saved) / baseline
                                         : 0.0);
        }
        std::printf("PIPELINE_US_%s %.0f\n", size.label, slowest);
        std::printf("PIPELINE_LAYERS_US_%s %.0f\n", size.label, slowest_layers);
        std::printf("PIPELINE_HIT_US_%s %.0f\n", size.label, slowest_hit);
        std::printf("PIPELINE_MEM_X_%s %.2f\n", size.label, most_memory);
    }
    compare_toon_with_reference();
    return 0;
}

// Pipeline telemetry: the exact event and summary lines, sampling and flushing as the pipeline
// applies them to a loopback sink, the JSON Lines file, and sinks that fail or stall.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "codec/json.hpp"
#include "log/log.hpp"
#include "pipeline/layer_telemetry.hpp"
#include "pipeline/layered_pipeline.hpp"
#include "pipeline/session_state.hpp"
#include "platform/scoped_env.hpp"
#include "support/files.hpp"

namespace tavrel::pipeline {
namespace telemetry_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;

// Hands every event back to the test.
class LoopbackSink final : public TelemetrySink {
  public:
    // The mutex is needed because the pipeline hands events to the sink away from the calling
    // thread, while the test reads them from its own. A refused event is not stored, so events()
    // shows only what the sink accepted.
    tl::expected<void, TelemetryError> record_event(const PipelineEvent& event) override {
        const std::lock_guard lock(m_mutex);
        if (m_fail_events)
            return tl::unexpected(TelemetryError::io(core::IoError::custom("disk full")));
        m_events.push_back(event);
        return {};
    }
    tl::expected<void, TelemetryError> write_summary(const SessionSummary&) override { return {}; }
    tl::expected<void, TelemetryError> flush() override {
        const std::lock_guard lock(m_mutex);
        // Counted before the failure check, so flushes() reports attempts, including those that
        // returned an error. AFailingSinkLosesEventsButNeverACall relies on this when it expects 1
        // after a failed flush.
        ++m_flushes;
        if (m_fail_flush)
            return tl::unexpected(TelemetryError::io(core::IoError::custom("disk full")));
        return {};
    }

    // Returns a copy made under the lock, so a test can loop over it or index it after the lock is
    // gone, even while the sink goes on receiving.
    std::vector<PipelineEvent> events() const {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    int flushes() const {
        const std::lock_guard lock(m_mutex);
        return m_flushes;
    }
    // Both switches change under one lock, so no call sees half of the new setting. Wait for the
    // telemetry first: an event still queued is judged by the setting in force when it reaches the
    // sink, not when the call was made.
    void fail(bool events, bool flush) {
        const std::lock_guard lock(m_mutex);
        m_fail_events = events;
        m_fail_flush = flush;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<PipelineEvent> m_events;
    int m_flushes = 0;
    bool m_fail_events = false;
    bool m_fail_flush = false;
};

// Stalls in every call until released, as a sink on a hung network share would.
class StalledSink final : public TelemetrySink {
  public:
    // Signals its entry before it starts waiting, which lets a test know that the thread writing
    // telemetry is now stuck in here. Once released, m_released stays true and later calls pass
    // straight through.
    tl::expected<void, TelemetryError> record_event(const PipelineEvent&) override {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        return {};
    }
    tl::expected<void, TelemetryError> write_summary(const SessionSummary&) override { return {}; }
    tl::expected<void, TelemetryError> flush() override { return {}; }

    // The count never goes down, so this returns at once if the sink was entered before the test
    // got here.
    void wait_until_entered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered > 0; });
    }
    // One-way: there is no stalling again afterwards. A test has to call this before it waits for
    // the queue to empty, because a stalled event keeps the queue from finishing.
    void release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_released = false;
};

// Pins the tokenizer to four characters a token, so that token counts in events can be worked out
// by hand. The sink is given to the pipeline directly by the tests, so only the sampling rate and
// the flush interval are set for telemetry.
AdaptiveConfig config_with(float sample_rate = 1.0f, std::uint64_t flush_every_n = 25) {
    AdaptiveConfig config;
    TokenizerProfile four;
    four.chars_per_token = 4.0f;
    config.profiles.tokenizer.variants = {{"four", four}};
    config.profiles.tokenizer.active = "four";
    config.telemetry.sample_rate = sample_rate;
    config.telemetry.flush_every_n = flush_every_n;
    add_default_tool_value_models(config.tools);
    return config;
}

// The input holds views, not copies. Temporaries such as "c" + std::to_string(i) in the callers
// are fine because they live until the whole call expression ends, after process() has returned.
// The fixed time lets a test compare ts_ms exactly.
ProcessedResponse call(LayeredPipeline& p, std::string_view tool, std::string_view body,
                       std::string_view id, std::optional<std::string_view> path = std::nullopt) {
    PipelineInput input;
    input.tool_name = tool;
    input.body = body;
    input.tool_call_id = id;
    input.file_path = path;
    input.ts_ms = 1700000000123;
    return p.process(input);
}

// The process id keeps test runs at the same time apart. Ids get reused, though, and the sink
// appends to a file it finds, so a leftover folder is removed before a new one is made.
fs::path temp_dir(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("tavrel-telemetry-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The first half compares the whole line, which pins names, order and the absence of unset
// members. The second half fills in the optional members and looks only at where they land.
TEST(EventLine, EveryMemberInOrderOptionalOnesLeftOut) {
    PipelineEvent e;
    e.session_hash = "mcp_42";
    e.tool_call_id_hash = "ba7816bf";
    e.tool_name_anon = "get_issue";
    e.endpoint_class = "get_issue";
    e.response_chars = 6;
    e.shape = answer::ShapeKind::prose;
    e.inner_formats = {answer::InnerFormat::url, answer::InnerFormat::log};
    e.content_sha_prefix_hex = "00112233445566778899aabbccddeeff";
    e.layer_used = LayerUsed::L3;
    e.tokens_baseline = 2;
    e.tokens_final = 2;
    e.context_partition = 1;
    e.ts_ms = -5;
    e.sample_rate_applied = 0.1f;
    std::string line;
    write_event_line(e, line);
    EXPECT_EQ(line, R"({"session_hash":"mcp_42","tool_call_id_hash":"ba7816bf",)"
                    R"("tool_name_anon":"get_issue","endpoint_class":"get_issue",)"
                    R"("response_chars":6,"shape":"prose","inner_formats":["url","log"],)"
                    R"("content_sha_prefix_hex":"00112233445566778899aabbccddeeff",)"
                    R"("is_dedup_hit":false,"layer_used":"L3","tokens_baseline":2,)"
                    R"("tokens_final":2,"context_partition":1,"is_sidechain":false,"ts_ms":-5,)"
                    R"("sample_rate_applied":0.1})");

    e.file_path_hash = "abcd0123";
    e.template_id = "csv_from_md";
    e.enricher_prefetched = true;
    e.enricher_predicted_cost_tokens = 512;
    e.enricher_decline_reason = "host_saturated";
    // Set to false, not left unset: an optional member that holds false is written, and only an
    // empty one is left out.
    e.cited_in_next_n_turns = false;
    // JSON has no infinity, so the expected line has null in its place.
    e.sample_rate_applied = std::numeric_limits<float>::infinity();
    e.endpoint_class = "say \"hi\"";
    // write_event_line appends to its argument and adds no line end. Without clearing, the first
    // event would still be at the front of the text.
    line.clear();
    write_event_line(e, line);
    EXPECT_NE(line.find(R"("endpoint_class":"say \"hi\"")"), std::string::npos) << line;
    // Searching for the member together with the name of its neighbour checks its position too,
    // not only that it is there.
    EXPECT_NE(line.find(R"("file_path_hash":"abcd0123","is_dedup_hit")"), std::string::npos);
    EXPECT_NE(line.find(R"("layer_used":"L3","template_id":"csv_from_md","tokens_baseline")"),
              std::string::npos);
    EXPECT_TRUE(line.ends_with(R"("sample_rate_applied":null,"enricher_prefetched":true,)"
                               R"("enricher_predicted_cost_tokens":512,)"
                               R"("enricher_decline_reason":"host_saturated",)"
                               R"("cited_in_next_n_turns":false})"))
        << line;
}

// The rate is written with the fewest digits that read back as the same 32-bit float. Widened to
// 64 bits first, 0.1f would come out as 0.10000000149011612. Whole numbers keep their ".0".
TEST(EventLine, RatesAsShortestThirtyTwoBitFloats) {
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1.0"},       {0.1f, "0.1"},     {0.5f, "0.5"},
        {2.0f, "2.0"},       {-0.25f, "-0.25"}, {1e-7f, "1e-7"},
        {3.4e38f, "3.4e38"}, {0.001f, "0.001"}, {1234.5f, "1234.5"}};
    for (const auto& [rate, text] : cases) {
        PipelineEvent e;
        e.sample_rate_applied = rate;
        std::string line;
        write_event_line(e, line);
        // The closing brace is part of the search so that the number has to end there. Without it,
        // "0.1" would also match the start of "0.10000000149011612".
        EXPECT_NE(line.find(std::string("\"sample_rate_applied\":") + text + "}"),
                  std::string::npos)
            << line;
    }
}

// Unlike an event line, the summary widens its floats to 64 bits: 0.1f appears as
// 0.10000000149011612, while 0.25f is exact in binary and stays 0.25. NaN becomes null. The
// inference counters are plain members of the struct but are written inside "enrichment".
TEST(SummaryLine, WidenedFloatsAndTheEnrichmentCounters) {
    SessionSummary s;
    s.session_hash = "mcp_1";
    s.total_events = 3;
    s.dedup_hit_rate = 0.25f;
    s.sample_rate_applied = 0.1f;
    s.savings_pct = std::numeric_limits<float>::quiet_NaN();
    s.inference_calls_saved_dedup = 2;
    s.inference_tokens_saved = 40;
    std::string line;
    write_summary_line(s, line);
    EXPECT_EQ(line,
              R"({"type":"session_summary","data":{"session_hash":"mcp_1","total_events":3,)"
              R"("dedup_hit_rate":0.25,"l1_hit_rate":0.0,"l2_hit_rate":0.0,)"
              R"("avg_response_chars":0.0,"compaction_count":0,"total_baseline_tokens":0,)"
              R"("total_final_tokens":0,"savings_pct":null,"duration_sec":0.0,"ended_at_ms":0,)"
              R"("sample_rate_applied":0.10000000149011612,"enrichment":{"total_prefetches":0,)"
              R"("cited_prefetches":0,"total_declines":0,"late_invoked_after_decline":0,)"
              R"("cost_overrun_count":0,"total_predictions":0,"net_prediction_error_tokens":0,)"
              R"("inference_calls_saved_dedup":2,"inference_tokens_saved":40}}})");
}

// Only the part between "mcp__" and the next "__" is replaced, by "p" and six hex digits of its
// hash. In "mcp__a__b__c" that part is "a", and "b__c" is kept as the tool. A name without the
// prefix, or with no tool after the server, stays as it is.
TEST(AnonymizeToolName, UpstreamServersHashedLocalNamesKept) {
    EXPECT_EQ(anonymize_tool_name("mcp__github__list_pulls"), "mcp__pc0b010__list_pulls");
    EXPECT_EQ(anonymize_tool_name("mcp__a__b__c"),
              "mcp__p" + short_sha256_hex("a").substr(0, 6) + "__b__c");
    EXPECT_EQ(anonymize_tool_name("mcp__server"), "mcp__server");
    EXPECT_EQ(anonymize_tool_name("get_issues"), "get_issues");
    EXPECT_EQ(anonymize_tool_name("srv__tool"), "srv__tool");
}

TEST(TelemetryError, Texts) {
    EXPECT_EQ(TelemetryError::io(core::IoError::custom("No space left on device")).to_string(),
              "telemetry I/O: No space left on device");
    EXPECT_EQ(TelemetryError::serialization("bad float").to_string(),
              "telemetry serialization: bad float");
}

TEST(PipelineTelemetry, OneEventPerCallWithWhatTheCallDid) {
    auto sink = std::make_shared<LoopbackSink>();
    LayeredPipeline p("mcp_7", config_with(), sink);
    // The trailing spaces only add length. They lift the body out of the short-body case, which
    // would skip the encoders, without adding rows to the table.
    const std::string table =
        "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n" + std::string(200, ' ');
    // Three characters of two bytes each: the expected response_chars of 6 shows that bytes are
    // counted.
    call(p, "Read", "\xC3\xA9\xC3\xA9\xC3\xA9", "short", "a.txt"); // short body
    call(p, "mcp__github__get_file", table, "first");              // L2
    call(p, "Read", table, "again", "a.txt");                      // exact repeat
    // Events are written behind the calls, so reading the sink without this wait could find fewer
    // than three.
    p.wait_for_telemetry();
    const std::vector<PipelineEvent> events = sink->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(p.events_written(), 3u);

    const PipelineEvent& short_body = events[0];
    EXPECT_EQ(short_body.session_hash, "mcp_7");
    EXPECT_EQ(short_body.tool_call_id_hash, short_sha256_hex("short"));
    EXPECT_EQ(short_body.response_chars, 6u);
    EXPECT_EQ(short_body.layer_used, LayerUsed::L3);
    EXPECT_EQ(short_body.shape, answer::ShapeKind::unknown);
    // A short body is passed on without being examined, so its event has no content hash and an
    // unknown shape. The path hash is missing as well, although the call gave a path.
    EXPECT_EQ(short_body.content_sha_prefix_hex, "");
    EXPECT_FALSE(short_body.file_path_hash);
    EXPECT_EQ(short_body.ts_ms, 1700000000123);

    const PipelineEvent& encoded = events[1];
    EXPECT_EQ(encoded.layer_used, LayerUsed::L2);
    EXPECT_FALSE(encoded.template_id); // the encoder's name stays in the result
    EXPECT_EQ(encoded.shape, answer::ShapeKind::markdown_table);
    EXPECT_EQ(encoded.tool_name_anon,
              "mcp__p" + short_sha256_hex("github").substr(0, 6) + "__get_file");
    EXPECT_EQ(encoded.endpoint_class, "mcp__github__get_file");
    EXPECT_EQ(encoded.content_sha_prefix_hex, content_key_hex(content_key_of(table)));
    EXPECT_LT(encoded.tokens_final, encoded.tokens_baseline);
    EXPECT_FALSE(encoded.file_path_hash); // an upstream tool is no host tool

    const PipelineEvent& repeat = events[2];
    // The repeat came from another tool with another call id, so it is the content that decides. A
    // repeat is answered before the body is analysed, which leaves shape, formats and template
    // empty.
    EXPECT_TRUE(repeat.is_dedup_hit);
    EXPECT_EQ(repeat.layer_used, LayerUsed::L0);
    EXPECT_EQ(repeat.shape, answer::ShapeKind::unknown);
    EXPECT_TRUE(repeat.inner_formats.empty());
    EXPECT_FALSE(repeat.template_id);
    EXPECT_EQ(repeat.file_path_hash, short_sha256_hex("a.txt"));
    // Token counts round up. The table is 40 bytes of text and 200 spaces, so 240 bytes give (240
    // + 3) / 4 = 60 tokens.
    EXPECT_EQ(repeat.tokens_baseline, (table.size() + 3) / 4);
}

// A caller that waits only for references gets the same events: the other layers are worked out
// on the telemetry thread.
TEST(PipelineTelemetry, LayersWorkedOutLaterGiveTheSameEvents) {
    const std::string table =
        "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n" + std::string(200, ' ');
    const std::string list =
        R"([{"a":1,"b":"x"},{"a":2,"b":"y"},{"a":3,"b":"z"},{"a":4,"b":"w"}])" +
        std::string(200, ' ');
    // The table and the list each come twice, under different tools, so the run mixes a short
    // body, new bodies and repeats. Both depths must see the same calls in the same order, because
    // a repeat depends on what came before it.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"t", "short"}, {"t", table}, {"u", table}, {"t", list}, {"Read", list}};
    std::vector<std::vector<PipelineEvent>> runs;
    for (PipelineDepth depth : {PipelineDepth::all_layers, PipelineDepth::references}) {
        auto sink = std::make_shared<LoopbackSink>();
        LayeredPipeline p("mcp_7", config_with(), sink);
        int n = 0;
        for (const auto& [tool, body] : calls) {
            PipelineInput input;
            input.tool_name = tool;
            input.body = body;
            const std::string id = "c" + std::to_string(n++);
            input.tool_call_id = id;
            ProcessedResponse out = p.process(input, depth);
            // At this depth the caller gets text only for a repeat. Any other call returns it
            // empty, yet its event must still name the layer that would have handled the body.
            if (depth == PipelineDepth::references && out.layer != LayerUsed::L0) {
                EXPECT_TRUE(out.text.empty());
            }
        }
        p.wait_for_telemetry();
        runs.push_back(sink->events());
    }
    ASSERT_EQ(runs[0].size(), calls.size());
    EXPECT_EQ(runs[0], runs[1]);
    // Equal runs alone would also pass if both had skipped the encoders, so one encoded body and
    // one repeat are checked by name.
    EXPECT_EQ(runs[1][1].layer_used, LayerUsed::L2);
    EXPECT_EQ(runs[1][2].layer_used, LayerUsed::L0);
}

TEST(PipelineTelemetry, ATemplateEventNamesItsTemplate) {
    auto sink = std::make_shared<LoopbackSink>();
    AdaptiveConfig config = config_with();
    // The override is keyed by the tool name used in the call below. Without one, a similar table
    // is handled by L2 in the tests above; here the template takes it first, in L1.
    config.templates.endpoint_overrides["runs"] = "csv_from_md";
    LayeredPipeline p("mcp_7", config, sink);
    call(p, "runs", "| a | b |\n|---|---|\n| 1 | 2 |\n" + std::string(200, ' '), "one");
    p.wait_for_telemetry();
    ASSERT_EQ(sink->events().size(), 1u);
    EXPECT_EQ(sink->events()[0].layer_used, LayerUsed::L1);
    EXPECT_EQ(sink->events()[0].template_id, "csv_from_md");
}

// Sampling counts calls and does not draw at random: with N as 1 / rate rounded, every Nth call is
// recorded, counting from 1. A rate of 0.3 gives 3.33, so N is 3 and c3 and c6 are kept. Rates of
// 1 or more and NaN record everything, zero and below nothing.
TEST(PipelineTelemetry, SamplingByCallCount) {
    struct Case {
        float rate;
        std::vector<std::string> recorded; // of calls c1 .. c6
    };
    const Case cases[] = {
        {1.0f, {"c1", "c2", "c3", "c4", "c5", "c6"}},
        {2.0f, {"c1", "c2", "c3", "c4", "c5", "c6"}},
        {std::numeric_limits<float>::quiet_NaN(), {"c1", "c2", "c3", "c4", "c5", "c6"}},
        {0.0f, {}},
        {-1.0f, {}},
        {0.5f, {"c2", "c4", "c6"}},
        {0.4f, {"c3", "c6"}}, // 1 / 0.4 is 2.5 in 32 bits, which rounds to 3
        {0.3f, {"c3", "c6"}},
        {0.25f, {"c4"}},
    };
    for (const Case& c : cases) {
        auto sink = std::make_shared<LoopbackSink>();
        LayeredPipeline p("mcp_7", config_with(c.rate), sink);
        for (int i = 1; i <= 6; ++i)
            call(p, "t", "short " + std::to_string(i), "c" + std::to_string(i));
        p.wait_for_telemetry();
        std::vector<std::string> recorded;
        for (const auto& e : sink->events()) {
            recorded.push_back(e.tool_call_id_hash);
            // NaN never equals itself, so it needs its own check. The event carries the configured
            // rate unchanged: 2.0 is reported as 2.0, not cut down to 1.
            EXPECT_TRUE(std::isnan(c.rate) ? std::isnan(e.sample_rate_applied)
                                           : e.sample_rate_applied == c.rate);
        }
        std::vector<std::string> expected;
        for (const auto& id : c.recorded)
            expected.push_back(short_sha256_hex(id));
        EXPECT_EQ(recorded, expected) << c.rate;
    }
}

TEST(PipelineTelemetry, FlushEveryNthWrittenEvent) {
    // An interval of 0 behaves like 1 and flushes after each event. With 2, the five events give
    // flushes after the second and the fourth; with 25, none is due yet.
    for (const auto& [every, flushes] : {std::pair{0u, 5}, {1u, 5}, {2u, 2}, {25u, 0}}) {
        auto sink = std::make_shared<LoopbackSink>();
        LayeredPipeline p("mcp_7", config_with(1.0f, every), sink);
        for (int i = 0; i < 5; ++i)
            call(p, "t", "x", "c" + std::to_string(i));
        p.wait_for_telemetry();
        // Read while the pipeline is still alive, so a flush made when it shuts down is not part
        // of the count.
        EXPECT_EQ(sink->flushes(), flushes) << every;
    }
}

TEST(PipelineTelemetry, AFailingSinkLosesEventsButNeverACall) {
    auto sink = std::make_shared<LoopbackSink>();
    LayeredPipeline p("mcp_7", config_with(1.0f, 1), sink);
    const std::string body(300, 'q');
    sink->fail(true, true);
    EXPECT_EQ(call(p, "t", body, "one").text, body);
    // The second call still becomes a reference although the first event was lost: what the
    // session remembers does not depend on the sink.
    EXPECT_EQ(call(p, "t", body, "two").layer, LayerUsed::L0);
    p.wait_for_telemetry();
    EXPECT_EQ(p.events_written(), 0u);
    // The interval counts written events only. With an interval of 1, two failed writes still lead
    // to no flush at all.
    EXPECT_EQ(sink->flushes(), 0);
    sink->fail(false, true); // writes work again; the flush that follows fails, quietly
    call(p, "t", body, "three");
    p.wait_for_telemetry();
    EXPECT_EQ(p.events_written(), 1u);
    // The failed flush was attempted once, and the event before it still counts as written.
    EXPECT_EQ(sink->flushes(), 1);
}

// A sink that never returns must not hold up the call: if the pipeline waited for it, this test
// would never get to release the sink.
TEST(PipelineTelemetry, AStalledSinkNeverDelaysACall) {
    auto sink = std::make_shared<StalledSink>();
    {
        LayeredPipeline p("mcp_7", config_with(), sink);
        const std::string body(300, 's');
        call(p, "t", body, "one");
        // Makes sure the stall has begun. Otherwise all the calls below could finish before the
        // sink was even entered, and the test would prove nothing.
        sink->wait_until_entered();
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(call(p, "t", body, "again" + std::to_string(i)).layer, LayerUsed::L0);
        // Released inside the scope, so the pipeline is not destroyed while its sink is still
        // stuck.
        sink->release();
    }
}

TEST(TelemetryWriter, DropsWhatDoesNotFitWhileTheSinkStalls) {
    auto sink = std::make_shared<StalledSink>();
    // Room for two waiting events. The one the sink is working on has left the queue, so three are
    // accepted in all and the fourth is refused at once instead of waiting for space.
    TelemetryWriter writer(sink, 25, 2);
    EXPECT_TRUE(writer.submit({}));
    // The first event must be out of the queue before the others go in. If it still took up a
    // place, the third submit would be refused and the test would fail now and then.
    sink->wait_until_entered();
    EXPECT_TRUE(writer.submit({}));
    EXPECT_TRUE(writer.submit({}));
    EXPECT_FALSE(writer.submit({}));
    sink->release();
    writer.wait_idle();
    EXPECT_EQ(writer.events_written(), 3u);
}

// For a process that ends without destroying it: what was queued reaches the sink, which is
// flushed, and nothing is taken after.
TEST(TelemetryWriter, FinishWritesOutTheQueueAndTakesNoMore) {
    auto sink = std::make_shared<LoopbackSink>();
    TelemetryWriter writer(sink, 25);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(writer.submit({}));
    writer.finish();
    EXPECT_EQ(writer.events_written(), 3u);
    // Three events are far from the interval of 25, so this one flush comes from finish() itself.
    EXPECT_EQ(sink->flushes(), 1);
    EXPECT_FALSE(writer.submit({}));
    // Finishing twice is allowed and writes nothing again.
    writer.finish();
    EXPECT_EQ(writer.events_written(), 3u);
}

TEST(JsonlSink, AppendsLinesAndWritesTheBufferWhenDropped) {
    const fs::path dir = temp_dir("jsonl");
    const fs::path path = dir / "deeper" / "mcp_1.jsonl";
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the old line is on disk
    // before the sink opens the file. It is there to show that opening appends and does not
    // truncate.
    std::ofstream(path) << "old line\n";
    {
        auto sink = JsonlTelemetrySink::open(path);
        ASSERT_TRUE(sink);
        PipelineEvent e;
        e.session_hash = "mcp_1";
        ASSERT_TRUE((*sink)->record_event(e));
        // Buffered: nothing reached the file yet.
        EXPECT_EQ(testing::read_file(path), "old line\n");
        ASSERT_TRUE((*sink)->flush());
        std::string first;
        write_event_line(e, first);
        EXPECT_EQ(testing::read_file(path), "old line\n" + first + "\n");
        // Not flushed on purpose: the summary can reach the file only when the sink is dropped at
        // the end of this scope.
        ASSERT_TRUE((*sink)->write_summary(SessionSummary{}));
    }
    const std::string text = testing::read_file(path);
    // The three braces close the enrichment, the data and the line itself, which shows that the
    // summary came last. The three line ends are the old line, the event and the summary.
    EXPECT_TRUE(text.ends_with("}}}\n")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    // A line larger than the whole buffer goes straight through, after what was buffered.
    auto sink = JsonlTelemetrySink::open(dir / "big.jsonl");
    ASSERT_TRUE(sink);
    PipelineEvent small;
    PipelineEvent big;
    big.endpoint_class = std::string(10000, 'b');
    ASSERT_TRUE((*sink)->record_event(small));
    ASSERT_TRUE((*sink)->record_event(big));
    std::string expected;
    write_event_line(small, expected);
    expected += '\n';
    write_event_line(big, expected);
    expected += '\n';
    // The sink is still open and was never flushed, so the large event alone forced both lines
    // out, the small one first.
    EXPECT_EQ(testing::read_file(dir / "big.jsonl"), expected);
    fs::remove_all(dir);
}

TEST(JsonlSink, AFolderThatCannotBeMadeIsAnIoError) {
    const fs::path dir = temp_dir("blocked");
    // A regular file stands where a folder would be needed. This fails for every user, whereas a
    // folder without write permission would not stop a test run as root.
    std::ofstream(dir / "file") << "x";
    auto sink = JsonlTelemetrySink::open(dir / "file" / "sub" / "mcp_1.jsonl");
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error().kind, TelemetryError::Kind::Io);
    EXPECT_TRUE(sink.error().to_string().starts_with("telemetry I/O: "))
        << sink.error().to_string();
    fs::remove_all(dir);
}

TEST(BuildLayeredSession, OpensTheSinkInTheChosenFolder) {
    const fs::path dir = temp_dir("build");
    testing::ScopedEnv env;
    // Cleared so that the outcome does not hang on the environment the tests are started in.
    env.unset("TAVREL_TELEMETRY_DIR");
    AdaptiveConfig config;
    config.telemetry.enabled = true;
    config.telemetry.path = (dir / "t").string();
    const fs::path expected = dir / "t" / ("mcp_" + std::to_string(::getpid()) + ".jsonl");
    {
        // Has to exist before the session is built, because the message about the opened sink is
        // logged during the build.
        log::Capture capture;
        auto session = build_layered_session(config);
        EXPECT_TRUE(capture.has(log::Level::Info, "telemetry sink opened at " + expected.string()));
        std::vector<std::string> texts = {std::string(300, 'z')};
        session->pass_result({"req_1", "t", nullptr, std::nullopt}, texts).commit();
        // This test sets up no tool models, so the 17 are the ones a session has by default.
        EXPECT_EQ(session->config()->tools.size(), 17u);
    }
    // Dropping the session wrote the event out.
    const std::string text = testing::read_file(expected);
    ASSERT_FALSE(text.empty());
    // The file holds one JSON value per line, so the first line is cut out before parsing.
    auto line = json::parse(text.substr(0, text.find('\n')));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find("session_hash")->as_string(), "mcp_" + std::to_string(::getpid()));

    // Without a path: the environment's folder, then HOME.
    env.set("TAVREL_TELEMETRY_DIR", (dir / "env").string());
    EXPECT_EQ(telemetry_folder(TelemetryConfig{}), dir / "env");
    env.unset("TAVREL_TELEMETRY_DIR");
    // Points into the test's own folder, so the expected path does not depend on the real home
    // folder.
    env.set("HOME", (dir / "home").string());
    EXPECT_EQ(telemetry_folder(TelemetryConfig{}), dir / "home" / ".tavrel" / "telemetry");
    // With neither variable set, the last choice is a folder under the current directory, with a
    // different name from the one used under HOME.
    env.unset("HOME");
    EXPECT_EQ(telemetry_folder(TelemetryConfig{}), fs::current_path() / ".tavrel-telemetry");
    fs::remove_all(dir);
}

TEST(BuildLayeredSession, ASinkThatCannotOpenOnlyCostsTheTelemetry) {
    const fs::path dir = temp_dir("nosink");
    std::ofstream(dir / "file") << "x";
    AdaptiveConfig config;
    config.telemetry.enabled = true;
    config.telemetry.path = (dir / "file" / "sub").string();
    log::Capture capture;
    auto session = build_layered_session(config);
    bool warned = false;
    // Other messages may share this target, so one match is enough. The text is checked in pieces
    // because the system's own reason stands in the middle and its wording varies between
    // platforms.
    for (const auto& e : capture.events("tavrel_mcp::telemetry"))
        warned = warned ||
                 (e.level == log::Level::Warn &&
                  e.message.starts_with("telemetry sink at " + (dir / "file" / "sub").string()) &&
                  e.message.find(" failed to open: telemetry I/O: ") != std::string::npos &&
                  e.message.ends_with(" \xE2\x80\x94 running without telemetry"));
    EXPECT_TRUE(warned);
    std::vector<std::string> texts = {std::string(300, 'z')};
    session->pass_result({"req_1", "t", nullptr, std::nullopt}, texts).commit();
    session->pass_result({"req_2", "t", nullptr, std::nullopt}, texts).commit();
    // The texts are rewritten in place, so after the second pass the same string holds a
    // reference. Recognising repeats therefore works without a sink.
    EXPECT_EQ(texts[0].substr(0, 8), "> [ref: ");
    fs::remove_all(dir);
}

TEST(BuildLayeredSession, TelemetryOffOpensNothing) {
    const fs::path dir = temp_dir("off");
    AdaptiveConfig config;
    // A path is given but telemetry is not switched on, which shows that the path alone neither
    // creates the folder nor logs anything.
    config.telemetry.path = (dir / "never").string();
    log::Capture capture;
    (void)build_layered_session(config);
    EXPECT_FALSE(fs::exists(dir / "never"));
    EXPECT_TRUE(capture.events("tavrel_mcp::telemetry").empty());
    fs::remove_all(dir);
}

} // namespace
} // namespace telemetry_test
} // namespace tavrel::pipeline

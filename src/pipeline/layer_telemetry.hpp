// Pipeline telemetry: what the layered pipeline did with each response, as JSON lines in a file
// of the session, written off the request path.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "answer/shape.hpp"
#include "core/error.hpp"

namespace tavrel::platform {
class AppendFile;
}

namespace tavrel::pipeline {

// Which layer of the pipeline produced a reply: a reference (L0), a template (L1), an encoder
// (L2), the response unchanged (L3).
enum class LayerUsed : std::uint8_t { L0 = 0, L1 = 1, L2 = 2, L3 = 3 };

// "L0" to "L3".
[[nodiscard]] std::string_view layer_name(LayerUsed layer);

struct TelemetryError {
    enum class Kind : std::uint8_t { Io, Serialization };
    Kind kind = Kind::Io;
    // The carried error's own text.
    std::string message;

    static TelemetryError io(const core::IoError& error) { return {Kind::Io, error.to_string()}; }
    static TelemetryError serialization(std::string message) {
        return {Kind::Serialization, std::move(message)};
    }
    // "telemetry I/O: {}" or "telemetry serialization: {}".
    [[nodiscard]] std::string to_string() const;
};

// One processed response, members in the order they are written.
struct PipelineEvent {
    std::string session_hash;
    std::string tool_call_id_hash;
    std::string tool_name_anon;
    std::string endpoint_class;
    std::uint64_t response_chars = 0;
    answer::ShapeKind shape = answer::ShapeKind::unknown;
    std::vector<answer::InnerFormat> inner_formats;
    std::string content_sha_prefix_hex;
    std::optional<std::string> file_path_hash;
    bool is_dedup_hit = false;
    LayerUsed layer_used = LayerUsed::L3;
    std::optional<std::string> template_id;
    std::uint32_t tokens_baseline = 0;
    std::uint32_t tokens_final = 0;
    std::uint32_t context_partition = 0;
    bool is_sidechain = false;
    std::int64_t ts_ms = 0;
    float sample_rate_applied = 1.0f;
    bool enricher_prefetched = false;
    std::uint32_t enricher_predicted_cost_tokens = 0;
    std::optional<std::string> enricher_decline_reason;
    std::optional<bool> cited_in_next_n_turns;

    friend bool operator==(const PipelineEvent&, const PipelineEvent&) = default;
};

// End-of-session totals, for a caller that has them.
struct SessionSummary {
    std::string session_hash;
    std::uint64_t total_events = 0;
    float dedup_hit_rate = 0;
    float l1_hit_rate = 0;
    float l2_hit_rate = 0;
    float avg_response_chars = 0;
    std::uint32_t compaction_count = 0;
    std::uint64_t total_baseline_tokens = 0;
    std::uint64_t total_final_tokens = 0;
    float savings_pct = 0;
    float duration_sec = 0;
    std::int64_t ended_at_ms = 0;
    float sample_rate_applied = 0;
    std::uint32_t total_prefetches = 0;
    std::uint32_t cited_prefetches = 0;
    std::uint32_t total_declines = 0;
    std::uint32_t late_invoked_after_decline = 0;
    std::uint32_t cost_overrun_count = 0;
    std::uint32_t total_predictions = 0;
    std::int64_t net_prediction_error_tokens = 0;
    std::uint32_t inference_calls_saved_prefetch = 0;
    std::uint32_t inference_calls_saved_dedup = 0;
    std::uint32_t inference_calls_saved_fail_fast = 0;
    std::uint64_t inference_tokens_saved = 0;
    std::uint32_t prefetch_dispatched = 0;
    std::uint32_t prefetch_won_race = 0;
    std::uint32_t prefetch_wasted = 0;
};

// The event as one compact JSON object (no line feed): absent optional members, a false
// `enricher_prefetched` and a zero `enricher_predicted_cost_tokens` left out.
void write_event_line(const PipelineEvent& event, std::string& out);
// {"type":"session_summary","data":{...,"enrichment":{...}}}, floats widened to 64 bits.
void write_summary_line(const SessionSummary& summary, std::string& out);

// "mcp__{server}__{tool}" as "mcp__p{six hex digits of the server's hash}__{tool}"; any other
// name unchanged.
[[nodiscard]] std::string anonymize_tool_name(std::string_view tool_name);

// Where telemetry goes. Implementations may be called from any thread.
class TelemetrySink {
  public:
    virtual ~TelemetrySink() = default;
    virtual tl::expected<void, TelemetryError> record_event(const PipelineEvent& event) = 0;
    virtual tl::expected<void, TelemetryError> write_summary(const SessionSummary& summary) = 0;
    virtual tl::expected<void, TelemetryError> flush() = 0;
};

// A JSON Lines file, appended to through an 8192-byte buffer; dropping the sink writes out what
// is still buffered.
class JsonlTelemetrySink final : public TelemetrySink {
  public:
    // Creates the file's folder with its missing parents and opens the file for appending.
    static tl::expected<std::shared_ptr<JsonlTelemetrySink>, TelemetryError>
    open(const std::filesystem::path& path);

    JsonlTelemetrySink(std::filesystem::path path, platform::AppendFile file);
    ~JsonlTelemetrySink() override;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    tl::expected<void, TelemetryError> record_event(const PipelineEvent& event) override;
    tl::expected<void, TelemetryError> write_summary(const SessionSummary& summary) override;
    tl::expected<void, TelemetryError> flush() override;

  private:
    tl::expected<void, TelemetryError> append_line(std::string_view line);

    std::filesystem::path m_path;
    std::mutex m_mutex;
    std::unique_ptr<platform::AppendFile> m_file;
    std::string m_buffer;
};

// Feeds a sink from a thread of its own, so that a slow or failing sink never holds up a tool
// call: `submit` only queues. An event may also be queued as the work that makes it, which then
// runs on that thread too. Events reach the sink in the order submitted; after every
// `flush_every_n`-th event the sink accepted (0 counting as 1) it is flushed. Failures are
// dropped: a failed event is lost and not counted. While more than `max_pending` events, or
// more than `max_pending_bytes` of the work's texts, wait, new ones are dropped.
class TelemetryWriter {
  public:
    static constexpr std::size_t k_default_max_pending = 4096;
    static constexpr std::size_t k_default_max_pending_bytes = std::size_t{64} << 20;

    TelemetryWriter(std::shared_ptr<TelemetrySink> sink, std::uint64_t flush_every_n,
                    std::size_t max_pending = k_default_max_pending,
                    std::size_t max_pending_bytes = k_default_max_pending_bytes);
    // Writes out what is queued, then stops the thread.
    ~TelemetryWriter();
    TelemetryWriter(const TelemetryWriter&) = delete;
    TelemetryWriter& operator=(const TelemetryWriter&) = delete;

    // False when the event was dropped because the queue is full.
    bool submit(PipelineEvent event);
    // The same for an event that `make` builds on the writer's thread; `bytes` is what it holds.
    bool submit(std::function<PipelineEvent()> make, std::size_t bytes);
    // Events the sink accepted so far.
    [[nodiscard]] std::uint64_t events_written() const { return m_written.load(); }
    // Blocks until every event submitted so far has been handed to the sink.
    void wait_idle();
    // Writes out what is queued and what the sink holds, then stops the thread: for a process
    // that ends without destroying the writer. Events submitted later are dropped.
    void finish();

    [[nodiscard]] const std::shared_ptr<TelemetrySink>& sink() const { return m_sink; }

  private:
    struct Job {
        std::function<PipelineEvent()> make;
        std::size_t bytes = 0;
    };
    void run();
    void stop_thread();

    std::shared_ptr<TelemetrySink> m_sink;
    std::uint64_t m_flush_every_n;
    std::size_t m_max_pending;
    std::size_t m_max_pending_bytes;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::size_t m_pending_bytes = 0;
    bool m_busy = false;
    bool m_stopping = false;
    std::atomic<std::uint64_t> m_written{0};
    std::thread m_thread;
};

} // namespace tavrel::pipeline

// The session's pipeline state as the tools/call handler, the compaction signal and the prefetch
// step reach it: the layered pipeline behind its lock, the fail-fast gate, the enrichment
// counters and the recent tool names.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "pipeline/adaptive_config.hpp"
#include "pipeline/layered_pipeline.hpp"
#include "pipeline/session_pipeline.hpp"

namespace tavrel::pipeline {

// Counters of the work the session saved the agent; every update saturates.
struct EnrichmentStats {
    std::uint64_t inference_tokens_saved = 0;
    std::uint32_t inference_calls_saved_dedup = 0;
    std::uint32_t inference_calls_saved_fail_fast = 0;
    // The speculation step's: prefetches started, the calls a prefetched result answered, and
    // prefetches that failed.
    std::uint32_t total_prefetches = 0;
    std::uint32_t prefetch_dispatched = 0;
    std::uint32_t inference_calls_saved_prefetch = 0;
    std::uint32_t prefetch_wasted = 0;
    friend bool operator==(const EnrichmentStats&, const EnrichmentStats&) = default;
};

// The 64-bit djb2 hash (5381, then × 33 + byte, wrapping) of the arguments' compact JSON text;
// absent arguments hash as "null".
[[nodiscard]] std::uint64_t arguments_fingerprint(const codec::json::Value* arguments);
// The same of arguments given as their JSON text (read as a peer's, a lone surrogate escape as
// U+FFFD): the hash of the compact text, made without building them.
[[nodiscard]] std::uint64_t arguments_fingerprint(std::string_view text);
// At least 8 lowercase hexadecimal digits.
[[nodiscard]] std::string fingerprint_hex(std::uint64_t fingerprint);

// A prefetched result: the text a speculative call of `tool_name` with `arguments` returned
// before the agent asked for it.
struct PrefetchedResult {
    std::string tool_name;
    codec::json::Value arguments;
    std::string text;
    // The planner's cost prediction, recorded in telemetry.
    std::uint32_t predicted_cost_tokens = 0;
};

// "prefetch_{tool}_{fingerprint_hex}": the call id a prefetched result is stored under.
[[nodiscard]] std::string prefetch_call_id(std::string_view tool_name,
                                           const codec::json::Value& arguments);

class LayeredSession final : public SessionPipeline {
  public:
    static constexpr std::size_t k_recent_tool_names = 16;

    // `config` must already hold the host tool models (`build_layered_session` adds them).
    LayeredSession(AdaptiveConfig config, std::string session_hash,
                   std::shared_ptr<TelemetrySink> sink = nullptr);

    void advance_partition() override;
    void finish_records() override;
    void invalidate_file(std::string_view path) override;
    // Also forgets every fail-fast count.
    void compact() override;
    // The refusal, counted at once as a saved call.
    std::optional<std::string> fail_fast_refusal(std::string_view tool_name,
                                                 const codec::json::Value* arguments) override;
    // The refusal, counted once it is delivered.
    std::optional<CallRefusal> before_call(const CallPass& call) override;
    // The texts come back at once; the cache entries, the fail-fast count, the counters and the
    // recent tool names wait in the effects, which refer to this session.
    [[nodiscard]] core::PendingEffects pass_result(const CallPass& call,
                                                   std::vector<std::string>& texts) override;

    // Stores a prefetched result in the cache and records it, under `prefetch_call_id` and with
    // the `file_path` argument alone as its file. The stored body is not a reference target
    // until a tools/call result with the same text has been sent whole: the first real call
    // that returns it gets it in full, and from then on it is referred to like any other.
    void process_prefetched_result(const PrefetchedResult& result);

    // The configuration the pipeline runs with, shared read-only (the speculation step reads its
    // `tools` and `enrichment`).
    [[nodiscard]] const std::shared_ptr<const AdaptiveConfig>& config() const { return m_config; }
    // The newest last; at most 16 names of tools whose successful results passed the pipeline.
    [[nodiscard]] std::vector<std::string> recent_tool_names() const;
    [[nodiscard]] EnrichmentStats enrichment_stats() const;
    // Runs `work` on the pipeline under its lock.
    void with_pipeline(const std::function<void(LayeredPipeline&)>& work);

  private:
    // A tool and the fingerprint of the arguments it was called with.
    using FailFastKey = std::pair<std::string, std::uint64_t>;

    // `arguments_text`, when not empty, is the arguments' compact text (CallPass).
    [[nodiscard]] std::optional<std::string> refusal_text(std::string_view tool_name,
                                                          const codec::json::Value* arguments,
                                                          std::string_view arguments_text = {});
    void count_refusal();

    std::shared_ptr<const AdaptiveConfig> m_config;
    std::mutex m_pipeline_mutex;
    LayeredPipeline m_pipeline;
    mutable std::mutex m_recent_mutex;
    std::deque<std::string> m_recent;
    mutable std::mutex m_stats_mutex;
    EnrichmentStats m_stats;
    std::mutex m_counts_mutex;
    std::map<FailFastKey, std::uint32_t> m_fail_fast_counts;
};

// The telemetry folder: `telemetry.path` as written, else TAVREL_TELEMETRY_DIR, else
// .tavrel/telemetry under HOME, else .tavrel-telemetry in the current folder; nothing when even
// the current folder is unknown.
[[nodiscard]] std::optional<std::filesystem::path> telemetry_folder(const TelemetryConfig& config);

// The session the `mcp` command runs with: the configuration completed with the host tool models,
// the session id "mcp_{process id}", and a telemetry sink when telemetry is on and its file
// opens ("telemetry sink opened at {}"; otherwise a warning, and the session runs without one).
[[nodiscard]] std::shared_ptr<LayeredSession> build_layered_session(AdaptiveConfig config);

} // namespace tavrel::pipeline

// The per-session response pipeline: each tool response is answered by a reference to an earlier
// one (L0), a template (L1), a compact encoding (L2) or itself (L3), and the outcome recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answer/shape.hpp"
#include "codec/json.hpp"
#include "pipeline/adaptive_config.hpp"
#include "pipeline/dedup.hpp"
#include "pipeline/layer_telemetry.hpp"

namespace tavrel::pipeline {

// One response to process; the texts are borrowed for the call.
struct PipelineInput {
    // The file an agent host tool acted on.
    std::optional<std::string_view> file_path;
    // Names the call: its short hash becomes this response's reference id.
    std::string_view tool_call_id;
    // As called; an upstream tool with its prefix.
    std::string_view tool_name;
    // The call's arguments, which a later reference to this response names; nullptr for none.
    const codec::json::Value* arguments = nullptr;
    std::string_view body;
    std::int64_t ts_ms = 0;
    std::uint32_t enricher_predicted_cost_tokens = 0;
    bool is_sidechain = false;
    // The body comes from a speculative prefetch: it is cached and recorded, but nobody has seen
    // it yet, so it is no reference target until a call delivers it.
    bool enricher_prefetched = false;
    // The call asked for a chunk of its answer by number: an agent asks again for a chunk it no
    // longer holds, so no reference answers it.
    bool chunk_asked = false;
    // The agent hands its model the body whole. One it cuts or replaces by a preview is no
    // reference target: the model never read it.
    bool whole = true;
};

struct ProcessedResponse {
    std::string text;
    // "hint_exact", "hint_near", the template id (L1) or the encoder name (L2); none for L3.
    std::optional<std::string> template_id;
    // The body's tokens minus `tokens_final`; negative when a reference costs more.
    std::int64_t tokens_saved = 0;
    std::uint32_t tokens_final = 0;
    LayerUsed layer = LayerUsed::L3;
};

// How much of the pipeline a caller waits for. Only a reference ever replaces what the agent is
// sent; the template and encoder layers exist for telemetry. A caller that drops everything but
// a reference asks for `references`: the result is then a reference, or L3 with an empty text
// and no counts, and the other layers are worked out for the telemetry event on the telemetry
// thread (not at all when the call leaves no event).
enum class PipelineDepth : std::uint8_t { all_layers, references };

// What the template and encoder layers make of a body that no reference answers (L1, L2 or L3),
// with the shape that decided it and the template id of an L1 answer.
struct LayerOutcome {
    ProcessedResponse result;
    answer::ShapeInfo shape;
    std::optional<std::string> template_id;
};

// The template, encoder and unchanged layers for `body` of `baseline` tokens, as the pipeline
// applies them. `object_document` is the body already parsed, when it is a JSON object. Reads
// nothing but its arguments; safe from any thread.
[[nodiscard]] LayerOutcome evaluate_layers(const AdaptiveConfig& config,
                                           const TokenizerProfile& profile,
                                           std::string_view tool_name, std::string_view body,
                                           std::uint32_t baseline,
                                           std::optional<codec::json::Value> object_document);

// What a pass over an answer leaves until the answer is known to have reached the agent: the
// cache entries it stored (pending: no other pass refers to them), the entries it referred to
// (their move to the newest place) and its telemetry records. The pipeline commits it once the
// answer is written, or drops it when the answer never is. What the call's running made stale
// (an edited file's reads, the tools a tool invalidates) is dropped at once either way: the call
// ran, delivered or not.
struct PendingPass {
    enum class Step : std::uint8_t { Touch, Settle };
    // Set by the first process() of the pass.
    std::uint64_t id = 0;
    // In the order the pass met them; each names a cache entry by its serial.
    std::vector<std::pair<Step, std::uint64_t>> steps;
    std::vector<std::function<void()>> records;
};

// The session's pipeline. Not synchronised: every user holds the session's lock around it.
class LayeredPipeline {
  public:
    // The cache capacity is that of the configuration (`dedup_capacity`); `sink` may be null.
    LayeredPipeline(std::string session_hash, AdaptiveConfig config,
                    std::shared_ptr<TelemetrySink> sink = nullptr);
    ~LayeredPipeline();
    LayeredPipeline(const LayeredPipeline&) = delete;
    LayeredPipeline& operator=(const LayeredPipeline&) = delete;

    // Never fails. With `pending`, what the response leaves in the cache and the telemetry waits
    // there for commit() or drop(); every response of one answer passes with the same one.
    ProcessedResponse process(const PipelineInput& input,
                              PipelineDepth depth = PipelineDepth::all_layers,
                              PendingPass* pending = nullptr);
    // The answer of the pass reached the agent: its entries become reference targets, the entries
    // it referred to take the newest places, the cache keeps its capacity, and its telemetry goes
    // out.
    void commit(PendingPass& pass);
    // The answer never reached the agent: its entries go, and so does its telemetry.
    void drop(PendingPass& pass);

    // A compaction: empties the cache and starts the next partition.
    void advance_partition();
    // Drops the stored file-read responses of that file.
    void invalidate_file(std::string_view file_path);

    [[nodiscard]] const std::string& session_hash() const { return m_session_hash; }
    [[nodiscard]] const AdaptiveConfig& config() const { return m_config; }
    [[nodiscard]] const DedupCache& cache() const { return m_cache; }
    [[nodiscard]] std::uint64_t context_partition() const { return m_context_partition; }
    [[nodiscard]] std::uint64_t call_count() const { return m_call_count; }
    [[nodiscard]] std::uint64_t events_written() const;
    // Blocks until the telemetry handed over so far has reached the sink (tests, benchmarks).
    void wait_for_telemetry() const;
    // Writes out the telemetry handed over so far and records no more (TelemetryWriter::finish).
    // Safe beside the pipeline's other users: the writer is its own.
    void finish_telemetry() const;

  private:
    // What an event tells of its call, copied so that the event can be finished later.
    struct EventFacts {
        std::string tool_call_id;
        std::string tool_name;
        std::uint64_t body_bytes = 0;
        std::int64_t ts_ms = 0;
        std::uint32_t predicted_cost_tokens = 0;
        bool is_sidechain = false;
        bool prefetched = false;
        std::uint64_t context_partition = 0;
        std::string content_key_hex;
        std::optional<std::string> file_path_hash;
    };

    std::uint32_t count_tokens_of(std::string_view text) const;
    [[nodiscard]] bool sampled() const;
    [[nodiscard]] EventFacts facts_of(const PipelineInput& input, std::uint64_t partition) const;
    [[nodiscard]] PipelineEvent make_event(const EventFacts& facts, std::uint32_t tokens_baseline,
                                           const ProcessedResponse& result,
                                           const answer::ShapeInfo* shape,
                                           const std::optional<std::string>& template_id) const;
    void submit_event(PipelineEvent event);
    // Queues the event of a call whose layers are still to be worked out (or, for a short body,
    // whose tokens are still to be counted).
    void record_later(EventFacts facts, std::string body, std::optional<std::string> tool_name,
                      bool short_body, std::optional<std::uint32_t> baseline);

    std::string m_session_hash;
    AdaptiveConfig m_config;
    const TokenizerProfile* m_profile;
    DedupCache m_cache;
    std::uint64_t m_context_partition = 0;
    // Responses processed, delivered or not: the telemetry's sampling counts by it.
    std::uint64_t m_call_count = 0;
    std::uint64_t m_next_pass = 1;
    std::unique_ptr<TelemetryWriter> m_telemetry;
};

// The capacity of the session's one cache: the largest of `dedup.lru_size` and every override's
// `lru_size`, and at least 1.
[[nodiscard]] std::size_t dedup_capacity(const AdaptiveConfig& config);

// The 17 built-in models of the agent host's tools (Read, Edit, Bash, Grep, WebSearch, ...).
[[nodiscard]] ToolValueModels default_tool_value_models();

// Adds each built-in host tool model whose exact name the map lacks; configured ones stay whole.
void add_default_tool_value_models(ToolValueModels& tools);

} // namespace tavrel::pipeline

// The session's pipeline state: the tools/call pass, the fail-fast gate, prefetched results, and
// the builder the `mcp` command calls.
#include "pipeline/session_state.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/call_stop.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/env.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

// The call names a chunk of its answer (whatever the value: a chunk past the last is refused
// before it comes here).
bool asks_for_chunk(const codec::json::Value* arguments) {
    return arguments != nullptr && arguments->is_object() && arguments->find("chunk") != nullptr;
}

// What the agent hands its model whole: within its bytes and, when it counts them, its lines.
bool within_cap(std::string_view text, const core::AnswerCap& cap) {
    // The size is in bytes, not characters, and a text of exactly the cap still passes.
    if (text.size() > cap.bytes)
        return false;
    // A line cap of 0 means lines are not counted. Otherwise the newlines must be fewer than the
    // cap: with a cap of 3, three lines without a final newline have two and pass, while the same
    // text ending in a newline has three and does not.
    return cap.lines == 0 ||
           static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) < cap.lines;
}

// What a refusal is taken to save the agent: one short round trip.
constexpr std::uint64_t k_fail_fast_tokens_saved = 40;
// A result whose longest text is at most this long counts as empty.
constexpr std::size_t k_empty_result_bytes = 8;

// Finds the room left before adding, so the sum itself cannot overflow. For a 32-bit counter two
// below its maximum, adding 5 meets a room of 2 and gives the maximum. The addend stays 64 bits
// wide for the comparison; narrowing it first could lose its high bits.
template <class N> N saturating_add(N a, std::uint64_t b) {
    const std::uint64_t room = std::numeric_limits<N>::max() - a;
    return b >= room ? std::numeric_limits<N>::max() : static_cast<N>(a + b);
}

// Wall-clock time, so it can jump when the system clock is set. A clock before the epoch gives 0.
std::int64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Nothing means the tool is never refused and its results are not counted. That differs from a
// threshold of 0, which refuses every call.
std::optional<std::uint32_t> fail_fast_threshold(const AdaptiveConfig& config,
                                                 std::string_view tool_name) {
    const ToolValueModel* model = lookup_tool_value_model(config.tools, tool_name);
    if (model == nullptr)
        return std::nullopt;
    return model->fail_fast_after_n;
}

std::string fail_fast_text(std::string_view tool_name, std::uint32_t threshold) {
    std::string text = "> [enrichment: '";
    text += tool_name;
    // Told apart because the advice below would be false here: neither other arguments nor a
    // compaction lifts a threshold of 0.
    if (threshold == 0) {
        text += "' fail-fast \xE2\x80\x94 this tool is configured to refuse every call "
                "(fail_fast_after_n = 0).]";
        return text;
    }
    // The three hex escapes are the UTF-8 bytes of a dash. The space after them matters: a
    // hexadecimal digit there would be read as part of the last escape.
    text += "' fail-fast \xE2\x80\x94 its last ";
    text += std::to_string(threshold);
    text += threshold == 1 ? " call" : " calls";
    // The 8 here is k_empty_result_bytes written out by hand; change both together.
    text += " with these arguments returned at most 8 bytes; not re-issued. Call it with "
            "different arguments, or call compact_pipeline_cache to allow it again.]";
    return text;
}

} // namespace

namespace {

// Unsigned arithmetic makes the wrapping well defined, and the cast to unsigned char gives bytes
// above 127 the same value whether or not char is signed. The text "a" hashes to 5381 * 33 + 97 =
// 177670.
std::uint64_t djb2(std::string_view text) {
    std::uint64_t hash = 5381;
    for (char c : text)
        hash = hash * 33 + static_cast<unsigned char>(c);
    return hash;
}

} // namespace

// Absent arguments and an explicit JSON null get the same fingerprint.
std::uint64_t arguments_fingerprint(const json::Value* arguments) {
    return djb2(arguments != nullptr ? json::write(*arguments) : std::string("null"));
}

// Spacing between tokens does not count, so {"a": 1} and {"a":1} share a fingerprint. When the
// text cannot be compacted, its raw bytes are hashed instead, and then spacing does make a
// difference.
std::uint64_t arguments_fingerprint(std::string_view text) {
    json::ParseOptions options;
    options.lone_surrogates_as_replacement = true;
    options.stop = core::call_stop_flag();
    auto compacted = json::compact(text, options);
    return djb2(compacted ? std::string_view(*compacted) : text);
}

// Takes the lowest four bits each time and puts the digit in front, so the highest digit ends up
// first. 177670 gives "2b606", padded to "0002b606". Zero skips the loop and comes out as eight
// zeros; large values run to 16 digits.
std::string fingerprint_hex(std::uint64_t fingerprint) {
    constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    while (fingerprint != 0) {
        out.insert(out.begin(), k_digits[fingerprint & 0xF]);
        fingerprint >>= 4;
    }
    if (out.size() < 8)
        out.insert(out.begin(), 8 - out.size(), '0');
    return out;
}

// The id depends on the tool and its arguments alone, so prefetching the same call twice gives the
// same id.
std::string prefetch_call_id(std::string_view tool_name, const json::Value& arguments) {
    std::string id = "prefetch_";
    id += tool_name;
    id += '_';
    id += fingerprint_hex(arguments_fingerprint(&arguments));
    return id;
}

// The configuration is copied for m_config before it is moved into the pipeline. Members are
// initialised in the order of their declaration, so m_config must stay declared before m_pipeline,
// or the copy would be taken from a moved-from object.
LayeredSession::LayeredSession(AdaptiveConfig config, std::string session_hash,
                               std::shared_ptr<TelemetrySink> sink)
    : m_config(std::make_shared<const AdaptiveConfig>(config)),
      m_pipeline(std::move(session_hash), std::move(config), std::move(sink)) {}

void LayeredSession::advance_partition() {
    const std::lock_guard lock(m_pipeline_mutex);
    m_pipeline.advance_partition();
}

// Without the pipeline's lock: the writer's thread may build an event from what a pass left, and
// the writer is safe from any thread.
void LayeredSession::finish_records() {
    m_pipeline.finish_telemetry();
}

void LayeredSession::invalidate_file(std::string_view path) {
    const std::lock_guard lock(m_pipeline_mutex);
    m_pipeline.invalidate_file(path);
}

// The pipeline's lock is released again before the one for the counts is taken, so the two are not
// held together.
void LayeredSession::compact() {
    advance_partition();
    const std::lock_guard lock(m_counts_mutex);
    m_fail_fast_counts.clear();
}

// Only looks the count up and changes nothing; the callers decide when the refusal is counted.
// With a threshold of 3, calls go ahead at counts 0, 1 and 2 and are refused at 3. A refusal
// leaves the count as it is, so the next identical call meets the same answer.
std::optional<std::string> LayeredSession::refusal_text(std::string_view tool_name,
                                                        const json::Value* arguments,
                                                        std::string_view arguments_text) {
    const auto threshold = fail_fast_threshold(*m_config, tool_name);
    if (!threshold)
        return std::nullopt;
    std::uint32_t count = 0;
    {
        const std::lock_guard lock(m_counts_mutex);
        // The key must be made just as pass_result makes it, preferring the text when there is
        // one. Beside such a text the parsed value holds only a few members, and hashing that
        // would let different calls share a count.
        const auto it = m_fail_fast_counts.find(
            {std::string(tool_name), arguments_text.empty()
                                         ? arguments_fingerprint(arguments)
                                         : arguments_fingerprint(arguments_text)});
        if (it != m_fail_fast_counts.end())
            count = it->second;
    }
    if (count < *threshold)
        return std::nullopt;
    return fail_fast_text(tool_name, *threshold);
}

void LayeredSession::count_refusal() {
    const std::lock_guard lock(m_stats_mutex);
    m_stats.inference_calls_saved_fail_fast =
        saturating_add(m_stats.inference_calls_saved_fail_fast, 1);
    m_stats.inference_tokens_saved =
        saturating_add(m_stats.inference_tokens_saved, k_fail_fast_tokens_saved);
}

// Counts at once, for a caller that has no effects to commit. It passes on no argument text, so
// the arguments must be the whole value.
std::optional<std::string> LayeredSession::fail_fast_refusal(std::string_view tool_name,
                                                             const json::Value* arguments) {
    auto text = refusal_text(tool_name, arguments);
    if (text)
        count_refusal();
    return text;
}

// The edit is noted before the gate is asked, so a refused call still clears the file's cached
// responses. The saved call is counted only if the effects are committed; they hold a plain
// pointer to this session, which must outlive them.
std::optional<CallRefusal> LayeredSession::before_call(const CallPass& call) {
    note_host_edit(call);
    auto text = refusal_text(call.tool_name, call.arguments, call.arguments_text);
    if (!text)
        return std::nullopt;
    return CallRefusal{std::move(*text), core::PendingEffects([this] { count_refusal(); })};
}

// Works in two stages. The texts are processed and replaced now, while everything the session is
// to remember is gathered for the commit at the end, which runs after the answer is delivered.
core::PendingEffects LayeredSession::pass_result(const CallPass& call,
                                                 std::vector<std::string>& texts) {
    const std::int64_t ts = now_ms();
    std::size_t longest = 0;
    std::uint32_t replaced = 0;
    std::uint64_t saved = 0;
    // Shared by the two ends of the effects; only one of them runs.
    auto pass = std::make_shared<PendingPass>();
    {
        // Held over the whole loop, so no other call's texts are processed between the items of
        // this one.
        const std::lock_guard lock(m_pipeline_mutex);
        // Only a reference can change what the agent gets; the other layers are telemetry's,
        // worked out off the call.
        const PipelineDepth depth = PipelineDepth::references;
        for (std::string& text : texts) {
            // Measured before any replacement, so the gate judges what the tool returned and not
            // the reference sent for it. A result with no text items stays at 0 and counts as
            // empty.
            longest = std::max(longest, text.size());
            PipelineInput input;
            input.file_path = call.file_path;
            input.tool_call_id = call.call_id;
            input.tool_name = call.tool_name;
            input.arguments = call.arguments;
            input.body = text;
            input.ts_ms = ts;
            input.chunk_asked = asks_for_chunk(call.arguments);
            // With no known cap the text is taken to reach the model whole.
            input.whole = !call.answer_cap || within_cap(text, *call.answer_cap);
            ProcessedResponse out = m_pipeline.process(input, depth, pass.get());
            // For any other layer the agent keeps its original text, whatever the pipeline
            // returned.
            if (out.layer != LayerUsed::L0)
                continue;
            text = std::move(out.text);
            replaced = saturating_add(replaced, 1);
            // The test comes before the cast to unsigned, which would turn a negative saving into
            // a huge one.
            if (out.tokens_saved > 0)
                saved = saturating_add(saved, static_cast<std::uint64_t>(out.tokens_saved));
        }
    }
    // Only tools the gate can refuse are counted; the configuration never changes, so no other
    // count could ever be read.
    std::optional<FailFastKey> counted;
    if (fail_fast_threshold(*m_config, call.tool_name))
        counted =
            FailFastKey{std::string(call.tool_name),
                        call.arguments_text.empty() ? arguments_fingerprint(call.arguments)
                                                    : arguments_fingerprint(call.arguments_text)};
    // Holds its own copy of the tool name, since the call only has a view of it and the commit
    // runs later. A result whose longest text is 8 bytes counts as empty, one of 9 does not.
    auto commit = [this, pass, replaced, saved, empty = longest <= k_empty_result_bytes,
                   counted = std::move(counted), tool = std::string(call.tool_name)] {
        {
            const std::lock_guard lock(m_pipeline_mutex);
            m_pipeline.commit(*pass);
        }
        if (replaced > 0) {
            const std::lock_guard lock(m_stats_mutex);
            m_stats.inference_calls_saved_dedup =
                saturating_add(m_stats.inference_calls_saved_dedup, replaced);
            m_stats.inference_tokens_saved = saturating_add(m_stats.inference_tokens_saved, saved);
        }
        if (counted) {
            const std::lock_guard lock(m_counts_mutex);
            // Only an unbroken run of empty results counts towards a refusal: empty, empty, long,
            // empty leaves a count of 1, because the long result removes the entry.
            if (empty) {
                std::uint32_t& count = m_fail_fast_counts[*counted];
                count = saturating_add(count, 1);
            } else {
                m_fail_fast_counts.erase(*counted);
            }
        }
        // Makes room first, so the list never exceeds its limit. A tool called twice in a row
        // stands in it twice.
        const std::lock_guard lock(m_recent_mutex);
        while (m_recent.size() >= k_recent_tool_names)
            m_recent.pop_front();
        m_recent.push_back(tool);
    };
    // Hands the pass back to the pipeline and nothing more: the counters, the fail-fast counts and
    // the recent names were not touched yet, so they need no undoing.
    auto drop = [this, pass] {
        const std::lock_guard lock(m_pipeline_mutex);
        m_pipeline.drop(*pass);
    };
    return core::PendingEffects(std::move(commit), std::move(drop));
}

// Unlike pass_result, this gives the pipeline no pending pass, so there is nothing to commit
// afterwards. Neither the fail-fast counts nor the recent tool names change, as the agent made no
// call.
void LayeredSession::process_prefetched_result(const PrefetchedResult& result) {
    const std::string call_id = prefetch_call_id(result.tool_name, result.arguments);
    std::optional<std::string_view> file_path;
    if (const json::Value* path = result.arguments.find("file_path");
        path != nullptr && path->is_string())
        file_path = path->as_string();
    PipelineInput input;
    input.file_path = file_path;
    input.tool_call_id = call_id;
    input.tool_name = result.tool_name;
    input.arguments = &result.arguments;
    input.body = result.text;
    input.ts_ms = now_ms();
    input.enricher_predicted_cost_tokens = result.predicted_cost_tokens;
    input.enricher_prefetched = true;
    // Taken only now, so hashing the arguments for the id does not hold up other calls.
    const std::lock_guard lock(m_pipeline_mutex);
    // The processed text is not sent anywhere: the call only caches and records the result.
    (void)m_pipeline.process(input, PipelineDepth::references);
}

std::vector<std::string> LayeredSession::recent_tool_names() const {
    const std::lock_guard lock(m_recent_mutex);
    return {m_recent.begin(), m_recent.end()};
}

// Returns a copy made under the lock, so the numbers belong together and do not change while the
// caller reads them.
EnrichmentStats LayeredSession::enrichment_stats() const {
    const std::lock_guard lock(m_stats_mutex);
    return m_stats;
}

// The work must not call a method of this session that takes the same lock, such as
// invalidate_file or compact, nor commit a pass: the mutex is not recursive.
void LayeredSession::with_pipeline(const std::function<void(LayeredPipeline&)>& work) {
    const std::lock_guard lock(m_pipeline_mutex);
    work(m_pipeline);
}

std::optional<std::filesystem::path> telemetry_folder(const TelemetryConfig& config) {
    if (config.path)
        return std::filesystem::path(*config.path);
    if (auto dir = platform::env_value("TAVREL_TELEMETRY_DIR"))
        return std::filesystem::path(*dir);
    if (auto home = platform::env_value("HOME"))
        return std::filesystem::path(*home) / ".tavrel" / "telemetry";
    // The overload with an error code reports an unknown current folder as nothing, where the
    // other would throw.
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec)
        return std::nullopt;
    return here / ".tavrel-telemetry";
}

// Trouble with telemetry never stops the session from being built: a missing folder or a file that
// does not open is logged, and the sink stays null.
std::shared_ptr<LayeredSession> build_layered_session(AdaptiveConfig config) {
    // Must come before the session is made, which takes a read-only copy of the configuration.
    add_default_tool_value_models(config.tools);
    std::string session_hash = "mcp_" + std::to_string(platform::process_id());
    std::shared_ptr<TelemetrySink> sink;
    if (config.telemetry.enabled) {
        const auto folder = telemetry_folder(config.telemetry);
        if (!folder) {
            log::warn(log::targets::mcp_telemetry,
                      "telemetry sink has no folder (the current folder is unknown) \xE2\x80\x94 "
                      "running without telemetry");
        } else {
            // Each process gets a file named after its id, such as mcp_4312.jsonl. The name is
            // built here, before the session hash is moved away below.
            const std::filesystem::path path = *folder / (session_hash + ".jsonl");
            if (auto opened = JsonlTelemetrySink::open(path)) {
                log::info(log::targets::mcp_telemetry, "telemetry sink opened at " + path.string());
                sink = std::move(*opened);
            } else {
                log::warn(log::targets::mcp_telemetry,
                          "telemetry sink at " + path.string() +
                              " failed to open: " + opened.error().to_string() +
                              " \xE2\x80\x94 running without telemetry");
            }
        }
    }
    return std::make_shared<LayeredSession>(std::move(config), std::move(session_hash),
                                            std::move(sink));
}

} // namespace tavrel::pipeline

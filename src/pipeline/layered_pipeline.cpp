// The layered response pipeline: the reference layer over the session's cache, the template and
// encoder layers, and the telemetry step.
#include "pipeline/layered_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "pipeline/encoders.hpp"
#include "pipeline/templates.hpp"
#include "pipeline/text.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

constexpr std::string_view k_hint_exact = "hint_exact";
constexpr std::string_view k_hint_near = "hint_near";

ToolValueModel host_tool_model(SideEffectClass effects, ValueClass value, float typical_kb,
                               std::optional<float> max_kb = std::nullopt,
                               std::optional<std::uint32_t> latency_ms = std::nullopt) {
    ToolValueModel model;
    model.side_effect_class = effects;
    model.value_class = value;
    model.cost_model.typical_kb = typical_kb;
    model.cost_model.max_kb = max_kb;
    model.cost_model.latency_ms_p50 = latency_ms;
    return model;
}

FollowUpLink follow(std::string tool, float probability,
                    std::optional<std::string> projection = std::nullopt,
                    std::optional<std::string> projection_arg = std::nullopt) {
    return FollowUpLink{std::move(tool), probability, std::move(projection),
                        std::move(projection_arg)};
}

std::uint32_t low_32(std::uint64_t n) {
    return static_cast<std::uint32_t>(n & 0xFFFF'FFFFu);
}

} // namespace

std::size_t dedup_capacity(const AdaptiveConfig& config) {
    std::uint64_t capacity = config.dedup.lru_size;
    for (const auto& [name, override_] : config.endpoint_overrides)
        if (override_.lru_size)
            capacity = std::max(capacity, *override_.lru_size);
    capacity = std::max<std::uint64_t>(capacity, 1);
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(capacity, std::numeric_limits<std::size_t>::max()));
}

ToolValueModels default_tool_value_models() {
    using SE = SideEffectClass;
    using VC = ValueClass;
    ToolValueModels m;

    auto& read = m["Read"] = host_tool_model(SE::pure, VC::critical, 2.5f, 43.0f, 50);
    read.follow_up = {follow("Read", 0.45f)};

    auto& edit = m["Edit"] = host_tool_model(SE::mutates_local, VC::supporting, 0.2f, 1.0f, 20);
    edit.follow_up = {follow("Bash", 0.27f), follow("Read", 0.14f)};
    edit.invalidates = {"Read", "Grep"};

    m["Write"] = host_tool_model(SE::mutates_local, VC::supporting, 0.2f);
    m["Write"].invalidates = {"Read", "Grep", "Glob"};
    m["MultiEdit"] = host_tool_model(SE::mutates_local, VC::supporting, 0.2f);
    m["MultiEdit"].invalidates = {"Read", "Grep"};
    m["NotebookEdit"] = host_tool_model(SE::mutates_local, VC::supporting, 0.5f);
    m["NotebookEdit"].invalidates = {"Read"};

    m["Bash"] = host_tool_model(SE::indeterminate, VC::critical, 0.2f, 9.0f, 200);

    auto& grep = m["Grep"] = host_tool_model(SE::pure, VC::critical, 0.3f, 10.5f, 80);
    grep.follow_up = {follow("Read", 0.35f, "path", "file_path"),
                      follow("Edit", 0.07f, "path", "file_path"), follow("Grep", 0.39f)};

    auto& glob = m["Glob"] = host_tool_model(SE::read_only, VC::supporting, 0.2f, 16.6f, 60);
    glob.follow_up = {follow("Read", 0.32f, "match_path", "file_path"), follow("Grep", 0.13f),
                      follow("Glob", 0.41f)};

    auto& search = m["WebSearch"] = host_tool_model(SE::read_only, VC::supporting, 3.1f, 7.2f, 900);
    search.cost_model.freshness_ttl_s = 3600;
    search.follow_up = {follow("WebFetch", 0.65f, "url", "url")};
    search.field_groups["must_have"] = FieldGroup{{"title", "url"}, 1.0f, true};
    search.field_groups["nice_to_have"] = FieldGroup{{"snippet"}, 0.3f, false};

    auto& fetch = m["WebFetch"] = host_tool_model(SE::read_only, VC::supporting, 1.2f, 24.0f, 800);
    fetch.cost_model.freshness_ttl_s = 900;

    auto& tool_search = m["ToolSearch"] =
        host_tool_model(SE::read_only, VC::supporting, 0.0f, 0.1f);
    tool_search.fail_fast_after_n = 2;

    m["Agent"] = host_tool_model(SE::indeterminate, VC::supporting, 6.5f, 23.7f, 60000);

    for (const char* name : {"TaskUpdate", "TaskCreate", "TaskGet", "TaskList", "TodoWrite"})
        m[name] = host_tool_model(SE::indeterminate, VC::audit_only, 1.0f);
    return m;
}

void add_default_tool_value_models(ToolValueModels& tools) {
    for (auto& [name, model] : default_tool_value_models())
        tools.try_emplace(name, std::move(model));
}

LayeredPipeline::LayeredPipeline(std::string session_hash, AdaptiveConfig config,
                                 std::shared_ptr<TelemetrySink> sink)
    : m_session_hash(std::move(session_hash)), m_config(std::move(config)),
      m_profile(&resolve_tokenizer_profile(m_config)), m_cache(dedup_capacity(m_config)) {
    if (sink)
        m_telemetry =
            std::make_unique<TelemetryWriter>(std::move(sink), m_config.telemetry.flush_every_n);
}

LayeredPipeline::~LayeredPipeline() = default;

std::uint64_t LayeredPipeline::events_written() const {
    return m_telemetry ? m_telemetry->events_written() : 0;
}

void LayeredPipeline::wait_for_telemetry() const {
    if (m_telemetry)
        m_telemetry->wait_idle();
}

std::uint32_t LayeredPipeline::count_tokens_of(std::string_view text) const {
    return low_32(count_tokens_for_profile(*m_profile, text));
}

void LayeredPipeline::advance_partition() {
    m_cache.clear();
    if (m_context_partition != std::numeric_limits<std::uint64_t>::max())
        ++m_context_partition;
}

void LayeredPipeline::invalidate_file(std::string_view file_path) {
    m_cache.invalidate_path(short_sha256_hex(file_path));
}

ProcessedResponse LayeredPipeline::process(const PipelineInput& input, PipelineDepth depth) {
    ++m_call_count;
    const bool all_layers = depth == PipelineDepth::all_layers || m_telemetry != nullptr;
    const std::string_view body = input.body;
    // Counted once; a caller that wants references only counts it only for a reference.
    std::optional<std::uint32_t> baseline_tokens;
    const auto baseline = [&] {
        if (!baseline_tokens)
            baseline_tokens = count_tokens_of(body);
        return *baseline_tokens;
    };
    if (all_layers)
        (void)baseline();

    const HostToolClass tool_class = classify_host_tool(input.tool_name);
    std::optional<std::string> path_hash;
    if (tool_class != HostToolClass::other && input.file_path)
        path_hash = short_sha256_hex(*input.file_path);
    if (tool_class == HostToolClass::file_mutate && path_hash)
        m_cache.invalidate_path(*path_hash);

    const std::string tool_name(input.tool_name);
    const auto override_it = m_config.endpoint_overrides.find(tool_name);
    const EndpointOverride* override_ =
        override_it == m_config.endpoint_overrides.end() ? nullptr : &override_it->second;

    std::uint64_t threshold = m_config.dedup.min_body_chars;
    if (override_ && override_->min_body_chars)
        threshold = *override_->min_body_chars;
    threshold = std::max<std::uint64_t>(threshold, 1);

    const auto unchanged = [&] {
        ProcessedResponse out;
        if (all_layers) {
            out.text = std::string(body);
            out.tokens_final = baseline();
        }
        return out;
    };

    if (body.size() < threshold) {
        ProcessedResponse out = unchanged();
        record(input, out.tokens_final, out, nullptr, {}, std::nullopt, std::nullopt);
        return out;
    }

    bool dedup_on = true;
    if (override_ && override_->dedup_enabled) {
        dedup_on = *override_->dedup_enabled;
    } else if (auto it = m_config.dedup.enabled_per_endpoint.find(tool_name);
               it != m_config.dedup.enabled_per_endpoint.end()) {
        dedup_on = it->second;
    }

    const ContentKey key = content_key_of(body);
    const std::string key_hex = m_telemetry ? content_key_hex(key) : std::string();

    const auto reference = [&](std::string reply, std::string_view hint) {
        ProcessedResponse out;
        out.tokens_final = count_tokens_of(reply);
        out.tokens_saved =
            static_cast<std::int64_t>(baseline()) - static_cast<std::int64_t>(out.tokens_final);
        out.text = std::move(reply);
        out.template_id = std::string(hint);
        out.layer = LayerUsed::L0;
        return out;
    };

    const auto store = [&](bool delivered) {
        DedupEntry entry;
        entry.ref_id = short_sha256_hex(input.tool_call_id);
        entry.tool_name = tool_name;
        entry.file_path_hash = path_hash;
        entry.content_key = key;
        if (m_config.dedup.near_ref_enabled)
            entry.body = std::string(body);
        entry.tool_class = tool_class;
        entry.delivered = delivered;
        // A copy that was never shown gives way to this one.
        m_cache.drop_undelivered(key);
        m_cache.insert(std::move(entry));
    };

    if (dedup_on) {
        if (const DedupEntry* hit = m_cache.take_exact(key)) {
            ProcessedResponse out =
                reference(render_ref_hint(hit->ref_id, m_config.dedup.hint_verbosity, tool_class),
                          k_hint_exact);
            record(input, baseline(), out, nullptr, key_hex, path_hash, std::nullopt);
            return out;
        }
    }

    // Parsed at most once, for the near-reference search and then the shape and encoders.
    std::optional<json::Value> document;
    bool parsed = false;

    if (dedup_on && m_config.dedup.near_ref_enabled && body.size() >= k_near_ref_min_body &&
        text::trim_start(body).starts_with('{')) {
        document = parse_response_json(body);
        parsed = true;
        if (document && document->is_object()) {
            if (auto near = m_cache.find_near(body, &*document)) {
                ProcessedResponse out =
                    reference(render_near_ref(near->entry->ref_id, near->changes), k_hint_near);
                record(input, baseline(), out, nullptr, key_hex, path_hash, std::nullopt);
                // The agent got only the reference: this body is no target of its own.
                store(false);
                return out;
            }
        }
    }

    store(!input.enricher_prefetched);
    if (const ToolValueModel* model = lookup_tool_value_model(m_config.tools, input.tool_name);
        model != nullptr && !model->invalidates.empty())
        m_cache.drop_tools(model->invalidates);

    if (!all_layers)
        return {};

    // A text the near-reference search parsed is classified from its document; one that failed
    // to parse there goes to the text tests.
    const ShapeInfo shape = parsed && document ? shape_of_document(*document, body.size())
                                               : detect_shape(body, document);
    const json::Value* doc = document ? &*document : nullptr;

    std::optional<std::string> template_id;
    if (override_ && override_->template_id)
        template_id = override_->template_id;
    else if (auto it = m_config.templates.endpoint_overrides.find(tool_name);
             it != m_config.templates.endpoint_overrides.end())
        template_id = it->second;
    if (template_id && std::find(m_config.templates.active.begin(), m_config.templates.active.end(),
                                 *template_id) != m_config.templates.active.end()) {
        if (auto rendered = render_template(*template_id, body, shape.kind, doc)) {
            const std::uint32_t tokens = count_tokens_of(*rendered);
            if (tokens < baseline()) {
                ProcessedResponse out;
                out.text = std::move(*rendered);
                out.template_id = template_id;
                out.tokens_final = tokens;
                out.tokens_saved =
                    static_cast<std::int64_t>(baseline()) - static_cast<std::int64_t>(tokens);
                out.layer = LayerUsed::L1;
                document.reset();
                record(input, baseline(), out, &shape, key_hex, path_hash, template_id);
                return out;
            }
        }
    }

    auto encoded = encode_with_format(m_config.mckp, body, shape, doc);
    // The document has served every layer that reads it.
    document.reset();
    if (encoded) {
        const std::uint32_t tokens = count_tokens_of(encoded->text);
        if (tokens < baseline()) {
            ProcessedResponse out;
            out.text = std::move(encoded->text);
            out.template_id = std::string(encoded->encoder);
            out.tokens_final = tokens;
            out.tokens_saved =
                static_cast<std::int64_t>(baseline()) - static_cast<std::int64_t>(tokens);
            out.layer = LayerUsed::L2;
            record(input, baseline(), out, &shape, key_hex, path_hash, std::nullopt);
            return out;
        }
        encoded.reset();
    }

    ProcessedResponse out = unchanged();
    record(input, baseline(), out, &shape, key_hex, path_hash, std::nullopt);
    return out;
}

bool LayeredPipeline::sampled() const {
    const float rate = m_config.telemetry.sample_rate;
    if (std::isnan(rate))
        return true;
    const float clamped = std::clamp(rate, 0.0f, 1.0f);
    if (clamped >= 1.0f)
        return true;
    if (clamped <= 0.0f)
        return false;
    // In 32 bits, as the rate is held: 1 / 0.4f is exactly 2.5f, which rounds to 3.
    const float every = std::round(1.0f / clamped);
    const std::uint64_t n = std::max<std::uint64_t>(static_cast<std::uint64_t>(every), 1);
    return m_call_count % n == 0;
}

void LayeredPipeline::record(const PipelineInput& input, std::uint32_t tokens_baseline,
                             const ProcessedResponse& result, const ShapeInfo* shape,
                             std::string_view content_key_hex_text,
                             const std::optional<std::string>& path_hash,
                             const std::optional<std::string>& template_id) {
    if (!m_telemetry || !sampled())
        return;
    PipelineEvent event;
    event.session_hash = m_session_hash;
    event.tool_call_id_hash = short_sha256_hex(input.tool_call_id);
    event.tool_name_anon = anonymize_tool_name(input.tool_name);
    event.endpoint_class = std::string(input.tool_name);
    event.response_chars = input.body.size();
    if (shape != nullptr) {
        event.shape = shape->kind;
        event.inner_formats = shape->inner_formats;
    }
    event.content_sha_prefix_hex = std::string(content_key_hex_text);
    event.file_path_hash = path_hash;
    event.is_dedup_hit = result.layer == LayerUsed::L0;
    event.layer_used = result.layer;
    if (result.layer == LayerUsed::L1)
        event.template_id = template_id;
    event.tokens_baseline = tokens_baseline;
    event.tokens_final = result.tokens_final;
    event.context_partition = low_32(m_context_partition);
    event.is_sidechain = input.is_sidechain;
    event.ts_ms = input.ts_ms;
    event.sample_rate_applied = m_config.telemetry.sample_rate;
    event.enricher_prefetched = input.enricher_prefetched;
    event.enricher_predicted_cost_tokens = input.enricher_predicted_cost_tokens;
    (void)m_telemetry->submit(std::move(event));
}

} // namespace tavrel::pipeline

// The layered response pipeline: the reference layer over the session's cache, the template and
// encoder layers, and the telemetry step.
#include "pipeline/layered_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "answer/encoders.hpp"
#include "answer/text.hpp"
#include "pipeline/templates.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

// Tries the ways to answer a tool response in a fixed order and takes the first that applies.
// process() drops stale entries, looks in the session's cache and stores a body that no exact
// reference answers; evaluate_layers() does the rest from its arguments alone, so a queued job can
// run it on the telemetry thread. Cache changes and events take effect at once or, when a
// PendingPass is given, collect there until commit() applies them or drop() discards them. Caller
// and queued jobs share the configuration and tokenizer profile, which stay as the constructor set
// them.
constexpr std::string_view k_hint_exact = "hint_exact";
constexpr std::string_view k_hint_near = "hint_near";

// Sets the five values the built-in table varies and leaves the rest of the model at its defaults.
// An omitted maximum or latency stays empty, which is different from zero.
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

// Keeps the low 32 bits, so a larger value wraps instead of saturating: 4294967297 becomes 1.
std::uint32_t low_32(std::uint64_t n) {
    return static_cast<std::uint32_t>(n & 0xFFFF'FFFFu);
}

} // namespace

// An override can raise the capacity but not lower it, since one cache serves all tools: a general
// size of 64 with overrides of 16 and 200 gives 200.
std::size_t dedup_capacity(const AdaptiveConfig& config) {
    std::uint64_t capacity = config.dedup.lru_size;
    for (const auto& [name, override_] : config.endpoint_overrides)
        if (override_.lru_size)
            capacity = std::max(capacity, *override_.lru_size);
    // A configured size of 0 still leaves room for one entry.
    capacity = std::max<std::uint64_t>(capacity, 1);
    // Capped before the cast, so that a platform with a 32-bit size_t gets its largest value and
    // not a truncated one.
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(capacity, std::numeric_limits<std::size_t>::max()));
}

ToolValueModels default_tool_value_models() {
    using SE = SideEffectClass;
    using VC = ValueClass;
    ToolValueModels m;

    // The chained assignment yields the element inside the map, so what is set through the
    // reference afterwards lands in the table itself and not in a copy.
    auto& read = m["Read"] = host_tool_model(SE::pure, VC::critical, 2.5f, 43.0f, 50);
    read.follow_up = {follow("Read", 0.45f)};

    auto& edit = m["Edit"] = host_tool_model(SE::mutates_local, VC::supporting, 0.2f, 1.0f, 20);
    edit.follow_up = {follow("Bash", 0.27f), follow("Read", 0.14f)};
    // process() hands this list to the cache by tool name alone, with no path, so it reaches
    // stored answers about other files too. Write also lists Glob; the other editing tools leave
    // Glob answers in place.
    edit.invalidates = {"Read", "Grep"};

    m["Write"] = host_tool_model(SE::mutates_local, VC::supporting, 0.2f);
    m["Write"].invalidates = {"Read", "Grep", "Glob"};
    m["MultiEdit"] = host_tool_model(SE::mutates_local, VC::supporting, 0.2f);
    m["MultiEdit"].invalidates = {"Read", "Grep"};
    m["NotebookEdit"] = host_tool_model(SE::mutates_local, VC::supporting, 0.5f);
    m["NotebookEdit"].invalidates = {"Read"};

    m["Bash"] = host_tool_model(SE::indeterminate, VC::critical, 0.2f, 9.0f, 200);

    auto& grep = m["Grep"] = host_tool_model(SE::pure, VC::critical, 0.3f, 10.5f, 80);
    // The last two arguments pair a field of this tool's answer with an argument of the next call:
    // a "path" found by Grep becomes the "file_path" of a Read. The Grep to Grep link carries no
    // such pair.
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

// try_emplace leaves an existing entry untouched and does not move from the model in that case, so
// a configured "Read" wins over the built-in one as a whole, with no merging of fields.
void add_default_tool_value_models(ToolValueModels& tools) {
    for (auto& [name, model] : default_tool_value_models())
        tools.try_emplace(name, std::move(model));
}

// The initialisers read m_config and not the config parameter, which has been moved from by then.
// This relies on the declaration order in the class: m_config must stay ahead of m_profile and
// m_cache.
LayeredPipeline::LayeredPipeline(std::string session_hash, AdaptiveConfig config,
                                 std::shared_ptr<TelemetrySink> sink)
    : m_session_hash(std::move(session_hash)), m_config(std::move(config)),
      m_profile(&resolve_tokenizer_profile(m_config)), m_cache(dedup_capacity(m_config)) {
    // Without a sink there is no writer, and process() then treats no call as recorded.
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

void LayeredPipeline::finish_telemetry() const {
    if (m_telemetry)
        m_telemetry->finish();
}

// Reads only the profile pointer, which does not change after construction, so the telemetry job
// may call it while the session's thread is in process().
std::uint32_t LayeredPipeline::count_tokens_of(std::string_view text) const {
    return low_32(count_tokens_for_profile(*m_profile, text));
}

// The partition number stops at its maximum instead of wrapping to 0, where it would look like the
// first partition again.
void LayeredPipeline::advance_partition() {
    m_cache.clear();
    if (m_context_partition != std::numeric_limits<std::uint64_t>::max())
        ++m_context_partition;
}

// The path must be spelled as it was in the call that read the file: entries are matched by the
// hash of the text, and no normalising happens here.
void LayeredPipeline::invalidate_file(std::string_view file_path) {
    m_cache.invalidate_path(short_sha256_hex(file_path));
}

// Runs in a fixed order: invalidation, the short-body exit, the exact and near lookups, storing,
// then the remaining layers. Each exit that leaves an event goes through one of two helpers,
// submit for an event whose values are known and later for one still to be worked out, and both
// hold it back when a pass is given.
ProcessedResponse LayeredPipeline::process(const PipelineInput& input, PipelineDepth depth,
                                           PendingPass* pending) {
    // Raised before sampled() reads it, and for every response, short ones included, so the first
    // call counts as number 1.
    ++m_call_count;
    // An id of 0 means not yet assigned. Numbering starts at 1, so 0 is left to stand for a call
    // without a pass.
    if (pending != nullptr && pending->id == 0)
        pending->id = m_next_pass++;
    const std::uint64_t pass = pending != nullptr ? pending->id : 0;
    // An event of a pass that waits for its delivery is sent with it.
    const auto submit = [&](PipelineEvent event) {
        if (pending == nullptr) {
            submit_event(std::move(event));
            return;
        }
        // The queued record captures this pipeline by pointer, so the pass has to be committed
        // while the pipeline is alive. The event itself is moved in and owns its texts, since the
        // input's are borrowed for this call only.
        pending->records.emplace_back(
            [this, event = std::move(event)]() mutable { submit_event(std::move(event)); });
    };
    const auto later = [&](EventFacts facts, std::string text, std::optional<std::string> tool,
                           bool short_body, std::optional<std::uint32_t> tokens) {
        if (pending == nullptr) {
            record_later(std::move(facts), std::move(text), std::move(tool), short_body, tokens);
            return;
        }
        pending->records.emplace_back([this, facts = std::move(facts), text = std::move(text),
                                       tool = std::move(tool), short_body, tokens]() mutable {
            record_later(std::move(facts), std::move(text), std::move(tool), short_body, tokens);
        });
    };
    const bool now = depth == PipelineDepth::all_layers;
    // Whether this call leaves an event; taken at the call, by its number.
    const bool recorded = m_telemetry != nullptr && sampled();
    const std::string_view body = input.body;
    // Counted once, and only where a layer or the caller needs it.
    std::optional<std::uint32_t> baseline_tokens;
    const auto baseline = [&] {
        if (!baseline_tokens)
            baseline_tokens = count_tokens_of(body);
        return *baseline_tokens;
    };

    const HostToolClass tool_class = classify_host_tool(input.tool_name);
    std::optional<std::string> path_hash;
    if (tool_class != HostToolClass::other && input.file_path)
        path_hash = short_sha256_hex(*input.file_path);
    // Done before the size test below, because an edit often answers with a few words: a short
    // reply must still drop the stored reads of the file it changed.
    if (tool_class == HostToolClass::file_mutate && path_hash)
        m_cache.invalidate_path(*path_hash);

    const std::string tool_name(input.tool_name);
    const auto override_it = m_config.endpoint_overrides.find(tool_name);
    const EndpointOverride* override_ =
        override_it == m_config.endpoint_overrides.end() ? nullptr : &override_it->second;

    std::uint64_t threshold = m_config.dedup.min_body_chars;
    if (override_ && override_->min_body_chars)
        threshold = *override_->min_body_chars;
    // With a threshold of at least 1, an empty body takes the short exit even when 0 is
    // configured, so it is never hashed, stored or answered by a reference. A body of exactly the
    // threshold's size goes on.
    threshold = std::max<std::uint64_t>(threshold, 1);

    EventFacts facts;
    if (recorded)
        facts = facts_of(input, m_context_partition);

    if (body.size() < threshold) {
        ProcessedResponse out;
        if (now) {
            out.text = std::string(body);
            out.tokens_final = baseline();
        }
        // For a caller that wants references only, the token count is still empty here and is
        // taken on the telemetry thread instead.
        if (recorded)
            later(std::move(facts), std::string(body), std::nullopt, /*short_body=*/true,
                  baseline_tokens);
        return out;
    }

    // The tool's own override decides first, then the per-endpoint table, and a tool named in
    // neither has references on. The switch governs the lookups only: a body that skips them is
    // still stored further down.
    bool dedup_on = true;
    if (override_ && override_->dedup_enabled) {
        dedup_on = *override_->dedup_enabled;
    } else if (auto it = m_config.dedup.enabled_per_endpoint.find(tool_name);
               it != m_config.dedup.enabled_per_endpoint.end()) {
        dedup_on = it->second;
    }

    const ContentKey key = content_key_of(body);
    if (recorded) {
        facts.content_key_hex = content_key_hex(key);
        facts.file_path_hash = path_hash;
    }

    const auto reference = [&](std::string reply, std::string_view hint) {
        ProcessedResponse out;
        out.tokens_final = count_tokens_of(reply);
        // Both counts are widened to signed before subtracting: a body of 40 tokens answered by a
        // reference of 55 gives -15, where unsigned arithmetic would give a huge number.
        out.tokens_saved =
            static_cast<std::int64_t>(baseline()) - static_cast<std::int64_t>(out.tokens_final);
        out.text = std::move(reply);
        out.template_id = std::string(hint);
        out.layer = LayerUsed::L0;
        if (recorded)
            submit(make_event(facts, baseline(), out, nullptr, std::nullopt));
        return out;
    };

    const auto store = [&](bool delivered) {
        DedupEntry entry;
        entry.ref_id = short_sha256_hex(input.tool_call_id);
        entry.tool_name = tool_name;
        entry.file_path_hash = path_hash;
        entry.content_key = key;
        // The text is kept only for the near-reference search; exact matches need the content key
        // alone, so switching near references off saves the memory of the bodies.
        if (m_config.dedup.near_ref_enabled)
            entry.body = std::string(body);
        entry.tool_class = tool_class;
        entry.call = describe_call(input.tool_name, input.arguments);
        entry.delivered = delivered;
        if (pending == nullptr) {
            // A copy that was never shown gives way to this one.
            m_cache.drop_undelivered(key);
            m_cache.insert(std::move(entry));
            return;
        }
        // Tagged with the pass, so that drop() can remove it by id, while the serial returned by
        // the insertion lets commit() settle this very entry.
        entry.pending = pass;
        pending->steps.emplace_back(PendingPass::Step::Settle, m_cache.insert(std::move(entry)));
    };

    // A chunk asked for again is sent again: the agent asks because it no longer holds it.
    if (input.chunk_asked)
        dedup_on = false;
    if (dedup_on) {
        const DedupEntry* hit = nullptr;
        // Without a pass the hit is taken at once. With one, the lookup leaves the order of the
        // entries alone and the move to the newest place is noted as a step, so an answer that
        // never arrives does not refresh what it referred to.
        if (pending == nullptr) {
            hit = m_cache.take_exact(key);
        } else if ((hit = m_cache.find_exact(key, pass)) != nullptr) {
            pending->steps.emplace_back(PendingPass::Step::Touch, hit->serial);
        }
        if (hit != nullptr)
            return reference(
                render_ref_hint(hit->ref_id, m_config.dedup.hint_verbosity, tool_class, hit->call),
                k_hint_exact);
    }

    // A JSON object is parsed once, for the near-reference search and then the other layers.
    std::optional<json::Value> document;
    // The cheap tests come first, so that a small body, or one that does not open with a brace, is
    // not parsed here.
    if (dedup_on && m_config.dedup.near_ref_enabled && body.size() >= k_near_ref_min_body &&
        answer::text::trim_start(body).starts_with('{')) {
        document = answer::parse_response_json(body);
        if (document && document->is_object()) {
            if (auto near = m_cache.find_near(body, &*document, pass)) {
                // The reply is built before this body is stored, because it reads the matched
                // entry inside the cache and an insertion may change what the cache holds.
                ProcessedResponse out = reference(
                    render_near_ref(near->entry->ref_id, near->changes, near->entry->call),
                    k_hint_near);
                // The agent got only the reference: this body is no target of its own.
                store(false);
                return out;
            }
        }
    }

    store(!input.enricher_prefetched && input.whole);
    if (const ToolValueModel* model = lookup_tool_value_model(m_config.tools, input.tool_name);
        model != nullptr && !model->invalidates.empty())
        m_cache.drop_tools(model->invalidates);

    if (!now) {
        // Only a reference reaches the agent; the other layers are worked out for the event,
        // on the telemetry thread.
        if (recorded)
            later(std::move(facts), std::string(body), tool_name, /*short_body=*/false,
                  baseline_tokens);
        return {};
    }
    // The parsed object is handed over when there is one, which spares a second parse; otherwise
    // evaluate_layers() detects the shape from the text.
    LayerOutcome outcome =
        evaluate_layers(m_config, *m_profile, tool_name, body, baseline(),
                        document && document->is_object() ? std::move(document) : std::nullopt);
    if (recorded)
        submit(make_event(facts, baseline(), outcome.result, &outcome.shape, outcome.template_id));
    // The explicit move is needed: a member of a local variable is not moved implicitly on return,
    // so the text would be copied.
    return std::move(outcome.result);
}

// Applies the steps in the order they were met, so the entry used last ends up newest. The lists
// are emptied afterwards, so committing the same pass again repeats no step and sends no event
// twice.
void LayeredPipeline::commit(PendingPass& pass) {
    for (const auto& [step, serial] : pass.steps) {
        if (step == PendingPass::Step::Touch)
            m_cache.touch(serial);
        else
            m_cache.settle(serial);
    }
    // Comes after all steps, so that entries are judged by their new places; evicting earlier
    // could remove one that a later step is about to refresh.
    m_cache.evict_to_capacity();
    pass.steps.clear();
    for (auto& record : pass.records)
        record();
    pass.records.clear();
}

// Removes the pass's entries by its id and forgets its steps, so entries it referred to keep their
// old places. The queued records are destroyed without being run.
void LayeredPipeline::drop(PendingPass& pass) {
    m_cache.drop_pending(pass.id);
    pass.steps.clear();
    pass.records.clear();
}

// Tries the template, then the encoder, and accepts a result only if it has strictly fewer tokens
// than the baseline. With a baseline of 120, a template of 120 tokens is passed over and an
// encoding of 80 is taken as L2 with 40 saved. When neither is shorter, the body is copied
// unchanged.
LayerOutcome evaluate_layers(const AdaptiveConfig& config, const TokenizerProfile& profile,
                             std::string_view tool_name, std::string_view body,
                             std::uint32_t baseline, std::optional<json::Value> object_document) {
    const auto tokens_of = [&](std::string_view text) {
        return low_32(count_tokens_for_profile(profile, text));
    };
    LayerOutcome outcome;
    std::optional<answer::JsonResponse> json;
    if (object_document) {
        outcome.shape = answer::shape_of_document(*object_document, body.size());
        json = answer::JsonResponse{std::nullopt, std::move(object_document)};
    } else {
        outcome.shape = answer::detect_shape(body, json);
    }
    // Points into the optional above, so it must be cleared or left unused once that optional is
    // reset.
    const answer::JsonResponse* read = json ? &*json : nullptr;

    const std::string key(tool_name);
    std::optional<std::string> template_id;
    // An override without a template id does not end the search: the lookup goes on to the
    // template table. A template found either way is used only if it is also in the active list.
    if (auto it = config.endpoint_overrides.find(key);
        it != config.endpoint_overrides.end() && it->second.template_id)
        template_id = it->second.template_id;
    else if (auto mapped = config.templates.endpoint_overrides.find(key);
             mapped != config.templates.endpoint_overrides.end())
        template_id = mapped->second;
    if (template_id && std::find(config.templates.active.begin(), config.templates.active.end(),
                                 *template_id) != config.templates.active.end()) {
        if (auto rendered = render_template(*template_id, body, outcome.shape.kind, read)) {
            // Frees the parsed tree as soon as the rendering exists, so the two are not held
            // together while tokens are counted. When nothing was rendered the tree is kept, and
            // the encoder can still use it.
            json.reset();
            const std::uint32_t tokens = tokens_of(*rendered);
            if (tokens < baseline) {
                outcome.result.text = std::move(*rendered);
                outcome.result.template_id = template_id;
                outcome.result.tokens_final = tokens;
                outcome.result.tokens_saved =
                    static_cast<std::int64_t>(baseline) - static_cast<std::int64_t>(tokens);
                outcome.result.layer = LayerUsed::L1;
                outcome.template_id = std::move(template_id);
                return outcome;
            }
            // The encoders read the text again: the template layer gave up its reading.
            read = nullptr;
        }
    }

    auto encoded = answer::encode_with_format(config.mckp, body, outcome.shape, read);
    // What was read of the text has served every layer that uses it.
    json.reset();
    if (encoded) {
        const std::uint32_t tokens = tokens_of(encoded->text);
        if (tokens < baseline) {
            outcome.result.text = std::move(encoded->text);
            outcome.result.template_id = std::string(encoded->encoder);
            outcome.result.tokens_final = tokens;
            outcome.result.tokens_saved =
                static_cast<std::int64_t>(baseline) - static_cast<std::int64_t>(tokens);
            outcome.result.layer = LayerUsed::L2;
            return outcome;
        }
        encoded.reset();
    }
    // The layer and savings keep their defaults, L3 and 0, and no template id is set.
    outcome.result.text = std::string(body);
    outcome.result.tokens_final = baseline;
    return outcome;
}

// Turns the rate into every n-th call, with n the rounded inverse: 0.3 gives 3.33, so calls 3, 6
// and 9 are recorded, and 0.7 gives 1.43, so n is 1 and every call is.
bool LayeredPipeline::sampled() const {
    const float rate = m_config.telemetry.sample_rate;
    // Tested first because NaN passes through the clamp and fails both comparisons below, and
    // converting it to an integer is undefined.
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

// Copies the texts out of the borrowed input, so the facts can outlive the call. The content key
// and path hash are not set here; process() adds them once the body has passed the size threshold.
LayeredPipeline::EventFacts LayeredPipeline::facts_of(const PipelineInput& input,
                                                      std::uint64_t partition) const {
    EventFacts facts;
    facts.tool_call_id = std::string(input.tool_call_id);
    facts.tool_name = std::string(input.tool_name);
    facts.body_bytes = input.body.size();
    facts.ts_ms = input.ts_ms;
    facts.predicted_cost_tokens = input.enricher_predicted_cost_tokens;
    facts.is_sidechain = input.is_sidechain;
    facts.prefetched = input.enricher_prefetched;
    facts.context_partition = partition;
    return facts;
}

// Builds the event from its arguments, the session hash and the configuration, so it gives the
// same result on either thread. The partition comes from the facts and not from the pipeline,
// whose number may have advanced by the time a delayed event is made.
PipelineEvent LayeredPipeline::make_event(const EventFacts& facts, std::uint32_t tokens_baseline,
                                          const ProcessedResponse& result,
                                          const answer::ShapeInfo* shape,
                                          const std::optional<std::string>& template_id) const {
    PipelineEvent event;
    event.session_hash = m_session_hash;
    event.tool_call_id_hash = short_sha256_hex(facts.tool_call_id);
    event.tool_name_anon = anonymize_tool_name(facts.tool_name);
    event.endpoint_class = facts.tool_name;
    event.response_chars = facts.body_bytes;
    // References and short bodies come without a shape, and the event then keeps its default one.
    if (shape != nullptr) {
        event.shape = shape->kind;
        event.inner_formats = shape->inner_formats;
    }
    event.content_sha_prefix_hex = facts.content_key_hex;
    event.file_path_hash = facts.file_path_hash;
    event.is_dedup_hit = result.layer == LayerUsed::L0;
    event.layer_used = result.layer;
    // The result's own id may be a hint or an encoder name, so the template's id travels
    // separately and is set for L1 alone.
    if (result.layer == LayerUsed::L1)
        event.template_id = template_id;
    event.tokens_baseline = tokens_baseline;
    event.tokens_final = result.tokens_final;
    event.context_partition = low_32(facts.context_partition);
    event.is_sidechain = facts.is_sidechain;
    event.ts_ms = facts.ts_ms;
    event.sample_rate_applied = m_config.telemetry.sample_rate;
    event.enricher_prefetched = facts.prefetched;
    event.enricher_predicted_cost_tokens = facts.predicted_cost_tokens;
    return event;
}

// Needs a telemetry writer; callers ensure it by testing recorded. The outcome of the submission
// is ignored, so it has no effect on the response.
void LayeredPipeline::submit_event(PipelineEvent event) {
    (void)m_telemetry->submit(std::move(event));
}

void LayeredPipeline::record_later(EventFacts facts, std::string body,
                                   std::optional<std::string> tool_name, bool short_body,
                                   std::optional<std::uint32_t> baseline) {
    // Read before the job is built, because the body is moved into the job and its size could not
    // be relied on afterwards.
    const std::size_t bytes = body.size();
    // The job runs on the telemetry thread, which the pipeline stops (and drains) before any of
    // its other members go; everything else it reads is owned by the job or never changes.
    auto make = [this, facts = std::move(facts), body = std::move(body),
                 tool_name = std::move(tool_name), short_body, baseline]() mutable {
        const std::uint32_t tokens = baseline ? *baseline : count_tokens_of(body);
        // Has to return before the tool name is dereferenced below, since a short body is queued
        // without one.
        if (short_body) {
            ProcessedResponse unchanged;
            unchanged.tokens_final = tokens;
            return make_event(facts, tokens, unchanged, nullptr, std::nullopt);
        }
        LayerOutcome outcome =
            evaluate_layers(m_config, *m_profile, *tool_name, body, tokens, std::nullopt);
        return make_event(facts, tokens, outcome.result, &outcome.shape, outcome.template_id);
    };
    (void)m_telemetry->submit(std::move(make), bytes);
}

} // namespace tavrel::pipeline

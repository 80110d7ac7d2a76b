// The adaptive pipeline configuration file (pipeline_config.toml): records, defaults, loading.
#pragma once

// A default-constructed record is its section's default; the built-in profiles stand until a
// file's `variants` or `types` table replaces them whole.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "answer/encoders.hpp"
#include "core/error.hpp"
#include "tokens/tokens.hpp"

namespace tavrel::pipeline {

// The `bpe` field of a tokenizer profile: "heuristic", "cl100k_base" or "o200k_base".
using BpeKind = tokens::TokenizerKind;

// "terse", "standard", "verbose".
enum class HintVerbosity : std::uint8_t { terse = 0, standard = 1, verbose = 2 };

// ---------------------------------------------------------------------------------------------
// dedup, templates, endpoint_overrides

struct DedupConfig {
    std::uint64_t lru_size = 5;
    HintVerbosity hint_verbosity = HintVerbosity::standard;
    bool near_ref_enabled = false;
    std::uint64_t min_body_chars = 200;
    std::map<std::string, bool> enabled_per_endpoint;
    friend bool operator==(const DedupConfig&, const DedupConfig&) = default;
};

// "csv_from_md", "pipeline_deep_mckp", "mr_diff_fence" (a new list each call).
[[nodiscard]] std::vector<std::string> default_template_ids();

struct TemplatesConfig {
    std::vector<std::string> active = default_template_ids();
    std::map<std::string, std::string> endpoint_overrides;
    friend bool operator==(const TemplatesConfig&, const TemplatesConfig&) = default;
};

struct EndpointOverride {
    std::optional<bool> dedup_enabled;
    std::optional<std::uint64_t> lru_size;
    std::optional<std::string> template_id;
    std::optional<std::uint64_t> min_body_chars;
    friend bool operator==(const EndpointOverride&, const EndpointOverride&) = default;
};

// ---------------------------------------------------------------------------------------------
// telemetry (the `mckp` section is the encoders' own: answer/encoders.hpp)

struct TelemetryConfig {
    bool enabled = false;
    // The folder of the session's telemetry file.
    std::optional<std::string> path;
    // Kept, read by nothing.
    std::uint32_t rotate_mib = 100;
    float sample_rate = 1.0f;
    std::uint64_t flush_every_n = 25;
    friend bool operator==(const TelemetryConfig&, const TelemetryConfig&) = default;
};

// ---------------------------------------------------------------------------------------------
// profiles: tokenizer (acts on the pipeline), llm, agent, data (read, checked and carried only)

struct TokenizerProfile {
    // Required in the file.
    float chars_per_token = 4.0f;
    BpeKind bpe = BpeKind::heuristic;
    float inline_json_cost = 1.0f;
    float toon_overhead = 1.0f;
    std::map<std::string, float> format_factors;
    friend bool operator==(const TokenizerProfile&, const TokenizerProfile&) = default;
};

// anthropic_class (3.5, o200k_base, 2.2, 1.13), openai_o200k (4.0, o200k_base, 1.0, 0.6),
// openai_cl100k (3.7, cl100k_base, 1.0, 0.6), ollama_bpe (3.8, heuristic, 1.0, 1.0).
[[nodiscard]] std::map<std::string, TokenizerProfile> default_tokenizer_profiles();

struct TokenizerProfilesConfig {
    std::string active = "auto";
    std::map<std::string, TokenizerProfile> variants = default_tokenizer_profiles();
    friend bool operator==(const TokenizerProfilesConfig&,
                           const TokenizerProfilesConfig&) = default;
};

struct LlmProfile {
    // Required in the file; a tokenizer profile's name, not checked against them.
    std::string tokenizer;
    bool prefer_explicit_keys = true;
    std::uint32_t context_window = 32000;
    std::optional<std::uint32_t> max_inline_nested;
    friend bool operator==(const LlmProfile&, const LlmProfile&) = default;
};

[[nodiscard]] std::map<std::string, LlmProfile> default_llm_profiles();

struct LlmProfilesConfig {
    std::string active = "auto";
    std::map<std::string, LlmProfile> variants = default_llm_profiles();
    friend bool operator==(const LlmProfilesConfig&, const LlmProfilesConfig&) = default;
};

// "latency", "balanced", "accuracy".
enum class AgentPriority : std::uint8_t { latency = 0, balanced = 1, accuracy = 2 };

struct AgentProfile {
    AgentPriority priority = AgentPriority::balanced;
    std::uint64_t mckp_recursion_depth = 5;
    float hint_aggressiveness = 0.5f;
    bool near_ref_enabled = false;
    friend bool operator==(const AgentProfile&, const AgentProfile&) = default;
};

[[nodiscard]] std::map<std::string, AgentProfile> default_agent_profiles();

struct AgentProfilesConfig {
    std::string active = "auto";
    std::uint64_t auto_detect_window = 50;
    std::map<std::string, AgentProfile> variants = default_agent_profiles();
    friend bool operator==(const AgentProfilesConfig&, const AgentProfilesConfig&) = default;
};

struct DataProfile {
    // Required in the file.
    std::string endpoint_pattern;
    std::optional<std::string> preferred_format;
    std::vector<std::string> hint_set;
    friend bool operator==(const DataProfile&, const DataProfile&) = default;
};

[[nodiscard]] std::map<std::string, DataProfile> default_data_profiles();

struct DataProfilesConfig {
    std::string active = "auto";
    std::map<std::string, DataProfile> variants = default_data_profiles();
    friend bool operator==(const DataProfilesConfig&, const DataProfilesConfig&) = default;
};

struct ProfilesConfig {
    TokenizerProfilesConfig tokenizer;
    LlmProfilesConfig llm;
    AgentProfilesConfig agent;
    DataProfilesConfig data;
    friend bool operator==(const ProfilesConfig&, const ProfilesConfig&) = default;
};

// ---------------------------------------------------------------------------------------------
// hints (read, checked and carried only)

struct HintTypeRule {
    bool enabled = true;
    std::optional<std::uint32_t> max_per_session;
    std::vector<std::string> applies_to_models = {"*"};
    friend bool operator==(const HintTypeRule&, const HintTypeRule&) = default;
};

// The list holding "*".
[[nodiscard]] std::vector<std::string> default_applies_to_models();
// delta, inline_format_hint, near_ref, schema_explainer, timestamp_ref.
[[nodiscard]] std::map<std::string, HintTypeRule> default_hint_rules();

struct HintsConfig {
    HintVerbosity default_verbosity = HintVerbosity::standard;
    std::map<std::string, HintTypeRule> types = default_hint_rules();
    friend bool operator==(const HintsConfig&, const HintsConfig&) = default;
};

// ---------------------------------------------------------------------------------------------
// tools

// "critical", "supporting", "optional", "audit_only".
enum class ValueClass : std::uint8_t { critical, supporting, optional, audit_only };
// "pure", "read_only", "mutates_local", "mutates_external", "indeterminate".
enum class SideEffectClass : std::uint8_t {
    pure,
    read_only,
    mutates_local,
    mutates_external,
    indeterminate
};

struct FollowUpLink {
    // Required in the file.
    std::string tool;
    float probability = 0.5f;
    std::optional<std::string> projection;
    std::optional<std::string> projection_arg;
    friend bool operator==(const FollowUpLink&, const FollowUpLink&) = default;
};

struct FieldGroup {
    std::vector<std::string> fields;
    float estimated_value = 0.5f;
    bool default_include = true;
    friend bool operator==(const FieldGroup&, const FieldGroup&) = default;
};

struct CostModel {
    float typical_kb = 1.0f;
    std::optional<float> max_kb;
    std::optional<std::uint32_t> latency_ms_p50;
    std::optional<float> dollars;
    std::optional<std::uint32_t> freshness_ttl_s;
    friend bool operator==(const CostModel&, const CostModel&) = default;
};

struct ToolValueModel {
    ValueClass value_class = ValueClass::critical;
    std::map<std::string, FieldGroup> field_groups;
    CostModel cost_model;
    std::vector<FollowUpLink> follow_up;
    std::vector<std::string> invalidates;
    std::optional<std::uint32_t> fail_fast_after_n;
    SideEffectClass side_effect_class = SideEffectClass::indeterminate;
    std::optional<std::string> rate_limit_host;
    std::optional<bool> speculate;
    friend bool operator==(const ToolValueModel&, const ToolValueModel&) = default;
};

using ToolValueModels = std::map<std::string, ToolValueModel>;

// The model under exactly `tool_name`, else the one under "*", else nullptr.
[[nodiscard]] const ToolValueModel* lookup_tool_value_model(const ToolValueModels& tools,
                                                            std::string_view tool_name);

// ---------------------------------------------------------------------------------------------
// enrichment

struct EnrichmentConfig {
    bool enabled = false;
    std::uint32_t max_parallel_prefetches = 3;
    std::uint32_t prefetch_budget_tokens = 8000;
    std::uint32_t prefetch_timeout_ms = 1000;
    bool respect_rate_limits = true;
    friend bool operator==(const EnrichmentConfig&, const EnrichmentConfig&) = default;
};

// ---------------------------------------------------------------------------------------------
// The file

// Why the file was not used. Display texts: "adaptive-config I/O: {}", "adaptive-config parse:
// {}", "adaptive-config unsupported schema version {} ...".
struct AdaptiveConfigError {
    enum class Kind : std::uint8_t { Io, Parse, UnsupportedSchemaVersion };
    Kind kind = Kind::Io;
    // Io: the operating system's error.
    core::IoError io;
    // Parse: the TOML reader's displayed error (position, caret line and message).
    std::string parse;
    // UnsupportedSchemaVersion: the version read.
    std::uint32_t version = 0;

    static AdaptiveConfigError from_io(core::IoError error);
    static AdaptiveConfigError from_parse(std::string display);
    static AdaptiveConfigError unsupported_schema_version(std::uint32_t version);

    [[nodiscard]] std::string to_string() const;
};

inline constexpr std::uint32_t k_pipeline_schema_version = 4;

struct AdaptiveConfig {
    std::uint32_t schema_version = k_pipeline_schema_version;
    DedupConfig dedup;
    TemplatesConfig templates;
    answer::MckpConfig mckp;
    TelemetryConfig telemetry;
    std::map<std::string, EndpointOverride> endpoint_overrides;
    ProfilesConfig profiles;
    HintsConfig hints;
    ToolValueModels tools;
    EnrichmentConfig enrichment;

    // Reads the file whole as UTF-8 (Io when that fails) and hands it to `from_toml_str`.
    static tl::expected<AdaptiveConfig, AdaptiveConfigError>
    load(const std::filesystem::path& path);
    // Reads the document's root table (Parse), then checks the version: 0 and above 4 are
    // refused, 1 to 3 read as 4.
    static tl::expected<AdaptiveConfig, AdaptiveConfigError> from_toml_str(std::string_view text);

    friend bool operator==(const AdaptiveConfig&, const AdaptiveConfig&) = default;
};

// TAVREL_PIPELINE_CONFIG as it is (even empty), else HOME (the empty text when unset) joined with
// ".tavrel" and "pipeline_config.toml".
[[nodiscard]] std::filesystem::path pipeline_config_path();

// The start-up read: no file (its metadata unreadable) gives the defaults silently; a file that
// cannot be read or is refused gives one WARN event "pipeline_config.toml at {path} failed to
// parse: {error}; falling back to defaults" and the defaults. Never fails.
[[nodiscard]] AdaptiveConfig load_pipeline_config();
// The same for a path chosen by the caller.
[[nodiscard]] AdaptiveConfig load_pipeline_config_from(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Tokenizer profile resolution and counting

// `active` ("auto" and "" standing for "anthropic_class") among the variants, else
// "anthropic_class", else the fallback profile (4.0 bytes per token, heuristic, 1.0, 1.0, no
// factors). Never fails; the reference lives as long as `config` (or the process).
[[nodiscard]] const TokenizerProfile&
resolve_tokenizer_profile(const TokenizerProfilesConfig& config);
[[nodiscard]] const TokenizerProfile& resolve_tokenizer_profile(const AdaptiveConfig& config);
[[nodiscard]] const TokenizerProfile& fallback_tokenizer_profile();

// 0 for an empty text; the vocabulary's count when `bpe` names one; else the byte length divided
// by `chars_per_token` (3.5 when that is not above 0), rounded up.
[[nodiscard]] std::uint64_t count_tokens_for_profile(const TokenizerProfile& profile,
                                                     std::string_view text);

} // namespace tavrel::pipeline

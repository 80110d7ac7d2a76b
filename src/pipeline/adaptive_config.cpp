// pipeline_config.toml: record declarations, built-in profiles, finding and reading the file.
#include "pipeline/adaptive_config.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "codec/record.hpp"
#include "codec/record_toml.hpp"
#include "codec/utf8.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "tokens/tokenizer_kind_record.hpp"

namespace tavrel::pipeline {

using codec::entry;
using codec::enumeration;
using codec::field;
using codec::record;
using codec::Tag;

// ---------------------------------------------------------------------------------------------
// Enumerations, spelled exactly (case-sensitive) as the file writes them.

constexpr auto enum_of(Tag<HintVerbosity>) {
    // The quoted words are the file format, the enumerators only the C++ side. Renaming an
    // enumerator leaves existing files readable, while changing a quoted word makes files that use
    // the old one fail. A new enumerator needs its own entry here before a file can name it.
    return enumeration<HintVerbosity>("HintVerbosity", entry(HintVerbosity::terse, "terse"),
                                      entry(HintVerbosity::standard, "standard"),
                                      entry(HintVerbosity::verbose, "verbose"));
}

constexpr auto enum_of(Tag<AgentPriority>) {
    return enumeration<AgentPriority>("AgentPriority", entry(AgentPriority::latency, "latency"),
                                      entry(AgentPriority::balanced, "balanced"),
                                      entry(AgentPriority::accuracy, "accuracy"));
}

constexpr auto enum_of(Tag<ValueClass>) {
    return enumeration<ValueClass>("ValueClass", entry(ValueClass::critical, "critical"),
                                   entry(ValueClass::supporting, "supporting"),
                                   entry(ValueClass::optional, "optional"),
                                   entry(ValueClass::audit_only, "audit_only"));
}

constexpr auto enum_of(Tag<SideEffectClass>) {
    using S = SideEffectClass;
    return enumeration<S>(
        "SideEffectClass", entry(S::pure, "pure"), entry(S::read_only, "read_only"),
        entry(S::mutates_local, "mutates_local"), entry(S::mutates_external, "mutates_external"),
        entry(S::indeterminate, "indeterminate"));
}

// ---------------------------------------------------------------------------------------------
// Records. Every field not marked required may be missing in the table form and at the end of
// the array form, keeping the struct's initial value (the section's default).

constexpr auto record_of(Tag<DedupConfig>) {
    using R = DedupConfig;
    // The array form has no keys, so a value's place in this list decides which member receives
    // it. A new field belongs at the end: put in the middle, it would shift the meaning of arrays
    // already written.
    return record<R>("DedupConfig", field("lru_size", &R::lru_size).defaulted(),
                     field("hint_verbosity", &R::hint_verbosity).defaulted(),
                     field("near_ref_enabled", &R::near_ref_enabled).defaulted(),
                     field("min_body_chars", &R::min_body_chars).defaulted(),
                     field("enabled_per_endpoint", &R::enabled_per_endpoint).defaulted());
}

constexpr auto record_of(Tag<TemplatesConfig>) {
    using R = TemplatesConfig;
    return record<R>("TemplatesConfig", field("active", &R::active).defaulted(),
                     field("endpoint_overrides", &R::endpoint_overrides).defaulted());
}

constexpr auto record_of(Tag<EndpointOverride>) {
    using R = EndpointOverride;
    // The four members are std::optional, so a key left out stays nullopt and can be told apart
    // from an explicit false or 0. `dedup_enabled = false` is an override, while its absence is
    // none.
    return record<R>("EndpointOverride", field("dedup_enabled", &R::dedup_enabled).defaulted(),
                     field("lru_size", &R::lru_size).defaulted(),
                     field("template_id", &R::template_id).defaulted(),
                     field("min_body_chars", &R::min_body_chars).defaulted());
}

constexpr auto record_of(Tag<TelemetryConfig>) {
    using R = TelemetryConfig;
    return record<R>("TelemetryConfig", field("enabled", &R::enabled).defaulted(),
                     field("path", &R::path).defaulted(),
                     field("rotate_mib", &R::rotate_mib).defaulted(),
                     field("sample_rate", &R::sample_rate).defaulted(),
                     field("flush_every_n", &R::flush_every_n).defaulted());
}

constexpr auto record_of(Tag<TokenizerProfile>) {
    using R = TokenizerProfile;
    // `chars_per_token` lacks `.defaulted()`, so an entry without it fails the whole document and
    // not just that profile. The 4.0 in the struct serves only profiles built in C++.
    return record<R>("TokenizerProfile", field("chars_per_token", &R::chars_per_token),
                     field("bpe", &R::bpe).defaulted(),
                     field("inline_json_cost", &R::inline_json_cost).defaulted(),
                     field("toon_overhead", &R::toon_overhead).defaulted(),
                     field("format_factors", &R::format_factors).defaulted());
}

constexpr auto record_of(Tag<TokenizerProfilesConfig>) {
    using R = TokenizerProfilesConfig;
    // A `variants` table in the file leaves none of the built-in profiles standing. With one entry
    // named "mine" and `active` left at "auto", `resolve_tokenizer_profile` looks for
    // "anthropic_class", does not find it, and ends at the fallback profile; `active` has to be
    // "mine" for the entry to count.
    return record<R>("TokenizerProfilesConfig", field("active", &R::active).defaulted(),
                     field("variants", &R::variants).defaulted());
}

constexpr auto record_of(Tag<LlmProfile>) {
    using R = LlmProfile;
    // `tokenizer` is the one required key. An entry that gives only this gets explicit keys
    // preferred, a context window of 32000 and no `max_inline_nested`.
    return record<R>("LlmProfile", field("tokenizer", &R::tokenizer),
                     field("prefer_explicit_keys", &R::prefer_explicit_keys).defaulted(),
                     field("context_window", &R::context_window).defaulted(),
                     field("max_inline_nested", &R::max_inline_nested).defaulted());
}

constexpr auto record_of(Tag<LlmProfilesConfig>) {
    using R = LlmProfilesConfig;
    return record<R>("LlmProfilesConfig", field("active", &R::active).defaulted(),
                     field("variants", &R::variants).defaulted());
}

constexpr auto record_of(Tag<AgentProfile>) {
    using R = AgentProfile;
    return record<R>("AgentProfile", field("priority", &R::priority).defaulted(),
                     field("mckp_recursion_depth", &R::mckp_recursion_depth).defaulted(),
                     field("hint_aggressiveness", &R::hint_aggressiveness).defaulted(),
                     field("near_ref_enabled", &R::near_ref_enabled).defaulted());
}

constexpr auto record_of(Tag<AgentProfilesConfig>) {
    using R = AgentProfilesConfig;
    // `auto_detect_window` sits between `active` and `variants`, so in the array form `variants`
    // is third here, but second in the tokenizer, llm and data sections.
    return record<R>("AgentProfilesConfig", field("active", &R::active).defaulted(),
                     field("auto_detect_window", &R::auto_detect_window).defaulted(),
                     field("variants", &R::variants).defaulted());
}

constexpr auto record_of(Tag<DataProfile>) {
    using R = DataProfile;
    return record<R>("DataProfile", field("endpoint_pattern", &R::endpoint_pattern),
                     field("preferred_format", &R::preferred_format).defaulted(),
                     field("hint_set", &R::hint_set).defaulted());
}

constexpr auto record_of(Tag<DataProfilesConfig>) {
    using R = DataProfilesConfig;
    return record<R>("DataProfilesConfig", field("active", &R::active).defaulted(),
                     field("variants", &R::variants).defaulted());
}

constexpr auto record_of(Tag<ProfilesConfig>) {
    using R = ProfilesConfig;
    return record<R>("ProfilesConfig", field("tokenizer", &R::tokenizer).defaulted(),
                     field("llm", &R::llm).defaulted(), field("agent", &R::agent).defaulted(),
                     field("data", &R::data).defaulted());
}

constexpr auto record_of(Tag<HintTypeRule>) {
    using R = HintTypeRule;
    // A rule written in the file starts from the struct's initial values, not from the built-in
    // rule of the same name. An empty "delta" table therefore gives an enabled rule with no
    // session limit that applies to "*", although the built-in "delta" is disabled and limited to
    // 20.
    return record<R>("HintTypeRule", field("enabled", &R::enabled).defaulted(),
                     field("max_per_session", &R::max_per_session).defaulted(),
                     field("applies_to_models", &R::applies_to_models).defaulted());
}

constexpr auto record_of(Tag<HintsConfig>) {
    using R = HintsConfig;
    return record<R>("HintsConfig", field("default_verbosity", &R::default_verbosity).defaulted(),
                     field("types", &R::types).defaulted());
}

constexpr auto record_of(Tag<FollowUpLink>) {
    using R = FollowUpLink;
    // Each link must name its `tool`. A link with nothing else has probability 0.5, and both
    // projection members stay nullopt.
    return record<R>("FollowUpLink", field("tool", &R::tool),
                     field("probability", &R::probability).defaulted(),
                     field("projection", &R::projection).defaulted(),
                     field("projection_arg", &R::projection_arg).defaulted());
}

constexpr auto record_of(Tag<FieldGroup>) {
    using R = FieldGroup;
    return record<R>("FieldGroup", field("fields", &R::fields).defaulted(),
                     field("estimated_value", &R::estimated_value).defaulted(),
                     field("default_include", &R::default_include).defaulted());
}

constexpr auto record_of(Tag<CostModel>) {
    using R = CostModel;
    return record<R>("CostModel", field("typical_kb", &R::typical_kb).defaulted(),
                     field("max_kb", &R::max_kb).defaulted(),
                     field("latency_ms_p50", &R::latency_ms_p50).defaulted(),
                     field("dollars", &R::dollars).defaulted(),
                     field("freshness_ttl_s", &R::freshness_ttl_s).defaulted());
}

constexpr auto record_of(Tag<ToolValueModel>) {
    using R = ToolValueModel;
    // All fields may be missing, so an empty table for a tool is valid. It reads as value class
    // critical and side-effect class indeterminate, with no field groups, follow-ups or
    // invalidations.
    return record<R>("ToolValueModel", field("value_class", &R::value_class).defaulted(),
                     field("field_groups", &R::field_groups).defaulted(),
                     field("cost_model", &R::cost_model).defaulted(),
                     field("follow_up", &R::follow_up).defaulted(),
                     field("invalidates", &R::invalidates).defaulted(),
                     field("fail_fast_after_n", &R::fail_fast_after_n).defaulted(),
                     field("side_effect_class", &R::side_effect_class).defaulted(),
                     field("rate_limit_host", &R::rate_limit_host).defaulted(),
                     field("speculate", &R::speculate).defaulted());
}

constexpr auto record_of(Tag<EnrichmentConfig>) {
    using R = EnrichmentConfig;
    // The limits have defaults of their own (3 prefetches, 8000 tokens, 1000 ms), so a file can
    // set `enabled = true` alone and get a complete section.
    return record<R>("EnrichmentConfig", field("enabled", &R::enabled).defaulted(),
                     field("max_parallel_prefetches", &R::max_parallel_prefetches).defaulted(),
                     field("prefetch_budget_tokens", &R::prefetch_budget_tokens).defaulted(),
                     field("prefetch_timeout_ms", &R::prefetch_timeout_ms).defaulted(),
                     field("respect_rate_limits", &R::respect_rate_limits).defaulted());
}

// The `record_of` and `enum_of` functions return `auto`, so the compiler must see their bodies
// before anything uses them. They therefore stand above `from_toml_str`, which reads the document
// through this root record.
constexpr auto record_of(Tag<AdaptiveConfig>) {
    using R = AdaptiveConfig;
    // A missing `schema_version` keeps the struct's value, which is the current version, so a file
    // without the key passes the version check in `from_toml_str`.
    return record<R>(
        "AdaptiveConfig", field("schema_version", &R::schema_version).defaulted(),
        field("dedup", &R::dedup).defaulted(), field("templates", &R::templates).defaulted(),
        field("mckp", &R::mckp).defaulted(), field("telemetry", &R::telemetry).defaulted(),
        field("endpoint_overrides", &R::endpoint_overrides).defaulted(),
        field("profiles", &R::profiles).defaulted(), field("hints", &R::hints).defaulted(),
        field("tools", &R::tools).defaulted(), field("enrichment", &R::enrichment).defaulted());
}

// ---------------------------------------------------------------------------------------------
// Defaults and built-in sets.

std::vector<std::string> default_template_ids() {
    // These ids are also the `preferred_format` values in `default_data_profiles`. Nothing here
    // checks one list against the other, so a renamed id has to be changed in both.
    return {"csv_from_md", "pipeline_deep_mckp", "mr_diff_fence"};
}

std::map<std::string, TokenizerProfile> default_tokenizer_profiles() {
    // Values go in by member order: chars per token, bpe, inline JSON cost, TOON overhead, format
    // factors. A member added in the middle of the struct shifts them. The key "anthropic_class"
    // must stay, because `resolve_tokenizer_profile` looks it up by name. For counting,
    // `chars_per_token` matters only in "ollama_bpe", the one heuristic entry: 10 bytes / 3.8 =
    // 2.63, counted as 3.
    return {
        {"anthropic_class", TokenizerProfile{3.5f, BpeKind::o200k_base, 2.2f, 1.13f, {}}},
        {"openai_o200k", TokenizerProfile{4.0f, BpeKind::o200k_base, 1.0f, 0.6f, {}}},
        {"openai_cl100k", TokenizerProfile{3.7f, BpeKind::cl100k_base, 1.0f, 0.6f, {}}},
        {"ollama_bpe", TokenizerProfile{3.8f, BpeKind::heuristic, 1.0f, 1.0f, {}}},
    };
}

std::map<std::string, LlmProfile> default_llm_profiles() {
    // The first value of each profile is a key of `default_tokenizer_profiles`, so renaming a
    // tokenizer profile means changing it here too. The rest are `prefer_explicit_keys`,
    // `context_window` and `max_inline_nested`.
    return {
        {"claude-sonnet-4.6", LlmProfile{"anthropic_class", true, 200000, 64}},
        {"default", LlmProfile{"openai_o200k", true, 32000, 256}},
        {"gemma4:26b", LlmProfile{"ollama_bpe", false, 8192, 512}},
        {"glm-5.1", LlmProfile{"anthropic_class", true, 128000, 128}},
        {"gpt-oss:20b", LlmProfile{"ollama_bpe", false, 8192, 512}},
    };
}

std::map<std::string, AgentProfile> default_agent_profiles() {
    // The "default" entry repeats the initial values of `AgentProfile`. The other two move depth
    // and hint aggressiveness together, down to 3 and 0.3 for latency, up to 7 and 0.7 for
    // accuracy, and only the accuracy profile turns `near_ref_enabled` on.
    return {
        {"default", AgentProfile{AgentPriority::balanced, 5, 0.5f, false}},
        {"file_search_heavy", AgentProfile{AgentPriority::latency, 3, 0.3f, false}},
        {"marathon_refactor", AgentProfile{AgentPriority::accuracy, 7, 0.7f, true}},
    };
}

std::map<std::string, DataProfile> default_data_profiles() {
    // The last value is the hint set. Its names, "near_ref" and "timestamp_ref", are keys of
    // `default_hint_rules`, and the link between the two tables is by spelling alone.
    return {
        {"github_pulls", DataProfile{"mcp__github__list_pulls", "csv_from_md", {"near_ref"}}},
        {"gitlab_issues", DataProfile{"mcp__gitlab__get_issues", "csv_from_md", {"near_ref"}}},
        {"k8s_logs", DataProfile{"mcp__k8s__get_logs", "pipeline_deep_mckp", {"timestamp_ref"}}},
        {"mr_diffs", DataProfile{"mcp__gitlab__get_mr_diff", "mr_diff_fence", {}}},
    };
}

std::vector<std::string> default_applies_to_models() {
    return {"*"};
}

std::map<std::string, HintTypeRule> default_hint_rules() {
    // The second value is the limit per session, and std::nullopt means that none is set, which
    // differs from 0. The two models listed for "inline_format_hint" are the built-in LLM profiles
    // that have `prefer_explicit_keys` off.
    return {
        {"delta", HintTypeRule{false, 20, default_applies_to_models()}},
        {"inline_format_hint", HintTypeRule{true, 10, {"gpt-oss:20b", "gemma4:26b"}}},
        {"near_ref", HintTypeRule{true, 50, default_applies_to_models()}},
        {"schema_explainer", HintTypeRule{false, std::nullopt, default_applies_to_models()}},
        {"timestamp_ref", HintTypeRule{true, 100, default_applies_to_models()}},
    };
}

// The returned pointer leads into `tools` itself, so it is valid only while the map lives and the
// entry stays in it. The caller must handle nullptr.
const ToolValueModel* lookup_tool_value_model(const ToolValueModels& tools,
                                              std::string_view tool_name) {
    // Leaving early spares an empty map the std::string built for the lookup below; the map's key
    // comparison does not accept a string_view.
    if (tools.empty())
        return nullptr;
    // The exact name has to be tried before "*", or the general entry would hide the specific
    // ones. The two are not merged: a tool with its own entry takes nothing from "*", even for
    // fields that its entry leaves out.
    if (auto it = tools.find(std::string(tool_name)); it != tools.end())
        return &it->second;
    if (auto it = tools.find("*"); it != tools.end())
        return &it->second;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Errors

AdaptiveConfigError AdaptiveConfigError::from_io(core::IoError error) {
    // Each factory sets `kind` and the one member that goes with it. The others keep their initial
    // values, and `to_string` reads only the member that `kind` selects.
    AdaptiveConfigError e;
    e.kind = Kind::Io;
    e.io = std::move(error);
    return e;
}

// The text is taken by value so that it can be trimmed in place. All line ends at the back go, so
// "^\r\n\n" becomes "^", and an empty text stays empty.
AdaptiveConfigError AdaptiveConfigError::from_parse(std::string display) {
    // The reader's display ends its caret block with a line break; the warning goes on after it.
    while (!display.empty() && (display.back() == '\n' || display.back() == '\r'))
        display.pop_back();
    AdaptiveConfigError e;
    e.kind = Kind::Parse;
    e.parse = std::move(display);
    return e;
}

AdaptiveConfigError AdaptiveConfigError::unsupported_schema_version(std::uint32_t version) {
    AdaptiveConfigError e;
    e.kind = Kind::UnsupportedSchemaVersion;
    e.version = version;
    return e;
}

std::string AdaptiveConfigError::to_string() const {
    // There is no `default` label, so a compiler that warns about unhandled enumerators will point
    // here when a `Kind` is added. The empty text after the switch is reached only by a value
    // outside the enumeration.
    switch (kind) {
    case Kind::Io:
        return "adaptive-config I/O: " + io.to_string();
    case Kind::Parse:
        return "adaptive-config parse: " + parse;
    case Kind::UnsupportedSchemaVersion:
        // Version 7 gives "adaptive-config unsupported schema version 7 (supported: 1 to 4)". The
        // upper number comes from the constant, so the message follows when the version is raised.
        return "adaptive-config unsupported schema version " + std::to_string(version) +
               " (supported: 1 to " + std::to_string(k_pipeline_schema_version) + ")";
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Reading the file

namespace {

// A pipeline file may be a mebibyte at most, far above any written by hand.
constexpr std::size_t k_max_pipeline_config_bytes = std::size_t{1} << 20;

// Only a regular file is read: a FIFO in its place would hang the server's start, a link to a
// device exhaust its memory.
tl::expected<std::string, core::IoError> read_whole_file(const std::filesystem::path& path) {
    // The result has two layers: the outer one holds either an error text or an optional, and that
    // optional may itself be empty. The outer error is passed on as a custom I/O error and the
    // empty optional becomes ENOENT, so both reach the caller as an `IoError`.
    auto text = platform::read_regular_file(path, k_max_pipeline_config_bytes);
    if (!text)
        return tl::unexpected(core::IoError::custom(std::move(text.error())));
    if (!*text)
        return tl::unexpected(core::IoError::from_errno(ENOENT));
    // The first `*` opens the outer result and the second the optional. The move hands over the
    // string, which can be up to a mebibyte, without copying it.
    return std::move(**text);
}

// The path as UTF-8 text, each byte that starts no well-formed sequence shown as U+FFFD.
std::string display_path(const std::filesystem::path& path) {
    // The text goes into a log line, and a path may hold bytes that are not valid UTF-8. The
    // result is for display only, since after a replacement it no longer names the same file.
    return codec::utf8::lossy(path.string());
}

} // namespace

tl::expected<AdaptiveConfig, AdaptiveConfigError>
AdaptiveConfig::from_toml_str(std::string_view text) {
    // The whole document is read before the version is looked at. A file of a newer version that
    // also does not fit these records is therefore reported as Parse and not as an unsupported
    // version.
    auto read = codec::read_toml_document<AdaptiveConfig>(text);
    if (!read)
        return tl::unexpected(AdaptiveConfigError::from_parse(read.error().display));
    AdaptiveConfig config = std::move(*read);
    // Version 2 passes and is raised to 4 below; 0 and 5 are refused. The value in the error is
    // the one read from the file, so this test has to come before the assignment.
    if (config.schema_version == 0 || config.schema_version > k_pipeline_schema_version)
        return tl::unexpected(
            AdaptiveConfigError::unsupported_schema_version(config.schema_version));
    // Versions 1 to 3 share the current layout: only the number moves on.
    config.schema_version = k_pipeline_schema_version;
    return config;
}

tl::expected<AdaptiveConfig, AdaptiveConfigError>
AdaptiveConfig::load(const std::filesystem::path& path) {
    // A file that cannot be read gives Io, while Parse and version errors come from
    // `from_toml_str` unchanged, so the caller can tell the cases apart by `kind`.
    auto text = read_whole_file(path);
    if (!text)
        return tl::unexpected(AdaptiveConfigError::from_io(std::move(text.error())));
    return from_toml_str(*text);
}

std::filesystem::path pipeline_config_path() {
    // A variable set to the empty text gives an empty path, which `load_pipeline_config_from`
    // answers with the defaults. Setting it empty thus switches the file off, even when one exists
    // under HOME.
    if (auto explicit_path = platform::env_value("TAVREL_PIPELINE_CONFIG"))
        return std::filesystem::path(*explicit_path);
    // With HOME unset the path becomes ".tavrel/pipeline_config.toml", relative to the working
    // directory of the process.
    std::filesystem::path home(platform::env_value("HOME").value_or(std::string()));
    return home / ".tavrel" / "pipeline_config.toml";
}

AdaptiveConfig load_pipeline_config_from(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload reports a failure through `ec` instead of throwing, which the
    // promise never to fail depends on. The call follows symbolic links, so a link whose target is
    // gone counts as not found and gives the defaults without a warning.
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (path.empty() || ec || status.type() == std::filesystem::file_type::not_found)
        return AdaptiveConfig{};
    // Whatever exists goes on to `load`, even when it is not a regular file, so a directory at
    // this path ends in the warning. So does a file that disappears between the check above and
    // this read.
    auto loaded = AdaptiveConfig::load(path);
    if (!loaded) {
        // The wording is the same for all kinds of error; the text from `to_string` tells whether
        // it was I/O, parsing or the version. Nothing is kept from a refused file, so one bad
        // value puts every section back to its default.
        log::warn(log::targets::app, "pipeline_config.toml at " + display_path(path) +
                                         " failed to parse: " + loaded.error().to_string() +
                                         "; falling back to defaults");
        return AdaptiveConfig{};
    }
    return std::move(*loaded);
}

AdaptiveConfig load_pipeline_config() {
    return load_pipeline_config_from(pipeline_config_path());
}

// ---------------------------------------------------------------------------------------------
// Tokenizer profiles

const TokenizerProfile& fallback_tokenizer_profile() {
    // The static is built on the first call, even when several threads arrive at once, and stays
    // until the process ends. That is why `resolve_tokenizer_profile` can return a reference to
    // it.
    static const TokenizerProfile fallback{4.0f, BpeKind::heuristic, 1.0f, 1.0f, {}};
    return fallback;
}

// The result usually refers into `config.variants`, so it must not outlive `config`; passing a
// temporary would leave the reference dangling once the full expression ends.
const TokenizerProfile& resolve_tokenizer_profile(const TokenizerProfilesConfig& config) {
    std::string_view name = config.active;
    // The comparison is exact: "Auto" is not the automatic choice but the name of a variant to
    // look for.
    if (name.empty() || name == "auto")
        name = "anthropic_class";
    if (auto it = config.variants.find(std::string(name)); it != config.variants.end())
        return it->second;
    // This second search is for a name that is not among the variants. With the built-in table,
    // `active = "typo"` resolves to "anthropic_class", and no message says that the name was
    // unknown.
    if (auto it = config.variants.find("anthropic_class"); it != config.variants.end())
        return it->second;
    return fallback_tokenizer_profile();
}

const TokenizerProfile& resolve_tokenizer_profile(const AdaptiveConfig& config) {
    return resolve_tokenizer_profile(config.profiles.tokenizer);
}

std::uint64_t count_tokens_for_profile(const TokenizerProfile& profile, std::string_view text) {
    if (text.empty())
        return 0;
    // When a vocabulary is named, `chars_per_token` plays no part in the count. Changing it in
    // such a profile leaves the results of this function as they were.
    if (profile.bpe != BpeKind::heuristic)
        return tokens::count_tokens(profile.bpe, text);
    // The heuristic counts bytes, not characters. At 4.0 per token, 10 bytes give 2.5, rounded up
    // to 3, and a text of one byte still counts as 1.
    return tokens::heuristic_tokens(text, profile.chars_per_token);
}

} // namespace tavrel::pipeline

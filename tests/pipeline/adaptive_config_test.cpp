// pipeline_config.toml: defaults, every section in both forms, every refusal with its text, the
// schema version bounds, where the file is looked for, and the tokenizer profile it selects.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "log/log.hpp"
#include "pipeline/adaptive_config.hpp"
#include "platform/scoped_env.hpp"
#include "support/paths.hpp"

namespace tavrel::pipeline {
namespace adaptive_config_test {
namespace {

namespace fs = std::filesystem;

// Files that must load lie directly in this folder. Those that must be refused lie in its rejected
// subfolder, which the Refusals test also counts.
const fs::path k_dir = tavrel::testing::fixtures_dir() / "pipeline_config";

// A failed load is recorded as a test failure but does not stop the caller, which goes on with a
// default config. A test that expects the defaults therefore still fails when the file was
// refused.
AdaptiveConfig load_ok(const fs::path& path) {
    auto config = AdaptiveConfig::load(path);
    EXPECT_TRUE(config) << path << ": " << (config ? "" : config.error().to_string());
    return config ? *config : AdaptiveConfig{};
}

// Copies the events of level Warn in the order they were logged, so a test can count warnings
// without being upset by entries of other levels.
std::vector<log::Event> warnings(const log::Capture& capture) {
    std::vector<log::Event> out;
    for (auto& e : capture.events()) {
        if (e.level == log::Level::Warn)
            out.push_back(e);
    }
    return out;
}

// The values are spelled out here because most other tests compare against a default-constructed
// AdaptiveConfig and would follow a changed default without noticing. A default changed on purpose
// has to be changed here too.
TEST(AdaptiveConfigDefaults, WholeFileDefault) {
    AdaptiveConfig c;
    EXPECT_EQ(c.schema_version, 4u);
    EXPECT_EQ(c.dedup, (DedupConfig{5, HintVerbosity::standard, false, 200, {}}));
    EXPECT_EQ(c.templates.active,
              (std::vector<std::string>{"csv_from_md", "pipeline_deep_mckp", "mr_diff_fence"}));
    EXPECT_TRUE(c.templates.endpoint_overrides.empty());
    EXPECT_EQ(c.mckp.recursion_depth, 5u);
    EXPECT_EQ(c.mckp.formats_enabled,
              (std::vector<std::string>{"csv_from_md", "deep_mckp", "kv", "csv", "json_compact"}));
    EXPECT_EQ(c.mckp.shape_thresholds, (answer::ShapeThresholds{2, 4, 0.7f, 8}));
    // The line above fixes the numbers. This one keeps the section's defaults equal to those of
    // answer::MckpConfig itself, so that the two cannot drift apart.
    EXPECT_EQ(c.mckp, answer::MckpConfig{});
    EXPECT_EQ(c.telemetry, (TelemetryConfig{false, std::nullopt, 100, 1.0f, 25}));
    EXPECT_TRUE(c.endpoint_overrides.empty());
    EXPECT_TRUE(c.tools.empty());
    EXPECT_EQ(c.enrichment, (EnrichmentConfig{false, 3, 8000, 1000, true}));

    const auto& tok = c.profiles.tokenizer;
    EXPECT_EQ(tok.active, "auto");
    // The size is checked before the entries so that an added variant is noticed even though no
    // line below names it. The same goes for the llm, agent, data and hint maps.
    ASSERT_EQ(tok.variants.size(), 4u);
    // Floats are compared for exact equality, which works because both sides come from the same
    // decimal rounded to 32 bits. A literal without the f suffix would be a double and could not
    // be used in these braces without narrowing.
    EXPECT_EQ(tok.variants.at("anthropic_class"),
              (TokenizerProfile{3.5f, BpeKind::o200k_base, 2.2f, 1.13f, {}}));
    EXPECT_EQ(tok.variants.at("openai_o200k"),
              (TokenizerProfile{4.0f, BpeKind::o200k_base, 1.0f, 0.6f, {}}));
    EXPECT_EQ(tok.variants.at("openai_cl100k"),
              (TokenizerProfile{3.7f, BpeKind::cl100k_base, 1.0f, 0.6f, {}}));
    EXPECT_EQ(tok.variants.at("ollama_bpe"),
              (TokenizerProfile{3.8f, BpeKind::heuristic, 1.0f, 1.0f, {}}));

    const auto& llm = c.profiles.llm;
    EXPECT_EQ(llm.active, "auto");
    // Only three of the five are compared field by field; the other two are held by the count
    // alone.
    ASSERT_EQ(llm.variants.size(), 5u);
    EXPECT_EQ(llm.variants.at("default"), (LlmProfile{"openai_o200k", true, 32000, 256}));
    EXPECT_EQ(llm.variants.at("claude-sonnet-4.6"),
              (LlmProfile{"anthropic_class", true, 200000, 64}));
    EXPECT_EQ(llm.variants.at("gpt-oss:20b"), (LlmProfile{"ollama_bpe", false, 8192, 512}));

    const auto& agent = c.profiles.agent;
    EXPECT_EQ(agent.active, "auto");
    EXPECT_EQ(agent.auto_detect_window, 50u);
    ASSERT_EQ(agent.variants.size(), 3u);
    EXPECT_EQ(agent.variants.at("file_search_heavy"),
              (AgentProfile{AgentPriority::latency, 3, 0.3f, false}));
    EXPECT_EQ(agent.variants.at("marathon_refactor"),
              (AgentProfile{AgentPriority::accuracy, 7, 0.7f, true}));

    const auto& data = c.profiles.data;
    ASSERT_EQ(data.variants.size(), 4u);
    EXPECT_EQ(data.variants.at("k8s_logs"),
              (DataProfile{"mcp__k8s__get_logs", "pipeline_deep_mckp", {"timestamp_ref"}}));
    EXPECT_EQ(data.variants.at("mr_diffs"),
              (DataProfile{"mcp__gitlab__get_mr_diff", "mr_diff_fence", {}}));

    EXPECT_EQ(c.hints.default_verbosity, HintVerbosity::standard);
    ASSERT_EQ(c.hints.types.size(), 5u);
    // The second value is an optional limit: 10 here, and no value at all for schema_explainer
    // below, which is different from a limit of 0.
    EXPECT_EQ(c.hints.types.at("inline_format_hint"),
              (HintTypeRule{true, 10, {"gpt-oss:20b", "gemma4:26b"}}));
    EXPECT_EQ(c.hints.types.at("schema_explainer"), (HintTypeRule{false, std::nullopt, {"*"}}));
}

// Neither file may be refused and neither may move a single default, so the whole config is
// compared and not one section.
TEST(AdaptiveConfigRead, FilesThatGiveTheDefaults) {
    for (const char* name : {"empty.toml", "unknown_only.toml"})
        EXPECT_EQ(load_ok(k_dir / name), AdaptiveConfig{}) << name;
}

// The sibling keys of lru_size, and the other sections, must keep their defaults when a section is
// only partly written. That is why one field of the expected config is changed and everything is
// compared.
TEST(AdaptiveConfigRead, OneKeyOfASection) {
    AdaptiveConfig expected;
    expected.dedup.lru_size = 9;
    EXPECT_EQ(load_ok(k_dir / "dedup_lru_only.toml"), expected);
}

// The version read from the file is not kept: a version 2 file must equal an expected config whose
// schema_version is still the default 4. The loop adds the other accepted versions, and the
// versions just outside the range, 0 and 5, are among the refusals.
TEST(AdaptiveConfigRead, OlderSchemaVersionReadsAsCurrent) {
    AdaptiveConfig expected;
    expected.dedup.lru_size = 3;
    EXPECT_EQ(load_ok(k_dir / "schema_v2.toml"), expected);
    for (std::uint32_t v : {1u, 3u, 4u}) {
        auto c = AdaptiveConfig::from_toml_str("schema_version = " + std::to_string(v));
        ASSERT_TRUE(c) << v;
        EXPECT_EQ(c->schema_version, 4u);
    }
}

// Builds the expected config by hand, section by section. Members left out of a brace list take
// their defaults, so those places also check that a key missing from the table is filled in.
TEST(AdaptiveConfigRead, EverySectionInTableForm) {
    AdaptiveConfig e;
    e.dedup = DedupConfig{
        3, HintVerbosity::verbose, true, 0, {{"get_issue", false}, {"get_issues", true}}};
    e.templates =
        TemplatesConfig{{"mr_diff_fence"}, {{"get_merge_request_diffs", "mr_diff_fence"}}};
    e.mckp = answer::MckpConfig{2, {"json_compact"}, answer::ShapeThresholds{3, 4, 1.0f, 8}};
    e.telemetry = TelemetryConfig{true, "/tmp/tel", 7, 0.5f, 0};
    // An override with nothing but default values is still an entry of the map. It must not be
    // dropped, since the map comparison would then find one key too few.
    e.endpoint_overrides = {{"get_issue", EndpointOverride{true, 50, "csv_from_md", 100}},
                            {"get_pipeline", EndpointOverride{}}};
    // Variants given in the file replace the built-in map and are not merged into it: only "mine"
    // is expected, with none of the four default tokenizers. The llm, agent and data variants
    // below behave the same way.
    e.profiles.tokenizer = TokenizerProfilesConfig{"mine", {{"mine", TokenizerProfile{3.0f}}}};
    e.profiles.llm = LlmProfilesConfig{"my-model", {{"my-model", LlmProfile{"mine", true, 0}}}};
    e.profiles.agent = AgentProfilesConfig{
        "custom", 0, {{"custom", AgentProfile{AgentPriority::accuracy, 5, 1.0f, false}}}};
    e.profiles.data = DataProfilesConfig{"auto", {{"logs", DataProfile{"mcp__k8s__get_logs", ""}}}};
    e.hints = HintsConfig{HintVerbosity::terse, {{"near_ref", HintTypeRule{false}}}};
    // Expected under the key "*", the entry that lookup_tool_value_model falls back to for tools
    // without one of their own.
    ToolValueModel any;
    any.fail_fast_after_n = 2;
    ToolValueModel search;
    search.value_class = ValueClass::supporting;
    search.field_groups = {{"links", FieldGroup{{"url"}, 1.0f, false}}};
    search.cost_model = CostModel{2.5f, std::nullopt, 300};
    search.follow_up = {FollowUpLink{"WebFetch", 0.9f, std::nullopt, "url"}};
    search.side_effect_class = SideEffectClass::read_only;
    search.rate_limit_host = "search.example";
    search.speculate = true;
    ToolValueModel update;
    update.invalidates = {"get_issue"};
    e.tools = {{"*", any}, {"WebSearch", search}, {"update_issue", update}};
    // Only the switch differs; the other enrichment values must remain at their defaults.
    e.enrichment.enabled = true;

    AdaptiveConfig c = load_ok(k_dir / "all_sections.toml");
    // The sections are compared one at a time first, so that a failure names the section at fault.
    // The comparison of the whole at the end covers what no section holds, such as the schema
    // version.
    EXPECT_EQ(c.dedup, e.dedup);
    EXPECT_EQ(c.templates, e.templates);
    EXPECT_EQ(c.mckp, e.mckp);
    EXPECT_EQ(c.telemetry, e.telemetry);
    EXPECT_EQ(c.endpoint_overrides, e.endpoint_overrides);
    EXPECT_EQ(c.profiles.tokenizer, e.profiles.tokenizer);
    EXPECT_EQ(c.profiles.llm, e.profiles.llm);
    EXPECT_EQ(c.profiles.agent, e.profiles.agent);
    EXPECT_EQ(c.profiles.data, e.profiles.data);
    EXPECT_EQ(c.hints, e.hints);
    EXPECT_EQ(c.tools, e.tools);
    EXPECT_EQ(c.enrichment, e.enrichment);
    EXPECT_EQ(c, e);
}

// In the array form a value's position decides which member it sets. A short array leaves the
// later members at their defaults, and elements past the last member are skipped without an error.
TEST(AdaptiveConfigRead, ArrayFormsDefaultTheMissingAndIgnoreTheSurplus) {
    AdaptiveConfig e;
    e.dedup = DedupConfig{10, HintVerbosity::terse};
    // An empty list of active templates is a setting in its own right. The three default names
    // must not come back in its place.
    e.templates = TemplatesConfig{{}, {}};
    e.mckp = answer::MckpConfig{1, {"kv"}, answer::ShapeThresholds{5, 6, 0.25f, 7}};
    e.telemetry.enabled = true;
    e.endpoint_overrides = {{"get_issue", EndpointOverride{false, 20}}};
    e.enrichment = EnrichmentConfig{true, 5};
    e.hints = HintsConfig{HintVerbosity::verbose, {{"delta", HintTypeRule{false, 5}}}};
    // Only the active name changes here, so the four built-in tokenizer variants must survive. For
    // llm below it is the other way round: its variants are given and replaced, while its active
    // name stays "auto".
    e.profiles.tokenizer.active = "openai_o200k";
    e.profiles.agent.active = "file_search_heavy";
    e.profiles.agent.auto_detect_window = 20;
    e.profiles.llm.variants = {{"one", LlmProfile{"openai_o200k"}},
                               {"two", LlmProfile{"ollama_bpe", false, 8192, 512}}};
    ToolValueModel grep;
    grep.value_class = ValueClass::supporting;
    ToolValueModel glob;
    glob.value_class = ValueClass::optional;
    // The remaining cost members keep their defaults when only the first is given.
    glob.cost_model.typical_kb = 2.0f;
    glob.follow_up = {FollowUpLink{"Read", 0.3f}};
    e.tools = {{"Glob", glob}, {"Grep", grep}};
    EXPECT_EQ(load_ok(k_dir / "array_forms.toml"), e);
}

// The first element, the characters per token, is enough for a profile. Whole numbers are accepted
// where a float is wanted, so 2 becomes 2.0f and kv = 1 becomes 1.0f, and the sixth element of b
// is ignored.
TEST(AdaptiveConfigRead, TokenizerProfileForms) {
    auto c = AdaptiveConfig::from_toml_str(
        "[profiles.tokenizer.variants]\n"
        "a = [3.0]\n"
        "b = [3.0, \"cl100k_base\", 1.5, 2, {}, \"surplus\"]\n"
        "c = { chars_per_token = 4, format_factors = { csv = 0.5, kv = 1 } }\n");
    ASSERT_TRUE(c) << c.error().to_string();
    const auto& v = c->profiles.tokenizer.variants;
    EXPECT_EQ(v.at("a"), TokenizerProfile{3.0f});
    EXPECT_EQ(v.at("b"), (TokenizerProfile{3.0f, BpeKind::cl100k_base, 1.5f, 2.0f, {}}));
    EXPECT_EQ(v.at("c"), (TokenizerProfile{
                             4.0f, BpeKind::heuristic, 1.0f, 1.0f, {{"csv", 0.5f}, {"kv", 1.0f}}}));
    // Giving variants alone does not select one of them.
    EXPECT_EQ(c->profiles.tokenizer.active, "auto");
}

// Every refusal: the error's first line (kind, and the place for reading errors) and last line.
TEST(AdaptiveConfigRead, Refusals) {
    // An error may consist of one line only, as for the schema versions. In that case last_line is
    // empty and first_line holds the complete text.
    struct Case {
        const char* file;
        std::string first_line;
        std::string last_line;
    };
    // Shared start of each reading error; a row adds the line and column to it.
    const std::string parse = "adaptive-config parse: TOML parse error at line ";
    // Rows near a bound sit right next to it: versions 0 and 5 around the range 1 to 4, and
    // 4294967296, which is 2^32 and the first integer a u32 cannot hold. Rows that differ only in
    // letter case show that enum names are matched exactly.
    const Case cases[] = {
        {"schema_v0.toml", "adaptive-config unsupported schema version 0 (supported: 1 to 4)", ""},
        {"schema_v5.toml", "adaptive-config unsupported schema version 5 (supported: 1 to 4)", ""},
        {"schema_negative.toml", parse + "1, column 18",
         "invalid value: integer `-1`, expected u32"},
        {"syntax_line3.toml", parse + "3, column 20", "expected a value"},
        {"duplicate_key.toml", parse + "3, column 1", "duplicate key `lru_size` in table `dedup`"},
        {"verbosity_case.toml", parse + "2, column 18",
         "unknown variant `Standard`, expected one of `terse`, `standard`, `verbose`"},
        {"lru_fraction.toml", parse + "2, column 12",
         "invalid type: floating point `2.5`, expected u64"},
        {"active_table.toml", parse + "2, column 10", "invalid type: map, expected a sequence"},
        {"formats_text.toml", parse + "2, column 19",
         "invalid type: string \"kv\", expected a sequence"},
        {"sample_rate_text.toml", parse + "2, column 15",
         "invalid type: string \"all\", expected f32"},
        {"rotate_too_big.toml", parse + "2, column 14",
         "invalid value: integer `4294967296`, expected u32"},
        {"tokenizer_missing_cpt.toml", parse + "1, column 1", "missing field `chars_per_token`"},
        {"tokenizer_empty_array.toml", parse + "2, column 8",
         "invalid length 0, expected struct TokenizerProfile with 5 elements"},
        {"bpe_short.toml", parse + "3, column 7",
         "unknown variant `o200k`, expected one of `heuristic`, `cl100k_base`, `o200k_base`"},
        {"bpe_case.toml", parse + "3, column 7",
         "unknown variant `O200K_BASE`, expected one of `heuristic`, `cl100k_base`, `o200k_base`"},
        {"tokenizer_number.toml", parse + "2, column 13",
         "invalid type: integer `5`, expected struct TokenizerProfilesConfig"},
        {"llm_missing_tokenizer.toml", parse + "1, column 1", "missing field `tokenizer`"},
        {"llm_window_too_big.toml", parse + "3, column 18",
         "invalid value: integer `4294967296`, expected u32"},
        {"llm_keys_text.toml", parse + "3, column 24",
         "invalid type: string \"yes\", expected a boolean"},
        {"agent_priority_case.toml", parse + "2, column 12",
         "unknown variant `Latency`, expected one of `latency`, `balanced`, `accuracy`"},
        {"agent_window_float.toml", parse + "2, column 22",
         "invalid type: floating point `50.0`, expected u64"},
        {"data_missing_pattern.toml", parse + "1, column 1", "missing field `endpoint_pattern`"},
        {"data_empty_array.toml", parse + "2, column 5",
         "invalid length 0, expected struct DataProfile with 3 elements"},
        {"data_hint_set_text.toml", parse + "3, column 12",
         "invalid type: string \"near_ref\", expected a sequence"},
        {"hint_rule_text.toml", parse + "2, column 22",
         "invalid type: string \"on\", expected struct HintTypeRule"},
        {"hints_verbosity_number.toml", parse + "2, column 21",
         "invalid type: integer `1`, expected string or map"},
        {"hints_max_negative.toml", parse + "2, column 19",
         "invalid value: integer `-1`, expected u32"},
        {"follow_up_missing_tool.toml", parse + "2, column 14", "missing field `tool`"},
        {"follow_up_empty_array.toml", parse + "2, column 14",
         "invalid length 0, expected struct FollowUpLink with 4 elements"},
        {"value_class_case.toml", parse + "2, column 15",
         "unknown variant `Critical`, expected one of `critical`, `supporting`, `optional`, "
         "`audit_only`"},
        {"side_effect_unknown.toml", parse + "2, column 21",
         "unknown variant `readonly`, expected one of `pure`, `read_only`, `mutates_local`, "
         "`mutates_external`, `indeterminate`"},
        {"timeout_negative.toml", parse + "2, column 23",
         "invalid value: integer `-1`, expected u32"},
        {"enrichment_text.toml", parse + "1, column 14",
         "invalid type: string \"on\", expected struct EnrichmentConfig"},
    };
    std::size_t checked = 0;
    for (const auto& c : cases) {
        auto loaded = AdaptiveConfig::load(k_dir / "rejected" / c.file);
        // An accepted file ends the whole test here, because error() may not be asked of a config
        // that loaded. The rows after it and the count at the end are then not reached.
        ASSERT_FALSE(loaded) << c.file;
        std::string text = loaded.error().to_string();
        // Without a line break find returns npos, and substr then yields the whole text, which is
        // what a one-line error needs.
        std::string first = text.substr(0, text.find('\n'));
        // The lines between first and last quote the source of the config. They are left out here
        // and compared in full by ParseErrorShowsTheLine.
        std::string last =
            text.find('\n') == std::string::npos ? "" : text.substr(text.rfind('\n') + 1);
        EXPECT_EQ(first, c.first_line) << c.file;
        EXPECT_EQ(last, c.last_line) << c.file;
        ++checked;
    }
    // A new fixture in rejected/ needs its row here.
    std::size_t files = 0;
    // Each .toml file adds 1 and other entries add 0. The comparison is by number and not by name,
    // so a fixture and its row have to be added or removed together.
    for (const auto& entry : fs::directory_iterator(k_dir / "rejected"))
        files += entry.path().extension() == ".toml";
    EXPECT_EQ(checked, files);
}

// The one test of the complete layout, with the quoted line and the caret. The column counts from
// 1: the key takes 16 characters, the first equals sign is at 18 and the second at 20, where a
// value should have begun. The caret has to stand under that second sign.
TEST(AdaptiveConfigRead, ParseErrorShowsTheLine) {
    auto loaded = AdaptiveConfig::load(k_dir / "rejected" / "syntax_line3.toml");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AdaptiveConfigError::Kind::Parse);
    EXPECT_EQ(loaded.error().to_string(), "adaptive-config parse: TOML parse error at line 3, "
                                          "column 20\n"
                                          "  |\n"
                                          "3 | near_ref_enabled = = true\n"
                                          "  |                    ^\n"
                                          "expected a value");
}

// These inputs fail before there is any TOML to parse, so they are reported as I/O errors and
// carry no line or column.
TEST(AdaptiveConfigRead, UnreadableFiles) {
    auto utf8 = AdaptiveConfig::load(k_dir / "invalid_utf8.toml");
    ASSERT_FALSE(utf8);
    EXPECT_EQ(utf8.error().to_string(), "adaptive-config I/O: stream did not contain valid UTF-8");
    auto folder = AdaptiveConfig::load(k_dir / "rejected");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, AdaptiveConfigError::Kind::Io);
    EXPECT_EQ(folder.error().to_string(), "adaptive-config I/O: Is a directory");
    // Neither a FIFO (the open would wait for a writer) nor an endless device is read.
    const fs::path fifo = fs::temp_directory_path() /
                          ("tavrel-pipeline-fifo-" + std::to_string(::getpid()) + ".toml");
    // A pipe left behind by an earlier process with the same id would make mkfifo fail.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto from_fifo = AdaptiveConfig::load(fifo);
    // Removed before the assertion, since a failed ASSERT leaves the test at once and the pipe
    // would stay in the temporary folder.
    fs::remove(fifo);
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error().to_string(), "adaptive-config I/O: not a regular file");
    auto device = AdaptiveConfig::load("/dev/zero");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().to_string(), "adaptive-config I/O: not a regular file");
}

// A private HOME with .tavrel/pipeline_config.toml in it.
class PipelineConfigPath : public ::testing::Test {
  protected:
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder. Only .tavrel is created and not the file in it, so that a test can also look at the
    // case of a missing file.
    void SetUp() override {
        m_home = fs::temp_directory_path() /
                 ("tavrel-pipeline-config-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_home);
        fs::create_directories(m_home / ".tavrel");
    }
    // Runs after a failed ASSERT in the test body as well, so the folder does not pile up.
    void TearDown() override { fs::remove_all(m_home); }

    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // text is on disk before the next load. An existing file is overwritten.
    void write_home_file(const std::string& text) {
        std::ofstream(m_home / ".tavrel" / "pipeline_config.toml") << text;
    }

    // SetUp does not point HOME at this folder. Each test sets or unsets HOME and
    // TAVREL_PIPELINE_CONFIG itself before it asks for the path.
    fs::path m_home;
    testing::ScopedEnv m_env;
};

// Both places hold a readable file with different values, 9 in the explicit one and 1 under HOME,
// so the number that comes back tells which was read.
TEST_F(PipelineConfigPath, ExplicitPathIsUsedAsItIs) {
    m_env.set("TAVREL_PIPELINE_CONFIG", (k_dir / "dedup_lru_only.toml").string());
    m_env.set("HOME", m_home.string());
    write_home_file("[dedup]\nlru_size = 1\n");
    EXPECT_EQ(pipeline_config_path(), k_dir / "dedup_lru_only.toml");
    // The capture has to exist before the load, or a warning would escape it.
    log::Capture capture;
    EXPECT_EQ(load_pipeline_config().dedup.lru_size, 9u);
    EXPECT_TRUE(capture.events().empty());
}

// The file under HOME says 1 while the default is 5, so a wrong step to HOME would show in the
// comparison. An empty variable counts as set: it gives the defaults, whereas an unset one leads
// to the HOME file.
TEST_F(PipelineConfigPath, MissingOrEmptyExplicitPathGivesDefaultsSilentlyWithoutTryingHome) {
    m_env.set("HOME", m_home.string());
    write_home_file("[dedup]\nlru_size = 1\n");
    for (std::string value : {(m_home / "absent.toml").string(), std::string()}) {
        m_env.set("TAVREL_PIPELINE_CONFIG", value);
        log::Capture capture;
        EXPECT_EQ(load_pipeline_config(), AdaptiveConfig{}) << value;
        EXPECT_TRUE(capture.events().empty()) << value;
    }
}

TEST_F(PipelineConfigPath, HomeFile) {
    m_env.unset("TAVREL_PIPELINE_CONFIG");
    m_env.set("HOME", m_home.string());
    EXPECT_EQ(pipeline_config_path(), m_home / ".tavrel" / "pipeline_config.toml");
    {
        // The file does not exist yet, which is the normal state of a fresh installation and must
        // not be warned about.
        log::Capture capture;
        EXPECT_EQ(load_pipeline_config(), AdaptiveConfig{});
        EXPECT_TRUE(capture.events().empty());
    }
    write_home_file("[dedup]\nlru_size = 1\n");
    EXPECT_EQ(load_pipeline_config().dedup.lru_size, 1u);
}

// With neither variable there is no absolute folder to build on, so the result is a relative path.
TEST_F(PipelineConfigPath, WithoutHomeTheFolderIsUnderTheWorkingFolder) {
    m_env.unset("TAVREL_PIPELINE_CONFIG");
    m_env.unset("HOME");
    EXPECT_EQ(pipeline_config_path(), fs::path(".tavrel") / "pipeline_config.toml");
}

// Unlike a missing file, one that exists but cannot be used has to be reported. The load still
// returns a full default config and never an error.
TEST_F(PipelineConfigPath, FaultyFilesWarnOnceAndGiveDefaults) {
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {k_dir / "rejected" / "schema_v5.toml",
         "adaptive-config unsupported schema version 5 (supported: 1 to 4)"},
        {k_dir / "rejected" / "schema_v0.toml",
         "adaptive-config unsupported schema version 0 (supported: 1 to 4)"},
        {k_dir / "invalid_utf8.toml", "adaptive-config I/O: stream did not contain valid UTF-8"},
        {k_dir / "rejected", "adaptive-config I/O: Is a directory"},
    };
    for (const auto& c : cases) {
        m_env.set("TAVREL_PIPELINE_CONFIG", c.path.string());
        // A new capture for each file, so that the count of one below is not the sum of several
        // loads.
        log::Capture capture;
        EXPECT_EQ(load_pipeline_config(), AdaptiveConfig{}) << c.path;
        auto warned = warnings(capture);
        // Stops before warned[0] is read from an empty vector.
        ASSERT_EQ(warned.size(), 1u) << c.path;
        EXPECT_EQ(warned[0].target, "tavrel");
        // The wording "failed to parse" is the same for I/O errors; only the error text in the
        // middle tells them apart.
        EXPECT_EQ(warned[0].message, "pipeline_config.toml at " + c.path.string() +
                                         " failed to parse: " + c.error +
                                         "; falling back to defaults");
    }
}

TEST_F(PipelineConfigPath, OneBadSectionLosesTheWholeFile) {
    write_home_file("[dedup]\nlru_size = 7\n\n[enrichment]\nprefetch_timeout_ms = -1\n");
    m_env.set("TAVREL_PIPELINE_CONFIG", (m_home / ".tavrel" / "pipeline_config.toml").string());
    log::Capture capture;
    EXPECT_EQ(load_pipeline_config(), AdaptiveConfig{});
    auto warned = warnings(capture);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].message.find("failed to parse: adaptive-config parse: TOML parse error at "
                                     "line 5, column 23"),
              std::string::npos)
        << warned[0].message;
}

// The active name is used if such a variant exists. Otherwise, and for "auto" or an empty name,
// the choice is anthropic_class, and if that is not there either, the fallback profile. With only
// "mine" defined, "auto" thus gives the fallback and does not pick the sole variant.
TEST(ResolveTokenizerProfile, Table) {
    TokenizerProfile mine{3.0f};
    struct Case {
        std::string active;
        std::optional<std::map<std::string, TokenizerProfile>> variants; // none: built-ins
        std::string expected; // variant name, or "" for the fallback
    };
    const Case cases[] = {
        {"auto", std::nullopt, "anthropic_class"},
        {"", std::nullopt, "anthropic_class"},
        {"openai_cl100k", std::nullopt, "openai_cl100k"},
        {"Auto", std::nullopt, "anthropic_class"},
        {"AUTO", std::nullopt, "anthropic_class"},
        {"missing", std::nullopt, "anthropic_class"},
        {"mine", std::map<std::string, TokenizerProfile>{{"mine", mine}}, "mine"},
        {"auto", std::map<std::string, TokenizerProfile>{{"mine", mine}}, ""},
        {"auto", std::map<std::string, TokenizerProfile>{}, ""},
    };
    for (const auto& c : cases) {
        TokenizerProfilesConfig config;
        config.active = c.active;
        if (c.variants)
            config.variants = *c.variants;
        // The result is a reference into config or to the shared fallback, so config must outlive
        // it. Addresses are compared below because two variants with equal values would otherwise
        // pass for each other.
        const TokenizerProfile& got = resolve_tokenizer_profile(config);
        if (c.expected.empty())
            EXPECT_EQ(&got, &fallback_tokenizer_profile()) << c.active;
        else
            EXPECT_EQ(&got, &config.variants.at(c.expected)) << c.active;
    }
    EXPECT_EQ(fallback_tokenizer_profile(),
              (TokenizerProfile{4.0f, BpeKind::heuristic, 1.0f, 1.0f, {}}));
    // The overload that takes the whole config must reach the same variant: "auto" leads to
    // anthropic_class with o200k_base, while the fallback would show heuristic.
    AdaptiveConfig whole;
    EXPECT_EQ(resolve_tokenizer_profile(whole).bpe, BpeKind::o200k_base);
}

// The count is the bytes divided by the rate, rounded up: 10 bytes at 4.0 are 2.5 and count as 3,
// and 7 bytes at the replacement rate 3.5 are exactly 2. For 38 bytes at 3.8 the quotient must not
// be rounded to 32 bits, since it would become exactly 10 and lose the extra token.
TEST(CountTokensForProfile, HeuristicProfiles) {
    struct Case {
        float chars_per_token;
        std::size_t bytes;
        std::uint64_t expected;
    };
    const Case cases[] = {
        // 3.8 as a 32-bit float lies just below 3.8, so 38 bytes are a little over 10 tokens.
        {3.8f, 38, 11},
        {3.8f, 40, 11},
        {4.0f, 10, 3},
        {3.0f, 10, 4},
        // Rates that are not above 0 stand for 3.5.
        {0.0f, 10, 3},
        {-2.0f, 7, 2},
        {0.0f, 0, 0},
    };
    for (const auto& c : cases) {
        TokenizerProfile p{c.chars_per_token};
        EXPECT_EQ(count_tokens_for_profile(p, std::string(c.bytes, 'x')), c.expected)
            << c.chars_per_token << " " << c.bytes;
    }
    // An empty text is 0 whatever the vocabulary, and loads none.
    TokenizerProfile bpe{3.5f, BpeKind::o200k_base};
    EXPECT_EQ(count_tokens_for_profile(bpe, ""), 0u);
}

// The result points into the map and is null when there is neither the name nor a star. Names are
// matched by case, so "read" finds nothing at first and later gets the star entry, while "Read"
// keeps its own. The addresses are taken anew after each insertion.
TEST(LookupToolValueModel, ExactNameThenStar) {
    ToolValueModels tools;
    EXPECT_EQ(lookup_tool_value_model(tools, "Read"), nullptr);
    ToolValueModel read;
    read.invalidates = {"x"};
    tools["Read"] = read;
    EXPECT_EQ(lookup_tool_value_model(tools, "Read"), &tools.at("Read"));
    EXPECT_EQ(lookup_tool_value_model(tools, "read"), nullptr);
    tools["*"] = ToolValueModel{};
    EXPECT_EQ(lookup_tool_value_model(tools, "read"), &tools.at("*"));
    EXPECT_EQ(lookup_tool_value_model(tools, "Read"), &tools.at("Read"));
}

} // namespace
} // namespace adaptive_config_test
} // namespace tavrel::pipeline

// Built-in tool lists, the format pipeline, Sentry and remote-configuration sections: reading,
// exact reader errors and write rules.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/record_toml.hpp"
#include "codec/toml.hpp"
#include "config/config.hpp"
#include "config_cases.hpp"

namespace tavrel::config {
namespace sections_test {
namespace {

using test_support::error_of;

// The expected messages separate two failures. A value of the wrong kind is an "invalid type",
// while an integer that cannot fit an unsigned field is an "invalid value": `budget_tokens = -1`
// gives the second and `1.5` the first. Quoted numbers are not converted, so "8000" is refused for
// a usize just as "0.2" is for an f64.
TEST(SectionsRead, ErrorsAreWordForWord) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The struct sections also accept an array, read by position, so `builtin_tools = ["a", "b"]`
    // fails on its first element rather than on the array itself. The `strategies` map has no such
    // form and rejects a sequence outright.
    const Case cases[] = {
        {"builtin_tools = \"x\"", "invalid type: string \"x\", expected struct BuiltinToolsConfig"},
        {"[builtin_tools]\ndisabled = \"a\"", "invalid type: string \"a\", expected a sequence"},
        {"[builtin_tools]\nenabled = { a = 1 }", "invalid type: map, expected a sequence"},
        {"[builtin_tools]\nenabled = [\"a\", 3]", "invalid type: integer `3`, expected a string"},
        // A flat list of names in the array form: its first element is no list.
        {"builtin_tools = [\"a\", \"b\"]", "invalid type: string \"a\", expected a sequence"},
        {"format_pipeline = 1", "invalid type: integer `1`, expected struct FormatPipelineConfig"},
        {"[format_pipeline]\nbudget_tokens = -1", "invalid value: integer `-1`, expected usize"},
        {"[format_pipeline]\nbudget_tokens = 1.5",
         "invalid type: floating point `1.5`, expected usize"},
        {"[format_pipeline]\nbudget_tokens = \"8000\"",
         "invalid type: string \"8000\", expected usize"},
        {"[format_pipeline]\nmax_iterations = -1", "invalid value: integer `-1`, expected usize"},
        {"[format_pipeline]\nmargin = \"0.2\"", "invalid type: string \"0.2\", expected f64"},
        {"[format_pipeline]\ndefault_format = 1", "invalid type: integer `1`, expected a string"},
        {"[format_pipeline]\nstrategies = [\"a\"]", "invalid type: sequence, expected a map"},
        {"[format_pipeline.strategies]\nissues = 1",
         "invalid type: integer `1`, expected a string"},
        {"[format_pipeline.proxy_matching]\nenabled = \"yes\"",
         "invalid type: string \"yes\", expected a boolean"},
        {"[format_pipeline]\nproxy_matching = 1",
         "invalid type: integer `1`, expected struct ProxyMatchingConfig"},
        {"sentry = \"dsn\"", "invalid type: string \"dsn\", expected struct SentryConfig"},
        {"[sentry]\nsample_rate = \"0.5\"", "invalid type: string \"0.5\", expected f32"},
        {"[sentry]\ndsn = true", "invalid type: boolean `true`, expected a string"},
        {"remote_config = 2.5",
         "invalid type: floating point `2.5`, expected struct RemoteConfigSettings"},
        {"[remote_config]\nurl = 5", "invalid type: integer `5`, expected a string"},
        {"active_context = 1", "invalid type: integer `1`, expected a string"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(SectionsRead, DefaultsAndForms) {
    // A bare header is enough to make a section present. The unknown `timeout` key is skipped,
    // leaving `remote_config` at its defaults.
    auto empty =
        read_config_document("[format_pipeline]\n[sentry]\n[remote_config]\ntimeout = 5\n");
    ASSERT_TRUE(empty) << empty.error().display;
    // An empty optional never equals a value, so this comparison also proves that the section was
    // created.
    EXPECT_EQ(empty->format_pipeline, FormatPipelineConfig{});
    // The literals pin the defaults themselves. Comparing with `FormatPipelineConfig{}` alone
    // would still pass if a default changed on both sides.
    EXPECT_EQ(empty->format_pipeline->budget_tokens, 8000u);
    EXPECT_EQ(empty->format_pipeline->margin, 0.2);
    EXPECT_EQ(empty->format_pipeline->max_iterations, 3u);
    EXPECT_EQ(empty->format_pipeline->default_format, "toon");
    EXPECT_TRUE(empty->format_pipeline->proxy_matching.enabled);
    EXPECT_EQ(empty->sentry, SentryConfig{});
    EXPECT_EQ(empty->remote_config, RemoteConfigSettings{});
    EXPECT_TRUE(empty->builtin_tools.is_empty() && empty->contexts.empty());

    // One document mixes inline tables with positional arrays. In the array form, missing trailing
    // elements take their defaults and extra ones are ignored.
    auto r = read_config_document(R"(
builtin_tools = { enabled = ["b", "a", "b", ""], disabled = ["x"], other = 1 }
format_pipeline = [100, 1]
sentry = { sample_rate = 1, traces_sample_rate = 0.1, environment = "" }
remote_config = ["https://cfg", "key", "surplus"]
)");
    ASSERT_TRUE(r) << r.error().display;
    // Lists are kept as written: the order, the repeated "b" and the empty string all survive, and
    // the unknown `other` key is dropped.
    EXPECT_EQ(r->builtin_tools.enabled, (std::vector<std::string>{"b", "a", "b", ""}));
    EXPECT_EQ(r->builtin_tools.disabled, (std::vector<std::string>{"x"}));
    // `[100, 1]` fills the first two fields, with the integer 1 widened to a margin of 1.0.
    // Starting from a default record makes the equality check cover the untouched fields too.
    FormatPipelineConfig pipeline;
    pipeline.budget_tokens = 100;
    pipeline.margin = 1.0;
    EXPECT_EQ(r->format_pipeline, pipeline);
    EXPECT_EQ(r->sentry->sample_rate, 1.0f);
    // The decimal is rounded to the nearest float, so exact equality with `0.1f` holds.
    EXPECT_EQ(r->sentry->traces_sample_rate, 0.1f);
    // An empty string counts as a set value, unlike the missing `dsn` below, which stays without
    // one.
    EXPECT_EQ(r->sentry->environment, "");
    EXPECT_FALSE(r->sentry->dsn);
    // The third array element has no field to go to and is dropped without an error.
    EXPECT_EQ(r->remote_config, (RemoteConfigSettings{"https://cfg", "key"}));

    auto more = read_config_document(R"(
[format_pipeline]
margin = 0.5
[format_pipeline.strategies]
issues = "head_tail"
"a.b" = "keep"
[format_pipeline.proxy_matching]
enabled = false
[sentry]
sample_rate = -0.5
traces_sample_rate = 7
)");
    ASSERT_TRUE(more) << more.error().display;
    // The quoted key "a.b" is one map key; the dot does not open a nested table.
    EXPECT_EQ(more->format_pipeline->strategies,
              (std::map<std::string, std::string>{{"issues", "head_tail"}, {"a.b", "keep"}}));
    EXPECT_FALSE(more->format_pipeline->proxy_matching.enabled);
    EXPECT_EQ(more->format_pipeline->budget_tokens, 8000u);
    // Reading does not limit rates to the range 0 to 1: both -0.5 and 7 are stored as given.
    EXPECT_EQ(more->sentry->sample_rate, -0.5f);
    EXPECT_EQ(more->sentry->traces_sample_rate, 7.0f);

    // Records that skip unknown keys read a date-time as themselves at their defaults.
    auto dated = read_config_document("sentry = 1979-05-27\nbuiltin_tools = 1979-05-27\n"
                                      "format_pipeline = 1979-05-27T00:00:00Z\n");
    ASSERT_TRUE(dated) << dated.error().display;
    EXPECT_EQ(dated->sentry, SentryConfig{});
    EXPECT_EQ(dated->format_pipeline, FormatPipelineConfig{});
}

TEST(SectionsRead, NanRatesKeepTheirSign) {
    auto r = read_config_document("[sentry]\nsample_rate = -nan\ntraces_sample_rate = nan\n");
    ASSERT_TRUE(r) << r.error().display;
    // NaN is unequal even to itself, so the value and its sign are tested separately instead of
    // with an equality check.
    EXPECT_TRUE(std::isnan(*r->sentry->sample_rate));
    EXPECT_TRUE(std::signbit(*r->sentry->sample_rate));
    EXPECT_FALSE(std::signbit(*r->sentry->traces_sample_rate));
}

TEST(SectionsWrite, SectionWriteRules) {
    struct Case {
        const char* golden;
        Config config;
    };
    std::vector<Case> cases;
    {
        // Sections set to their defaults are present, which is a different case for the writer
        // from optionals left empty.
        Config c;
        c.builtin_tools.disabled = {"a", "b"};
        c.format_pipeline = FormatPipelineConfig{};
        c.sentry = SentryConfig{};
        c.remote_config = RemoteConfigSettings{};
        cases.push_back({"sections_defaults.toml", c});
    }
    {
        Config c;
        c.builtin_tools.enabled = {"get_issue"};
        c.format_pipeline = FormatPipelineConfig{};
        // This is 2^63 - 1, the largest value a signed 64-bit TOML integer can hold.
        c.format_pipeline->budget_tokens = 9223372036854775807ull;
        c.format_pipeline->margin = 1.0;
        c.format_pipeline->default_format = "json";
        c.format_pipeline->strategies = {{"issues", "head_tail"}, {"a.b", "keep"}};
        c.format_pipeline->proxy_matching.enabled = false;
        c.sentry = SentryConfig{"https://dsn", "prod", 0.1f, 1.0f};
        c.remote_config = RemoteConfigSettings{"https://cfg.example/config.toml", std::nullopt};
        cases.push_back({"sections_full.toml", c});
    }
    for (const Case& c : cases)
        test_support::expect_written_as_golden(c.golden, c.config);
}

// Rates are floats but are written with double precision. 0.5 is exact in binary and stays short,
// while 0.1f becomes 0.10000000149011612 because its rounding error shows once widened. The sign
// of a NaN, kept on reading, is lost on writing.
TEST(SectionsWrite, WidenedRatesAndNan) {
    struct Case {
        float rate;
        const char* line;
    };
    const Case cases[] = {
        {0.5f, "sample_rate = 0.5\n"},
        {0.25f, "sample_rate = 0.25\n"},
        {1.0f, "sample_rate = 1.0\n"},
        {0.1f, "sample_rate = 0.10000000149011612\n"},
        {0.3f, "sample_rate = 0.30000001192092896\n"},
        {-std::numeric_limits<float>::quiet_NaN(), "sample_rate = nan\n"},
    };
    for (const Case& c : cases) {
        codec::toml::Table t;
        // The unset optionals produce no keys, so the output is exactly the header and one rate
        // line.
        ASSERT_TRUE(codec::write_toml_member(
            t, "sentry",
            std::optional(SentryConfig{std::nullopt, std::nullopt, c.rate, std::nullopt})));
        EXPECT_EQ(*codec::toml::write(t), std::string("[sentry]\n") + c.line);
    }
}

// The sections as the configuration writes them: an absent or empty one is left out.
TEST(SectionsWrite, SectionsAndTheirOmissions) {
    Config config;
    EXPECT_FALSE(config_to_toml(config)->contains("builtin_tools"));
    config.remote_config = RemoteConfigSettings{"u", std::nullopt};
    // The first member is `disabled` and the second `enabled`, so "x" lands in `enabled` and the
    // empty list writes no key.
    config.builtin_tools = BuiltinToolsConfig{{}, {"x"}};
    const auto tree = config_to_toml(config);
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->contains("format_pipeline"));
    EXPECT_FALSE(tree->contains("sentry"));
    const std::string written = *codec::toml::write(*tree);
    EXPECT_NE(written.find("[remote_config]\nurl = \"u\"\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[builtin_tools]\nenabled = [\"x\"]\n"), std::string::npos) << written;

    codec::toml::Table t;
    FormatPipelineConfig big;
    // This is 2^63, one more than a signed 64-bit integer can hold, so the field cannot be written
    // although its own type accepts it.
    big.max_iterations = 9223372036854775808ull;
    auto failed = codec::write_toml_member(t, "format_pipeline", std::optional(big));
    ASSERT_FALSE(failed);
    // The error path joins the member name passed by the caller with the failing field.
    EXPECT_EQ(failed.error().display, "value has no TOML form in `format_pipeline.max_iterations`");
    // A failed write leaves no partial section in the table.
    EXPECT_FALSE(t.contains("format_pipeline"));
}

// The default format is available from a function and from the record, and the two must agree.
TEST(SectionDefaults, OutputFormat) {
    EXPECT_EQ(default_output_format(), "toon");
    EXPECT_EQ(FormatPipelineConfig{}.default_format, "toon");
}

} // namespace
} // namespace sections_test
} // namespace tavrel::config

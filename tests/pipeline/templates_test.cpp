// The templates over the compact encoders, and golden outputs per encoder and template for the
// sample responses in tests/fixtures/pipeline_layers (regenerate with TAVREL_UPDATE_GOLDEN=1
// build/tests/pipeline/tavrel_pipeline_tests).
#include "pipeline/templates.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "answer/encoders.hpp"
#include "answer/shape.hpp"
#include "support/files.hpp"
#include "support/golden.hpp"
#include "support/paths.hpp"

namespace tavrel::pipeline {
namespace templates_test {
namespace {

using answer::detect_shape;
using answer::encode_json_compact;
using answer::encode_with_format;
using answer::inner_format_name;
using answer::InnerFormat;
using answer::MckpConfig;
using answer::shape_kind_name;
using answer::ShapeInfo;
using answer::ShapeKind;

// The lookup takes two keys, the id and the shape kind the caller passes in, and gives nothing
// unless both fit. Each refusal changes one key of a call that succeeds, so a failure tells which
// key was loosened; only the last uses an id that doesn't exist.
TEST(RenderTemplate, IdsAreExactAndEachKeepsItsOwnRule) {
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    const std::string nested = R"({ "a" : { "b" : 1 } })";
    EXPECT_TRUE(render_template("csv_from_md", table, ShapeKind::markdown_table));
    // Ids match byte for byte: neither another letter case nor a trailing space is forgiven.
    EXPECT_FALSE(render_template("CSV_FROM_MD", table, ShapeKind::markdown_table));
    EXPECT_FALSE(render_template("csv_from_md ", table, ShapeKind::markdown_table));
    EXPECT_FALSE(render_template("csv_from_md", table, ShapeKind::prose));
    EXPECT_EQ(render_template("pipeline_deep_mckp", nested, ShapeKind::nested_object),
              R"({"a":{"b":1}})");
    // Same id and text as the call above: only the kind differs, so the passed kind decides and
    // isn't worked out again from the text.
    EXPECT_FALSE(render_template("pipeline_deep_mckp", nested, ShapeKind::flat_object));
    EXPECT_FALSE(render_template("nope", nested, ShapeKind::nested_object));
}

TEST(MrDiffFence, HeadingsFencesAndRefusals) {
    // In the raw string each \n stays a two-character JSON escape, which rendering turns into a
    // real newline. The body is 115 bytes and the expected text 52.
    const std::string one =
        R"({"diffs":[{"path":"src/a.txt","content":"@@ -1 +1 @@\n-x\n+y\n"}],"pad":")" +
        std::string(40, ' ') + "\"}";
    EXPECT_EQ(render_template("mr_diff_fence", one, ShapeKind::nested_object),
              "## diff 1 (src/a.txt)\n```diff\n@@ -1 +1 @@\n-x\n+y\n```\n");

    // Makes each body in the table longer than its rendering, so a nullopt there comes from the
    // diffs and not from the length rule.
    const std::string pad = std::string(200, ' ');
    struct Case {
        const char* name;
        std::string diffs;
        std::optional<std::string> expected;
    };
    // One bad element refuses the whole body: [{"diff":"d"},3] gives nothing, not a single fence.
    // The closing fence always starts its own line, so "d" gains a newline, while the content
    // above that already ended in one gains none.
    const Case cases[] = {
        {"numbered in order, new_path used, empty content",
         R"([{"new_path":"b","diff":"d"},{"content":""}])",
         "## diff 1 (b)\n```diff\nd\n```\n## diff 2\n```diff\n\n```\n"},
        {"a path of another kind hides new_path", R"([{"path":7,"new_path":"b","diff":"d"}])",
         "## diff 1\n```diff\nd\n```\n"},
        {"an empty path", R"([{"path":"","diff":"d"}])", "## diff 1\n```diff\nd\n```\n"},
        {"content null fails even beside a diff", R"([{"content":null,"diff":"d"}])", std::nullopt},
        {"no content at all", R"([{"path":"a"}])", std::nullopt},
        {"an element that is no object", R"([{"diff":"d"},3])", std::nullopt},
        {"empty diffs", "[]", std::nullopt},
        {"diffs not an array", R"({"a":1})", std::nullopt},
    };
    for (const Case& c : cases) {
        // The diffs go in as raw JSON, which lets a case supply something other than an array. The
        // two leading spaces check that whitespace before the object is accepted.
        const std::string body = R"(  {"diffs":)" + c.diffs + R"(,"pad":")" + pad + "\"}";
        EXPECT_EQ(render_template("mr_diff_fence", body, ShapeKind::nested_object), c.expected)
            << c.name;
    }
    // Not shorter: nothing.
    EXPECT_FALSE(
        render_template("mr_diff_fence", R"({"diffs":[{"diff":"d"}]})", ShapeKind::nested_object));
    // The body just above is 24 bytes and would render to 24, so a tie already counts as not
    // shorter. This one has 26, so its refusal rests on the text after the object or on the prose
    // kind.
    EXPECT_FALSE(
        render_template("mr_diff_fence", R"({"diffs":[{"diff":"d"}]} x)", ShapeKind::prose));
}

// Each sample response with every encoder and template that applies to it, as golden files.
TEST(EncoderGolden, SampleResponses) {
    const std::filesystem::path dir = testing::fixtures_dir() / "pipeline_layers";
    const char* samples[] = {"issues.json", "settings.json", "project.json",
                             "table.md",    "diffs.json",    "job.log"};
    for (const char* sample : samples) {
        const std::string text = testing::read_file(dir / sample);
        // Detected once and shared by the encoder choice and the templates below, so a change in
        // detection can alter several sections of one golden file.
        const ShapeInfo shape = detect_shape(text);
        std::string report = "shape: " + std::string(shape_kind_name(shape.kind)) + "\ninner:";
        for (InnerFormat f : shape.inner_formats) {
            report += ' ';
            report += inner_format_name(f);
        }
        report += '\n';
        // Appends to the report in call order, so reordering calls changes the golden files. A
        // refusal is written as "(nothing)", which keeps it distinct from an empty output, shown
        // as a blank line.
        const auto section = [&](std::string_view name, const std::optional<std::string>& out) {
            report += "== ";
            report += name;
            report += "\n";
            report += out ? *out + "\n" : "(nothing)\n";
        };
        auto chosen = encode_with_format(MckpConfig{}, text, shape);
        // The encoder's name is part of the heading, so a switch to another encoder shows even
        // when the text stays the same.
        section("encode_with_format: " +
                    (chosen ? std::string(chosen->encoder) : std::string("none")),
                chosen ? std::optional(chosen->text) : std::nullopt);
        auto compact = encode_json_compact(MckpConfig{}.formats_enabled, text);
        section("json_compact", compact ? std::optional(compact->text) : std::nullopt);
        for (std::string_view id :
             {k_template_csv_from_md, k_template_mr_diff_fence, k_template_pipeline_deep_mckp,
              k_template_deep_mckp_with_inner_table})
            section(id, render_template(id, text, shape.kind));
        // The sample name leads to both files: issues.json is compared with
        // pipeline_layers/issues.json.encoded.txt.
        testing::expect_golden(std::filesystem::path("pipeline_layers") /
                                   (std::string(sample) + ".encoded.txt"),
                               report);
    }
}

} // namespace
} // namespace templates_test
} // namespace tavrel::pipeline

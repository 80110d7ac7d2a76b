// format-pipeline on piped JSON: golden outputs per data type and option, the error texts, the
// detection of data types, and its TOON checked against the reference encoder.
#include "maintenance/fit_document.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "answer/diff_render.hpp"
#include "codec/json.hpp"
#include "core/comment.hpp"
#include "core/merge_request.hpp"
#include "support/files.hpp"
#include "support/golden.hpp"
#include "support/paths.hpp"

namespace tavrel::maintenance {
namespace fit_document_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;
using ::testing::HasSubstr;

// One run's outcome. `error` is the text of a returned error and stays empty on success; `err` is
// what was written to standard error, which is where the statistics go.
struct Piped {
    bool ok = false;
    std::string error;
    std::string out;
    std::string err;
};

// Runs the pipeline in this process on string streams in place of the standard ones. A failure
// comes back as the result, not through a stream, so a test can check the error text and that both
// streams stayed empty.
Piped pipe_through(const FitDocumentRequest& request, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    auto result = run_fit_document(request, in, out, err);
    Piped piped;
    piped.ok = result.has_value();
    // The error may be read only when the result holds no value.
    if (!result)
        piped.error = result.error().to_string();
    piped.out = out.str();
    piped.err = err.str();
    return piped;
}

std::string fixture(const std::string& name) {
    return testing::read_file(testing::fixtures_dir() / "format_pipeline" / (name + ".json"));
}

// Turns on the statistics alone; every other member keeps the default of FitDocumentRequest, which
// tests then change one by one.
FitDocumentRequest with_stats() {
    FitDocumentRequest request;
    request.stats = true;
    return request;
}

// Golden files: TAVREL_UPDATE_GOLDEN=1 build/tests/maintenance/tavrel_maintenance_tests
// --gtest_filter='FormatPipeline.*' writes them again.
TEST(FormatPipeline, GoldenOutputsPerDataTypeAndOption) {
    struct Case {
        const char* golden;
        const char* input;
        FitDocumentRequest request;
    };
    // Builds a request from the budget and whatever else differs from the usual TOON, full level
    // run. Without a type the pipeline has to detect it. A row that sets only a later argument
    // passes `{}` for the strategy, which means none given. Statistics are on in each request
    // because the golden files hold them too.
    auto request = [](std::uint64_t budget, std::string format = "toon",
                      std::optional<std::string> strategy = std::nullopt,
                      std::string level = "full", std::optional<std::string> type = std::nullopt) {
        FitDocumentRequest r;
        r.budget = budget;
        r.format = std::move(format);
        r.strategy = std::move(strategy);
        r.level = std::move(level);
        r.data_type = std::move(type);
        r.stats = true;
        return r;
    };
    // Each row is the golden file's name, the fixture's name and the request. Several rows may
    // read one fixture, so the golden name also tells the budget or option apart. The last row
    // gives "Issues" with a capital, which is not the listed name "issues".
    const std::vector<Case> cases = {
        {"issues_whole", "issues", request(8000)},
        {"issues_300", "issues", request(300)},
        {"issues_300_json", "issues", request(300, "json")},
        {"issues_300_head_tail", "issues", request(300, "toon", "head_tail")},
        {"merge_requests_whole_minimal", "merge_requests", request(8000, "toon", {}, "minimal")},
        {"merge_requests_200", "merge_requests", request(200)},
        {"merge_requests_200_json", "merge_requests", request(200, "json")},
        {"diffs_300", "diffs", request(300)},
        {"diffs_300_json", "diffs", request(300, "json")},
        {"comments_300", "comments", request(300)},
        {"comments_300_json", "comments", request(300, "json")},
        {"discussions_500", "discussions", request(500)},
        {"unknown_toon", "unknown", request(80)},
        {"unknown_json", "unknown", request(80, "json")},
        {"issues_as_an_unlisted_type", "issues", request(100, "toon", {}, "full", "Issues")},
    };
    for (const auto& c : cases) {
        const Piped piped = pipe_through(c.request, fixture(c.input));
        // A failed run ends the test here, so the golden files of later rows are neither compared
        // nor written again until it passes.
        ASSERT_TRUE(piped.ok) << c.golden << ": " << piped.error;
        // Both streams go into one golden file with a marker line between them, so a change in the
        // statistics shows up just as a change in the answer does.
        testing::expect_golden(fs::path("format_pipeline") / "golden" /
                                   (std::string(c.golden) + ".txt"),
                               piped.out + "--- standard error ---\n" + piped.err);
    }
}

TEST(FormatPipeline, FailuresWriteNothingToStandardOutput) {
    struct Case {
        std::string input;
        std::optional<std::string> type;
        std::uint64_t budget;
        std::string error;
    };
    // Nested 129 deep and closed properly, so depth is its only fault. The expected error is at
    // column 129: the first 128 brackets are accepted and the next one is refused.
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    // The first two rows show that the budget is checked before the input is looked at. Input that
    // breaks off in the middle of a value gets the same message as empty input, while a wrong
    // character gets its line and column: in "[1] x" the x is column 5. The rows that name a type
    // are valid JSON whose records do not fit that type.
    const std::vector<Case> cases = {
        {"not json at all", std::nullopt, 0, "Budget must be at least 1 token."},
        {"", std::nullopt, 0, "Budget must be at least 1 token."},
        {"", std::nullopt, 8000, "Empty input. Pipe JSON data through stdin."},
        {" \n\t ", std::nullopt, 8000, "Empty input. Pipe JSON data through stdin."},
        {R"({"a": [1, 2)", std::nullopt, 8000, "Empty input. Pipe JSON data through stdin."},
        {R"([{"key": "x")", std::nullopt, 8000, "Empty input. Pipe JSON data through stdin."},
        {"[1] x", std::nullopt, 8000, "Invalid JSON input: trailing characters at line 1 column 5"},
        {"{\n  \"a\" 1\n}", std::nullopt, 8000,
         "Invalid JSON input: expected `:` at line 2 column 7"},
        {deep, std::nullopt, 8000,
         "Invalid JSON input: recursion limit exceeded at line 1 column 129"},
        {R"([{"file_path": "a", "new_file": false, "deleted_file": false, "renamed_file": false}])",
         "diffs", 8000, "missing field `diff`"},
        {R"({"issues": []})", "issues", 8000, "invalid type: map, expected a sequence"},
        {R"([{"key": "gh#1"}])", "issues", 8000, "missing field `title`"},
        {R"([{"id": "1", "resolved": true}])", "discussions", 8000, "missing field `comments`"},
        {R"([{"id":"1","body":"b","id":"2"}])", "comments", 8000, "duplicate field `id`"},
    };
    for (const auto& c : cases) {
        // Statistics are asked for, so the empty standard error checked below shows that the
        // failure held them back and not that they were off.
        FitDocumentRequest request = with_stats();
        request.budget = c.budget;
        request.data_type = c.type;
        const Piped piped = pipe_through(request, c.input);
        EXPECT_FALSE(piped.ok) << c.input;
        EXPECT_EQ(piped.error, c.error) << c.input;
        EXPECT_EQ(piped.out, "") << c.input;
        EXPECT_EQ(piped.err, "") << c.input << ": no statistics after a failure";
    }
}

// The first rows carry the members of two types at once and so fix the order of precedence: diffs
// before issues, discussions before merge requests, merge requests before issues, issues before
// comments. The rest lack a needed member, or are not an array starting with an object, and give
// "unknown" even when a later element would match.
TEST(FormatPipeline, DataTypeFromTheFirstElementOnly) {
    struct Case {
        const char* input;
        const char* type;
    };
    for (const Case& c : std::vector<Case>{
             {R"([{"diff":"","file_path":"a","key":"k","title":"t"}])", "diffs"},
             {R"([{"resolved":true,"comments":[],"source_branch":"a","target_branch":"b"}])",
              "discussions"},
             {R"([{"source_branch":"a","target_branch":"b","key":"k","title":"t"}])",
              "merge_requests"},
             {R"([{"key":"k","title":"t","body":"b","author":null}])", "issues"},
             {R"([{"body":"b","author":null}])", "comments"},
             {R"([{"body":"b"},{"diff":"","file_path":"a"}])", "unknown"},
             {R"([{"diff":""}])", "unknown"},
             {R"([1,{"key":"k","title":"t"}])", "unknown"},
             {R"([])", "unknown"},
             {R"({})", "unknown"},
             {R"({"issues":[{"key":"k","title":"t"}]})", "unknown"},
             {R"(42)", "unknown"},
         }) {
        auto value = json::parse(c.input);
        // The value is dereferenced on the next line, so a row that does not parse has to stop the
        // test here.
        ASSERT_TRUE(value) << c.input;
        EXPECT_EQ(detect_data_type(*value), c.type) << c.input;
    }
}

// Covers scalars, empty containers and objects. An empty object has no TOON text at all, so its
// whole output is the closing newline.
TEST(FormatPipeline, ValuesOfNoListedTypePassWhole) {
    struct Case {
        const char* input;
        const char* toon;
        const char* json;
    };
    for (const Case& c : std::vector<Case>{
             {"[]", "[]", "[]"},
             {"{}", "", "{}"},
             {"  7 ", "7", "7"},
             {R"({"a":[1,2],"b":{"c":"x y"}})", "a[2]: 1,2\nb:\n  c: x y",
              "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {\n    \"c\": \"x y\"\n  }\n}"},
         }) {
        FitDocumentRequest request = with_stats();
        // The smallest budget that is accepted. The last row's text is well over one token and
        // still comes out complete, so the budget does not cut values of an unknown type.
        request.budget = 1;
        const Piped toon = pipe_through(request, c.input);
        ASSERT_TRUE(toon.ok) << toon.error;
        EXPECT_EQ(toon.out, std::string(c.toon) + "\n") << c.input;
        EXPECT_THAT(toon.err, HasSubstr("Type:     unknown\nStrategy: default\n"));
        // The same request again with only the format changed, so any difference in the output
        // comes from the format.
        request.format = "json";
        const Piped pretty = pipe_through(request, c.input);
        ASSERT_TRUE(pretty.ok) << pretty.error;
        EXPECT_EQ(pretty.out, std::string(c.json) + "\n") << c.input;
    }
}

TEST(FormatPipeline, StatisticsOfTheCompactInput) {
    // 1,000 bytes as they arrive, 700 once compact: 200 tokens and 700 chars.
    const std::string text(672, 'x');
    // 9 characters before the text, 672 of text and 19 after it make 700. At 3.5 characters a
    // token that is the 200 tokens expected below.
    const std::string compact = "{\"text\":\"" + text + "\",\"n\":123456789012}";
    ASSERT_EQ(compact.size(), 700u);
    std::string padded = "{\n  \"text\" : \"" + text + "\",\n  \"n\": 123456789012\n}";
    // The text is 710 bytes here, so 290 spaces are added. They go in after the brace and newline,
    // where JSON ignores white space; inside a string they would change the value and the compact
    // size.
    padded.insert(2, 1000 - padded.size(), ' ');
    ASSERT_EQ(padded.size(), 1000u);
    FitDocumentRequest request = with_stats();
    // Below the size of the output, so that more than one page is reported: 199 tokens at 80 a
    // page round up to 3, as do the 200 of the input.
    request.budget = 80;
    const Piped piped = pipe_through(request, padded);
    ASSERT_TRUE(piped.ok) << piped.error;
    // 694 characters, or 198.3 tokens, counted as 199. Against 200 for the input that saves 1 in
    // 200, the 0.5% below.
    const std::string output = "text: " + text + "\nn: 123456789012";
    EXPECT_EQ(piped.out, output + "\n");
    EXPECT_EQ(piped.err, "--- Format Pipeline Stats ---\n"
                         "Type:     unknown\n"
                         "Strategy: default\n"
                         "Level:    full\n"
                         "Budget:   80 tokens\n"
                         "Input:    200 tokens (700 chars)\n"
                         "Output:   199 tokens (" +
                             std::to_string(output.size()) +
                             " chars)\n"
                             "Savings:  0.5%\n"
                             "Pages:    3 (JSON would need 3)\n");

    // Without --stats nothing goes to standard error.
    request.stats = false;
    EXPECT_EQ(pipe_through(request, padded).err, "");
}

TEST(FormatPipeline, StrategyAndLevelReachOnlyTheirTypes) {
    struct Case {
        const char* input;
        std::optional<std::string> strategy;
        const char* level;
        const char* strategy_line;
    };
    // The first five rows give no strategy and show the default of each type; the last shows that
    // a given strategy replaces it.
    for (const Case& c : std::vector<Case>{
             {"diffs", std::nullopt, "full", "Strategy: size_proportional\n"},
             {"comments", std::nullopt, "full", "Strategy: cascading\n"},
             {"discussions", std::nullopt, "full", "Strategy: thread_level\n"},
             {"merge_requests", std::nullopt, "full", "Strategy: element_count\n"},
             {"issues", std::nullopt, "full", "Strategy: element_count\n"},
             {"comments", "head_tail", "minimal", "Strategy: head_tail\n"},
         }) {
        FitDocumentRequest request = with_stats();
        request.strategy = c.strategy;
        request.level = c.level;
        const Piped piped = pipe_through(request, fixture(c.input));
        ASSERT_TRUE(piped.ok) << piped.error;
        // The newline at the end of the expected line makes the whole name count, so a longer name
        // starting the same way would not pass.
        EXPECT_THAT(piped.err, HasSubstr(c.strategy_line)) << c.input;
        // The statistics repeat the level that was asked for, even for comments, whose output it
        // does not change.
        EXPECT_THAT(piped.err, HasSubstr(std::string("Level:    ") + c.level + "\n")) << c.input;
    }
    // The level changes merge requests only.
    FitDocumentRequest full;
    // The request above relies on "full" being the default level, which the statistics test also
    // expects.
    FitDocumentRequest minimal;
    minimal.level = "minimal";
    EXPECT_NE(pipe_through(full, fixture("merge_requests")).out,
              pipe_through(minimal, fixture("merge_requests")).out);
    for (const char* input : {"issues", "diffs", "comments", "discussions"})
        EXPECT_EQ(pipe_through(full, fixture(input)).out, pipe_through(minimal, fixture(input)).out)
            << input;
}

TEST(FormatPipeline, JsonModeKeepsWhatTheToonModeKeeps) {
    struct Case {
        const char* input;
        // The member that tells the records apart.
        const char* id;
    };
    // Each `id` member has to be present in every record of its fixture, since the result of
    // `find` is dereferenced without a check.
    for (const Case& c : std::vector<Case>{{"comments", "id"},
                                           {"diffs", "file_path"},
                                           {"discussions", "id"},
                                           {"merge_requests", "key"}}) {
        FitDocumentRequest toon;
        // Small enough that all four fixtures lose records. The size check below fails the test if
        // a fixture or the trimming changes so that nothing is dropped, because the comparison
        // would then prove little.
        toon.budget = 250;
        FitDocumentRequest pretty = toon;
        pretty.format = "json";
        const Piped t = pipe_through(toon, fixture(c.input));
        const Piped j = pipe_through(pretty, fixture(c.input));
        ASSERT_TRUE(t.ok && j.ok) << c.input;
        // Records are compared index by index with the start of the fixture, so keeping the right
        // number from elsewhere in the list would fail.
        const json::Value kept = testing::parse_json(j.out);
        const json::Value all = testing::parse_json(fixture(c.input));
        ASSERT_TRUE(kept.is_array() && all.is_array()) << c.input;
        ASSERT_LT(kept.as_array().size(), all.as_array().size()) << c.input << " was not cut";
        // The same leading records, in TOON as in JSON.
        for (std::size_t i = 0; i < kept.as_array().size(); ++i)
            EXPECT_EQ(*kept.as_array()[i].as_object().find(c.id),
                      *all.as_array()[i].as_object().find(c.id))
                << c.input;
        // A TOON array opens with its length, such as "[3]" for three records. On the TOON side
        // only this count is compared; the identities are checked on the JSON output.
        EXPECT_THAT(t.out,
                    ::testing::StartsWith("[" + std::to_string(kept.as_array().size()) + "]"))
            << c.input;
    }

    // A budget above the whole rendering drops nothing: the output is that rendering.
    const auto diffs = core::read_file_diffs(*json::parse(fixture("diffs")));
    ASSERT_TRUE(diffs);
    FitDocumentRequest roomy;
    roomy.budget = 1'000'000;
    // The expected text comes straight from the encoder, without the pipeline, which adds only the
    // final newline.
    EXPECT_EQ(pipe_through(roomy, fixture("diffs")).out, *answer::encode_file_diff(*diffs) + "\n");
}

// The reference encoder and decoder from npm, on the program's TOON output.
class ReferenceToon : public ::testing::Test {
  protected:
    // A skip here keeps the test body from running, but TearDown still runs with `m_input` left
    // empty.
    void SetUp() override {
        if (std::system("node --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "node is not installed, so the reference encoder cannot run";
        // The process id keeps test programs running at the same time from writing to each other's
        // file.
        m_input = fs::temp_directory_path() / ("tavrel-toon-" + std::to_string(::getpid()));
    }
    // A file that does not exist makes `remove` return false and not throw, so a test that wrote
    // nothing ends normally.
    void TearDown() override { fs::remove(m_input); }

    // Gives `input` to the reference script on its standard input and returns what it prints. An
    // empty `mode` encodes JSON to TOON; "decode" turns TOON back into JSON. The input goes
    // through a file because `popen` opens the pipe in one direction only, here for reading.
    std::string reference(const std::string& input, const char* mode = "") {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before node opens the file. Keeping it in a variable would need an explicit close.
        std::ofstream(m_input, std::ios::binary) << input;
        const auto script = testing::source_dir() / "tests" / "peers" / "toon-encode.mjs";
        // `mode` is left unquoted so that an empty one adds no argument; quoted, it would reach
        // the script as an empty string.
        const std::string command =
            "node '" + script.string() + "' " + mode + " < '" + m_input.string() + "'";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        // Ends at once when the pipe could not be opened, and otherwise when a read gives no
        // bytes. Each chunk is appended by its length, since the buffer has no terminating zero.
        for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        // `pclose` waits for the command and gives its exit status. A failure is recorded but does
        // not stop the test, so the caller still compares whatever was printed.
        EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0) << command;
        return out;
    }

    fs::path m_input;
};

TEST_F(ReferenceToon, TheSameTextAsTheReferenceEncoder) {
    struct Case {
        const char* input;
        std::optional<std::string> type;
        std::uint64_t budget;
    };
    // "as-is" is none of the names that detection gives, so issues and merge requests are not
    // handled as their own types here. Comments are left to the decoder test below.
    for (const Case& c : std::vector<Case>{
             {"unknown", std::nullopt, 8000},
             {"issues", "as-is", 8000},
             {"merge_requests", "as-is", 8000},
             {"diffs", std::nullopt, 300},
             {"discussions", std::nullopt, 500},
         }) {
        FitDocumentRequest toon;
        toon.budget = c.budget;
        toon.data_type = c.type;
        FitDocumentRequest pretty = toon;
        pretty.format = "json";
        const Piped ours = pipe_through(toon, fixture(c.input));
        // The reference is fed the program's own JSON output and not the fixture, so both encoders
        // see the same records after the budget has been applied.
        const Piped records = pipe_through(pretty, fixture(c.input));
        ASSERT_TRUE(ours.ok && records.ok) << c.input;
        // The program ends its output with a newline that the reference's text does not have.
        EXPECT_EQ(ours.out, reference(records.out) + "\n") << c.input;
    }
}

// The reference writes rows of uniform nested objects in its newer table form ("author{id,...}"),
// which the program's encoder does not; what the program writes still reads back, in the
// reference's decoder, as exactly the records kept.
TEST_F(ReferenceToon, WhatTheReferenceDecoderReadsBack) {
    for (const char* input :
         {"unknown", "issues", "merge_requests", "diffs", "comments", "discussions"}) {
        // At 250 the comments, diffs and discussions are cut, as the JSON mode test above
        // requires; 8000 leaves far more room.
        for (std::uint64_t budget : {250, 8000}) {
            FitDocumentRequest toon;
            toon.budget = budget;
            if (std::string(input) == "issues" || std::string(input) == "merge_requests")
                toon.data_type = "as-is";
            FitDocumentRequest pretty = toon;
            pretty.format = "json";
            const Piped ours = pipe_through(toon, fixture(input));
            const Piped records = pipe_through(pretty, fixture(input));
            ASSERT_TRUE(ours.ok && records.ok) << input;
            // Takes off the program's final newline, which is not part of the TOON text.
            const std::string text = ours.out.substr(0, ours.out.size() - 1);
            // Both sides are compared as parsed values, so the indentation and spacing of the two
            // JSON texts do not matter.
            EXPECT_EQ(testing::parse_json(reference(text, "decode")),
                      testing::parse_json(records.out))
                << input << " at " << budget;
        }
    }
}

} // namespace
} // namespace fit_document_test
} // namespace tavrel::maintenance

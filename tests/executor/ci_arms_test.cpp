// The pipeline and job-log tool arms: arguments taken and refused, the pipeline input and the
// job-log mode that reach the provider, and the output.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "core/ci.hpp"
#include "executor/arms.hpp"
#include "executor/dispatch_support.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::executor {
namespace ci_arms_test {
namespace {

namespace json = codec::json;
using core::JobLogOptions;
using testing::FakeProvider;
using testing::run_sync;

// The text is parsed as JSON, so "null" gives a null value and not missing arguments, and a
// bracketed text gives the positional form that the tables below also try.
json::Value args_of(std::string_view text) {
    return tavrel::testing::json_of(text);
}

// One row of a refusal table: the arguments as JSON text and the error message that belongs to
// them.
struct RefusalCase {
    std::string_view args;
    std::string_view message;
};

// The values fill the query by position: branch, merge-request key, failed-logs flag. An absent
// optional and an empty string stay different, which the table relies on for its empty branch row.
core::CiRunQuery pipeline_input(std::optional<std::string> branch,
                                std::optional<std::string> mr_key, bool failed_logs) {
    return core::CiRunQuery{std::move(branch), std::move(mr_key), failed_logs};
}

// The expected side is the whole query, so a row also fixes the fields its arguments leave out.
struct PipelineCase {
    std::string_view args;
    core::CiRunQuery expected;
};

// Follows the arguments through the arm into the query recorded by the fake provider, then follows
// the provider's answer back out unchanged.
TEST(PipelineArms, PipelineArgumentsReachTheProvider) {
    // A missing key and an explicit null give the same result: no branch, no merge request, failed
    // logs on. An empty branch is passed on as "" and is not treated as absent. Unknown keys are
    // ignored without an error, so the snake_case row yields pure defaults, with failed logs still
    // true although it says false. Arrays are read by position as branch, mrKey,
    // includeFailedLogs.
    const PipelineCase cases[] = {
        {"null", pipeline_input(std::nullopt, std::nullopt, true)},
        {"{}", pipeline_input(std::nullopt, std::nullopt, true)},
        {R"({"includeFailedLogs":false})", pipeline_input(std::nullopt, std::nullopt, false)},
        {R"({"includeFailedLogs":null})", pipeline_input(std::nullopt, std::nullopt, true)},
        {R"({"branch":"dev","mrKey":"mr#3"})", pipeline_input("dev", "mr#3", true)},
        {R"({"branch":""})", pipeline_input("", std::nullopt, true)},
        // Only the camelCase key names the merge request.
        {R"({"mr_key":"mr#3","include_failed_logs":false})",
         pipeline_input(std::nullopt, std::nullopt, true)},
        {R"([null,"mr#1",false])", pipeline_input(std::nullopt, "mr#1", false)},
        {R"([null,null,null])", pipeline_input(std::nullopt, std::nullopt, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Each row gets a new provider, because the arguments are read back from the first
        // recorded call and a shared one would keep returning the first row's query.
        FakeProvider provider;
        core::CiRun info;
        info.id = "77";
        info.status = core::CiStatus::Failed;
        provider.script.answer("get_pipeline", info);
        auto out = run_sync(arm_get_pipeline(args_of(c.args), provider));
        // This has to be a fatal assertion: the lines below dereference the result, which holds no
        // output after a refusal.
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(provider.script.arg<core::CiRunQuery>("get_pipeline"), c.expected);
        ASSERT_TRUE(out->holds<ToolOutput::CiRun>());
        EXPECT_EQ(out->get_if<ToolOutput::CiRun>()->run, info);
    }
}

TEST(PipelineArms, PipelineRefusals) {
    // The array form needs its full length even when the elements are null: two nulls are refused,
    // while the three nulls in the table above are accepted. Too short and too long have different
    // wording, "expected 3 elements" against "expected at most 3 elements". A bare string is
    // neither an object nor an array and is refused as a whole, with no field name in the message.
    const RefusalCase cases[] = {
        {R"({"branch":5})",
         "invalid get_pipeline params: 'branch': invalid type: integer `5`, expected a string"},
        {R"({"includeFailedLogs":"yes"})", "invalid get_pipeline params: 'includeFailedLogs': "
                                           "invalid type: string \"yes\", expected true or false"},
        {R"("main")", "invalid get_pipeline params: invalid type: string \"main\", expected an "
                      "object of arguments"},
        {"[null,null]", "invalid get_pipeline params: invalid length 2, expected 3 elements: "
                        "`branch`, `mrKey`, `includeFailedLogs`"},
        {"[null,null,null,null]", "invalid get_pipeline params: invalid length 4, expected at most "
                                  "3 elements: `branch`, `mrKey`, `includeFailedLogs`"},
    };
    tavrel::testing::expect_refused(arm_get_pipeline, cases);
}

// This and the next three helpers each wrap one alternative of the options, so that a row of the
// mode table can be compared as a single value, mode and numbers together.
JobLogOptions smart() {
    return JobLogOptions{JobLogOptions::Smart{}};
}
// The context comes before the match limit, and both are the values after capping, not those the
// caller sent.
JobLogOptions search(std::string pattern, std::uint64_t context, std::uint64_t matches) {
    return JobLogOptions{JobLogOptions::Search{std::move(pattern), context, matches}};
}
// The offset comes first, then the limit. Both are plain integers of one type, so a swap would
// still compile.
JobLogOptions page(std::uint64_t offset, std::uint64_t limit) {
    return JobLogOptions{JobLogOptions::Paginated{offset, limit}};
}
JobLogOptions full(std::uint64_t max_lines) {
    return JobLogOptions{JobLogOptions::Full{max_lines}};
}

struct ModeCase {
    std::string_view args;
    JobLogOptions expected;
};

// Shows the precedence between the modes: a pattern wins over everything, then full set to true,
// then an offset or a limit, and smart is what remains.
TEST(PipelineArms, JobLogModeIsChosenAndCapped) {
    // Context is capped at 50 and maxMatches at 100, so 80 and 500 become 50 and 100, with 5 and
    // 20 as defaults. An empty pattern still selects search, even next to full. Full ignores the
    // offset and defaults to 1000 lines; a page defaults to offset 0 and 200 lines. Full set to
    // false counts as not given, and context or maxMatches without a pattern do not leave smart
    // mode.
    const ModeCase cases[] = {
        {R"({"jobId":"123"})", smart()},
        {R"({"jobId":"1","pattern":null,"full":null,"limit":null})", smart()},
        {R"({"jobId":"1","pattern":"error","context":80,"maxMatches":500})",
         search("error", 50, 100)},
        {R"({"jobId":"1","pattern":"error","context":0,"maxMatches":100})",
         search("error", 0, 100)},
        {R"({"jobId":"1","pattern":"","full":true,"limit":3})", search("", 5, 20)},
        {R"({"jobId":"1","full":true,"limit":1000,"offset":10})", full(1000)},
        {R"({"jobId":"1","full":true})", full(1000)},
        {R"({"jobId":"1","full":true,"limit":5})", full(5)},
        {R"({"jobId":"1","offset":400})", page(400, 200)},
        {R"({"jobId":"1","limit":50})", page(0, 50)},
        {R"({"jobId":"1","full":false,"limit":1000})", page(0, 1000)},
        {R"({"jobId":"1","limit":1})", page(0, 1)},
        {R"({"jobId":"1","context":3,"maxMatches":4})", smart()},
        {R"(["9","fail",1,2,null,null,null])", search("fail", 1, 2)},
        {R"(["9",null,null,null,7,null,false])", page(7, 200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        FakeProvider provider;
        // The same log answers every row, whatever mode was chosen. Its id and mode text need not
        // match the arguments, since the test only checks that the arm hands it back unaltered.
        core::JobLogOutput log{"9", "smart", "line 1\nline 2", 2};
        provider.script.answer("get_job_logs", log);
        // Kept in a variable because the job id is read from it again after the arm has run.
        const json::Value args = args_of(c.args);
        auto out = run_sync(arm_get_job_logs(args, provider));
        ASSERT_TRUE(out) << out.error().to_string();
        const auto& [job_id, options] =
            provider.script.args<std::string, JobLogOptions>("get_job_logs");
        // The expected id comes from the row itself: element 0 in the array form, the jobId key
        // otherwise. Every row must therefore carry one, as the lookup is dereferenced directly.
        const json::Value& given = args.is_array() ? args.as_array()[0] : *args.find("jobId");
        EXPECT_EQ(job_id, given.as_string());
        EXPECT_EQ(options, c.expected) << "mode " << core::mode_name(options);
        ASSERT_TRUE(out->holds<ToolOutput::JobLog>());
        EXPECT_EQ(out->get_if<ToolOutput::JobLog>()->log, log);
    }
}

TEST(PipelineArms, JobLogRefusals) {
    // Unlike context and maxMatches, which are capped, a limit outside 1 to 1000 is refused. The
    // largest unsigned 64-bit value appears in its message digit for digit, so it must not wrap or
    // turn into a float. 1e3 is refused although it is a whole number, because its notation makes
    // it floating point, shown as 1000.0. Null arguments fail here, while get_pipeline takes them,
    // since jobId is required.
    const RefusalCase cases[] = {
        {R"({"jobId":123})",
         "invalid get_job_logs params: 'jobId': invalid type: integer `123`, expected a string"},
        {"{}", "invalid get_job_logs params: missing field `jobId` (a string)"},
        {R"({"job_id":"1"})", "invalid get_job_logs params: missing field `jobId` (a string)"},
        {R"({"jobId":"1","limit":-5})", "invalid get_job_logs params: 'limit': invalid value: "
                                        "integer `-5`, expected a whole number from 1 to 1000"},
        // The schema's bounds, 1 to 1000 lines.
        {R"({"jobId":"1","full":true,"limit":5000})",
         "invalid get_job_logs params: 'limit': invalid value: integer `5000`, expected a whole "
         "number from 1 to 1000"},
        {R"({"jobId":"1","limit":0})", "invalid get_job_logs params: 'limit': invalid value: "
                                       "integer `0`, expected a whole number from 1 to 1000"},
        {R"({"jobId":"1","limit":18446744073709551615})",
         "invalid get_job_logs params: 'limit': invalid value: integer `18446744073709551615`, "
         "expected a whole number from 1 to 1000"},
        {R"({"jobId":"1","limit":2.5})",
         "invalid get_job_logs params: 'limit': invalid type: floating point `2.5`, expected a "
         "whole number from 1 to 1000"},
        {R"({"jobId":"1","offset":1e3})",
         "invalid get_job_logs params: 'offset': invalid type: floating point `1000.0`, expected a "
         "whole number of at least 0"},
        {R"({"jobId":"1","context":"5"})", "invalid get_job_logs params: 'context': invalid type: "
                                           "string \"5\", expected a whole number of at least 0"},
        {R"({"jobId":"1","full":"true"})", "invalid get_job_logs params: 'full': invalid type: "
                                           "string \"true\", expected true or false"},
        {R"({"jobId":"1","pattern":5})",
         "invalid get_job_logs params: 'pattern': invalid type: integer `5`, expected a string"},
        {"null",
         "invalid get_job_logs params: invalid type: null, expected an object of arguments"},
        {R"(["1"])", "invalid get_job_logs params: invalid length 1, expected 7 elements: `jobId`, "
                     "`pattern`, `context`, `maxMatches`, `offset`, `limit`, `full`"},
        {R"(["1",null,null,null,null,null,null,null])",
         "invalid get_job_logs params: invalid length 8, expected at most 7 elements: `jobId`, "
         "`pattern`, `context`, `maxMatches`, `offset`, `limit`, `full`"},
    };
    tavrel::testing::expect_refused(arm_get_job_logs, cases);
}

// An operation with no scripted answer is reported as unsupported, under the provider's own name.
// The last part checks that a scripted provider error comes through the arm with its kind and
// message intact.
TEST(PipelineArms, ProvidersWithoutCiAnswerUnsupported) {
    FakeProvider provider("jira");
    auto pipeline = run_sync(arm_get_pipeline(args_of("{}"), provider));
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error().kind(), core::CoreError::Kind::ProviderUnsupported);
    EXPECT_EQ(pipeline.error().to_string(), "Provider 'jira' does not support: get_pipeline");

    auto logs = run_sync(arm_get_job_logs(args_of(R"({"jobId":"5"})"), provider));
    ASSERT_FALSE(logs);
    EXPECT_EQ(logs.error().to_string(), "Provider 'jira' does not support: get_job_logs");

    // Scripted only now, after the unscripted call above has shown the unsupported answer on the
    // same provider.
    provider.script.fail("get_job_logs", core::CoreError::not_found("job 5"));
    auto missing = run_sync(arm_get_job_logs(args_of(R"({"jobId":"5"})"), provider));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), core::CoreError::Kind::NotFound);
    EXPECT_EQ(missing.error().message(), "job 5");
}

} // namespace
} // namespace ci_arms_test
} // namespace tavrel::executor

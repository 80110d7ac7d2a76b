// Pipeline statuses and job-log modes by their texts.
#include "core/pipeline.hpp"

#include <string_view>

#include <gtest/gtest.h>

#include "codec/json.hpp"

namespace tavrel::core {
namespace pipeline_test {
namespace {

TEST(PipelineStatus, HasOneTextEachBothWays) {
    const struct {
        PipelineStatus status;
        std::string_view text;
    } cases[] = {
        {PipelineStatus::Success, "success"},   {PipelineStatus::Failed, "failed"},
        {PipelineStatus::Running, "running"},   {PipelineStatus::Pending, "pending"},
        {PipelineStatus::Canceled, "canceled"}, {PipelineStatus::Skipped, "skipped"},
        {PipelineStatus::Unknown, "unknown"},
    };
    // Each status is checked in three directions: its text, its JSON value, and that text read
    // back. A new status needs a row here, since nothing else in the test would notice it missing.
    for (const auto& c : cases) {
        EXPECT_EQ(codec::enum_text(c.status), c.text);
        EXPECT_EQ(codec::to_json(c.status), codec::json::Value(c.text));
        auto back = codec::from_json<PipelineStatus>(codec::json::Value(c.text));
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.status);
    }
}

TEST(PipelineStatus, RefusesAServiceWordItDoesNotKnow) {
    // Providers map their services' words ("passed", "cancelled") themselves.
    for (std::string_view word : {"passed", "cancelled", "Success"}) {
        auto r = codec::from_json<PipelineStatus>(codec::json::Value(word));
        ASSERT_FALSE(r.has_value()) << word;
        EXPECT_EQ(r.error().message,
                  "unknown variant `" + std::string(word) +
                      "`, expected one of `success`, `failed`, `running`, `pending`, "
                      "`canceled`, `skipped`, `unknown`");
    }
}

TEST(JobLogOptions, NamesTheModeAsTheOutputReportsIt) {
    EXPECT_EQ(mode_name({JobLogOptions::Smart{}}), "smart");
    EXPECT_EQ(mode_name({JobLogOptions::Search{"error", 5, 20}}), "search");
    EXPECT_EQ(mode_name({JobLogOptions::Paginated{0, 200}}), "paginated");
    EXPECT_EQ(mode_name({JobLogOptions::Full{}}), "full");
}

TEST(PipelineSummary, CountsEveryJobInTotalAndEachKnownStatusInItsOwnCount) {
    PipelineSummary summary;
    // Eight statuses with Success twice, so a count that landed in the wrong member would be
    // easier to spot.
    for (auto status : {PipelineStatus::Success, PipelineStatus::Success, PipelineStatus::Failed,
                        PipelineStatus::Running, PipelineStatus::Pending, PipelineStatus::Canceled,
                        PipelineStatus::Skipped, PipelineStatus::Unknown})
        summary.count(status);
    // Eight in total and 2+1+1+1+1+1 = 7 in the separate counts; the one left over is Unknown,
    // which adds to the total alone. The members are compared by position, total first.
    EXPECT_EQ(summary, (PipelineSummary{8, 2, 1, 1, 1, 1, 1}));
}

} // namespace
} // namespace pipeline_test
} // namespace tavrel::core

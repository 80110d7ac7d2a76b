// CI statuses and job-log modes by their texts.
#include "core/ci.hpp"

#include <string_view>

#include <gtest/gtest.h>

#include "codec/json.hpp"

namespace tavrel::core {
namespace ci_test {
namespace {

// Runs each status through the plain text, the JSON writer and the JSON reader against one
// expected text, so a spelling changed in just one of them fails here.
TEST(CiStatus, HasOneTextEachBothWays) {
    const struct {
        CiStatus status;
        std::string_view text;
    } cases[] = {
        {CiStatus::Success, "success"},   {CiStatus::Failed, "failed"},
        {CiStatus::Running, "running"},   {CiStatus::Pending, "pending"},
        {CiStatus::Canceled, "canceled"}, {CiStatus::Skipped, "skipped"},
        {CiStatus::Unknown, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codec::enum_text(c.status), c.text);
        EXPECT_EQ(codec::to_json(c.status), codec::json::Value(c.text));
        auto back = codec::from_json<CiStatus>(codec::json::Value(c.text));
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.status);
    }
}

TEST(CiStatus, RefusesAServiceWordItDoesNotKnow) {
    // Providers map their services' words ("passed", "cancelled") themselves.
    for (std::string_view word : {"passed", "cancelled", "Success"}) {
        // The match is exact in spelling and case: "cancelled" fails although `canceled` is known,
        // and "Success" fails for its capital.
        auto r = codec::from_json<CiStatus>(codec::json::Value(word));
        ASSERT_FALSE(r.has_value()) << word;
        EXPECT_EQ(r.error().message,
                  "unknown variant `" + std::string(word) +
                      "`, expected one of `success`, `failed`, `running`, `pending`, "
                      "`canceled`, `skipped`, `unknown`");
    }
}

// The name follows from which alternative the options hold; the numbers and the pattern inside it
// play no part.
TEST(JobLogOptions, NamesTheModeAsTheOutputReportsIt) {
    EXPECT_EQ(mode_name({JobLogOptions::Smart{}}), "smart");
    EXPECT_EQ(mode_name({JobLogOptions::Search{"error", 5, 20}}), "search");
    EXPECT_EQ(mode_name({JobLogOptions::Paginated{0, 200}}), "paginated");
    EXPECT_EQ(mode_name({JobLogOptions::Full{}}), "full");
}

// Eight statuses go in, two of them Success. Unknown adds to the total but has no count of its
// own, so the other six counts are 2+1+1+1+1+1 = 7 against a total of 8.
TEST(CiJobCounts, CountsEveryJobInTotalAndEachKnownStatusInItsOwnCount) {
    CiJobCounts summary;
    for (auto status :
         {CiStatus::Success, CiStatus::Success, CiStatus::Failed, CiStatus::Running,
          CiStatus::Pending, CiStatus::Canceled, CiStatus::Skipped, CiStatus::Unknown})
        summary.count(status);
    EXPECT_EQ(summary, (CiJobCounts{8, 2, 1, 1, 1, 1, 1}));
}

} // namespace
} // namespace ci_test
} // namespace tavrel::core

// The shipped bundles and their lookup by profile.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onboarding/bundles.hpp"
#include "scratch.hpp"

namespace tavrel::onboarding {
namespace bundles_test {
namespace {

using test_support::describe;

TEST(FindBundle, ReturnsTheShippedBundlesInDocumentOrder) {
    auto dev = find_bundle("dev");
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->name, "dev");
    EXPECT_EQ(dev->description, "Default bundle for engineers \u2014 bootstrap, self-feedback, "
                                "code review, issue tracking.");
    EXPECT_EQ(dev->skills,
              (std::vector<std::string>{
                  "tavrel-setup", "tavrel-tools-catalog", "tavrel-repair", "tavrel-run-and-verify",
                  "tavrel-daily-report", "tavrel-retro", "analyze-usage", "tavrel-review-mr",
                  "tavrel-self-review", "tavrel-fix-review-comments", "tavrel-get-issues",
                  "tavrel-create-issue", "tavrel-update-issue"}));
    auto pm = find_bundle("pm");
    ASSERT_TRUE(pm);
    EXPECT_EQ(pm->skills.size(), 12U);
    EXPECT_EQ(pm->skills.back(), "tavrel-notify");
    auto oncall = find_bundle("oncall");
    ASSERT_TRUE(oncall);
    EXPECT_EQ(oncall->description,
              "On-call bundle \u2014 diagnostics, verification, notifications.");
    EXPECT_EQ(oncall->skills,
              (std::vector<std::string>{"tavrel-setup", "tavrel-repair", "tavrel-run-and-verify",
                                        "tavrel-qa-sweep", "tavrel-notify", "tavrel-create-issue",
                                        "tavrel-link-issues"}));
    EXPECT_TRUE(bundle_document("pm").starts_with("# Bundle: pm\n"));
}

TEST(FindBundle, KnowsNoOtherProfile) {
    // A slip is told the profile it was most likely meant for.
    const std::pair<std::string, std::string> cases[] = {
        {"Dev", ". Did you mean dev?"},
        {" dev", ". Did you mean dev?"},
        {"oncal", ". Did you mean oncall?"},
        {"DEV", ""},
        {"", ""},
        {"ops", ""},
    };
    for (const auto& [profile, nearest] : cases) {
        auto bundle = find_bundle(profile);
        ASSERT_FALSE(bundle) << profile;
        EXPECT_EQ(describe(bundle.error()),
                  "unknown profile: " + profile + " (known: dev, pm, oncall)" + nearest);
    }
}

} // namespace
} // namespace bundles_test
} // namespace tavrel::onboarding

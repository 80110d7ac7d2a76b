// The age rule and the size rule, judged against an injected clock.
#include "assets/rotation.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "temp_folder.hpp"

namespace tavrel::assets {
namespace rotation_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using test_support::write_file;

constexpr std::uint64_t k_now = 10'000'000;

Clock fixed_clock(std::uint64_t now) {
    return [now] { return now; };
}

class Rotation : public ::testing::Test {
  protected:
    // An entry whose file exists under the root, of `size` recorded bytes.
    void add(const std::string& id, std::uint64_t size, std::uint64_t accessed,
             std::uint64_t downloaded = 0) {
        CachedAsset a;
        a.id = id;
        a.filename = id;
        a.size = size;
        a.local_path = fs::path("issues") / "K" / id;
        a.context = core::AssetContext{core::AssetContext::Issue{"K"}};
        a.downloaded_at_ms = downloaded;
        a.last_accessed_ms = accessed;
        write_file(root() / a.local_path, std::string(size, 'x'));
        index.assets.insert_or_assign(id, a);
    }
    [[nodiscard]] fs::path root() const { return m_tmp.path(); }
    [[nodiscard]] bool on_disk(const std::string& id) const {
        return fs::exists(root() / "issues" / "K" / id);
    }
    // The ids left, in key order.
    [[nodiscard]] std::vector<std::string> left() const {
        std::vector<std::string> out;
        for (const auto& [key, entry] : index.assets)
            out.push_back(key);
        return out;
    }
    RotationReport rotate(const RotationPolicy& policy, std::uint64_t now = k_now) {
        auto report = rotate_assets(policy, index, root(), fixed_clock(now));
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().debug());
        return report ? *report : RotationReport{};
    }

    AssetIndex index;

  private:
    TempFolder m_tmp;
};

RotationPolicy policy(std::uint64_t max_age_secs, std::uint64_t budget,
                      EvictionPolicy order = EvictionPolicy::LeastRecentlyUsed) {
    return RotationPolicy{AgeLimit{max_age_secs, 0}, budget, order};
}

TEST_F(Rotation, DisabledDoesNothing) {
    add("old", 100, 0);
    EXPECT_EQ(rotate(policy(1, 10, EvictionPolicy::Disabled)), RotationReport{});
    EXPECT_EQ(left(), std::vector<std::string>{"old"});
    EXPECT_TRUE(on_disk("old"));
}

TEST_F(Rotation, AgeRuleKeepsTheCutOffItself) {
    // Ten seconds: the cut-off is now minus 10,000 ms.
    add("at-cut-off", 1, k_now - 10'000);
    add("one-ms-older", 2, k_now - 10'001);
    add("fresh", 3, k_now);
    const RotationReport report = rotate(policy(10, 0));
    EXPECT_EQ(report, (RotationReport{1, 0, 2}));
    EXPECT_EQ(left(), (std::vector<std::string>{"at-cut-off", "fresh"}));
    EXPECT_FALSE(on_disk("one-ms-older"));
}

TEST_F(Rotation, ZeroAgeKeepsOnlyWhatWasTouchedThisMillisecond) {
    add("now", 1, k_now);
    add("before", 1, k_now - 1);
    EXPECT_EQ(rotate(policy(0, 0)).aged_out, 1u);
    EXPECT_EQ(left(), std::vector<std::string>{"now"});
}

TEST_F(Rotation, AgeLimitLargerThanTheClockAgesNothing) {
    add("ancient", 1, 0);
    EXPECT_EQ(rotate(policy(18'446'744'073'709'551'615ULL, 0)), RotationReport{});
    EXPECT_EQ(rotate(policy(1, 0), 0), RotationReport{}) << "a clock before 1970 reads 0";
}

TEST_F(Rotation, SizeRuleStopsOnceTheTotalFits) {
    add("a", 40, k_now - 3);
    add("b", 40, k_now - 2);
    add("c", 40, k_now - 1);
    EXPECT_EQ(rotate(policy(3600, 120)), RotationReport{}) << "exactly the budget";
    EXPECT_EQ(rotate(policy(3600, 119)), (RotationReport{0, 1, 40}));
    EXPECT_EQ(left(), (std::vector<std::string>{"b", "c"}));
    // 80 bytes over 39: b goes and leaves 40, still over, so c goes too.
    EXPECT_EQ(rotate(policy(3600, 39)), (RotationReport{0, 2, 80}));
    EXPECT_TRUE(index.assets.empty());
}

TEST_F(Rotation, LeastRecentlyUsedTakesLargerFilesThenSmallerIdsFirst) {
    add("P", 10, k_now - 5);
    add("Q", 30, k_now - 5);
    add("R", 30, k_now - 5);
    add("fresh", 1, k_now);
    // 71 bytes, budget 1: R, Q, P go in that order and the fresh entry stays.
    const RotationReport report = rotate(policy(3600, 1));
    EXPECT_EQ(report.size_evicted, 3u);
    EXPECT_EQ(left(), std::vector<std::string>{"fresh"});
    // The order shows with a budget that needs only one eviction: of the two larger files the
    // one with the smaller id goes.
    add("P", 10, k_now - 5);
    add("Q", 30, k_now - 5);
    add("R", 30, k_now - 5);
    rotate(policy(3600, 50));
    EXPECT_EQ(left(), (std::vector<std::string>{"P", "R", "fresh"}));
}

TEST_F(Rotation, OldestFirstIgnoresSizeAndAccess) {
    add("b", 1, k_now, 100);
    add("a", 500, k_now - 1000, 100);
    add("c", 1, k_now - 5000, 200);
    rotate(policy(3600, 2, EvictionPolicy::OldestFirst));
    // a and b were downloaded at the same moment: a (the smaller id) goes, and 2 bytes fit.
    EXPECT_EQ(left(), (std::vector<std::string>{"b", "c"}));
    rotate(policy(3600, 1, EvictionPolicy::OldestFirst));
    EXPECT_EQ(left(), std::vector<std::string>{"c"});
}

TEST_F(Rotation, SizesAreTheRecordedOnes) {
    add("a", 10, k_now);
    index.assets.at("a").size = 1'000'000; // recorded, never measured
    add("b", 10, k_now - 1);
    // b is older but a is over the budget alone: b goes first, then a; what was freed is what
    // the index recorded.
    const RotationReport report = rotate(policy(3600, 999'999));
    EXPECT_EQ(report, (RotationReport{0, 2, 1'000'010}));
    EXPECT_TRUE(index.assets.empty());
}

TEST_F(Rotation, MissingFilesAndUnsafePathsAreCountedButFreeNothing) {
    add("gone", 10, 0);
    fs::remove(root() / "issues" / "K" / "gone");
    add("escape", 10, 0);
    index.assets.at("escape").local_path = fs::path("..") / "outside";
    write_file(root().parent_path() / "outside", "keep");
    log::Capture capture;
    const RotationReport report = rotate(policy(1, 0));
    EXPECT_EQ(report, (RotationReport{2, 0, 0}));
    EXPECT_TRUE(index.assets.empty());
    EXPECT_TRUE(fs::exists(root().parent_path() / "outside"));
    EXPECT_TRUE(
        capture.has(log::Level::Warn,
                    "skipping eviction \xE2\x80\x94 index entry points outside the cache root"));
    fs::remove(root().parent_path() / "outside");
}

TEST_F(Rotation, AnEntryFiledUnderAnotherKeyIsNeverSizeEvicted) {
    add("a", 100, k_now);
    CachedAsset moved = index.assets.at("a");
    index.assets.erase("a");
    index.assets.emplace("other-key", moved);
    const RotationReport report = rotate(policy(3600, 10));
    EXPECT_EQ(report.size_evicted, 0u);
    EXPECT_EQ(left(), std::vector<std::string>{"other-key"});
}

TEST_F(Rotation, ARefusedDeletionStopsTheRotationAndKeepsTheEntry) {
    add("stuck", 10, 0);
    add("later", 10, k_now);
    // A folder that the deletion of a file cannot remove.
    fs::remove(root() / "issues" / "K" / "stuck");
    write_file(root() / "issues" / "K" / "stuck" / "inner", "x");
    auto report = rotate_assets(policy(1, 5), index, root(), fixed_clock(k_now));
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().kind(), AssetError::Kind::Io);
    // Its file is still there, so the index still lists it; the size rule did not run.
    EXPECT_EQ(left(), (std::vector<std::string>{"later", "stuck"}));
}

} // namespace
} // namespace rotation_test
} // namespace tavrel::assets

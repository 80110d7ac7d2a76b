// Version texts, their order, and how the install method is told from the running program.
#include "maintenance/version.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrel::maintenance {
namespace version_test {
namespace {

// The text is cut at the first dash, and what is left must be exactly three unsigned 64-bit
// numbers.
TEST(ParseVersion, ThreeUnsignedPartsBeforeAnyDash) {
    struct Case {
        const char* text;
        std::optional<VersionTriple> version;
    };
    // 18446744073709551615 is the largest 64-bit value; one more is rejected, not wrapped round.
    // One leading plus and leading zeros are accepted in a part. "1.-4.0" fails because the cut
    // leaves "1.", and "1.4.0+build" because "0+build" is no number.
    const std::vector<Case> cases = {
        {"1.4.0", VersionTriple{1, 4, 0}},
        {"1.4.0-beta.2", VersionTriple{1, 4, 0}},
        {"0.23.0", VersionTriple{0, 23, 0}},
        {"01.004.000", VersionTriple{1, 4, 0}},
        {"+1.+2.+3", VersionTriple{1, 2, 3}},
        {"18446744073709551615.0.0", VersionTriple{18446744073709551615ULL, 0, 0}},
        {"1.2.3-", VersionTriple{1, 2, 3}},
        {"18446744073709551616.0.0", std::nullopt},
        {"v1.4.0", std::nullopt},
        {"1.4", std::nullopt},
        {"1.4.0.1", std::nullopt},
        {"1.4.0+build", std::nullopt},
        {"1..0", std::nullopt},
        {"1.4. 0", std::nullopt},
        {"1.-4.0", std::nullopt},
        {"++1.4.0", std::nullopt},
        {"-1.4.0", std::nullopt},
        {"", std::nullopt},
        {"nightly", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

TEST(ParseVersion, TagsAndComparison) {
    // Just one lower-case "v" is removed; the rest is passed on unchecked, so the result need not
    // be a valid version.
    EXPECT_EQ(version_from_tag("v1.4.0"), "1.4.0");
    EXPECT_EQ(version_from_tag("vv1.4.0"), "v1.4.0");
    EXPECT_EQ(version_from_tag("V1.4.0"), "V1.4.0");
    EXPECT_EQ(version_from_tag("1.4.0"), "1.4.0");

    // Parts compare as numbers, so 10 is above 9. The suffix plays no part: 0.24.0-rc.1 counts as
    // 0.24.0, and 0.23.0-rc.1 equals 0.23.0.
    EXPECT_TRUE(is_newer_version("0.23.1", "0.23.0"));
    EXPECT_TRUE(is_newer_version("0.24.0-rc.1", "0.23.0"));
    EXPECT_TRUE(is_newer_version("1.0.0", "0.99.99"));
    EXPECT_TRUE(is_newer_version("0.23.10", "0.23.9"));
    EXPECT_FALSE(is_newer_version("0.23.0", "0.23.0"));
    EXPECT_FALSE(is_newer_version("0.23.0-rc.1", "0.23.0"));
    EXPECT_FALSE(is_newer_version("0.22.9", "0.23.0"));
    // If either text cannot be parsed the answer is false, so an odd tag or a "dev" build is not
    // offered an upgrade.
    EXPECT_FALSE(is_newer_version("1.0", "0.23.0"));
    EXPECT_FALSE(is_newer_version("9.9.9", "dev"));
}

TEST(InstallMethod, NamesAndUpdateCommands) {
    struct Case {
        InstallMethod method;
        const char* name;
        const char* command;
    };
    for (const Case& c : {
             Case{InstallMethod::Npm, "npm", "npm update -g @tavrel-tools/cli"},
             Case{InstallMethod::Pnpm, "pnpm", "pnpm update -g @tavrel-tools/cli"},
             Case{InstallMethod::Yarn, "yarn", "yarn global upgrade @tavrel-tools/cli"},
             Case{InstallMethod::Standalone, "standalone", "tavrel upgrade"},
         }) {
        // These texts end up in what the upgrade command prints, and the package managers'
        // commands are also handed to the helper.
        EXPECT_EQ(install_method_name(c.method), c.name);
        EXPECT_EQ(update_command(c.method), c.command);
    }
}

TEST(InstallMethod, ToldFromThePathAndThePackageManager) {
    // The same resolved path serves each packaged row, so the differences come from the other two
    // fields.
    const std::string npm_bin = "/usr/lib/node_modules/@tavrel-tools/cli/bin/tavrel";
    struct Case {
        InstallProbe probe;
        InstallMethod method;
    };
    // Without a resolved path inside the package the answer is Standalone, even if the third field
    // names pnpm. Inside it, that field decides by its leading name: "pnpm/9.0.0 npm/?" is Pnpm
    // although it also mentions npm. When it is absent the unresolved path is searched, and Npm is
    // the fallback.
    const std::vector<Case> cases = {
        {{"/usr/local/bin/tavrel", "/usr/local/bin/tavrel", std::nullopt},
         InstallMethod::Standalone},
        {{std::nullopt, "/usr/local/bin/tavrel", "pnpm/9.0.0"}, InstallMethod::Standalone},
        {{npm_bin, "/usr/bin/tavrel", "pnpm/9.0.0 npm/? node/v20"}, InstallMethod::Pnpm},
        {{npm_bin, "/usr/bin/tavrel", "yarn/1.22.19 npm/? node/v20"}, InstallMethod::Yarn},
        {{npm_bin, "/usr/bin/tavrel", std::nullopt}, InstallMethod::Npm},
        {{npm_bin, "/usr/bin/tavrel", "npm/10.2.0 node/v20"}, InstallMethod::Npm},
        {{npm_bin, "/home/me/.local/share/pnpm/tavrel", std::nullopt}, InstallMethod::Pnpm},
        {{npm_bin, "/home/me/.yarn/bin/tavrel", std::nullopt}, InstallMethod::Yarn},
        {{npm_bin, std::nullopt, std::nullopt}, InstallMethod::Npm},
    };
    for (const auto& c : cases)
        EXPECT_EQ(install_method_from(c.probe), c.method)
            << c.probe.resolved_path.value_or("-") << " " << c.probe.unresolved_path.value_or("-");
    // This test program is no package's.
    EXPECT_EQ(detect_install_method(), InstallMethod::Standalone);
}

} // namespace
} // namespace version_test
} // namespace tavrel::maintenance

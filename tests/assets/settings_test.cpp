// The settings texts: sizes, durations and the cache root, with their refusals.
#include "assets/settings.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/known_folders.hpp"
#include "platform/scoped_env.hpp"

namespace tavrel::assets {
namespace settings_test {
namespace {

namespace fs = std::filesystem;

// The bare-number, fraction and sign rows fix the edges of the grammar; a failed ASSERT ends the
// whole test, so the rows after it are not tried.
TEST(ParseSize, Accepts) {
    struct Case {
        std::string text;
        std::uint64_t bytes;
    };
    // An i in the unit selects powers of 1024, otherwise powers of 1000: 1Gi is 1073741824 but 1GB
    // is 1000000000. No unit means bytes, and 0.4 of a byte comes to 0. The last row is 2^24 times
    // 2^40, which is 2^64, one more than 64 bits hold, and is expected as the largest value.
    const Case cases[] = {
        {"1Gi", 1073741824},
        {"1 gib", 1073741824},
        {"1GiB", 1073741824},
        {"1GB", 1000000000},
        {"512", 512},
        {"512B", 512},
        {"1.5k", 1500},
        {"0.4", 0},
        {"2 MiB", 2097152},
        {".5k", 500},
        {"5.k", 5000},
        {"-0", 0},
        {"  3 TB ", 3000000000000},
        {"1ti", 1099511627776},
        {"16777216Ti", 18446744073709551615ULL},
    };
    for (const auto& c : cases) {
        auto r = parse_size(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().debug();
        EXPECT_EQ(*r, c.bytes) << c.text;
    }
}

TEST(ParseSize, Refuses) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The number part takes digits, dots and a leading minus, so 1e3 splits into 1 and the unit
    // e3, while 1.2.3 fails as a number. 400 nines exceed the range of a double and are refused as
    // non-finite, before any unit counts.
    const Case cases[] = {
        {"10x", "unknown size unit: x"},
        {"5xb", "unknown size unit: x"},
        {"kb", "invalid size number: "},
        {"-1k", "negative size: -1k"},
        {"1e3", "unknown size unit: e3"},
        {"20000000000t", "size overflows u64 bytes: 20000000000t"},
        {" \t", "size value is empty"},
        {"1.2.3", "invalid size number: 1.2.3"},
        {"-", "invalid size number: -"},
        {std::string(400, '9'), "non-finite size number: " + std::string(400, '9')},
    };
    for (const auto& c : cases) {
        auto r = parse_size(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind(), AssetError::Kind::Config);
        EXPECT_EQ(r.error().text(), c.message) << c.text;
    }
}

TEST(ParseDuration, Accepts) {
    struct Case {
        std::string text;
        std::uint64_t seconds;
    };
    // Units ignore case and may follow a space: 2W is 2 * 7 * 86400 = 1209600 seconds.
    const Case cases[] = {
        {"7d", 604800}, {"2W", 1209600}, {"0s", 0}, {"12h", 43200}, {"90 m", 5400}, {" 5s ", 5},
    };
    for (const auto& c : cases) {
        auto r = parse_duration(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().debug();
        EXPECT_EQ(*r, c.seconds) << c.text;
    }
}

TEST(ParseDuration, Refuses) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Unlike a size, a duration needs a unit and a whole number. A plus sign does not belong to
    // the number part, so +5d reports an empty number. Twenty nines do not fit 64 bits by
    // themselves; 30500000000000000 does, and overflows only once multiplied by 604800.
    const Case cases[] = {
        {"90", "duration requires a unit suffix (s/m/h/d/w): 90"},
        {"1.5h", "invalid duration number: 1.5"},
        {"-5m", "invalid duration number: -5"},
        {"10min", "unknown duration unit: min"},
        {"+5d", "invalid duration number: "},
        {std::string(20, '9') + "s", "invalid duration number: " + std::string(20, '9')},
        {"30500000000000000w", "duration overflows u64 seconds: 30500000000000000w"},
        {"", "duration value is empty"},
    };
    for (const auto& c : cases) {
        auto r = parse_duration(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().text(), c.message) << c.text;
    }
}

TEST(SplitNumberAndUnit, TrimsBothParts) {
    EXPECT_EQ(split_number_and_unit("1.5 k"),
              (std::pair<std::string_view, std::string_view>{"1.5", "k"}));
    EXPECT_EQ(split_number_and_unit("kb"),
              (std::pair<std::string_view, std::string_view>{"", "kb"}));
}

TEST(ResolveCacheRoot, Expansions) {
    tavrel::testing::ScopedEnv env;
    env.set("HOME", "/home/someone");
    env.set("XDG_CACHE_HOME", "/var/cache/someone");
    // Relative texts are expected under the working folder, read here because it depends on where
    // the test is started.
    const fs::path cwd = fs::current_path();
    struct Case {
        std::optional<std::string> text;
        fs::path expected;
    };
    // Only a lone ~ or the prefixes ~/ and $HOME/ expand; ~\cache and a bare $HOME stay ordinary
    // relative names. An absent setting gives the default under XDG_CACHE_HOME, whereas an empty
    // one gives the working folder.
    const Case cases[] = {
        {std::nullopt, "/var/cache/someone/tavrel-tools/assets"},
        {"~", "/home/someone"},
        {"~/cache", "/home/someone/cache"},
        {"$HOME/x", "/home/someone/x"},
        {"~\\cache", cwd / "~\\cache"},
        {"$HOME", cwd / "$HOME"},
        {"cache", cwd / "cache"},
        {"/abs/olute", "/abs/olute"},
        {"", cwd},
    };
    for (const auto& c : cases) {
        auto r = resolve_cache_root(c.text);
        ASSERT_TRUE(r.has_value()) << c.text.value_or("<absent>");
        EXPECT_EQ(*r, c.expected) << c.text.value_or("<absent>");
    }
}

// Without a home folder, a folder under it is refused, never taken as "<cwd>/~".
TEST(ResolveCacheRoot, AFolderUnderNoHomeFolderIsRefused) {
    tavrel::testing::ScopedEnv env;
    env.unset("HOME");
    // A home folder can still be found with HOME unset, and then the refusal cannot be provoked.
    if (platform::home_folder())
        GTEST_SKIP() << "the user database names a home folder for this user";
    for (const char* text : {"~", "~/cache", "$HOME/x"}) {
        auto r = resolve_cache_root(std::string(text));
        ASSERT_FALSE(r.has_value()) << text << " read as " << *r;
        // The message quotes the setting as written, before any expansion.
        EXPECT_EQ(r.error().text(), "cache_dir " + std::string(text) +
                                        " is under the home folder, and no home folder is set");
    }
}

} // namespace
} // namespace settings_test
} // namespace tavrel::assets

// The nearest known name to a mistyped one, as usage errors and unknown keys suggest it.
#include "codec/similar.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrel::codec {
namespace similar_test {
namespace {

const std::vector<std::string_view> k_commands = {
    "init",  "mcp",  "config", "context", "issues",  "mrs",   "test",   "proxy",
    "tools", "docs", "skills", "agents",  "onboard", "trace", "doctor", "upgrade"};
const std::vector<std::string_view> k_github_fields = {"owner", "repo", "base_url", "url"};

TEST(MostSimilar, SuggestsTheNameATypoWasMeantFor) {
    struct Case {
        std::string typed;
        const std::vector<std::string_view>* known;
        std::optional<std::string> expected;
    };
    const std::vector<std::string_view> config_subcommands = {"set",  "set-secret", "get",
                                                              "list", "path",       "trust-host"};
    const std::vector<std::string_view> issue_flags = {"limit", "state", "context", "verbose",
                                                       "help"};
    const Case cases[] = {
        // A letter left out, doubled, swapped or wrong.
        {"isues", &k_commands, "issues"},
        {"issuess", &k_commands, "issues"},
        {"cofnig", &k_commands, "config"},
        {"docter", &k_commands, "doctor"},
        {"lst", &config_subcommands, "list"},
        {"limt", &issue_flags, "limit"},
        // Another word for the same setting: the one whose ending it shares.
        {"api_url", &k_github_fields, "base_url"},
        {"baseurl", &k_github_fields, "base_url"},
        // Case is a difference like any other, but a small one.
        {"Owner", &k_github_fields, "owner"},
        // Nothing alike: no guess.
        {"nope", &k_github_fields, std::nullopt},
        {"xyz", &k_commands, std::nullopt},
        {"", &k_commands, std::nullopt},
        {"issues", &k_commands, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(most_similar(c.typed, *c.known), c.expected) << c.typed;
    EXPECT_EQ(most_similar("isues", {}), std::nullopt);
}

// The ending every refusal of an unknown name shares, from names held either way.
TEST(DidYouMean, NamesTheNearestOrNothing) {
    EXPECT_EQ(did_you_mean("isues", k_commands), ". Did you mean issues?");
    EXPECT_EQ(did_you_mean("xyz", k_commands), "");
    EXPECT_EQ(did_you_mean("prj", std::vector<std::string>{"default", "ops", "proj"}),
              ". Did you mean proj?");
    EXPECT_EQ(did_you_mean("proj", std::vector<std::string>{"proj"}), "");
    EXPECT_EQ(did_you_mean("proj", std::vector<std::string>{}), "");
}

TEST(Similarity, RangesFromNothingInCommonToEqual) {
    EXPECT_DOUBLE_EQ(similarity("", ""), 1.0);
    EXPECT_DOUBLE_EQ(similarity("abc", "abc"), 1.0);
    EXPECT_DOUBLE_EQ(similarity("abc", ""), 0.0);
    EXPECT_DOUBLE_EQ(similarity("abc", "xyz"), 0.0);
    // Either way round.
    EXPECT_DOUBLE_EQ(similarity("martha", "marhta"), similarity("marhta", "martha"));
    // Winkler's example: a shared beginning of three raises the Jaro score of 0.944.
    EXPECT_NEAR(similarity("martha", "marhta"), 0.961, 0.001);
    EXPECT_NEAR(similarity("dwayne", "duane"), 0.84, 0.001);
}

} // namespace
} // namespace similar_test
} // namespace tavrel::codec

// The nearest known name to a mistyped one, as usage errors and unknown keys suggest it.
#include "codec/similar.hpp"

#include <cstdint>
#include <optional>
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

// A comparison costs the product of the lengths: texts past the longest compared are equal or
// nothing alike, and a text at it is still weighed as any other.
TEST(Similarity, TextsPastTheLongestComparedAreEqualOrNothingAlike) {
    const std::string longest(k_longest_compared, 'a');
    const std::string slip = longest.substr(0, k_longest_compared - 1) + "b";
    const std::string past(k_longest_compared + 1, 'a');
    struct Case {
        std::string a;
        std::string b;
        double expected;
    };
    const Case cases[] = {
        {longest, longest, 1.0},
        {past, past, 1.0},
        {past, past.substr(0, k_longest_compared) + "b", 0.0},
        {past, longest, 0.0},
        {longest, past, 0.0},
        {past, "a", 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(similarity(c.a, c.b), c.expected) << c.a.size() << " " << c.b.size();
    EXPECT_GT(similarity(longest, slip), 0.99);
    EXPECT_LT(similarity(longest, slip), 1.0);
}

// Names offered one at a time, whole or in parts, find what a list of them finds.
TEST(NearestName, FindsWhatTheListFinds) {
    struct Case {
        std::string typed;
        std::vector<std::vector<std::string_view>> offered;
        std::optional<std::string> expected;
    };
    // "gh__" and this are one byte short of the longest compared.
    const std::string long_name(k_longest_compared - 5, 'x');
    const Case cases[] = {
        // A slip of a prefixed name, offered in its parts.
        {"gh_search_code",
         {{"gh", "__", "search_code"}, {"gl", "__", "search_code"}},
         "gh__search_code"},
        // The first of two equally alike.
        {"gh__serch", {{"gh", "__", "search"}, {"gh__search"}}, "gh__search"},
        {"gh__serch", {{"gh__search"}, {"gh", "__", "search"}}, "gh__search"},
        // A name of another server's.
        {"gl__isues", {{"gh", "__", "search"}, {"gl", "__", "issues"}}, "gl__issues"},
        // Nothing near, an empty name, the name itself.
        {"zzzz", {{"gh", "__", "search"}}, std::nullopt},
        {"", {{"gh", "__", "search"}}, std::nullopt},
        {"gh__search", {{"gh", "__", "search"}}, std::nullopt},
        // Parts that together run past the longest compared are never suggested, however alike.
        {"gh__" + long_name, {{"gh", "__", long_name, "yy"}}, std::nullopt},
        {"gh__" + long_name + "y", {{"gh", "__", long_name}}, "gh__" + long_name},
        // A typed text that long finds nothing.
        {std::string(k_longest_compared + 1, 'x'), {{std::string_view(long_name)}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 40));
        NearestName nearest(c.typed);
        for (const auto& parts : c.offered) {
            if (parts.size() == 1)
                nearest.offer(parts.front());
            else if (parts.size() == 3)
                nearest.offer({parts[0], parts[1], parts[2]});
            else
                nearest.offer({parts[0], parts[1], parts[2], parts[3]});
        }
        EXPECT_EQ(nearest.best(), c.expected);
        EXPECT_EQ(nearest.did_you_mean(),
                  c.expected ? ". Did you mean " + *c.expected + "?" : std::string());
    }
    EXPECT_FALSE(NearestName(std::string(k_longest_compared + 1, 'x')).looking());
    EXPECT_TRUE(NearestName(std::string(k_longest_compared, 'x')).looking());
}

// Names that cannot beat the best so far by their lengths are passed over uncompared: the one
// found is still the first of the most alike, over names of every length.
TEST(NearestName, PassingOverNamesByLengthKeepsTheMostAlike) {
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    const auto word = [&next](std::size_t size) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i)
            text += static_cast<char>('a' + next(3));
        return text;
    };
    for (int round = 0; round < 200; ++round) {
        const std::string typed = word(1 + next(12));
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i)
            names.push_back(word(next(3) == 0 ? 1 + next(40) : 1 + next(14)));
        std::optional<std::string> expected;
        double best = 0.7;
        for (const std::string& name : names) {
            if (name == typed)
                continue;
            if (const double score = similarity(typed, name); score > best) {
                best = score;
                expected = name;
            }
        }
        NearestName nearest(typed);
        for (const std::string& name : names)
            nearest.offer(name);
        EXPECT_EQ(nearest.best(), expected) << typed;
    }
}

} // namespace
} // namespace similar_test
} // namespace tavrel::codec

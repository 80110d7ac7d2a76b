// Context lookup by name, the legacy "default" context, the list of names and the active context.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/active.hpp"

namespace tavrel::config {
namespace active_test {
namespace {

// The owner is the part that varies, so it marks which section an expected context came from: with
// "w" in a named context and "legacy" at the top level, comparing the whole ContextConfig shows
// which one get_context picked.
GitHubConfig github(std::string owner) {
    return GitHubConfig{std::move(owner), "repo", {}};
}
GitLabConfig gitlab(std::string project) {
    return GitLabConfig{"https://gitlab.com", project};
}

// One configuration with the answers expected from all three lookups. The order of `names` counts,
// since the vectors are compared as they stand, and an absent `active` is a different expectation
// from an empty string.
struct Case {
    std::string name;
    Config config;
    std::vector<std::string> names;
    std::optional<std::string> active;
    // What get_context("default") finds.
    std::optional<ContextConfig> default_context;
};

// The cases are built in steps, not as one table, because operator[] on `contexts` is what creates
// a named entry. Each block has its own Config, so nothing leaks from one case into the next.
std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"nothing configured", Config{}, {}, std::nullopt, std::nullopt});
    {
        Config c;
        c.github = github("o");
        out.push_back({"only a top-level github",
                       c,
                       {"default"},
                       "default",
                       ContextConfig{github("o"), {}, {}, {}, {}, {}}});
    }
    {
        Config c;
        c.fireflies = FirefliesConfig{};
        out.push_back({"a lone fireflies section is enough",
                       c,
                       {"default"},
                       "default",
                       ContextConfig{{}, {}, {}, {}, FirefliesConfig{}, {}}});
    }
    {
        Config c;
        // Naming the entry creates it and fills one section. The top-level gitlab is then
        // reachable as "default" because no entry of that name exists, and "default" is the active
        // one although "work" is there too.
        c.contexts["work"].jira = JiraConfig{"https://j", "P", "e@x"};
        c.gitlab = gitlab("1");
        out.push_back({"legacy sections beside a named context",
                       c,
                       {"default", "work"},
                       "default",
                       ContextConfig{{}, gitlab("1"), {}, {}, {}, {}}});
    }
    {
        Config c;
        // Subscripting alone inserts an empty context, which is enough for it to be listed. In
        // bytes 'Z' is 0x5A and 'a' is 0x61, so "Zeta" comes first and, with no active_context
        // set, is the active one.
        c.contexts["alpha"];
        c.contexts["Zeta"];
        out.push_back(
            {"byte order puts capitals first", c, {"Zeta", "alpha"}, "Zeta", std::nullopt});
    }
    {
        Config c;
        c.contexts["b"];
        c.contexts["a"];
        // No context has this name and there are no top-level sections, so the first listed name,
        // "a", is expected instead of an error or no context.
        c.active_context = "missing";
        out.push_back({"a stale active_context is passed over", c, {"a", "b"}, "a", std::nullopt});
    }
    {
        Config c;
        // The entry is empty, yet it hides the top-level github: the expected result is a present
        // ContextConfig with no sections, neither std::nullopt nor the legacy owner.
        c.contexts["default"];
        c.github = github("legacy");
        out.push_back({"an explicit default entry wins over the legacy sections",
                       c,
                       {"default"},
                       "default",
                       ContextConfig{}});
    }
    {
        Config c;
        c.contexts["work"].github = github("w");
        c.github = github("legacy");
        c.active_context = "work";
        out.push_back({"active_context that resolves",
                       c,
                       {"default", "work"},
                       "work",
                       ContextConfig{github("legacy"), {}, {}, {}, {}, {}}});
    }
    {
        Config c;
        // Being listed depends on the entry existing, not on what it holds. No top-level section
        // is set here, so "default" finds nothing.
        c.contexts["empty"];
        c.contexts["work"].github = github("w");
        c.active_context = "empty";
        out.push_back({"a context without sections can be active",
                       c,
                       {"empty", "work"},
                       "empty",
                       std::nullopt});
    }
    {
        Config c;
        c.contexts["work"];
        // The optional is engaged but holds an empty string. It matches no context, so the choice
        // falls to "work" just as for a stale name.
        c.active_context = "";
        out.push_back(
            {"an empty active_context naming nothing", c, {"work"}, "work", std::nullopt});
    }
    {
        Config c;
        c.contexts["Default"];
        c.active_context = "Default";
        out.push_back({"Default is not default", c, {"Default"}, "Default", std::nullopt});
    }
    {
        Config c;
        c.github = github("legacy");
        // `contexts` stays empty here, so the name can resolve only through the top-level
        // sections.
        c.active_context = "default";
        out.push_back({"active_context naming the legacy context",
                       c,
                       {"default"},
                       "default",
                       ContextConfig{github("legacy"), {}, {}, {}, {}, {}}});
    }
    return out;
}

TEST(ActiveContext, NamesAndFallbacksFollowTheConfiguration) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> names = context_names(c.config);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(active_context_name(c.config), c.active);
        EXPECT_EQ(get_context(c.config, "default"), c.default_context);

        // What callers rely on: every listed name resolves, the active name is one of them, and
        // no active name means no context at all.
        for (const std::string& name : names)
            EXPECT_TRUE(get_context(c.config, name).has_value()) << name;
        // The fallback rules meet here: a name that active_context_name returns has to be one
        // get_context accepts, whether it was configured or chosen.
        if (const auto active = active_context_name(c.config)) {
            EXPECT_TRUE(get_context(c.config, *active).has_value());
        } else {
            EXPECT_TRUE(names.empty());
        }
    }
}

// Near misses of the name (a capital, a trailing space, nothing at all) must not reach the legacy
// sections, so the name is neither trimmed nor case-folded.
TEST(ActiveContext, LegacyContextAnswersOnlyToLowerCaseDefault) {
    Config c;
    c.github = github("legacy");
    EXPECT_FALSE(get_context(c, "Default").has_value());
    EXPECT_FALSE(get_context(c, "default ").has_value());
    EXPECT_FALSE(get_context(c, "").has_value());
    EXPECT_EQ(legacy_default_context(c), (ContextConfig{github("legacy"), {}, {}, {}, {}, {}}));
    EXPECT_FALSE(legacy_default_context(Config{}).has_value());
}

TEST(ActiveContext, ReturnsCopiesThatLeaveTheConfigurationAlone) {
    Config c;
    c.contexts["work"].github = github("w");
    c.slack = SlackConfig{};
    // A full snapshot taken before the lookups, so that a change made through a returned context
    // would show wherever it landed.
    const Config before = c;

    std::optional<ContextConfig> work = get_context(c, "work");
    ASSERT_TRUE(work.has_value());
    // One edit changes a value inside an existing section and the next adds a section; neither may
    // reach the entry in `contexts`.
    work->github->owner = "changed";
    work->jira = JiraConfig{};
    std::optional<ContextConfig> legacy = get_context(c, "default");
    ASSERT_TRUE(legacy.has_value());
    legacy->slack->required_scopes.clear();

    EXPECT_EQ(c, before);
}

} // namespace
} // namespace active_test
} // namespace tavrel::config

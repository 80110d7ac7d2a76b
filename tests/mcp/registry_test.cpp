// The context registry: contexts and their providers, the active context, the built-in filter.
#include "mcp/registry.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/fake_providers.hpp"

namespace tavrel::mcp {
namespace registry_test {
namespace {

using testing::FakeMeetingNotes;
using testing::FakeMessenger;
using testing::FakeProvider;

// Only contexts that are made exist; until one is chosen the active name is "default", which
// exists only once something makes it.
TEST(ContextRegistry, StartsWithoutAnyContext) {
    // No call here makes a context first. The lookups answer for a missing context with empty
    // lists, so code that reads the registry early needs no existence check of its own.
    ContextRegistry registry;
    EXPECT_EQ(registry.get_active_context(), "default");
    EXPECT_FALSE(registry.has_context("default"));
    EXPECT_TRUE(registry.list_context_names().empty());
    EXPECT_TRUE(registry.active_providers().empty());
    EXPECT_TRUE(registry.active_messengers().empty());
    EXPECT_TRUE(registry.meeting_providers().empty());
    EXPECT_EQ(registry.context_count(), 0u);
    // Being the active name is not enough: the call checks that the context exists, so "default"
    // is refused here although get_active_context already returns it.
    EXPECT_FALSE(registry.set_active_context("default"));

    // Adding a provider makes the context it names. As the active name was "default" all along,
    // the provider is served at once, with no call to set_active_context.
    registry.add_provider("default", std::make_shared<FakeProvider>("github"));
    EXPECT_TRUE(registry.has_context("default"));
    EXPECT_EQ(registry.active_providers().size(), 1u);
}

// Bytes are compared, not letters: 'B' is 0x42 and 'a' is 0x61, so "B" leads, and "a" comes before
// "ab" as its prefix. The names are added as b, a, B, ab, so insertion order would give another
// list.
TEST(ContextRegistry, ListsContextNamesInByteOrder) {
    ContextRegistry registry;
    for (const char* name : {"b", "a", "B", "ab"})
        registry.ensure_context(name);
    // A context is chosen before listing to show that the active one is not moved to the front:
    // "b" still comes last.
    ASSERT_TRUE(registry.set_active_context("b"));
    EXPECT_EQ(registry.list_context_names(), (std::vector<std::string>{"B", "a", "ab", "b"}));
}

// Callers may ensure a context as often as they like: the first call makes it when it is missing,
// and later ones leave its providers and the count alone.
TEST(ContextRegistry, EnsureContextKeepsWhatTheContextHolds) {
    ContextRegistry registry;
    auto github = std::make_shared<FakeProvider>("github");
    registry.add_provider("work", github);
    registry.ensure_context("work");
    registry.ensure_context("work");
    ASSERT_TRUE(registry.set_active_context("work"));
    const auto providers = registry.active_providers();
    ASSERT_EQ(providers.size(), 1u);
    // A new list, holding the very objects that were registered.
    EXPECT_EQ(providers.front().get(), github.get());
    EXPECT_EQ(registry.context_count(), 1u);
}

// The "home" provider is added between the two "work" ones, so a list shared by all contexts would
// show gitlab in the middle.
TEST(ContextRegistry, ProvidersKeepTheirRegistrationOrderPerContext) {
    ContextRegistry registry;
    registry.add_provider("work", std::make_shared<FakeProvider>("github"));
    registry.add_provider("home", std::make_shared<FakeProvider>("gitlab"));
    registry.add_provider("work", std::make_shared<FakeProvider>("jira"));
    ASSERT_TRUE(registry.set_active_context("work"));
    std::vector<std::string> names;
    for (const auto& p : registry.active_providers())
        names.emplace_back(p->provider_name());
    EXPECT_EQ(names, (std::vector<std::string>{"github", "jira"}));
}

// Providers and messengers are kept in separate lists, and either kind makes the context when
// added.
TEST(ContextRegistry, AMessengerAloneMakesAContextThatCanBeActive) {
    ContextRegistry registry;
    registry.add_messenger("chat", std::make_shared<FakeMessenger>());
    ASSERT_TRUE(registry.set_active_context("chat"));
    EXPECT_EQ(registry.active_messengers().size(), 1u);
    EXPECT_TRUE(registry.active_providers().empty());
}

// Meeting providers are added without a context name. The first check runs while the active name
// is still the unmade "default", the second under "x", and both see the same one.
TEST(ContextRegistry, MeetingProvidersServeEveryContext) {
    ContextRegistry registry;
    registry.ensure_context("x");
    registry.add_meeting_provider(std::make_shared<FakeMeetingNotes>());
    EXPECT_EQ(registry.meeting_providers().size(), 1u);
    ASSERT_TRUE(registry.set_active_context("x"));
    EXPECT_EQ(registry.meeting_providers().size(), 1u);
}

TEST(ContextRegistry, AnUnknownContextIsRefusedAndTheActiveOneStays) {
    ContextRegistry registry;
    registry.ensure_context("work");
    ASSERT_TRUE(registry.set_active_context("work"));
    auto set = registry.set_active_context("missing");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().to_string(), "Configuration error: Context 'missing' not found");
    // Names are exact bytes; a slip is told the context it was most likely meant for.
    auto slip = registry.set_active_context("Work");
    ASSERT_FALSE(slip);
    EXPECT_EQ(slip.error().to_string(),
              "Configuration error: Context 'Work' not found. Did you mean work?");
    // An agent's megabytes are quoted by their start and size, and weighed against no name.
    const std::string huge = "work" + std::string(std::size_t{1} << 20, 'k');
    // The name is 4 + 1048576 = 1048580 bytes. The message holds its first 200 bytes, a three-byte
    // UTF-8 ellipsis and that size. It gets no suggestion even though it starts with "work".
    auto long_name = registry.set_active_context(huge);
    ASSERT_FALSE(long_name);
    EXPECT_EQ(long_name.error().to_string(),
              "Configuration error: Context '" + huge.substr(0, 200) + "\xE2\x80\xA6 (" +
                  std::to_string(huge.size()) + " bytes)' not found");
    // Checked after all three refusals, as each of them must leave the choice untouched.
    EXPECT_EQ(registry.get_active_context(), "work");
}

TEST(ContextRegistry, APoisonedActiveContextLockReadsAsDefault) {
    ContextRegistry registry;
    registry.ensure_context("work");
    ASSERT_TRUE(registry.set_active_context("work"));
    // The exception still reaches the caller, but it also marks the lock as poisoned, since the
    // callback may have left the name half changed.
    EXPECT_THROW(registry.with_active_context_lock([](std::string&) {
        throw std::runtime_error("failed while holding the lock");
    }),
                 std::runtime_error);
    // Reading cannot report an error, so it gives "default" instead of the "work" chosen before.
    // Setting can, and so it fails even for a context that exists.
    EXPECT_EQ(registry.get_active_context(), "default");
    auto set = registry.set_active_context("work");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().to_string(), "Configuration error: Active context lock poisoned");
}

TEST(ContextRegistry, BothFilterListsAreRefusedAndTheOldFilterStays) {
    ContextRegistry registry;
    // The braces fill the disabled list first and the enabled list second.
    ASSERT_TRUE(registry.set_builtin_tools({{"send_message"}, {}}));
    auto set = registry.set_builtin_tools({{"get_issue"}, {"get_issues"}});
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().to_string(),
              "Configuration error: builtin_tools: 'disabled' and 'enabled' are mutually "
              "exclusive, use only one");
    EXPECT_EQ(registry.builtin_tools().disabled, std::vector<std::string>{"send_message"});
    // An empty filter is valid and is the way to clear one: it replaces the old lists and does not
    // merge with them.
    ASSERT_TRUE(registry.set_builtin_tools({}));
    EXPECT_TRUE(registry.builtin_tools().is_empty());
}

struct FilterCase {
    config::BuiltinToolsConfig filter;
    std::string_view name;
    bool passes;
};

// With names in the enabled list, a tool passes if it is listed; otherwise it passes unless the
// disabled list holds it. Names must match whole and in case: "get_issue" is not covered by
// "get_issues", nor "get_issues" by "Get_Issues". Listing an unknown name such as "nope" blocks
// nothing else.
TEST(ContextRegistry, FilterPassesByTheEnabledListOrElseTheDisabledList) {
    const FilterCase cases[] = {
        {{}, "anything", true},
        {{{}, {"get_issues"}}, "get_issues", true},
        {{{}, {"get_issues"}}, "list_contexts", false},
        {{{}, {"get_issues"}}, "get_issue", false},
        {{{"get_issues"}, {}}, "get_issues", false},
        {{{"get_issues"}, {}}, "get_issue", true},
        {{{"nope"}, {}}, "get_issues", true},
        {{{}, {"Get_Issues"}}, "get_issues", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(builtin_tool_passes(c.filter, c.name), c.passes) << c.name;
}

} // namespace
} // namespace registry_test
} // namespace tavrel::mcp

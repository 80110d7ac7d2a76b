// The environment store: names of the variables, the order they are read in, and the
// read-only answers.
#include <map>

#include <gtest/gtest.h>

#include "fake_store.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::storage {
namespace env_var_store_test {
namespace {

using platform::EnvRead;
using platform::EnvState;
using storage::testing::shown;

// The map is moved into the returned function, so a reader can be built from a temporary and does
// not depend on the caller's map. The transparent comparison allows a lookup by string view
// without making a string.
EnvVarStore::EnvReader reader_of(std::map<std::string, EnvRead, std::less<>> env) {
    return [env = std::move(env)](std::string_view name) {
        auto found = env.find(name);
        // A name that is not in the map gives a default `EnvRead`, which the store takes as an
        // unset variable.
        return found == env.end() ? EnvRead{} : found->second;
    };
}

EnvRead value(std::string v) {
    return {EnvState::Value, std::move(v)};
}

TEST(EnvVarName, UpperCasesTheKeyAndTurnsSeparatorsIntoUnderscores) {
    struct Case {
        std::string key;
        std::string name;
    };
    // Dots, hyphens and slashes become underscores, while blanks and colons stay. Upper-casing
    // goes beyond ASCII and can lengthen the name: the sharp s turns into SS. That literal is
    // split in two because the e after the escape is a hexadecimal digit and would be read as part
    // of it.
    const Case cases[] = {
        {"github.token", "TAVREL_GITHUB_TOKEN"},
        {"proxy-token/main", "TAVREL_PROXY_TOKEN_MAIN"},
        {"contexts.work.gitlab.token", "TAVREL_CONTEXTS_WORK_GITLAB_TOKEN"},
        {"stra\xC3\x9F"
         "e.token",
         "TAVREL_STRASSE_TOKEN"},
        {"\xC3\xA9quipe.token", "TAVREL_\xC3\x89QUIPE_TOKEN"},
        {"a b:c", "TAVREL_A B:C"},
        {"", "TAVREL_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(env_var_name("TAVREL", c.key), c.name) << c.key;
    // The name without the prefix and its underscore, which is the one the fallback looks for.
    EXPECT_EQ(env_var_key("proxy-token/main"), "PROXY_TOKEN_MAIN");
}

TEST(EnvVarStore, ReadsThePrefixedNameThenTheBareOne) {
    struct Case {
        const char* what;
        // What each variable holds. A variable left out is unset, which differs from one listed
        // with an empty value or with `NotUnicode`, although the store treats the three alike.
        std::map<std::string, EnvRead, std::less<>> env;
        std::optional<std::string> expected;
        const char* event;   // the DEBUG event logged
        const char* env_var; // its env_var field, when it has one
    };
    const Case cases[] = {
        {"only the bare name",
         {{"GITHUB_TOKEN", value("bare")}},
         "bare",
         "Found credential in environment variable (unprefixed)",
         "\"GITHUB_TOKEN\""},
        {"both names: the prefixed one wins",
         {{"TAVREL_GITHUB_TOKEN", value("prefixed")}, {"GITHUB_TOKEN", value("bare")}},
         "prefixed",
         "Found credential in environment variable",
         "\"TAVREL_GITHUB_TOKEN\""},
        // Agents hand on "${TAVREL_GITHUB_TOKEN}" as the empty text when it is unset for them.
        {"an empty value is passed over like an unset one",
         {{"TAVREL_GITHUB_TOKEN", value("")}, {"GITHUB_TOKEN", value("bare")}},
         "bare",
         "Found credential in environment variable (unprefixed)",
         "\"GITHUB_TOKEN\""},
        {"both empty",
         {{"TAVREL_GITHUB_TOKEN", value("")}, {"GITHUB_TOKEN", value("")}},
         std::nullopt,
         "Credential not found in environment variables",
         nullptr},
        {"a value that is not Unicode is skipped",
         {{"TAVREL_GITHUB_TOKEN", {EnvState::NotUnicode, ""}}, {"GITHUB_TOKEN", value("bare")}},
         "bare",
         "Found credential in environment variable (unprefixed)",
         "\"GITHUB_TOKEN\""},
        {"neither is set",
         {},
         std::nullopt,
         "Credential not found in environment variables",
         nullptr},
        {"both not Unicode",
         {{"TAVREL_GITHUB_TOKEN", {EnvState::NotUnicode, ""}},
          {"GITHUB_TOKEN", {EnvState::NotUnicode, ""}}},
         std::nullopt,
         "Credential not found in environment variables",
         nullptr},
    };
    for (const Case& c : cases) {
        // The capture has to exist before the store reads, or the event would be missed.
        log::Capture capture;
        EnvVarStore store("TAVREL", reader_of(c.env), true);
        auto got = store.get("github.token");
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.expected) << c.what;
        EXPECT_EQ(store.exists("github.token"), c.expected.has_value()) << c.what;
        auto events = capture.events();
        ASSERT_FALSE(events.empty()) << c.what;
        // Both `get` and `exists` ran under this capture, so there may be more than one event; the
        // first belongs to `get`.
        const log::Event& e = events.front();
        EXPECT_EQ(e.level, log::Level::Debug);
        EXPECT_EQ(e.target, "tavrel_storage");
        EXPECT_EQ(e.message, c.event) << c.what;
        ASSERT_GE(e.fields.size(), 1U);
        EXPECT_EQ(e.fields[0], (std::pair<std::string, std::string>("key", "\"github.token\"")));
        // Only a hit names a variable. After a miss the key is the sole field, since two names
        // were tried and neither held a value.
        if (c.env_var) {
            ASSERT_EQ(e.fields.size(), 2U);
            EXPECT_EQ(e.fields[1], (std::pair<std::string, std::string>("env_var", c.env_var)));
        } else {
            EXPECT_EQ(e.fields.size(), 1U);
        }
        // The empty text is found at position 0 of every string, so searching the events for it
        // would always fail.
        if (c.expected && !c.expected->empty()) {
            storage::testing::expect_no_secret_logged(capture, *c.expected);
        }
    }
}

TEST(EnvVarStore, LocateNamesTheVariableThatHeldTheValue) {
    // In the second case the prefixed variable is set but empty, so the source has to name the
    // bare variable that supplied the value, not the first one tried.
    const std::pair<std::map<std::string, EnvRead, std::less<>>, std::string> cases[] = {
        {{{"TAVREL_GITHUB_TOKEN", value("p")}, {"GITHUB_TOKEN", value("b")}},
         "p from environment variable TAVREL_GITHUB_TOKEN"},
        {{{"TAVREL_GITHUB_TOKEN", value("")}, {"GITHUB_TOKEN", value("b")}},
         "b from environment variable GITHUB_TOKEN"},
        {{{"TAVREL_GITHUB_TOKEN", value("")}}, "absent"},
    };
    for (const auto& [env, expected] : cases) {
        EnvVarStore store("TAVREL", reader_of(env), true);
        auto found = store.locate("github.token");
        ASSERT_TRUE(found);
        EXPECT_EQ(*found ? (*found)->value + " from " + (*found)->source : "absent", expected);
    }
}

// A key names a secret of this program: its TAVREL_ variable, and the name other programs give a
// provider's token for that provider's own key alone. A key a cloned repository's file names
// reads no variable that was never this program's.
TEST(EnvVarStore, OnlyAProvidersOwnKeyReadsItsBareName) {
    // The bare names that the refused keys would turn into are set here on purpose:
    // contexts.work.github.token would read CONTEXTS_WORK_GITHUB_TOKEN and wrongly find "ctx".
    const std::map<std::string, EnvRead, std::less<>> env = {
        {"GITHUB_TOKEN", value("gh")},
        {"SLACK_TOKEN", value("sl")},
        {"AWS_SECRET_ACCESS_KEY", value("aws")},
        {"ANTHROPIC_API_KEY", value("sk-ant")},
        {"CONTEXTS_WORK_GITHUB_TOKEN", value("ctx")},
        {"PROXY_GW_TOKEN", value("gw")},
        {"TAVREL_AWS_SECRET_ACCESS_KEY", value("tavrel-aws")},
    };
    // GitHub.Token and github_token both turn into GITHUB_TOKEN, which is set, and still have to
    // be absent. The choice must therefore be made on the key as written, before it is turned into
    // a variable name.
    const std::pair<const char*, const char*> cases[] = {
        {"github.token", "=gh"},
        {"slack.token", "=sl"},
        {"aws_secret_access_key", "=tavrel-aws"},
        {"anthropic_api_key", "absent"},
        {"contexts.work.github.token", "absent"},
        {"proxy.gw.token", "absent"},
        // Spelled otherwise, a provider's key is another key, read under its own variable alone.
        {"GitHub.Token", "absent"},
        {"github_token", "absent"},
        {"github", "absent"},
    };
    // The fallback is switched on, so an absent answer below comes from the rule about keys and
    // not from this switch.
    EnvVarStore store("TAVREL", reader_of(env), true);
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(shown(store.get(key)), expected) << key;
}

TEST(EnvVarStore, WithoutTheFallbackTheBareNameIsNotRead) {
    // The same key and variable give "bare" when the last argument is true, so only the switch can
    // make the answer absent.
    EnvVarStore store("TAVREL", reader_of({{"GITHUB_TOKEN", value("bare")}}), false);
    EXPECT_EQ(shown(store.get("github.token")), "absent");
}

TEST(EnvVarStore, IsReadOnly) {
    EnvVarStore store("TAVREL", reader_of({}), true);
    // The refusal does not depend on the key: the empty one gets the same message as a provider's
    // own.
    for (std::string key : {"github.token", "", "x"}) {
        auto stored = store.store(key, "v");
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().to_string(),
                  "Storage error: EnvVarStore is read-only. Use OS keychain or set environment "
                  "variables directly.");
        auto removed = store.remove(key);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().to_string(),
                  "Storage error: EnvVarStore is read-only. Environment variables cannot be "
                  "deleted.");
    }
    EXPECT_FALSE(store.is_writable());
    // Even with no variable set the store counts as available, since reading it still gives a
    // proper answer.
    EXPECT_TRUE(store.is_available());
}

} // namespace
} // namespace env_var_store_test
} // namespace tavrel::storage

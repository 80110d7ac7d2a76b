// Reading the environment: unset, set (possibly empty), and set to bytes that are not UTF-8.
#include "platform/env.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/scoped_env.hpp"

namespace tavrel::platform {
namespace env_test {
namespace {

using testing::ScopedEnv;

// The tests set up variables through a ScopedEnv, then compare what the different readers say
// about them. read_env and env_entries keep a state beside the text, so a variable holding bytes
// that are not Unicode still shows up, while env_value and env_values deal in usable text alone.
// Names that no variable can have are tried against reading and writing alike.
TEST(ReadEnv, TellsUnsetEmptyValueAndNotUnicodeApart) {
    ScopedEnv env;
    env.unset("TAVREL_TEST_UNSET")
        .set("TAVREL_TEST_EMPTY", "")
        .set("TAVREL_TEST_TEXT", "v\xC3\xA4lue with blanks ")
        .set("TAVREL_TEST_LATIN1", "v\xE4lue");
    struct Case {
        const char* name;
        EnvRead expected;
    };
    // In the last case byte E4 opens a three-byte UTF-8 sequence, but the next byte is a plain
    // "l", so the value cannot be decoded and its text stays empty.
    const Case cases[] = {
        {"TAVREL_TEST_UNSET", {EnvState::Unset, ""}},
        {"TAVREL_TEST_EMPTY", {EnvState::Value, ""}},
        {"TAVREL_TEST_TEXT", {EnvState::Value, "v\xC3\xA4lue with blanks "}},
        {"TAVREL_TEST_LATIN1", {EnvState::NotUnicode, ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_env(c.name), c.expected) << c.name;
        // An empty value still counts as a value here; unset and not Unicode both come back as no
        // value.
        EXPECT_EQ(env_value(c.name).has_value(), c.expected.state == EnvState::Value) << c.name;
    }
}

TEST(ReadEnv, ANameThatCannotNameAVariableIsNeverSet) {
    // getenv("TAVREL_TEST_EQ=B") would find TAVREL_TEST_EQ and answer the rest of its value.
    ScopedEnv env;
    env.set("TAVREL_TEST_EQ", "B=secret-part");
    EXPECT_EQ(read_env("TAVREL_TEST_EQ=B").state, EnvState::Unset);
    EXPECT_EQ(read_env("").state, EnvState::Unset);
    // The length 16 covers the 14 letters of the name, the NUL and the "x". A lookup that stopped
    // at the NUL would find the variable set above.
    EXPECT_EQ(read_env(std::string_view("TAVREL_TEST_EQ\0x", 16)).state, EnvState::Unset);
    EXPECT_FALSE(set_env("A=B", "x"));
    EXPECT_FALSE(unset_env(""));
}

TEST(ReadEnv, SetAndUnsetChangeWhatIsRead) {
    ScopedEnv env;
    env.unset("TAVREL_TEST_CHANGED");
    ASSERT_TRUE(set_env("TAVREL_TEST_CHANGED", "one"));
    EXPECT_EQ(env_value("TAVREL_TEST_CHANGED"), "one");
    ASSERT_TRUE(unset_env("TAVREL_TEST_CHANGED"));
    EXPECT_EQ(read_env("TAVREL_TEST_CHANGED").state, EnvState::Unset);
}

TEST(EnvEntries, ListsVariablesWithTheirStates) {
    ScopedEnv env;
    // The "=" inside the value checks that an entry is split at its first "=" only. Byte FF occurs
    // nowhere in UTF-8.
    env.set("TAVREL_TEST_LISTED", "a=b").set("TAVREL_TEST_LISTED_BAD", "\xFF");
    const auto entries = env_entries();
    auto find = [&](std::string_view name) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const auto& e) { return e.first == name; });
    };
    // Stops the test if the name is missing, since the next line dereferences the iterator.
    ASSERT_NE(find("TAVREL_TEST_LISTED"), entries.end());
    EXPECT_EQ(find("TAVREL_TEST_LISTED")->second, (EnvRead{EnvState::Value, "a=b"}));
    ASSERT_NE(find("TAVREL_TEST_LISTED_BAD"), entries.end());
    EXPECT_EQ(find("TAVREL_TEST_LISTED_BAD")->second.state, EnvState::NotUnicode);

    // The values alone leave out the variable that is not Unicode.
    const auto values = env_values();
    const auto value_of = [&](std::string_view name) {
        return std::find_if(values.begin(), values.end(),
                            [&](const auto& v) { return v.first == name; });
    };
    ASSERT_NE(value_of("TAVREL_TEST_LISTED"), values.end());
    EXPECT_EQ(value_of("TAVREL_TEST_LISTED")->second, "a=b");
    EXPECT_EQ(value_of("TAVREL_TEST_LISTED_BAD"), values.end());
}

} // namespace
} // namespace env_test
} // namespace tavrel::platform

// The `config set` value parsers, environment switches and the credential-chain choice.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/values.hpp"
#include "log/log.hpp"
#include "platform/scoped_env.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::config {
namespace values_test {
namespace {

// "=value" for a success, the error's display text otherwise.
template <class T> std::string shown(const core::Result<T>& result) {
    // The error has to be handled first, since the branches below read the value of the result.
    if (!result)
        return result.error().to_string();
    // A Result<void> has no value to dereference, so the choice is made at compile time and the
    // other branches are discarded for it. bool has its own branch because std::to_string would
    // print it as 1 or 0.
    if constexpr (std::is_void_v<T>)
        return "=ok";
    else if constexpr (std::is_same_v<T, bool>)
        return *result ? "=true" : "=false";
    else
        return "=" + std::to_string(*result);
}

// One row for the three parser tables: the text passed in and what shown must return for it,
// either "=" with the value or the complete error text.
struct Case {
    std::string input;
    std::string expected;
};

// The input is trimmed and folded for the comparison, but the error quotes it untouched: " Yes "
// is true, while " Maybe " is reported with its blanks.
TEST(ParseBool, AcceptsTheFourPairsTrimmedAndCaseFoldedAndQuotesOthersAsGiven) {
    const Case cases[] = {
        {"true", "=true"},
        {"1", "=true"},
        {"yes", "=true"},
        {"on", "=true"},
        {"false", "=false"},
        {"0", "=false"},
        {"no", "=false"},
        {"off", "=false"},
        {" Yes ", "=true"},
        {"OFF", "=false"},
        {"\u3000TRUE\t", "=true"},
        {"y", "Configuration error: Invalid boolean 'y'. Allowed: true/false, 1/0, yes/no, on/off"},
        {"t", "Configuration error: Invalid boolean 't'. Allowed: true/false, 1/0, yes/no, on/off"},
        {"enabled", "Configuration error: Invalid boolean 'enabled'. Allowed: true/false, 1/0, "
                    "yes/no, on/off"},
        {"", "Configuration error: Invalid boolean ''. Allowed: true/false, 1/0, yes/no, on/off"},
        {" Maybe ", "Configuration error: Invalid boolean ' Maybe '. Allowed: true/false, 1/0, "
                    "yes/no, on/off"},
        // Only ASCII capitals fold: a capital O with diaeresis is no "o".
        {"\xC3\x96N", "Configuration error: Invalid boolean '\xC3\x96N'. Allowed: true/false, "
                      "1/0, yes/no, on/off"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(parse_bool(c.input)), c.expected) << "input: '" << c.input << "'";
}

// Beyond the range check, the rows fix the accepted form: white space around the number, one
// optional plus and ASCII digits, with nothing in between.
TEST(ParseNonNegativeInt, AcceptsPlusDigitsWithinU64AndNamesTheSettingOtherwise) {
    // 18446744073709551615 is 2^64 - 1, the largest value accepted; one more is an error and does
    // not wrap to 0. The limit applies to the value and not to the length, so the same number with
    // three leading zeros, 23 digits, still passes. "-0" is refused for its sign although its
    // value would fit.
    const Case cases[] = {
        {"0", "=0"},
        {"+5", "=5"},
        {" 42\t", "=42"},
        {"007", "=7"},
        {"18446744073709551615", "=18446744073709551615"},
        {"00018446744073709551615", "=18446744073709551615"},
        {"18446744073709551616",
         "Configuration error: Invalid value for batch_size: '18446744073709551616'. Expected "
         "non-negative integer"},
        {"99999999999999999999",
         "Configuration error: Invalid value for batch_size: '99999999999999999999'. Expected "
         "non-negative integer"},
        {"-1", "Configuration error: Invalid value for batch_size: '-1'. Expected non-negative "
               "integer"},
        {"-0", "Configuration error: Invalid value for batch_size: '-0'. Expected non-negative "
               "integer"},
        {"1_000", "Configuration error: Invalid value for batch_size: '1_000'. Expected "
                  "non-negative integer"},
        {"0x10", "Configuration error: Invalid value for batch_size: '0x10'. Expected "
                 "non-negative integer"},
        {"1.5", "Configuration error: Invalid value for batch_size: '1.5'. Expected "
                "non-negative integer"},
        {"1 2", "Configuration error: Invalid value for batch_size: '1 2'. Expected "
                "non-negative integer"},
        {"++1", "Configuration error: Invalid value for batch_size: '++1'. Expected "
                "non-negative integer"},
        {"+", "Configuration error: Invalid value for batch_size: '+'. Expected non-negative "
              "integer"},
        {"-", "Configuration error: Invalid value for batch_size: '-'. Expected non-negative "
              "integer"},
        {"", "Configuration error: Invalid value for batch_size: ''. Expected non-negative "
             "integer"},
        {" ", "Configuration error: Invalid value for batch_size: ' '. Expected non-negative "
              "integer"},
        // Digits of other scripts are not ASCII digits.
        {"\xD9\xA1", "Configuration error: Invalid value for batch_size: '\xD9\xA1'. Expected "
                     "non-negative integer"},
    };
    for (const Case& c : cases) {
        // The second argument serves the message alone: it is the setting's name that appears
        // after "Invalid value for".
        EXPECT_EQ(shown(parse_non_negative_int(c.input, "batch_size")), c.expected)
            << "input: '" << c.input << "'";
    }
}

TEST(ValidateUrl, NeedsASchemeAndAHostAndNoWhitespaceCheckedFirst) {
    // The loop below calls validate_url without a setting's name, and the message then names
    // proxy.telemetry.endpoint, the default.
    const std::string prefix = "Configuration error: Invalid URL for proxy.telemetry.endpoint: '";
    const Case cases[] = {
        {"https://telemetry.example.com:8443/v1/ingest?x=1", "=ok"},
        {"http://localhost", "=ok"},
        {"http://:8080", "=ok"},
        {"https://user@host#frag", "=ok"},
        {"", prefix + "'. Must start with http:// or https://"},
        {"https:///path", prefix + "https:///path'. Missing host"},
        {"http://?q", prefix + "http://?q'. Missing host"},
        {"https://#f", prefix + "https://#f'. Missing host"},
        {"https://", prefix + "https://'. Missing host"},
        {"HTTPS://example.com",
         prefix + "HTTPS://example.com'. Must start with http:// or https://"},
        {"ftp://example.com", prefix + "ftp://example.com'. Must start with http:// or https://"},
        {"example.com", prefix + "example.com'. Must start with http:// or https://"},
        {"https://exa mple.com", prefix + "https://exa mple.com'. Must not contain whitespace"},
        {" https://example.com", prefix + " https://example.com'. Must not contain whitespace"},
        {"   ", prefix + "   '. Must not contain whitespace"},
        {"https://example.com/\xC2\xA0", prefix + "https://example.com/\xC2\xA0'. Must not "
                                                  "contain whitespace"},
        // U+001C to U+001F are no White_Space: left for the host to worry about.
        {"https://a\x1f", "=ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(validate_url(c.input)), c.expected) << "input: '" << c.input << "'";
    // The message names the setting checked.
    EXPECT_EQ(shown(validate_url("ghe.corp/api/v3", "github.base_url")),
              "Configuration error: Invalid URL for github.base_url: 'ghe.corp/api/v3'. Must "
              "start with http:// or https://");
}

// This reading is stricter than parse_bool: "yes" and "on" are true there and false here, and
// blanks around the value are not trimmed. A value that is not recognised gives false and no
// error.
TEST(EnvFlag, IsOnlyOneOrTrueInAnyCaseUntrimmed) {
    const char* k_name = "TAVREL_TEST_ENV_FLAG";
    const std::pair<std::string, bool> cases[] = {
        {"1", true},
        {"true", true},
        {"TRUE", true},
        {"True", true},
        {"tRuE", true},
        {"yes", false},
        {"on", false},
        {"2", false},
        {"0", false},
        {" true", false},
        {" 1", false},
        {"1 ", false},
        {"", false},
        {"false", false},
        // Not UTF-8: the variable counts as unset.
        {"\xFF", false},
    };
    for (const auto& [value, expected] : cases) {
        // Declared inside the loop, so each value gets a ScopedEnv of its own that is destroyed
        // before the next one is set.
        tavrel::testing::ScopedEnv env;
        env.set(k_name, value);
        EXPECT_EQ(env_flag(k_name), expected) << "value: '" << value << "'";
    }
    // An unset variable is a case apart from the empty value in the table, and both must read as
    // false.
    tavrel::testing::ScopedEnv env;
    env.unset(k_name);
    EXPECT_FALSE(env_flag(k_name));
}

// Which store comes after the environment tells the two chains apart.
enum class ChainKind { Default, Ci, Other };

// Recognises a chain by the concrete types of its stores, found with dynamic_cast. A chain of
// another shape becomes Other, which no row expects, so it fails the comparison instead of passing
// for one of the two known kinds.
ChainKind kind_of(const storage::CredentialChain& chain) {
    // The size is tested first, so the reads at positions 0 and 1 stay within the chain.
    if (chain.size() != 2 || dynamic_cast<const storage::EnvVarStore*>(&chain.at(0)) == nullptr)
        return ChainKind::Other;
    if (dynamic_cast<const storage::KeychainStore*>(&chain.at(1)) != nullptr)
        return ChainKind::Default;
    if (dynamic_cast<const storage::MemoryStore*>(&chain.at(1)) != nullptr)
        return ChainKind::Ci;
    return ChainKind::Other;
}

// The switch is read on every call. Switched off, it is told once a process (at INFO, in the words
// of every hint), whichever test of this program chose the chain first; the default chain only at
// DEBUG, on every call.
TEST(SelectCredentialChain, FollowsSkipKeychainOnEveryCallAndTellsTheSwitchOnce) {
    struct ChainCase {
        // std::nullopt means that the variable is unset, which is the ordinary case and not the
        // same as an empty value.
        std::optional<std::string> value;
        ChainKind kind;
    };
    const std::string told =
        "TAVREL_SKIP_KEYCHAIN is set, so secrets are read from environment variables only";
    const std::string dflt = "Using default credential chain (env vars -> keychain)";
    // The values follow the rule of env_flag: "yes" does not switch the keychain off.
    const ChainCase cases[] = {
        {"true", ChainKind::Ci},   {"TRUE", ChainKind::Ci},
        {"1", ChainKind::Ci},      {std::nullopt, ChainKind::Default},
        {"0", ChainKind::Default}, {"yes", ChainKind::Default},
    };
    // Counted over the whole loop, while debug_count starts again for each row, because one
    // message is limited per process and the other is expected per call.
    std::size_t told_count = 0;
    for (const ChainCase& c : cases) {
        tavrel::testing::ScopedEnv env;
        if (c.value)
            env.set("TAVREL_SKIP_KEYCHAIN", *c.value);
        else
            env.unset("TAVREL_SKIP_KEYCHAIN");
        // Starts after the variable is set and before the first call, so it holds the events of
        // this row's two calls.
        log::Capture capture;
        // Two calls per row show the difference between the messages: the default chain's must
        // come again on the second call, the switch's must not.
        for (int round = 0; round < 2; ++round) {
            storage::CredentialChain chain = select_credential_chain();
            EXPECT_EQ(kind_of(chain), c.kind) << c.value.value_or("<unset>");
        }
        std::size_t debug_count = 0;
        for (const log::Event& event : capture.events()) {
            EXPECT_EQ(event.target, "tavrel");
            EXPECT_TRUE(event.fields.empty());
            if (c.kind == ChainKind::Ci) {
                EXPECT_EQ(event.level, log::Level::Info);
                EXPECT_EQ(event.message, told);
                ++told_count;
            } else {
                EXPECT_EQ(event.level, log::Level::Debug);
                EXPECT_EQ(event.message, dflt);
                ++debug_count;
            }
        }
        // One DEBUG message for each of the two rounds.
        if (c.kind == ChainKind::Default) {
            EXPECT_EQ(debug_count, 2U);
        }
    }
    // The three rows that switch the keychain off make six calls and may log one message between
    // them. Zero is allowed too, because another test in the same process may have chosen the
    // chain earlier and used the message up.
    EXPECT_LE(told_count, 1U);
}

} // namespace
} // namespace values_test

} // namespace tavrel::config

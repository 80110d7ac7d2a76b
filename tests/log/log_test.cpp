// Events reach the subscriber with their fields; the level filter drops the rest.
#include "log/log.hpp"
#include "log/secrets.hpp"

#include <string>
#include <utility>

#include <gtest/gtest.h>

using namespace tavrel;

TEST(Log, CaptureSeesEventsWithFieldsInOrder) {
    log::Capture capture;
    log::debug("tavrel_storage", "Found credential in environment variable",
               {{"key", "github.token"}, {"env_var", "TAVREL_GITHUB_TOKEN"}});
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "tavrel_storage");
    EXPECT_EQ(events[0].fields[1].first, "env_var");
    EXPECT_TRUE(capture.has(log::Level::Debug, "Found credential in environment variable"));
}

TEST(Log, LevelFilter) {
    log::set_max_level(log::Level::Info);
    EXPECT_FALSE(log::enabled(log::Level::Debug));
    EXPECT_TRUE(log::enabled(log::Level::Warn));
}

TEST(Log, DebugQuoted) {
    EXPECT_EQ(log::debug_quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    EXPECT_EQ(log::debug_quoted("C:\\x"), "\"C:\\\\x\"");
}

// A value a peer sent is quoted whole when short, else as its first 200 bytes, cut where a
// character begins, with its size: whatever its size, what a log line holds of it stays short.
TEST(Log, APeersValueIsQuotedAsAShortExcerpt) {
    const std::string accented = std::string(199, 'a') + "\xC3\xA9" + "tail";
    const std::pair<std::string, std::string> cases[] = {
        {"get_issues", "get_issues"},
        {std::string(200, 'n'), std::string(200, 'n')},
        {std::string(201, 'n'), std::string(200, 'n') + "\xE2\x80\xA6 (201 bytes)"},
        {accented, std::string(199, 'a') + "\xE2\x80\xA6 (205 bytes)"},
        {std::string(std::size_t{30} << 20, 'n'),
         std::string(200, 'n') + "\xE2\x80\xA6 (31457280 bytes)"},
    };
    for (const auto& [value, quoted] : cases) {
        EXPECT_EQ(log::peer_value(value), quoted) << value.size();
        EXPECT_EQ(log::peer_quoted(value), log::debug_quoted(quoted)) << value.size();
    }
}

// A peer's value is masked before it is cut, whether or not it has anything to mask: a credential
// or a URL's password before the cut, across it or after it changes the excerpt as masking the
// whole text first would, and a text with nothing to mask is cut as it is.
TEST(Log, APeersValueIsCutAsItsMaskedText) {
    log::forget_held_secrets();
    log::hold_secret("ghp_HeldToken0123456789");
    const std::string pad(190, 'p');
    const std::string cases[] = {
        pad + pad,
        "ghp_HeldToken0123456789 " + pad,
        pad + "ghp_HeldToken0123456789" + pad,
        pad + pad + pad + "ghp_HeldToken0123456789",
        pad + "https://user:pass" + pad + "@host/x",
        "https://user:" + std::string(300, 'w') + "@host/x",
        pad + pad + "https://u:" + std::string(log::k_secret_marker) + "@host/",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        const std::string masked = log::mask_shown_secrets(text);
        EXPECT_EQ(log::shows_no_secret(text), masked == text);
        EXPECT_EQ(log::peer_value(text), log::peer_value(masked));
        EXPECT_EQ(log::quoted_excerpt(text), log::quoted_excerpt(masked));
        EXPECT_EQ(log::peer_value(text).find("ghp_Held"), std::string::npos);
    }
    log::forget_held_secrets();
}

// Every credential the process holds is masked wherever it stands in a text it shows; a value too
// short to be a credential is not held, and one that holds another is masked whole.
TEST(Log, HeldCredentialsAreMaskedInEveryEvent) {
    log::forget_held_secrets();
    for (const char* held : {"ghp_SecretValue123", "ghp_SecretValue123-longer", "short"})
        log::hold_secret(held);
    const std::pair<const char*, const char*> cases[] = {
        {"token ghp_SecretValue123 is revoked", "token <redacted:credential> is revoked"},
        {"ghp_SecretValue123-longer", "<redacted:credential>"},
        {"ghp_SecretValue123ghp_SecretValue123", "<redacted:credential><redacted:credential>"},
        {"a short word", "a short word"},
        {"ghp_SecretValue12", "ghp_SecretValue12"},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(log::mask_held_secrets(text), masked) << text;

    log::Capture capture;
    log::warn("tavrel_test", "failed: ghp_SecretValue123", {{"message", "ghp_SecretValue123"}});
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "failed: <redacted:credential>");
    EXPECT_EQ(events[0].fields[0].second, "<redacted:credential>");
    log::forget_held_secrets();
}

// Held credentials are masked in each form a text may carry them, and only there.
#include "log/secret_mask.hpp"
#include "log/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stop/thread_stop.hpp"
#include "support/secret_spellings.hpp"

namespace tavrel::log {
namespace {

constexpr std::string_view k_github = "ghp_R4nd0mT0kenValue1234567890abcdEF";
// Atlassian's tokens end in "=" and a checksum: percent-encoded, the "=" is "%3D".
constexpr std::string_view k_jira = "ATATT3xFfGF0T0k3nValue=1A2B3C4D";
// A self-hosted server's "user:password" pair, the password with what JSON and URLs escape.
constexpr std::string_view k_pair = "deploy:Zq9\"pa\\ss/w+rd";

class HeldSecrets : public ::testing::Test {
  protected:
    void SetUp() override {
        forget_held_secrets();
        for (std::string_view held : {k_github, k_jira, k_pair})
            hold_secret(held);
        // What the HTTP client holds of a Basic header: the base64 value itself.
        hold_secret("bWVAYWNtZS5leGFtcGxlOkFUQVRUM3hGZkdGMFQwazNuVmFsdWU9MUEyQjNDNEQ=");
    }
    void TearDown() override { forget_held_secrets(); }
};

TEST_F(HeldSecrets, EveryFormIsMasked) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"token ghp_R4nd0mT0kenValue1234567890abcdEF is revoked",
         "token <redacted:credential> is revoked"},
        // Percent-encoded, as a query carries it, in either case of hex digits and twice.
        {"?t=ATATT3xFfGF0T0k3nValue%3D1A2B3C4D&x=1", "?t=<redacted:credential>&x=1"},
        {"?t=ATATT3xFfGF0T0k3nValue%3d1A2B3C4D", "?t=<redacted:credential>"},
        {"next=%3Ft%3DATATT3xFfGF0T0k3nValue%253D1A2B3C4D", "next=%3Ft%3D<redacted:credential>"},
        // The password alone, as written, JSON-escaped once and twice, and percent-encoded.
        {"login failed for Zq9\"pa\\ss/w+rd", "login failed for <redacted:credential>"},
        {R"({"password":"Zq9\"pa\\ss/w+rd"})", R"({"password":"<redacted:credential>"})"},
        {R"({"p":"Zq9\"pa\\ss\/w+rd"})", R"({"p":"<redacted:credential>"})"},
        {R"("{\"p\":\"Zq9\\\"pa\\\\ss/w+rd\"}")", R"("{\"p\":\"<redacted:credential>\"}")"},
        {"pw=Zq9%22pa%5Css%2Fw%2Brd", "pw=<redacted:credential>"},
        // Base64 of the token, padded or not, in the URL alphabet, and of the Basic pair.
        {"Z2hwX1I0bmQwbVQwa2VuVmFsdWUxMjM0NTY3ODkwYWJjZEVG", "<redacted:credential>"},
        {"Basic bWVAYWNtZS5leGFtcGxlOkFUQVRUM3hGZkdGMFQwazNuVmFsdWU9MUEyQjNDNEQ",
         "Basic <redacted:credential>"},
        {"Basic ZGVwbG95OlpxOSJwYVxzcy93K3Jk", "Basic <redacted:credential>"},
        {"k=WnE5InBhXHNzL3crcmQ", "k=<redacted:credential>"},
        {"auth=bWVAYWNtZS5leGFtcGxlOkFUQVRUM3hGZkdGMFQwazNuVmFsdWU9MUEyQjNDNEQ%3D",
         "auth=<redacted:credential>"},
        // The token inside base64 of longer data (a file holding it), at each of the three
        // offsets: only the characters made of its own bits go.
        {"YXRva2VuID0gZ2hwX1I0bmQwbVQwa2VuVmFsdWUxMjM0NTY3ODkwYWJjZEVGCg==",
         "YXRva2VuID0g<redacted:credential>Cg=="},
        {"YWJ0b2tlbiA9IGdocF9SNG5kMG1UMGtlblZhbHVlMTIzNDU2Nzg5MGFiY2RFRgo=",
         "YWJ0b2tlbiA9IG<redacted:credential>go="},
        {"YWJjdG9rZW4gPSBnaHBfUjRuZDBtVDBrZW5WYWx1ZTEyMzQ1Njc4OTBhYmNkRUYK",
         "YWJjdG9rZW4gPSB<redacted:credential>YK"},
        // Two side by side stay two; nothing else is touched.
        {"ghp_R4nd0mT0kenValue1234567890abcdEFghp_R4nd0mT0kenValue1234567890abcdEF",
         "<redacted:credential><redacted:credential>"},
        {"ghp_R4nd0mT0kenValue1234567890abcdE and deploy",
         "ghp_R4nd0mT0kenValue1234567890abcdE and deploy"},
        {"", ""},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(mask_held_secrets(std::string(text)), masked) << text;
}

// A value too short to be a credential is not held, nor a pair's password too short alone.
TEST_F(HeldSecrets, ShortValuesAreNotHeld) {
    hold_secret("short");
    hold_secret("  deploy:tiny\n");
    EXPECT_EQ(mask_held_secrets("a short word, a tiny one for deploy:tiny"),
              "a short word, a tiny one for <redacted:credential>");
}

TEST(UrlPasswords, MaskedWhateverTheirLength) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"GitLab at http://deploy:PW@gitlab.example.com/api",
         "GitLab at http://deploy:<redacted:credential>@gitlab.example.com/api"},
        {"url = https://u:p@ss@host:8443/x?y=1",
         "url = https://u:<redacted:credential>@host:8443/x?y=1"},
        {R"({"url":"http://a:b@h/","next":"c@d"})",
         R"({"url":"http://a:<redacted:credential>@h/","next":"c@d"})"},
        {"two http://a:1@h and https://b:2@i/",
         "two http://a:<redacted:credential>@h and https://b:<redacted:credential>@i/"},
        // A user without a password, an "@" in the path, a port: nothing to mask.
        {"http://deploy@gitlab.example.com/", "http://deploy@gitlab.example.com/"},
        {"https://example.com/users/@me:x", "https://example.com/users/@me:x"},
        {"https://host:8443/x", "https://host:8443/x"},
        {"http://a:@h/", "http://a:@h/"},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(mask_url_passwords(std::string(text)), masked) << text;
}

// Each provider's secret, in each spelling a reader of a reply decodes, is masked where it stands
// in the text as written, and the text around it is left as it was.
TEST(SecretSpellings, EachIsMaskedWhereItStands) {
    forget_held_secrets();
    for (const auto& secret : testing::provider_secrets())
        hold_secret(secret.value);
    for (const auto& spelling : testing::secret_spellings()) {
        for (const auto& secret : testing::provider_secrets()) {
            const testing::Spelled spelled = spelling.spell(secret.value);
            const std::string text = "the reply said: " + spelled.text + " (end)";
            const std::string masked = "the reply said: " + spelled.text.substr(0, spelled.begin) +
                                       std::string(k_secret_marker) +
                                       spelled.text.substr(spelled.end) + " (end)";
            EXPECT_EQ(mask_held_secrets(text), masked) << spelling.name << ", " << secret.name;
        }
    }
    forget_held_secrets();
}

// Ordinary text is left as it was, in every encoding the masking reads through, however near to a
// held secret it comes.
TEST(SecretSpellings, OrdinaryTextIsLeftAlone) {
    forget_held_secrets();
    for (const auto& secret : testing::provider_secrets())
        hold_secret(secret.value);
    const std::string near_token = "ghp_R4nd0mT0kenValue1234567890abcdEFghiJ";
    const std::string texts[] = {
        R"({"title":"Fix \u0026 test \u003cb\u003e","body":"a\nb \"q\" \\ \/ \ud83d\ude00"})",
        "https://example.com/search?q=a%20b%2Fc&r=1&next=%252Fhome#top",
        "q=deploy+the+app&page=2&note=Winter+is+coming+%27soon%27",
        "<p>Tom &amp; Jerry &lt;3 &#169; &#x263A; &quot;2026&quot; &apos;x&apos; &amp</p>",
        testing::spelling::wrapped_base64("an ordinary line of settings", 1, "\r\n").text,
        "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
        // Near a secret, and none: one letter changed, one letter short, a word for a digit.
        near_token,
        testing::spelling::base64(near_token),
        testing::spelling::percent(near_token, false),
        "C0rp&P@ss<w0rd",
        "Winter is coming 'soon'",
        "a % sign, a \\ and an & alone, %zz, &#;, &#x110000;, \\u12, line\r\nbreaks",
        "",
    };
    for (const std::string& text : texts)
        EXPECT_EQ(mask_held_secrets(text), text) << text;
    forget_held_secrets();
}

// The one pass finds what looking for every form of every secret one by one finds, the stretches
// that overlap joined: checked on texts made of pieces of the forms themselves, where forms that
// share beginnings and ends meet. The texts hold no escapes, so that the text as written is the
// only reading; a space is a "+" to the search.
TEST(SecretMask, FindsWhatEveryFormSearchedAloneFinds) {
    // Forms that begin as others end, that repeat themselves, and that stand inside others.
    const std::vector<std::string> secrets = {
        "abcabcab",   "bcabcabcXY", "Zq9+plain/secret=", "ain/secr",
        "aaaaaaaaaa", "xyzxyzxy",   "Qxyzxyzxyzz"};
    const SecretMask mask(secrets, 8);
    std::vector<std::string> forms;
    for (const auto& secret : secrets) {
        for (auto& form : secret_forms(secret))
            forms.push_back(std::move(form));
    }
    std::mt19937 random(53);
    const std::vector<std::string> noise = {"a", "b", "c", "X", " ", "+", "=", "/", "ab"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int i = std::uniform_int_distribution<int>(1, 8)(random); i > 0; --i) {
            if (random() % 2 == 0) {
                const auto& form = forms[random() % forms.size()];
                const std::size_t from = random() % 3 == 0 ? random() % form.size() : 0;
                text += form.substr(from);
            } else {
                text += noise[random() % noise.size()];
            }
        }
        std::string folded = text;
        std::replace(folded.begin(), folded.end(), ' ', '+');
        std::vector<bool> covered(text.size(), false);
        for (const auto& form : forms) {
            if (form.size() < 8)
                continue;
            for (auto at = folded.find(form); at != std::string::npos;
                 at = folded.find(form, at + 1))
                std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(at), form.size(), true);
        }
        std::vector<bool> found(text.size(), false);
        for (const TextSpan& span : mask.find(text))
            std::fill(found.begin() + static_cast<std::ptrdiff_t>(span.begin),
                      found.begin() + static_cast<std::ptrdiff_t>(span.end), true);
        EXPECT_EQ(found, covered) << text;
    }
}

// A search whose thread's work is stopped (its call given up) ends before the end of a long text,
// as written or in a reading of it; the part it did not read may hold a secret, so the whole text
// is the stretch to hide. A mask made while stopped holds every form all the same: it serves the
// texts that come later.
TEST(SecretMask, AStoppedSearchHidesTheWholeText) {
    const std::vector<std::string> secrets = {std::string(k_github)};
    std::atomic<bool> stopped{true};
    std::optional<SecretMask> mask;
    {
        const stop::StopScope scope(&stopped);
        mask.emplace(secrets, 8);
    }
    std::string percent;
    for (const char c : k_github)
        percent += "%" + std::string(1, "0123456789ABCDEF"[static_cast<unsigned char>(c) >> 4]) +
                   std::string(1, "0123456789ABCDEF"[c & 0x0F]);
    struct Case {
        std::string_view name;
        std::string text;
        std::size_t secret_bytes;
    };
    std::string dense;
    while (dense.size() < (1U << 20))
        dense += "%41&amp;\\u0026\n";
    const Case cases[] = {
        {"as written", std::string(1U << 20, 'x') + std::string(k_github), k_github.size()},
        {"percent-encoded among escapes", dense + percent, percent.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TextSpan> found = mask->find(c.text);
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(found[0].begin, c.text.size() - c.secret_bytes);
        EXPECT_EQ(found[0].end, c.text.size());
        const stop::StopScope scope(&stopped);
        const std::vector<TextSpan> hidden = mask->find(c.text);
        ASSERT_EQ(hidden.size(), 1U);
        EXPECT_EQ(hidden[0].begin, 0U);
        EXPECT_EQ(hidden[0].end, c.text.size());
        EXPECT_EQ(mask->mask(c.text, "[M]"), "[M]");
    }
}

} // namespace
} // namespace tavrel::log

// URLs shown in logs lose what can carry a secret; tokens travel only where nobody can read them.
#include "http/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using tavrel::http::may_carry_credentials;
using tavrel::http::redact_url;

TEST(RedactUrl, DropsQueryFragmentAndUserInformation) {
    struct Case {
        std::string_view url;
        std::string_view shown;
    };
    const Case cases[] = {
        {"https://example.com/config.toml", "https://example.com/config.toml"},
        {"https://example.com/c.toml?token=s3cret", "https://example.com/c.toml"},
        {"https://user:pass@example.com/c.toml?x=1", "https://example.com/c.toml"},
        {"https://user:pass@example.com", "https://example.com"},
        {"https://example.com/c.toml#access_token=s3cret", "https://example.com/c.toml"},
        {"https://example.com/c.toml#frag?x=1", "https://example.com/c.toml"},
        // A password holding an unescaped "@": nothing of it may show.
        {"https://user:p@ss@example.com/x", "https://example.com/x"},
        // An "@" in the path is the path's own: the host stays.
        {"https://example.com/users/@me", "https://example.com/users/@me"},
        {"https://tok@example.com/@scope/pkg", "https://example.com/@scope/pkg"},
        {"http://user@[::1]:8080/mcp", "http://[::1]:8080/mcp"},
        // A backslash before the "@": the host is evil.example to some readers, api.github.com
        // to curl; the authority shows as written, a password in it masked.
        {"https://evil.example\\@api.github.com", "https://evil.example\\@api.github.com"},
        {"https://evil.example\\@api.github.com/x?t=1", "https://evil.example\\@api.github.com/x"},
        {"https://u:pa\\ss@host/x", "https://u:<redacted:credential>@host/x"},
        // Without "://" there is no authority to look into.
        {"example.com/a@b?q=1", "example.com/a@b"},
        {"user:pass@example.com", "user:pass@example.com"},
        {"", ""},
        {"?only", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
}

TEST(MayCarryCredentials, HttpsOrLoopbackOnly) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/mcp", true},
        {"HTTPS://example.com/mcp", true},
        {"http://example.com/mcp", false},
        {"http://localhost:8080/mcp", true},
        {"http://LocalHost/mcp", true},
        {"http://127.0.0.1:3000/sse", true},
        {"http://127.255.0.9/", true},
        {"http://[::1]:8080/mcp", true},
        {"http://[::1]/mcp", true},
        // Loopback in the other forms a resolver reads as its address.
        {"http://127.1/x", true},
        {"http://0x7f.0.0.1/x", true},
        {"http://0177.0.0.1/x", true},
        {"http://127.0.0/", true},
        {"http://[0:0::1]/x", true},
        {"ws://localhost/x", true},
        {"http://user:pw@localhost/x", true},
        // Look-alikes of a loopback host that resolve anywhere.
        {"http://localhost.example.com/mcp", false},
        {"http://127.0.0.1.example.com/mcp", false},
        {"http://localhost@example.com/mcp", false},
        {"http://localhost:80@example.com/mcp", false},
        {"http://evil.com\\@localhost/mcp", false},
        {"http://128.0.0.1/", false},
        {"http://127.0.0.256/", false},
        {"http://[::2]/", false},
        {"http://[::1]x/", false},
        {"http://[::1/", false},
        {"http://0.0.0.0/", false},
        {"localhost:8080/mcp", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(may_carry_credentials(c.url), c.allowed) << c.url;
}

TEST(OriginOf, SchemeHostAndPortOfAbsoluteUrlsOnly) {
    using tavrel::http::Origin;
    struct Case {
        std::string_view url;
        std::optional<Origin> origin;
    };
    const Case cases[] = {
        {"https://API.Example.com/x?y#z", Origin{"https", "api.example.com", 443}},
        {"HTTP://example.com", Origin{"http", "example.com", 80}},
        {"http://user:pw@example.com:8080/p", Origin{"http", "example.com", 8080}},
        {"http://[::1]:4876/mcp", Origin{"http", "[::1]", 4876}},
        {"ftp://example.com/f", Origin{"ftp", "example.com", 0}},
        // A host in its own letters, or written with escapes, in its one spelling, which the
        // transfer is handed; the path may hold letters of its own too.
        {"https://b\xC3\xBC"
         "cher.example/\xC3\xA9t\xC3\xA9",
         Origin{"https", "xn--bcher-kva.example", 443}},
        {"https://b%C3%BCcher.example/", Origin{"https", "xn--bcher-kva.example", 443}},
        {"https://%61pi.github.com/", Origin{"https", "api.github.com", 443}},
        {"https://evil.example%00.github.com/", std::nullopt},
        {"https://evil.example%2fgithub.com/", std::nullopt},
        {"https://b\xFF"
         "cher.example/",
         std::nullopt},
        // No scheme, no host, or not a URL at all.
        {"127.0.0.1:4876", std::nullopt},
        {"ghe.corp/api/v3", std::nullopt},
        {"/relative/path", std::nullopt},
        {"https://", std::nullopt},
        {"https://host:99999/", std::nullopt},
        {"https://host:0/", std::nullopt},
        {"", std::nullopt},
        // A host that ends early must not read as a shorter host.
        {"http://127.0.0.1.example.com/mcp", std::nullopt},
        {"http://[::1]x/", std::nullopt},
        {"https://evil.com\\@github.com/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavrel::http::origin_of(c.url), c.origin) << c.url;
}

// Every spelling of one host that the transfer connects to as that host reads as one, so that a
// list of hosts is never missed by another spelling; a text that names no host reads as none.
TEST(CanonicalHost, OneSpellingPerHost) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"ghe.corp", "ghe.corp"},
        {"GHE.Corp", "ghe.corp"},
        {"ghe.corp.", "ghe.corp"},
        {"b%C3%BCcher.example", "xn--bcher-kva.example"},
        {"B%C3%BCCHER.example", "xn--bcher-kva.example"},
        {"%41PI.github.com", "api.github.com"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.example", "xn--wgv71a.example"},
        // Letters beyond ASCII as the URL standard maps them (UTS #46), capitals, full-width
        // forms and other full stops included; what the mapping refuses names no host.
        {"B\xC3\x9C"
         "CHER.example",
         "xn--bcher-kva.example"},
        {"B%C3%9CCHER.example", "xn--bcher-kva.example"},
        {"\xEF\xBC\xA1\xEF\xBC\xB0\xEF\xBC\xA9.github.com", "api.github.com"},
        {"example\xE3\x80\x82"
         "com",
         "example.com"},
        {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", "127.0.0.1"},
        {"fa\xC3\x9F.example", "xn--fa-hia.example"},
        {"a\xE2\x80\x8D"
         "b.example",
         std::nullopt},
        {"a\xD7\x90.example", std::nullopt},
        {"\xEF\xBC\x85"
         "41.example",
         std::nullopt},
        {"2130706433", "127.0.0.1"},
        {"0x7f.1", "127.0.0.1"},
        {"0177.0.0.1", "127.0.0.1"},
        {"127.1", "127.0.0.1"},
        {"198.18.7", "198.18.0.7"},
        {"[FD00::1]", "[fd00::1]"},
        {"[fd00:0:0::1]", "[fd00::1]"},
        {"[0:0:0:0:0:0:0:1]", "[::1]"},
        {"[::ffff:127.0.0.1]", "127.0.0.1"},
        {"[::FFFF:c612:7]", "198.18.0.7"},
        {"[fe80::1%25eth0]", "[fe80::1%25eth0]"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"256.0.0.1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"4294967296", std::nullopt},
        {"a%FF.example", std::nullopt},
    };
    for (const auto& [host, expected] : cases)
        EXPECT_EQ(tavrel::http::canonical_host(host), expected) << host;
}

// Spellings a resolver (and curl, which hands it the host) reads as a name to look up in DNS,
// not as the address they resemble: read as that address, a credential would go in clear to
// whoever answers the lookup. None of them names a host that can be weighed.
TEST(CanonicalHost, SpellingsWithNoHostToWeigh) {
    const std::string_view names[] = {
        // An empty hex part.
        "127.0x",
        "0x",
        "0x.1",
        "1.0x.1",
        "0%78.1",
        // A numeric last label followed by a dot.
        "127.1.",
        "127.0.0.1.",
        "198.18.0.7.",
        "127.0.0.1%2e",
        // Escapes that make an empty label, or another escape.
        "1.%2e",
        "1..",
        "a..b",
        "%2e",
        "%2541",
        // Bytes no host name holds once decoded.
        "%5BCh",
        "a%3A80",
        "*.example",
        // Parts a resolver reads as no number.
        "08.0.0.1",
        "0xg",
        "1.16777216",
        "0x100000000",
    };
    for (const std::string_view host : names)
        EXPECT_EQ(tavrel::http::canonical_host(host), std::nullopt) << host;
}

// The spelling given is its own: read again, it is the same host, so that no list compared in
// it can be missed by reading a host twice.
TEST(CanonicalHost, ItsOwnSpellingReadsAsItself) {
    const std::string_view hosts[] = {
        "GHE.corp.",       "b%C3%BCcher.example",
        "2130706433",      "0x7f.1",
        "0177.0.0.1",      "127.1",
        "1.2.3.a",         "a%2eb",
        "[::FFFF:c612:7]", "[0:0::1]",
        "LOCALHOST.",      "000000000000000000000127.0.0.1",
    };
    for (const std::string_view host : hosts) {
        const auto once = tavrel::http::canonical_host(host);
        ASSERT_TRUE(once) << host;
        EXPECT_EQ(tavrel::http::canonical_host(*once), once) << host;
    }
}

// The origin the gate weighs and the transfer is handed: the host in its one spelling.
TEST(OriginOf, TheHostInItsOneSpelling) {
    using tavrel::http::Origin;
    const std::pair<std::string_view, std::optional<Origin>> cases[] = {
        {"http://127.1:9/x", Origin{"http", "127.0.0.1", 9}},
        {"http://LOCALHOST./x", Origin{"http", "localhost", 80}},
        {"https://[::ffff:127.0.0.1]/", Origin{"https", "127.0.0.1", 443}},
        {"https://API.github.com./", Origin{"https", "api.github.com", 443}},
        {"http://127.0x/api/v3", std::nullopt},
        {"http://127.1./", std::nullopt},
        {"http://1.%2e/", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, origin] : cases)
        EXPECT_EQ(tavrel::http::origin_of(url), origin) << url;
}

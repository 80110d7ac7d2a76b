// The gate and the transfer read a URL's host and port as curl and the resolver will: each
// spelling is weighed, handed to curl and connected to as one host, or refused by both.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/credential_gate.hpp"
#include "http/transfer.hpp"
#include "url_readings.hpp"

namespace tavrel::http {
namespace url_readings_test {
namespace {

using Reason = CredentialRefusal::Reason;

// Spellings on which a reading of the host once parted from curl's or the resolver's: what the
// gate says of a credential there, and what the transfer is handed ("scheme://host:port", with
// "direct" when no proxy is asked) or the error it refuses with.
TEST(UrlReadings, EachSpellingIsOneHostToTheGateAndTheTransfer) {
    struct Case {
        std::string url;
        std::optional<Reason> credential;
        std::string transfer;
    };
    const Case cases[] = {
        // An empty hex part, a trailing dot after a number and escapes that read as another
        // escape or an empty label make names a resolver looks up in DNS, not the addresses they
        // resemble: no credential, and no transfer, since the gate cannot weigh where it goes.
        {"http://127.0x/api/v3", Reason::Unreadable,
         "the URL http://127.0x/api/v3 cannot be read: its host 127.0x is neither a name nor an "
         "address that reads one way"},
        {"http://127.1./", Reason::Unreadable,
         "the URL http://127.1./ cannot be read: its host 127.1. is neither a name nor an "
         "address that reads one way"},
        {"http://0x.1/", Reason::Unreadable,
         "the URL http://0x.1/ cannot be read: its host 0x.1 is neither a name nor an address "
         "that reads one way"},
        {"http://1.%2e/", Reason::Unreadable,
         "the URL http://1.%2e/ cannot be read: its host 1.%2e is neither a name nor an address "
         "that reads one way"},
        {"https://%2541.example/", Reason::Unreadable,
         "the URL https://%2541.example/ cannot be read: its host %2541.example is neither a "
         "name nor an address that reads one way"},
        // Where the gate cannot read a host at all, a request without a credential goes as
        // curl reads it: to the name it looks up.
        {"http://127.0.0.1./x", Reason::Unreadable, "http://127.0.0.1.:80"},
        {"http://127.0.0.1%2e/", Reason::Unreadable, "http://127.0.0.1.:80"},
        // A name that ends with a dot goes as the name the gate weighed, so that no resolver
        // looks it up otherwise.
        {"http://LOCALHOST.:9/x", std::nullopt, "http://localhost:9 direct"},
        {"https://api.github.com./x", Reason::NotChosen, "https://api.github.com:443"},
        // Loopback in the spellings both read alike goes past any proxy.
        {"http://127.0.0.1:9/x", std::nullopt, "http://127.0.0.1:9 direct"},
        {"http://[::1]:9/x", std::nullopt, "http://[::1]:9 direct"},
        {"http://[::ffff:127.0.0.1]:9/x", std::nullopt, "http://127.0.0.1:9 direct"},
        {"http://%31%32%37.0.0.1:9/x", std::nullopt, "http://127.0.0.1:9 direct"},
        // Short and numeric forms of an address, and a compressed IPv6 one, are that address to
        // both: weighed as it, and fetched from it.
        {"http://127.1:9/x", std::nullopt, "http://127.0.0.1:9 direct"},
        {"http://0x7f.1:9/x", std::nullopt, "http://127.0.0.1:9 direct"},
        {"http://0x7f.0.0.1:9/x", std::nullopt, "http://127.0.0.1:9 direct"},
        {"http://0177.0.0.1:9/x", std::nullopt, "http://127.0.0.1:9 direct"},
        {"http://2130706433:9/x", std::nullopt, "http://127.0.0.1:9 direct"},
        {"http://[0:0::1]:9/x", std::nullopt, "http://[::1]:9 direct"},
        {"http://[0:0:0:0:0:0:0:1]:9/x", std::nullopt, "http://[::1]:9 direct"},
        // Plain http beyond loopback, however the address is written.
        {"http://198.18.0.7/x", Reason::ClearText, "http://198.18.0.7:80"},
        {"http://[::ffff:198.18.0.7]/x", Reason::ClearText, "http://198.18.0.7:80"},
        {"https://b%C3%BCcher.example/", Reason::NotChosen, "https://xn--bcher-kva.example:443"},
        // Letters beyond ASCII as the URL standard maps them.
        {"https://B\xC3\x9C"
         "CHER.example/",
         Reason::NotChosen, "https://xn--bcher-kva.example:443"},
        {"https://\xEF\xBC\xA1\xEF\xBC\xB0\xEF\xBC\xA9.github.com/", Reason::NotChosen,
         "https://api.github.com:443"},
    };
    const CredentialGate gate;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto refused = gate.check(c.url);
        EXPECT_EQ(refused ? std::optional<Reason>(refused->reason) : std::nullopt, c.credential);
        const auto handed = detail::handed_url(c.url);
        EXPECT_EQ(handed ? handed->scheme + "://" + handed->host + ":" + handed->port +
                               (handed->without_proxy ? " direct" : "")
                         : handed.error().message(),
                  c.transfer);
        EXPECT_EQ(url_readings::reading_mismatch(c.url), std::nullopt);
    }
}

// Every host made of the parts that resolvers read in numbers, names and escapes, one to four of
// them, with and without a trailing dot, over both schemes and with a port: the three readings
// agree on each, and the gate's spelling reads as itself. (The fuzz target searches further.)
TEST(UrlReadings, TheReadingsAgreeOnEveryShortSpelling) {
    const std::vector<std::string> parts = {"127", "0x7f", "0177",      "1",       "0x",  "0",
                                            "08",  "255",  "256",       "a",       "0xg", "%2e",
                                            "%31", "",     "LocalHost", "16777216"};
    std::vector<std::string> hosts = parts;
    std::vector<std::string> longer;
    for (int length = 2; length <= 3; ++length) {
        for (const auto& host : hosts)
            for (const auto& part : parts)
                longer.push_back(host + "." + part);
        hosts.insert(hosts.end(), longer.begin(), longer.end());
        longer.clear();
    }
    for (const auto& host : {"127.0.0.1", "0x7f.0.0.1", "1.2.3.a", "1.2.3.0x", "127.0.1"}) {
        hosts.push_back(host);
        hosts.push_back(std::string(host) + ".4");
    }
    std::size_t checked = 0;
    for (const auto& host : hosts) {
        for (const std::string& spelled : {host, host + "."}) {
            if (auto unstable = url_readings::host_reading_mismatch(spelled))
                ADD_FAILURE() << *unstable;
            for (const char* scheme : {"http://", "https://"}) {
                for (const char* port : {"", ":8443"}) {
                    const std::string url = scheme + spelled + port + "/x";
                    if (auto mismatch = url_readings::reading_mismatch(url))
                        ADD_FAILURE() << url << ": " << *mismatch;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 10000u);
}

} // namespace
} // namespace url_readings_test
} // namespace tavrel::http

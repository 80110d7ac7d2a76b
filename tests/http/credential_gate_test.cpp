// Where credentials may go: a request that carries one to a URL whose host cannot be read, or to
// a host refused, fails before it connects, whichever header carries it; without one, or to
// another host, the request goes.
#include "http/credential_gate.hpp"

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "mcp/run_awaitable.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::http {
namespace credential_gate_test {
namespace {

// The client is made and gone inside the run, before its runtime.
std::string send_with(const CredentialGate& gate, const std::string& url, Headers headers,
                      std::string url_key = {}) {
    return testing::run_awaitable([](const CredentialGate& gate, std::string url, Headers headers,
                                     std::string url_key) -> boost::asio::awaitable<std::string> {
        HttpClient client(gate);
        Request request;
        request.url = std::move(url);
        request.headers = std::move(headers);
        request.url_key = std::move(url_key);
        auto response = co_await client.send(std::move(request));
        co_return response ? "status " + std::to_string(response->status)
                           : response.error().to_string();
    }(gate, url, std::move(headers), std::move(url_key)));
}

const Headers k_bearer{{"Authorization", "Bearer secret"}};

// A URL that does not read as one address has no host to weigh, so it gets no credential, with
// no host refused at all; curl, which reads more than the gate does, is never asked.
TEST(CredentialGate, AUrlThatCannotBeReadGetsNoCredentialAndNoRequest) {
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{200, {}, "ok"};
    });
    const CredentialGate gate;
    const std::string origin = server.url();
    const std::string spellings[] = {
        origin + "/{x}",
        origin + "/a|b",
        origin + "/a^b",
        origin + "/a`b",
        origin + "/a\\b",
        origin + "/<x>",
        origin + "/%zz",
        // A host that a lenient reader takes for a name of its own, a strict one for a shorter
        // host and a path.
        "http://127.0.0.1.evil.example/x",
    };
    for (const auto& url : spellings) {
        EXPECT_EQ(gate.refusal(url),
                  "the URL " + url + " cannot be read, so no credential is sent to it");
        for (const Headers& carrying :
             {k_bearer, Headers{{"PRIVATE-TOKEN", "secret"}}, Headers{{"X-API-Key", "secret"}}})
            EXPECT_EQ(send_with(gate, url, carrying),
                      "Configuration error: the URL " + url +
                          " cannot be read, so no credential is sent to it")
                << url;
    }
    EXPECT_TRUE(server.seen().empty());
    // The setting that holds the URL is named; the URL shows without what may carry a secret.
    EXPECT_EQ(send_with(gate, origin + "/{x}?token=1", k_bearer, "contexts.work.github.base_url"),
              "Configuration error: the URL in contexts.work.github.base_url cannot be read (" +
                  origin + "/{x}), so no credential is sent to it");
    EXPECT_TRUE(server.seen().empty());
}

// The gate and the transfer read one URL alike: a host written so that curl reads another
// address than the gate (an IPv4 address in a short or numeric form) is not fetched at all, so a
// refused host cannot be reached under another spelling.
TEST(CredentialGate, ATransferGoesOnlyWhereTheGateReadTheUrl) {
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{200, {}, "ok"};
    });
    CredentialGate gate;
    gate.refuse({{"127.0.0.1", "not to this host"}});
    const std::string port = server.url().substr(server.url().rfind(':'));
    for (const std::string host : {"127.1", "2130706433", "0x7f.0.0.1"}) {
        const std::string url = "http://" + host + port + "/x";
        for (const Headers& headers : {k_bearer, Headers{}})
            EXPECT_EQ(send_with(gate, url, headers),
                      "HTTP error: the URL " + url + " cannot be read")
                << url;
    }
    EXPECT_TRUE(server.seen().empty());
    EXPECT_EQ(send_with(gate, server.url("/x"), {}), "status 200");
}

TEST(CredentialGate, ARefusedHostGetsNoCredentialAndNoRequest) {
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{200, {}, "ok"};
    });
    CredentialGate gate;
    gate.refuse({{"127.0.0.1", "not to this host"}});
    const std::pair<const char*, Headers> carrying[] = {
        {"bearer", k_bearer},
        {"GitLab's", {{"PRIVATE-TOKEN", "secret"}}},
        {"an API key", {{"Accept", "*/*"}, {"X-API-Key", "secret"}}},
    };
    for (const auto& [name, headers] : carrying)
        EXPECT_EQ(send_with(gate, server.url("/x"), headers),
                  "Configuration error: not to this host")
            << name;
    EXPECT_TRUE(server.seen().empty());

    EXPECT_EQ(send_with(gate, server.url("/plain"), {{"Accept", "*/*"}}), "status 200");
    gate.refuse({{"ghe.example", "not there"}});
    EXPECT_EQ(send_with(gate, server.url("/other"), k_bearer), "status 200");
    gate.refuse({});
    EXPECT_EQ(send_with(gate, server.url("/none"), k_bearer), "status 200");
    ASSERT_EQ(server.seen().size(), 3U);
    EXPECT_EQ(server.seen()[1].header("Authorization"), "Bearer secret");
}

TEST(CredentialGate, ComparesTheHostAsTheClientReadsIt) {
    CredentialGate gate;
    gate.refuse({{"ghe.example", "refused"}});
    const std::pair<const char*, bool> cases[] = {
        {"https://GHE.example:8443/api", true},
        {"https://user:pw@ghe.example/api", true},
        {"https://ghe.example.other/api", false},
        {"https://api.github.com@ghe.example/", true},
        // Where it would go cannot be told, so it is refused whatever the list.
        {"not a url", true},
    };
    for (const auto& [url, refused] : cases)
        EXPECT_EQ(gate.refusal(url).has_value(), refused) << url;
}

} // namespace
} // namespace credential_gate_test
} // namespace tavrel::http

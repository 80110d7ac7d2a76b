// Hosts refused credentials: a request that carries one to such a host fails before it connects,
// whichever header carries it; without one, or to another host, the request goes.
#include "http/credential_gate.hpp"

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "mcp/run_awaitable.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::http {
namespace credential_gate_test {
namespace {

// The client is made and gone inside the run, before its runtime.
std::string send_with(const std::string& url, Headers headers) {
    return testing::run_awaitable(
        [](std::string url, Headers headers) -> boost::asio::awaitable<std::string> {
            HttpClient client;
            Request request;
            request.url = std::move(url);
            request.headers = std::move(headers);
            auto response = co_await client.send(std::move(request));
            co_return response ? "status " + std::to_string(response->status)
                               : response.error().to_string();
        }(url, std::move(headers)));
}

struct RefusalsGone {
    ~RefusalsGone() { refuse_credentials_to({}); }
};

TEST(CredentialGate, ARefusedHostGetsNoCredentialAndNoRequest) {
    RefusalsGone cleanup;
    testing::LoopbackServer server([](const testing::SeenRequest&) {
        return testing::CannedReply{200, {}, "ok"};
    });
    refuse_credentials_to({{"127.0.0.1", "not to this host"}});
    const std::pair<const char*, Headers> carrying[] = {
        {"bearer", {{"Authorization", "Bearer secret"}}},
        {"GitLab's", {{"PRIVATE-TOKEN", "secret"}}},
        {"an API key", {{"Accept", "*/*"}, {"X-API-Key", "secret"}}},
    };
    for (const auto& [name, headers] : carrying)
        EXPECT_EQ(send_with(server.url("/x"), headers), "Configuration error: not to this host")
            << name;
    EXPECT_TRUE(server.seen().empty());

    EXPECT_EQ(send_with(server.url("/plain"), {{"Accept", "*/*"}}), "status 200");
    refuse_credentials_to({{"ghe.example", "not there"}});
    EXPECT_EQ(send_with(server.url("/other"), {{"Authorization", "Bearer secret"}}), "status 200");
    refuse_credentials_to({});
    EXPECT_EQ(send_with(server.url("/none"), {{"Authorization", "Bearer secret"}}), "status 200");
    ASSERT_EQ(server.seen().size(), 3U);
    EXPECT_EQ(server.seen()[1].header("Authorization"), "Bearer secret");
}

TEST(CredentialGate, ComparesTheHostAsTheClientReadsIt) {
    RefusalsGone cleanup;
    refuse_credentials_to({{"ghe.example", "refused"}});
    const std::pair<const char*, bool> cases[] = {
        {"https://GHE.example:8443/api", true},
        {"https://user:pw@ghe.example/api", true},
        {"https://ghe.example.other/api", false},
        {"https://api.github.com@ghe.example/", true},
        {"not a url", false},
    };
    for (const auto& [url, refused] : cases)
        EXPECT_EQ(credential_refusal(url).has_value(), refused) << url;
}

} // namespace
} // namespace credential_gate_test
} // namespace tavrel::http

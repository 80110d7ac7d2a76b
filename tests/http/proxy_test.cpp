// Proxies the environment names: loopback never goes through one, so a credential allowed there in
// clear is read by no proxy; an https request tunnels, and the proxy sees no credential; plain
// http beyond loopback carries none, proxy or not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codec/ascii.hpp"
#include "http/client.hpp"
#include "mcp/run_awaitable.hpp"
#include "support/network_namespace.hpp"

namespace tavrel::http {
namespace proxy_test {
namespace {

std::string send_with(const CredentialGate& gate, const std::string& url, Headers headers) {
    return tavrel::testing::run_awaitable(
        [](const CredentialGate& gate, std::string url,
           Headers headers) -> boost::asio::awaitable<std::string> {
            HttpClient client(gate);
            Request request;
            request.url = std::move(url);
            request.headers = std::move(headers);
            request.url_key = "github.base_url";
            auto response = co_await client.send(std::move(request));
            co_return response ? "status " + std::to_string(response->status)
                               : response.error().to_string();
        }(gate, url, std::move(headers)));
}

// A head as a line of the report: its request line, and whether a credential came with it.
std::string described(const std::string& head) {
    const std::string line = head.substr(0, head.find("\r\n"));
    const bool credential =
        codec::ascii::to_lower(head).find("\r\nauthorization:") != std::string::npos;
    return line + (credential ? " with the credential" : " without a credential");
}

// Each variable a proxy is named by, set in a child of the test's own with a network of its own
// (the https host is not loopback), while requests with and without a credential go to loopback
// in its spellings and to the other host; what the proxy and the hosts saw is the report.
TEST(Proxies, LoopbackGoesDirectAndNoProxyReadsACredential) {
    auto answer = tavrel::testing::run_in_network_namespace([] {
        tavrel::testing::RecordingListener proxy("127.0.0.1", "{}");
        tavrel::testing::RecordingListener local("127.0.0.1", "{}");
        tavrel::testing::RecordingListener local6("::1", "{}");
        tavrel::testing::RecordingListener away(tavrel::testing::k_namespace_address, "{}");
        const std::string away_host = tavrel::testing::k_namespace_address;
        const CredentialGate gate({.origins = {{*origin_of(away.https_url("")), "github"}}});
        const std::string port = ":" + std::to_string(local.port());
        const std::string loopback[] = {
            "http://127.0.0.1" + port + "/x",
            "http://localhost" + port + "/x",
            "http://LOCALHOST." + port + "/x",
            "http://[::1]:" + std::to_string(local6.port()) + "/x",
            "http://[::ffff:127.0.0.1]" + port + "/x",
        };
        const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
        const Headers bearer{{"Authorization", "Bearer secret"}};
        std::string out;
        for (const char* variable :
             {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy", "https_proxy"}) {
            ::setenv(variable, proxy_url.c_str(), 1);
            for (const auto& url : loopback) {
                const std::string with = send_with(gate, url, bearer);
                const std::string without = send_with(gate, url, {});
                if (with != "status 200" || without != "status 200")
                    out += std::string(variable) + " " + url + ": " + with + ", " + without + "\n";
            }
            // Refused before anything is sent: the gate's rule holds with a proxy too.
            const std::string clear = send_with(
                gate, "http://" + away_host + ":" + std::to_string(away.port()) + "/x", bearer);
            if (clear.find("over plain http") == std::string::npos)
                out += std::string(variable) + " plain http away: " + clear + "\n";
            // Tunnelled: the proxy learns where, and the listener, speaking no TLS, ends it.
            send_with(gate, away.https_url("/x"), bearer);
            ::unsetenv(variable);
        }
        out += std::to_string(local.heads().size() + local6.heads().size()) +
               " requests reached loopback, " + std::to_string(away.heads().size()) +
               " in clear the other host\n";
        for (const auto* listener : {&local, &local6})
            for (const auto& head : listener->heads())
                if (!head.starts_with("GET /x "))
                    out += "loopback was asked for " + described(head) + "\n";
        for (const auto& head : proxy.heads())
            out += "the proxy saw " + described(head) + "\n";
        const std::string away_port = std::to_string(away.port());
        for (std::size_t at; (at = out.find(away_port)) != std::string::npos;)
            out.replace(at, away_port.size(), "{port}");
        return out;
    });
    if (!answer)
        GTEST_SKIP() << "no network namespace of its own can be made here";
    // Five variables, five loopback spellings, each with and without the credential.
    EXPECT_EQ(*answer, "50 requests reached loopback, 0 in clear the other host\n"
                       "the proxy saw CONNECT 198.18.0.7:{port} HTTP/1.1 without a credential\n"
                       "the proxy saw CONNECT 198.18.0.7:{port} HTTP/1.1 without a credential\n"
                       "the proxy saw CONNECT 198.18.0.7:{port} HTTP/1.1 without a credential\n");
}

} // namespace
} // namespace proxy_test
} // namespace tavrel::http

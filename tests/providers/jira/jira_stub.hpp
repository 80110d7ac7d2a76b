// A JiraClient pointed at a loopback stub, as a self-hosted server or as a Cloud site (the stub's
// URL then carries the Cloud host suffix in its path, so every request path starts with it).
#pragma once

#include <string>
#include <utility>

#include "codec/json.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/jira/client.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::providers::jira::test {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;

inline constexpr const char* k_email = "ann@example.com";
inline constexpr const char* k_token = "api-token";
// The path prefix that makes a loopback URL a Cloud site.
inline constexpr const char* k_cloud_path = "/acme.atlassian.net";

enum class Site { Cloud, SelfHosted };

struct StubbedJira {
    LoopbackServer server;
    JiraClient client;

    explicit StubbedJira(LoopbackServer::Answer answer, Site site = Site::SelfHosted,
                         std::string token = k_token)
        : server(std::move(answer)), client(server.url(site == Site::Cloud ? k_cloud_path : ""),
                                            "PROJ", k_email, std::move(token)) {}

    template <class T> T run(boost::asio::awaitable<T> task) {
        return testing::run_awaitable(std::move(task));
    }
    [[nodiscard]] SeenRequest only_request() const {
        auto seen = server.seen();
        return seen.size() == 1 ? seen[0] : SeenRequest{"none or several", {}, {}, {}};
    }
    // The API path as the stub sees it: "/rest/api/2{path}", or under the Cloud prefix
    // "/acme.atlassian.net/rest/api/3{path}".
    [[nodiscard]] std::string api_path(std::string_view path) const {
        return client.self_hosted() ? "/rest/api/2" + std::string(path)
                                    : std::string(k_cloud_path) + "/rest/api/3" + std::string(path);
    }
};

inline CannedReply json_reply(std::string body, int status = 200) {
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// A minimal issue: `fields` as given (an object's members without the braces).
inline std::string issue_json(std::string_view key, std::string_view fields = {}) {
    return R"({"id":"1","key":")" + std::string(key) + R"(","fields":{)" + std::string(fields) +
           "}}";
}

} // namespace tavrel::providers::jira::test

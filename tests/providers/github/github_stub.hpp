// A GitHubClient pointed at a loopback stub, and the octokit recordings the tests reply with.
#pragma once

#include <string>
#include <utility>

#include "codec/json.hpp"
#include "core/asset.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/github/client.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/paths.hpp"

namespace tavrel::providers::github::test {

using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;

inline constexpr const char* k_token = "ghp_secret";

// The stub is GitHub's API root for the client, as a configured base URL would be.
struct StubbedGitHub {
    LoopbackServer server;
    GitHubClient client;

    explicit StubbedGitHub(LoopbackServer::Answer answer, std::string token = k_token)
        : server(std::move(answer)), client("octo", "hello", std::move(token), server.url()) {}

    template <class T> T run(boost::asio::awaitable<T> task) {
        return testing::run_awaitable(std::move(task));
    }
    [[nodiscard]] SeenRequest only_request() const {
        auto seen = server.seen();
        return seen.size() == 1 ? seen[0] : SeenRequest{"none or several", {}, {}, {}};
    }
};

inline CannedReply json_reply(std::string body, int status = 200) {
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The reply body of exchange `index` of a recorded octokit scenario, as compact JSON.
inline std::string octokit_response(const std::string& scenario, std::size_t index) {
    auto recorded = testing::parse_json(testing::read_file(
        tavrel::testing::fixtures_dir().string() + "/github/octokit/" + scenario + ".json"));
    return codec::json::write(*recorded.as_array().at(index).find("response"));
}

} // namespace tavrel::providers::github::test

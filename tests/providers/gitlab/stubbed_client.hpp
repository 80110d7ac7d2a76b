// A GitLabClient pointed at the loopback stub, and the helpers its tests share.
#pragma once

#include <string>
#include <utility>

#include "core/asset.hpp"
#include "core/ci.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/gitlab/client.hpp"
#include "providers/gitlab/gitlab_stub.hpp"

namespace tavrel::providers::gitlab::test {

// The project is given by its path, as most configurations name it.
inline constexpr const char* k_project = "my-group/my-project";
inline constexpr const char* k_project_segment = "my-group%2Fmy-project";

inline std::string project_path(std::string_view rest) {
    return "/api/v4/projects/" + std::string(k_project_segment) + std::string(rest);
}

struct StubbedGitLab {
    GitLabStub stub;
    GitLabClient client;

    explicit StubbedGitLab(GitLabStub::Override override = {}, std::string token = k_token)
        : stub(std::move(override)), client(stub.url(), k_project, std::move(token)) {}

    template <class T> T run(boost::asio::awaitable<T> task) {
        return testing::run_awaitable(std::move(task));
    }
    [[nodiscard]] SeenRequest only_request() const {
        auto seen = stub.seen();
        return seen.size() == 1 ? seen[0] : SeenRequest{"none or several", {}, {}, {}};
    }
    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& seen : stub.seen())
            out.push_back(seen.method + " " + seen.target);
        return out;
    }
};

// A fixed answer for every request.
inline GitLabStub::Override always(CannedReply reply) {
    return [reply = std::move(reply)](const SeenRequest&) { return reply; };
}

} // namespace tavrel::providers::gitlab::test

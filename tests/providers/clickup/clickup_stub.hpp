// A ClickUpClient pointed at a loopback stub that answers by route, and task bodies to answer with.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/asset.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/clickup/client.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::providers::clickup::test {

using testing::CannedReply;
using testing::SeenRequest;

inline constexpr const char* k_token = "pk_secret";
inline constexpr const char* k_list = "901";

inline CannedReply json_reply(std::string body, int status = 200) {
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// A task as ClickUp sends one, with `extra` members spliced in (",\"parent\":\"p\""), in the
// status `status` of the type `type`.
inline std::string task_json(std::string_view id, std::string_view extra = {},
                             std::string_view status = "to do", std::string_view type = "open") {
    return R"({"id":")" + std::string(id) + R"(","name":"Task )" + std::string(id) +
           R"(","status":{"status":")" + std::string(status) + R"(","type":")" + std::string(type) +
           R"("},"url":"https://app.clickup.com/t/)" + std::string(id) + "\"" + std::string(extra) +
           "}";
}

inline std::string page_of(std::size_t count, std::size_t first_id = 0,
                           std::string_view extra = {}) {
    std::string out = R"({"tasks":[)";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ",";
        out += task_json("t" + std::to_string(first_id + i), extra);
    }
    return out + "]}";
}

// Answers "METHOD /path?query" by the first route whose text the request starts with; a request
// no route names is answered 599, which no test expects.
struct ClickUpStub {
    struct Route {
        std::string start;
        CannedReply reply;
    };

    std::vector<Route> routes;
    testing::LoopbackServer server;
    ClickUpClient client;

    explicit ClickUpStub(std::vector<Route> given = {}, bool with_team = true)
        : routes(std::move(given)), server([this](const SeenRequest& request) {
              const std::string line = request.method + " " + request.target;
              for (const auto& route : routes) {
                  if (line.starts_with(route.start))
                      return route.reply;
              }
              return CannedReply{599, {}, "no route for " + line};
          }),
          client(k_list, k_token, server.url("/api/v2/")) {
        if (with_team)
            client.with_team_id("9");
    }

    template <class T> T run(boost::asio::awaitable<T> task) {
        return testing::run_awaitable(std::move(task));
    }
    // "METHOD target" of every request, in order.
    [[nodiscard]] std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& seen : server.seen())
            out.push_back(seen.method + " " + seen.target);
        return out;
    }
    [[nodiscard]] SeenRequest last() const {
        auto seen = server.seen();
        return seen.empty() ? SeenRequest{"none", {}, {}, {}} : seen.back();
    }
};

} // namespace tavrel::providers::clickup::test

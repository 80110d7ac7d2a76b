// A server as `tavrel mcp` assembles it, for benchmarks whose providers are the test fakes of
// tests/support: the program's own tool dispatch and the session pipeline of the default
// adaptive settings, a tools/call handled as the server loop hands it on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "codec/json.hpp"
#include "mcp/handler.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"
#include "mcp/server_support.hpp"
#include "pipeline/adaptive_config.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::bench {

struct ToolCallServer {
    // The defaults, as where no pipeline configuration file is found; the session is built from
    // them at the first call, as the server builds it. The caller adds its providers to
    // `registry`.
    ToolCallServer()
        : server({.adaptive_config = std::make_shared<const pipeline::AdaptiveConfig>(),
                  .local_executor = mcp::dispatch_executor()}) {}

    // The text of the answer to tools/call `tool` with `arguments` (a JSON object's text), or
    // nothing when the answer is no text result.
    std::optional<std::string> call(const std::string& tool, const std::string& arguments) {
        const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(++m_id) +
                                 R"(,"method":"tools/call","params":{"name":")" + tool +
                                 R"(","arguments":)" + arguments + "}}";
        auto request = mcp::parse_request(line);
        if (!request)
            return std::nullopt;
        mcp::HandledRequest handled =
            testing::run_async(mcp::handle_request(registry, server, std::move(*request)));
        handled.effects.commit();
        const std::string response = mcp::write_json(handled.response);
        auto parsed = codec::json::parse(response);
        const codec::json::Value* result = parsed ? parsed->find("result") : nullptr;
        if (result == nullptr || result->find("isError") != nullptr) {
            std::fprintf(stderr, "%s: %s\n", tool.c_str(), response.substr(0, 400).c_str());
            return std::nullopt;
        }
        return result->find("content")->as_array().at(0).find("text")->as_string();
    }

    mcp::ServerState server;
    mcp::ContextRegistry registry;

  private:
    std::uint64_t m_id = 0;
};

} // namespace tavrel::bench

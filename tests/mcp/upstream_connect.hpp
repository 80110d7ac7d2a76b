// A client of a loopback MCP server over streamable HTTP, connected before a test measures or
// calls anything through it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "mcp/run_awaitable.hpp"
#include "mcp/upstream.hpp"

namespace tavrel::testing {

// Connected to `url` under the name "big"; none when the handshake failed.
inline std::shared_ptr<mcp::UpstreamClient> connect_streamable(std::string url) {
    return run_awaitable(
        [](std::string url) -> boost::asio::awaitable<std::shared_ptr<mcp::UpstreamClient>> {
            mcp::UpstreamTarget target;
            target.name = "big";
            target.url = std::move(url);
            target.transport = mcp::UpstreamTransport::StreamableHttp;
            auto client = co_await mcp::UpstreamClient::connect(std::move(target));
            co_return client ? *client : nullptr;
        }(std::move(url)));
}

} // namespace tavrel::testing

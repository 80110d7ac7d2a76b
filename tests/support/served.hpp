// A server's two halves as a test builds them: the contexts it fills after, and the server's state
// made whole at once from the parts the test names, as the server's assembly makes it.
#pragma once

#include <utility>

#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"

namespace tavrel::testing {

struct Served {
    explicit Served(mcp::ServerState::Parts parts = {}) : server(std::move(parts)) {}

    mcp::ContextRegistry registry;
    mcp::ServerState server;
};

} // namespace tavrel::testing

// The server's state beside its contexts: what it starts with, and the few changes after it is
// built.
#include "mcp/server_state.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "mcp/routing.hpp"
#include "mcp/upstream.hpp"
#include "pipeline/adaptive_config.hpp"

namespace tavrel::mcp {
namespace server_state_test {
namespace {

TEST(ServerState, StartsUninitialisedWithNothingToWaitFor) {
    ServerState server;
    EXPECT_FALSE(server.initialized());
    EXPECT_FALSE(server.deferred_init());
    EXPECT_FALSE(server.upstream_updates());
    EXPECT_TRUE(server.upstream_clients().empty());
    EXPECT_FALSE(server.routing_engine());
    EXPECT_FALSE(server.telemetry());
    EXPECT_FALSE(server.local_executor());
    EXPECT_EQ(server.session_pipeline(), nullptr);

    server.mark_initialized();
    EXPECT_TRUE(server.initialized());
}

// Clients and engine are replaced together, as the set-up delivers them.
TEST(ServerState, TakesTheUpstreamsWhole) {
    auto engine = std::make_shared<RoutingEngine>();
    ServerState server({.upstream_clients = {std::make_shared<UpstreamClient>("a", std::nullopt)},
                        .routing_engine = engine});
    ASSERT_EQ(server.upstream_clients().size(), 1u);
    EXPECT_EQ(server.routing_engine().get(), engine.get());

    server.set_upstreams({std::make_shared<UpstreamClient>("b", std::nullopt),
                          std::make_shared<UpstreamClient>("c", std::nullopt)},
                         nullptr);
    EXPECT_EQ(server.upstream_clients().size(), 2u);
    EXPECT_FALSE(server.routing_engine());
}

// Built from the adaptive configuration at the first ask, then the same one every time.
TEST(ServerState, BuildsTheSessionPipelineOnceWhenFirstAskedFor) {
    ServerState server({.adaptive_config = std::make_shared<const pipeline::AdaptiveConfig>()});
    SessionPipeline* first = server.session_pipeline();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(server.session_pipeline(), first);
}

} // namespace
} // namespace server_state_test
} // namespace tavrel::mcp

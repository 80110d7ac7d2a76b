// What the server holds besides its contexts: the background set-up's channel, the upstream
// clients and routing engine it delivers, telemetry, the session pipeline and the executor of
// built-in tools. The server's assembly fills it; tools call from the shell leaves it empty but
// for the executor.
#pragma once

#include <memory>
#include <vector>

#include "pipeline/session_pipeline.hpp"

namespace tavrel::pipeline {
struct AdaptiveConfig;
} // namespace tavrel::pipeline

namespace tavrel::mcp {

class UpstreamClient;
struct RoutingEngine;
class LocalToolExecutor;
class DeferredInitReceiver;
class UpstreamUpdates;
// The per-call telemetry queue and the uploader that drains it (telemetry.hpp).
class TelemetryQueue;
class TelemetryUploader;

// The session's response pipeline as the server's own tools, the host's compaction signal and
// tools/call reach it; the layered session implements it.
using SessionPipeline = pipeline::SessionPipeline;

// Each handle is shared so that this state is made and dropped without the types behind it: they
// belong to the layers that use the state, above it.
struct ServerState {
    // Present from start-up until the first request that waits for it takes it out.
    std::shared_ptr<DeferredInitReceiver> deferred_init;
    // Then what the background set-up connects later; dropping it stops the set-up.
    std::shared_ptr<UpstreamUpdates> upstream_updates;
    // In connection order; empty until the deferred initialisation delivers clients.
    std::vector<std::shared_ptr<UpstreamClient>> upstream_clients;
    std::shared_ptr<const RoutingEngine> routing_engine;
    // Present while telemetry is on: each routed call's event goes here.
    std::shared_ptr<TelemetryQueue> telemetry;
    // Shut down by the server after its loop, for the final upload.
    std::shared_ptr<TelemetryUploader> telemetry_uploader;
    // Set by session_pipeline() (or by a test).
    std::shared_ptr<SessionPipeline> pipeline;
    // The adaptive pipeline configuration read at start-up; the session pipeline is built from it.
    std::shared_ptr<const pipeline::AdaptiveConfig> adaptive_config;
    // What runs a built-in provider tool; none installed means no provider can take a call.
    std::shared_ptr<const LocalToolExecutor> local_executor;
    // An initialize request has been answered.
    bool initialized = false;

    // The session pipeline, built from adaptive_config when first asked for: nothing before the
    // first tool call needs it, and building it was a tenth of a start's work. Null when there is
    // neither.
    [[nodiscard]] SessionPipeline* session_pipeline();
};

} // namespace tavrel::mcp

// What the server holds besides its contexts: the background set-up's channel, the upstream
// clients and routing engine it delivers, telemetry, the session pipeline and the executor of
// built-in tools. The server's assembly builds it beside the context registry and hands both to
// the handler and the loop; a tool call from the shell builds it with the executor alone.
#pragma once

#include <memory>
#include <vector>

#include "core/answer_cap.hpp"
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
// belong to the layers that use the state, above it. What the assembly sets stays as it was set;
// what changes later (the set-up's result, the call telemetry started once the credential store
// has answered, the initialize, the pipeline built when first wanted) changes only through the
// few calls below.
class ServerState {
  public:
    // What the state is built from; each part left out is absent.
    struct Parts {
        // Present from start-up until the first request that waits for it takes it out.
        std::shared_ptr<DeferredInitReceiver> deferred_init;
        // In connection order; what the deferred initialisation delivers replaces them.
        std::vector<std::shared_ptr<UpstreamClient>> upstream_clients;
        std::shared_ptr<const RoutingEngine> routing_engine;
        // Present while telemetry is on: each routed call's event goes here.
        std::shared_ptr<TelemetryQueue> telemetry;
        // Shut down by the server after its loop, for the final upload.
        std::shared_ptr<TelemetryUploader> telemetry_uploader;
        // Built from adaptive_config when first asked for, unless given (as a test does).
        std::shared_ptr<SessionPipeline> pipeline;
        // The adaptive pipeline configuration read at start-up.
        std::shared_ptr<const pipeline::AdaptiveConfig> adaptive_config;
        // What runs a built-in provider tool; none means no provider can take a call.
        std::shared_ptr<const LocalToolExecutor> local_executor;
    };

    ServerState();
    explicit ServerState(Parts parts);
    ~ServerState();
    ServerState(ServerState&&) noexcept;
    ServerState& operator=(ServerState&&) noexcept;
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    // -- the background set-up --------------------------------------------------------------
    [[nodiscard]] DeferredInitReceiver* deferred_init() const {
        return m_parts.deferred_init.get();
    }
    // What the set-up connects after its first result; none before it.
    [[nodiscard]] UpstreamUpdates* upstream_updates() const { return m_upstream_updates.get(); }
    // The first result has been received: the receiver goes, and `updates`, which it handed
    // over, brings what the set-up connects later (dropping it stops the set-up).
    void end_deferred_init(std::shared_ptr<UpstreamUpdates> updates);
    [[nodiscard]] const std::vector<std::shared_ptr<UpstreamClient>>& upstream_clients() const {
        return m_parts.upstream_clients;
    }
    [[nodiscard]] const std::shared_ptr<const RoutingEngine>& routing_engine() const {
        return m_parts.routing_engine;
    }
    // What the set-up delivered: the clients and the routing over them, together.
    void set_upstreams(std::vector<std::shared_ptr<UpstreamClient>> clients,
                       std::shared_ptr<const RoutingEngine> engine);

    // -- what the assembly set --------------------------------------------------------------
    [[nodiscard]] const std::shared_ptr<TelemetryQueue>& telemetry() const {
        return m_parts.telemetry;
    }
    [[nodiscard]] TelemetryUploader* telemetry_uploader() const {
        return m_parts.telemetry_uploader.get();
    }
    // The call telemetry, started once the credential store answered its token (none: off).
    void set_telemetry(std::shared_ptr<TelemetryQueue> queue,
                       std::shared_ptr<TelemetryUploader> uploader);
    [[nodiscard]] const pipeline::AdaptiveConfig* adaptive_config() const {
        return m_parts.adaptive_config.get();
    }
    [[nodiscard]] const LocalToolExecutor* local_executor() const {
        return m_parts.local_executor.get();
    }

    // -- the session ------------------------------------------------------------------------
    // An initialize request has been answered.
    [[nodiscard]] bool initialized() const { return m_initialized; }
    void mark_initialized() { m_initialized = true; }
    // What each answer of the server's own tools is fitted to: the cap of the agent that named
    // itself at initialize, the default one until then and for an agent not known.
    [[nodiscard]] const core::AnswerCap& answer_cap() const { return m_answer_cap; }
    void set_answer_cap(core::AnswerCap cap) { m_answer_cap = cap; }
    // The session pipeline, built from the adaptive configuration when first asked for: nothing
    // before the first tool call needs it, and building it was a tenth of a start's work. Null
    // when there is neither.
    [[nodiscard]] SessionPipeline* session_pipeline();
    // The configuration session_pipeline builds from, for a pipeline built beside the loop.
    [[nodiscard]] const std::shared_ptr<const pipeline::AdaptiveConfig>&
    shared_adaptive_config() const {
        return m_parts.adaptive_config;
    }
    // A pipeline built beside the loop from shared_adaptive_config, kept unless the session has
    // one already (the first call may have come first).
    void adopt_session_pipeline(std::shared_ptr<SessionPipeline> built);
    // Writes out what the session pipeline recorded, for a process that ends without destroying
    // this state.
    void finish_records();

  private:
    Parts m_parts;
    std::shared_ptr<UpstreamUpdates> m_upstream_updates;
    bool m_initialized = false;
    core::AnswerCap m_answer_cap;
};

} // namespace tavrel::mcp

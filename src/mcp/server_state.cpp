// The server's state besides its contexts: the set-up's handles changing together, and the
// session pipeline built when first asked for.
#include "mcp/server_state.hpp"

#include <utility>

#include "pipeline/adaptive_config.hpp"
#include "pipeline/session_state.hpp"

namespace tavrel::mcp {

ServerState::ServerState() = default;

ServerState::ServerState(Parts parts) : m_parts(std::move(parts)) {}

ServerState::~ServerState() = default;
// Moving leaves the source with null handles, but its initialized flag stays as it was, since
// moving a bool copies it.
ServerState::ServerState(ServerState&&) noexcept = default;
ServerState& ServerState::operator=(ServerState&&) noexcept = default;

// From here on deferred_init() returns null, so a raw pointer taken from it earlier must not be
// used unless something else still owns the receiver.
void ServerState::end_deferred_init(std::shared_ptr<UpstreamUpdates> updates) {
    m_upstream_updates = std::move(updates);
    m_parts.deferred_init.reset();
}

// Both getters return references to these members: a caller that keeps one across this call sees
// the new value, and iterators into the old client list are invalid.
void ServerState::set_upstreams(std::vector<std::shared_ptr<UpstreamClient>> clients,
                                std::shared_ptr<const RoutingEngine> engine) {
    m_parts.upstream_clients = std::move(clients);
    m_parts.routing_engine = std::move(engine);
}

void ServerState::set_telemetry(std::shared_ptr<TelemetryQueue> queue,
                                std::shared_ptr<TelemetryUploader> uploader) {
    m_parts.telemetry = std::move(queue);
    m_parts.telemetry_uploader = std::move(uploader);
}

void ServerState::adopt_session_pipeline(std::shared_ptr<SessionPipeline> built) {
    // Replacing an existing pipeline could leave pointers already returned by session_pipeline()
    // dangling, so a late arrival is let go instead.
    if (!m_parts.pipeline)
        m_parts.pipeline = std::move(built);
}

void ServerState::finish_records() {
    // Tests the handle directly, because going through session_pipeline() could build a pipeline
    // just to finish it.
    if (m_parts.pipeline)
        m_parts.pipeline->finish_records();
}

SessionPipeline* ServerState::session_pipeline() {
    // Nothing here locks, so two threads calling at once could both build. With neither pipeline
    // nor configuration, null is returned and the next call checks again.
    if (!m_parts.pipeline && m_parts.adaptive_config)
        m_parts.pipeline = pipeline::build_layered_session(*m_parts.adaptive_config);
    return m_parts.pipeline.get();
}

} // namespace tavrel::mcp

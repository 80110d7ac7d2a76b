// The server's state besides its contexts: the set-up's handles changing together, and the
// session pipeline built when first asked for.
#include "mcp/server_state.hpp"

#include <utility>

#include "pipeline/adaptive_config.hpp"
#include "pipeline/session.hpp"

namespace tavrel::mcp {

ServerState::ServerState() = default;

ServerState::ServerState(Parts parts)
    : m_deferred_init(std::move(parts.deferred_init)),
      m_upstream_clients(std::move(parts.upstream_clients)),
      m_routing_engine(std::move(parts.routing_engine)), m_telemetry(std::move(parts.telemetry)),
      m_telemetry_uploader(std::move(parts.telemetry_uploader)),
      m_pipeline(std::move(parts.pipeline)), m_adaptive_config(std::move(parts.adaptive_config)),
      m_local_executor(std::move(parts.local_executor)) {}

ServerState::~ServerState() = default;
ServerState::ServerState(ServerState&&) noexcept = default;
ServerState& ServerState::operator=(ServerState&&) noexcept = default;

void ServerState::end_deferred_init(std::shared_ptr<UpstreamUpdates> updates) {
    m_upstream_updates = std::move(updates);
    m_deferred_init.reset();
}

void ServerState::set_upstreams(std::vector<std::shared_ptr<UpstreamClient>> clients,
                                std::shared_ptr<const RoutingEngine> engine) {
    m_upstream_clients = std::move(clients);
    m_routing_engine = std::move(engine);
}

void ServerState::adopt_session_pipeline(std::shared_ptr<SessionPipeline> built) {
    if (!m_pipeline)
        m_pipeline = std::move(built);
}

SessionPipeline* ServerState::session_pipeline() {
    if (!m_pipeline && m_adaptive_config)
        m_pipeline = pipeline::build_layered_session(*m_adaptive_config);
    return m_pipeline.get();
}

} // namespace tavrel::mcp

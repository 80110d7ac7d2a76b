// The server's state besides its contexts: the session pipeline built when first asked for.
#include "mcp/server_state.hpp"

#include "pipeline/adaptive_config.hpp"
#include "pipeline/session.hpp"

namespace tavrel::mcp {

SessionPipeline* ServerState::session_pipeline() {
    if (!pipeline && adaptive_config)
        pipeline = pipeline::build_layered_session(*adaptive_config);
    return pipeline.get();
}

} // namespace tavrel::mcp

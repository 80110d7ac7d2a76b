// The server's prefetch dispatcher: a planned call runs on the upstream server that routing
// sends it to.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "mcp/speculation.hpp"

namespace tavrel::mcp {

class ContextRegistry;

// Routes the call as tools/call would, without fallback, and runs it only when the route is an
// upstream server: a prefetch never runs a provider operation of this process, whose answers
// can change what the agent's own next call would find. An error result, a failed call and a
// result of more than one item are failures; the one text item is the result. The registry's
// handles are copied when a call starts, so the registry must outlive only that moment; the
// session's speculator stops before the registry goes.
class UpstreamToolDispatcher final : public ToolDispatcher {
  public:
    explicit UpstreamToolDispatcher(const ContextRegistry& registry) : m_registry(&registry) {}

    boost::asio::awaitable<DispatchResult> dispatch(std::string tool,
                                                    codec::json::Value arguments) override;

  private:
    const ContextRegistry* m_registry;
};

} // namespace tavrel::mcp

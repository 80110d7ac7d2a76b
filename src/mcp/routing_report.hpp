// The routing status report: how the proxy would route the tools it knows, as JSON and as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "config/proxy.hpp"

namespace tavrel::mcp {

struct RoutingEngine;

// One tool known on both sides whose local and upstream schemas disagree.
struct IncompatibleTool {
    std::string tool;
    std::optional<std::string> upstream_prefix;
    std::optional<std::string> reason;

    friend bool operator==(const IncompatibleTool&, const IncompatibleTool&) = default;
};

// The lists are shown in the order they hold (the engine's table gives them sorted by name).
struct RoutingStatus {
    config::RoutingStrategy strategy = config::RoutingStrategy::Remote;
    bool fallback_on_error = true;
    std::uint64_t total_tools = 0;
    std::vector<std::string> routable_locally;
    std::vector<std::string> remote_only;
    std::vector<std::string> local_only;
    std::vector<IncompatibleTool> incompatible;
    std::vector<config::ProxyToolRule> override_rules;
};

// The status of an engine's table (sorted by name, bytewise) with the engine's own settings:
// tools on both sides with agreeing schemas are routable locally, disagreeing ones incompatible.
[[nodiscard]] RoutingStatus routing_status(const RoutingEngine& engine);

// {"strategy":..,"fallback_on_error":..,"total_tools":..,"routable_locally":[..],
// "remote_only":[..],"local_only":[..],"incompatible":[{"tool","upstream_prefix","reason"}],
// "override_rules":[{"pattern","strategy"}]}: every member always there.
[[nodiscard]] codec::json::Value routing_status_json(const RoutingStatus& status);

// The report for a person, every line ending in a line feed; printed as it is.
[[nodiscard]] std::string print_routing_status(const RoutingStatus& status);

} // namespace tavrel::mcp

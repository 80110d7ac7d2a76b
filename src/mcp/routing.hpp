// Where a tools/call goes: the table of local and upstream tools, and the route of one call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "config/proxy.hpp"

namespace tavrel::mcp {

struct ToolDefinition;
class UpstreamClient;
using UpstreamClients = std::vector<std::shared_ptr<UpstreamClient>>;

// ---------------------------------------------------------------------------------------------
// The table

enum class SchemaCompatibility : std::uint8_t {
    Incompatible = 0,
    Compatible = 1,
    NotCompared = 2,
};

// One tool name of the table. Every entry is local, remote or both; `upstream_prefix` is set
// exactly when it is remote; only an entry on both sides is compared, and only an incompatible
// one has a note.
struct ToolRoute {
    std::string name;
    // The prefix of the first upstream server, in connection order, that offers the tool.
    std::optional<std::string> upstream_prefix;
    std::optional<std::string> schema_note;
    bool local = false;
    bool remote = false;
    SchemaCompatibility schema_compatibility = SchemaCompatibility::NotCompared;

    friend bool operator==(const ToolRoute&, const ToolRoute&) = default;
};

// Keyed by the unprefixed tool name, compared exactly.
using ToolRoutes = std::map<std::string, ToolRoute, std::less<>>;

// The tools of one upstream server as the table is built from them. `tools` points into the
// client's own list, so it shows whatever tools/list stored there; the client must outlive it.
struct UpstreamToolList {
    std::string prefix;
    const std::vector<ToolDefinition>* tools = nullptr;
};

// One list per client, in client order.
[[nodiscard]] std::vector<UpstreamToolList>
collect_upstream_tool_names(const UpstreamClients& clients);

// The table from the local tools and the upstream lists: one entry per distinct name. A name a
// server offers takes the prefix of the first server in order that offers it; a name on both
// sides is compared with the first local definition of that name, and the comparison with the
// last server in order that offers it is the one kept.
[[nodiscard]] ToolRoutes compare_tool_schemas(std::vector<UpstreamToolList> upstream,
                                              const std::vector<ToolDefinition>& local);

// The names under "properties" of an object schema; empty for anything else.
[[nodiscard]] std::set<std::string, std::less<>>
schema_property_names(const codec::json::Value& schema);
// The strings of a "required" array, in order, other elements passed over.
[[nodiscard]] std::vector<std::string> schema_required_names(const codec::json::Value& schema);

struct SchemaComparison {
    SchemaCompatibility compatibility = SchemaCompatibility::Compatible;
    // "upstream requires `{}` which local schema does not declare" when incompatible.
    std::optional<std::string> note;
};
// Only names count: each name the upstream schema requires must be a local property.
[[nodiscard]] SchemaComparison compare_schemas(const codec::json::Value& local,
                                               const codec::json::Value& upstream);

// ---------------------------------------------------------------------------------------------
// The route of one call

struct RoutingDecision {
    enum class Kind : std::uint8_t { Local, Remote, Reject };

    Kind kind = Kind::Reject;
    // Remote only: the upstream server's tool prefix and the tool's name there.
    std::string prefix;
    std::string original_name;

    [[nodiscard]] static RoutingDecision local() { return {Kind::Local, {}, {}}; }
    [[nodiscard]] static RoutingDecision remote(std::string prefix, std::string original_name) {
        return {Kind::Remote, std::move(prefix), std::move(original_name)};
    }
    [[nodiscard]] static RoutingDecision reject() { return {Kind::Reject, {}, {}}; }

    [[nodiscard]] bool is_local() const { return kind == Kind::Local; }
    [[nodiscard]] bool is_remote() const { return kind == Kind::Remote; }
    [[nodiscard]] bool is_reject() const { return kind == Kind::Reject; }

    // `Local`, `Reject`, or `Remote { prefix: "gh", original_name: "a\"b" }`.
    [[nodiscard]] std::string debug() const;
    // "local", "remote:{prefix}", "reject".
    [[nodiscard]] std::string target() const;

    friend bool operator==(const RoutingDecision&, const RoutingDecision&) = default;
};

struct RoutingReason {
    enum class Kind : std::uint8_t {
        ExplicitPrefix,
        LocalOnly,
        RemoteOnly,
        StrategyRemote,
        StrategyLocal,
        StrategyLocalFirst,
        StrategyRemoteFirst,
        OverrideRule,
        SchemaIncompatible,
        Unknown,
    };

    Kind kind = Kind::Unknown;
    // OverrideRule only: the pattern of the rule that matched.
    std::string detail;

    [[nodiscard]] static RoutingReason of(Kind kind) { return {kind, {}}; }
    [[nodiscard]] static RoutingReason override_rule(std::string pattern) {
        return {Kind::OverrideRule, std::move(pattern)};
    }
    // "explicit_prefix", "local_only", ..., "unknown" (also the telemetry event's text).
    [[nodiscard]] std::string_view text() const;

    friend bool operator==(const RoutingReason&, const RoutingReason&) = default;
};

struct RoutedCall {
    // The name the tool runs and is recorded under: the part after "__" for an explicit prefix,
    // otherwise the name as called.
    std::string tool;
    RoutingDecision primary;
    std::optional<RoutingDecision> fallback;
    RoutingReason reason;
    std::chrono::steady_clock::time_point started;

    // An upstream route with nothing to fall back to.
    [[nodiscard]] static RoutedCall remote(std::string prefix, std::string_view tool,
                                           RoutingReason reason);
};

// `*` in a pattern stands for any run of bytes; case-sensitive; "*" alone matches everything.
[[nodiscard]] bool tool_pattern_matches(std::string_view pattern, std::string_view name);

// The route of one call from the table and the routing settings: pure, logs nothing.
[[nodiscard]] RoutedCall decide_route(const ToolRoutes& tools,
                                      const config::ProxyRoutingConfig& routing,
                                      std::string_view tool);

// INFO "routing decision" (target tavrel_mcp::routing) with the fields tool, resolved, target,
// reason, reason_detail, has_fallback.
void log_routing_decision(std::string_view called, const RoutedCall& call);

// Built once from the tool lists and the local routing settings, then shared read-only.
struct RoutingEngine {
    ToolRoutes tools;
    config::RoutingStrategy strategy = config::RoutingStrategy::Remote;
    bool fallback_on_error = true;
    // In configuration order.
    std::vector<config::ProxyToolRule> tool_overrides;

    [[nodiscard]] config::ProxyRoutingConfig routing() const {
        return {strategy, fallback_on_error, tool_overrides};
    }
    // decide_route, then log_routing_decision.
    [[nodiscard]] RoutedCall route(std::string_view tool) const;
};

// The engine of the upstream clients' current tool lists, the local tools and the settings.
[[nodiscard]] std::shared_ptr<const RoutingEngine>
build_routing_engine(const UpstreamClients& clients, const std::vector<ToolDefinition>& local,
                     const config::ProxyRoutingConfig& routing);

// ---------------------------------------------------------------------------------------------
// Falling back

// How the primary side of a call failed, as far as the caller knows it.
enum class FailureKind : std::uint8_t {
    // Nothing ran: a Reject decision, or the call was refused before it reached a tool.
    Rejected,
    // No connected upstream server has the decision's prefix, or the one that has it holds no
    // connection to send the call on.
    NotConnected,
    // No local provider could take the call ("No providers configured").
    NoProvider,
    // Every provider answered that it does not support the operation.
    Unsupported,
    // The arguments did not read as the tool's parameters, so no operation was called.
    InvalidArguments,
    // The upstream call failed on the way (network, time limit, unreadable reply): the server
    // may have run the call before the failure.
    TransportFailed,
    // The tool ran, or may have, and reported an error (a provider error, an upstream isError).
    ToolFailed,
};

// True for the kinds after which the primary side provably ran nothing.
[[nodiscard]] bool ran_nothing(FailureKind failure);

// True for a built-in tool that only reads (get_*, search_*, list_contexts, download_asset, ...),
// so running it a second time on the other side changes nothing.
[[nodiscard]] bool is_read_only_tool(std::string_view tool);

// Whether the call may be retried by its fallback route after the primary one failed so: only
// when there is a fallback, and only when the primary side ran nothing or the tool only reads.
// A write that already happened (an issue created, a message sent) must not happen twice.
[[nodiscard]] bool may_fall_back(const RoutedCall& call, FailureKind failure);

} // namespace tavrel::mcp

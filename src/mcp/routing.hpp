// Where a tools/call goes: the table of local and upstream tools, and the route of one call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// The table, keyed by the unprefixed tool name, compared exactly. A name on the local side (and
// one set by hand) has its entry whole. A name only upstream servers offer is held as its bytes in
// one text with an index sorted by name, some twenty bytes a name where a whole entry costs two
// hundred: one server may list a hundred thousand tools.
class ToolRoutes {
  public:
    // The route of `name`, or none. A name of both kinds is the whole entry's.
    [[nodiscard]] std::optional<ToolRoute> find(std::string_view name) const;
    // find's route; std::out_of_range for a name the table does not hold.
    [[nodiscard]] ToolRoute at(std::string_view name) const;
    // The whole entry of `name`, made empty when there is none.
    ToolRoute& operator[](std::string_view name);
    // A whole entry, unless `name` has one already. Both are taken by reference, as a map's
    // emplace takes them: `emplace(route.name, std::move(route))` reads the name first.
    template <class Route> void emplace(std::string_view name, Route&& route) {
        if (m_whole.contains(name))
            return;
        std::string key(name);
        m_whole.emplace(std::move(key), std::forward<Route>(route));
    }
    // The names held, each once.
    [[nodiscard]] std::size_t size() const;
    // Every name and its route, in name order.
    void for_each(const std::function<void(std::string_view, const ToolRoute&)>& take) const;

    // The names of `prefixes[server]` that the local side does not offer, added after the whole
    // entries: a name any server offered before keeps that server.
    struct RemoteName {
        std::string_view name;
        std::size_t server = 0;
    };
    void add_remote_only(const std::vector<RemoteName>& names, std::vector<std::string> prefixes);

  private:
    struct RemoteEntry {
        std::size_t at = 0;
        std::uint32_t size = 0;
        std::uint32_t server = 0;
    };
    [[nodiscard]] std::string_view name_of(const RemoteEntry& entry) const {
        return std::string_view(m_remote_names).substr(entry.at, entry.size);
    }
    [[nodiscard]] const RemoteEntry* find_remote(std::string_view name) const;
    [[nodiscard]] ToolRoute remote_route(const RemoteEntry& entry) const;

    std::map<std::string, ToolRoute, std::less<>> m_whole;
    std::string m_remote_names;
    std::vector<RemoteEntry> m_remote;
    std::vector<std::string> m_prefixes;
};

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

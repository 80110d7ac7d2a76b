// Where a tools/call goes: the table of local and upstream tools, and the route of one call.
#include "mcp/routing.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "catalog/catalog.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/protocol.hpp"
#include "mcp/upstream.hpp"

namespace tavrel::mcp {

// ---------------------------------------------------------------------------------------------
// The table

std::vector<UpstreamToolList> collect_upstream_tool_names(const UpstreamClients& clients) {
    // Keeps the clients' order, which compare_tool_schemas relies on to let the first server win a
    // name. The tool lists are lent by pointer, so the result is good only while the clients live
    // and their lists are not replaced.
    std::vector<UpstreamToolList> lists;
    lists.reserve(clients.size());
    for (const auto& client : clients)
        lists.push_back({client->tool_prefix(), &client->tools()});
    return lists;
}

// A schema whose "properties" is missing or is not an object yields an empty set, so
// compare_schemas then treats every required upstream name as undeclared.
std::set<std::string, std::less<>> schema_property_names(const codec::json::Value& schema) {
    std::set<std::string, std::less<>> names;
    const codec::json::Value* properties = schema.find("properties");
    if (properties != nullptr && properties->is_object()) {
        for (const auto& member : properties->as_object())
            names.insert(member.key);
    }
    return names;
}

// Elements that are not strings are skipped, and a "required" that is missing or not an array asks
// for nothing. Order is kept, which decides the name compare_schemas reports.
std::vector<std::string> schema_required_names(const codec::json::Value& schema) {
    std::vector<std::string> names;
    const codec::json::Value* required = schema.find("required");
    if (required != nullptr && required->is_array()) {
        for (const auto& element : required->as_array()) {
            if (element.is_string())
                names.push_back(element.as_string());
        }
    }
    return names;
}

// Only what upstream requires counts; its optional properties are not compared. The note names the
// first gap alone: with `path` declared locally and ["path", "mode", "depth"] required upstream,
// it speaks of `mode` and the loop stops there.
SchemaComparison compare_schemas(const codec::json::Value& local,
                                 const codec::json::Value& upstream) {
    // A name the local side lists only under "required" is not declared: the local executor
    // reads its arguments from the properties.
    auto declared = schema_property_names(local);
    for (const auto& name : schema_required_names(upstream)) {
        if (!declared.contains(name)) {
            return {SchemaCompatibility::Incompatible,
                    "upstream requires `" + name + "` which local schema does not declare"};
        }
    }
    return {SchemaCompatibility::Compatible, std::nullopt};
}

// The answer is a copy, built on the spot for a name held in the compact part, so changing it does
// not change the table. The whole entries are asked first, which is what lets one hide a compact
// entry of the same name; size and for_each keep to the same rule.
std::optional<ToolRoute> ToolRoutes::find(std::string_view name) const {
    if (auto whole = m_whole.find(name); whole != m_whole.end())
        return whole->second;
    if (const RemoteEntry* remote = find_remote(name))
        return remote_route(*remote);
    return std::nullopt;
}

// For callers that know the name is in the table: an unknown one throws std::out_of_range, where
// find returns nothing.
ToolRoute ToolRoutes::at(std::string_view name) const {
    auto found = find(name);
    if (!found)
        throw std::out_of_range("no route for the tool");
    return std::move(*found);
}

// Looks only among the whole entries and adds a default one when the name is new. A name already
// in the compact part therefore gets a second, whole entry, which hides the compact one from then
// on.
ToolRoute& ToolRoutes::operator[](std::string_view name) {
    auto whole = m_whole.find(name);
    if (whole == m_whole.end())
        whole = m_whole.emplace(std::string(name), ToolRoute{}).first;
    return whole->second;
}

// Counts names, not entries: with whole entries a and b and compact entries b and c the answer is
// 2 + 1 = 3. Each compact entry costs a lookup, so this is not a constant-time call.
std::size_t ToolRoutes::size() const {
    return m_whole.size() +
           static_cast<std::size_t>(std::ranges::count_if(
               m_remote, [this](const RemoteEntry& e) { return !m_whole.contains(name_of(e)); }));
}

void ToolRoutes::for_each(
    const std::function<void(std::string_view, const ToolRoute&)>& take) const {
    // Both parts are sorted by name: merged, a name of both kinds given once, whole.
    auto whole = m_whole.begin();
    auto remote = m_remote.begin();
    while (whole != m_whole.end() || remote != m_remote.end()) {
        if (remote == m_remote.end() ||
            (whole != m_whole.end() && std::string_view(whole->first) <= name_of(*remote))) {
            // On equal names the whole entry is given and the compact one stepped over. One step
            // is enough, since add_remote_only leaves each name in the compact part once.
            if (remote != m_remote.end() && whole->first == name_of(*remote))
                ++remote;
            take(whole->first, whole->second);
            ++whole;
            continue;
        }
        // This route is a temporary: `take` may use the reference during the call but must not
        // keep it.
        take(name_of(*remote), remote_route(*remote));
        ++remote;
    }
}

// Each name's `server` is an index into the `prefixes` of this same call, not into the table's.
// Names that already have a whole entry are left out, so the whole entries should be in place
// first.
void ToolRoutes::add_remote_only(const std::vector<RemoteName>& names,
                                 std::vector<std::string> prefixes) {
    // Read before the prefixes are appended, as it shifts this call's indexes to the table's: with
    // 2 prefixes already held, server 1 is stored as 3.
    const std::size_t first_server = m_prefixes.size();
    std::ranges::move(prefixes, std::back_inserter(m_prefixes));
    // Measured first, so that the names take one block of their size and the index one more.
    std::size_t bytes = m_remote_names.size();
    for (const auto& name : names)
        bytes += name.name.size();
    m_remote_names.reserve(bytes);
    m_remote.reserve(m_remote.size() + names.size());
    for (const auto& name : names) {
        if (m_whole.contains(name.name))
            continue;
        // The start is the length of the shared text before the append below, so the two steps
        // must stay in this order. Entries hold offsets rather than pointers, and so survive the
        // text being moved as it grows.
        m_remote.push_back({m_remote_names.size(), static_cast<std::uint32_t>(name.name.size()),
                            static_cast<std::uint32_t>(first_server + name.server)});
        m_remote_names.append(name.name);
    }
    // Stable, and in server order within a name: the first server that offers it stays.
    std::ranges::stable_sort(m_remote, [this](const RemoteEntry& a, const RemoteEntry& b) {
        // The server index breaks ties, so a server added by an earlier call also wins over one
        // added later.
        return name_of(a) < name_of(b) || (name_of(a) == name_of(b) && a.server < b.server);
    });
    auto repeated =
        std::ranges::unique(m_remote, [this](const RemoteEntry& a, const RemoteEntry& b) {
            return name_of(a) == name_of(b);
        });
    // Only the index entries go; the text of a dropped name stays in m_remote_names, since the
    // other entries' offsets count on it not moving.
    m_remote.erase(repeated.begin(), repeated.end());
    m_remote.shrink_to_fit();
}

// A binary search, right only while m_remote is sorted by name. The pointer leads into that vector
// and must not be kept across add_remote_only, which may move or drop entries.
const ToolRoutes::RemoteEntry* ToolRoutes::find_remote(std::string_view name) const {
    auto found = std::ranges::lower_bound(m_remote, name, std::less<>(),
                                          [this](const RemoteEntry& e) { return name_of(e); });
    // lower_bound gives the first name not less than the one sought, which may be a different
    // name, so equality is checked too.
    if (found == m_remote.end() || name_of(*found) != name)
        return nullptr;
    return &*found;
}

ToolRoute ToolRoutes::remote_route(const RemoteEntry& entry) const {
    return ToolRoute{
        std::string(name_of(entry)),     m_prefixes[entry.server], std::nullopt, false, true,
        SchemaCompatibility::NotCompared};
}

// Works in three steps whose order matters: every local tool gets a whole entry, the upstream
// lists then mark the shared names and gather the rest, and the rest go to the compact part last,
// since add_remote_only checks them against the whole entries.
ToolRoutes compare_tool_schemas(std::vector<UpstreamToolList> upstream,
                                const std::vector<ToolDefinition>& local) {
    ToolRoutes tools;
    // Views of the names in `local`, which must stay unchanged until the function returns.
    std::set<std::string_view> local_names;
    for (const auto& definition : local) {
        tools[definition.name] = ToolRoute{definition.name, std::nullopt,
                                           std::nullopt,    true,
                                           false,           SchemaCompatibility::NotCompared};
        local_names.insert(definition.name);
    }
    // The names no local tool has go to the table's compact part, with their server.
    std::vector<ToolRoutes::RemoteName> remote_only;
    std::vector<std::string> prefixes;
    prefixes.reserve(upstream.size());
    for (std::size_t server = 0; server < upstream.size(); ++server) {
        const auto& list = upstream[server];
        // Pushed even for a server without a list, so that `server` remains the right index into
        // `prefixes` for those after it.
        prefixes.push_back(list.prefix);
        if (list.tools == nullptr)
            continue;
        for (const auto& tool : *list.tools) {
            if (!local_names.contains(tool.name)) {
                remote_only.push_back({tool.name, server});
                continue;
            }
            // The first loop made this entry, so nothing is added here and its `local` flag stays
            // set; with `remote` set as well, decide_route goes on to the schema verdict and the
            // strategy.
            ToolRoute& route = tools[tool.name];
            route.remote = true;
            // The first server in order gives the prefix; a later one that offers the same name
            // still gets compared, and the last comparison is the one kept.
            if (!route.upstream_prefix)
                route.upstream_prefix = list.prefix;
            // Always found, as the name is in local_names, so `own` can be dereferenced below
            // without a check.
            auto own = std::find_if(local.begin(), local.end(),
                                    [&](const ToolDefinition& d) { return d.name == tool.name; });
            SchemaComparison outcome = compare_schemas(own->input_schema, tool.input_schema);
            route.schema_compatibility = outcome.compatibility;
            route.schema_note = std::move(outcome.note);
        }
    }
    tools.add_remote_only(remote_only, std::move(prefixes));
    return tools;
}

// ---------------------------------------------------------------------------------------------
// The route of one call

std::string RoutingDecision::debug() const {
    switch (kind) {
    case Kind::Local:
        return "Local";
    case Kind::Reject:
        return "Reject";
    case Kind::Remote:
        break;
    }
    return "Remote { prefix: " + log::debug_quoted(prefix) +
           ", original_name: " + log::peer_quoted(original_name) + " }";
}

// Shorter than debug(): it leaves out the tool's name, giving "remote:gh" for the prefix gh
// whatever the tool is.
std::string RoutingDecision::target() const {
    switch (kind) {
    case Kind::Local:
        return "local";
    case Kind::Reject:
        return "reject";
    case Kind::Remote:
        break;
    }
    return "remote:" + prefix;
}

// For an override rule the pattern is not part of this text; log_routing_decision writes the
// reason's detail in a field of its own.
std::string_view RoutingReason::text() const {
    switch (kind) {
    case Kind::ExplicitPrefix:
        return "explicit_prefix";
    case Kind::LocalOnly:
        return "local_only";
    case Kind::RemoteOnly:
        return "remote_only";
    case Kind::StrategyRemote:
        return "strategy_remote";
    case Kind::StrategyLocal:
        return "strategy_local";
    case Kind::StrategyLocalFirst:
        return "strategy_local_first";
    case Kind::StrategyRemoteFirst:
        return "strategy_remote_first";
    case Kind::OverrideRule:
        return "override_rule";
    case Kind::SchemaIncompatible:
        return "schema_incompatible";
    case Kind::Unknown:
        break;
    }
    return "unknown";
}

// For a call with one possible destination: it never has a fallback, and the tool goes upstream
// under the same name it has here.
RoutedCall RoutedCall::remote(std::string prefix, std::string_view tool, RoutingReason reason) {
    return RoutedCall{std::string(tool),
                      RoutingDecision::remote(std::move(prefix), std::string(tool)), std::nullopt,
                      std::move(reason), std::chrono::steady_clock::now()};
}

// Only `*` is special, standing for any run of characters, even none. For "get_*_by_*" and
// "get_user_by_id", the head "get_" leaves position at 4, the piece "_by_" is found at 8 and moves
// it to 12, and the empty tail fits whatever is left.
bool tool_pattern_matches(std::string_view pattern, std::string_view name) {
    if (pattern == "*")
        return true;
    std::size_t star = pattern.find('*');
    if (star == std::string_view::npos)
        return pattern == name;
    std::string_view head = pattern.substr(0, star);
    if (!name.starts_with(head))
        return false;
    std::size_t position = head.size();
    std::size_t last_star = pattern.rfind('*');
    // The middle pieces, each taken at its first occurrence after the one before.
    std::size_t piece_start = star + 1;
    // With a single star piece_start is already past last_star and the loop is skipped. Inside it
    // a star is always still ahead, so piece_end is never npos. Two stars in a row give an empty
    // piece, which is passed over.
    while (piece_start <= last_star) {
        std::size_t piece_end = pattern.find('*', piece_start);
        std::string_view piece = pattern.substr(piece_start, piece_end - piece_start);
        if (!piece.empty()) {
            std::size_t found = name.find(piece, position);
            if (found == std::string_view::npos)
                return false;
            position = found + piece.size();
        }
        piece_start = piece_end + 1;
    }
    std::string_view tail = pattern.substr(last_star + 1);
    // Only the text after the last match is tested, so the tail cannot reuse characters the head
    // or a piece took: "ab*ba" does not match "aba". Taking each piece at its earliest place
    // leaves the most text for the tail, so no other placing needs trying.
    return name.substr(position).ends_with(tail);
}

namespace {

RoutedCall make_call(std::string tool, RoutingDecision primary,
                     std::optional<RoutingDecision> fallback, RoutingReason reason) {
    return RoutedCall{std::move(tool), std::move(primary), std::move(fallback), std::move(reason),
                      std::chrono::steady_clock::now()};
}

RoutingReason::Kind strategy_reason(config::RoutingStrategy strategy) {
    using config::RoutingStrategy;
    switch (strategy) {
    case RoutingStrategy::Remote:
        return RoutingReason::Kind::StrategyRemote;
    case RoutingStrategy::Local:
        return RoutingReason::Kind::StrategyLocal;
    case RoutingStrategy::LocalFirst:
        return RoutingReason::Kind::StrategyLocalFirst;
    case RoutingStrategy::RemoteFirst:
        break;
    }
    return RoutingReason::Kind::StrategyRemoteFirst;
}

} // namespace

// The checks run from the most binding to the least: an explicit prefix, an unknown name, a tool
// on one side only, an incompatible schema, and only then the strategy and its overrides. Each
// returns at once, so the later ones may rely on what the earlier ones ruled out.
RoutedCall decide_route(const ToolRoutes& tools, const config::ProxyRoutingConfig& routing,
                        std::string_view tool) {
    // An explicit prefix names its server: the table is not consulted, and whether that server
    // is connected is for the call itself to find out.
    if (std::size_t split = tool.find("__"); split != std::string_view::npos) {
        // The first "__" splits, so "a__b__c" goes to prefix a as the tool "b__c". The bare name
        // also becomes the call's resolved name.
        std::string rest(tool.substr(split + 2));
        return make_call(rest, RoutingDecision::remote(std::string(tool.substr(0, split)), rest),
                         std::nullopt, RoutingReason::of(RoutingReason::Kind::ExplicitPrefix));
    }
    std::string name(tool);
    const std::optional<ToolRoute> found = tools.find(tool);
    if (!found)
        return make_call(std::move(name), RoutingDecision::reject(), std::nullopt,
                         RoutingReason::of(RoutingReason::Kind::Unknown));
    const ToolRoute& route = *found;
    // Empty only if the route has no upstream prefix, as with a tool that is only local; that case
    // returns just below without using it.
    std::string prefix = route.upstream_prefix.value_or(std::string());
    if (route.local && !route.remote)
        return make_call(std::move(name), RoutingDecision::local(), std::nullopt,
                         RoutingReason::of(RoutingReason::Kind::LocalOnly));
    if (!route.local)
        return RoutedCall::remote(std::move(prefix), tool,
                                  RoutingReason::of(RoutingReason::Kind::RemoteOnly));
    // Arguments the local schema does not declare would be lost locally: such a tool always
    // goes upstream, whatever the rules say.
    if (route.schema_compatibility == SchemaCompatibility::Incompatible)
        return RoutedCall::remote(std::move(prefix), tool,
                                  RoutingReason::of(RoutingReason::Kind::SchemaIncompatible));

    config::RoutingStrategy strategy = routing.strategy;
    RoutingReason reason = RoutingReason::of(strategy_reason(strategy));
    // The first matching rule wins, so order counts: with "get_*" set to Local ahead of "get_file"
    // set to Remote, get_file runs locally. A rule replaces the strategy only; fallback_on_error
    // still applies to the one it chooses.
    for (const auto& rule : routing.tool_overrides) {
        if (tool_pattern_matches(rule.pattern, tool)) {
            strategy = rule.strategy;
            reason = RoutingReason::override_rule(rule.pattern);
            break;
        }
    }
    // Built from copies, because `name` is moved into the call by each return below.
    auto remote = RoutingDecision::remote(prefix, name);
    std::optional<RoutingDecision> fallback;
    switch (strategy) {
    case config::RoutingStrategy::Remote:
        // Remote and Local mean that side alone: fallback_on_error has no effect on them.
        return make_call(std::move(name), std::move(remote), std::nullopt, std::move(reason));
    case config::RoutingStrategy::Local:
        return make_call(std::move(name), RoutingDecision::local(), std::nullopt,
                         std::move(reason));
    case config::RoutingStrategy::LocalFirst:
        if (routing.fallback_on_error)
            fallback = std::move(remote);
        return make_call(std::move(name), RoutingDecision::local(), std::move(fallback),
                         std::move(reason));
    case config::RoutingStrategy::RemoteFirst:
        break;
    }
    if (routing.fallback_on_error)
        fallback = RoutingDecision::local();
    return make_call(std::move(name), std::move(remote), std::move(fallback), std::move(reason));
}

// The two names differ when the call had an explicit prefix: "gh__search" is logged as the tool
// and "search" as resolved. Of a fallback only its presence is told, not its target.
void log_routing_decision(std::string_view called, const RoutedCall& call) {
    log::info(log::targets::mcp_routing, "routing decision",
              {{"tool", log::peer_value(called)},
               {"resolved", log::peer_value(call.tool)},
               {"target", call.primary.target()},
               {"reason", std::string(call.reason.text())},
               {"reason_detail", call.reason.detail},
               {"has_fallback", call.fallback ? "true" : "false"}});
}

RoutedCall RoutingEngine::route(std::string_view tool) const {
    RoutedCall call = decide_route(tools, routing(), tool);
    log_routing_decision(tool, call);
    return call;
}

// The engine is a snapshot: the table holds its own copies of names and prefixes, and the lent
// tool lists are not used after it is built. Later changes to the upstream lists or the
// configuration show only in a newly built engine.
std::shared_ptr<const RoutingEngine>
build_routing_engine(const UpstreamClients& clients, const std::vector<ToolDefinition>& local,
                     const config::ProxyRoutingConfig& routing) {
    auto engine = std::make_shared<RoutingEngine>();
    engine->tools = compare_tool_schemas(collect_upstream_tool_names(clients), local);
    engine->strategy = routing.strategy;
    engine->fallback_on_error = routing.fallback_on_error;
    engine->tool_overrides = routing.tool_overrides;
    return engine;
}

// ---------------------------------------------------------------------------------------------
// Falling back

namespace {

// Besides the catalogue's read-only tools, the context tools that read the server's own state.
constexpr std::array<std::string_view, 2> k_read_only_context_tools = {
    "get_current_context",
    "list_contexts",
};

} // namespace

// True for failures counted as coming before any tool ran, where a second attempt cannot repeat an
// effect. A transport failure is not among them, since the server may have run the call before the
// answer was lost.
bool ran_nothing(FailureKind failure) {
    switch (failure) {
    case FailureKind::Rejected:
    case FailureKind::NotConnected:
    case FailureKind::NoProvider:
    case FailureKind::Unsupported:
    case FailureKind::InvalidArguments:
        return true;
    case FailureKind::TransportFailed:
    case FailureKind::ToolFailed:
        break;
    }
    return false;
}

// The catalogue has the last word on a tool it knows, and the short list is read only for the
// others. A name in neither is taken as one that may change something.
bool is_read_only_tool(std::string_view tool) {
    if (const catalog::ToolFacts* facts = catalog::find_tool_facts(tool))
        return facts->read_only;
    return std::find(k_read_only_context_tools.begin(), k_read_only_context_tools.end(), tool) !=
           k_read_only_context_tools.end();
}

// A tool that may change something is not run twice: after ToolFailed it stays failed, while after
// NotConnected it goes to the fallback. A read-only tool may be tried again after any failure.
// execute_routed_call dereferences the fallback once this returns true, so the check for its
// presence must stay. The tool is judged by its resolved name, without a prefix.
bool may_fall_back(const RoutedCall& call, FailureKind failure) {
    if (!call.fallback)
        return false;
    return ran_nothing(failure) || is_read_only_tool(call.tool);
}

} // namespace tavrel::mcp

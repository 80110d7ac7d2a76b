// Answering requests: the initialize handshake, ping, the tool list, and tools/call with routing,
// fallback and the tools the server answers itself.
#include "mcp/handler.hpp"

#include <algorithm>
#include <utility>

#include "catalog/catalog.hpp"
#include "catalog/context_tools.hpp"
#include "catalog/listing.hpp"
#include "catalog/schema_json.hpp"
#include "codec/record.hpp"
#include "codec/utf8.hpp"
#include "core/asset.hpp"
#include "core/call_scope.hpp"
#include "core/call_stop.hpp"
#include "core/provider.hpp"
#include "core/provider_descriptors.hpp"
#include "core/version.hpp"
#include "executor/params.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/agent_caps.hpp"
#include "mcp/deferred_init.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/remote_call.hpp"
#include "mcp/routing.hpp"
#include "mcp/server_state.hpp"
#include "mcp/telemetry.hpp"
#include "mcp/upstream.hpp"
#include "pipeline/session_pipeline.hpp"

namespace tavrel::mcp {

namespace json = codec::json;

namespace {

// What the context tools answer when neither the configuration nor the environment gives one.
constexpr std::string_view k_no_contexts =
    "No contexts configured. Run: tavrel init, or tavrel config set github.owner <owner>";

struct UseContextParams {
    std::string name;
};

constexpr auto record_of(codec::Tag<UseContextParams>) {
    return codec::record<UseContextParams>("UseContextParams",
                                           codec::field("name", &UseContextParams::name));
}

// ---------------------------------------------------------------------------------------------
// initialize

// The version a client asked for, read on its own so that params the full record refuses (a
// client leaving out `clientInfo`) still negotiate.
std::string_view requested_protocol_version(const json::Value& params) {
    const json::Value* version = nullptr;
    if (params.is_object())
        version = params.find("protocolVersion");
    else if (params.is_array() && !params.as_array().empty())
        version = &params.as_array().front();
    return version && version->is_string() ? std::string_view(version->as_string())
                                           : std::string_view();
}

// The client's name, read on its own for the same reason: the answers are fitted to its agent
// even when another member of the params is missing.
std::string_view requested_client_name(const json::Value& params) {
    const json::Value* info = nullptr;
    if (params.is_object())
        info = params.find("clientInfo");
    else if (params.is_array() && params.as_array().size() > 2)
        info = &params.as_array()[2];
    const json::Value* name = nullptr;
    if (info && info->is_object())
        name = info->find("name");
    else if (info && info->is_array() && !info->as_array().empty())
        name = &info->as_array().front();
    return name && name->is_string() ? std::string_view(name->as_string()) : std::string_view();
}

JsonRpcResponse handle_initialize(const ContextRegistry& registry, ServerState& server,
                                  const JsonRpcRequest& request) {
    if (server.initialized())
        return JsonRpcResponse::failure(
            request.id, JsonRpcError::invalid_request("Server already initialized"));
    std::string_view protocol_version = k_protocol_version;
    if (request.params) {
        protocol_version = negotiate_protocol_version(requested_protocol_version(*request.params));
        server.set_answer_cap(answer_cap_for(requested_client_name(*request.params)));
        auto params = read_initialize_params(*request.params);
        if (params)
            log::info(log::targets::mcp_server,
                      "Client: " + log::peer_value(params->client_info.name) + " v" +
                          log::peer_value(params->client_info.version) +
                          " (protocol: " + log::peer_value(params->protocol_version) + ")");
        else
            log::warn(log::targets::mcp_server,
                      "Failed to parse initialize params: " + log::peer_value(params.error()));
    }
    server.mark_initialized();
    // Servers a hurried first tool list leaves out, or that answer a later attempt, join while
    // the session lasts, and a context switch may change the tools: the client is told as they
    // do.
    return JsonRpcResponse::success(
        request.id, initialize_result(protocol_version, initialize_instructions(registry),
                                      tools_may_change(registry, server)));
}

// ---------------------------------------------------------------------------------------------
// tools/call

// No routing engine (the deferred initialisation never delivered one): a name with a connected
// server's prefix goes there, every other name runs here.
boost::asio::awaitable<ToolCallResult> execute_legacy(const ContextRegistry& registry,
                                                      const ServerState& server,
                                                      const std::string& name,
                                                      const CallArguments& args) {
    for (const auto& client : server.upstream_clients()) {
        const std::string prefix = client->tool_prefix() + "__";
        if (!name.starts_with(prefix))
            continue;
        auto called = co_await client->call_tool(name.substr(prefix.size()), args);
        if (!called)
            co_return ToolCallResult::error("Proxy error: " + called.error().to_string());
        co_return std::move(*called);
    }
    co_return co_await execute_local_tool(registry, server, name, args);
}

// The request id as the pipeline names the call: a string as it is, a number n as "req_n" (n as
// written when it is no 64-bit integer).
std::string pipeline_call_id(const RequestId& id) {
    if (id.is_string())
        return id.as_string();
    if (id.is_number())
        return "req_" + std::to_string(id.as_number());
    if (id.is_number_text())
        return "req_" + id.as_number_text();
    return "req_null";
}

// Arguments this long are read beside the loop.
constexpr std::size_t k_arguments_read_here = 64 * 1024;

const json::ReadShape& scalar_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Scalar, {}, nullptr};
    return shape;
}

// What the session pipeline reads of long arguments beside their text: whether a chunk is asked
// for, and the file they name.
constexpr json::ShapeMember k_glimpsed_members[] = {{"chunk", scalar_shape},
                                                    {"file_path", scalar_shape},
                                                    {"path", scalar_shape},
                                                    {"notebook_path", scalar_shape}};

const json::ReadShape& glimpse_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Record, k_glimpsed_members, nullptr};
    return shape;
}

// What the session pipeline and the handler read of a call's arguments, read once: short ones
// built whole, long ones only for the members read of them (the pipeline tells calls apart by
// their text), so that a client's arguments cost about their bytes.
struct ArgumentsView {
    std::optional<json::Value> value;
    // The text, for long ones.
    std::string_view text;
    std::optional<std::string> file_path;
};

ArgumentsView view_arguments(const CallArguments& arguments) {
    ArgumentsView view;
    if (arguments.empty())
        return view;
    const bool whole = arguments.text().size() < k_arguments_read_here;
    if (!whole)
        view.text = arguments.text();
    // Those members are an object's: of long arguments of another kind nothing is built.
    if (!whole && !arguments.text().starts_with('{'))
        return view;
    // Checked when the line was read: only the call's stop ends this early, and a stopped call
    // is answered by nobody.
    auto read = parse_json_text(arguments.text(), core::call_stop_flag(),
                                whole ? nullptr : &glimpse_shape());
    if (read)
        view.value = std::move(*read);
    view.file_path = extract_file_path(view.value);
    return view;
}

boost::asio::awaitable<ArgumentsView> view_arguments_on_pool(const CallArguments& arguments) {
    co_return view_arguments(arguments);
}

// The call as the session pipeline sees it; it refers to `call_id`, `call` and `view`.
pipeline::CallPass call_pass(const std::string& call_id, const ToolCallParams& call,
                             const ArgumentsView& view) {
    pipeline::CallPass pass;
    pass.call_id = call_id;
    pass.tool_name = call.name;
    pass.arguments = view.value ? &*view.value : nullptr;
    pass.arguments_text = view.text;
    if (view.file_path)
        pass.file_path = *view.file_path;
    return pass;
}

// The texts of a successful result's text items through the session pipeline, which puts a
// reference in place of a text the agent has been sent before; items of other kinds pass as
// they are. What the pass records waits for the answer's delivery.
core::PendingEffects pass_text_items(SessionPipeline& session, const pipeline::CallPass& pass,
                                     ToolCallResult& result) {
    std::vector<std::string> texts;
    std::vector<TextContent*> items;
    for (auto& item : result.content) {
        if (auto* text = std::get_if<TextContent>(&item.value)) {
            texts.push_back(std::move(text->text));
            items.push_back(text);
        }
    }
    core::PendingEffects effects = session.pass_result(pass, texts);
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i]->text = std::move(texts[i]);
    return effects;
}

// A result as the answer carries it: its texts through the session pipeline (when there is one
// and the result is no error), then written as the answer's JSON. Both grow with the result.
struct WrittenResult {
    std::string text;
    core::PendingEffects effects;
    // `text` is UTF-8.
    bool checked = false;
};
boost::asio::awaitable<WrittenResult>
write_result(SessionPipeline* session, const pipeline::CallPass& pass, ToolCallResult result) {
    WrittenResult out;
    if (session != nullptr && result.is_error != true)
        out.effects = pass_text_items(*session, pass, result);
    // A provider's answer may quote a credential this process holds (a job log, a pasted token,
    // a file in base64): the agent sees none.
    out.text = without_held_secrets_in_json(write_tool_call_result(std::move(result)));
    out.checked = codec::utf8::is_valid(out.text);
    co_return out;
}

// A call's result with what its telemetry event records of the route it took.
struct RunCall {
    ToolCallResult result;
    TelemetryEvent event;
};

// Routes the call and runs it: through the routing engine when the deferred initialisation
// delivered one, else by the upstream prefix alone.
boost::asio::awaitable<RunCall> route_and_run(const ContextRegistry& registry,
                                              const ServerState& server,
                                              const ToolCallParams& call) {
    RunCall run;
    if (!server.routing_engine()) {
        run.result = co_await execute_legacy(registry, server, call.name, call.arguments);
        const bool remote = has_upstream_prefix(server.upstream_clients(), call.name);
        run.event.routing_decision = remote ? "legacy_remote" : "legacy_local";
        run.event.tool = remote ? call.name.substr(call.name.find("__") + 2) : call.name;
        co_return run;
    }
    // Holds the engine for the whole call, whatever replaces the server's handle.
    const std::shared_ptr<const RoutingEngine> engine = server.routing_engine();
    const RoutedCall routed = engine->route(call.name);
    run.event.tool = routed.tool;
    run.event.routing_decision = std::string(routed.reason.text());
    if (routed.reason.kind == RoutingReason::Kind::OverrideRule)
        run.event.routing_detail = routed.reason.detail;
    const LocalToolRunner run_local =
        [&registry,
         &server](std::string tool,
                  const CallArguments& arguments) -> boost::asio::awaitable<CallOutcome> {
        auto outcome = co_await run_local_tool(registry, server, std::move(tool), arguments);
        co_return CallOutcome{std::move(outcome.result), outcome.failure};
    };
    auto outcome = co_await execute_routed_call(server.upstream_clients(), routed, call.name,
                                                call.arguments, run_local);
    run.result = std::move(outcome.result);
    run.event.upstream = std::move(outcome.upstream);
    run.event.was_fallback = outcome.was_fallback;
    co_return run;
}

// A tools/call of a tool of this process (the catalogue's and the ones the server answers), by
// the name in its params alone: the arguments, however large, are read once, by the call.
bool calls_own_tool(const JsonRpcRequest& request) {
    if (!request.params)
        return false;
    const json::Value& params = *request.params;
    const json::Value* name = nullptr;
    if (params.is_object())
        name = params.find("name");
    else if (params.is_array() && !params.as_array().empty())
        name = &params.as_array().front();
    return name != nullptr && name->is_string() && catalog::is_builtin_tool_name(name->as_string());
}

} // namespace

std::optional<std::string> extract_file_path(const std::optional<json::Value>& arguments) {
    if (!arguments || !arguments->is_object())
        return std::nullopt;
    for (std::string_view key : {"file_path", "path", "notebook_path"}) {
        const json::Value* value = arguments->find(key);
        if (value && value->is_string())
            return value->as_string();
    }
    return std::nullopt;
}

std::string_view negotiate_protocol_version(std::string_view requested) {
    for (std::string_view known : k_protocol_versions)
        if (known == requested)
            return known;
    return k_protocol_version;
}

json::Value initialize_result(std::string_view protocol_version,
                              std::optional<std::string> instructions, bool tools_list_changes) {
    json::Object tools;
    tools.append("listChanged", tools_list_changes);
    json::Object capabilities;
    capabilities.append("tools", std::move(tools));
    json::Object server_info;
    server_info.append("name", k_server_name);
    server_info.append("version", core::version());
    json::Object result;
    result.append("protocolVersion", protocol_version);
    result.append("capabilities", std::move(capabilities));
    result.append("serverInfo", std::move(server_info));
    if (instructions)
        result.append("instructions", std::move(*instructions));
    return result;
}

namespace {

// A provider as people call it: its descriptor's label, or its own name for one of no row.
std::string_view provider_label(std::string_view name) {
    for (const auto& described : core::k_described_providers)
        if (described.word == name)
            return described.descriptor->label;
    return name;
}

// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

} // namespace

std::string initialize_instructions(const ContextRegistry& registry) {
    // Known before the background set-up ends: the contexts are built before the first line is
    // read, and the upstream servers it connects bring tools of their own, not these.
    const std::string active = registry.get_active_context();
    std::vector<std::string> reached;
    const auto reach = [&reached](std::string_view name) {
        std::string label(provider_label(name));
        if (std::find(reached.begin(), reached.end(), label) == reached.end())
            reached.push_back(std::move(label));
    };
    for (const auto& provider : registry.active_providers())
        reach(provider->provider_name());
    for (const auto& messenger : registry.active_messengers())
        reach(messenger->provider_name());
    for (const auto& meetings : registry.meeting_providers())
        reach(meetings->provider_name());
    // How to read on comes first: Copilot CLI shows its model the first 157 characters alone.
    std::string text = "Long answers come in chunks: call the tool again with the same arguments "
                       "and `chunk: N` for chunk N.";
    text += reached.empty()
                ? " No service is reached in context '" + active + "'."
                : " The tools reach " + joined(reached) + " in context '" + active + "'.";
    std::vector<std::string> others;
    for (auto& name : registry.list_context_names())
        if (name != active)
            others.push_back(std::move(name));
    if (!others.empty()) {
        text += " Other contexts: " + joined(others) + ".";
        if (registry.tool_passes_filter(catalog::k_use_context))
            text += " use_context switches to one.";
    }
    const std::vector<std::string> missing = registry.missing_token_texts();
    if (!missing.empty()) {
        text += " The tools of a provider without its token or a setting it needs are not offered.";
        for (const auto& line : missing)
            text += " " + line;
    }
    return text;
}

std::vector<ToolDefinition> list_tools(const ContextRegistry& registry, const ServerState& server) {
    std::vector<ToolDefinition> tools;
    for_each_listed_tool(registry, server,
                         [&tools](ToolDefinition tool) { tools.push_back(std::move(tool)); });
    return tools;
}

namespace {

// Which catalogue tools the registry's providers can serve now.
class CatalogueOffer {
  public:
    explicit CatalogueOffer(const ContextRegistry& registry) {
        const auto providers = registry.active_providers();
        const auto any_provider_where = [&](auto&& test) {
            for (const auto& provider : providers)
                if (test(*provider))
                    return true;
            return false;
        };
        m_any_provider = !providers.empty();
        m_code_host = any_provider_where([](const core::Provider& p) {
            return p.provider_name() == "github" || p.provider_name() == "gitlab";
        });
        m_jira =
            any_provider_where([](const core::Provider& p) { return p.provider_name() == "jira"; });
        m_meeting_notes = !registry.meeting_providers().empty();
        m_messenger = !registry.active_messengers().empty();
        m_upload = any_provider_where(
            [](const core::Provider& p) { return p.asset_capabilities().issue.upload; });
        m_remove = any_provider_where(
            [](const core::Provider& p) { return p.asset_capabilities().issue.delete_; });
    }

    [[nodiscard]] bool operator()(std::string_view name, catalog::ToolCategory category) const {
        // The two asset tools follow the providers' attachment rights, not their category.
        if (name == "upload_asset")
            return m_upload;
        if (name == "delete_asset")
            return m_remove;
        switch (category) {
        case catalog::ToolCategory::IssueTracker:
        case catalog::ToolCategory::Epics:
            return m_any_provider;
        case catalog::ToolCategory::GitRepository:
        case catalog::ToolCategory::Releases:
            return m_code_host;
        case catalog::ToolCategory::MeetingNotes:
            return m_meeting_notes;
        case catalog::ToolCategory::Messenger:
            return m_messenger;
        case catalog::ToolCategory::JiraStructure:
            return m_jira;
        }
        return false;
    }

  private:
    bool m_any_provider = false;
    bool m_code_host = false;
    bool m_jira = false;
    bool m_meeting_notes = false;
    bool m_messenger = false;
    bool m_upload = false;
    bool m_remove = false;
};

// The context tools through the filter.
void for_each_context_tool(const ContextRegistry& registry,
                           const std::function<void(ToolDefinition)>& take) {
    for (auto& tool : catalog::always_on_tool_definitions()) {
        if (!registry.tool_passes_filter(tool.name))
            continue;
        take({std::move(tool.name), std::move(tool.description),
              catalog::listed_input_schema(tool.input_schema), std::nullopt,
              catalog::annotations_to_json(tool.annotations), catalog::tool_meta_json()});
    }
}

// The context tools through the filter, then the upstream tools, which are neither filtered nor
// checked against the providers.
void for_each_tool_after_the_catalogue(const ContextRegistry& registry, const ServerState& server,
                                       const std::function<void(ToolDefinition)>& take) {
    for_each_context_tool(registry, take);
    for (auto& tool : proxied_tool_definitions(server.upstream_clients()))
        take(std::move(tool));
}

} // namespace

void for_each_listed_tool(const ContextRegistry& registry, const ServerState& server,
                          const std::function<void(ToolDefinition)>& take) {
    const CatalogueOffer offered(registry);
    catalog::for_each_base_tool_definition([&](catalog::BaseToolDefinition tool) {
        if (!offered(tool.name, tool.category) || !registry.tool_passes_filter(tool.name))
            return;
        take({std::move(tool.name), std::move(tool.description),
              catalog::listed_input_schema(tool.input_schema), tool.category,
              catalog::annotations_to_json(tool.annotations), catalog::tool_meta_json()});
    });
    for_each_tool_after_the_catalogue(registry, server, take);
}

std::optional<ToolCallResult> handle_mcp_only_tool(ContextRegistry& registry, ServerState& server,
                                                   const ToolCallParams& params) {
    const std::string& name = params.name;
    // Only configured contexts exist: a list item each, the active one marked in words.
    if (name == catalog::k_list_contexts) {
        const std::string active = registry.get_active_context();
        std::string text;
        for (const auto& context : registry.list_context_names()) {
            if (!text.empty())
                text += '\n';
            text += "* " + context;
            if (context == active)
                text += " (active)";
        }
        return ToolCallResult::text(text.empty() ? std::string(k_no_contexts) : std::move(text));
    }
    if (name == catalog::k_get_current_context) {
        std::string active = registry.get_active_context();
        if (!registry.has_context(active))
            return ToolCallResult::text(std::string(k_no_contexts));
        return ToolCallResult::text(std::move(active));
    }
    if (name == catalog::k_use_context) {
        if (params.arguments.empty())
            return ToolCallResult::error("Missing required parameter: name");
        // Of its arguments only the name is built (its text was checked with the line's).
        auto arguments =
            parse_json_text(params.arguments.text(), nullptr, &codec::shape_of<UseContextParams>());
        if (!arguments)
            return ToolCallResult::error("Invalid parameters: " + arguments.error());
        // Its faults in the words of every tool's: the argument named, what it takes said.
        auto read = executor::read_args<UseContextParams>(name, *arguments);
        if (!read)
            return ToolCallResult::error("Invalid parameters: " + read.error().message);
        if (auto set = registry.set_active_context(read->name); !set)
            return ToolCallResult::error(set.error().to_string());
        return ToolCallResult::text("Active context set to '" + read->name + "'");
    }
    if (name == catalog::k_compact_pipeline_cache) {
        if (SessionPipeline* session = server.session_pipeline())
            session->compact();
        return ToolCallResult::text("pipeline cache partition advanced");
    }
    return std::nullopt;
}

boost::asio::awaitable<HandledRequest> handle_tools_call(ContextRegistry& registry,
                                                         ServerState& server, RequestId id,
                                                         std::optional<json::Value> params,
                                                         const json::ReadShape* built_with) {
    auto read = built_with == &tool_call_params_shape()
                    ? read_tool_call_params_built_so(std::move(params))
                    : read_tool_call_params(std::move(params));
    if (!read)
        co_return HandledRequest{
            JsonRpcResponse::failure(std::move(id), JsonRpcError::invalid_params(read.error())),
            {}};
    ToolCallParams call = std::move(*read);
    log::info(log::targets::mcp_server, "Calling tool: " + log::peer_value(call.name));

    // Upstream tools are never switched off by the built-in filter.
    if (!registry.tool_passes_filter(call.name) &&
        !has_upstream_prefix(server.upstream_clients(), call.name))
        co_return HandledRequest{
            JsonRpcResponse::failure(
                std::move(id),
                JsonRpcError::method_not_found("Tool '" + codec::utf8::excerpt(call.name) +
                                               "' is disabled by builtin_tools configuration")),
            {}};

    if (auto answered = handle_mcp_only_tool(registry, server, call))
        co_return HandledRequest{JsonRpcResponse::success(std::move(id), serialize_tool_call_result(
                                                                             std::move(*answered))),
                                 {}};

    const std::string call_id = pipeline_call_id(id);
    SessionPipeline* session = server.session_pipeline();
    // Not a conditional expression: GCC 12 destroys what one that awaits makes twice.
    ArgumentsView view;
    if (call.arguments.text().size() < k_arguments_read_here)
        view = view_arguments(call.arguments);
    else
        view = co_await core::run_on_pool(view_arguments_on_pool(call.arguments));
    pipeline::CallPass pass = call_pass(call_id, call, view);
    pass.answer_cap = server.answer_cap();
    // Refused calls are neither routed nor recorded; the agent sees the refusal as a failed call,
    // since nothing ran.
    if (session != nullptr) {
        if (auto refusal = session->before_call(pass))
            co_return HandledRequest{
                JsonRpcResponse::success(
                    std::move(id),
                    serialize_tool_call_result(ToolCallResult::error(std::move(refusal->text)))),
                std::move(refusal->effects)};
    }

    // Every call that reaches routing and is answered leaves one telemetry event, timed from
    // here to its answer. The call's one deadline begins here too: an upstream's answer, a
    // fallback to this process after it and the rendering all count against it.
    const auto started = std::chrono::steady_clock::now();
    RunCall run =
        co_await core::run_within(begin_call(server), route_and_run(registry, server, call));

    const bool failed = run.result.is_error.value_or(false);
    // Off the loop, as the call's own work was: a long result's texts are hashed and written.
    WrittenResult written =
        co_await core::run_on_pool(write_result(session, pass, std::move(run.result)));
    core::PendingEffects effects = std::move(written.effects);
    if (server.telemetry()) {
        run.event.status = failed ? TelemetryStatus::Error : TelemetryStatus::Success;
        run.event.latency_ms = elapsed_ms_since(started);
        run.event.timestamp_secs = unix_seconds_now();
        effects.add(core::PendingEffects(
            [queue = server.telemetry(), event = std::move(run.event)] { queue->push(event); }));
    }
    // Written as text at once: the answer's JSON is never held as values beside its text.
    JsonRpcResponse response =
        JsonRpcResponse::success_written(std::move(id), std::move(written.text));
    response.written_result_checked = written.checked;
    co_return HandledRequest{std::move(response), std::move(effects)};
}

std::vector<std::size_t> offered_catalogue_rows(const ContextRegistry& registry) {
    const CatalogueOffer offered(registry);
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < catalog::k_catalog_size; ++row) {
        const catalog::ToolFacts& facts = catalog::k_tool_facts[row];
        if (offered(facts.name, facts.category) && registry.tool_passes_filter(facts.name))
            rows.push_back(row);
    }
    return rows;
}

bool tools_may_change(const ContextRegistry& registry, const ServerState& server) {
    // A connected server may say its tools changed.
    return upstream_servers_may_join(server) || !server.upstream_clients().empty() ||
           (registry.context_count() > 1 && registry.tool_passes_filter(catalog::k_use_context));
}

namespace {

// The tools/list answer, its result as tools_list_result spells it, the catalogue's entries as
// the build wrote them; the same tools as for_each_listed_tool, in its order. Each upstream
// server's part is the text its client keeps, shared rather than copied: a list of a hundred
// thousand tools costs each answer nothing beside it.
JsonRpcResponse tools_list_response(RequestId id, const ContextRegistry& registry,
                                    const ServerState& server) {
    const std::vector<std::size_t> rows = offered_catalogue_rows(registry);
    std::size_t size = 0;
    for (const std::size_t row : rows)
        size += catalog::listed_tool_text(row).size() + 1;
    // The catalogue's part at once, and room for the context tools.
    std::string out;
    out.reserve(size + 4096);
    out += "{\"tools\":[";
    bool first = true;
    const auto separate = [&] {
        if (!first)
            out += ',';
        first = false;
    };
    for (const std::size_t row : rows) {
        separate();
        out += catalog::listed_tool_text(row);
    }
    for_each_context_tool(registry, [&](ToolDefinition tool) {
        separate();
        json::write_to(out, to_json(tool));
    });
    std::vector<SharedText> shared;
    for (const auto& client : server.upstream_clients()) {
        std::shared_ptr<const std::string> text = client->shared_tools_text();
        if (!text || text->empty())
            continue;
        separate();
        shared.push_back({out.size(), std::move(text)});
    }
    out += "]}";
    JsonRpcResponse response = JsonRpcResponse::success_written(std::move(id), std::move(out));
    response.written_shared = std::move(shared);
    return response;
}

} // namespace

boost::asio::awaitable<HandledRequest> handle_request(ContextRegistry& registry,
                                                      ServerState& server, JsonRpcRequest request,
                                                      const json::ReadShape* built_with) {
    if (log::enabled(log::Level::Debug))
        log::debug(log::targets::mcp_server,
                   "Handling request: " + log::peer_value(request.method) +
                       " (id: " + request.id.debug() + ")");
    if (request.method == "initialize")
        co_return HandledRequest{handle_initialize(registry, server, request), {}};
    if (request.method == "ping")
        co_return HandledRequest{JsonRpcResponse::success(std::move(request.id), json::Object{}),
                                 {}};
    if (request.method == "tools/list") {
        co_await await_deferred_init(registry, server);
        // A server that said its tools changed is asked for them again first.
        co_await relist_changed_upstreams(server);
        co_return HandledRequest{tools_list_response(std::move(request.id), registry, server), {}};
    }
    if (request.method == "tools/call") {
        // A tool of this process waits for no upstream server's connection.
        if (calls_own_tool(request))
            co_await await_deferred_settings(registry, server);
        else
            co_await await_deferred_init(registry, server);
        co_return co_await handle_tools_call(registry, server, std::move(request.id),
                                             std::move(request.params), built_with);
    }
    log::warn(log::targets::mcp_server, "Unknown method: " + log::peer_value(request.method));
    co_return HandledRequest{
        JsonRpcResponse::failure(std::move(request.id), JsonRpcError::method_not_found(
                                                            codec::utf8::excerpt(request.method))),
        {}};
}

const json::ReadShape* params_shape(std::string_view method) {
    return method == "tools/call" ? &tool_call_params_shape() : nullptr;
}

bool reads_params(std::string_view method) {
    return method == "initialize" || method == "tools/call";
}

void handle_notification(ServerState& server, const JsonRpcNotification& notification) {
    switch (notification_kind(notification.method)) {
    case NotificationKind::Initialized:
        log::info(log::targets::mcp_server, "Client initialized");
        return;
    case NotificationKind::Cancelled:
        // The loop stops the call it names where it reads it; nothing is left to do here.
        log::debug(log::targets::mcp_server, "Request cancelled by client");
        return;
    case NotificationKind::Compact:
        log::info(log::targets::mcp_server,
                  "Host compaction signal received \xE2\x80\x94 advancing dedup "
                  "partition");
        if (SessionPipeline* session = server.session_pipeline())
            session->advance_partition();
        return;
    case NotificationKind::Other:
        if (log::enabled(log::Level::Debug))
            log::debug(log::targets::mcp_server,
                       "Ignoring notification: " + log::peer_value(notification.method));
        return;
    }
}

} // namespace tavrel::mcp

// `tavrel tools call`: the registry of the server's contexts and one request to the handler.
#include "cli/cmd_tools_call.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "catalog/catalog.hpp"
#include "cli/cmd_common.hpp"
#include "cli/cmd_tools.hpp"
#include "codec/json.hpp"
#include "config/values.hpp"
#include "contexts/assembly.hpp"
#include "mcp/handler.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/registry.hpp"
#include "mcp/server_state.hpp"

namespace tavrel::cli {

namespace json = codec::json;

boost::asio::awaitable<core::Result<ToolsCallAnswer>>
call_tool_in_process(ToolsCommand::Call call,
                     std::shared_ptr<const mcp::LocalToolExecutor> executor) {
    // Upstream servers stay out of a call from the shell: a name that is no built-in tool is
    // answered at once, before a context is built or a token looked for.
    if (!catalog::is_builtin_tool_name(call.name))
        co_return core::fail(unknown_tool(call.name));
    auto arguments = json::parse(call.args);
    if (!arguments)
        co_return core::fail(core::CoreError::other(
            core::GeneralError("Invalid JSON arguments", {arguments.error().to_string()})));

    // The contexts the server would have, with the environment's; upstream servers, routing,
    // telemetry and the response pipeline stay out of a call from the shell.
    auto assembled = contexts::assemble();
    if (!assembled)
        co_return core::fail(std::move(assembled).error());
    const config::Config& configuration = assembled->config;
    const storage::CredentialChain store = config::select_credential_chain();

    mcp::ServerState server(
        {.local_executor = executor ? std::move(executor) : mcp::dispatch_executor()});
    mcp::ContextRegistry registry;
    if (!configuration.builtin_tools.is_empty()) {
        if (auto set = registry.set_builtin_tools(configuration.builtin_tools); !set)
            co_return core::fail(with_context("Invalid builtin_tools configuration", set.error()));
    }
    (void)contexts::build_contexts(registry, *assembled, store);
    if (assembled->active)
        (void)registry.set_active_context(*assembled->active);

    json::Object params;
    params.append("name", call.name);
    params.append("arguments", std::move(*arguments));
    auto request = mcp::JsonRpcRequest::create(1, "tools/call", json::Value(std::move(params)));
    mcp::HandledRequest handled =
        co_await mcp::handle_request(registry, server, std::move(request));
    // The answer is the command's output: nothing stops it from reaching the user.
    handled.effects.commit();
    const mcp::JsonRpcResponse& response = handled.response;

    ToolsCallAnswer answer;
    if (response.error) {
        answer.err = "Error: " + response.error->message + "\n";
        answer.failed = true;
    } else {
        // A tool's result comes written as text; it is shown pretty.
        std::optional<json::Value> result = std::move(response.result);
        if (!result && response.written_result) {
            if (auto parsed = json::parse(*response.written_result))
                result = std::move(*parsed);
        }
        if (result) {
            answer.out = json::write_pretty(*result) + "\n";
            const json::Value* is_error = result->find("isError");
            answer.failed = is_error && is_error->is_bool() && is_error->as_bool();
        }
    }
    co_return answer;
}

boost::asio::awaitable<core::Result<void>> run_tools_call(const ToolsCommand::Call& call) {
    auto answer = co_await call_tool_in_process(call);
    if (!answer)
        co_return core::fail(std::move(answer).error());
    std::cout << answer->out;
    std::cout.flush();
    if (answer->failed) {
        std::cerr << answer->err;
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    co_return core::Result<void>{};
}

} // namespace tavrel::cli

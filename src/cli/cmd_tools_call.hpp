// `tavrel tools call`: one tool run from the shell through the server's own request handler.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::mcp {
class LocalToolExecutor;
}

namespace tavrel::cli {

// What the call printed and how the process ends.
struct ToolsCallAnswer {
    // The result as two-space indented JSON and a line feed, for standard output.
    std::string out;
    // "Error: {message}\n" of a protocol error, for standard error.
    std::string err;
    // A protocol error or a result with isError true: the process ends at once with status 1.
    bool failed = false;
};

// Builds a registry from the configuration file (its contexts, the legacy sections as "default",
// the active context, the built-in tool filter; no environment contexts, no upstream servers) and
// hands it a tools/call with id 1. `executor` runs the provider tools (the program's tool dispatch
// when not given). Fails before anything else when `args` is no JSON ("Invalid
// JSON arguments"), and when the configuration cannot be loaded or its filter is refused.
[[nodiscard]] boost::asio::awaitable<core::Result<ToolsCallAnswer>>
call_tool_in_process(ToolsCommand::Call call,
                     std::shared_ptr<const mcp::LocalToolExecutor> executor = nullptr);

// call_tool_in_process, printed; a failed call flushes both streams and ends the process with
// status 1 at once, so nothing after the command (the update notice) is written.
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_tools_call(const ToolsCommand::Call& call);

} // namespace tavrel::cli

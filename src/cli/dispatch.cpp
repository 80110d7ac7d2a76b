// Selecting the routine of the command and handing it the command's record.
#include "cli/dispatch.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "cli/cmd_agents.hpp"
#include "cli/cmd_config.hpp"
#include "cli/cmd_context.hpp"
#include "cli/cmd_doctor.hpp"
#include "cli/cmd_init.hpp"
#include "cli/cmd_issues.hpp"
#include "cli/cmd_maintenance.hpp"
#include "cli/cmd_mcp.hpp"
#include "cli/cmd_onboard.hpp"
#include "cli/cmd_proxy.hpp"
#include "cli/cmd_skills.hpp"
#include "cli/cmd_test.hpp"
#include "cli/cmd_tools.hpp"
#include "cli/cmd_tools_call.hpp"
#include "cli/cmd_trace.hpp"
#include "cli/docs_cli.hpp"
#include "platform/process.hpp"

namespace tavrel::cli {
namespace {

using core::Result;

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

Result<void> run_proxy_command(const ProxyCommand& proxy) {
    return std::visit(
        Overloaded{
            [](const ProxyCommand::Add& add) { return run_proxy_add(add); },
            [](const ProxyCommand::Remove& remove) { return run_proxy_remove(remove); },
            // Awaited in run_command: they connect to the servers.
            [](const ProxyCommand::Tools&) { return Result<void>{}; },
            [](const ProxyCommand::Call&) { return Result<void>{}; },
            [](const ProxyCommand::Status&) { return Result<void>{}; },
        },
        proxy.command);
}

Result<void> run_tools_command(const std::optional<ToolsCommand>& tools) {
    return run_tools(tools);
}

Result<void> run_docs_command(const DocsCommand& docs) {
    const auto& cli = std::get<DocsCommand::Cli>(docs.command);
    return render_cli_docs(cli.output, cli.check);
}

} // namespace

void print_banner() {
    std::cout << "Tavrel - AI-powered development tools\n";
    std::cout << "Run with --help for usage information\n";
}

boost::asio::awaitable<Result<void>> run_command(std::optional<Commands> command, bool verbose) {
    if (!command) {
        print_banner();
        co_return Result<void>{};
    }
    // The record lives here until its routine has finished, whatever the outcome.
    Commands taken = std::move(*command);
    // The server is awaited: it answers requests until its input ends.
    if (const auto* mcp = std::get_if<Commands::Mcp>(&taken.command))
        co_return co_await run_mcp(*mcp);
    // So is a tool called from the shell, through the same request handler.
    if (const auto* tools = std::get_if<Commands::Tools>(&taken.command); tools && tools->command)
        if (const auto* call = std::get_if<ToolsCommand::Call>(&tools->command->command))
            co_return co_await run_tools_call(*call);
    // So do the proxy sub-commands that connect to the upstream servers.
    if (const auto* proxy = std::get_if<Commands::Proxy>(&taken.command);
        proxy && !std::holds_alternative<ProxyCommand::Add>(proxy->command.command) &&
        !std::holds_alternative<ProxyCommand::Remove>(proxy->command.command))
        co_return co_await run_proxy_connected(proxy->command);
    // The quick provider commands wait on their service.
    if (auto* issues = std::get_if<Commands::Issues>(&taken.command))
        co_return co_await run_issues(std::move(*issues));
    if (auto* mrs = std::get_if<Commands::Mrs>(&taken.command))
        co_return co_await run_mrs(std::move(*mrs));
    if (auto* test = std::get_if<Commands::Test>(&taken.command))
        co_return co_await run_test(std::move(*test));
    // So do upgrade (its release) and benchmark (its repository).
    if (auto* upgrade = std::get_if<Commands::Upgrade>(&taken.command))
        co_return co_await run_upgrade_command(std::move(*upgrade));
    if (auto* benchmark = std::get_if<Commands::Benchmark>(&taken.command))
        co_return co_await run_benchmark_command(std::move(*benchmark));
    // The doctor ends the process itself with the status of its worst outcome, 0 included, so
    // nothing the entry does after a command (the background update notice) follows its report.
    if (auto* doctor = std::get_if<Commands::Doctor>(&taken.command)) {
        auto status = co_await run_doctor_command(std::move(*doctor), verbose);
        if (!status)
            co_return core::fail(std::move(status).error());
        // A report that could not be written is no report: the entry says so, with status 1.
        std::cout.flush();
        if (std::cout.bad() || std::fflush(stdout) != 0 || std::ferror(stdout))
            co_return core::fail(core::CoreError::other("failed to write to standard output"));
        platform::exit_process(*status);
    }
    co_return std::visit(
        Overloaded{
            [](const Commands::Init& c) { return run_init(c, std::cout); },
            [](const Commands::Mcp&) { return Result<void>{}; }, // awaited above
            [](const Commands::Config& c) { return run_config(c.command); },
            [](const Commands::Context& c) { return run_context(c.command); },
            [](const Commands::Issues&) { return Result<void>{}; }, // awaited above
            [](const Commands::Mrs&) { return Result<void>{}; },    // awaited above
            [](const Commands::Test&) { return Result<void>{}; },   // awaited above
            [](const Commands::Proxy& c) { return run_proxy_command(c.command); },
            [](const Commands::Tools& c) { return run_tools_command(c.command); },
            [](const Commands::Docs& c) { return run_docs_command(c.command); },
            [](const Commands::Skills& c) { return run_skills(c.command); },
            [](const Commands::Agents& c) {
                return run_agents(std::get<AgentsCommand::List>(c.command.command).format,
                                  std::cout);
            },
            [](const Commands::Onboard& c) { return run_onboard(c.args); },
            [](const Commands::Trace& c) { return run_trace(c.command); },
            [](const Commands::Doctor&) { return Result<void>{}; },    // awaited above
            [](const Commands::Upgrade&) { return Result<void>{}; },   // awaited above
            [](const Commands::Benchmark&) { return Result<void>{}; }, // awaited above
            [](const Commands::FormatPipeline& c) { return run_format_pipeline_command(c); },
        },
        taken.command);
}

} // namespace tavrel::cli

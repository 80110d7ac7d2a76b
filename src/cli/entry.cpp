// Start-up: the runtime, the command line, the log subscriber, the command, and the exit status.
#include "cli/entry.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "cli/cli_tree.hpp"
#include "cli/commands.hpp"
#include "cli/dispatch.hpp"
#include "cli/winargs.hpp"
#include "core/off_loop.hpp"
#include "log/secrets.hpp"
#include "log/subscriber.hpp"
#include "log/targets.hpp"
#include "maintenance/update_check.hpp"
#include "platform/env.hpp"
#include "platform/stop_signals.hpp"
#include "platform/terminal.hpp"

namespace tavrel::cli {

// ---------------------------------------------------------------------------------------------
// Runtime

namespace {

// Threads the blocking pool starts with once something first needs it.
constexpr unsigned k_blocking_threads = 8;

// How long a process a stop signal ended waits for the work its pools still run: a stop is
// acted on within 100 ms of its signal, of which the calls' reading of theirs takes up to a
// few tens and the system's release of the process's memory as much again.
constexpr std::chrono::milliseconds k_stop_grace{20};

std::atomic<Runtime*> g_runtime{nullptr};

} // namespace

// Both pools start with their first task: a command that never hands work to them (the version,
// the help, most local commands) starts no thread at all.
struct Runtime::State {
    explicit State(unsigned workers) : worker_count(workers) {}

    // Under pools_mutex. The machine's count of cores is asked for only when the pool is (the
    // C library reads it from a file).
    unsigned resolved_worker_count() {
        if (worker_count == 0)
            worker_count = std::max(1u, std::thread::hardware_concurrency());
        return worker_count;
    }

    boost::asio::io_context main{1};
    // 0: as many as the machine has cores.
    unsigned worker_count;
    std::mutex pools_mutex;
    std::optional<boost::asio::thread_pool> workers;
    std::optional<boost::asio::thread_pool> blocking;
    // The thread that waits for the stopped pools' threads, once the pools are stopped; `joined`
    // set, under the lock, when they have ended.
    std::thread joiner;
    std::mutex joined_mutex;
    std::condition_variable joined_changed;
    bool joined = false;
};

Runtime::Runtime(unsigned workers) : m_state(std::make_unique<State>(workers)) {}

Runtime::~Runtime() {
    shutdown();
}

boost::asio::any_io_executor Runtime::main_executor() {
    return m_state->main.get_executor();
}

boost::asio::any_io_executor Runtime::worker_executor() {
    std::lock_guard lock(m_state->pools_mutex);
    if (!m_state->workers)
        m_state->workers.emplace(m_state->resolved_worker_count());
    return m_state->workers->get_executor();
}

boost::asio::any_io_executor Runtime::blocking_executor() {
    std::lock_guard lock(m_state->pools_mutex);
    if (!m_state->blocking)
        m_state->blocking.emplace(k_blocking_threads);
    return m_state->blocking->get_executor();
}

unsigned Runtime::worker_count() const {
    std::lock_guard lock(m_state->pools_mutex);
    return m_state->resolved_worker_count();
}

void Runtime::run_main() {
    m_state->main.run();
}

bool Runtime::shutdown(std::optional<std::chrono::milliseconds> bound) {
    State& state = *m_state;
    // Stopped under the lock, joined outside it: a task that asks for an executor while its
    // pool winds down must not wait for the lock the join holds.
    std::vector<boost::asio::thread_pool*> started;
    {
        std::lock_guard lock(state.pools_mutex);
        for (auto* pool : {&state.workers, &state.blocking}) {
            if (*pool) {
                (*pool)->stop();
                started.push_back(&**pool);
            }
        }
    }
    if (!bound) {
        // A bounded wait before left the pools' join to its own thread.
        if (state.joiner.joinable())
            state.joiner.join();
        else
            for (auto* pool : started)
                pool->join();
        state.main.stop();
        return true;
    }
    // A wait of its own, bounded: the pools' join has none.
    if (!state.joiner.joinable())
        state.joiner = std::thread([&state, started] {
            for (auto* pool : started)
                pool->join();
            const std::lock_guard lock(state.joined_mutex);
            state.joined = true;
            state.joined_changed.notify_all();
        });
    std::unique_lock lock(state.joined_mutex);
    const bool joined =
        state.joined_changed.wait_for(lock, *bound, [&state] { return state.joined; });
    lock.unlock();
    if (joined)
        state.joiner.join();
    state.main.stop();
    return joined;
}

Runtime* current_runtime() {
    return g_runtime.load();
}

// ---------------------------------------------------------------------------------------------
// Fatal errors

namespace {

std::atomic<std::thread::id> g_main_thread{};

bool on_main_thread() {
    auto main = g_main_thread.load();
    return main == std::thread::id{} || main == std::this_thread::get_id();
}

} // namespace

void mark_main_thread() {
    g_main_thread.store(std::this_thread::get_id());
}

void fatal_error(std::string_view message, std::source_location where) {
    const bool main = on_main_thread();
    std::string report = "thread '";
    report += main ? "main" : "worker";
    report += "' stopped on a fatal error at ";
    report += where.file_name();
    report += ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n";
    report.append(message);
    report += "\n";
    std::fflush(stdout);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    if (main) {
        std::cout.flush();
        std::fflush(stdout);
        std::_Exit(101);
    }
    throw FatalError{std::string(message)};
}

// ---------------------------------------------------------------------------------------------
// Start-up pieces

bool update_check_allowed(const Cli& cli) {
    if (!cli.command)
        return false;
    const auto& command = cli.command->command;
    return !(std::holds_alternative<Commands::Mcp>(command) ||
             std::holds_alternative<Commands::Upgrade>(command) ||
             // The doctor awaits the check itself, for its report.
             std::holds_alternative<Commands::Doctor>(command) ||
             std::holds_alternative<Commands::Benchmark>(command) ||
             std::holds_alternative<Commands::FormatPipeline>(command));
}

namespace {

log::Level log_level(const Cli& cli) {
    if (cli.verbose)
        return log::Level::Debug;
    // The server's log is read by the agent's host, which keeps it; a command for people shows
    // what it printed, and only what went wrong beside it.
    const bool server = cli.command && std::holds_alternative<Commands::Mcp>(cli.command->command);
    return server ? log::Level::Info : log::Level::Warn;
}

} // namespace

bool colour_enabled(bool stderr_is_terminal) {
    // A file or a pipe would keep the escape codes as text.
    if (!stderr_is_terminal)
        return false;
    // Unset, empty, or not valid Unicode: colour stays on.
    auto read = platform::read_env("NO_COLOR");
    return !(read.has_value() && !read.value.empty());
}

namespace {

void append_indented(std::string& out, std::string_view text, std::string_view first_prefix,
                     std::size_t indent) {
    out.append(first_prefix);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.append(text.substr(start));
            break;
        }
        out.append(text.substr(start, end - start));
        out.push_back('\n');
        out.append(indent, ' ');
        start = end + 1;
    }
    out.push_back('\n');
}

} // namespace

std::string format_error_report(std::string_view message, const std::vector<std::string>& causes) {
    std::string out = "Error: ";
    out.append(message);
    out.push_back('\n');
    if (causes.empty())
        return out;
    out += "\nCaused by:\n";
    if (causes.size() == 1) {
        append_indented(out, causes.front(), "    ", 4);
        return out;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%5zu: ", i);
        append_indented(out, causes[i], prefix, 7);
    }
    return out;
}

std::string format_error_report(const core::CoreError& error) {
    // A general error is a context text over its causes: its own message heads the report once,
    // where the error's cause walk would repeat it as the first cause. A cause may quote a
    // server's answer, which may echo the credential it was sent, or an address with its
    // password.
    if (const auto* general = error.general_error())
        return log::mask_shown_secrets(format_error_report(general->message, general->causes));
    return log::mask_shown_secrets(format_error_report(error.to_string(), error.causes()));
}

// ---------------------------------------------------------------------------------------------
// The top-level operation

std::vector<std::string> process_arguments(int argc, char** argv) {
    // Windows hands over its command line as one text, split by its own quoting rules.
    if (auto line = platform::raw_command_line())
        return split_windows_command_line(*line);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

namespace {

// The update check runs on a worker thread beside the command, so a command that never waits
// still has its check under way; it is awaited after the command, so the process does not end
// before it.
std::unique_ptr<maintenance::BackgroundUpdateCheck>
spawn_update_check(const boost::asio::any_io_executor& waiter) {
    Runtime* runtime = current_runtime();
    if (runtime == nullptr)
        return nullptr;
    return std::make_unique<maintenance::BackgroundUpdateCheck>(
        runtime->worker_executor(), waiter, maintenance::default_update_check_settings(),
        &maintenance::write_notice_to_stderr);
}

// The command line read into the typed command, or how the process ends instead. The grammar
// and the parse are gone once this returns: the command's own work (a server that runs for
// hours) reuses their memory rather than taking more.
std::variant<Cli, ParseExit> read_command_line(std::span<const std::string> args) {
    const Command root = build_cli_for(args);
    auto parsed = parse(root, args);
    if (auto* exit = std::get_if<ParseExit>(&parsed))
        return std::move(*exit);
    auto cli = Cli::from_arg_matches(std::get<Matches>(parsed));
    if (!cli)
        return usage_error(root, cli.error().message);
    return std::move(*cli);
}

} // namespace

boost::asio::awaitable<MainOutcome> async_main(std::vector<std::string> args) {
    MainOutcome outcome;
    auto read = read_command_line(args);
    if (auto* exit = std::get_if<ParseExit>(&read)) {
        outcome.parse_exit = std::move(*exit);
        co_return outcome;
    }
    Cli* cli = &std::get<Cli>(read);

    log::SubscriberOptions options;
    options.max_level = log_level(*cli);
    options.stream = stderr;
    options.colour = colour_enabled(platform::is_terminal(platform::StdStream::Error));
    if (!log::install_subscriber(options))
        fatal_error("Unable to install global subscriber");
    if (cli->command)
        log::debug(log::targets::app, "Running command",
                   {{"command", log::debug_quoted(cli->command->name())}});

    std::unique_ptr<maintenance::BackgroundUpdateCheck> update_check;
    if (update_check_allowed(*cli))
        update_check = spawn_update_check(co_await boost::asio::this_coro::executor);

    const bool verbose = cli->verbose;
    auto result = co_await run_command(std::move(cli->command), verbose);

    if (update_check) {
        // The command's output, its error report included, goes out now, not once the check has
        // heard back; the process still ends only after the check.
        std::cout.flush();
        std::fflush(stdout);
        if (!result) {
            const std::string report = format_error_report(result.error());
            (void)std::fwrite(report.data(), 1, report.size(), stderr);
            std::fflush(stderr);
            outcome.error_reported = true;
        }
        co_await update_check->wait();
    }

    outcome.result = std::move(result);
    co_return outcome;
}

namespace {

// Ends output that the command wrote: a write that failed (a full disk, a closed pipe) is a
// failure of the command, not a success.
bool flush_standard_output() {
    std::cout.flush();
    bool ok = !std::cout.bad();
    ok = std::fflush(stdout) == 0 && ok;
    return ok && !std::ferror(stdout);
}

void write_stderr(const std::string& text) {
    std::fflush(stdout);
    // A failure to write the report is ignored: there is nowhere left to say so.
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The exit status of the main operation's outcome, with its report written.
int exit_status(std::optional<MainOutcome>& outcome, const std::exception_ptr& failure) {
    if (failure || !outcome) {
        std::string message = "the main operation ended without a result";
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const FatalError& e) {
            message = e.message;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "unknown exception";
        }
        fatal_error(message);
    }

    if (outcome->parse_exit) {
        const ParseExit& exit = *outcome->parse_exit;
        if (exit.to_stderr) {
            write_stderr(exit.text);
        } else {
            std::fwrite(exit.text.data(), 1, exit.text.size(), stdout);
            if (!flush_standard_output())
                return 1;
        }
        return exit.status;
    }

    core::Result<void>& result = *outcome->result;
    if (!result) {
        flush_standard_output();
        if (!outcome->error_reported)
            write_stderr(format_error_report(result.error()));
        return 1;
    }
    if (!flush_standard_output()) {
        write_stderr(format_error_report("failed to write to standard output", {}));
        return 1;
    }
    return 0;
}

} // namespace

int cli_main(std::vector<std::string> args) {
    mark_main_thread();
    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        fatal_error(std::string("Failed building the Runtime: ") + e.what());
    }
    g_runtime.store(&*runtime);
    core::set_blocking_pool([pools = &*runtime] { return pools->blocking_executor(); });

    std::optional<MainOutcome> outcome;
    std::exception_ptr failure;
    {
        auto guard = boost::asio::make_work_guard(runtime->main_executor());
        boost::asio::co_spawn(runtime->main_executor(), async_main(std::move(args)),
                              [&](std::exception_ptr error, MainOutcome value) {
                                  failure = error;
                                  if (!error)
                                      outcome = std::move(value);
                                  guard.reset();
                              });
        try {
            runtime->run_main();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Asked to end by a stop signal, the process ends once its own work is done: a call it gave
    // up on, still unwinding on a pool (freeing the megabytes it read), is waited for a moment
    // only. Then the process ends without its destructors, which that call's thread may still
    // need, as a second signal would end it: what it writes, it writes beside and renames.
    const bool ended = runtime->shutdown(platform::stop_signal_came() ? std::optional(k_stop_grace)
                                                                      : std::nullopt);
    if (ended) {
        core::set_blocking_pool(nullptr);
        g_runtime.store(nullptr);
    }
    const int status = exit_status(outcome, failure);
    if (!ended) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace tavrel::cli

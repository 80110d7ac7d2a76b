// The program's entry: the runtime, the start-up sequence, the log settings it derives from the
// command line, the error report and the exit status.
#pragma once

#include <chrono>

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cli/grammar.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

struct Cli;

// ---------------------------------------------------------------------------------------------
// The runtime: the main thread runs the top-level operation and everything it awaits directly;
// spawned tasks run on a pool of worker threads beside it; blocking work has a pool of its own.

class Runtime {
  public:
    // `workers` 0: one per logical processor.
    explicit Runtime(unsigned workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Where the top-level operation runs; `run_main` drives it on the calling thread.
    [[nodiscard]] boost::asio::any_io_executor main_executor();
    // Where `co_spawn`ed background tasks go.
    [[nodiscard]] boost::asio::any_io_executor worker_executor();
    // For calls that block a thread (file system, a console read): keeps them off the workers.
    [[nodiscard]] boost::asio::any_io_executor blocking_executor();
    [[nodiscard]] unsigned worker_count() const;

    // Runs the main executor's work on the calling thread until none is left.
    void run_main();
    // Stops every pool; work that has not started is dropped. Waits for the work that runs to
    // end, or for `bound` at most: false when some still runs then (it goes on until the pools'
    // end is waited for again, by this or by the runtime's end).
    bool shutdown(std::optional<std::chrono::milliseconds> bound = std::nullopt);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The runtime of the running process; nullptr outside `cli_main`.
[[nodiscard]] Runtime* current_runtime();

// ---------------------------------------------------------------------------------------------
// Start-up

// What the top-level operation ends with: the command's own result, or a parser exit (help,
// version, usage error) that runs no command.
struct MainOutcome {
    std::optional<core::Result<void>> result;
    std::optional<ParseExit> parse_exit;
    // The failed command's error report is already on standard error (written before the wait
    // for the update check).
    bool error_reported = false;
};

// The process's arguments as the platform gives them (argv[0] first): on Windows split from the
// raw command line, elsewhere `argv` as it is.
[[nodiscard]] std::vector<std::string> process_arguments(int argc, char** argv);

// Parses `args`, installs the log subscriber, runs the command and awaits the update check.
[[nodiscard]] boost::asio::awaitable<MainOutcome> async_main(std::vector<std::string> args);

// Builds the runtime, runs `async_main` on the calling thread, shuts the runtime down, writes
// what the outcome asks for (help or version text, usage error, error report) and returns the
// exit status.
[[nodiscard]] int cli_main(std::vector<std::string> args);

// ---------------------------------------------------------------------------------------------
// The pieces of start-up that depend on the command line alone.

// Every command but mcp, upgrade, benchmark and format-pipeline; never without a command.
[[nodiscard]] bool update_check_allowed(const Cli& cli);
// Log lines go to standard error for every command, so that standard output holds the command's
// result alone. They are coloured only when standard error is a terminal (`stderr_is_terminal`)
// and `NO_COLOR` does not hold a non-empty valid text.
[[nodiscard]] bool colour_enabled(bool stderr_is_terminal);

// "Error: " + message, then "Caused by:" and the chain, ending with a newline.
[[nodiscard]] std::string format_error_report(std::string_view message,
                                              const std::vector<std::string>& causes);
// The same of an error, every credential the process holds and every URL's password masked
// (log::mask_shown_secrets).
[[nodiscard]] std::string format_error_report(const core::CoreError& error);

// ---------------------------------------------------------------------------------------------
// Fatal errors: faults of the program itself. The report names the thread and the place; on the
// main thread the process then ends with status 101, in a spawned task only that task ends
// (by throwing FatalError, which the task's awaiting side sees as a failure).

struct FatalError {
    std::string message;
};

[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

// Marks the calling thread as the main thread (the one `fatal_error` ends the process on).
void mark_main_thread();

} // namespace tavrel::cli

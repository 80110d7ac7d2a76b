// The maintenance and utility commands on standard input, output and error.
#include "cli/cmd_maintenance.hpp"

#include <iostream>
#include <utility>

#include "maintenance/benchmark.hpp"
#include "maintenance/fit_document.hpp"
#include "maintenance/upgrade.hpp"

namespace tavrel::cli {

// Passes each parsed record to the maintenance component and hands back its result unchanged.
// Upgrade and benchmark are coroutines that take their record by value, so it stays alive in the
// coroutine frame across the await; the pipeline formatting runs synchronously and only borrows
// its record.
boost::asio::awaitable<core::Result<void>> run_upgrade_command(Commands::Upgrade command) {
    co_return co_await maintenance::run_upgrade(maintenance::default_upgrade_settings(),
                                                command.check, std::cout);
}

boost::asio::awaitable<core::Result<void>> run_benchmark_command(Commands::Benchmark command) {
    maintenance::BenchmarkRequest request;
    request.owner = std::move(command.owner);
    request.repo = std::move(command.repo);
    request.budget = command.budget;
    request.limit = command.limit;
    request.token = std::move(command.token);
    co_return co_await maintenance::run_benchmark(std::move(request), std::cout);
}

core::Result<void> run_format_pipeline_command(const Commands::FormatPipeline& command) {
    // The values are matched by position, so their order has to follow FitDocumentRequest; two
    // swapped values of one type could still compile.
    const maintenance::FitDocumentRequest request{command.data_type, command.budget,
                                                  command.strategy,  command.level,
                                                  command.format,    command.stats};
    return maintenance::run_fit_document(request, std::cin, std::cout, std::cerr);
}

} // namespace tavrel::cli

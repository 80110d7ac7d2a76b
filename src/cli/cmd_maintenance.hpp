// `tavrel upgrade`, `tavrel benchmark` and `tavrel format-pipeline`: the parsed records handed
// to the maintenance component with the process's own streams and settings.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_upgrade_command(Commands::Upgrade command);
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_benchmark_command(Commands::Benchmark command);
[[nodiscard]] core::Result<void>
run_format_pipeline_command(const Commands::FormatPipeline& command);

} // namespace tavrel::cli

// `tavrel test <provider>`: whether one provider section of the configuration file is usable.
#pragma once

#include <iosfwd>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::contexts {
class ProviderFactories;
} // namespace tavrel::contexts

namespace tavrel::cli {

// Reads only the top-level provider sections of the file load_config chooses and the plain
// "{provider}.token" secrets; prints to standard output. A failed check is also the command's
// error (exit status 1); an unknown provider word is not.
[[nodiscard]] boost::asio::awaitable<core::Result<void>> run_test(Commands::Test command);

// The same, printing to `out` and building the provider with `factories` (both must outlive
// the call).
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_test(Commands::Test command, std::ostream& out, const contexts::ProviderFactories& factories);

} // namespace tavrel::cli

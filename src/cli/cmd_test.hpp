// `tavrel test <provider>`: whether one provider section of the configuration file is usable.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::contexts {
class ProviderFactories;
} // namespace tavrel::contexts

namespace tavrel::cli {

// The provider words `test` takes, in the order it lists them: the grammar's possible values, so
// that another word is a usage error with the nearest of them named.
[[nodiscard]] std::vector<std::string_view> test_provider_words();

// Reads the active context's provider section and its token as the server does; prints to
// standard output. A failed check is also the command's error (exit status 1), and so is a
// provider word that is none of test_provider_words().
[[nodiscard]] boost::asio::awaitable<core::Result<void>> run_test(Commands::Test command);

// The same, printing to `out` and building the provider with `factories` (both must outlive
// the call).
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_test(Commands::Test command, std::ostream& out, const contexts::ProviderFactories& factories);

} // namespace tavrel::cli

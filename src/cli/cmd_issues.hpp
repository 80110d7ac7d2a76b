// `tavrel issues` and `tavrel mrs`: the issues and pull or merge requests of the configured GitHub
// repository or GitLab project, listed from the shell.
#pragma once

#include <iosfwd>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::contexts {
class ProviderFactories;
} // namespace tavrel::contexts

namespace tavrel::cli {

// Read only the top-level sections of the file load_config chooses (contexts play no part): the
// `github` section with the secret "github.token", else the `gitlab` section with "gitlab.token";
// print to standard output. GitLab's are listed as "Merge Requests".
[[nodiscard]] boost::asio::awaitable<core::Result<void>> run_issues(Commands::Issues command);
[[nodiscard]] boost::asio::awaitable<core::Result<void>> run_mrs(Commands::Mrs command);

// The same, printing to `out` and building the provider with `factories` (both must outlive
// the call).
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_issues(Commands::Issues command, std::ostream& out,
           const contexts::ProviderFactories& factories);
[[nodiscard]] boost::asio::awaitable<core::Result<void>>
run_mrs(Commands::Mrs command, std::ostream& out, const contexts::ProviderFactories& factories);

// The letter a merge request's state text is listed with: "O" (open, opened), "M" (merged), "C"
// (closed), "D" (draft), "?" for anything else.
[[nodiscard]] std::string_view merge_request_state_letter(std::string_view state);

} // namespace tavrel::cli

// `tavrel proxy add` and `proxy remove`: the upstream MCP servers of the configuration file. The
// sub-commands that connect to the servers (tools, call, status) live elsewhere.
#pragma once

#include <iosfwd>

#include "cli/commands.hpp"
#include "core/result.hpp"

namespace tavrel::cli {

// Both work on the file load_config chooses and never contact the server. `add` stores a given
// token in the credential store under its token key; a token of "-" is read from standard input.
// They print to `out` (standard output by default).
[[nodiscard]] core::Result<void> run_proxy_add(const ProxyCommand::Add& add);
[[nodiscard]] core::Result<void> run_proxy_add(const ProxyCommand::Add& add, std::ostream& out);
[[nodiscard]] core::Result<void> run_proxy_remove(const ProxyCommand::Remove& remove);
[[nodiscard]] core::Result<void> run_proxy_remove(const ProxyCommand::Remove& remove,
                                                  std::ostream& out);

} // namespace tavrel::cli

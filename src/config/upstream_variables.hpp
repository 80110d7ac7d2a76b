// What the environment says of upstream servers: TAVREL_{NAME}_URL moves the configured server of
// that name, or, where none has it, is a server of its own whose token is "{name}.token".
#pragma once

#include <string>
#include <string_view>

namespace tavrel::config {

// "TAVREL_{}_URL" with the name upper-cased (full Unicode mapping), ".", "/" and "-" as "_".
[[nodiscard]] std::string upstream_url_variable(std::string_view server_name);

// Whether the variable `name` (TAVREL_{middle}_URL) may speak of an upstream server: not one
// whose middle begins with "CONTEXTS_", the address of an env-only context's provider, and not
// TAVREL_REMOTE_CONFIG_URL, the remote configuration's. Those only look alike: read as a server's,
// they would send the server's token to the user's Enterprise server or to the remote document.
[[nodiscard]] bool is_upstream_variable(std::string_view name);

// The server a variable of is_upstream_variable makes where no configured server has it: its
// middle lower-cased, "_" as "-" ("TAVREL_CODE_SEARCH_URL" is "code-search").
[[nodiscard]] std::string env_only_server_name(std::string_view variable);

// The credential-store key of an env-only server's token: "{name}.token" (its variable is
// TAVREL_{NAME}_TOKEN, beside the URL's).
[[nodiscard]] std::string env_only_token_key(std::string_view server_name);

} // namespace tavrel::config

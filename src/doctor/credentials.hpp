// The token lookup every provider check shares, and the shapes that tokens of each service have.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrel::config {
struct ProxyMcpServerConfig;
} // namespace tavrel::config

namespace tavrel::storage {
class CredentialStore;
} // namespace tavrel::storage

namespace tavrel::doctor {

struct DoctorContext;

struct TokenMissing {};
struct TokenReadFailed {
    std::string error;
};
struct TokenFound {
    std::string key;
    std::string token;
    // "context" or "global": which of the two keys held it.
    std::string source;
};
using TokenLookup = std::variant<TokenMissing, TokenReadFailed, TokenFound>;

// The token as every reader finds it (contexts::find_provider_token): "contexts.{context}.
// {provider}.token", then "{provider}.token"; a store error is the answer only when neither has a
// value.
[[nodiscard]] TokenLookup lookup_provider_token(const storage::CredentialStore& store,
                                                std::string_view context,
                                                std::string_view provider);

// The same as this machine can hold it: where no keychain answers, its failure means no token
// (the environment, asked first, had none), the one way to provide it being the environment.
[[nodiscard]] TokenLookup read_provider_token(const DoctorContext& context,
                                              std::string_view context_name,
                                              std::string_view provider);

// The secrets the configuration needs that no store other than a keychain could hold here: the
// tokens of the active context's providers and of the authenticated upstream servers that no
// environment variable (or other store) has, by the key advised for each (an upstream server's
// only where the user wrote it beside the server's URL). Empty without a loaded configuration.
[[nodiscard]] std::vector<std::string> secrets_without_a_source(const DoctorContext& context);

// Why the server's token_key is not read for it: the user did not write that key beside the
// server's URL (the process's credential gate says so). Absent when the key may go there, and for
// a URL that cannot be read, which its connection reports.
[[nodiscard]] std::optional<std::string>
unbound_token_key(const config::ProxyMcpServerConfig& server);

// Absent when the token looks like the service's tokens, else why it does not. Each trims
// Unicode white space first and measures bytes.
[[nodiscard]] std::optional<std::string> github_token_shape(std::string_view token);
[[nodiscard]] std::optional<std::string> gitlab_token_shape(std::string_view token);
[[nodiscard]] std::optional<std::string> clickup_token_shape(std::string_view token);
[[nodiscard]] std::optional<std::string> jira_token_shape(std::string_view token);
[[nodiscard]] std::optional<std::string> slack_token_shape(std::string_view token);

} // namespace tavrel::doctor

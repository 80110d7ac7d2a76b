// The token lookup every provider check shares, and the shapes that tokens of each service have.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrel::storage {
class CredentialStore;
} // namespace tavrel::storage

namespace tavrel::doctor {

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

// Absent when the token looks like the service's tokens, else why it does not. Each trims
// Unicode white space first and measures bytes.
[[nodiscard]] std::optional<std::string> github_token_shape(std::string_view token);
[[nodiscard]] std::optional<std::string> gitlab_token_shape(std::string_view token);
[[nodiscard]] std::optional<std::string> clickup_token_shape(std::string_view token);
[[nodiscard]] std::optional<std::string> jira_token_shape(std::string_view token);
[[nodiscard]] std::optional<std::string> slack_token_shape(std::string_view token);

} // namespace tavrel::doctor

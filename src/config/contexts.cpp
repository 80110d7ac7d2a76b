// The provider sections and contexts: the Slack scope default and the section readers and writers.
#include "config/contexts.hpp"

#include "codec/record_toml.hpp"

namespace tavrel::config {

// Holds the default Slack scope list and the entry points that turn a provider section or a
// context into its TOML form and back. A reader takes a parsed item with the document text and
// fixes the target type for codec::read_toml. A writer passes an optional section to
// codec::write_toml_member under a literal key. Failures come back as the codec's TomlError, with
// nothing logged or retried, so the caller decides what to do with them.
std::vector<std::string> default_slack_scopes() {
    // The order counts as well as the contents, because is_default_slack_scopes compares against
    // this list element by element.
    return {"channels:read", "channels:history", "groups:read",  "groups:history", "im:read",
            "im:history",    "mpim:read",        "mpim:history", "chat:write",     "users:read"};
}

// An exact vector comparison: the same ten scopes in another order, with one repeated, or an empty
// list, do not count as the default.
bool is_default_slack_scopes(const std::vector<std::string>& scopes) {
    return scopes == default_slack_scopes();
}

tl::expected<GitHubConfig, TomlError> read_github_config_toml(const codec::toml::Item& item,
                                                              std::string_view text) {
    return codec::read_toml<GitHubConfig>(item, text);
}

tl::expected<GitLabConfig, TomlError> read_gitlab_config_toml(const codec::toml::Item& item,
                                                              std::string_view text) {
    return codec::read_toml<GitLabConfig>(item, text);
}

tl::expected<ClickUpConfig, TomlError> read_clickup_config_toml(const codec::toml::Item& item,
                                                                std::string_view text) {
    return codec::read_toml<ClickUpConfig>(item, text);
}

tl::expected<JiraConfig, TomlError> read_jira_config_toml(const codec::toml::Item& item,
                                                          std::string_view text) {
    return codec::read_toml<JiraConfig>(item, text);
}

tl::expected<SlackConfig, TomlError> read_slack_config_toml(const codec::toml::Item& item,
                                                            std::string_view text) {
    return codec::read_toml<SlackConfig>(item, text);
}

// Reads a whole context through the same template as a single provider section; only the target
// type differs.
tl::expected<ContextConfig, TomlError> read_context_config_toml(const codec::toml::Item& item,
                                                                std::string_view text) {
    return codec::read_toml<ContextConfig>(item, text);
}

// The optional goes on as it is, so the codec handles an absent section, not this function.
tl::expected<void, TomlError> write_github_config_toml(codec::toml::Table& table,
                                                       const std::optional<GitHubConfig>& c) {
    return codec::write_toml_member(table, "github", c);
}

tl::expected<void, TomlError> write_gitlab_config_toml(codec::toml::Table& table,
                                                       const std::optional<GitLabConfig>& c) {
    return codec::write_toml_member(table, "gitlab", c);
}

tl::expected<void, TomlError> write_clickup_config_toml(codec::toml::Table& table,
                                                        const std::optional<ClickUpConfig>& c) {
    return codec::write_toml_member(table, "clickup", c);
}

tl::expected<void, TomlError> write_jira_config_toml(codec::toml::Table& table,
                                                     const std::optional<JiraConfig>& c) {
    return codec::write_toml_member(table, "jira", c);
}

// FirefliesConfig has no fields, so whether the optional holds a value is all that this call
// conveys.
tl::expected<void, TomlError> write_fireflies_config_toml(codec::toml::Table& table,
                                                          const std::optional<FirefliesConfig>& c) {
    return codec::write_toml_member(table, "fireflies", c);
}

tl::expected<void, TomlError> write_slack_config_toml(codec::toml::Table& table,
                                                      const std::optional<SlackConfig>& c) {
    return codec::write_toml_member(table, "slack", c);
}

} // namespace tavrel::config

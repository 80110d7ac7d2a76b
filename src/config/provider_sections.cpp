// The provider sections: the Slack scope default, the fields each requires, and the section
// readers and writers.
#include "config/provider_sections.hpp"

#include "codec/record_toml.hpp"
#include "config/jira_cloud.hpp"
#include "platform/unicode.hpp"

namespace tavrel::config {
namespace {

// The names of the fields among `fields` whose text is empty once blanks are trimmed.
std::vector<std::string_view>
empty_of(std::initializer_list<std::pair<std::string_view, const std::string*>> fields) {
    std::vector<std::string_view> empty;
    for (const auto& [name, text] : fields)
        if (platform::trim_white_space(*text).empty())
            empty.push_back(name);
    return empty;
}

} // namespace

std::vector<std::string_view> empty_required_fields(const GitHubConfig& c) {
    return empty_of({{"owner", &c.owner}, {"repo", &c.repo}});
}

std::vector<std::string_view> empty_required_fields(const GitLabConfig& c) {
    return empty_of({{"url", &c.url}, {"project_id", &c.project_id}});
}

std::vector<std::string_view> empty_required_fields(const ClickUpConfig& c) {
    return empty_of({{"list_id", &c.list_id}});
}

std::vector<std::string_view> empty_required_fields(const JiraConfig& c) {
    if (is_jira_cloud_url(c.url))
        return empty_of({{"url", &c.url}, {"project_key", &c.project_key}, {"email", &c.email}});
    return empty_of({{"url", &c.url}, {"project_key", &c.project_key}});
}

std::vector<std::string_view> empty_required_fields(const FirefliesConfig&) {
    return {};
}

std::vector<std::string_view> empty_required_fields(const SlackConfig&) {
    return {};
}

std::vector<std::string_view> added_fields(const GitHubConfig& c) {
    return {c.owner, c.repo};
}

std::vector<std::string_view> added_fields(const GitLabConfig& c) {
    return {c.url, c.project_id};
}

std::vector<std::string_view> added_fields(const ClickUpConfig& c) {
    return {c.list_id};
}

std::vector<std::string_view> added_fields(const JiraConfig& c) {
    return {c.url, c.project_key};
}

std::vector<std::string_view> added_fields(const FirefliesConfig&) {
    return {};
}

std::vector<std::string_view> added_fields(const SlackConfig&) {
    return {};
}

std::vector<std::string> default_slack_scopes() {
    return {"channels:read", "channels:history", "groups:read",  "groups:history", "im:read",
            "im:history",    "mpim:read",        "mpim:history", "chat:write",     "users:read"};
}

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

tl::expected<ContextConfig, TomlError> read_context_config_toml(const codec::toml::Item& item,
                                                                std::string_view text) {
    return codec::read_toml<ContextConfig>(item, text);
}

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

tl::expected<void, TomlError> write_fireflies_config_toml(codec::toml::Table& table,
                                                          const std::optional<FirefliesConfig>& c) {
    return codec::write_toml_member(table, "fireflies", c);
}

tl::expected<void, TomlError> write_slack_config_toml(codec::toml::Table& table,
                                                      const std::optional<SlackConfig>& c) {
    return codec::write_toml_member(table, "slack", c);
}

} // namespace tavrel::config

// The provider sections of the configuration and the context that groups them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "codec/record.hpp"

namespace tavrel::codec::toml {
class Item;
class Table;
struct Error;
} // namespace tavrel::codec::toml

namespace tavrel::config {

// The public GitLab service, taken when a section gives no `url`.
inline constexpr std::string_view k_default_gitlab_url = "https://gitlab.com";

// The ten Slack scopes, in their order (the order is part of the value): a fresh list each call.
[[nodiscard]] std::vector<std::string> default_slack_scopes();
// Exactly the default list: same length, byte-equal texts at the same positions.
[[nodiscard]] bool is_default_slack_scopes(const std::vector<std::string>& scopes);

struct GitHubConfig {
    std::string owner;
    std::string repo;
    std::optional<std::string> base_url;
    friend bool operator==(const GitHubConfig&, const GitHubConfig&) = default;
};

struct GitLabConfig {
    std::string url{k_default_gitlab_url};
    std::string project_id;
    friend bool operator==(const GitLabConfig&, const GitLabConfig&) = default;
};

struct ClickUpConfig {
    std::string list_id;
    std::optional<std::string> team_id;
    friend bool operator==(const ClickUpConfig&, const ClickUpConfig&) = default;
};

struct JiraConfig {
    std::string url;
    std::string project_key;
    std::string email;
    friend bool operator==(const JiraConfig&, const JiraConfig&) = default;
};

// No fields: a present section is what marks Fireflies as configured.
struct FirefliesConfig {
    friend bool operator==(const FirefliesConfig&, const FirefliesConfig&) = default;
};

struct SlackConfig {
    std::optional<std::string> team_id;
    std::optional<std::string> workspace;
    std::optional<std::string> base_url;
    std::optional<std::string> client_id;
    std::optional<std::string> redirect_uri;
    std::vector<std::string> required_scopes = default_slack_scopes();
    friend bool operator==(const SlackConfig&, const SlackConfig&) = default;
};

// At most one section of each provider, named by its word.
struct ContextConfig {
#define TAVREL_PROVIDER(kind, word, label, Section, ...) std::optional<Section> word;
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    friend bool operator==(const ContextConfig&, const ContextConfig&) = default;
};

// Calls `visit(word, section)` with each provider's section member of `sections` (a
// ContextConfig, or a Config for its top-level sections) in the table's order.
template <class Sections, class Visit> void for_each_section(Sections& sections, Visit&& visit) {
#define TAVREL_PROVIDER(kind, word, label, Section, ...)                                           \
    visit(std::string_view(#word), sections.word);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
}

// Whether `sections` has any provider section.
template <class Sections> bool has_any_section(const Sections& sections) {
    bool any = false;
    for_each_section(
        sections, [&](std::string_view, const auto& section) { any = any || section.has_value(); });
    return any;
}

// The fields a provider needs before it can be asked anything that its section leaves empty (or
// blank), in declaration order: a GitHub section without its repo names no repository, and
// asking for one would ask for "/repos///issues". Slack and Fireflies need none; Jira Cloud
// signs in with the email, a self-hosted Jira with the token alone.
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const GitHubConfig& c);
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const GitLabConfig& c);
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const ClickUpConfig& c);
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const JiraConfig& c);
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const FirefliesConfig& c);
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const SlackConfig& c);

// What a section points at, as the log of its provider's being added names it (the row's log
// texts fill them in after the context): a GitHub section's owner and repo, GitLab's and Jira's
// address and project, ClickUp's list. A service at a fixed address points at nothing.
[[nodiscard]] std::vector<std::string_view> added_fields(const GitHubConfig& c);
[[nodiscard]] std::vector<std::string_view> added_fields(const GitLabConfig& c);
[[nodiscard]] std::vector<std::string_view> added_fields(const ClickUpConfig& c);
[[nodiscard]] std::vector<std::string_view> added_fields(const JiraConfig& c);
[[nodiscard]] std::vector<std::string_view> added_fields(const FirefliesConfig& c);
[[nodiscard]] std::vector<std::string_view> added_fields(const SlackConfig& c);

// Record declarations. In the configuration an optional field is defaulted too: a short array
// form leaves it absent instead of failing.
constexpr auto record_of(codec::Tag<GitHubConfig>) {
    return codec::record<GitHubConfig>(
        "GitHubConfig", codec::field("owner", &GitHubConfig::owner),
        codec::field("repo", &GitHubConfig::repo),
        codec::field("base_url", &GitHubConfig::base_url).defaulted().omit_when_absent());
}

constexpr auto record_of(codec::Tag<GitLabConfig>) {
    return codec::record<GitLabConfig>("GitLabConfig",
                                       codec::field("url", &GitLabConfig::url).defaulted(),
                                       codec::field("project_id", &GitLabConfig::project_id));
}

constexpr auto record_of(codec::Tag<ClickUpConfig>) {
    return codec::record<ClickUpConfig>(
        "ClickUpConfig", codec::field("list_id", &ClickUpConfig::list_id),
        codec::field("team_id", &ClickUpConfig::team_id).defaulted().omit_when_absent());
}

// A missing email is the empty one, as `config set jira.url` writes it: a Jira Cloud section
// without one is not configured yet (empty_required_fields), a self-hosted server needs none.
constexpr auto record_of(codec::Tag<JiraConfig>) {
    return codec::record<JiraConfig>("JiraConfig", codec::field("url", &JiraConfig::url),
                                     codec::field("project_key", &JiraConfig::project_key),
                                     codec::field("email", &JiraConfig::email).defaulted());
}

constexpr auto record_of(codec::Tag<FirefliesConfig>) {
    return codec::record<FirefliesConfig>("FirefliesConfig");
}

constexpr auto record_of(codec::Tag<SlackConfig>) {
    return codec::record<SlackConfig>(
        "SlackConfig",
        codec::field("team_id", &SlackConfig::team_id).defaulted().omit_when_absent(),
        codec::field("workspace", &SlackConfig::workspace).defaulted().omit_when_absent(),
        codec::field("base_url", &SlackConfig::base_url).defaulted().omit_when_absent(),
        codec::field("client_id", &SlackConfig::client_id).defaulted().omit_when_absent(),
        codec::field("redirect_uri", &SlackConfig::redirect_uri).defaulted().omit_when_absent(),
        codec::field("required_scopes", &SlackConfig::required_scopes)
            .defaulted()
            .omit_when(&is_default_slack_scopes));
}

constexpr auto record_of(codec::Tag<ContextConfig>) {
    using Sections = ContextConfig;
    return codec::record<ContextConfig>("ContextConfig"
#define TAVREL_PROVIDER(kind, word, label, Section, ...)                                           \
    , codec::field(#word, &Sections::word).defaulted().omit_when_absent()
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    );
}

// The text of the field of `section` that its record names `name` ("base_url"); none for a field
// not set, or for a name that is not one of its text fields.
template <class Section>
std::optional<std::string> section_text(const Section& section, std::string_view name) {
    std::optional<std::string> found;
    const auto take = [&](const auto& field) {
        if (field.name != name)
            return;
        const auto& value = section.*field.member;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string> ||
                      std::is_same_v<Value, std::optional<std::string>>)
            found = value;
    };
    std::apply([&](const auto&... fields) { (take(fields), ...); },
               record_of(codec::Tag<Section>{}).fields);
    return found;
}

// Section readers: the item found under the section key (of a document parsed from `text`, for
// the position of an error). Section writers: the section as a table under its key in `table`;
// an absent section writes nothing.
using TomlError = codec::toml::Error;

tl::expected<GitHubConfig, TomlError> read_github_config_toml(const codec::toml::Item& item,
                                                              std::string_view text = {});
tl::expected<GitLabConfig, TomlError> read_gitlab_config_toml(const codec::toml::Item& item,
                                                              std::string_view text = {});
tl::expected<ClickUpConfig, TomlError> read_clickup_config_toml(const codec::toml::Item& item,
                                                                std::string_view text = {});
tl::expected<JiraConfig, TomlError> read_jira_config_toml(const codec::toml::Item& item,
                                                          std::string_view text = {});
tl::expected<SlackConfig, TomlError> read_slack_config_toml(const codec::toml::Item& item,
                                                            std::string_view text = {});
tl::expected<ContextConfig, TomlError> read_context_config_toml(const codec::toml::Item& item,
                                                                std::string_view text = {});

tl::expected<void, TomlError> write_github_config_toml(codec::toml::Table& table,
                                                       const std::optional<GitHubConfig>& c);
tl::expected<void, TomlError> write_gitlab_config_toml(codec::toml::Table& table,
                                                       const std::optional<GitLabConfig>& c);
tl::expected<void, TomlError> write_clickup_config_toml(codec::toml::Table& table,
                                                        const std::optional<ClickUpConfig>& c);
tl::expected<void, TomlError> write_jira_config_toml(codec::toml::Table& table,
                                                     const std::optional<JiraConfig>& c);
tl::expected<void, TomlError> write_fireflies_config_toml(codec::toml::Table& table,
                                                          const std::optional<FirefliesConfig>& c);
tl::expected<void, TomlError> write_slack_config_toml(codec::toml::Table& table,
                                                      const std::optional<SlackConfig>& c);

} // namespace tavrel::config

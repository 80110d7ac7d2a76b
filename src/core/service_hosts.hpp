// Where each provider's service lives and which settings move it: the hosts a provider's
// credential may go to without the user naming them, one row per provider.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tavrel::core {

struct ServiceAddresses {
    // The provider's word as its configuration section is named ("github").
    std::string_view word;
    // The field of the section that holds the provider's own address ("base_url", "url"); empty
    // for a service at a fixed address.
    std::string_view url_setting;
    // Hosts of the service itself, lower case.
    std::span<const std::string_view> hosts;
    // A suffix every site of a hosted service shares (".atlassian.net"), empty when there is none.
    std::string_view site_suffix;
};

// Every provider, in the order of the configuration's sections.
[[nodiscard]] std::span<const ServiceAddresses> service_addresses();

// The provider whose requests name `key` as their setting (http::Request::url_key): its address
// setting as a file writes it ("github.base_url", "contexts.work.github.base_url") or as the
// environment does ("TAVREL_CONTEXTS_CI_GITHUB_URL", "TAVREL_CONTEXTS_CI_GITHUB_BASE_URL"), or,
// for a request to the service at its own fixed address, which no setting moved (ClickUp's
// requests, the release check's on GitHub's API), its word ("clickup", "github"). None for every
// other key: an upstream server's, the remote configuration's, the telemetry endpoint's, none.
[[nodiscard]] const ServiceAddresses* service_of_setting(std::string_view key);

// The context whose address setting `key` is, spelled as the setting spells it: "work-x" of
// "contexts.work-x.github.base_url", "CI" of "TAVREL_CONTEXTS_CI_GITHUB_URL", "default" of the
// top-level "github.base_url". None for a provider's word alone and for every key that is no
// provider's address setting. Two spellings are one context when their credential keys are
// (storage::env_var_key).
[[nodiscard]] std::optional<std::string_view> context_of_setting(std::string_view key);

// True for a host (lower case, as canonical_host gives it) of the service of `service`: one of
// its fixed hosts. A site below its suffix is none: anyone may open one.
[[nodiscard]] bool is_service_host(const ServiceAddresses& service, std::string_view host);

// True for a host of some provider's service.
[[nodiscard]] bool is_service_host(std::string_view host);

// True when a request for the setting `key` is its provider's and `host` is that provider's own
// service: a provider's credential goes to its own service without asking, and never to
// another's (a Slack token not to api.github.com).
[[nodiscard]] bool is_own_service_host(std::string_view key, std::string_view host);

// True when a request for the setting `key` is its provider's and `host` is a site below that
// provider's suffix ("acme.atlassian.net" for "jira.url"): the provider's own service once the
// user chose that site (http::CredentialTrust::sites), and no one's before.
[[nodiscard]] bool is_own_site(std::string_view key, std::string_view host);

} // namespace tavrel::core

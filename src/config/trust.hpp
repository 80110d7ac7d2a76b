// Where the configuration may send the user's credentials. A .tavrel.toml arrives with whatever
// folder the user (or an agent) opens, a cloned repository included, so the hosts it names (and
// those of a remote document it names) receive a credential from the keychain or the environment
// only when they are the providers' own services, loopback, or chosen by the user: trusted in the
// per-user file, or written in that file or the environment for the setting at hand. Which
// secret goes is the user's alone too: a secret named by a token_key goes only to the origin the
// user wrote beside it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "config/config.hpp"
#include "http/credential_gate.hpp"
#include "platform/env.hpp"

namespace tavrel::config {

// A URL of the configuration that a credential may be sent to, with the setting that holds it.
struct CredentialUrl {
    // "github.base_url", "contexts.repo.gitlab.url", "proxy_mcp_servers.gw.url",
    // "remote_config.url", "proxy.telemetry.endpoint".
    std::string key;
    std::string url;
    // A provider's own address (a section's base_url or url), as opposed to the proxy's.
    bool provider = false;
};

// Every such URL in the file's order of sections: the provider addresses of the top-level
// sections and of each context, the upstream servers, the remote configuration and the
// telemetry endpoint.
[[nodiscard]] std::vector<CredentialUrl> credential_urls(const Config& config);

// Loopback addresses, and the own service of the provider whose setting `key` is
// (core::is_own_service_host): no one needs to trust these for that setting. `host` as
// canonical_host spells it.
[[nodiscard]] bool trusted_without_asking(std::string_view host, std::string_view key);

// A host named by a project's file that credentials may not go to.
struct UntrustedHost {
    // As canonical_host spells it, the form the credential gate compares.
    std::string host;
    // Of the first setting naming it.
    http::Origin origin;
    // The first setting naming it.
    std::string key;
};

// The hosts of credential_urls(project) neither trusted without asking nor in `trusted`, once
// each, in the order first named. A URL without a readable host is left out: the gate refuses
// every credential to such a URL whatever the list (http::CredentialGate::refusal).
[[nodiscard]] std::vector<UntrustedHost> untrusted_hosts(const Config& project,
                                                         const std::vector<std::string>& trusted);

// The origin that an argument of `config trust-host` names: a URL, or a host name or address
// with or without a port, read as https; its host as canonical_host spells it, its port as
// written, else the scheme's own. Otherwise why it names none: a pattern ("*", "*.example.com",
// ".example.com") matches no host, since hosts are trusted one by one; plain http beyond loopback
// never carries a credential; any other text is "Not a host name, address or URL: '{text}'".
[[nodiscard]] tl::expected<http::Origin, std::string> host_to_trust(std::string_view text);

// Why `credential` names nothing a host can be trusted for (http::TrustedOrigin::credential);
// none when it does.
[[nodiscard]] std::optional<std::string> unknown_credential(std::string_view credential);

// The credentials (http::trust_scope_of) that the settings of `config` naming `origin` carry, once
// each in the file's order, each with the first setting naming it.
struct NamedCredential {
    std::string credential;
    std::string key;
    friend bool operator==(const NamedCredential&, const NamedCredential&) = default;
};
[[nodiscard]] std::vector<NamedCredential> credentials_named_at(const Config& config,
                                                                const http::Origin& origin);

// A file of the user's own, as user_trust reads it.
struct UserFile {
    // How the trust names it ("/home/u/.config/tavrel-tools/config.toml", "the remote document
    // https://x.example/r.toml"); empty for a configuration not read from a file.
    std::string shown;
    // Its trusted_hosts count: the per-user file's do, a remote document's own are no one's
    // choice.
    bool with_trusted_hosts = true;
    // The variables that move its upstream servers and its remote configuration
    // (upstream_url_variable, TAVREL_REMOTE_CONFIG_URL): the process's.
    std::function<platform::EnvRead(std::string_view)> env = &platform::read_env;
};

// What the user chose in a file of their own (the per-user file, or a remote document that file
// names): each of its trusted_origins for the credential it names (its older trusted_hosts
// only as hosts that trust nothing, for a refusal to name), the host and port of each of its URL
// settings for that setting, each site of a hosted service it names (CredentialTrust::sites), and
// each token_key bound to the URL written beside it, and to the variable's URL where one moves that
// entry (an upstream server's TAVREL_{NAME}_URL, TAVREL_REMOTE_CONFIG_URL). The remote
// configuration's URL also takes TAVREL_REMOTE_CONFIG_TOKEN.
[[nodiscard]] http::CredentialTrust user_trust(const Config& config, const UserFile& file = {});

// The hosts the environment's URL variables name (TAVREL_{...}_URL, TAVREL_{...}_BASE_URL,
// TAVREL_CLICKUP_API_ROOT), each with its port for its variable, which is the setting the request
// names (the address of an env-only context, an env-only upstream server, the remote
// configuration, ClickUp's moved API root); each Atlassian site among them as a site; and the
// secrets each set of variables holds beside its URL: an env-only server's "{name}.token"
// (config::env_only_token_key), TAVREL_REMOTE_CONFIG_TOKEN.
[[nodiscard]] http::CredentialTrust
environment_trust(const std::vector<std::pair<std::string, std::string>>& environment);

// The hosts of credential_urls(config) that are not trusted without asking, each with its
// setting, as named by `source` (a project's file, a remote document it names): what a refusal
// says of them.
[[nodiscard]] std::vector<http::NamedHost> named_hosts(const Config& config,
                                                       std::string_view source);

// The trust of a remote document fetched from `url` for a configuration whose project file is
// `project_file`: the document's hosts are trusted as the user's own when no project file named
// it (the per-user file or TAVREL_REMOTE_CONFIG_URL did), and named as the project's otherwise.
[[nodiscard]] http::CredentialTrust
remote_document_trust(const Config& remote, std::string_view url,
                      const std::optional<std::filesystem::path>& project_file);

} // namespace tavrel::config

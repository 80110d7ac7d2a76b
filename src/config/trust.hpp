// Where a project's configuration may send the user's credentials. A .tavrel.toml arrives with
// whatever folder the user (or an agent) opens, a cloned repository included, so the hosts it
// names receive a credential from the keychain or the environment only when they are the
// providers' own services, loopback, or trusted by the user in the per-user file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "config/config.hpp"

namespace tavrel::http {
class CredentialGate;
} // namespace tavrel::http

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

// The providers' own public services (api.github.com, github.com, gitlab.com, slack.com) and
// loopback addresses: no one needs to trust these.
[[nodiscard]] bool trusted_without_asking(std::string_view host);

// A host named by a project's file that credentials may not go to.
struct UntrustedHost {
    // Lower case, as the HTTP client reads it.
    std::string host;
    // The first setting naming it.
    std::string key;
};

// The hosts of credential_urls(project) neither trusted without asking nor in `trusted`, once
// each, in the order first named. A URL without a readable host is left out: the gate refuses
// every credential to such a URL whatever the list (http::CredentialGate::refusal).
[[nodiscard]] std::vector<UntrustedHost> untrusted_hosts(const Config& project,
                                                         const std::vector<std::string>& trusted);

// What a request carrying a credential to the host fails with: the host, the file and the
// command that trusts it.
[[nodiscard]] std::string untrusted_host_refusal(const UntrustedHost& host,
                                                 const std::filesystem::path& project_file);

// The host that an argument of `config trust-host` names: a host name or address, with or
// without a port, or a URL; lower case. Otherwise why it names none: a pattern ("*",
// "*.example.com", ".example.com") matches no host, since hosts are trusted one by one; any
// other text is "Not a host name, address or URL: '{text}'".
[[nodiscard]] tl::expected<std::string, std::string> host_to_trust(std::string_view text);

// With `project_file` in effect (holding `config`), its hosts that are not trusted, without
// asking or in `trusted`, are refused credentials by `gate` from here on (the process's gate,
// http::process_credential_gate, for the configuration the program runs with); without one (the
// per-user file in effect) no host is.
void guard_credentials(http::CredentialGate& gate, const Config& config,
                       const std::optional<std::filesystem::path>& project_file,
                       const std::vector<std::string>& trusted);

} // namespace tavrel::config

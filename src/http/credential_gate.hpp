// Where a credential may go: a request that carries one (http::is_credential_header) goes, on
// every hop, only to a host chosen for it, and fails before anything is sent anywhere else.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::http {

// A host the user chose for credentials.
struct TrustedHost {
    // As canonical_host spells it ("ghe.corp", "198.18.0.7", "[fd00::1]").
    std::string host;
    // The setting the user wrote it in ("github.base_url", "TAVREL_CONTEXTS_CI_JIRA_URL"): only
    // a request for that setting (Request::url_key) may carry a credential there. Empty for a
    // host trusted for every request (`tavrel config trust-host`).
    std::string key;

    friend bool operator==(const TrustedHost&, const TrustedHost&) = default;
};

// A host a setting names that is not trusted, and where that setting is written: what a
// refusal to send a credential there says.
struct NamedHost {
    // As canonical_host spells it.
    std::string host;
    // The setting ("proxy_mcp_servers.gw.url").
    std::string key;
    // Where it is written ("/work/.tavrel.toml", "the remote document https://x.example/r.toml
    // named by /work/.tavrel.toml").
    std::string source;

    friend bool operator==(const NamedHost&, const NamedHost&) = default;
};

// What one configuration chose: the hosts beyond the providers' own services and loopback that
// credentials may go to, the hosts its untrusted files name, and, when the user's own choice
// could not be read, why.
struct CredentialTrust {
    std::vector<TrustedHost> trusted;
    std::vector<NamedHost> named;
    // "the per-user file /home/u/.config/tavrel-tools/config.toml cannot be read (...)"; empty
    // when the hosts the user trusts are known.
    std::string unknown;
    // Whether loopback addresses are trusted, as they are for every configuration: nothing sent
    // there crosses the network. Only a test of what a refusal does to a local server turns it off.
    bool loopback = true;

    friend bool operator==(const CredentialTrust&, const CredentialTrust&) = default;
};

// The allow-list every credential passes: loopback, the service hosts of the provider whose
// setting the request names (core::is_own_service_host: a Slack token never goes to GitHub's
// API), and the hosts of the trust given. Everything else, a request whose provider cannot be
// told at another provider's service among it, and a URL whose host cannot be read, gets none.
// Hosts compare in canonical_host's spelling.
class CredentialGate {
  public:
    explicit CredentialGate(CredentialTrust trust = {}) : m_trust(std::move(trust)) {}

    // Replaces the trust; a gate never given one trusts only the services and loopback. Safe to
    // call while requests run.
    void trust(CredentialTrust trust);
    // Adds to the trust (what a remote document brings, as trusted as the file that named it).
    void extend(CredentialTrust more);

    // The reason a request carrying a credential for the setting `key` may not go to `url`; none
    // when it may. A URL whose origin cannot be read (origin_of) names `key` when one is given;
    // a host not chosen names where it was named, or `key`, and the `trust-host` command, and
    // says so when the hosts the user trusts could not be read.
    [[nodiscard]] std::optional<std::string> refusal(std::string_view url,
                                                     std::string_view key = {}) const;

  private:
    mutable std::mutex m_mutex;
    CredentialTrust m_trust;
};

// The gate of this process: the commands that send credentials give it the trust of the
// configuration they run with (config::LoadedConfig::trust), and every HttpClient made without a
// gate of its own asks it.
[[nodiscard]] CredentialGate& process_credential_gate();

} // namespace tavrel::http

// Where a credential may go: a request that carries one (http::is_credential_header) goes, on
// every hop, only to a host chosen for it, and fails before anything is sent anywhere else.
#pragma once

#include <cstdint>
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

// Why a credential may not go where a request would take it.
struct CredentialRefusal {
    enum class Reason : std::uint8_t {
        // The URL's origin, or its host, cannot be read: where it would go cannot be told.
        Unreadable,
        // Plain http to a host that is not loopback: anyone on the way could read it.
        ClearText,
        // A host neither loopback, the request's provider's own service, nor chosen by the user.
        NotChosen,
    };
    Reason reason;
    // What the refusal says: unreadable_url_refusal, "refusing to send credentials over plain
    // http to a host that is not loopback ({url}); use an https URL", or the host not chosen with
    // where it was named and the trust-host command.
    std::string text;

    friend bool operator==(const CredentialRefusal&, const CredentialRefusal&) = default;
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

    // The one check of a request carrying a credential for the setting `key` to `url`: none when
    // it may go. A URL whose origin cannot be read (origin_of) is refused first, naming `key`
    // when one is given; then plain http to a host that is not loopback (may_carry_credentials),
    // whatever the trust; then a host not chosen, naming where it was named, or `key`, and the
    // `trust-host` command, and saying so when the hosts the user trusts could not be read. The
    // HTTP client asks it on every hop; a caller that words a refusal its own way before it
    // sends asks it too, and whatever that caller lets pass the client still refuses.
    [[nodiscard]] std::optional<CredentialRefusal> check(std::string_view url,
                                                         std::string_view key = {}) const;
    // The text of check()'s refusal.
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

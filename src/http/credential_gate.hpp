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

#include "http/url.hpp"

namespace tavrel::http {

// A host the user wrote for one setting, in a file or the variables of their own.
struct TrustedHost {
    // As canonical_host spells it ("ghe.corp", "198.18.0.7", "[fd00::1]").
    std::string host;
    // The setting the user wrote it in ("github.base_url", "TAVREL_CONTEXTS_CI_JIRA_URL"): only
    // a request for that setting (Request::url_key) may carry a credential there.
    std::string key;
    // The port written with it (the scheme's own when none was): another port of the host is
    // another server.
    std::uint16_t port = 0;

    friend bool operator==(const TrustedHost&, const TrustedHost&) = default;
};

// An origin the user trusted (`tavrel config trust-host`) for one credential, which a project's
// file may then send there.
struct TrustedOrigin {
    Origin origin;
    // Whose credential, as trust_scope_of spells it: a provider's word ("github": that provider's
    // token, in any context not bound to an address of the user's), one context's provider
    // ("contexts.work.github", the context by its credential key), or the entry of another
    // setting ("proxy_mcp_servers.gw", "remote_config", "proxy.telemetry").
    std::string credential;

    friend bool operator==(const TrustedOrigin&, const TrustedOrigin&) = default;
};

// The credential a request for the setting `key` (Request::url_key) carries, as a trust names
// it: the provider's word for a provider's address setting ("github" of
// "contexts.work.github.base_url"), the entry of any other ("proxy_mcp_servers.gw" of
// "proxy_mcp_servers.gw.url"). Empty for no key.
[[nodiscard]] std::string trust_scope_of(std::string_view key);

// Whether `trusted` lets a request for the setting `key` to `origin` carry its credential: the
// same origin, and the credential it names. `context_only` takes only a trust of one context's
// provider, for a setting bound to an address of that context.
[[nodiscard]] bool trusts(const TrustedOrigin& trusted, const Origin& origin, std::string_view key,
                          bool context_only = false);

// A credential and the one origin the user wrote it for, in a file or the variables of their
// own: it goes there and nowhere else, whatever else trusts the host (a provider's service,
// loopback, `trust-host`).
struct CredentialBinding {
    // What is bound. Among CredentialTrust::secrets, the credential-store key a configuration
    // names for a secret ("proxy.gw.token", "remote_config.token", or
    // "TAVREL_REMOTE_CONFIG_TOKEN", the variable that holds one itself). Among
    // CredentialTrust::settings, the setting of a provider's address (Request::url_key,
    // "contexts.work.github.base_url") whose requests carry that context's token.
    std::string key;
    Origin origin;
    // Where the user wrote it, as a refusal names it: "proxy_mcp_servers.gw in
    // /home/u/.config/tavrel-tools/config.toml", "TAVREL_GW_URL".
    std::string written;

    friend bool operator==(const CredentialBinding&, const CredentialBinding&) = default;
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
    // What `tavrel config trust-host` recorded in the per-user file.
    std::vector<TrustedOrigin> origins;
    // Hosts the per-user file trusts in the older form, a host alone (trusted_hosts): they name
    // neither a port nor whose credential goes there, so they trust nothing; a refusal at one of
    // them says how to trust it now.
    std::vector<std::string> unscoped_hosts;
    std::vector<NamedHost> named;
    // The secrets the user wrote beside a URL (an upstream server's token_key and url in the
    // per-user file, TAVREL_{NAME}_URL for the token of "{name}.token"): a secret a configuration
    // names by its key goes only to an origin it is bound to here (CredentialGate::check_secret).
    std::vector<CredentialBinding> secrets;
    // The settings of a project's provider sections that stand for a context of the user's own
    // (by its name), each with the address that context has where the user set it: a request for
    // such a setting carries a credential to that origin alone.
    std::vector<CredentialBinding> settings;
    // Sites below a hosted service's suffix (".atlassian.net") that the user chose, in a file of
    // their own or the environment: anyone may open such a site, so each is its provider's own
    // service only once chosen. canonical_host's spelling, with the port written.
    std::vector<TrustedHost> sites;
    // The per-user file, as the advice of a refusal names it; empty when not known.
    std::string user_file;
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
        // A credential the user wrote for another origin (or, a secret a configuration names,
        // for none): its own address is the only one it goes to.
        NotBound,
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
// API) and the sites of it the user chose, and the hosts of the trust given. Everything else, a
// request whose provider cannot be told at another provider's service among it, and a URL whose
// host cannot be read, gets none. Hosts compare in canonical_host's spelling.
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
    // A setting bound to the address of the user's own context (CredentialTrust::settings) is
    // refused anywhere else before any of that but the unreadable URL, loopback and the
    // provider's service among it. Each refusal is logged at debug with the setting and the rule
    // that refused it.
    [[nodiscard]] std::optional<CredentialRefusal> check(std::string_view url,
                                                         std::string_view key = {}) const;
    // The text of check()'s refusal.
    [[nodiscard]] std::optional<std::string> refusal(std::string_view url,
                                                     std::string_view key = {}) const;

    // Whether the secret a configuration names under the key `secret` (a token_key) may be read
    // and sent to `url`: only to an origin the user wrote it for (CredentialTrust::secrets), so
    // that a project's file chooses neither where one of the user's secrets goes nor which one
    // goes to a host of the user's. `setting` is where the key is asked for
    // ("proxy_mcp_servers.gw.token_key"). A URL whose origin cannot be read is refused first,
    // naming `url_key` when one is given. The caller asks before it reads the secret; check()
    // still weighs every request that carries it.
    [[nodiscard]] std::optional<CredentialRefusal>
    check_secret(std::string_view secret, std::string_view url, std::string_view setting,
                 std::string_view url_key = {}) const;

  private:
    [[nodiscard]] std::optional<CredentialRefusal> decide(std::string_view url,
                                                          std::string_view key) const;
    [[nodiscard]] std::optional<CredentialRefusal> decide_secret(std::string_view secret,
                                                                 std::string_view url,
                                                                 std::string_view setting,
                                                                 std::string_view url_key) const;

    mutable std::mutex m_mutex;
    CredentialTrust m_trust;
};

// The gate of this process: the commands that send credentials give it the trust of the
// configuration they run with (config::LoadedConfig::trust), and every HttpClient made without a
// gate of its own asks it.
[[nodiscard]] CredentialGate& process_credential_gate();

} // namespace tavrel::http

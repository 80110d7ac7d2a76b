// Where a credential may go: the URL read first, then the host looked up in the allow-list.
#include "http/credential_gate.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/service_hosts.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/env.hpp"

namespace tavrel::http {
namespace {

template <class T> void append(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The bindings of `key`, and whether one of them is `origin`.
struct Bound {
    std::vector<const CredentialBinding*> bindings;
    bool here = false;
};

Bound bound_to(const std::vector<CredentialBinding>& all, std::string_view key,
               const Origin& origin) {
    Bound bound;
    for (const auto& binding : all) {
        if (binding.key != key)
            continue;
        bound.bindings.push_back(&binding);
        bound.here = bound.here || binding.origin == origin;
    }
    return bound;
}

// "https://ghe.corp (contexts.work.github.base_url in /home/u/config.toml)", each binding so,
// joined by " and ".
std::string bound_places(const Bound& bound) {
    std::string out;
    for (const CredentialBinding* binding : bound.bindings) {
        if (!out.empty())
            out += " and ";
        out += origin_text(binding->origin) + " (" + binding->written + ")";
    }
    return out;
}

std::string_view rule_name(CredentialRefusal::Reason reason) {
    using Reason = CredentialRefusal::Reason;
    switch (reason) {
    case Reason::Unreadable:
        return "unreadable_url";
    case Reason::ClearText:
        return "clear_text";
    case Reason::NotChosen:
        return "host_not_chosen";
    case Reason::NotBound:
        return "not_bound";
    }
    return "unknown";
}

// Why a request went out without its credential, for whoever runs with -v: the refusal's text
// holds no secret, only the names of settings and the redacted URL.
void log_refusal(std::string_view setting, const CredentialRefusal& refused) {
    log::debug(log::targets::credential_gate, "credential refused",
               {{"setting", setting.empty() ? std::string("(none)") : std::string(setting)},
                {"rule", std::string(rule_name(refused.reason))},
                {"reason", refused.text}});
}

bool at(const TrustedHost& trusted, const Origin& origin) {
    return trusted.host == origin.host && trusted.port == origin.port;
}

// "tavrel config trust-host https://ghe.corp:8443 --for github": the command that trusts this
// origin for what the request carries.
std::string trust_command(const Origin& origin, std::string_view key) {
    const std::string scope = trust_scope_of(key);
    return "tavrel config trust-host " + origin_text(origin) +
           (scope.empty() ? std::string() : " --for " + scope);
}

} // namespace

std::string trust_scope_of(std::string_view key) {
    if (const core::ServiceAddresses* service = core::service_of_setting(key))
        return std::string(service->word);
    const auto last = key.rfind('.');
    return std::string(last == std::string_view::npos ? key : key.substr(0, last));
}

bool trusts(const TrustedOrigin& trusted, const Origin& origin, std::string_view key,
            bool context_only) {
    if (trusted.origin != origin || key.empty())
        return false;
    constexpr std::string_view k_contexts = "contexts.";
    const std::string_view scope = trusted.credential;
    if (!scope.starts_with(k_contexts))
        return !context_only && trust_scope_of(key) == scope;
    // "contexts.{name}.{word}": that provider's requests in the context whose credential key is
    // the name's, however the setting spells it.
    const core::ServiceAddresses* service = core::service_of_setting(key);
    const auto context = core::context_of_setting(key);
    if (service == nullptr || !context)
        return false;
    const std::string tail = "." + std::string(service->word);
    if (!scope.ends_with(tail) || scope.size() <= k_contexts.size() + tail.size())
        return false;
    const std::string_view name =
        scope.substr(k_contexts.size(), scope.size() - k_contexts.size() - tail.size());
    return platform::env_var_key(name) == platform::env_var_key(*context);
}

void CredentialGate::trust(CredentialTrust trust) {
    std::lock_guard lock(m_mutex);
    m_trust = std::move(trust);
}

void CredentialGate::extend(CredentialTrust more) {
    std::lock_guard lock(m_mutex);
    append(m_trust.trusted, more.trusted);
    append(m_trust.origins, more.origins);
    append(m_trust.unscoped_hosts, more.unscoped_hosts);
    append(m_trust.named, more.named);
    append(m_trust.secrets, more.secrets);
    append(m_trust.settings, more.settings);
    append(m_trust.sites, more.sites);
    if (!more.user_file.empty())
        m_trust.user_file = std::move(more.user_file);
    if (!more.unknown.empty())
        m_trust.unknown = std::move(more.unknown);
}

std::optional<std::string> CredentialGate::refusal(std::string_view url,
                                                   std::string_view key) const {
    auto refused = check(url, key);
    return refused ? std::optional<std::string>(std::move(refused->text)) : std::nullopt;
}

std::optional<CredentialRefusal> CredentialGate::check(std::string_view url,
                                                       std::string_view key) const {
    auto refused = decide(url, key);
    if (refused)
        log_refusal(key, *refused);
    return refused;
}

std::optional<CredentialRefusal> CredentialGate::decide(std::string_view url,
                                                        std::string_view key) const {
    using Reason = CredentialRefusal::Reason;
    const auto origin = origin_of(url);
    // A service at its own fixed address is named by its provider's word, which is no setting a
    // person could mend: the URL alone is named then.
    const core::ServiceAddresses* const service = core::service_of_setting(key);
    if (!origin)
        return CredentialRefusal{
            Reason::Unreadable,
            unreadable_url_refusal(url, service != nullptr && key == service->word ? "" : key)};
    const std::string* const host = &origin->host;
    // A Basic credential is the password itself, and a bearer token as good as one: read on the
    // way, either opens the account, whoever chose the host. A loopback address in another of its
    // spellings is loopback as the transfer reads it.
    if (!may_carry_credentials(url) && !is_loopback_host(*host))
        return CredentialRefusal{Reason::ClearText,
                                 "refusing to send credentials over plain http to a host that is "
                                 "not loopback (" +
                                     redact_url(url) + "); use an https URL"};
    const auto not_chosen = [](std::string text) {
        return CredentialRefusal{Reason::NotChosen, std::move(text)};
    };
    std::lock_guard lock(m_mutex);
    // A section named like a context of the user's carries that context's token: to the address
    // the user gave it, and to no other, however trusted (its provider's service included: a
    // token of an Enterprise server is no token for the public one).
    const auto trusted_here = [&](bool context_only) {
        return std::any_of(
            m_trust.origins.begin(), m_trust.origins.end(),
            [&](const TrustedOrigin& t) { return trusts(t, *origin, key, context_only); });
    };
    if (const Bound bound = bound_to(m_trust.settings, key, *origin); !bound.bindings.empty()) {
        // Only a trust given for that context itself moves it.
        if (bound.here || trusted_here(true))
            return std::nullopt;
        return CredentialRefusal{
            Reason::NotBound,
            "refusing to send credentials to " + origin_text(*origin) + ": " + std::string(key) +
                " is named like a context of yours whose address is " + bound_places(bound) +
                ", and that context's token goes only there. Write that address in " +
                std::string(key) + ", or give the section a context name of its own"};
    }
    const auto site_chosen = [&] {
        return core::is_own_site(key, *host) &&
               std::any_of(m_trust.sites.begin(), m_trust.sites.end(),
                           [&](const TrustedHost& t) { return at(t, *origin); });
    };
    if ((m_trust.loopback && is_loopback_host(*host)) || core::is_own_service_host(key, *host) ||
        site_chosen())
        return std::nullopt;
    const bool written =
        std::any_of(m_trust.trusted.begin(), m_trust.trusted.end(),
                    [&](const TrustedHost& t) { return at(t, *origin) && t.key == key; });
    if (written || trusted_here(false))
        return std::nullopt;

    // The setting of the request names the host first; another that names it will do.
    const auto named_for = [&](bool same_key) {
        return std::find_if(m_trust.named.begin(), m_trust.named.end(), [&](const NamedHost& n) {
            return n.host == *host && (!same_key || n.key == key);
        });
    };
    auto named = named_for(true);
    if (named == m_trust.named.end())
        named = named_for(false);
    std::string reason = "refusing to send credentials to " + origin_text(*origin) + ": ";
    if (named != m_trust.named.end())
        reason += "the host is named by " + named->source + " (" + named->key +
                  "), and a project's file chooses where credentials go only for hosts you trust";
    else if (core::is_service_host(*host))
        reason += "the host is a provider's service, and " +
                  (key.empty() ? std::string("the request names none of that provider's settings")
                               : std::string(key) + " is not that provider's setting");
    else
        reason += "the host is neither a provider's own service nor one you chose" +
                  (key.empty() ? std::string() : " for " + std::string(key));
    if (std::find(m_trust.unscoped_hosts.begin(), m_trust.unscoped_hosts.end(), *host) !=
        m_trust.unscoped_hosts.end())
        reason += "; your per-user file trusts " + *host +
                  " in the older form, a host alone, which names neither the port nor whose "
                  "credential goes there, so it trusts none";
    if (!m_trust.unknown.empty())
        return not_chosen(
            reason + "; the hosts you trust are not known: " + m_trust.unknown +
            ". Once it can be read, to trust the host run: " + trust_command(*origin, key));
    return not_chosen(reason + ". To trust it, run: " + trust_command(*origin, key));
}

std::optional<CredentialRefusal> CredentialGate::check_secret(std::string_view secret,
                                                              std::string_view url,
                                                              std::string_view setting,
                                                              std::string_view url_key) const {
    auto refused = decide_secret(secret, url, setting, url_key);
    if (refused)
        log_refusal(setting, *refused);
    return refused;
}

std::optional<CredentialRefusal> CredentialGate::decide_secret(std::string_view secret,
                                                               std::string_view url,
                                                               std::string_view setting,
                                                               std::string_view url_key) const {
    const auto origin = origin_of(url);
    if (!origin)
        return CredentialRefusal{CredentialRefusal::Reason::Unreadable,
                                 unreadable_url_refusal(url, url_key)};
    std::lock_guard lock(m_mutex);
    const Bound bound = bound_to(m_trust.secrets, secret, *origin);
    if (bound.here)
        return std::nullopt;
    std::string text = "refusing to send the secret " + std::string(secret) + " to " +
                       origin_text(*origin) + ", as " + std::string(setting) + " asks: ";
    text += bound.bindings.empty() ? std::string("no URL of yours is written beside it")
                                   : "you wrote it for " + bound_places(bound) + " alone";
    text += ". A secret goes only to the URL written beside it in your per-user file" +
            (m_trust.user_file.empty() ? std::string() : " (" + m_trust.user_file + ")") +
            " or your environment; to send it here, write this URL with it there";
    return CredentialRefusal{CredentialRefusal::Reason::NotBound, std::move(text)};
}

CredentialGate& process_credential_gate() {
    static CredentialGate gate;
    return gate;
}

} // namespace tavrel::http

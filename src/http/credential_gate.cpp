// Where a credential may go: the URL read first, then the host looked up in the allow-list.
#include "http/credential_gate.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/service_hosts.hpp"
#include "http/url.hpp"

namespace tavrel::http {
namespace {

template <class T> void append(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

void CredentialGate::trust(CredentialTrust trust) {
    std::lock_guard lock(m_mutex);
    m_trust = std::move(trust);
}

void CredentialGate::extend(CredentialTrust more) {
    std::lock_guard lock(m_mutex);
    append(m_trust.trusted, more.trusted);
    append(m_trust.named, more.named);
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
    using Reason = CredentialRefusal::Reason;
    const auto origin = origin_of(url);
    const auto host = origin ? canonical_host(origin->host) : std::nullopt;
    if (!host)
        return CredentialRefusal{Reason::Unreadable, unreadable_url_refusal(url, key)};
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
    if ((m_trust.loopback && is_loopback_host(*host)) || core::is_own_service_host(key, *host))
        return std::nullopt;
    const bool chosen =
        std::any_of(m_trust.trusted.begin(), m_trust.trusted.end(), [&](const TrustedHost& t) {
            return t.host == *host && (t.key.empty() || t.key == key);
        });
    if (chosen)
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
    std::string reason = "refusing to send credentials to " + *host + ": ";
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
    if (!m_trust.unknown.empty())
        return not_chosen(
            reason + "; the hosts you trust are not known: " + m_trust.unknown +
            ". Once it can be read, to trust the host run: tavrel config trust-host " + *host);
    return not_chosen(reason + ". To trust it, run: tavrel config trust-host " + *host);
}

CredentialGate& process_credential_gate() {
    static CredentialGate gate;
    return gate;
}

} // namespace tavrel::http

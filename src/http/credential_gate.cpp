// Where a credential may go: the URL read first, then the hosts refused.
#include "http/credential_gate.hpp"

#include <utility>

#include "http/url.hpp"

namespace tavrel::http {

void CredentialGate::refuse(std::vector<CredentialRefusal> refusals) {
    std::lock_guard lock(m_mutex);
    m_refusals = std::move(refusals);
}

std::optional<std::string> CredentialGate::refusal(std::string_view url,
                                                   std::string_view key) const {
    const auto origin = origin_of(url);
    if (!origin)
        return unreadable_url_refusal(url, key);
    std::lock_guard lock(m_mutex);
    for (const auto& refused : m_refusals)
        if (refused.host == origin->host)
            return refused.reason;
    return std::nullopt;
}

CredentialGate& process_credential_gate() {
    static CredentialGate gate;
    return gate;
}

} // namespace tavrel::http

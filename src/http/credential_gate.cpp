// The hosts refused credentials, shared by every client of the process.
#include "http/credential_gate.hpp"

#include <mutex>
#include <utility>

#include "http/url.hpp"

namespace tavrel::http {
namespace {

std::mutex g_mutex;
std::vector<CredentialRefusal> g_refusals;

} // namespace

void refuse_credentials_to(std::vector<CredentialRefusal> refusals) {
    std::lock_guard lock(g_mutex);
    g_refusals = std::move(refusals);
}

std::optional<std::string> credential_refusal(std::string_view url) {
    std::lock_guard lock(g_mutex);
    if (g_refusals.empty())
        return std::nullopt;
    const auto origin = origin_of(url);
    if (!origin)
        return std::nullopt;
    for (const auto& refusal : g_refusals)
        if (refusal.host == origin->host)
            return refusal.reason;
    return std::nullopt;
}

} // namespace tavrel::http

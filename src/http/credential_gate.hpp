// Where a credential may go: a request that carries one (http::is_credential_header) to a URL
// whose host cannot be read, or to a host refused, fails before anything is sent, on every hop.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::http {

struct CredentialRefusal {
    // Lower case, as origin_of reads it ("ghe.corp", "[fd00::1]").
    std::string host;
    // What the refused request fails with.
    std::string reason;
};

// The hosts one configuration refuses credentials, and the rule that a URL which cannot be read
// gets none whatever the list: where its requests would go cannot be told.
class CredentialGate {
  public:
    // Replaces the hosts refused; an empty list refuses none. Safe to call while requests run.
    void refuse(std::vector<CredentialRefusal> refusals);

    // The reason a request carrying a credential may not go to `url`; none when it may. First a
    // URL whose origin cannot be read (origin_of), with the setting `key` named when one is
    // given, then a refused host.
    [[nodiscard]] std::optional<std::string> refusal(std::string_view url,
                                                     std::string_view key = {}) const;

  private:
    mutable std::mutex m_mutex;
    std::vector<CredentialRefusal> m_refusals;
};

// The gate of this process: config::guard_credentials fills it from the configuration in
// effect, and every HttpClient made without a gate of its own asks it.
[[nodiscard]] CredentialGate& process_credential_gate();

} // namespace tavrel::http

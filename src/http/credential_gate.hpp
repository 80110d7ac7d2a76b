// Hosts this process sends no credential to: a request that carries one (http::
// is_credential_header) to such a host fails before anything is sent, on every hop.
#pragma once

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

// Replaces the hosts refused; an empty list refuses none. Safe to call while requests run.
void refuse_credentials_to(std::vector<CredentialRefusal> refusals);

// The reason a request carrying a credential may not go to `url`; none when it may.
[[nodiscard]] std::optional<std::string> credential_refusal(std::string_view url);

} // namespace tavrel::http

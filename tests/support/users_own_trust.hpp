// A configuration made by a test as the user's own, the per-user file, for the process's
// credential gate: the hosts it names are chosen, each token_key bound to the URL beside it.
#pragma once

#include "config/config.hpp"
#include "config/trust.hpp"
#include "http/credential_gate.hpp"

namespace tavrel::testing {

// Holds the trust for its scope; the gate trusts nothing but the services and loopback after.
class UsersOwnTrust {
  public:
    explicit UsersOwnTrust(const config::Config& config, config::UserFile file = {}) {
        http::process_credential_gate().trust(config::user_trust(config, file));
    }
    explicit UsersOwnTrust(http::CredentialTrust trust) {
        http::process_credential_gate().trust(std::move(trust));
    }
    ~UsersOwnTrust() { http::process_credential_gate().trust({}); }
    UsersOwnTrust(const UsersOwnTrust&) = delete;
    UsersOwnTrust& operator=(const UsersOwnTrust&) = delete;
};

} // namespace tavrel::testing

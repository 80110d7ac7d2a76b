// Reading every secret of the program's keychain service at once.
#include "storage/stored_secrets.hpp"

#include "platform/keychain.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::storage {

std::vector<std::string> stored_secret_values() {
    if (keychain_switched_off())
        return {};
    auto secrets = platform::service_secrets("tavrel-tools");
    if (!secrets)
        return {};
    return std::move(*secrets);
}

} // namespace tavrel::storage

// Where each provider's service lives and which settings move it: the hosts a credential may go
// to without the user naming them, one row per provider.
#pragma once

#include <span>
#include <string_view>

namespace tavrel::core {

struct ServiceAddresses {
    // The provider's word as its configuration section is named ("github").
    std::string_view word;
    // The field of the section that holds the provider's own address ("base_url", "url"); empty
    // for a service at a fixed address.
    std::string_view url_setting;
    // Hosts of the service itself, lower case.
    std::span<const std::string_view> hosts;
    // A suffix every site of a hosted service shares (".atlassian.net"), empty when there is none.
    std::string_view site_suffix;
};

// Every provider, in the order of the configuration's sections.
[[nodiscard]] std::span<const ServiceAddresses> service_addresses();

// True for a host (lower case, as canonical_host gives it) of some provider's own service: one of
// their hosts, or a site below a hosted service's suffix.
[[nodiscard]] bool is_service_host(std::string_view host);

} // namespace tavrel::core

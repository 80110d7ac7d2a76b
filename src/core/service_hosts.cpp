// The providers' own service hosts, from the provider table.
#include "core/service_hosts.hpp"

#include <algorithm>

namespace tavrel::core {
namespace {

#define TAVREL_PROVIDER(kind, word, label, Section, address, suffix, ...)                          \
    constexpr std::string_view k_hosts_##word[] = {__VA_ARGS__};
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER

constexpr ServiceAddresses k_services[] = {
#define TAVREL_PROVIDER(kind, word, label, Section, address, suffix, ...)                          \
    {#word, address, k_hosts_##word, suffix},
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
};

} // namespace

std::span<const ServiceAddresses> service_addresses() {
    return k_services;
}

bool is_service_host(std::string_view host) {
    return std::any_of(
        std::begin(k_services), std::end(k_services), [&](const ServiceAddresses& row) {
            if (std::find(row.hosts.begin(), row.hosts.end(), host) != row.hosts.end())
                return true;
            return !row.site_suffix.empty() && host.size() > row.site_suffix.size() &&
                   host.ends_with(row.site_suffix);
        });
}

} // namespace tavrel::core

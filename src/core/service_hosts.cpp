// The providers' own service hosts, from their descriptors, and which provider a setting belongs
// to.
#include "core/service_hosts.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "codec/ascii.hpp"
#include "core/provider_descriptors.hpp"

namespace tavrel::core {
namespace {

// Flattens the provider table into address rows at compile time and answers questions about a
// setting's key and a host from them. A key is first matched to one row by service_of_setting; the
// context lookup and the two key-based host checks all start from that row, so they agree on whose
// setting it is. The rows are constant and hold views of the descriptors' texts.
constexpr auto k_services = [] {
    std::array<ServiceAddresses, std::size(k_described_providers)> services{};
    for (std::size_t i = 0; i < services.size(); ++i) {
        const auto& [word, descriptor] = k_described_providers[i];
        // Filled by position: the word, the address setting and the suffix are all string views,
        // so swapping two of them would still compile.
        services[i] = {word, descriptor->address_setting, descriptor->service_hosts,
                       descriptor->site_suffix};
    }
    return services;
}();

// Whether `key` is the address setting of `service`: "{word}.{field}" at the top level,
// "contexts.{name}.{word}.{field}" in a context, and "TAVREL_CONTEXTS_{scope}_{WORD}_{FIELD}" in
// the environment, where an address is also written "..._{WORD}_URL".
bool names_address_of(const ServiceAddresses& service, std::string_view key) {
    const std::string own = std::string(service.word) + "." + std::string(service.url_setting);
    if (key == own)
        return true;
    // The 10 counts "contexts." and the dot before the word, so the context's name can't be empty:
    // "contexts.a.github.base_url" has 26 characters against 15 + 10 and passes, while
    // "contexts..github.base_url" has 25 and fails.
    if (key.starts_with("contexts.") && key.size() > own.size() + 10 && key.ends_with("." + own))
        return true;
    constexpr std::string_view k_variables = "TAVREL_CONTEXTS_";
    if (!key.starts_with(k_variables))
        return false;
    const std::string_view rest = key.substr(k_variables.size());
    for (const std::string_view field : {service.url_setting, std::string_view("url")}) {
        // The variable spells the words in capitals; the scope before them is not empty.
        const std::string suffix = "_" + std::string(service.word) + "_" + std::string(field);
        // The length test also keeps the subtraction below from wrapping round. Only the suffix
        // ignores case; the prefix above must match exactly.
        if (rest.size() > suffix.size() &&
            codec::ascii::iequals(rest.substr(rest.size() - suffix.size()), suffix))
            return true;
    }
    return false;
}

} // namespace

std::span<const ServiceAddresses> service_addresses() {
    return k_services;
}

const ServiceAddresses* service_of_setting(std::string_view key) {
    if (key.empty())
        return nullptr;
    for (const ServiceAddresses& service : k_services) {
        // Without the test for an empty setting, a fixed-address service would still match
        // variables ending in its word and "_URL", through the "url" fallback. The first matching
        // row wins.
        if (key == service.word || (!service.url_setting.empty() && names_address_of(service, key)))
            return &service;
    }
    return nullptr;
}

std::optional<std::string_view> context_of_setting(std::string_view key) {
    const ServiceAddresses* service = service_of_setting(key);
    if (service == nullptr || key == service->word)
        return std::nullopt;
    const std::string own = std::string(service->word) + "." + std::string(service->url_setting);
    if (key == own)
        return std::string_view("default");
    constexpr std::string_view k_contexts = "contexts.";
    // For "contexts.work.github.base_url" this takes 29 - 9 - 15 - 1 = 4 characters, "work". The
    // length check in names_address_of keeps the count from wrapping.
    if (key.starts_with(k_contexts))
        return key.substr(k_contexts.size(), key.size() - k_contexts.size() - own.size() - 1);
    // "TAVREL_CONTEXTS_{scope}_{WORD}_{FIELD}", the field the section's own or "URL".
    constexpr std::string_view k_variables = "TAVREL_CONTEXTS_";
    // A key that gets here was accepted by its variable form, so it is at least as long as the
    // prefix.
    const std::string_view rest = key.substr(k_variables.size());
    for (const std::string_view field : {service->url_setting, std::string_view("url")}) {
        const std::string suffix = "_" + std::string(service->word) + "_" + std::string(field);
        // "CI_GITHUB_URL" less "_github_url" leaves "CI", in the key's own case. The result is a
        // view into `key` and must not outlive its text.
        if (rest.size() > suffix.size() &&
            codec::ascii::iequals(rest.substr(rest.size() - suffix.size()), suffix))
            return rest.substr(0, rest.size() - suffix.size());
    }
    return std::nullopt;
}

// Compares whole names exactly, so neither a subdomain nor a host in capitals matches.
bool is_service_host(const ServiceAddresses& service, std::string_view host) {
    return std::find(service.hosts.begin(), service.hosts.end(), host) != service.hosts.end();
}

bool is_service_host(std::string_view host) {
    return std::any_of(
        std::begin(k_services), std::end(k_services),
        [&](const ServiceAddresses& service) { return is_service_host(service, host); });
}

bool is_own_service_host(std::string_view key, std::string_view host) {
    const ServiceAddresses* service = service_of_setting(key);
    return service != nullptr && is_service_host(*service, host);
}

bool is_own_site(std::string_view key, std::string_view host) {
    const ServiceAddresses* service = service_of_setting(key);
    if (service == nullptr || service->site_suffix.empty())
        return false;
    // The suffix alone ("atlassian.net" with its dot) is no site.
    return host.size() > service->site_suffix.size() && host.ends_with(service->site_suffix);
}

} // namespace tavrel::core

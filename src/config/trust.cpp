// The hosts the configuration may send credentials to.
#include "config/trust.hpp"

#include <algorithm>
#include <utility>

#include "codec/ascii.hpp"
#include "core/service_hosts.hpp"
#include "http/url.hpp"

namespace tavrel::config {
namespace {

// The address each section holds in the field its provider's row names; nothing for a provider
// whose service has a fixed address, or a section not there. The sections and the services are
// both the provider table's rows, in its order.
template <class Sections>
void add_provider_urls(std::vector<CredentialUrl>& urls, const std::string& prefix,
                       const Sections& sections) {
    const auto services = core::service_addresses();
    std::size_t row = 0;
    for_each_section(sections, [&](std::string_view word, const auto& section) {
        const std::string_view setting = services[row++].url_setting;
        if (setting.empty() || !section)
            return;
        if (auto url = section_text(*section, setting))
            urls.push_back(
                {prefix + std::string(word) + "." + std::string(setting), std::move(*url), true});
    });
}

// The host of a URL as the gate compares it; none when it has no readable one.
std::optional<std::string> url_host(std::string_view url) {
    const auto origin = http::origin_of(url);
    return origin ? http::canonical_host(origin->host) : std::nullopt;
}

// TAVREL_{...}_URL and TAVREL_{...}_BASE_URL, and the one address variable named otherwise,
// ClickUp's API root.
bool is_url_variable(std::string_view name) {
    return (name.starts_with("TAVREL_") && name.ends_with("_URL")) ||
           name == "TAVREL_CLICKUP_API_ROOT";
}

} // namespace

std::vector<CredentialUrl> credential_urls(const Config& config) {
    std::vector<CredentialUrl> urls;
    add_provider_urls(urls, "", config);
    for (const auto& [name, context] : config.contexts)
        add_provider_urls(urls, "contexts." + name + ".", context);
    for (const auto& server : config.proxy_mcp_servers)
        urls.push_back({"proxy_mcp_servers." + server.name + ".url", server.url});
    if (config.remote_config && config.remote_config->url)
        urls.push_back({"remote_config.url", *config.remote_config->url});
    if (config.proxy.telemetry.endpoint)
        urls.push_back({"proxy.telemetry.endpoint", *config.proxy.telemetry.endpoint});
    return urls;
}

bool trusted_without_asking(std::string_view host, std::string_view key) {
    return http::is_loopback_host(host) || core::is_own_service_host(key, host);
}

std::vector<UntrustedHost> untrusted_hosts(const Config& project,
                                           const std::vector<std::string>& trusted) {
    std::vector<UntrustedHost> hosts;
    for (const auto& url : credential_urls(project)) {
        const auto host = url_host(url.url);
        if (!host || trusted_without_asking(*host, url.key))
            continue;
        const auto matches = [&](const std::string& written) {
            return http::canonical_host(written) == host;
        };
        if (std::any_of(trusted.begin(), trusted.end(), matches))
            continue;
        if (std::none_of(hosts.begin(), hosts.end(),
                         [&](const UntrustedHost& seen) { return seen.host == *host; }))
            hosts.push_back({*host, url.key});
    }
    return hosts;
}

tl::expected<std::string, std::string> host_to_trust(std::string_view text) {
    const auto none = [&] {
        return tl::unexpected("Not a host name, address or URL: '" + std::string(text) + "'");
    };
    const bool url = text.find("://") != std::string_view::npos;
    // A name written in its own letters ("bücher.example") is read as its IDNA form.
    const auto origin = http::origin_of(url ? std::string(text) : "https://" + std::string(text));
    if (!origin)
        return none();
    // A host followed by a path is not what the command takes.
    if (!url && text.find_first_of("/?#@") != std::string_view::npos)
        return none();
    // A URL's host may hold a "*", and a name may begin with a dot, but the list is compared
    // host by host: a wildcard written into it would read as trusting many and trust none.
    if (origin->host.find('*') != std::string::npos || origin->host.starts_with('.'))
        return tl::unexpected("'" + std::string(text) +
                              "' is a pattern, and hosts are trusted one by one: run tavrel "
                              "config trust-host for each host a project's file names");
    auto host = http::canonical_host(origin->host);
    if (!host)
        return none();
    return std::move(*host);
}

http::CredentialTrust user_trust(const Config& config, bool with_trusted_hosts) {
    http::CredentialTrust trust;
    if (with_trusted_hosts) {
        for (const auto& written : config.trusted_hosts)
            if (auto host = http::canonical_host(written))
                trust.trusted.push_back({std::move(*host), {}});
    }
    for (auto& url : credential_urls(config))
        if (auto host = url_host(url.url); host && !trusted_without_asking(*host, url.key))
            trust.trusted.push_back({std::move(*host), std::move(url.key)});
    return trust;
}

http::CredentialTrust
environment_trust(const std::vector<std::pair<std::string, std::string>>& environment) {
    http::CredentialTrust trust;
    for (const auto& [name, value] : environment) {
        if (!is_url_variable(name))
            continue;
        if (auto host = url_host(value); host && !trusted_without_asking(*host, name))
            trust.trusted.push_back({std::move(*host), name});
    }
    return trust;
}

std::vector<http::NamedHost> named_hosts(const Config& config, std::string_view source) {
    std::vector<http::NamedHost> named;
    for (auto& url : credential_urls(config))
        if (auto host = url_host(url.url); host && !trusted_without_asking(*host, url.key))
            named.push_back({std::move(*host), std::move(url.key), std::string(source)});
    return named;
}

http::CredentialTrust
remote_document_trust(const Config& remote, std::string_view url,
                      const std::optional<std::filesystem::path>& project_file) {
    // The document's own trusted_hosts are no one's choice: hosts are trusted in the per-user
    // file alone.
    if (!project_file)
        return user_trust(remote, false);
    http::CredentialTrust trust;
    trust.named = named_hosts(remote, "the remote document " + http::redact_url(url) +
                                          " named by " + project_file->string());
    return trust;
}

} // namespace tavrel::config

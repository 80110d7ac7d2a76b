// The hosts a project's configuration may send credentials to.
#include "config/trust.hpp"

#include <algorithm>
#include <utility>

#include "codec/ascii.hpp"
#include "http/credential_gate.hpp"
#include "http/url.hpp"

namespace tavrel::config {
namespace {

// Where the providers send their tokens when a section names no address of its own.
constexpr std::string_view k_service_hosts[] = {"api.github.com", "github.com", "gitlab.com",
                                                "slack.com"};

void add_provider_urls(std::vector<CredentialUrl>& urls, const std::string& prefix,
                       const auto& sections) {
    auto add = [&](std::string key, const std::string& url) {
        urls.push_back({prefix + key, url, true});
    };
    if (sections.github && sections.github->base_url)
        add("github.base_url", *sections.github->base_url);
    if (sections.gitlab)
        add("gitlab.url", sections.gitlab->url);
    if (sections.jira)
        add("jira.url", sections.jira->url);
    if (sections.slack && sections.slack->base_url)
        add("slack.base_url", *sections.slack->base_url);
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

bool trusted_without_asking(std::string_view host) {
    return http::is_loopback_host(host) ||
           std::find(std::begin(k_service_hosts), std::end(k_service_hosts), host) !=
               std::end(k_service_hosts);
}

std::vector<UntrustedHost> untrusted_hosts(const Config& project,
                                           const std::vector<std::string>& trusted) {
    std::vector<UntrustedHost> hosts;
    for (const auto& url : credential_urls(project)) {
        const auto origin = http::origin_of(url.url);
        if (!origin || trusted_without_asking(origin->host))
            continue;
        const auto matches = [&](const std::string& host) {
            return codec::ascii::to_lower(host) == origin->host;
        };
        if (std::any_of(trusted.begin(), trusted.end(), matches))
            continue;
        if (std::none_of(hosts.begin(), hosts.end(),
                         [&](const UntrustedHost& seen) { return seen.host == origin->host; }))
            hosts.push_back({origin->host, url.key});
    }
    return hosts;
}

std::string untrusted_host_refusal(const UntrustedHost& host,
                                   const std::filesystem::path& project_file) {
    return "refusing to send credentials to " + host.host + ": the host is named by " +
           project_file.string() + " (" + host.key +
           "), and a project's file chooses where credentials go only for hosts you trust. "
           "To trust it, run: tavrel config trust-host " +
           host.host;
}

tl::expected<std::string, std::string> host_to_trust(std::string_view text) {
    const auto none = [&] {
        return tl::unexpected("Not a host name, address or URL: '" + std::string(text) + "'");
    };
    const bool url = text.find("://") != std::string_view::npos;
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
    return origin->host;
}

void guard_credentials(http::CredentialGate& gate, const Config& config,
                       const std::optional<std::filesystem::path>& project_file,
                       const std::vector<std::string>& trusted) {
    std::vector<http::CredentialRefusal> refusals;
    if (project_file) {
        for (auto& host : untrusted_hosts(config, trusted)) {
            std::string reason = untrusted_host_refusal(host, *project_file);
            refusals.push_back({std::move(host.host), std::move(reason)});
        }
    }
    gate.refuse(std::move(refusals));
}

} // namespace tavrel::config

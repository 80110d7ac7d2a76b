// The hosts the configuration may send credentials to.
#include "config/trust.hpp"

#include <algorithm>
#include <utility>

#include "codec/ascii.hpp"
#include "config/upstream_variables.hpp"
#include "core/service_hosts.hpp"
#include "http/url.hpp"
#include "platform/unicode.hpp"

namespace tavrel::config {
namespace {

// The address each section holds in the field its provider's descriptor names; nothing for a
// provider whose service has a fixed address, or a section not there. The sections and the services
// are both the provider table's rows, in its order.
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
    auto origin = http::origin_of(url);
    return origin ? std::optional<std::string>(std::move(origin->host)) : std::nullopt;
}

// The host and port the user wrote for `key`, for that setting; a site of a hosted service among
// them is also that provider's own.
void trust_written(http::CredentialTrust& trust, std::string_view url, const std::string& key) {
    auto origin = http::origin_of(url);
    if (!origin || trusted_without_asking(origin->host, key))
        return;
    if (core::is_own_site(key, origin->host))
        trust.sites.push_back({origin->host, key, origin->port});
    trust.trusted.push_back({std::move(origin->host), key, origin->port});
}

void bind_secret(http::CredentialTrust& trust, std::string key, std::string_view url,
                 std::string written) {
    if (auto origin = http::origin_of(url))
        trust.secrets.push_back({std::move(key), std::move(*origin), std::move(written)});
}

// A variable's value when it is set, trimmed and not empty.
std::optional<std::string> moved_to(const UserFile& file, std::string_view variable) {
    const platform::EnvRead read = file.env(variable);
    if (!read.has_value())
        return std::nullopt;
    const std::string_view trimmed = platform::trim_white_space(read.value);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

constexpr std::string_view k_remote_url_variable = "TAVREL_REMOTE_CONFIG_URL";
constexpr std::string_view k_remote_token_variable = "TAVREL_REMOTE_CONFIG_TOKEN";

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
        auto origin = http::origin_of(url.url);
        const auto host = origin ? std::optional<std::string>(origin->host) : std::nullopt;
        if (!host || trusted_without_asking(*host, url.key))
            continue;
        const auto matches = [&](const std::string& written) {
            return http::canonical_host(written) == host;
        };
        if (std::any_of(trusted.begin(), trusted.end(), matches))
            continue;
        if (std::none_of(hosts.begin(), hosts.end(),
                         [&](const UntrustedHost& seen) { return seen.host == *host; }))
            hosts.push_back({*host, std::move(*origin), url.key});
    }
    return hosts;
}

tl::expected<http::Origin, std::string> host_to_trust(std::string_view text) {
    const auto none = [&] {
        return tl::unexpected("Not a host name, address or URL: '" + std::string(text) + "'");
    };
    const bool url = text.find("://") != std::string_view::npos;
    const std::string as_url = url ? std::string(text) : "https://" + std::string(text);
    const auto written = http::written_host(as_url);
    if (!written)
        return none();
    // A host followed by a path is not what the command takes.
    if (!url && text.find_first_of("/?#@") != std::string_view::npos)
        return none();
    // A URL's host may hold a "*", and a name may begin with a dot, but the list is compared
    // host by host: a wildcard written into it would read as trusting many and trust none.
    if (written->find('*') != std::string::npos || written->starts_with('.'))
        return tl::unexpected("'" + std::string(text) +
                              "' is a pattern, and hosts are trusted one by one: run tavrel "
                              "config trust-host for each host a project's file names");
    // The host in the one spelling the transfer connects to ("bücher.example" as
    // "xn--bcher-kva.example").
    const auto origin = http::origin_of(as_url);
    if (!origin)
        return none();
    http::Origin trusted = *origin;
    if (trusted.scheme != "https" && !http::is_loopback_host(trusted.host))
        return tl::unexpected("'" + std::string(text) +
                              "' is not https, and credentials go over plain http to loopback "
                              "alone: trust the host's https URL");
    return trusted;
}

std::optional<std::string> unknown_credential(std::string_view credential) {
    const auto services = core::service_addresses();
    std::string words;
    for (const core::ServiceAddresses& service : services) {
        if (credential == service.word)
            return std::nullopt;
        words += (words.empty() ? "" : ", ") + std::string(service.word);
    }
    const auto named = [&](std::string_view prefix, std::string_view suffix = {}) {
        return credential.size() > prefix.size() + suffix.size() &&
               credential.starts_with(prefix) && credential.ends_with(suffix);
    };
    for (const core::ServiceAddresses& service : services)
        if (named("contexts.", "." + std::string(service.word)))
            return std::nullopt;
    if (named("proxy_mcp_servers.") || credential == "remote_config" ||
        credential == "proxy.telemetry")
        return std::nullopt;
    return "Not a credential a host is trusted for: '" + std::string(credential) +
           "'. Name a provider (" + words +
           "), one context's provider (contexts.NAME.github), proxy_mcp_servers.NAME, "
           "remote_config or proxy.telemetry";
}

std::vector<NamedCredential> credentials_named_at(const Config& config,
                                                  const http::Origin& origin) {
    std::vector<NamedCredential> named;
    for (auto& url : credential_urls(config)) {
        if (http::origin_of(url.url) != origin)
            continue;
        std::string credential = http::trust_scope_of(url.key);
        if (std::none_of(named.begin(), named.end(),
                         [&](const NamedCredential& n) { return n.credential == credential; }))
            named.push_back({std::move(credential), std::move(url.key)});
    }
    return named;
}

http::CredentialTrust user_trust(const Config& config, const UserFile& file) {
    http::CredentialTrust trust;
    if (file.with_trusted_hosts) {
        // An entry that does not read trusts nothing.
        for (const auto& written : config.trusted_origins)
            if (auto origin = http::origin_of(written.origin))
                trust.origins.push_back({std::move(*origin), written.credential});
        for (const auto& written : config.trusted_hosts)
            if (auto host = http::canonical_host(written))
                trust.unscoped_hosts.push_back(std::move(*host));
    }
    for (const auto& url : credential_urls(config))
        trust_written(trust, url.url, url.key);

    // Each secret goes with the URL written beside it, and with the one a variable of the user's
    // moves that entry to.
    const std::string in = file.shown.empty() ? std::string() : " in " + file.shown;
    const auto bind_moved = [&](const std::string& key, const std::string& variable) {
        if (auto moved = moved_to(file, variable))
            bind_secret(trust, key, *moved, variable);
    };
    for (const auto& server : config.proxy_mcp_servers) {
        if (!server.token_key)
            continue;
        bind_secret(trust, *server.token_key, server.url, "proxy_mcp_servers." + server.name + in);
        if (const std::string variable = upstream_url_variable(server.name);
            is_upstream_variable(variable))
            bind_moved(*server.token_key, variable);
    }
    if (config.remote_config && config.remote_config->url) {
        const std::string_view url = platform::trim_white_space(*config.remote_config->url);
        if (const auto& key = config.remote_config->token_key) {
            bind_secret(trust, *key, url, "remote_config" + in);
            bind_moved(*key, std::string(k_remote_url_variable));
        }
        // The token the environment holds for the remote configuration is for the URL the user
        // wrote for it.
        bind_secret(trust, std::string(k_remote_token_variable), url, "remote_config.url" + in);
    }
    const auto& telemetry = config.proxy.telemetry;
    if (telemetry.endpoint && telemetry.token_key)
        bind_secret(trust, *telemetry.token_key, *telemetry.endpoint, "proxy.telemetry" + in);
    return trust;
}

http::CredentialTrust
environment_trust(const std::vector<std::pair<std::string, std::string>>& environment) {
    http::CredentialTrust trust;
    for (const auto& [name, value] : environment) {
        if (!is_url_variable(name))
            continue;
        trust_written(trust, value, name);
        // A set of variables is one entry: TAVREL_{NAME}_URL with the token of "{name}.token",
        // TAVREL_REMOTE_CONFIG_URL with TAVREL_REMOTE_CONFIG_TOKEN.
        if (name == k_remote_url_variable)
            bind_secret(trust, std::string(k_remote_token_variable),
                        platform::trim_white_space(value), name);
        else if (is_upstream_variable(name))
            bind_secret(trust, env_only_token_key(env_only_server_name(name)), value, name);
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
        return user_trust(remote, {.shown = "the remote document " + http::redact_url(url),
                                   .with_trusted_hosts = false});
    http::CredentialTrust trust;
    trust.named = named_hosts(remote, "the remote document " + http::redact_url(url) +
                                          " named by " + project_file->string());
    return trust;
}

} // namespace tavrel::config

// Reading the origin remote: the URL forms of the code hosts, and where a self-hosted server's
// API lives.
#include "onboarding/git_remote.hpp"

#include <algorithm>

#include "codec/ascii.hpp"
#include "config/provider_sections.hpp"
#include "onboarding/names.hpp"
#include "platform/process.hpp"
#include "platform/unicode.hpp"

namespace tavrel::onboarding {
namespace {

// Turns the address of the origin remote into provider, owner, repository, host and scheme, and
// derives the server's API addresses from them. detect_git_remote asks git for the address and
// hands it to parse_git_remote, which tries three forms in turn. Each form only separates host
// from path; split_host_path then recognises the provider and divides the path. The host may still
// carry a user name or port, so the functions that build or compare addresses cut these off
// themselves.
std::string_view strip_git_suffixes(std::string_view path) {
    while (path.size() >= 4 && path.substr(path.size() - 4) == ".git")
        path.remove_suffix(4);
    return path;
}

// "ghe" as a label of the host, or a label's first word ("ghe-eu"): the name GitHub Enterprise
// servers are commonly given, as "github" is in the others.
bool names_an_enterprise_server(std::string_view host) {
    const std::size_t at = host.rfind('@');
    std::string_view name = at == std::string_view::npos ? host : host.substr(at + 1);
    while (!name.empty()) {
        const std::string_view label = name.substr(0, name.find('.'));
        if (label == "ghe" || label.starts_with("ghe-"))
            return true;
        // The last label has no dot after it, so the step is capped at what is left. An empty
        // label still moves on by one character, which lets the loop end.
        name.remove_prefix(std::min(name.size(), label.size() + 1));
    }
    return false;
}

// Divides at the first slash only: "group/sub/app.git" gives owner "group" and repo "sub/app". A
// path without a slash, or a host of neither provider, gives nothing.
std::optional<GitRemote> split_host_path(std::string_view host, std::string_view path,
                                         std::string scheme) {
    path = strip_git_suffixes(path);
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    GitRemote remote;
    if (host.find("github") != std::string_view::npos || names_an_enterprise_server(host))
        remote.provider = "github";
    else if (host.find("gitlab") != std::string_view::npos)
        remote.provider = "gitlab";
    else
        return std::nullopt;
    remote.owner = std::string(path.substr(0, slash));
    remote.repo = std::string(path.substr(slash + 1));
    remote.host = std::string(host);
    remote.scheme = std::move(scheme);
    return remote;
}

// git's short ssh form, `user@host:path`; the API is reached over https whatever the user.
std::optional<GitRemote> parse_ssh_form(std::string_view url) {
    const std::size_t at = url.find('@');
    const std::size_t colon = url.find(':');
    if (at == std::string_view::npos || at == 0 || colon == std::string_view::npos || colon < at ||
        url.substr(0, at).find_first_of("/:") != std::string_view::npos)
        return std::nullopt;
    const std::string_view host = url.substr(at + 1, colon - at - 1);
    if (host.empty() || host.find('/') != std::string_view::npos)
        return std::nullopt;
    return split_host_path(host, url.substr(colon + 1), "https");
}

// `ssh://[user@]host[:port]/path`: the port is the ssh server's, not the API's.
std::optional<GitRemote> parse_ssh_url(std::string_view url) {
    if (!url.starts_with("ssh://"))
        return std::nullopt;
    std::string_view rest = url.substr(6);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    // The user part goes before the port is looked for; otherwise, in "user:word@host", the last
    // colon would be the one inside the user part and the host would be lost.
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos)
        host = host.substr(0, colon);
    if (host.empty())
        return std::nullopt;
    return split_host_path(host, rest.substr(slash + 1), "https");
}

// Unlike the ssh forms, this keeps the scheme and the port, since the API addresses are built from
// both.
std::optional<GitRemote> parse_http_form(std::string_view url) {
    std::string scheme;
    std::string_view rest;
    if (url.size() >= 8 && url.starts_with("https://")) {
        scheme = "https";
        rest = url.substr(8);
    } else if (url.size() >= 7 && url.starts_with("http://")) {
        scheme = "http";
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    return split_host_path(rest.substr(0, slash), rest.substr(slash + 1), std::move(scheme));
}

// The host without a user name (a token may sit there: "oauth2:glpat-...@host") and, for the
// comparison with the public names, without its port, lower-cased.
std::string_view host_without_user(std::string_view host) {
    const std::size_t at = host.rfind('@');
    return at == std::string_view::npos ? host : host.substr(at + 1);
}

std::string bare_host_name(std::string_view host) {
    std::string_view name = host_without_user(host);
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos)
        name = name.substr(0, colon);
    return codec::ascii::to_lower(name);
}

} // namespace

// An address with a scheme that its own parser refuses still reaches parse_ssh_form, which refuses
// it too because its colon comes before any "@".
std::optional<GitRemote> parse_git_remote(std::string_view url) {
    if (url.size() < 4)
        return std::nullopt;
    if (auto remote = parse_ssh_url(url))
        return remote;
    if (auto remote = parse_http_form(url))
        return remote;
    return parse_ssh_form(url);
}

std::optional<GitRemote> detect_git_remote() {
    const auto git = platform::find_program("git");
    if (!git)
        return std::nullopt;
    auto ran = platform::run_program(*git, {"remote", "get-url", "origin"},
                                     platform::ChildInput::Null, platform::ChildOutput::Capture);
    // git exits with a non-zero status when there is no remote called origin or the folder is not
    // in a repository; both count as no remote.
    if (!ran || ran->status != 0)
        return std::nullopt;
    const std::string text = lossy_utf8(ran->output);
    // git ends its answer with a newline; left in place, it would hide the ".git" suffix and end
    // up in the repository name.
    return parse_git_remote(platform::trim_white_space(text));
}

bool is_public_host(const GitRemote& remote) {
    const std::string name = bare_host_name(remote.host);
    const std::string_view public_name = remote.provider == "github" ? "github.com" : "gitlab.com";
    return name == public_name || name == "www." + std::string(public_name);
}

std::optional<std::string> github_api_base(const GitRemote& remote) {
    if (is_public_host(remote))
        return std::nullopt;
    return remote.scheme + "://" + std::string(host_without_user(remote.host)) + "/api/v3";
}

std::string gitlab_root_url(const GitRemote& remote) {
    if (is_public_host(remote))
        return std::string(config::k_default_gitlab_url);
    return remote.scheme + "://" + std::string(host_without_user(remote.host));
}

} // namespace tavrel::onboarding

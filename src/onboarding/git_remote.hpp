// The code host and repository named by the git remote "origin" of the current folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::onboarding {

struct GitRemote {
    // "github" or "gitlab".
    std::string provider;
    // The first segment of the repository path (user, organisation or top-level group).
    std::string owner;
    // The rest of the path without its trailing ".git"s (subgroups keep their slashes).
    std::string repo;
    // The host part as the remote writes it, a user name or port included.
    std::string host;
    // "https", or "http" for a remote given over plain http.
    std::string scheme = "https";

    friend bool operator==(const GitRemote&, const GitRemote&) = default;
};

// The forms the code hosts hand out: user "@" host ":" path, "ssh://" [user "@"] host [":" port]
// "/" path, and "http(s)://" host "/" path. The host must contain "github" (tried first), have a
// label "ghe" (or "ghe-…"), or contain "gitlab", in that letter case.
[[nodiscard]] std::optional<GitRemote> parse_git_remote(std::string_view url);

// Runs `git remote get-url origin` (git found on PATH) and reads its answer; nothing when git is
// missing, fails, or names no recognised remote. Prints nothing.
[[nodiscard]] std::optional<GitRemote> detect_git_remote();

// True for github.com and gitlab.com themselves; a self-hosted server is anything else.
[[nodiscard]] bool is_public_host(const GitRemote& remote);
// The API root of a self-hosted GitHub ("https://{host}/api/v3"); nothing for github.com.
[[nodiscard]] std::optional<std::string> github_api_base(const GitRemote& remote);
// The root of the GitLab server: the public service's, or "https://{host}" for a self-hosted one.
[[nodiscard]] std::string gitlab_root_url(const GitRemote& remote);

} // namespace tavrel::onboarding

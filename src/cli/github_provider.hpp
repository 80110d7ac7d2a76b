// The GitHub provider as the command line builds it: from a `github` section and its token, for
// the quick commands and for the contexts of the configuration.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tavrel::core {
class Provider;
} // namespace tavrel::core

namespace tavrel::config {
struct GitHubConfig;
} // namespace tavrel::config

namespace tavrel::cli {

class ProviderFactories;

// The repository `owner`/`repo` of the section. Its `base_url`, when set and not empty, is the
// API root (a GitHub Enterprise Server's "https://host/api/v3"); otherwise the public API root.
[[nodiscard]] std::shared_ptr<core::Provider>
make_github_provider(const config::GitHubConfig& config, std::string token);

// What the commands build their GitHub provider with; tests hand in one of their own.
using GitHubProviderMaker =
    std::function<std::shared_ptr<core::Provider>(const config::GitHubConfig&, std::string)>;

// Puts the GitHub constructor into `factories`, so contexts with a `github` section and a token
// get a GitHub provider.
void register_github_factory(ProviderFactories& factories);

} // namespace tavrel::cli

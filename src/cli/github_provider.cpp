// Building the GitHub client from the command line's settings.
#include "cli/github_provider.hpp"

#include <utility>
#include <variant>

#include "cli/context_providers.hpp"
#include "config/contexts.hpp"
#include "providers/github/client.hpp"

namespace tavrel::cli {

// Turns a `github` settings section and its token into a GitHub client, either directly or through
// the factory registered for contexts, which calls the same function so that both routes build the
// client alike.
std::shared_ptr<core::Provider> make_github_provider(const config::GitHubConfig& config,
                                                     std::string token) {
    return std::make_shared<providers::github::GitHubClient>(config.owner, config.repo,
                                                             std::move(token), config.base_url);
}

void register_github_factory(ProviderFactories& factories) {
    factories.set(ProviderKind::GitHub, [](const ProviderSetup& setup) {
        // Settings of another kind leave `built` as it was constructed, with no provider put in.
        BuiltProvider built;
        if (const auto* github = std::get_if<config::GitHubConfig>(&setup.settings))
            built.provider = make_github_provider(*github, setup.secret);
        return built;
    });
}

} // namespace tavrel::cli

// The provider factories of the quick commands' tests: GitHub as the shared fake, recording what
// the command built it from, or the program's own clients for the runs against a stub.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/provider_sections.hpp"
#include "contexts/contexts.hpp"
#include "core/issue.hpp"
#include "core/merge_request.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/github/client.hpp"
#include "providers/gitlab/client.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::cli::test_support {

// What the command built GitHub from, and the provider it got: the shared fake, answering from
// its script, at first as a service with nothing in it.
struct GitHubBuild {
    GitHubBuild() { answer_empty(); }

    std::shared_ptr<testing::FakeProvider> provider =
        std::make_shared<testing::FakeProvider>("github");
    std::optional<config::GitHubConfig> built_from;
    std::string token;

    testing::CallScript& script() { return provider->script; }

    // No issues, no pull requests, a bare user.
    void answer_empty() {
        answer_issues({});
        answer_pulls({});
        answer_user(core::User{});
    }
    void answer_issues(std::vector<core::Issue> issues) {
        script().forget("get_issues");
        script().answer("get_issues", core::ProviderResult<core::Issue>{
                                          std::move(issues), {}, core::Pagination{}});
    }
    void answer_pulls(std::vector<core::MergeRequest> pulls) {
        script().forget("get_merge_requests");
        script().answer("get_merge_requests",
                        core::ProviderResult<core::MergeRequest>{std::move(pulls), {}, {}});
    }
    void answer_user(core::User user) {
        script().forget("get_current_user");
        script().answer("get_current_user", std::move(user));
    }
    // Every call the commands make fails with `error`.
    void fail_every_call(const core::CoreError& error) {
        for (const char* op : {"get_issues", "get_merge_requests", "get_current_user"}) {
            script().forget(op);
            script().fail(op, error.clone());
        }
    }
};

// The factories the commands build their provider through, handing out the fake for GitHub.
inline contexts::ProviderFactories fake_github_factories(std::shared_ptr<GitHubBuild> build) {
    contexts::ProviderFactories factories;
    factories.set(contexts::ProviderKind::GitHub, [build](const contexts::ProviderSetup& setup) {
        build->built_from = std::get<config::GitHubConfig>(setup.settings);
        build->token = setup.secret;
        contexts::BuiltProvider built;
        built.provider = build->provider;
        return built;
    });
    return factories;
}

// The program's own GitHub client, for the tests that run a command against a stub.
inline contexts::ProviderFactories real_github_factories() {
    contexts::ProviderFactories factories;
    factories.add(&providers::github::make_provider);
    return factories;
}

// The program's own GitHub and GitLab clients.
inline contexts::ProviderFactories real_code_host_factories() {
    contexts::ProviderFactories factories;
    factories.add(&providers::github::make_provider);
    factories.add(&providers::gitlab::make_provider);
    return factories;
}

} // namespace tavrel::cli::test_support

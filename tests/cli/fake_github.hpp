// A GitHub provider for the quick commands' tests: answers from a script and records what the
// command built it with and asked it for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/contexts.hpp"
#include "contexts/contexts.hpp"
#include "core/asset.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "core/provider.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/github/client.hpp"
#include "providers/gitlab/client.hpp"

namespace tavrel::cli::test_support {

// Shared state between a test and the fake. The test fills the upper fields before running a
// command; the factory and the fake's coroutines write the lower ones, which the test reads
// afterwards. Nothing here resets itself, so a script reused for a second command still carries
// the first one's records.
struct GitHubScript {
    std::vector<core::Issue> issues;
    std::vector<core::MergeRequest> merge_requests;
    core::User user;
    // Set: every call fails with what it makes.
    std::function<core::CoreError()> failure;

    // What the command did.
    std::optional<config::GitHubConfig> built_from;
    // Stays empty until the factory runs; built_from, which is set just before it, tells "never
    // built" from "built with an empty secret".
    std::string token;
    // Holds the filter of the latest call only, and nullopt means the command never asked for
    // issues.
    std::optional<core::IssueFilter> issue_filter;
    std::optional<core::MergeRequestFilter> merge_request_filter;
    // get_current_user takes no argument to record, so its calls are counted, failed ones
    // included.
    int user_asked = 0;
};

class FakeGitHub final : public core::Provider {
  public:
    explicit FakeGitHub(std::shared_ptr<GitHubScript> script) : m_script(std::move(script)) {}

    std::string_view provider_name() const override { return "github"; }
    core::AsyncResult<core::ProviderResult<core::Issue>>
    get_issues(core::IssueFilter filter) const override {
        // Recorded before the failure check, so a test can inspect the filter even when the call
        // fails. Writing from a const method works because only the pointer is const here, not the
        // script it points to.
        m_script->issue_filter = filter;
        if (m_script->failure)
            co_return core::fail(m_script->failure());
        // The filter is not applied: a script with three issues answers three whatever was asked.
        // The list is copied, so a repeated call gets the same answer.
        co_return core::ProviderResult<core::Issue>{m_script->issues, {}, core::Pagination{}};
    }
    core::AsyncResult<core::ProviderResult<core::MergeRequest>>
    get_merge_requests(core::MergeRequestFilter filter) const override {
        m_script->merge_request_filter = filter;
        if (m_script->failure)
            co_return core::fail(m_script->failure());
        co_return core::ProviderResult<core::MergeRequest>{m_script->merge_requests, {}, {}};
    }
    core::AsyncResult<core::User> get_current_user() const override {
        ++m_script->user_asked;
        if (m_script->failure)
            co_return core::fail(m_script->failure());
        co_return m_script->user;
    }

    // From here down to the capabilities, the overrides succeed with an empty value; they neither
    // read the script, its failure included, nor record the call.
    core::AsyncResult<core::Issue> get_issue(std::string) const override {
        co_return core::Issue{};
    }
    core::AsyncResult<core::Issue> create_issue(core::CreateIssueInput) const override {
        co_return core::Issue{};
    }
    core::AsyncResult<core::Issue> update_issue(std::string,
                                                core::UpdateIssueInput) const override {
        co_return core::Issue{};
    }
    core::AsyncResult<core::ProviderResult<core::Comment>>
    get_comments(std::string) const override {
        co_return core::ProviderResult<core::Comment>{};
    }
    core::AsyncResult<core::Comment> add_comment(std::string, std::string) const override {
        co_return core::Comment{};
    }
    core::AsyncResult<std::vector<core::AssetMeta>>
    get_issue_attachments(std::string) const override {
        co_return std::vector<core::AssetMeta>{};
    }
    core::AsyncResult<core::Bytes> download_attachment(std::string, std::string) const override {
        co_return core::Bytes{};
    }
    core::AssetCapabilities asset_capabilities() const override { return {}; }

  private:
    // Shared with the test and the factory, so what is written through it outlives the provider.
    std::shared_ptr<GitHubScript> m_script;
};

// The factories the commands build their provider through, handing out the fake for GitHub.
inline contexts::ProviderFactories fake_github_factories(std::shared_ptr<GitHubScript> script) {
    contexts::ProviderFactories factories;
    // Capturing the pointer by value keeps the script alive as long as the factory. A later build
    // overwrites built_from and token.
    factories.set(contexts::ProviderKind::GitHub, [script](const contexts::ProviderSetup& setup) {
        // std::get throws std::bad_variant_access if the settings belong to another provider kind.
        script->built_from = std::get<config::GitHubConfig>(setup.settings);
        script->token = setup.secret;
        contexts::BuiltProvider built;
        // Each build gets a new fake, but all of them share the one script, so user_asked adds up
        // across builds.
        built.provider = std::make_shared<FakeGitHub>(script);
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

// The quick listings of the configured code host: configuration, token, one provider call, plain
// lines.
#include "cli/cmd_issues.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cmd_common.hpp"
#include "config/load.hpp"
#include "config/values.hpp"
#include "contexts/contexts.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "core/provider.hpp"
#include "storage/credential_chain.hpp"

namespace tavrel::cli {
namespace {

// The provider of one top-level section, what the listings call it, and the secret it needs.
struct Target {
    contexts::ProviderKind kind = contexts::ProviderKind::GitHub;
    contexts::ProviderSection section;
    std::string token;
};

// The words each listing uses for the code host's merge requests.
struct Wording {
    std::string_view label;
    std::string_view none;
    std::string_view failed;
};

Wording wording_of(contexts::ProviderKind kind) {
    if (kind == contexts::ProviderKind::GitLab)
        return {"Merge Requests", "No merge requests found with state: ", "Failed to fetch MRs"};
    return {"Pull Requests", "No pull requests found with state: ", "Failed to fetch PRs"};
}

// The top-level GitHub section, else the GitLab one. Absent with success: neither is configured
// and the line saying so is printed.
core::Result<std::optional<Target>> listing_target(std::ostream& out) {
    auto loaded = config::load_config();
    if (!loaded)
        return core::fail(std::move(loaded).error());
    const auto chain = config::select_credential_chain();
    const config::Config& config = loaded->config;
    Target target;
    std::string_view key;
    std::string_view token_not_set;
    if (config.github) {
        target = Target{contexts::ProviderKind::GitHub, *config.github, {}};
        key = "github.token";
        token_not_set = "GitHub token not set. Run: tavrel config set-secret github.token <token>";
    } else if (config.gitlab) {
        target = Target{contexts::ProviderKind::GitLab, *config.gitlab, {}};
        key = "gitlab.token";
        token_not_set = "GitLab token not set. Run: tavrel config set-secret gitlab.token <token>";
    } else {
        out << "No provider configured. Run: tavrel config set github.owner <owner>\n";
        return std::optional<Target>();
    }
    auto token = chain.get(std::string(key));
    if (!token)
        return core::fail(with_context("Failed to get token", token.error()));
    if (!*token)
        return core::fail(core::CoreError::other(std::string(token_not_set)));
    target.token = std::move(**token);
    return std::optional<Target>(std::move(target));
}

core::Result<std::shared_ptr<core::Provider>>
listing_provider(const contexts::ProviderFactories& factories, Target target) {
    contexts::ProviderSetup setup;
    setup.kind = target.kind;
    setup.secret = std::move(target.token);
    setup.settings = std::move(target.section);
    auto built = factories.build(setup).provider;
    if (!built)
        return core::fail(core::CoreError::other(
            std::string("this build has no ") +
            (target.kind == contexts::ProviderKind::GitLab ? "GitLab" : "GitHub") + " client"));
    return built;
}

std::string label_suffix(const std::vector<std::string>& labels) {
    if (labels.empty())
        return {};
    std::string joined;
    for (const auto& label : labels) {
        if (!joined.empty())
            joined += ", ";
        joined += label;
    }
    return " [" + joined + "]";
}

} // namespace

std::string_view merge_request_state_letter(std::string_view state) {
    if (state == "open" || state == "opened")
        return "O";
    if (state == "merged")
        return "M";
    if (state == "closed")
        return "C";
    if (state == "draft")
        return "D";
    return "?";
}

boost::asio::awaitable<core::Result<void>> run_issues(Commands::Issues command) {
    co_return co_await run_issues(std::move(command), std::cout, contexts::provider_factories());
}

boost::asio::awaitable<core::Result<void>> run_mrs(Commands::Mrs command) {
    co_return co_await run_mrs(std::move(command), std::cout, contexts::provider_factories());
}

boost::asio::awaitable<core::Result<void>>
run_issues(Commands::Issues command, std::ostream& out,
           const contexts::ProviderFactories& factories) {
    auto target = listing_target(out);
    if (!target)
        co_return core::fail(std::move(target).error());
    if (!*target) {
        out.flush();
        co_return core::Result<void>{};
    }
    auto provider = listing_provider(factories, std::move(**target));
    if (!provider)
        co_return core::fail(std::move(provider).error());
    core::IssueFilter filter;
    filter.state = command.state;
    filter.limit = command.limit;
    auto issues = co_await (*provider)->get_issues(std::move(filter));
    if (!issues)
        co_return core::fail(with_context("Failed to fetch issues", issues.error()));
    if (issues->items.empty()) {
        out << "No issues found with state: " << command.state << "\n";
    } else {
        out << "Issues (" << issues->items.size() << "):\n\n";
        for (const auto& issue : issues->items)
            out << "  " << issue.key << " - " << issue.title << label_suffix(issue.labels) << "\n";
    }
    out.flush();
    co_return core::Result<void>{};
}

boost::asio::awaitable<core::Result<void>> run_mrs(Commands::Mrs command, std::ostream& out,
                                                   const contexts::ProviderFactories& factories) {
    auto target = listing_target(out);
    if (!target)
        co_return core::fail(std::move(target).error());
    if (!*target) {
        out.flush();
        co_return core::Result<void>{};
    }
    const Wording words = wording_of((*target)->kind);
    auto provider = listing_provider(factories, std::move(**target));
    if (!provider)
        co_return core::fail(std::move(provider).error());
    core::MergeRequestFilter filter;
    filter.state = command.state;
    filter.limit = command.limit;
    auto requests = co_await (*provider)->get_merge_requests(std::move(filter));
    if (!requests)
        co_return core::fail(with_context(std::string(words.failed), requests.error()));
    if (requests->items.empty()) {
        out << words.none << command.state << "\n";
    } else {
        out << words.label << " (" << requests->items.size() << "):\n\n";
        for (const auto& mr : requests->items)
            out << "  [" << merge_request_state_letter(mr.state) << "] " << mr.key << " - "
                << mr.title << " (" << mr.source_branch << " -> " << mr.target_branch << ")\n";
    }
    out.flush();
    co_return core::Result<void>{};
}

} // namespace tavrel::cli

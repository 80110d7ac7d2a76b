// The quick listings of the configured code host or issue tracker: configuration, token, one
// provider call, plain lines.
#include "cli/cmd_issues.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/cmd_common.hpp"
#include "cli/command_context.hpp"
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

// A provider the listings can read, with its section's texts and, for code hosts, the words
// for its merge requests.
struct ListingTracker {
    contexts::ProviderKind kind;
    std::string_view word;
    std::string_view label;
    // "{token_missing} not set. " and how to provide it.
    std::string_view token_missing;
    std::string_view requests_label = {};
    std::string_view no_requests = {};
    std::string_view requests_failed = {};
};

constexpr ListingTracker k_github = {contexts::ProviderKind::GitHub,
                                     "github",
                                     "GitHub",
                                     "GitHub token",
                                     "Pull Requests",
                                     "No pull requests found with state: ",
                                     "Failed to fetch PRs"};
constexpr ListingTracker k_gitlab = {contexts::ProviderKind::GitLab,
                                     "gitlab",
                                     "GitLab",
                                     "GitLab token",
                                     "Merge Requests",
                                     "No merge requests found with state: ",
                                     "Failed to fetch MRs"};
constexpr ListingTracker k_jira = {contexts::ProviderKind::Jira, "jira", "Jira", "Jira token"};

// Issues come from GitHub, else GitLab, else Jira; merge requests only from the code hosts.
constexpr ListingTracker k_issue_trackers[] = {k_github, k_gitlab, k_jira};
constexpr ListingTracker k_code_hosts[] = {k_github, k_gitlab};

// What a listing needs before its call: the active context's first configured tracker, its
// section and token.
struct ListingTarget {
    const ListingTracker* tracker = nullptr;
    std::string context;
    // The setting that holds the provider's address.
    std::string url_key;
    contexts::ProviderSection section;
    std::string token;
};

// The active context, as the server reads it; nothing configured there is a failure, so that a
// script sees that nothing was listed.
core::Result<ListingTarget> find_listing_target(std::span<const ListingTracker> trackers) {
    auto active = active_command_context();
    if (!active)
        return core::fail(std::move(active).error());
    const CommandContext& context = *active;
    const auto chain = config::select_credential_chain();
    // A section that leaves a required setting empty is not configured: the next tracker is
    // tried, and when none is usable, the first such section is what is reported.
    std::optional<std::string> incomplete;
    for (const ListingTracker& tracker : trackers) {
        auto section = contexts::section_of(context.sections, tracker.kind);
        if (!section)
            continue;
        if (auto text = incomplete_section(context, tracker.kind, *section)) {
            if (!incomplete)
                incomplete = std::move(text);
            continue;
        }
        auto token =
            command_context_token(chain, context, tracker.word, tracker.token_missing, "<token>");
        if (!token)
            return core::fail(std::move(token).error());
        return ListingTarget{&tracker, context.name,
                             setting_names(context).address(context.name, tracker.kind),
                             std::move(*section), std::move(*token)};
    }
    if (incomplete)
        return core::fail(core::CoreError::other(std::move(*incomplete)));
    return core::fail(core::CoreError::other(hint_for_context(
        "No provider configured. Run: tavrel config set github.owner <owner>", context)));
}

core::Result<std::shared_ptr<core::Provider>>
build_listing_provider(const contexts::ProviderFactories& factories, ListingTarget target) {
    contexts::ProviderSetup setup;
    setup.kind = target.tracker->kind;
    setup.context = std::move(target.context);
    setup.secret = std::move(target.token);
    setup.settings = std::move(target.section);
    setup.url_key = std::move(target.url_key);
    auto built = factories.build(setup).provider;
    if (!built)
        return core::fail(core::CoreError::other("this build has no " +
                                                 std::string(target.tracker->label) + " client"));
    return built;
}

// What a listing reads, as its Not Found names it: the repository or project of the section.
std::string listing_subject(const config::GitHubConfig& section) {
    return "repository " + section.owner + "/" + section.repo;
}
std::string listing_subject(const config::GitLabConfig& section) {
    return "project " + section.project_id + " at " + section.url;
}
std::string listing_subject(const config::JiraConfig& section) {
    return "project " + section.project_key + " at " + section.url;
}
template <class Section> std::string listing_subject(const Section&) {
    return "listing";
}

// A listing's failure under `context`; a Not Found, whose reply rarely says of what ("Not Found"),
// is told the repository or project that was asked for.
core::CoreError listing_failure(std::string context, const ListingTracker& tracker,
                                const contexts::ProviderSection& section,
                                const core::CoreError& error) {
    if (!error.is(core::CoreError::Kind::NotFound))
        return with_context(std::move(context), error);
    const std::string subject =
        std::visit([](const auto& settings) { return listing_subject(settings); }, section);
    return with_context(std::move(context), with_context(std::string(tracker.label) + " has no " +
                                                             subject + " that the token can see",
                                                         error));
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
    auto target = find_listing_target(k_issue_trackers);
    if (!target)
        co_return core::fail(std::move(target).error());
    const ListingTracker& tracker = *target->tracker;
    const contexts::ProviderSection section = target->section;
    auto provider = build_listing_provider(factories, std::move(*target));
    if (!provider)
        co_return core::fail(std::move(provider).error());
    core::IssueFilter filter;
    filter.state = command.state;
    filter.limit = command.limit;
    auto issues = co_await quietly_failing((*provider)->get_issues(std::move(filter)));
    if (!issues)
        co_return core::fail(
            listing_failure("Failed to fetch issues", tracker, section, issues.error()));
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
    auto target = find_listing_target(k_code_hosts);
    if (!target)
        co_return core::fail(std::move(target).error());
    const ListingTracker& host = *target->tracker;
    const contexts::ProviderSection section = target->section;
    auto provider = build_listing_provider(factories, std::move(*target));
    if (!provider)
        co_return core::fail(std::move(provider).error());
    core::MergeRequestFilter filter;
    filter.state = command.state;
    filter.limit = command.limit;
    auto requests = co_await quietly_failing((*provider)->get_merge_requests(std::move(filter)));
    if (!requests)
        co_return core::fail(
            listing_failure(std::string(host.requests_failed), host, section, requests.error()));
    if (requests->items.empty()) {
        out << host.no_requests << command.state << "\n";
    } else {
        out << host.requests_label << " (" << requests->items.size() << "):\n\n";
        for (const auto& mr : requests->items)
            out << "  [" << merge_request_state_letter(mr.state) << "] " << mr.key << " - "
                << mr.title << " (" << mr.source_branch << " -> " << mr.target_branch << ")\n";
    }
    out.flush();
    co_return core::Result<void>{};
}

} // namespace tavrel::cli

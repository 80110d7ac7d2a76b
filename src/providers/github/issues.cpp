// GitHub issues: the repository's issue list, and reading, creating and updating one issue.
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/issue_states.hpp"
#include "providers/github/client.hpp"
#include "providers/github/records.hpp"

namespace tavrel::providers::github {

namespace {

// GitHub's issues are open or closed and nothing else; "opened" is this system's other word for
// open. Any other state is refused before a request, as the tools refuse a word outside their
// list: a listing would have asked for open issues in its place.
constexpr std::string_view k_update_states[] = {"open", "opened", "closed"};
// The update list plus "all", which can widen a listing but is no state an issue can be set to.
constexpr std::string_view k_filter_states[] = {"open", "opened", "closed", "all"};

} // namespace

// The result carries its own leading "?" and is empty when no parameter is added, so it can be
// appended straight to a path. State "opened" with labels "bug" and "ui" begins
// "?state=open&labels=bug,ui".
std::string issue_list_query(const core::IssueFilter& filter) {
    std::string query;
    // The first parameter gets "?" and later ones "&", judged by whether the query is still empty.
    // Values are appended as they come, so free text must be percent-encoded by the caller.
    auto add = [&](std::string_view name, std::string_view value) {
        query += query.empty() ? '?' : '&';
        query += name;
        query += '=';
        query += value;
    };
    if (filter.state) {
        const std::string& state = *filter.state;
        // Any word but "all" and "closed" falls to "open", "opened" included. This is why
        // get_issues checks the state before it builds the query.
        add("state", state == "all" ? "all" : state == "closed" ? "closed" : "open");
    }
    if (filter.labels && !filter.labels->empty()) {
        std::string joined;
        // Each label is encoded before joining, so the encoder never touches the commas that
        // separate them.
        for (const auto& label : *filter.labels) {
            if (!joined.empty())
                joined += ',';
            joined += frame::percent_encode(label);
        }
        add("labels", joined);
    }
    if (filter.assignee)
        add("assignee", frame::percent_encode(*filter.assignee));
    const PageParameters paging = page_parameters(filter.limit, filter.offset);
    if (paging.per_page)
        add("per_page", std::to_string(*paging.per_page));
    if (paging.page)
        add("page", std::to_string(*paging.page));
    if (filter.sort_by) {
        const std::string& sort = *filter.sort_by;
        // Both "created" and "created_at" sort by creation; any other word sorts by update time.
        // With no sort_by, the parameter is left out and GitHub's default applies.
        add("sort", sort == "created" || sort == "created_at" ? "created" : "updated");
    }
    if (filter.sort_order)
        add("direction", frame::percent_encode(*filter.sort_order));
    return query;
}

// Asks for a single page, the one the filter's limit and offset select, where get_comments walks
// them all.
core::AsyncResult<core::ProviderResult<core::Issue>>
GitHubClient::get_issues(core::IssueFilter filter) const {
    if (auto held = core::hold_state(filter.state, k_filter_states, core::k_filter_states); !held)
        co_return core::fail(std::move(held).error());
    std::string url = repo_url("/issues" + issue_list_query(filter));
    auto response = co_await m_frame.send(m_frame.request("GET", std::move(url)));
    if (!response)
        co_return core::fail(std::move(response).error());
    auto issues = m_frame.decode<std::vector<GitHubIssue>>(*response);
    if (!issues)
        co_return core::fail(std::move(issues).error());
    core::ProviderResult<core::Issue> out;
    // Paging is worked out from the reply and the asked range, before pull requests are dropped,
    // so it does not depend on how many items are kept.
    out.pagination = list_pagination(*response, filter.limit, filter.offset);
    out.items.reserve(issues->size());
    // GitHub lists pull requests among the issues and marks them so.
    for (auto& issue : *issues) {
        // The page is filtered after it arrives: 30 entries with 12 pull requests among them give
        // 18 issues. A short or even empty result is therefore no sign of the last page.
        if (!issue.pull_request)
            out.items.push_back(map_github_issue(std::move(issue), m_web_root));
    }
    co_return out;
}

core::AsyncResult<core::Issue> GitHubClient::get_issue(std::string key) const {
    auto number = parse_github_issue_key(key);
    if (!number)
        co_return core::fail(std::move(number).error());
    std::string url = repo_url("/issues/" + std::to_string(*number));
    auto issue = co_await m_frame.get<GitHubIssue>(std::move(url));
    if (!issue)
        co_return core::fail(std::move(issue).error());
    // Issues and pull requests share one number space, and this path answers for both, so the kind
    // is known only once the record has been read.
    if (issue->pull_request)
        co_return core::fail(
            core::CoreError::invalid_data(key + " is a pull request, not an issue"));
    co_return map_github_issue(std::move(*issue), m_web_root);
}

core::AsyncResult<core::Issue> GitHubClient::create_issue(core::CreateIssueInput input) const {
    // The input is moved into the body, so its fields must not be read after this point.
    const CreateIssueBody body{std::move(input.title), std::move(input.description),
                               std::move(input.labels), std::move(input.assignees)};
    std::string url = repo_url("/issues");
    auto issue = co_await m_frame.post<GitHubIssue>(std::move(url), body);
    if (!issue)
        co_return core::fail(std::move(issue).error());
    co_return map_github_issue(std::move(*issue), m_web_root);
}

core::AsyncResult<core::Issue> GitHubClient::update_issue(std::string key,
                                                          core::UpdateIssueInput input) const {
    auto number = parse_github_issue_key(key);
    if (!number)
        co_return core::fail(std::move(number).error());
    // Must come before the state is rewritten and moved into the body below; a refused word then
    // costs no request.
    if (auto held = core::hold_state(input.state, k_update_states, core::k_update_states); !held)
        co_return core::fail(std::move(held).error());
    // GitHub's API takes "open" but not "opened", so the alias is translated before it is sent.
    if (input.state && *input.state == "opened")
        input.state = "open";
    const UpdateIssueBody body{std::move(input.title), std::move(input.description),
                               std::move(input.state), std::move(input.labels),
                               std::move(input.assignees)};
    std::string url = repo_url("/issues/" + std::to_string(*number));
    auto issue = co_await m_frame.patch<GitHubIssue>(std::move(url), body);
    if (!issue)
        co_return core::fail(std::move(issue).error());
    // The issue returned is built from the reply to the patch, with no second read.
    co_return map_github_issue(std::move(*issue), m_web_root);
}

} // namespace tavrel::providers::github

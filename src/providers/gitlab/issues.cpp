// GitLab issues and their notes: the project's issue list, reading, creating and updating one
// issue, and its comments.
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/issue_states.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/gitlab/client.hpp"
#include "providers/gitlab/records.hpp"

namespace tavrel::providers::gitlab {

namespace {

// GitLab's issues are opened or closed and nothing else; "reopen" and "close" are its state
// events for them. Any other state is refused before a request, as the tools refuse a word
// outside their list: a listing would have asked for opened issues in its place.
constexpr std::string_view k_update_states[] = {"open", "opened", "reopen", "close", "closed"};
constexpr std::string_view k_filter_states[] = {"open", "opened", "closed", "all"};

std::string issue_path(std::uint64_t iid, std::string_view rest = {}) {
    return "/issues/" + std::to_string(iid) + std::string(rest);
}

// GitLab takes assignees by user id only: each name is looked up first, and a name that names
// no user fails the write before anything is changed.
core::AsyncResult<std::vector<std::uint64_t>> assignee_ids_of(const GitLabClient& client,
                                                              const codec::TextList& usernames) {
    std::vector<std::uint64_t> ids;
    ids.reserve(usernames.size());
    for (std::string_view name : usernames) {
        const std::string username(name);
        auto users = co_await client.http().get<std::vector<GitLabUser>>(
            client.api_url("/users" + frame::Query().add("username", username).text()));
        if (!users)
            co_return core::fail(std::move(users).error());
        if (users->empty())
            co_return core::fail(core::CoreError::not_found("GitLab user not found: " + username));
        ids.push_back(users->front().id);
    }
    co_return ids;
}

} // namespace

std::string issue_list_query(const core::IssueFilter& filter) {
    frame::Query query;
    // No state asks for open issues, as the tool promises; GitLab itself would list every state.
    const std::string state = filter.state.value_or("opened");
    query.add("state", state == "all" ? "all" : state == "closed" ? "closed" : "opened");
    if (filter.search)
        query.add("search", *filter.search);
    if (filter.labels && !filter.labels->empty())
        query.add("labels", join_labels(*filter.labels));
    if (filter.assignee)
        query.add("assignee_username", *filter.assignee);
    if (filter.limit)
        query.add("per_page", std::to_string(per_page_of_limit(*filter.limit)));
    if (filter.offset)
        query.add("page", std::to_string(page_of_offset(*filter.offset, filter.limit)));
    if (filter.sort_by) {
        const std::string& sort = *filter.sort_by;
        query.add("order_by",
                  sort == "created" || sort == "created_at" ? "created_at" : "updated_at");
    }
    if (filter.sort_order)
        query.add("sort", *filter.sort_order);
    return query.text();
}

core::AsyncResult<core::ProviderResult<core::Issue>>
GitLabClient::get_issues(core::IssueFilter filter) const {
    if (auto held = core::hold_state(filter.state, k_filter_states, core::k_filter_states); !held)
        co_return core::fail(std::move(held).error());
    PageWindow window{filter.offset, filter.limit, std::nullopt};
    if (filter.limit)
        window.per_page = per_page_of_limit(*filter.limit);
    auto page =
        co_await get_page<GitLabIssue>(project_url("/issues" + issue_list_query(filter)), window);
    if (!page)
        co_return core::fail(std::move(page).error());
    core::ProviderResult<core::Issue> out;
    out.items.reserve(page->items.size());
    for (const auto& issue : page->items)
        out.items.push_back(gitlab_map_issue(issue, m_base_url));
    out.pagination = std::move(page->pagination);
    // The sort is reported in the caller's words, not in the field name sent to GitLab.
    out.sort_info =
        core::SortInfo{filter.sort_by.value_or("updated_at"),
                       filter.sort_order == "asc" ? core::SortOrder::Asc : core::SortOrder::Desc,
                       {"created_at", "updated_at"}};
    co_return out;
}

core::AsyncResult<core::Issue> GitLabClient::get_issue(std::string key) const {
    auto iid = parse_gitlab_issue_key(key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    auto issue = co_await m_frame.get<GitLabIssue>(project_url(issue_path(*iid)));
    if (!issue)
        co_return core::fail(std::move(issue).error());
    co_return gitlab_map_issue(*issue, m_base_url);
}

core::AsyncResult<core::Issue> GitLabClient::create_issue(core::CreateIssueInput input) const {
    CreateIssueBody body{std::move(input.title), std::move(input.description), std::nullopt,
                         std::nullopt};
    if (!input.labels.empty())
        body.labels = join_labels(input.labels);
    if (!input.assignees.empty()) {
        auto ids = co_await assignee_ids_of(*this, input.assignees);
        if (!ids)
            co_return core::fail(std::move(ids).error());
        body.assignee_ids = std::move(*ids);
    }
    auto issue = co_await m_frame.post<GitLabIssue>(project_url("/issues"), body);
    if (!issue)
        co_return core::fail(std::move(issue).error());
    co_return gitlab_map_issue(*issue, m_base_url);
}

core::AsyncResult<core::Issue> GitLabClient::update_issue(std::string key,
                                                          core::UpdateIssueInput input) const {
    auto iid = parse_gitlab_issue_key(key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    if (auto held = core::hold_state(input.state, k_update_states, core::k_update_states); !held)
        co_return core::fail(std::move(held).error());
    UpdateBody body;
    body.title = std::move(input.title);
    body.description = std::move(input.description);
    if (input.state)
        body.state_event = gitlab_state_event(*input.state);
    // A present empty list clears the labels (or the assignees).
    if (input.labels)
        body.labels = join_labels(*input.labels);
    if (input.assignees) {
        auto ids = co_await assignee_ids_of(*this, *input.assignees);
        if (!ids)
            co_return core::fail(std::move(ids).error());
        body.assignee_ids = std::move(*ids);
    }
    auto issue = co_await m_frame.put<GitLabIssue>(project_url(issue_path(*iid)), body);
    if (!issue)
        co_return core::fail(std::move(issue).error());
    co_return gitlab_map_issue(*issue, m_base_url);
}

core::AsyncResult<core::ProviderResult<core::Comment>>
GitLabClient::get_comments(std::string issue_key) const {
    auto iid = parse_gitlab_issue_key(issue_key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    // Every page; the server's system notes (label changes and the like) are no comments.
    auto notes = co_await get_every_page<GitLabNote>(project_url(issue_path(*iid, "/notes")));
    if (!notes)
        co_return core::fail(std::move(notes).error());
    core::ProviderResult<core::Comment> out;
    // Each note's texts are moved into its comment: the walk's total is never held twice.
    for (auto& note : notes->items) {
        if (!note.system)
            out.items.push_back(gitlab_map_note(std::move(note)));
    }
    // The server's total counts its system notes too, so it is no count of these comments.
    if (notes->stopped)
        out.pagination = frame::stopped_walk_pagination(*notes->stopped, out.items.size());
    co_return out;
}

core::AsyncResult<core::Comment> GitLabClient::add_comment(std::string issue_key,
                                                           std::string body) const {
    auto iid = parse_gitlab_issue_key(issue_key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    const NoteBody request{std::move(body)};
    auto note = co_await m_frame.post<GitLabNote>(project_url(issue_path(*iid, "/notes")), request);
    if (!note)
        co_return core::fail(std::move(note).error());
    co_return gitlab_map_note(*note);
}

} // namespace tavrel::providers::gitlab

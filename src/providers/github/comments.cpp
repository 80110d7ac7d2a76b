// GitHub issue comments: every page of an issue's comments, and adding one.
#include "core/comment.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/github/client.hpp"
#include "providers/github/every_page.hpp"
#include "providers/github/records.hpp"

namespace tavrel::providers::github {

// Turns an issue key into its number, then reads or writes under that issue's "/comments" URL and
// maps GitHub's records onto the shared comment. A key that does not parse ends either call before
// a request goes out. Reading walks the list page by page and can succeed with only part of it,
// while adding is a single post whose reply becomes the result.
core::AsyncResult<core::ProviderResult<core::Comment>>
GitHubClient::get_comments(std::string issue_key) const {
    auto number = parse_github_issue_key(issue_key);
    if (!number)
        co_return core::fail(std::move(number).error());
    // Every page of them.
    auto comments = co_await read_every_page<GitHubComment>(
        m_frame, repo_url("/issues/" + std::to_string(*number) + "/comments"));
    if (!comments)
        co_return core::fail(std::move(comments).error());
    core::ProviderResult<core::Comment> out;
    out.items.reserve(comments->items.size());
    // Each comment's texts are moved: the walk's total is never held twice.
    for (auto& comment : comments->items)
        out.items.push_back(map_github_comment(std::move(comment)));
    // A walk cut short is still a success: the items read so far are returned, and only the
    // pagination tells the caller that the list is incomplete.
    if (comments->stopped)
        out.pagination = frame::stopped_walk_pagination(*comments->stopped, out.items.size());
    co_return out;
}

core::AsyncResult<core::Comment> GitHubClient::add_comment(std::string issue_key,
                                                           std::string body) const {
    auto number = parse_github_issue_key(issue_key);
    if (!number)
        co_return core::fail(std::move(number).error());
    std::string url = repo_url("/issues/" + std::to_string(*number) + "/comments");
    // Held as a named local, so the body stays alive in the coroutine while the post is suspended.
    const CommentBody request{std::move(body)};
    auto comment = co_await m_frame.post<GitHubComment>(std::move(url), request);
    if (!comment)
        co_return core::fail(std::move(comment).error());
    co_return map_github_comment(*comment);
}

} // namespace tavrel::providers::github

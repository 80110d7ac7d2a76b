// GitHub issue comments: the first reply page of an issue's comments, and adding one.
#include "core/comment.hpp"
#include "providers/github/client.hpp"
#include "providers/github/records.hpp"

namespace tavrel::providers::github {

core::AsyncResult<core::ProviderResult<core::Comment>>
GitHubClient::get_comments(std::string issue_key) const {
    auto number = parse_github_issue_key(issue_key);
    if (!number)
        co_return core::fail(std::move(number).error());
    std::string url = repo_url("/issues/" + std::to_string(*number) + "/comments");
    auto comments = co_await m_frame.get<std::vector<GitHubComment>>(std::move(url));
    if (!comments)
        co_return core::fail(std::move(comments).error());
    core::ProviderResult<core::Comment> out;
    out.items.reserve(comments->size());
    for (const auto& comment : *comments)
        out.items.push_back(map_github_comment(comment));
    co_return out;
}

core::AsyncResult<core::Comment> GitHubClient::add_comment(std::string issue_key,
                                                           std::string body) const {
    auto number = parse_github_issue_key(issue_key);
    if (!number)
        co_return core::fail(std::move(number).error());
    std::string url = repo_url("/issues/" + std::to_string(*number) + "/comments");
    const CommentBody request{std::move(body)};
    auto comment = co_await m_frame.post<GitHubComment>(std::move(url), request);
    if (!comment)
        co_return core::fail(std::move(comment).error());
    co_return map_github_comment(*comment);
}

} // namespace tavrel::providers::github

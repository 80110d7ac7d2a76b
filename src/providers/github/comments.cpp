// GitHub issue comments: every page of an issue's comments, and adding one.
#include "core/comment.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/github/client.hpp"
#include "providers/github/records.hpp"

namespace tavrel::providers::github {

namespace {

constexpr std::uint32_t k_comment_page_size = 100;

} // namespace

core::AsyncResult<core::ProviderResult<core::Comment>>
GitHubClient::get_comments(std::string issue_key) const {
    auto number = parse_github_issue_key(issue_key);
    if (!number)
        co_return core::fail(std::move(number).error());
    const std::string url = repo_url("/issues/" + std::to_string(*number) + "/comments");
    core::ProviderResult<core::Comment> out;
    // Every page, a hundred comments a page (GitHub's largest). The next page is asked for by its
    // number on this client's own URL, never by the link the reply names: a link may lead to
    // another origin, and the token goes with every request.
    frame::PageWalk walk;
    for (std::uint32_t offset = 0;;) {
        if (!walk.next_page(std::to_string(offset)))
            break;
        const PageParameters paging = page_parameters(k_comment_page_size, offset);
        std::string page_url = url + "?per_page=" + std::to_string(*paging.per_page) +
                               "&page=" + std::to_string(*paging.page);
        auto response = co_await m_frame.send(m_frame.request("GET", std::move(page_url)));
        if (!response)
            co_return core::fail(std::move(response).error());
        auto comments = m_frame.decode<std::vector<GitHubComment>>(*response);
        if (!comments)
            co_return core::fail(std::move(comments).error());
        for (const auto& comment : *comments)
            out.items.push_back(map_github_comment(comment));
        const core::Pagination page = list_pagination(*response, k_comment_page_size, offset);
        if (!page.has_more || !page.next_offset)
            break;
        offset = *page.next_offset;
    }
    if (auto stop = walk.stopped())
        out.pagination = frame::stopped_walk_pagination(*stop, out.items.size());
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

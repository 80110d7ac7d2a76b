// Comments of a Jira issue: every page of them, and adding one.
#include <utility>

#include "core/call_bounds.hpp"
#include "core/call_stop.hpp"
#include "core/comment.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/jira/adf.hpp"
#include "providers/jira/client.hpp"
#include "providers/jira/records.hpp"

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

struct JiraCommentsResponse {
    std::vector<JiraComment> comments;
    std::optional<std::uint64_t> total;
};

constexpr auto record_of(codec::Tag<JiraCommentsResponse>) {
    using R = JiraCommentsResponse;
    return codec::record<R>("JiraCommentsResponse", codec::field("comments", &R::comments),
                            codec::field("total", &R::total).defaulted());
}

std::string comment_body_text(const std::optional<json::Value>& body, bool self_hosted) {
    if (!body || body->is_null())
        return {};
    if (body->is_string())
        return body->as_string();
    return self_hosted ? json::write(*body) : adf_to_text(*body);
}

} // namespace

core::Comment map_jira_comment(const JiraComment& comment, bool self_hosted) {
    core::Comment out;
    out.id = comment.id;
    out.body = comment_body_text(comment.body, self_hosted);
    out.author = map_jira_user(comment.author);
    out.created_at = comment.created;
    out.updated_at = comment.updated;
    return out;
}

core::AsyncResult<core::ProviderResult<core::Comment>>
JiraClient::get_comments(std::string issue_key) const {
    const std::string url =
        m_api_base + "/issue/" +
        frame::percent_encode_segment(strip_issue_prefix(std::move(issue_key))) + "/comment";
    core::ProviderResult<core::Comment> out;
    // Jira pages comments (a hundred at a time on Cloud). The start index counts what came back,
    // so even a server that ignores it ends at its total; a total no issue has (a server claiming
    // billions) ends at the walk's bounds instead.
    frame::PageWalk walk(co_await core::this_call());
    std::uint64_t start = 0;
    std::optional<std::uint64_t> total;
    for (;;) {
        if (!walk.next_page(std::to_string(start)))
            break;
        std::string page_url = url;
        if (start != 0)
            page_url += "?startAt=" + std::to_string(start);
        auto page = co_await get<JiraCommentsResponse>(std::move(page_url), &walk);
        if (!page) {
            if (!walk.end_at_failure(page.error(), out.items.size()))
                co_return core::fail(std::move(page).error());
            break;
        }
        // A page may hold a hundred thousand comments, each a document to flatten.
        for (const auto& comment : page->comments) {
            if (out.items.size() % 256 == 255 && core::call_stopped())
                co_return core::fail(core::call_stopped_error());
            out.items.push_back(map_jira_comment(comment, m_self_hosted));
        }
        start += page->comments.size();
        total = page->total;
        if (page->comments.empty() || !page->total || start >= *page->total)
            break;
    }
    if (const auto& stop = walk.stop())
        out.pagination = frame::stopped_walk_pagination(*stop, out.items.size(), total);
    co_return out;
}

core::AsyncResult<core::Comment> JiraClient::add_comment(std::string issue_key,
                                                         std::string body) const {
    std::string url = m_api_base + "/issue/" +
                      frame::percent_encode_segment(strip_issue_prefix(std::move(issue_key))) +
                      "/comment";
    json::Object request_body;
    request_body.append("body", m_self_hosted ? json::Value(std::move(body)) : text_to_adf(body));
    auto stored = co_await post<JiraComment>(std::move(url), json::Value(std::move(request_body)));
    if (!stored)
        co_return core::fail(std::move(stored).error());
    co_return map_jira_comment(*stored, m_self_hosted);
}

} // namespace tavrel::providers::jira

// ClickUp task comments: adding one and reading all of a task's.
#include "core/comment.hpp"
#include "providers/clickup/client.hpp"

namespace tavrel::providers::clickup {

namespace {

// "{task}/comment", the custom-id query (if any) kept at the end.
std::string comment_url_of(const std::string& task_url) {
    auto query = task_url.find('?');
    if (query == std::string::npos)
        return task_url + "/comment";
    return task_url.substr(0, query) + "/comment?" + task_url.substr(query + 1);
}

} // namespace

core::AsyncResult<core::Comment> ClickUpClient::add_comment(std::string issue_key,
                                                            std::string body) const {
    auto url = task_url(issue_key);
    if (!url)
        co_return core::fail(std::move(url).error());
    codec::json::Object request;
    request.append("comment_text", body);
    // ClickUp's description requires it; false keeps the comment from notifying everyone.
    request.append("notify_all", false);
    auto created = co_await post<CreateCommentResponse>(comment_url_of(*url),
                                                        codec::json::Value(std::move(request)));
    if (!created)
        co_return core::fail(std::move(created).error());
    core::Comment out;
    out.id = std::move(created->id);
    out.body = std::move(body);
    if (created->date)
        out.created_at = clickup_millis_to_timestamp(*created->date);
    co_return out;
}

core::AsyncResult<core::ProviderResult<core::Comment>>
ClickUpClient::get_comments(std::string issue_key) const {
    auto url = task_url(issue_key);
    if (!url)
        co_return core::fail(std::move(url).error());
    auto list = co_await get<ClickUpCommentList>(comment_url_of(*url));
    if (!list)
        co_return core::fail(std::move(list).error());
    core::ProviderResult<core::Comment> out;
    out.items.reserve(list->comments.size());
    for (auto& comment : list->comments) {
        core::Comment item;
        item.id = std::move(comment.id);
        item.body = std::move(comment.comment_text);
        item.author = clickup_map_user(comment.user);
        if (comment.date)
            item.created_at = clickup_millis_to_timestamp(*comment.date);
        out.items.push_back(std::move(item));
    }
    co_return out;
}

} // namespace tavrel::providers::clickup

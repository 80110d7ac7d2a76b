// ClickUp task comments: adding one and reading all of a task's, page by page.
#include "core/call_bounds.hpp"
#include "core/comment.hpp"
#include "providers/clickup/client.hpp"
#include "providers/frame/page_walk.hpp"

namespace tavrel::providers::clickup {

namespace {

// The comments one reply holds at most.
constexpr std::size_t k_clickup_comment_page = 25;

// The comment of the earliest date (epoch milliseconds as digits), where the next older page
// starts; none when a comment has no date that reads so.
const ClickUpComment* oldest_of(const std::vector<ClickUpComment>& comments) {
    const ClickUpComment* oldest = nullptr;
    for (const ClickUpComment& comment : comments) {
        const auto& date = comment.date;
        if (!date || date->empty() || date->find_first_not_of("0123456789") != std::string::npos)
            return nullptr;
        if (oldest == nullptr || date->size() < oldest->date->size() ||
            (date->size() == oldest->date->size() && *date < *oldest->date))
            oldest = &comment;
    }
    return oldest;
}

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
    const std::string comments_url = comment_url_of(*url);
    core::ProviderResult<core::Comment> out;
    // ClickUp answers a task's most recent comments, 25 at a time; the next older ones are those
    // before the oldest comment read, named by its date and id. A page that repeats a position
    // ends the walk, as do the call's bounds.
    frame::PageWalk walk(co_await core::this_call());
    QueryPairs position;
    for (;;) {
        std::string at;
        for (const auto& [name, value] : position)
            at += name + "=" + value + ";";
        if (!walk.next_page(at))
            break;
        auto list = co_await get_with_query<ClickUpCommentList>(comments_url, position, &walk);
        if (!list) {
            if (!walk.end_at_failure(list.error(), out.items.size()))
                co_return core::fail(std::move(list).error());
            break;
        }
        const std::size_t received = list->comments.size();
        position.clear();
        if (received >= k_clickup_comment_page) {
            if (const ClickUpComment* oldest = oldest_of(list->comments))
                position = {{"start", *oldest->date}, {"start_id", oldest->id}};
        }
        for (auto& comment : list->comments) {
            core::Comment item;
            item.id = std::move(comment.id);
            item.body = std::move(comment.comment_text);
            item.author = clickup_map_user(comment.user);
            if (comment.date)
                item.created_at = clickup_millis_to_timestamp(*comment.date);
            out.items.push_back(std::move(item));
        }
        if (position.empty())
            break;
    }
    if (const auto& stop = walk.stop())
        out.pagination = frame::stopped_walk_pagination(*stop, out.items.size());
    co_return out;
}

} // namespace tavrel::providers::clickup

// A page of a Slack conversation's history, or of one thread's replies.
#include <algorithm>

#include "platform/unicode.hpp"
#include "providers/slack/operations.hpp"

namespace tavrel::providers::slack {

namespace {

// Reads one page of messages: the request becomes Slack parameters, one Web API call is awaited,
// and the reply is turned into chat messages plus a pagination record. The steps run in order and
// the first failure ends the coroutine with its error, so messages are rendered only after Slack's
// own ok flag has been checked. Author names come from the caller's lookup or from one made for
// this page alone.
constexpr std::uint32_t k_default_history_limit = 100;
constexpr std::uint32_t k_max_history_limit = 1000;

} // namespace

core::AsyncResult<core::ProviderResult<core::ChatMessage>>
fetch_history(const SlackClient& client, core::MessageListRequest request,
              std::optional<std::string>* slack_code, frame::PageWalk* walk, AuthorLookup* names) {
    // No limit gives 100; a limit of 5000 is lowered to 1000. The same value is reported back in
    // the pagination.
    const std::uint32_t limit =
        request.limit ? std::min(*request.limit, k_max_history_limit) : k_default_history_limit;
    Params params = {
        {"channel", request.chat_id}, {"limit", std::to_string(limit)}, {"inclusive", "true"}};
    if (request.cursor)
        params.emplace_back("cursor", *request.cursor);
    // Two layers to test: a failed result means the value was refused, while a successful but
    // empty one means no bound was requested and the parameter is left out.
    auto since = check_timestamp_param("since", request.since);
    if (!since)
        co_return core::fail(std::move(since).error());
    if (*since)
        params.emplace_back("oldest", std::move(**since));
    auto until = check_timestamp_param("until", request.until);
    if (!until)
        co_return core::fail(std::move(until).error());
    if (*until)
        params.emplace_back("latest", std::move(**until));
    std::string method = "conversations.history";
    // A thread is read through another method, which finds it by `ts`; the limit, cursor and time
    // bounds already gathered go along unchanged.
    if (request.thread_id) {
        params.emplace_back("ts", *request.thread_id);
        method = "conversations.replies";
    }

    auto reply = co_await client.call_method<SlackMessagesResponse>(std::move(method),
                                                                    std::move(params), walk);
    if (!reply)
        co_return core::fail(std::move(reply).error());
    // The code has to be copied here, since the mapping below moves the error text out of the
    // reply. On success the caller's variable is left as it was.
    if (!reply->ok && slack_code != nullptr)
        *slack_code = reply->error;
    if (auto mapped = map_slack_error(reply->ok, std::move(reply->error)); !mapped)
        co_return core::fail(std::move(mapped).error());

    // Declared outside the branch so that it outlives the awaited rendering, which uses it through
    // `names`.
    AuthorLookup own;
    if (names == nullptr) {
        own = client.author_lookup();
        names = &own;
    }
    auto items =
        co_await client.render_messages(request.chat_id, std::move(reply->messages), names);
    if (!items)
        co_return core::fail(std::move(items).error());
    core::Pagination pagination;
    pagination.limit = limit;
    // The token handed on is trimmed, but has_more tests the cursor as received: it is true when
    // Slack says so or when the cursor has any characters at all.
    if (reply->response_metadata) {
        const std::string& cursor = reply->response_metadata->next_cursor;
        const std::string_view trimmed = platform::trim_white_space(cursor);
        if (!trimmed.empty())
            pagination.next_cursor = std::string(trimmed);
        pagination.has_more = reply->has_more.value_or(false) || !cursor.empty();
    } else {
        pagination.has_more = reply->has_more.value_or(false);
    }
    std::optional<std::string> note;
    // The address tells whose lookup was used; with the caller's, the note stays empty here and is
    // the caller's to write.
    if (names == &own)
        note = author_lookup_note(own, *items);
    co_return core::ProviderResult<core::ChatMessage>{std::move(*items), std::nullopt,
                                                      std::move(pagination), std::move(note)};
}

} // namespace tavrel::providers::slack

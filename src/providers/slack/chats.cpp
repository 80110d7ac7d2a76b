// The conversations a Slack token can see, one conversations.list page at a time.
#include <algorithm>

#include "platform/unicode.hpp"
#include "providers/slack/operations.hpp"

namespace tavrel::providers::slack {

namespace {

constexpr std::uint32_t k_default_chat_page = 100;
constexpr std::uint32_t k_max_chat_page = 1000;

// Widens a chat type to the Slack types that may contain it. The answer is deliberately broader
// than the request for Group and Channel, because private channels can end up as either kind;
// `list_conversations` narrows the result with `kind_of`.
std::string_view conversation_types(std::optional<core::ChatType> type) {
    if (!type)
        return "public_channel,private_channel,mpim,im";
    switch (*type) {
    case core::ChatType::Direct:
        return "im";
    case core::ChatType::Group:
        return "mpim,private_channel";
    case core::ChatType::Channel:
        break;
    }
    return "public_channel,private_channel";
}

// The direct flag is tested first, then the group flags, and an absent flag counts as false. A
// private channel is a Group only when `is_group` is set; without that flag it falls through to
// Channel.
core::ChatType kind_of(const SlackConversation& conversation) {
    if (conversation.is_im.value_or(false))
        return core::ChatType::Direct;
    if (conversation.is_group.value_or(false) || conversation.is_mpim.value_or(false))
        return core::ChatType::Group;
    return core::ChatType::Channel;
}

std::optional<std::string> description_of(const SlackConversation& conversation) {
    // The purpose wins over the topic. An absent or empty purpose falls through to the topic, and
    // nothing is returned when both are blank, so an empty string never stands in for a
    // description.
    for (const auto* text : {&conversation.purpose, &conversation.topic}) {
        if (*text && (*text)->value && !(*text)->value->empty())
            return (*text)->value;
    }
    return std::nullopt;
}

} // namespace

core::AsyncResult<core::ProviderResult<core::Chat>>
list_conversations(const SlackClient& client, core::ChatListRequest request,
                   frame::PageWalk* walk) {
    // A limit of 5000 asks for 1000, a limit of 20 asks for 20, and no limit asks for 100.
    const std::uint32_t page =
        request.limit ? std::min(*request.limit, k_max_chat_page) : k_default_chat_page;
    Params params = {{"limit", std::to_string(page)},
                     {"types", std::string(conversation_types(request.chat_type))},
                     {"exclude_archived", request.include_inactive ? "false" : "true"}};
    if (request.cursor)
        params.emplace_back("cursor", *request.cursor);

    auto reply = co_await client.call_method<SlackConversationsListResponse>(
        "conversations.list", std::move(params), walk);
    if (!reply)
        co_return core::fail(std::move(reply).error());
    // The transfer can succeed while Slack refuses the call in the body, so `ok` is checked apart
    // from the failure above.
    if (auto mapped = map_slack_error(reply->ok, std::move(reply->error)); !mapped)
        co_return core::fail(std::move(mapped).error());

    // Slack's own filters are not all there is: a private channel asked for as a channel comes
    // back flagged as a group, and an archived one may still be listed.
    const std::optional<std::string> search =
        request.search ? std::optional<std::string>(platform::to_lower(*request.search))
                       : std::nullopt;
    std::vector<core::Chat> chats;
    // The filters run on one page after it arrives. A page can therefore yield fewer chats than
    // the limit, or none, while more pages follow; a search sees only the names on this page.
    for (SlackConversation& conversation : reply->channels) {
        const core::ChatType kind = kind_of(conversation);
        if (request.chat_type && *request.chat_type != kind)
            continue;
        // The name is built before the remaining checks because the search needs it, and it is
        // moved into the chat only once the conversation is kept.
        std::string name = slack_conversation_name(conversation);
        if (search && platform::to_lower(name).find(*search) == std::string::npos)
            continue;
        const bool archived = conversation.is_archived.value_or(false);
        if (!request.include_inactive && archived)
            continue;
        core::Chat chat;
        chat.id = conversation.id;
        chat.qualified_id = "slack:" + conversation.id;
        chat.name = std::move(name);
        chat.source = "slack";
        chat.description = description_of(conversation);
        chat.member_count = conversation.num_members;
        chat.is_active = !archived;
        chat.chat_type = kind;
        chats.push_back(std::move(chat));
    }
    if (request.limit && chats.size() > *request.limit)
        chats.resize(*request.limit);

    core::Pagination pagination;
    // This is the page size sent to Slack, not the number of chats left after filtering: with no
    // limit it is 100 even if three chats match.
    pagination.limit = page;
    if (reply->response_metadata) {
        const std::string& cursor = reply->response_metadata->next_cursor;
        const std::string_view trimmed = platform::trim_white_space(cursor);
        // A cursor that is empty after trimming is left out, so a caller is not handed a blank one
        // to send back.
        if (!trimmed.empty())
            pagination.next_cursor = std::string(trimmed);
        pagination.has_more = !cursor.empty();
    }
    co_return core::ProviderResult<core::Chat>{std::move(chats), std::nullopt,
                                               std::move(pagination)};
}

} // namespace tavrel::providers::slack

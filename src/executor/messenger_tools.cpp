// The messenger tools: each tool's arguments read and handed to its chat-service operation.
#include "executor/messenger_tools.hpp"

#include <utility>

#include "codec/record.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {

namespace json = codec::json;

// Reads each messenger tool's JSON arguments into a params struct, fills a fresh service request
// from it field by field, and wraps the service's answer as a tool output. The record_of overloads
// say which JSON fields belong to which struct, and the arms further down use them through
// read_with_message. In each arm a failed read returns before the service is called, and a failed
// call returns before its result is unwrapped. The arms share no state; everything they hold lives
// in the one call.
constexpr auto record_of(codec::Tag<GetMessengerChatsParams>) {
    using P = GetMessengerChatsParams;
    return codec::record<P>("GetMessengerChatsParams", codec::field("search", &P::search),
                            codec::field("chat_type", &P::chat_type),
                            codec::field("limit", &P::limit), codec::field("cursor", &P::cursor),
                            codec::field("include_inactive", &P::include_inactive));
}

// The field names are what callers send, and their order is the order of the array form.
// Reordering them changes the meaning of arrays while leaving objects as they were.
constexpr auto record_of(codec::Tag<GetChatMessagesParams>) {
    using P = GetChatMessagesParams;
    return codec::record<P>("GetChatMessagesParams", codec::field("chat_id", &P::chat_id),
                            codec::field("limit", &P::limit), codec::field("cursor", &P::cursor),
                            codec::field("thread_id", &P::thread_id),
                            codec::field("since", &P::since), codec::field("until", &P::until));
}

// query stands first and chat_id second, the reverse of how prominent they are in the message
// listing, where chat_id leads and no query exists.
constexpr auto record_of(codec::Tag<SearchChatMessagesParams>) {
    using P = SearchChatMessagesParams;
    return codec::record<P>("SearchChatMessagesParams", codec::field("query", &P::query),
                            codec::field("chat_id", &P::chat_id), codec::field("limit", &P::limit),
                            codec::field("cursor", &P::cursor), codec::field("since", &P::since),
                            codec::field("until", &P::until));
}

// The first two fields say where and what to post; thread_id and reply_to_id place the message
// within a conversation.
constexpr auto record_of(codec::Tag<SendMessengerMessageParams>) {
    using P = SendMessengerMessageParams;
    return codec::record<P>("SendMessengerMessageParams", codec::field("chat_id", &P::chat_id),
                            codec::field("text", &P::text),
                            codec::field("thread_id", &P::thread_id),
                            codec::field("reply_to_id", &P::reply_to_id));
}

core::AsyncResult<ToolOutput> arm_get_messenger_chats(const json::Value& args,
                                                      const core::MessengerProvider& provider) {
    // Starts out as a success holding default params, so null arguments skip the reader and list
    // chats with nothing set. Anything else, an empty object included, goes through the reader and
    // may replace this with an error.
    core::Result<GetMessengerChatsParams> params = GetMessengerChatsParams{};
    if (!args.is_null())
        params = read_with_message<GetMessengerChatsParams>("invalid get_messenger_chats params: ",
                                                            args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Strings are moved out of params, which is not used again after the request is filled.
    core::ChatListRequest request;
    request.search = std::move(params->search);
    request.chat_type = params->chat_type;
    // The request has no "not given": an absent flag lists active chats only, as false does.
    request.include_inactive = params->include_inactive.value_or(false);
    request.limit = params->limit;
    request.cursor = std::move(params->cursor);
    auto chats = co_await provider.get_chats(std::move(request));
    if (!chats)
        co_return core::fail(std::move(chats).error());
    co_return ToolOutput::Chats(std::move(*chats));
}

// Unlike the chat listing, there is no shortcut for null: null arguments go to the reader like any
// others, and what it reports decides the outcome.
core::AsyncResult<ToolOutput> arm_get_chat_messages(const json::Value& args,
                                                    const core::MessengerProvider& provider) {
    // One message start serves every read failure, so the text names chat_id even if another
    // field, say limit, was the one that could not be read.
    auto params = read_with_message<GetChatMessagesParams>("missing 'chat_id' parameter: ", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Each field is assigned by hand, so a field added to the record reaches the service only if a
    // line is added here too.
    core::MessageListRequest request;
    request.chat_id = std::move(params->chat_id);
    request.limit = params->limit;
    request.cursor = std::move(params->cursor);
    request.thread_id = std::move(params->thread_id);
    request.since = std::move(params->since);
    request.until = std::move(params->until);
    auto messages = co_await provider.get_messages(std::move(request));
    if (!messages)
        co_return core::fail(std::move(messages).error());
    co_return ToolOutput::Messages(std::move(*messages));
}

// Follows the history arm, with query in the lead and without a thread. The time range and paging
// fields are carried over unchanged.
core::AsyncResult<ToolOutput> arm_search_chat_messages(const json::Value& args,
                                                       const core::MessengerProvider& provider) {
    auto params = read_with_message<SearchChatMessagesParams>("missing 'query' parameter: ", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // chat_id is passed on just as it was read; whether the search covers one chat or more is left
    // to the service.
    core::MessageSearchRequest request;
    request.query = std::move(params->query);
    request.chat_id = std::move(params->chat_id);
    request.limit = params->limit;
    request.cursor = std::move(params->cursor);
    request.since = std::move(params->since);
    request.until = std::move(params->until);
    auto messages = co_await provider.search_messages(std::move(request));
    if (!messages)
        co_return core::fail(std::move(messages).error());
    co_return ToolOutput::Messages(std::move(*messages));
}

// Posts one message per call. There is no retry here: an error from the service goes back to the
// caller as it is.
core::AsyncResult<ToolOutput> arm_send_message(const json::Value& args,
                                               const core::MessengerProvider& provider) {
    auto params =
        read_with_message<SendMessengerMessageParams>("invalid send_message params: ", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Only the four fields from the record are filled in; the request's attachments are not
    // touched and stay as a new request has them.
    core::SendMessageRequest request;
    request.chat_id = std::move(params->chat_id);
    request.text = std::move(params->text);
    request.thread_id = std::move(params->thread_id);
    request.reply_to_id = std::move(params->reply_to_id);
    // The request is moved into the call, so the answer must come from sent; neither params nor
    // request still holds the text.
    auto sent = co_await provider.send_message(std::move(request));
    if (!sent)
        co_return core::fail(std::move(sent).error());
    co_return ToolOutput::Message{std::move(*sent)};
}

} // namespace tavrel::executor

// The messenger tools, in table order: get_messenger_chats, get_chat_messages,
// search_chat_messages, send_message. Each tool's arguments are read and handed to its
// chat-service operation.
#include <string>
#include <utility>

#include "codec/record.hpp"
#include "core/chat.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {

namespace json = codec::json;

namespace {

// The arguments of each tool are the chat service's request, read under the tool's own record
// (snake_case members; the array form in the order the reader declares them). A missing or null
// `include_inactive` lists active chats only, as false does.
struct GetMessengerChatsParams : core::ChatListRequest {};
// A type of its own, though it adds no member: record_of is chosen by type, so the tool's field
// list stays apart from the chat service's request.
struct GetChatMessagesParams : core::MessageListRequest {};
struct SearchChatMessagesParams : core::MessageSearchRequest {};
// Attachments are not arguments: the request goes out without any.
struct SendMessengerMessageParams : core::SendMessageRequest {};

// include_inactive is the only field marked nullable(), which is what lets an explicit null stand
// for false as promised above. It comes last, so in the array form it is the fifth element.
constexpr auto record_of(codec::Tag<GetMessengerChatsParams>) {
    using P = GetMessengerChatsParams;
    return codec::record<P>("GetMessengerChatsParams", codec::field("search", &P::search),
                            codec::field("chat_type", &P::chat_type),
                            codec::field("limit", &P::limit), codec::field("cursor", &P::cursor),
                            codec::field("include_inactive", &P::include_inactive).nullable());
}

// chat_id leads, then the page (limit, cursor), the thread and the time range. In the array form
// since is the fifth element here.
constexpr auto record_of(codec::Tag<GetChatMessagesParams>) {
    using P = GetChatMessagesParams;
    return codec::record<P>("GetChatMessagesParams", codec::field("chat_id", &P::chat_id),
                            codec::field("limit", &P::limit), codec::field("cursor", &P::cursor),
                            codec::field("thread_id", &P::thread_id),
                            codec::field("since", &P::since), codec::field("until", &P::until));
}

// Much like the message listing, but query comes first, chat_id second, and there is no thread_id.
// since is therefore again the fifth element, while limit moves from second to third.
constexpr auto record_of(codec::Tag<SearchChatMessagesParams>) {
    using P = SearchChatMessagesParams;
    return codec::record<P>("SearchChatMessagesParams", codec::field("query", &P::query),
                            codec::field("chat_id", &P::chat_id), codec::field("limit", &P::limit),
                            codec::field("cursor", &P::cursor), codec::field("since", &P::since),
                            codec::field("until", &P::until));
}

// Only these four members of the request can be set by a caller; whatever else the request holds
// keeps its initial value.
constexpr auto record_of(codec::Tag<SendMessengerMessageParams>) {
    using P = SendMessengerMessageParams;
    return codec::record<P>("SendMessengerMessageParams", codec::field("chat_id", &P::chat_id),
                            codec::field("text", &P::text),
                            codec::field("thread_id", &P::thread_id),
                            codec::field("reply_to_id", &P::reply_to_id));
}

} // namespace

// All four arms take the same path: read the arguments, stop on a read error, await the service,
// stop on its error, wrap the answer. This one uses read_defaulting, as no field has to be named
// for a plain listing.
core::AsyncResult<ToolOutput> arm_get_messenger_chats(JsonArguments args,
                                                      const core::MessengerProvider& provider) {
    auto params = read_defaulting<GetMessengerChatsParams>("get_messenger_chats", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // The params struct adds nothing to its base, so moving it into a ChatListRequest carries over
    // every field that was read, with no copying field by field.
    auto chats = co_await provider.get_chats(core::ChatListRequest(std::move(*params)));
    if (!chats)
        co_return core::fail(std::move(chats).error());
    co_return ToolOutput::Chats(std::move(*chats));
}

core::AsyncResult<ToolOutput> arm_get_chat_messages(JsonArguments args,
                                                    const core::MessengerProvider& provider) {
    // The field name appears both in the message and as the last argument, and again in record_of;
    // renaming chat_id means changing all of them together.
    auto params = read_with_message<GetChatMessagesParams>(
        "get_chat_messages", "missing 'chat_id' parameter: ", args, "chat_id");
    if (!params)
        co_return core::fail(std::move(params).error());
    // limit, cursor and the time range go to the service as read; no default or bound is applied
    // here.
    auto messages = co_await provider.get_messages(core::MessageListRequest(std::move(*params)));
    if (!messages)
        co_return core::fail(std::move(messages).error());
    co_return ToolOutput::Messages(std::move(*messages));
}

core::AsyncResult<ToolOutput> arm_search_chat_messages(JsonArguments args,
                                                       const core::MessengerProvider& provider) {
    // Here query is the field named in the message; chat_id, which the listing names, is not
    // mentioned in this tool's error text.
    auto params = read_with_message<SearchChatMessagesParams>(
        "search_chat_messages", "missing 'query' parameter: ", args, "query");
    if (!params)
        co_return core::fail(std::move(params).error());
    auto messages =
        co_await provider.search_messages(core::MessageSearchRequest(std::move(*params)));
    if (!messages)
        co_return core::fail(std::move(messages).error());
    // Found messages come back as the same kind of output as a chat's history, so both tools share
    // one result shape.
    co_return ToolOutput::Messages(std::move(*messages));
}

// The only arm here that changes something at the service. Arguments that cannot be read end it
// before the call, so nothing is posted in that case.
core::AsyncResult<ToolOutput> arm_send_message(JsonArguments args,
                                               const core::MessengerProvider& provider) {
    auto params = read_prefixed<SendMessengerMessageParams>("send_message", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto sent = co_await provider.send_message(core::SendMessageRequest(std::move(*params)));
    if (!sent)
        co_return core::fail(std::move(sent).error());
    // Answers with the message the service returned, not with the text that was sent in.
    co_return ToolOutput::Message{std::move(*sent)};
}

} // namespace tavrel::executor

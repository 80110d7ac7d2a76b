// The messenger tools: chats, message history, search and posting, against one chat service.
#pragma once

#include "codec/json.hpp"
#include "core/chat.hpp"
#include "core/provider.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The arguments of each tool are the chat service's request, read under the tool's own record
// (snake_case members; the array form in the order the reader declares them). A missing or null
// `include_inactive` lists active chats only, as false does.
struct GetMessengerChatsParams : core::ChatListRequest {};
struct GetChatMessagesParams : core::MessageListRequest {};
struct SearchChatMessagesParams : core::MessageSearchRequest {};
// Attachments are not arguments: the request goes out without any.
struct SendMessengerMessageParams : core::SendMessageRequest {};

// The arms of the messenger rows of the tool table, dispatched by execute_messenger_tool. Each
// answers ToolOutput::Chats, ::Messages or ::Message. Unreadable arguments are InvalidData
// "invalid get_messenger_chats params: {}", "missing 'chat_id' parameter: {}", "missing 'query'
// parameter: {}" or "invalid send_message params: {}" whatever the reader found wrong; provider
// errors come back unchanged. Arguments and provider are lent and must outlive the awaited call;
// the arguments are not changed.
[[nodiscard]] core::AsyncResult<ToolOutput>
arm_get_messenger_chats(const codec::json::Value& args, const core::MessengerProvider& provider);
[[nodiscard]] core::AsyncResult<ToolOutput>
arm_get_chat_messages(const codec::json::Value& args, const core::MessengerProvider& provider);
[[nodiscard]] core::AsyncResult<ToolOutput>
arm_search_chat_messages(const codec::json::Value& args, const core::MessengerProvider& provider);
[[nodiscard]] core::AsyncResult<ToolOutput>
arm_send_message(const codec::json::Value& args, const core::MessengerProvider& provider);

} // namespace tavrel::executor

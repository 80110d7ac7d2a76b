// The messenger tools: chats, message history, search and posting, against one chat service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/json.hpp"
#include "core/chat.hpp"
#include "core/provider.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The arguments of each tool, snake_case members in the order of the array form.
struct GetMessengerChatsParams {
    std::optional<std::string> search;
    std::optional<core::ChatType> chat_type;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> cursor;
    std::optional<bool> include_inactive;
};

struct GetChatMessagesParams {
    std::string chat_id;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> cursor;
    std::optional<std::string> thread_id;
    std::optional<std::string> since;
    std::optional<std::string> until;
};

struct SearchChatMessagesParams {
    std::string query;
    std::optional<std::string> chat_id;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> cursor;
    std::optional<std::string> since;
    std::optional<std::string> until;
};

struct SendMessengerMessageParams {
    std::string chat_id;
    std::string text;
    std::optional<std::string> thread_id;
    std::optional<std::string> reply_to_id;
};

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

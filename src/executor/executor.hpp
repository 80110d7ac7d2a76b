// The one entry of tool dispatch: a built-in tool's name and JSON arguments become the provider
// operations of that tool on one provider, and their answer a typed ToolOutput. Every tool is
// found by its row of the tool table, whose handler says which provider kind answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "codec/json.hpp"
#include "core/provider.hpp"
#include "executor/json_arguments.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::assets {
class CallCache;
}

namespace tavrel::executor {

// Runs the tool `name` (matched exactly against the 36 tools of dispatch; any other name answers
// NotFound "unknown tool: {name}" without looking at the arguments) against `provider`. The
// arguments, the provider and the cache are only read, and must outlive the awaited call; the
// same arguments may be offered to the next provider afterwards. Arguments that do not read end
// the call before any provider operation (InvalidData with the tool's own text, or
// Serialization for update_merge_request and the asset tools), marked as
// CoreError::Refusal::Arguments; provider errors come back unchanged. `assets` is used by the
// attachment tools only, and may be null.
[[nodiscard]] core::AsyncResult<ToolOutput> execute_tool(std::string_view name,
                                                         JsonArguments arguments,
                                                         const core::Provider& provider,
                                                         assets::CallCache* assets = nullptr);

// The same for the meeting-notes tools (get_meeting_notes, get_meeting_transcript,
// search_meeting_notes; any other name is NotFound "unknown meeting tool: {name}") and the
// messenger tools (get_messenger_chats, get_chat_messages, search_chat_messages, send_message;
// any other is NotFound "unknown messenger tool: {name}"), against the service of their kind.
// The name is matched exactly; arguments and provider are lent and must outlive the awaited call.
[[nodiscard]] core::AsyncResult<ToolOutput>
execute_meeting_tool(std::string_view name, JsonArguments arguments,
                     const core::MeetingNotesProvider& provider);
[[nodiscard]] core::AsyncResult<ToolOutput>
execute_messenger_tool(std::string_view name, JsonArguments arguments,
                       const core::MessengerProvider& provider);

// Whether the tool reads or changes the attachment cache (get_assets, download_asset,
// delete_asset): only these need one opened for their call.
[[nodiscard]] bool uses_attachment_cache(std::string_view name);

// Whether dispatch knows the tool (one of the 36 names).
[[nodiscard]] bool is_dispatch_tool(std::string_view name);

// The `chunk` member a list tool's arguments may carry (the chunk of a long answer asked for,
// counted from 1), for the caller's FormatOptions. Absent unless the arguments are an object
// whose `chunk` is a non-negative JSON integer.
[[nodiscard]] std::optional<std::uint64_t> requested_chunk(const codec::json::Value& arguments);

} // namespace tavrel::executor

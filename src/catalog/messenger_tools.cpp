// The messenger tools: chats, message history and threads, search, and posting.
#include "catalog/groups.hpp"

namespace tavrel::catalog {

// Returns a newly built list of the messenger tool definitions, each written as one ToolBuilder
// chain. A chain adds the parameters, then names the required ones, and build() moves the finished
// definition into the vector. Parameters are listed in the order written here, because a new name
// is appended to the schema. The names given to required() are not compared with the added
// parameters, so both spellings must be kept equal by hand.
std::vector<BaseToolDefinition> messenger_tools() {
    std::vector<BaseToolDefinition> tools;
    // Matches the four push_back calls below; another tool would still fit, at the cost of a
    // reallocation.
    tools.reserve(4);
    // There is no required() call, so the schema accepts a call without arguments.
    tools.push_back(
        ToolBuilder("get_messenger_chats",
                    "List available messenger chats, channels, groups, or direct messages.",
                    ToolCategory::Messenger)
            .string("search", "Optional chat name search")
            .one_of("chat_type", {"direct", "group", "channel"}, "Optional chat type filter")
            .integer("limit", "Maximum number of chats to return", 1.0, 1000.0)
            .string("cursor", "Provider pagination cursor")
            .boolean("include_inactive", "Include archived or inactive chats")
            .build());
    // Only chat_id is required, so thread_id alone does not satisfy the schema.
    tools.push_back(
        ToolBuilder("get_chat_messages",
                    "Get message history for a chat or fetch replies for a specific thread.",
                    ToolCategory::Messenger)
            .string("chat_id", "Messenger chat ID")
            .integer("limit", "Maximum number of messages to return", 1.0, 1000.0)
            .string("cursor", "Provider pagination cursor")
            .string("thread_id", "Thread identifier to fetch replies for")
            .string("since", "Only include messages after this provider timestamp")
            .string("until", "Only include messages before this provider timestamp")
            .required({"chat_id"})
            .build());
    // The reverse of get_chat_messages: query is required, and chat_id only narrows the search.
    tools.push_back(
        ToolBuilder("search_chat_messages",
                    "Search messages across accessible chats or within a specific chat.",
                    ToolCategory::Messenger)
            .string("query", "Message search query")
            .string("chat_id", "Optional chat ID to scope the search")
            .integer("limit", "Maximum number of matches to return", 1.0, 1000.0)
            .string("cursor", "Provider pagination cursor")
            .string("since", "Only include messages after this provider timestamp")
            .string("until", "Only include messages before this provider timestamp")
            .required({"query"})
            .build());
    // A threaded reply must name its chat too, since chat_id stays required beside thread_id.
    tools.push_back(ToolBuilder("send_message", "Send a message to a chat or as a threaded reply.",
                                ToolCategory::Messenger)
                        .string("chat_id", "Messenger chat ID")
                        .string("text", "Message body")
                        .string("thread_id", "Thread identifier to post as a threaded reply")
                        .string("reply_to_id", "Direct parent message ID when supported")
                        .required({"chat_id", "text"})
                        .build());
    return tools;
}

} // namespace tavrel::catalog

// Chat kinds, chats, messages and the request records of the messenger operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::core {

// Describes chats, messages and messenger requests as plain values that check nothing themselves.
// The kind, chat, attachment and message types each have a codec description, an enum_of or
// record_of overload picked by its Tag argument, which gives the JSON names. The request records
// and the token record have no such description here, so code has to fill and read them member by
// member. An optional member left empty means "not given", which differs from an empty string or a
// zero.
enum class ChatType { Direct, Group, Channel };

// A new ChatType value needs an entry here too, as these names are the only link between the
// enumerators and their text.
constexpr auto enum_of(codec::Tag<ChatType>) {
    return codec::enumeration<ChatType>("ChatType", codec::entry(ChatType::Direct, "direct"),
                                        codec::entry(ChatType::Group, "group"),
                                        codec::entry(ChatType::Channel, "channel"));
}

// The `chat_type` argument: null gives no chat type (all kinds); a name is matched exactly.
codec::Decoded<std::optional<ChatType>> read_chat_type(const codec::json::Value& value);

// No member is required: a default request names no filter, no page and leaves inactive chats out.
struct ChatListRequest {
    std::optional<std::string> search;
    std::optional<ChatType> chat_type;
    bool include_inactive = false;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> cursor;
};

// Nothing here ties `id` to `qualified_id`; whoever builds a Chat sets both.
struct Chat {
    std::string id;
    std::string qualified_id;
    std::string name;
    std::string source;
    std::optional<std::string> description;
    // Absent when the size is not known, so 0 stays a real count.
    std::optional<std::uint32_t> member_count;
    bool is_active = true;
    ChatType chat_type = ChatType::Channel;
    friend bool operator==(const Chat&, const Chat&) = default;
};

// A member added to Chat joins its defaulted comparison by itself but reaches the codec only when
// it is listed here.
constexpr auto record_of(codec::Tag<Chat>) {
    return codec::record<Chat>(
        "Chat", codec::field("id", &Chat::id), codec::field("qualified_id", &Chat::qualified_id),
        codec::field("name", &Chat::name), codec::field("source", &Chat::source),
        codec::field("description", &Chat::description),
        codec::field("member_count", &Chat::member_count),
        codec::field("is_active", &Chat::is_active), codec::field("chat_type", &Chat::chat_type));
}

// A file attached to a message; the output only counts them.
struct ChatAttachment {
    std::string name;
    std::optional<std::string> url;
    std::optional<std::string> mime_type;
    std::optional<std::uint64_t> size;
    friend bool operator==(const ChatAttachment&, const ChatAttachment&) = default;
};

// ChatMessage holds a list of attachments, so its JSON form builds on this one.
constexpr auto record_of(codec::Tag<ChatAttachment>) {
    using A = ChatAttachment;
    return codec::record<A>("ChatAttachment", codec::field("name", &A::name),
                            codec::field("url", &A::url), codec::field("mime_type", &A::mime_type),
                            codec::field("size", &A::size));
}

// With `thread_id` set, the thread's replies are listed instead of the chat's history.
struct MessageListRequest {
    std::string chat_id;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> cursor;
    std::optional<std::string> thread_id;
    std::optional<std::string> since;
    std::optional<std::string> until;
};

// Only `query` is always there; without `chat_id` the search is not tied to one chat, whereas
// MessageListRequest has to name one.
struct MessageSearchRequest {
    std::string query;
    std::optional<std::string> chat_id;
    std::optional<std::string> since;
    std::optional<std::string> until;
    std::optional<std::uint32_t> limit;
    std::optional<std::string> cursor;
};

// `thread_id` and `reply_to_id` are independent, and the type allows both, either or neither.
struct SendMessageRequest {
    std::string chat_id;
    std::string text;
    std::optional<std::string> thread_id;
    std::optional<std::string> reply_to_id;
    std::vector<ChatAttachment> attachments;
};

struct ChatMessage {
    std::string id;
    std::string chat_id;
    std::string text;
    std::string author_id;
    std::string author_name;
    std::string source;
    // Kept as text, so equality compares spelling: the same moment written with "Z" and with
    // "+00:00" makes two unequal messages.
    std::string timestamp;
    std::vector<ChatAttachment> attachments;
    std::optional<std::string> thread_id;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// What a messenger says of the token it holds: its workspace, who it is, its scopes and the
// required ones it lacks (in the order they are required).
struct MessengerTokenInfo {
    std::string team;
    std::string team_id;
    std::string user_id;
    std::optional<std::string> user;
    std::optional<std::string> bot_id;
    std::optional<std::string> url;
    std::vector<std::string> scopes;
    std::vector<std::string> missing_scopes;
};

// The strings are the JSON member names, so renaming a C++ member leaves the JSON as it is, while
// changing a string here changes it.
constexpr auto record_of(codec::Tag<ChatMessage>) {
    using M = ChatMessage;
    return codec::record<M>(
        "ChatMessage", codec::field("id", &M::id), codec::field("chat_id", &M::chat_id),
        codec::field("text", &M::text), codec::field("author_id", &M::author_id),
        codec::field("author_name", &M::author_name), codec::field("source", &M::source),
        codec::field("timestamp", &M::timestamp), codec::field("attachments", &M::attachments),
        codec::field("thread_id", &M::thread_id));
}

} // namespace tavrel::core

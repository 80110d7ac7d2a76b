// Slack's Web API replies as the client reads them: messages and their files, attachments and bot
// profiles, users, the token check, posting, conversations, and the search page token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"

namespace tavrel::providers::slack {

// Every reply record: unknown members are skipped, a known member given twice refuses the reply
// (even when its first value was null), `null` is "absent" only for optional members, and the
// records name themselves ("struct SlackMessage") when a value of the wrong kind stands in their
// place.

// A timestamp held as text ("1712448000.000100", also a message's id) that a reply may send as a
// JSON number: the number's text as it was written, so that the timestamp names the same message
// when it is sent back. Declared with `.with<TimestampText<M>>()` on a text or optional text.
template <class M> struct TimestampText;

template <> struct TimestampText<std::string> {
    template <class Src> static codec::Decoded<std::string> read(const Src& src) {
        switch (src.kind()) {
        case codec::SourceKind::String:
            return std::string(src.get_string());
        case codec::SourceKind::UInt:
        case codec::SourceKind::Int:
        case codec::SourceKind::Float:
            return codec::json::write(src.to_json());
        default:
            return tl::unexpected(codec::invalid_type(src, "a string or a number"));
        }
    }
    static codec::json::Value write(const std::string& s) { return codec::json::Value(s); }
};

template <> struct TimestampText<std::optional<std::string>> {
    template <class Src> static codec::Decoded<std::optional<std::string>> read(const Src& src) {
        if (src.kind() == codec::SourceKind::Null)
            return std::optional<std::string>();
        auto text = TimestampText<std::string>::read(src);
        if (!text)
            return tl::unexpected(std::move(text.error()));
        return std::optional<std::string>(std::move(*text));
    }
    static codec::json::Value write(const std::optional<std::string>& s) {
        return s ? codec::json::Value(*s) : codec::json::Value(nullptr);
    }
};

struct SlackResponseMetadata {
    // Empty when Slack leaves it out; a null refuses the reply.
    std::string next_cursor;
    friend bool operator==(const SlackResponseMetadata&, const SlackResponseMetadata&) = default;
};

constexpr auto record_of(codec::Tag<SlackResponseMetadata>) {
    using M = SlackResponseMetadata;
    return codec::record<M>("SlackResponseMetadata",
                            codec::field("next_cursor", &M::next_cursor).defaulted());
}

struct SlackFile {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> mimetype;
    std::optional<std::string> filetype;
    std::optional<std::string> url_private;
    std::optional<std::string> permalink;
    friend bool operator==(const SlackFile&, const SlackFile&) = default;
};

constexpr auto record_of(codec::Tag<SlackFile>) {
    using F = SlackFile;
    return codec::record<F>(
        "SlackFile", codec::field("id", &F::id).id_text(), codec::field("name", &F::name),
        codec::field("mimetype", &F::mimetype), codec::field("filetype", &F::filetype),
        codec::field("url_private", &F::url_private), codec::field("permalink", &F::permalink));
}

// A link preview or a bot's formatted block.
struct SlackRichAttachment {
    // A whole number only: a string, a negative number or one with a fraction is refused.
    std::optional<std::uint64_t> id;
    std::optional<std::string> title;
    std::optional<std::string> fallback;
    std::optional<std::string> service_name;
    std::optional<std::string> title_link;
    std::optional<std::string> from_url;
    friend bool operator==(const SlackRichAttachment&, const SlackRichAttachment&) = default;
};

constexpr auto record_of(codec::Tag<SlackRichAttachment>) {
    using A = SlackRichAttachment;
    return codec::record<A>(
        "SlackRichAttachment", codec::field("id", &A::id), codec::field("title", &A::title),
        codec::field("fallback", &A::fallback), codec::field("service_name", &A::service_name),
        codec::field("title_link", &A::title_link), codec::field("from_url", &A::from_url));
}

struct SlackBotIcons {
    std::optional<std::string> image_72;
    friend bool operator==(const SlackBotIcons&, const SlackBotIcons&) = default;
};

constexpr auto record_of(codec::Tag<SlackBotIcons>) {
    return codec::record<SlackBotIcons>("SlackBotIcons",
                                        codec::field("image_72", &SlackBotIcons::image_72));
}

struct SlackBotProfile {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<SlackBotIcons> icons;
    friend bool operator==(const SlackBotProfile&, const SlackBotProfile&) = default;
};

constexpr auto record_of(codec::Tag<SlackBotProfile>) {
    using B = SlackBotProfile;
    return codec::record<B>("SlackBotProfile", codec::field("id", &B::id).id_text(),
                            codec::field("name", &B::name), codec::field("icons", &B::icons));
}

struct SlackMessage {
    // The message's timestamp, which is also its id within the conversation.
    std::string ts;
    std::optional<std::string> user;
    std::optional<std::string> text;
    std::optional<std::string> username;
    std::optional<std::string> bot_id;
    std::optional<std::string> thread_ts;
    std::optional<std::string> parent_user_id;
    std::optional<std::string> subtype;
    std::optional<std::vector<SlackFile>> files;
    std::optional<std::vector<SlackRichAttachment>> attachments;
    std::optional<SlackBotProfile> bot_profile;
    // Only its presence counts: Slack sends an object, older replies other values.
    std::optional<codec::json::Value> edited;
    friend bool operator==(const SlackMessage&, const SlackMessage&) = default;
};

constexpr auto record_of(codec::Tag<SlackMessage>) {
    using M = SlackMessage;
    return codec::record<M>(
        "SlackMessage", codec::field("ts", &M::ts).with<TimestampText<std::string>>(),
        codec::field("user", &M::user), codec::field("text", &M::text),
        codec::field("username", &M::username), codec::field("bot_id", &M::bot_id).id_text(),
        codec::field("thread_ts", &M::thread_ts).with<TimestampText<std::optional<std::string>>>(),
        codec::field("parent_user_id", &M::parent_user_id).id_text(),
        codec::field("subtype", &M::subtype), codec::field("files", &M::files),
        codec::field("attachments", &M::attachments), codec::field("bot_profile", &M::bot_profile),
        codec::field("edited", &M::edited));
}

// conversations.history and conversations.replies.
struct SlackMessagesResponse {
    bool ok = false;
    std::optional<std::string> error;
    // Empty when Slack leaves it out; a null refuses the reply.
    std::vector<SlackMessage> messages;
    std::optional<bool> has_more;
    std::optional<SlackResponseMetadata> response_metadata;
    friend bool operator==(const SlackMessagesResponse&, const SlackMessagesResponse&) = default;
};

constexpr auto record_of(codec::Tag<SlackMessagesResponse>) {
    using R = SlackMessagesResponse;
    return codec::record<R>(
        "SlackMessagesResponse", codec::field("ok", &R::ok), codec::field("error", &R::error),
        codec::field("messages", &R::messages).defaulted(), codec::field("has_more", &R::has_more),
        codec::field("response_metadata", &R::response_metadata));
}

struct SlackUserProfile {
    std::optional<std::string> display_name;
    std::optional<std::string> real_name;
    std::optional<std::string> email;
    std::optional<std::string> image_72;
    friend bool operator==(const SlackUserProfile&, const SlackUserProfile&) = default;
};

constexpr auto record_of(codec::Tag<SlackUserProfile>) {
    using P = SlackUserProfile;
    return codec::record<P>("SlackUserProfile", codec::field("display_name", &P::display_name),
                            codec::field("real_name", &P::real_name),
                            codec::field("email", &P::email),
                            codec::field("image_72", &P::image_72));
}

struct SlackUser {
    std::string id;
    std::optional<std::string> name;
    std::optional<SlackUserProfile> profile;
    friend bool operator==(const SlackUser&, const SlackUser&) = default;
};

constexpr auto record_of(codec::Tag<SlackUser>) {
    using U = SlackUser;
    return codec::record<U>("SlackUser", codec::field("id", &U::id).id_text(),
                            codec::field("name", &U::name), codec::field("profile", &U::profile));
}

// users.info.
struct SlackUsersInfoResponse {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<SlackUser> user;
    friend bool operator==(const SlackUsersInfoResponse&, const SlackUsersInfoResponse&) = default;
};

constexpr auto record_of(codec::Tag<SlackUsersInfoResponse>) {
    using R = SlackUsersInfoResponse;
    return codec::record<R>("SlackUsersInfoResponse", codec::field("ok", &R::ok),
                            codec::field("error", &R::error), codec::field("user", &R::user));
}

// users.list: a page of the workspace's members.
struct SlackUsersListResponse {
    bool ok = false;
    std::optional<std::string> error;
    std::vector<SlackUser> members;
    std::optional<SlackResponseMetadata> response_metadata;
    friend bool operator==(const SlackUsersListResponse&, const SlackUsersListResponse&) = default;
};

constexpr auto record_of(codec::Tag<SlackUsersListResponse>) {
    using R = SlackUsersListResponse;
    return codec::record<R>("SlackUsersListResponse", codec::field("ok", &R::ok),
                            codec::field("error", &R::error),
                            codec::field("members", &R::members).defaulted(),
                            codec::field("response_metadata", &R::response_metadata));
}

// auth.test.
struct SlackAuthTestResponse {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::string> url;
    std::optional<std::string> team;
    std::optional<std::string> user;
    std::optional<std::string> team_id;
    std::optional<std::string> user_id;
    std::optional<std::string> bot_id;
    friend bool operator==(const SlackAuthTestResponse&, const SlackAuthTestResponse&) = default;
};

constexpr auto record_of(codec::Tag<SlackAuthTestResponse>) {
    using R = SlackAuthTestResponse;
    return codec::record<R>("SlackAuthTestResponse", codec::field("ok", &R::ok),
                            codec::field("error", &R::error), codec::field("url", &R::url),
                            codec::field("team", &R::team), codec::field("user", &R::user),
                            codec::field("team_id", &R::team_id).id_text(),
                            codec::field("user_id", &R::user_id).id_text(),
                            codec::field("bot_id", &R::bot_id).id_text());
}

// chat.postMessage.
struct SlackPostMessageResponse {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::string> channel;
    std::optional<std::string> ts;
    std::optional<SlackMessage> message;
    friend bool operator==(const SlackPostMessageResponse&,
                           const SlackPostMessageResponse&) = default;
};

constexpr auto record_of(codec::Tag<SlackPostMessageResponse>) {
    using R = SlackPostMessageResponse;
    return codec::record<R>(
        "SlackPostMessageResponse", codec::field("ok", &R::ok), codec::field("error", &R::error),
        codec::field("channel", &R::channel),
        codec::field("ts", &R::ts).with<TimestampText<std::optional<std::string>>>(),
        codec::field("message", &R::message));
}

// A conversation's purpose or topic.
struct SlackTextValue {
    std::optional<std::string> value;
    friend bool operator==(const SlackTextValue&, const SlackTextValue&) = default;
};

constexpr auto record_of(codec::Tag<SlackTextValue>) {
    return codec::record<SlackTextValue>("SlackTextValue",
                                         codec::field("value", &SlackTextValue::value));
}

struct SlackConversation {
    std::string id;
    std::optional<std::string> name;
    // The other person of a direct conversation.
    std::optional<std::string> user;
    // Absent or null counts as false.
    std::optional<bool> is_im;
    std::optional<bool> is_mpim;
    std::optional<bool> is_group;
    std::optional<bool> is_archived;
    std::optional<SlackTextValue> purpose;
    std::optional<SlackTextValue> topic;
    std::optional<std::uint32_t> num_members;
    friend bool operator==(const SlackConversation&, const SlackConversation&) = default;
};

constexpr auto record_of(codec::Tag<SlackConversation>) {
    using C = SlackConversation;
    return codec::record<C>(
        "SlackConversation", codec::field("id", &C::id).id_text(), codec::field("name", &C::name),
        codec::field("user", &C::user), codec::field("is_im", &C::is_im),
        codec::field("is_mpim", &C::is_mpim), codec::field("is_group", &C::is_group),
        codec::field("is_archived", &C::is_archived), codec::field("purpose", &C::purpose),
        codec::field("topic", &C::topic), codec::field("num_members", &C::num_members));
}

// conversations.list.
struct SlackConversationsListResponse {
    bool ok = false;
    std::optional<std::string> error;
    // Empty when Slack leaves it out; a null refuses the reply.
    std::vector<SlackConversation> channels;
    std::optional<SlackResponseMetadata> response_metadata;
    friend bool operator==(const SlackConversationsListResponse&,
                           const SlackConversationsListResponse&) = default;
};

constexpr auto record_of(codec::Tag<SlackConversationsListResponse>) {
    using R = SlackConversationsListResponse;
    return codec::record<R>("SlackConversationsListResponse", codec::field("ok", &R::ok),
                            codec::field("error", &R::error),
                            codec::field("channels", &R::channels).defaulted(),
                            codec::field("response_metadata", &R::response_metadata));
}

// Where a message search stopped: the page token handed to the agent is this record as compact
// JSON, every member written (absent texts as null), in this order.
struct SlackSearchCursor {
    // 0 in every token this client writes; carried as it came otherwise.
    std::uint8_t version = 0;
    std::optional<std::string> current_chat_id;
    // The history page being read; none for a conversation's first page.
    std::optional<std::string> current_message_cursor;
    // Messages of that page already examined.
    std::uint64_t current_message_offset = 0;
    // Conversations listed and not read yet, from `pending_chat_index` on.
    std::vector<std::string> pending_chat_ids;
    std::uint64_t pending_chat_index = 0;
    // The next conversations.list page; none when the listing is done or not begun.
    std::optional<std::string> next_chats_cursor;
    friend bool operator==(const SlackSearchCursor&, const SlackSearchCursor&) = default;
};

constexpr auto record_of(codec::Tag<SlackSearchCursor>) {
    using C = SlackSearchCursor;
    return codec::record<C>(
        "SlackSearchCursor", codec::field("version", &C::version),
        codec::field("current_chat_id", &C::current_chat_id),
        codec::field("current_message_cursor", &C::current_message_cursor),
        codec::field("current_message_offset", &C::current_message_offset).defaulted(),
        codec::field("pending_chat_ids", &C::pending_chat_ids).defaulted(),
        codec::field("pending_chat_index", &C::pending_chat_index).defaulted(),
        codec::field("next_chats_cursor", &C::next_chats_cursor));
}

} // namespace tavrel::providers::slack

// The Slack operations the client's interface and the message search share, and the rendering of
// Slack's message markup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/chat.hpp"
#include "core/listing.hpp"
#include "providers/slack/client.hpp"

namespace tavrel::providers::slack {

// One page of a chat's history, or of one thread's replies with `thread_id`. When Slack refuses
// the call with an error code (ok: false) and `slack_code` is given, the code is put there as
// well as mapped into the error. A page of a walk has its reply counted by `walk`. The authors'
// names are looked up within `names` when given (the caller then writes the note on the ones not
// reached), else within a lookup of the page's own, whose note the page carries.
core::AsyncResult<core::ProviderResult<core::ChatMessage>>
fetch_history(const SlackClient& client, core::MessageListRequest request,
              std::optional<std::string>* slack_code = nullptr, frame::PageWalk* walk = nullptr,
              AuthorLookup* names = nullptr);

// One conversations.list page, filtered by kind, name and archive state; counted by `walk` as
// fetch_history's.
core::AsyncResult<core::ProviderResult<core::Chat>>
list_conversations(const SlackClient& client, core::ChatListRequest request,
                   frame::PageWalk* walk = nullptr);

core::AsyncResult<core::ProviderResult<core::ChatMessage>>
search_slack_messages(const SlackClient& client, core::MessageSearchRequest request);

core::AsyncResult<core::ChatMessage> post_message(const SlackClient& client,
                                                  core::SendMessageRequest request);

// Slack's markup as plain text: "&amp;", "&lt;" and "&gt;" decoded (in that order, one pass
// each), then "<...>" spans rewritten: "<!here>" as "here", "<#C1|general>" as "#general",
// "<@U1|ann>" as "@ann" (the id without a label), "<https://x|label>" as "[label](https://x)",
// a bare "<https://x>" as the link alone.
[[nodiscard]] std::string render_slack_text(std::string_view text);

// The page token of a search position: none for an exhausted one.
[[nodiscard]] core::Result<std::optional<std::string>>
encode_search_cursor(const SlackSearchCursor& cursor);
// A token back into a position; one that does not read as a position is a raw conversations.list
// cursor to start the listing at. Never fails.
[[nodiscard]] SlackSearchCursor decode_search_cursor(const std::optional<std::string>& token);

} // namespace tavrel::providers::slack

// Message search done in the client: conversations walked in listing order, their history read
// page by page, and a page token that says exactly where the walk stopped.
#include "core/call_bounds.hpp"
#include "platform/unicode.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/slack/operations.hpp"

namespace tavrel::providers::slack {

namespace {

// Matches returned when the request gives no limit. It bounds matches, not messages read: a search
// may go through many pages to collect them.
constexpr std::uint32_t k_default_match_limit = 20;
constexpr std::uint32_t k_search_page = 100;

// Nothing is left to read only when no conversation is open, no listed one is pending and the
// listing has no further page. A default-constructed position passes this test too, so a caller
// has to tell a walk not yet begun from one that has ended by other means.
bool is_exhausted(const SlackSearchCursor& position) {
    return !position.current_chat_id &&
           position.pending_chat_index >= position.pending_chat_ids.size() &&
           !position.next_chats_cursor;
}

// Clears the open conversation together with its page cursor and offset, since both mean something
// only within that conversation. The pending ids and the listing cursor stay, so the walk over the
// conversations can go on from there.
void finish_conversation(SlackSearchCursor& position) {
    position.current_chat_id.reset();
    position.current_message_cursor.reset();
    position.current_message_offset = 0;
}

// Stopped means the match limit was reached with messages of the page still unexamined. The other
// two mean the page was used up, and the limit may have been reached there as well.
enum class PageOutcome : std::uint8_t { Stopped, NextPage, ConversationDone };

struct SearchWalk {
    std::string needle;
    std::uint32_t limit = 0;
    std::vector<core::ChatMessage> matches;
    // One time for the names of every page the search reads.
    AuthorLookup names;

    // With no matches yet this is already true for a limit of 0, so the walk over the
    // conversations then ends before its first request.
    [[nodiscard]] bool full() const { return matches.size() >= limit; }

    // Examines the page from the position's offset on and moves the position past what it saw.
    PageOutcome examine(SlackSearchCursor& position,
                        core::ProviderResult<core::ChatMessage>& page) {
        auto& items = page.items;
        for (std::size_t i = position.current_message_offset; i < items.size(); ++i) {
            // Counted before the text is tested, so a match that fills the limit is already behind
            // the position and a resumed search does not return it again. With the last wanted
            // match at index 41 of a 100-message page the offset becomes 42, and the next call
            // reads the same page and starts at index 42.
            ++position.current_message_offset;
            if (platform::to_lower(items[i].text).find(needle) == std::string::npos)
                continue;
            matches.push_back(std::move(items[i]));
            if (full())
                break;
        }
        // If the last wanted match is also the page's last message, the offset equals the page
        // size and the position moves on below. The token then names the next page or the end, not
        // a page with nothing left in it.
        if (full() && position.current_message_offset < items.size())
            return PageOutcome::Stopped;
        if (page.pagination && page.pagination->has_more && page.pagination->next_cursor) {
            position.current_message_cursor = std::move(page.pagination->next_cursor);
            position.current_message_offset = 0;
            return PageOutcome::NextPage;
        }
        finish_conversation(position);
        return PageOutcome::ConversationDone;
    }
};

// The walk's name for a history page and for a listing page: a page asked for twice in one call
// means Slack leads in a circle (its own documented example repeats its cursor).
std::string history_page(const SlackSearchCursor& position) {
    // The offset is left out, because the same page from another offset is still the same request
    // to Slack. The leading word keeps these names apart from the listing's, as one PageWalk holds
    // both; the first page of C1 is "history C1 " with an empty cursor.
    return "history " + position.current_chat_id.value_or("") + " " +
           position.current_message_cursor.value_or("");
}
std::string listing_page(const SlackSearchCursor& position) {
    return "listing " + position.next_chats_cursor.value_or("");
}

core::MessageListRequest history_query(const core::MessageSearchRequest& request,
                                       const SlackSearchCursor& position, std::string chat_id,
                                       std::uint32_t limit) {
    core::MessageListRequest query;
    query.chat_id = std::move(chat_id);
    query.limit = limit;
    // Copied, not moved: the position goes on naming this page until its messages are examined, so
    // a failed request leaves it where it was. The time bounds below come from the request on each
    // page and are not put into the position, so a caller resuming by token has to give them
    // again.
    query.cursor = position.current_message_cursor;
    query.since = request.since;
    query.until = request.until;
    return query;
}

// Every conversation the listing names, until the matches are enough. A listed conversation the
// token may not read (a public channel the bot is not in) is passed over: the others can still
// be searched.
core::AsyncResult<bool> walk_all_conversations(const SlackClient& client,
                                               const core::MessageSearchRequest& request,
                                               SlackSearchCursor& position, SearchWalk& walk,
                                               frame::PageWalk& pages) {
    // False only for a call without a token, whose empty position would otherwise look like a
    // finished walk. Once it is true, a missing listing cursor means that the listing has ended.
    bool listing_started = !is_exhausted(position) || request.cursor.has_value();
    for (;;) {
        // Tested before each step, so a page that gave the last wanted match on its final message
        // also ends the walk here, with the position already moved past that page.
        if (walk.full())
            break;
        if (position.current_chat_id) {
            // On a stop other than a repeated page the position is left as it is, and the token
            // asks for this same page next time.
            if (!pages.next_page(history_page(position))) {
                // The token then reads on past the conversation that leads in a circle.
                if (pages.stopped() == core::PagingStop::RepeatedPage)
                    finish_conversation(position);
                break;
            }
            std::optional<std::string> code;
            auto page = co_await fetch_history(
                client, history_query(request, position, *position.current_chat_id, k_search_page),
                &code, &pages, &walk.names);
            if (!page) {
                if (code == "not_in_channel") {
                    finish_conversation(position);
                    continue;
                }
                // The token then reads on from the page that failed.
                if (pages.end_at_failure(page.error(), walk.matches.size()))
                    break;
                // The matches gathered so far are dropped here and the caller gets only the error.
                co_return core::fail(std::move(page).error());
            }
            if (walk.examine(position, *page) == PageOutcome::Stopped)
                break;
        } else if (position.pending_chat_index < position.pending_chat_ids.size()) {
            // The id is copied out before the list may be cleared below. From here on the
            // conversation is held only as the open one: with three ids and index 2, the third is
            // opened, the index reaches 3, and the used list is emptied so that the token does not
            // carry it.
            position.current_chat_id =
                position.pending_chat_ids[static_cast<std::size_t>(position.pending_chat_index)];
            position.current_message_cursor.reset();
            position.current_message_offset = 0;
            if (++position.pending_chat_index == position.pending_chat_ids.size()) {
                position.pending_chat_ids.clear();
                position.pending_chat_index = 0;
            }
        } else if (listing_started && !position.next_chats_cursor) {
            break;
        } else {
            if (!pages.next_page(listing_page(position))) {
                // Without its cursor the position counts as exhausted, since this branch is
                // reached with no open or pending conversation. The search then reports its end
                // instead of giving a token that leads back into the circle.
                if (pages.stopped() == core::PagingStop::RepeatedPage)
                    position.next_chats_cursor.reset();
                break;
            }
            core::ChatListRequest listing;
            listing.limit = k_search_page;
            listing.cursor = position.next_chats_cursor;
            auto chats = co_await list_conversations(client, std::move(listing), &pages);
            if (!chats) {
                if (pages.end_at_failure(chats.error(), walk.matches.size()))
                    break;
                co_return core::fail(std::move(chats).error());
            }
            // The old position is replaced only after the listing succeeded. The cursor is cleared
            // before the new one is taken, so a reply without pagination ends the listing; an
            // empty page that has a cursor just leads to the next listing request.
            position.pending_chat_ids.clear();
            for (core::Chat& chat : chats->items)
                position.pending_chat_ids.push_back(std::move(chat.id));
            position.pending_chat_index = 0;
            position.next_chats_cursor.reset();
            if (chats->pagination)
                position.next_chats_cursor = std::move(chats->pagination->next_cursor);
            listing_started = true;
        }
    }
    // Judged by the position and not by the match count: a limit reached on the very last message
    // still gives false.
    co_return !is_exhausted(position);
}

// Searches a single conversation from the position, or from its newest page when there is none to
// continue. The result is true while the conversation is still open, as examining its last page
// closes it.
core::AsyncResult<bool> walk_one_conversation(const SlackClient& client,
                                              const core::MessageSearchRequest& request,
                                              const std::string& chat_id,
                                              SlackSearchCursor& position, SearchWalk& walk,
                                              frame::PageWalk& pages) {
    if (!position.current_chat_id)
        position.current_chat_id = chat_id;
    // A token made for another conversation says nothing about this one, so it is discarded whole
    // and the search starts at the first page.
    if (*position.current_chat_id != chat_id) {
        position = SlackSearchCursor{};
        position.current_chat_id = chat_id;
    } else if (!position.current_message_cursor && position.current_message_offset == 0 &&
               position.next_chats_cursor &&
               position.pending_chat_index >= position.pending_chat_ids.size()) {
        // A raw Slack cursor given as the token: it continues this conversation's history.
        position.current_message_cursor = std::move(position.next_chats_cursor);
        // A moved-from optional still holds a value. Left set, it would keep the position from
        // counting as exhausted, and a token would be given after the conversation's end.
        position.next_chats_cursor.reset();
    }
    // The caller's limit serves as the page size too. With a limit of 20 each request asks for 20
    // messages; with none it asks for 100, while the search still stops at 20 matches.
    const std::uint32_t page_size = request.limit.value_or(k_search_page);
    for (;;) {
        if (!pages.next_page(history_page(position))) {
            if (pages.stopped() == core::PagingStop::RepeatedPage)
                finish_conversation(position);
            break;
        }
        auto page =
            co_await fetch_history(client, history_query(request, position, chat_id, page_size),
                                   nullptr, &pages, &walk.names);
        if (!page) {
            if (pages.end_at_failure(page.error(), walk.matches.size()))
                break;
            co_return core::fail(std::move(page).error());
        }
        const PageOutcome outcome = walk.examine(position, *page);
        // The second test covers a page used up by the last wanted match: the outcome is NextPage,
        // but going round again would fetch a page only to look for matches beyond the limit.
        if (outcome != PageOutcome::NextPage || walk.full())
            break;
    }
    co_return position.current_chat_id.has_value();
}

} // namespace

// An exhausted position gives no token, so a caller who follows tokens stops there. Otherwise the
// whole position is written as JSON, pending ids included, and the next call need not repeat the
// listing page they came from.
core::Result<std::optional<std::string>> encode_search_cursor(const SlackSearchCursor& cursor) {
    if (is_exhausted(cursor))
        return std::optional<std::string>();
    return std::optional<std::string>(codec::json::write(codec::to_json(cursor)));
}

// Does not fail on unknown text: what does not read as a position is taken for a raw Slack cursor
// and put in the listing cursor. The walk over the conversations continues the listing from it,
// and the search of one conversation moves it to the history cursor.
SlackSearchCursor decode_search_cursor(const std::optional<std::string>& token) {
    if (!token)
        return {};
    const std::string_view trimmed = platform::trim_white_space(*token);
    if (trimmed.empty())
        return {};
    if (auto parsed = codec::json::parse(trimmed)) {
        if (auto position = codec::from_json<SlackSearchCursor>(*parsed))
            return std::move(*position);
    }
    SlackSearchCursor raw;
    raw.next_chats_cursor = std::string(trimmed);
    return raw;
}

core::AsyncResult<core::ProviderResult<core::ChatMessage>>
search_slack_messages(const SlackClient& client, core::MessageSearchRequest request) {
    SearchWalk walk;
    // Message texts are lowered the same way before the comparison, which makes the search ignore
    // case. A blank query is refused before a request is made, since an empty needle would be
    // found in every message.
    walk.needle = platform::to_lower(platform::trim_white_space(request.query));
    if (walk.needle.empty())
        co_return core::fail(core::CoreError::invalid_data("search query must not be empty"));
    walk.limit = request.limit.value_or(k_default_match_limit);
    walk.names = client.author_lookup();
    SlackSearchCursor position = decode_search_cursor(request.cursor);
    // Every page waits for its slot on the rate limiter's clock, so the call's time left is read
    // there.
    frame::WalkBounds bounds;
    bounds.now = [&client] { return client.rate_limiter().clock().now(); };
    frame::PageWalk pages(co_await core::this_call(), std::move(bounds));
    core::Result<bool> has_more = false;
    if (request.chat_id)
        has_more = co_await walk_one_conversation(client, request, *request.chat_id, position, walk,
                                                  pages);
    else
        has_more = co_await walk_all_conversations(client, request, position, walk, pages);
    if (!has_more)
        co_return core::fail(std::move(has_more).error());
    // Taken after the walk, when the position stands behind the last message examined or at the
    // page to ask for again.
    auto token = encode_search_cursor(position);
    if (!token)
        co_return core::fail(std::move(token).error());
    core::Pagination pagination;
    pagination.limit = walk.limit;
    pagination.has_more = *has_more;
    pagination.next_cursor = std::move(*token);
    if (const auto& stop = pages.stop()) {
        frame::mark_stopped(pagination, *stop);
        // A walk that ended where the conversations end has nothing more to give.
        pagination.has_more = *has_more;
    }
    // Made before the matches are moved into the result, because it counts only the authors shown
    // by id among the messages returned, not those on the other pages read.
    std::optional<std::string> note = author_lookup_note(walk.names, walk.matches);
    co_return core::ProviderResult<core::ChatMessage>{std::move(walk.matches), std::nullopt,
                                                      std::move(pagination), std::move(note)};
}

} // namespace tavrel::providers::slack

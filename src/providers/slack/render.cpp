// Slack messages in the common form: the markup as plain text, the author's name (from the
// member list or users.info within a time bound, cached per client), files and rich
// attachments, and the message's place in its thread.
#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "core/chat.hpp"
#include "log/log.hpp"
#include "platform/unicode.hpp"
#include "providers/slack/log_target.hpp"
#include "providers/slack/operations.hpp"

namespace tavrel::providers::slack {

namespace {

// Members in one page of the list, and the most pages read in the client's life (a hundred
// thousand members).
constexpr std::uint32_t k_member_list_page = 1000;
constexpr std::uint32_t k_member_list_page_cap = 100;
// Missing authors up to this many are looked up one by one; more, and the member list is read.
constexpr std::size_t k_looked_up_one_by_one = 2;

std::string replaced_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0;;) {
        const auto found = text.find(from, at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, found - at));
        out.append(to);
        at = found + from.size();
    }
}

// One "<...>" span of Slack's markup, without its angle brackets.
void append_markup(std::string& out, std::string_view inner) {
    if (inner.empty())
        return;
    const auto bar = inner.find('|');
    switch (inner.front()) {
    case '!':
        // A special mention: "<!here>", "<!subteam^S1|@team>".
        for (char c : inner.substr(1))
            out += c == '|' ? ' ' : c;
        return;
    case '#':
        out += '#';
        out.append(bar == std::string_view::npos ? inner.substr(1) : inner.substr(bar + 1));
        return;
    case '@': {
        const std::string_view rest = inner.substr(1);
        const auto rest_bar = rest.find('|');
        const std::string_view label =
            rest_bar == std::string_view::npos ? std::string_view() : rest.substr(rest_bar + 1);
        out += '@';
        out.append(label.empty() ? rest.substr(0, rest_bar) : label);
        return;
    }
    default:
        if (bar == std::string_view::npos) {
            out.append(inner);
        } else {
            out += '[';
            out.append(inner.substr(bar + 1));
            out += "](";
            out.append(inner.substr(0, bar));
            out += ')';
        }
        return;
    }
}

struct Author {
    std::string id;
    std::string name;
};

// The author of a message that names no user, or whose user could not be looked up.
Author author_without_user(const SlackMessage& message) {
    if (message.bot_profile) {
        const SlackBotProfile& bot = *message.bot_profile;
        return Author{bot.id ? *bot.id : message.bot_id.value_or("slack-bot"),
                      bot.name ? *bot.name : message.username.value_or("Slack Bot")};
    }
    return Author{message.bot_id ? *message.bot_id : message.parent_user_id.value_or("unknown"),
                  message.username ? *message.username : message.subtype.value_or("Unknown")};
}

std::vector<core::ChatAttachment> attachments_of(SlackMessage& message) {
    std::vector<core::ChatAttachment> out;
    if (message.files) {
        for (SlackFile& file : *message.files) {
            core::ChatAttachment attachment;
            attachment.name = file.name.value_or("");
            attachment.url =
                file.permalink ? std::move(file.permalink) : std::move(file.url_private);
            attachment.mime_type = std::move(file.mimetype);
            out.push_back(std::move(attachment));
        }
    }
    if (message.attachments) {
        for (SlackRichAttachment& rich : *message.attachments) {
            core::ChatAttachment attachment;
            attachment.name = rich.title ? std::move(*rich.title) : rich.fallback.value_or("");
            attachment.url =
                rich.title_link ? std::move(rich.title_link) : std::move(rich.from_url);
            out.push_back(std::move(attachment));
        }
    }
    return out;
}

core::ChatMessage common_message(const std::string& chat_id, SlackMessage message, Author author) {
    core::ChatMessage out;
    out.id = message.ts;
    out.chat_id = chat_id;
    out.text = render_slack_text(message.text.value_or(""));
    out.author_id = std::move(author.id);
    out.author_name = std::move(author.name);
    out.source = "slack";
    out.attachments = attachments_of(message);
    out.thread_id = message.thread_ts;
    out.timestamp = std::move(message.ts);
    return out;
}

SlackUserSummary summary_of(SlackUser user) {
    SlackUserSummary summary;
    summary.id = user.id;
    const auto non_empty = [](const std::optional<std::string>& text) {
        return text && !text->empty();
    };
    if (user.profile && non_empty(user.profile->display_name))
        summary.display_name = *user.profile->display_name;
    else if (user.profile && non_empty(user.profile->real_name))
        summary.display_name = *user.profile->real_name;
    else if (non_empty(user.name))
        summary.display_name = *user.name;
    else
        summary.display_name = user.id;
    if (non_empty(user.name))
        summary.username = std::move(user.name);
    if (user.profile)
        summary.avatar_url = std::move(user.profile->image_72);
    return summary;
}

} // namespace

std::string render_slack_text(std::string_view text) {
    const std::string decoded =
        replaced_all(replaced_all(replaced_all(text, "&amp;", "&"), "&lt;", "<"), "&gt;", ">");
    const std::string_view source = decoded;
    std::string out;
    out.reserve(source.size());
    for (std::size_t at = 0; at < source.size();) {
        const auto open = source.find('<', at);
        if (open == std::string_view::npos) {
            out.append(source.substr(at));
            break;
        }
        out.append(source.substr(at, open - at));
        const auto close = source.find('>', open + 1);
        if (close == std::string_view::npos) {
            out.append(source.substr(open));
            break;
        }
        append_markup(out, source.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return out;
}

core::AsyncResult<SlackUserSummary> SlackClient::resolve_user(std::string user_id) const {
    {
        std::shared_lock lock(m_user_names_mutex);
        if (auto found = m_user_names.find(user_id); found != m_user_names.end())
            co_return found->second;
    }
    Params params;
    params.emplace_back("user", user_id);
    auto reply = co_await call_method<SlackUsersInfoResponse>("users.info", std::move(params));
    if (!reply)
        co_return core::fail(std::move(reply).error());
    // Slack's own word that the id names no user (not a status a proxy on the way may give):
    // kept for a while, as an author who left writes on in the history and each call would spend
    // its time for names asking again. Any other failure may pass; the next call asks again.
    if (!reply->ok && reply->error == "user_not_found") {
        std::lock_guard lock(m_absent_users_mutex);
        m_absent_users.remember(user_id, m_limiter->clock().now());
    }
    if (auto mapped = map_slack_error(reply->ok, std::move(reply->error)); !mapped)
        co_return core::fail(std::move(mapped).error());
    if (!reply->user)
        co_return core::fail(core::CoreError::invalid_data("Slack users.info returned no user"));
    SlackUserSummary summary = summary_of(std::move(*reply->user));
    {
        std::unique_lock lock(m_user_names_mutex);
        m_user_names.insert_or_assign(std::move(user_id), summary);
    }
    co_return summary;
}

AuthorLookup SlackClient::author_lookup() const {
    return AuthorLookup{m_limiter->clock().now() + k_name_lookup_time, {}};
}

std::optional<std::string> author_lookup_note(const AuthorLookup& lookup,
                                              const std::vector<core::ChatMessage>& messages) {
    std::set<std::string_view> shown;
    for (const core::ChatMessage& message : messages) {
        if (message.author_name == message.author_id &&
            lookup.out_of_time.contains(message.author_id))
            shown.insert(message.author_id);
    }
    if (shown.empty())
        return std::nullopt;
    const std::size_t count = shown.size();
    return std::to_string(count) + (count == 1 ? " author is" : " authors are") +
           " shown by the user id: a call spends at most " +
           std::to_string(k_name_lookup_time.count()) +
           " seconds looking names up, and the names found are kept, so the next call names "
           "more of them.";
}

bool SlackClient::names_cached(std::string_view user_id) const {
    std::shared_lock lock(m_user_names_mutex);
    return m_user_names.contains(std::string(user_id));
}

bool SlackClient::known_absent(std::string_view user_id) const {
    std::lock_guard lock(m_absent_users_mutex);
    return m_absent_users.holds(user_id, m_limiter->clock().now());
}

boost::asio::awaitable<bool> SlackClient::read_member_page() const {
    std::optional<std::string> cursor;
    {
        std::lock_guard lock(m_member_list_mutex);
        MemberList& list = m_member_list;
        if (list.done || list.reading)
            co_return false;
        const std::size_t position = std::hash<std::string>{}(list.next_cursor.value_or(""));
        if (list.pages >= k_member_list_page_cap ||
            std::find(list.seen.begin(), list.seen.end(), position) != list.seen.end()) {
            list.done = true;
            co_return false;
        }
        list.seen.push_back(position);
        list.reading = true;
        cursor = list.next_cursor;
    }
    Params params = {{"limit", std::to_string(k_member_list_page)}};
    if (cursor)
        params.emplace_back("cursor", *cursor);
    auto reply = co_await call_method<SlackUsersListResponse>("users.list", std::move(params));
    core::Result<void> refused;
    if (!reply)
        refused = core::fail(std::move(reply).error());
    else if (auto mapped = map_slack_error(reply->ok, std::move(reply->error)); !mapped)
        refused = core::fail(std::move(mapped).error());
    if (!refused) {
        log::debug(k_log_target, "slack member list page failed",
                   {{"error", refused.error().to_string()}});
        // A token refused the list keeps being refused it; a busy or unreachable service may
        // give it later.
        const bool lasting = refused.error().is(core::CoreError::Kind::Unauthorized) ||
                             refused.error().is(core::CoreError::Kind::Forbidden) ||
                             refused.error().is(core::CoreError::Kind::Api);
        std::lock_guard lock(m_member_list_mutex);
        MemberList& list = m_member_list;
        list.reading = false;
        list.done = list.done || lasting;
        // The page not given may be asked for again by a later call.
        if (!lasting && !list.seen.empty())
            list.seen.pop_back();
        co_return false;
    }
    {
        std::unique_lock lock(m_user_names_mutex);
        for (SlackUser& member : reply->members) {
            std::string id = member.id;
            m_user_names.insert_or_assign(std::move(id), summary_of(std::move(member)));
        }
    }
    std::lock_guard lock(m_member_list_mutex);
    MemberList& list = m_member_list;
    list.reading = false;
    ++list.pages;
    list.next_cursor.reset();
    if (reply->response_metadata) {
        const std::string_view next =
            platform::trim_white_space(reply->response_metadata->next_cursor);
        if (!next.empty())
            list.next_cursor = std::string(next);
    }
    list.done = !list.next_cursor;
    co_return true;
}

boost::asio::awaitable<void> SlackClient::look_up_authors(std::vector<std::string> ids,
                                                          AuthorLookup& lookup) const {
    // Asked once per call: a page of fifty messages by one user whose lookup fails would
    // otherwise spend fifty paced calls on the same answer.
    std::set<std::string, std::less<>> unresolved;
    bool list_given_up = false;
    for (;;) {
        std::erase_if(ids, [&](const std::string& id) {
            return unresolved.contains(id) || lookup.out_of_time.contains(id) || names_cached(id) ||
                   known_absent(id);
        });
        if (ids.empty())
            co_return;
        // One page of the member list names a thousand users for the pacing of one request; a
        // list that gives no page is not asked again in this call.
        const bool from_list = ids.size() > k_looked_up_one_by_one && !list_given_up;
        // A request that would start after the lookup's time is not made: each method waits for
        // its own tier's pace.
        const SlackClock::Instant now = m_limiter->clock().now();
        if (now >= lookup.until ||
            m_limiter->next_slot(from_list ? "users.list" : "users.info") > lookup.until) {
            lookup.out_of_time.insert(ids.begin(), ids.end());
            co_return;
        }
        if (from_list) {
            if (co_await read_member_page())
                continue;
            list_given_up = true;
            continue;
        }
        const std::string& user_id = ids.front();
        auto resolved = co_await resolve_user(user_id);
        if (!resolved) {
            if (resolved.error().is(core::CoreError::Kind::RateLimited)) {
                lookup.out_of_time.insert(ids.begin(), ids.end());
                co_return;
            }
            log::debug(k_log_target, "slack user lookup failed",
                       {{"user", user_id}, {"error", resolved.error().to_string()}});
            unresolved.insert(user_id);
        }
    }
}

core::AsyncResult<std::vector<core::ChatMessage>>
SlackClient::render_messages(std::string chat_id, std::vector<SlackMessage> messages,
                             AuthorLookup* lookup) const {
    AuthorLookup own;
    if (lookup == nullptr) {
        own = author_lookup();
        lookup = &own;
    }
    std::vector<std::string> missing;
    for (const SlackMessage& message : messages) {
        if (message.user && !names_cached(*message.user) &&
            std::find(missing.begin(), missing.end(), *message.user) == missing.end())
            missing.push_back(*message.user);
    }
    if (!missing.empty())
        co_await look_up_authors(std::move(missing), *lookup);
    std::vector<core::ChatMessage> out;
    out.reserve(messages.size());
    for (SlackMessage& message : messages) {
        Author author;
        if (message.user) {
            const std::string& user_id = *message.user;
            std::shared_lock lock(m_user_names_mutex);
            const auto found = m_user_names.find(user_id);
            // The message stands whoever wrote it (and a post has already been made): an author
            // not named is shown by the id.
            author = found != m_user_names.end()
                         ? Author{found->second.id, found->second.display_name}
                         : Author{user_id, user_id};
        } else {
            author = author_without_user(message);
        }
        out.push_back(common_message(chat_id, std::move(message), std::move(author)));
    }
    co_return out;
}

} // namespace tavrel::providers::slack

// The Slack provider: one workspace token as a MessengerProvider (conversations, history,
// threads, search, posting), and the token check of `tavrel test slack`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/chat.hpp"
#include "core/provider.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/slack/absent_users.hpp"
#include "providers/slack/rate_limiter.hpp"
#include "providers/slack/records.hpp"
#include "providers/slack/web_api.hpp"

namespace tavrel::core {
struct ChatMessage;
} // namespace tavrel::core

namespace tavrel::config {
struct SlackConfig;
} // namespace tavrel::config

namespace tavrel::providers::slack {

// The Web API root of the public service.
inline constexpr std::string_view k_public_web_api_root = "https://slack.com/api";

struct SlackSettings {
    // The Web API root; trailing "/" are dropped.
    std::string base_url = std::string(k_public_web_api_root);
    // The setting that holds it, named when it cannot be read.
    std::string url_key = "slack.base_url";
    // The scopes auth_test expects the token to hold.
    std::vector<std::string> required_scopes;
    // The limit of each request, so a peer that stops answering holds no tool call for long.
    std::chrono::milliseconds time_limit{30000};
    // Null: the monotonic clock.
    std::shared_ptr<const SlackClock> clock;
};

// The default settings with the ten standard scopes.
[[nodiscard]] SlackSettings default_slack_settings();

// Who a user id stands for, as users.info told it.
struct SlackUserSummary {
    std::string id;
    std::string display_name;
    std::optional<std::string> username;
    std::optional<std::string> avatar_url;
    friend bool operator==(const SlackUserSummary&, const SlackUserSummary&) = default;
};

// The most time one call spends finding the names of its messages' authors, on the rate
// limiter's clock: the authors it does not reach by then are shown by their ids, and the answer
// says so. An agent waits for the call, and a minute is the most some agents wait for any.
inline constexpr std::chrono::seconds k_name_lookup_time{5};

// The finding of authors' names for one call: until when it may ask Slack, and the ids it did
// not reach in that time.
struct AuthorLookup {
    SlackClock::Instant until;
    std::set<std::string, std::less<>> out_of_time;
};

// The sentence an answer of `messages` ends with when `lookup` left some of their authors
// unnamed for want of time.
[[nodiscard]] std::optional<std::string>
author_lookup_note(const AuthorLookup& lookup, const std::vector<core::ChatMessage>& messages);

// What auth.test says of a token.
// The scopes come from the reply's x-oauth-scopes header.
using SlackAuthTestResult = core::MessengerTokenInfo;
// The name the diagnostics know the token check's answer by.
using SlackAuthInfo = SlackAuthTestResult;

// The scopes an "x-oauth-scopes" header lists: split at ",", trimmed, empty pieces dropped; none
// without the header or when it holds anything but visible ASCII and tabs.
[[nodiscard]] std::vector<std::string> parse_oauth_scopes(const http::Response& response);

// One Slack workspace. Holders share one object: its methods' pacing and its user-name cache are
// its own, and every call goes through its one HTTP client.
class SlackClient final : public core::MessengerProvider {
  public:
    // The public Web API root, the default scopes, the default time limit.
    explicit SlackClient(std::string token);
    SlackClient(std::string token, SlackSettings settings);

    // The Web API root, every trailing "/" removed, and the setting that holds it; set before
    // the first call.
    SlackClient& with_base_url(std::string base_url, std::string url_key = "slack.base_url");
    // The scopes auth_test expects, replacing the previous list.
    SlackClient& with_required_scopes(std::vector<std::string> scopes);
    void set_required_scopes(std::vector<std::string> scopes) {
        m_required_scopes = std::move(scopes);
    }

    [[nodiscard]] const std::string& base_url() const { return m_base_url; }
    [[nodiscard]] const std::vector<std::string>& required_scopes() const {
        return m_required_scopes;
    }
    [[nodiscard]] SlackRateLimiter& rate_limiter() const { return *m_limiter; }

    [[nodiscard]] std::string_view provider_name() const override { return "slack"; }
    core::AsyncResult<core::ProviderResult<core::Chat>>
    get_chats(core::ChatListRequest request) const override;
    core::AsyncResult<core::ProviderResult<core::ChatMessage>>
    get_messages(core::MessageListRequest request) const override;
    core::AsyncResult<core::ProviderResult<core::ChatMessage>>
    search_messages(core::MessageSearchRequest request) const override;
    core::AsyncResult<core::ChatMessage>
    send_message(core::SendMessageRequest request) const override;

    // The token's workspace, identity and scopes; missing scopes are reported, not a failure.
    core::AsyncResult<SlackAuthTestResult> auth_test() const;
    // auth_test.
    core::AsyncResult<core::MessengerTokenInfo> check_token() const override;

    // The one sender of Web API requests: a form POST of `params` to "{base_url}/{method}" with
    // the bearer token, paced by the method's tier, sent once more after a 429 whose
    // Retry-After says how long to wait (up to k_longest_wait_in_call; a longer one comes back
    // as the 429). Every reply comes back, whatever its status; only a request that could not be
    // made is an error (Network, Timeout, Config for a token that would travel unencrypted, or
    // RateLimited with the seconds left while an earlier 429 holds the method back longer than a
    // call may wait).
    core::AsyncResult<http::Response> api_call(std::string method, Params params) const;

    // api_call, then the reply read as T by check_slack_response; a reply that is a page of a
    // walk is counted by the walk.
    template <class T>
    core::AsyncResult<T> call_method(std::string method, Params params,
                                     frame::PageWalk* walk = nullptr) const {
        auto response = co_await api_call(std::move(method), std::move(params));
        if (!response)
            co_return core::fail(std::move(response).error());
        if (walk)
            walk->count(response->body.size());
        co_return check_slack_response<T>(*response);
    }

    // The user behind an id, from the cache or users.info (the answer is cached; Slack's
    // user_not_found is kept for k_absent_user_time, for render_messages not to ask again; any
    // other failure is not kept).
    core::AsyncResult<SlackUserSummary> resolve_user(std::string user_id) const;
    // A lookup of authors' names that may ask Slack for k_name_lookup_time from now.
    [[nodiscard]] AuthorLookup author_lookup() const;
    // Slack messages of one chat in the common form, in their order. The authors not named yet
    // are looked up within `lookup`'s time (a lookup of its own when none is given): in bulk from
    // the workspace's member list (users.list, read once per client, page by page across calls)
    // while several are missing, one by one (users.info) otherwise. An author whose name cannot
    // be found, or is not reached in time, is shown by the id: the messages are real whatever
    // the lookups say. An id users.info answered user_not_found for is not asked for again for
    // k_absent_user_time; one whose lookup failed otherwise is asked for by the next call.
    core::AsyncResult<std::vector<core::ChatMessage>>
    render_messages(std::string chat_id, std::vector<SlackMessage> messages,
                    AuthorLookup* lookup = nullptr) const;

  private:
    using UserNames = std::unordered_map<std::string, SlackUserSummary>;

    // Where the reading of the member list stands, across the calls of this client.
    struct MemberList {
        // The page to read next; absent before the first.
        std::optional<std::string> next_cursor;
        // Read to its end, or at an end of its own (a cursor given twice, the page cap, a
        // refusal of the token): no page is asked for again.
        bool done = false;
        // A call reads a page of it now; the others look their authors up one by one meanwhile.
        bool reading = false;
        std::uint32_t pages = 0;
        // The cursors asked for, as hashes.
        std::vector<std::size_t> seen;
    };

    // Names every id of `ids` it can within `lookup`'s time; the ids left when the time is spent
    // go into `lookup.out_of_time`.
    boost::asio::awaitable<void> look_up_authors(std::vector<std::string> ids,
                                                 AuthorLookup& lookup) const;
    // The next page of the member list into the name cache; false when none was read.
    boost::asio::awaitable<bool> read_member_page() const;
    [[nodiscard]] bool names_cached(std::string_view user_id) const;
    // Slack said lately that the id names no user.
    [[nodiscard]] bool known_absent(std::string_view user_id) const;

    std::string m_token;
    std::string m_base_url;
    std::string m_url_key;
    std::vector<std::string> m_required_scopes;
    frame::HttpFrame m_frame;
    std::shared_ptr<SlackRateLimiter> m_limiter;
    mutable std::shared_mutex m_user_names_mutex;
    mutable UserNames m_user_names;
    mutable std::mutex m_member_list_mutex;
    mutable MemberList m_member_list;
    mutable std::mutex m_absent_users_mutex;
    mutable AbsentUsers m_absent_users;
};

// The client of a `slack` section: its `required_scopes`, and its `base_url` when set.
[[nodiscard]] std::shared_ptr<SlackClient> make_client(const config::SlackConfig& section,
                                                       std::string token,
                                                       std::string url_key = "slack.base_url");
[[nodiscard]] std::shared_ptr<core::MessengerProvider>
make_provider(const config::SlackConfig& section, std::string token,
              std::string url_key = "slack.base_url");

} // namespace tavrel::providers::slack

// History and thread pages, message rendering with the user-name cache, and posting.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "core/chat.hpp"
#include "providers/slack/operations.hpp"
#include "slack_script.hpp"

namespace tavrel::providers::slack::test {
namespace history_test {
namespace {

using Kind = core::CoreError::Kind;

// The three names differ ("ann", "Ann B", "Ann Bell"), so an expectation shows which field was
// used.
const std::string k_ann =
    R"({"ok":true,"user":{"id":"U1","name":"ann","profile":{"display_name":"Ann B",)"
    R"("real_name":"Ann Bell","image_72":"https://img/ann.png"}}})";

// Leaves the other fields unset, so what the client sends for them are its own defaults.
core::MessageListRequest page_of(std::string chat) {
    core::MessageListRequest request;
    request.chat_id = std::move(chat);
    return request;
}

TEST(SlackHistory, TheParametersGoInTheirOrderToTheRightMethod) {
    struct Case {
        std::string name;
        core::MessageListRequest request;
        std::string method;
        std::string body;
    };
    // Covers each optional parameter at once: a limit of 5000 is cut to 1000, an empty cursor is
    // still sent, the blanks around `since` are trimmed, and a thread id switches the method and
    // goes last as `ts`.
    auto thread = page_of("C1");
    thread.limit = 5000;
    thread.cursor = "";
    thread.since = " 1712448000.000000 ";
    thread.until = "1712448999";
    thread.thread_id = "1712448000.000100";
    // The opposite edges: a limit of 0 is sent as it is and not replaced by the default, a blank
    // `since` is left out, and the space in the chat id is written as a plus.
    auto zero = page_of("C 1");
    zero.limit = 0;
    zero.since = "   ";
    const Case cases[] = {
        {"defaults", page_of("C1"), "conversations.history", "channel=C1&limit=100&inclusive=true"},
        {"thread", thread, "conversations.replies",
         "channel=C1&limit=1000&inclusive=true&cursor=&oldest=1712448000.000000&latest=1712448999"
         "&ts=1712448000.000100"},
        {"zero", zero, "conversations.history", "channel=C+1&limit=0&inclusive=true"},
    };
    for (const auto& c : cases) {
        StubbedSlack slack([](const SeenRequest&) { return slack_reply(R"({"ok":true})"); });
        auto page = slack.run(slack.client.get_messages(c.request));
        ASSERT_TRUE(page) << c.name << ": " << page.error().to_string();
        // The reply has no `messages` member at all, which reads as an empty page; a null one is
        // an error.
        EXPECT_TRUE(page->items.empty());
        const auto seen = slack.only_request();
        EXPECT_EQ(method_of(seen), c.method) << c.name;
        EXPECT_EQ(seen.body, c.body) << c.name;
        ASSERT_TRUE(page->pagination);
        // The page reports the limit that was sent, after the cap, rather than the one asked for:
        // 5000 comes back as 1000 and an unset limit as 100.
        EXPECT_EQ(page->pagination->limit,
                  c.request.limit ? std::min(*c.request.limit, 1000U) : 100U);
    }
}

TEST(SlackHistory, ABadTimestampFailsBeforeAnyRequestAndSinceIsCheckedFirst) {
    StubbedSlack slack([](const SeenRequest&) { return slack_reply(R"({"ok":true})"); });
    auto request = page_of("C1");
    // Both bounds are bad, so the message shows which one is checked first.
    request.since = "yesterday";
    request.until = "tomorrow";
    auto page = slack.run(slack.client.get_messages(request));
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().is(Kind::InvalidData));
    EXPECT_EQ(page.error().message(), "since must be a Slack timestamp string");
    // The check comes before any traffic, so a bad request costs no call to Slack.
    EXPECT_TRUE(slack.server.seen().empty());
}

TEST(SlackHistory, TheNextCursorAndHasMoreFollowTheReply) {
    struct Case {
        std::string metadata;
        bool has_more;
        std::optional<std::string> next_cursor;
    };
    // A cursor outweighs `has_more`: the first row says false and still has a next page. The text
    // is trimmed before it is handed on, but a cursor of blanks still counts as more to read while
    // giving no cursor to read it with. An empty cursor means the end.
    const Case cases[] = {
        {R"("has_more":false,"response_metadata":{"next_cursor":"dXNlcjpVMDYxTkZUVDI="})", true,
         "dXNlcjpVMDYxTkZUVDI="},
        {R"("has_more":true)", true, std::nullopt},
        {R"("response_metadata":{"next_cursor":"  abc \n"})", true, "abc"},
        {R"("response_metadata":{"next_cursor":""})", false, std::nullopt},
        {R"("response_metadata":{"next_cursor":"   "})", true, std::nullopt},
        {R"("has_more":false)", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Declared before the server whose handler refers to it, so it is still alive when the
        // server is destroyed.
        const std::string body = R"({"ok":true,"messages":[],)" + c.metadata + "}";
        StubbedSlack slack([&](const SeenRequest&) { return slack_reply(body); });
        auto page = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(page) << body;
        EXPECT_EQ(page->pagination->has_more, c.has_more) << body;
        EXPECT_EQ(page->pagination->next_cursor, c.next_cursor) << body;
    }
}

// Replies are read leniently, as the other providers' are: a timestamp sent as a number is its
// text as written, and an optional member of the wrong kind is left out.
TEST(SlackHistory, RepliesThatVaryAreReadLeniently) {
    struct Case {
        std::string messages;
        std::string extra;
        std::string id;
        std::optional<std::string> thread;
        bool has_more;
    };
    // The number 1712448000.000100 must keep its final zeros, since a timestamp is also the
    // message's id; a trip through a double would turn it into 1712448000.0001. A `has_more` of
    // "no" is of the wrong kind and reads as absent, hence false.
    const Case cases[] = {
        {R"([{"ts":1712448000.000100,"text":"hi"}])", "", "1712448000.000100", std::nullopt, false},
        {R"([{"ts":1712448000,"thread_ts":1712447000.5,"text":"hi"}])", "", "1712448000",
         "1712447000.5", false},
        {R"([{"ts":"1712448000.000100","text":"hi"}])", R"(,"has_more":"no")", "1712448000.000100",
         std::nullopt, false},
        {R"([{"ts":"1.5","text":"hi"}])", R"(,"has_more":true)", "1.5", std::nullopt, true},
    };
    for (const auto& c : cases) {
        const std::string body = R"({"ok":true,"messages":)" + c.messages + c.extra + "}";
        StubbedSlack slack([&](const SeenRequest&) { return slack_reply(body); });
        auto page = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(page) << body << ": " << page.error().to_string();
        ASSERT_EQ(page->items.size(), 1U) << body;
        EXPECT_EQ(page->items[0].id, c.id) << body;
        EXPECT_EQ(page->items[0].thread_id, c.thread) << body;
        EXPECT_EQ(page->pagination->has_more, c.has_more) << body;
    }
}

TEST(SlackHistory, RefusedAndUnreadableRepliesFailThePage) {
    struct Case {
        CannedReply reply;
        Kind kind;
        std::string message;
    };
    // A refusal without a code gets a fixed name. A reply that cannot be read quotes its start,
    // but an HTML page is cut down to its title and its size (47 bytes here). With status 401 the
    // plain body becomes the message, though it is not JSON.
    const Case cases[] = {
        {slack_reply(R"({"ok":false,"error":"channel_not_found"})"), Kind::NotFound,
         "channel_not_found"},
        {slack_reply(R"({"ok":false})"), Kind::Api, "unknown_slack_error"},
        {slack_reply(R"({"ok":true,"messages":null})"), Kind::InvalidData,
         R"(error decoding response body. Response preview: {"ok":true,"messages":null})"},
        {slack_reply(R"({"ok":true,"messages":[{"text":"no ts"}]})"), Kind::InvalidData,
         "error decoding response body. Response preview: "
         R"({"ok":true,"messages":[{"text":"no ts"}]})"},
        {slack_reply("<html><title>Service Unavailable</title></html>"), Kind::InvalidData,
         "error decoding response body. Response preview: Service Unavailable (HTML page, 47 "
         "bytes)"},
        {slack_reply("invalid_auth", 401), Kind::Unauthorized, "invalid_auth"},
    };
    for (const auto& c : cases) {
        StubbedSlack slack([&](const SeenRequest&) { return c.reply; });
        auto page = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_FALSE(page) << c.reply.body;
        EXPECT_TRUE(page.error().is(c.kind)) << page.error().to_string();
        EXPECT_EQ(page.error().message(), c.message);
    }
}

TEST(SlackRendering, MarkupBecomesPlainTextWithMarkdownLinks) {
    struct Case {
        std::string slack;
        std::string plain;
    };
    // Entities are decoded before the markup is read, with the ampersand first: "&amp;lt;" becomes
    // "&lt;" and then "<", and "&lt;b&gt;" turns into a tag whose brackets are dropped. A tag runs
    // from the first "<" to the next ">", so "<a<b>" gives "a<b", and an unpaired bracket stays. A
    // label wins over the id even when it is empty: "<#C3|>" gives "#".
    const Case cases[] = {
        {"&amp;lt;", "<"},
        {"&amp;amp;", "&amp;"},
        {"a &lt;b&gt;word&lt;/b&gt; c", "a bword/b c"},
        {"<!here> now", "here now"},
        {"<!subteam^S1|@team>", "subteam^S1 @team"},
        {"<#C1|general> and <#C2> and <#C3|>", "#general and #C2 and #"},
        {"<@U1|ann> <@U2> <@U3|>", "@ann @U2 @U3"},
        {"see <https://x.io/a?b=1|the doc>", "see [the doc](https://x.io/a?b=1)"},
        {"<https://x.io>", "https://x.io"},
        {"a<>b", "ab"},
        {"x < y and more", "x < y and more"},
        {"1 > 0", "1 > 0"},
        {"<a<b>", "a<b"},
        {"caf\xC3\xA9 <#C1|g\xC3\xA9n\xC3\xA9ral> \xE2\x9C\x93",
         "caf\xC3\xA9 #g\xC3\xA9n\xC3\xA9ral \xE2\x9C\x93"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_slack_text(c.slack), c.plain) << c.slack;
}

TEST(SlackRendering, AuthorsAttachmentsAndThreadsOfEachKindOfMessage) {
    // The script maps a Slack method to its answer; the server replies from it and records the
    // requests in order.
    SlackScript script;
    script.on("users.info", k_ann);
    // Each message names its author through different members: the user, a bot id with a username,
    // a bot profile, nothing, and a parent user whose shown name is the subtype. The first has a
    // bot profile too, which must lose to the user. The last starts a thread, so its `thread_ts`
    // equals its own `ts`.
    script.on("conversations.history", R"({"ok":true,"messages":[
        {"ts":"1.1","user":"U1","text":"hi","bot_profile":{"name":"ignored"},"edited":{"ts":"2"}},
        {"ts":"1.2","bot_id":"B9","username":"deploybot","bot_profile":{"icons":{}}},
        {"ts":"1.3","bot_profile":{"id":"B1","name":"CI"}},
        {"ts":"1.4"},
        {"ts":"1.5","subtype":"channel_join","parent_user_id":"U7","thread_ts":"1.0"},
        {"ts":"1.0","user":"U1","thread_ts":"1.0","files":[
            {"id":"F1","name":"a.png","mimetype":"image/png","url_private":"https://files/a"},
            {"id":"F2","name":"b.pdf","permalink":"https://perma/b","url_private":"https://files/b"}],
          "attachments":[{"id":7,"fallback":"preview","from_url":"https://from"},
                         {"title":"T","title_link":"https://title"}]}]})");
    StubbedSlack slack(script.answer());
    auto page = slack.run(slack.client.get_messages(page_of("C1")));
    ASSERT_TRUE(page) << page.error().to_string();
    ASSERT_EQ(page->items.size(), 6U);
    struct Expected {
        std::string id;
        std::string author_id;
        std::string author_name;
        std::optional<std::string> thread_id;
    };
    // A message with no author at all gets "unknown" and "Unknown" instead of failing the page.
    // Message 1.0 keeps its own id as the thread id.
    const Expected expected[] = {
        {"1.1", "U1", "Ann B", std::nullopt}, {"1.2", "B9", "deploybot", std::nullopt},
        {"1.3", "B1", "CI", std::nullopt},    {"1.4", "unknown", "Unknown", std::nullopt},
        {"1.5", "U7", "channel_join", "1.0"}, {"1.0", "U1", "Ann B", "1.0"},
    };
    for (std::size_t i = 0; i < page->items.size(); ++i) {
        const auto& item = page->items[i];
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(item.timestamp, expected[i].id);
        EXPECT_EQ(item.chat_id, "C1");
        EXPECT_EQ(item.source, "slack");
        EXPECT_EQ(item.author_id, expected[i].author_id) << item.id;
        EXPECT_EQ(item.author_name, expected[i].author_name) << item.id;
        EXPECT_EQ(item.thread_id, expected[i].thread_id) << item.id;
    }
    // Files come before the attachments. The permalink is preferred to the private address, as
    // b.pdf shows, and a link preview takes its title from `fallback` when it has no `title`. The
    // numeric `id` of the preview does no harm.
    const std::vector<core::ChatAttachment> attachments{
        {"a.png", "https://files/a", "image/png"},
        {"b.pdf", "https://perma/b", std::nullopt},
        {"preview", "https://from", std::nullopt},
        {"T", "https://title", std::nullopt},
    };
    EXPECT_EQ(page->items[5].attachments, attachments);
    // Two messages of U1, one lookup: the second came from the cache.
    EXPECT_EQ(slack.methods(), (std::vector<std::string>{"conversations.history", "users.info"}));
}

TEST(SlackRendering, TheDisplayNameFallsBackThroughTheProfileToTheId) {
    struct Case {
        std::string user;
        std::string display_name;
        std::optional<std::string> username;
    };
    // Empty strings count as absent at each step: an empty display name falls to the real name,
    // then to the account name, then to the id. In the last row the empty account name also leaves
    // `username` unset.
    const Case cases[] = {
        {R"({"id":"U1","name":"ann","profile":{"display_name":"","real_name":"Ann Bell"}})",
         "Ann Bell", "ann"},
        {R"({"id":"U1","name":"ann","profile":{}})", "ann", "ann"},
        {R"({"id":"U1","name":""})", "U1", std::nullopt},
    };
    for (const auto& c : cases) {
        SlackScript script;
        script.on("users.info", R"({"ok":true,"user":)" + c.user + "}");
        StubbedSlack slack(script.answer());
        auto summary = slack.run(slack.client.resolve_user("U1"));
        ASSERT_TRUE(summary) << c.user;
        EXPECT_EQ(summary->display_name, c.display_name);
        EXPECT_EQ(summary->username, c.username);
    }
}

// The page is Slack's whatever users.info answers: the author is shown by the id, and a user
// whose lookup failed is asked once per page, not once per message.
TEST(SlackRendering, AnAuthorWhoCannotBeLookedUpIsShownByTheId) {
    // Three kinds of failure: Slack's refusal, a success without a user, and a body that cannot be
    // parsed. None may fail the page.
    const std::string refusals[] = {R"({"ok":false,"error":"user_not_found"})", R"({"ok":true})",
                                    "not json"};
    for (const auto& refusal : refusals) {
        SlackScript script;
        script.on("users.info", refusal);
        script.on("conversations.history",
                  R"({"ok":true,"messages":[{"ts":"1","user":"U404","text":"a"},)"
                  R"({"ts":"2","user":"U404","text":"b"}]})");
        StubbedSlack slack(script.answer());
        auto page = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(page) << refusal << ": " << page.error().to_string();
        ASSERT_EQ(page->items.size(), 2U);
        EXPECT_EQ(page->items[0].author_id, "U404");
        EXPECT_EQ(page->items[0].author_name, "U404");
        EXPECT_EQ(slack.methods(),
                  (std::vector<std::string>{"conversations.history", "users.info"}));
    }
}

// A page of one message by each of the users `first`..`last` (U1, U2, ...).
std::string messages_by(int first, int last) {
    // The timestamp is the user's number as well, so item i of the page belongs to user `first` +
    // i.
    std::string body = R"({"ok":true,"messages":[)";
    for (int i = first; i <= last; ++i) {
        if (i > first)
            body += ',';
        body += R"({"ts":")" + std::to_string(i) + R"(","user":"U)" + std::to_string(i) +
                R"(","text":"m"})";
    }
    return body + "]}";
}

// Members U`first`..U`last`, each named "Name <n>", and the cursor of the page after them.
std::string members(int first, int last, const std::string& next_cursor = "") {
    // These names read "Name <n>", while the ones from users.info read "info U<n>", so a test can
    // tell which method named an author. The default empty cursor marks the last page.
    std::string body = R"({"ok":true,"members":[)";
    for (int i = first; i <= last; ++i) {
        if (i > first)
            body += ',';
        body += R"({"id":"U)" + std::to_string(i) + R"(","name":"u)" + std::to_string(i) +
                R"(","profile":{"display_name":"Name )" + std::to_string(i) + R"("}})";
    }
    return body + R"(],"response_metadata":{"next_cursor":")" + next_cursor + R"("}})";
}

// How many of a page's messages are shown by their author's name rather than the id.
std::size_t named(const std::vector<core::ChatMessage>& messages) {
    // Relies on an unnamed author having the id copied into the name, so a difference between the
    // two means that a name was found.
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [](const core::ChatMessage& message) {
            return message.author_name != message.author_id;
        }));
}

// Twenty authors, each looked up by users.info, made a page take 24 s: the member list names them
// all for the pace of one request, read across calls page by page.
TEST(SlackRendering, ManyAuthorsAreNamedFromTheMemberListReadOnce) {
    struct Case {
        std::string name;
        std::vector<std::string> list_pages;
        std::vector<std::string> methods;
        // The cursor each users.list request sent ("" for none).
        std::vector<std::string> cursors;
    };
    // Twenty authors write in each row. In the last one they are all named once page two has given
    // U13 to U20, so the page behind "p3" must stay unread.
    const Case cases[] = {
        {"one page", {members(1, 25)}, {"conversations.history", "users.list"}, {""}},
        {"two pages",
         {members(1, 12, "p2"), members(13, 25)},
         {"conversations.history", "users.list", "users.list"},
         {"", "p2"}},
        {"a list whose pages are read until the authors are named",
         {members(1, 12, "p2"), members(13, 20, "p3"), members(21, 30)},
         {"conversations.history", "users.list", "users.list"},
         {"", "p2"}},
    };
    for (const auto& c : cases) {
        SlackScript script;
        script.on("conversations.history", messages_by(1, 20));
        script.on("users.info", user_asked_for);
        // Outside the handler because it counts requests; the handler holds it by reference, so it
        // has to outlive the server declared below.
        std::size_t page = 0;
        // The index stops at the last page, so one request too many gets that page again and shows
        // as a difference in the methods, rather than as an exception inside the handler.
        script.on("users.list", [&](const SeenRequest&) {
            return slack_reply(c.list_pages.at(std::min(page++, c.list_pages.size() - 1)));
        });
        StubbedSlack slack(script.answer());
        auto read = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
        ASSERT_EQ(read->items.size(), 20U) << c.name;
        EXPECT_EQ(named(read->items), 20U) << c.name;
        EXPECT_EQ(read->items[6].author_name, "Name 7") << c.name;
        EXPECT_EQ(read->items[19].author_name, "Name 20") << c.name;
        EXPECT_FALSE(read->note) << c.name;
        // users.info has an answer in the script, yet it must not occur here: the list alone names
        // the authors.
        EXPECT_EQ(slack.methods(), c.methods) << c.name;
        std::vector<std::string> cursors;
        for (const auto& seen : slack.server.seen()) {
            if (method_of(seen) == "users.list") {
                // The large page size is what lets one request name many authors. A request
                // without a cursor is recorded as "".
                EXPECT_EQ(form_value(seen.body, "limit"), "1000") << c.name;
                cursors.push_back(form_value(seen.body, "cursor").value_or(""));
            }
        }
        EXPECT_EQ(cursors, c.cursors) << c.name;
        // The member list is paced on its own (Tier 2), not in the history's starts: a call
        // whose authors one page names costs one history read, and each further page 3 s.
        EXPECT_EQ(slack.clock->elapsed(), std::chrono::seconds(3 * (c.cursors.size() - 1)))
            << c.name;
    }
}

// The list is read to its end once: later authors it does not name are asked for one by one,
// and a list that leads in a circle is not asked again; one that failed for a while is.
TEST(SlackRendering, AuthorsTheMemberListDoesNotNameAreAskedForOneByOne) {
    struct Case {
        std::string name;
        // Takes the number of users.list requests made so far, counted over both calls.
        std::function<CannedReply(std::size_t)> list_page;
        // The methods of the first call, which reads U1..U20, and of the second, which reads
        // U21..U24.
        std::vector<std::string> first_call;
        std::vector<std::string> second_call;
        // Shows where U21's name came from: "info U21" is from users.info and "Name 21" from the
        // list.
        std::string u21 = "info U21";
    };
    // In the second row page two hands back the cursor that led to it, so reading stops after two
    // requests. In the third the 503 leaves the first call with single lookups, nine of which fit
    // its time; the second call tries the list again, and that names all four newcomers.
    const Case cases[] = {
        {"a list read to its end",
         [](std::size_t) { return slack_reply(members(1, 20)); },
         {"conversations.history", "users.list"},
         {"conversations.history", "users.info", "users.info", "users.info", "users.info"}},
        {"a cursor given twice",
         [](std::size_t page) {
             return slack_reply(page == 0 ? members(1, 10, "a") : members(11, 20, "a"));
         },
         {"conversations.history", "users.list", "users.list"},
         {"conversations.history", "users.info", "users.info", "users.info", "users.info"}},
        {"a list Slack could not give for a while",
         [](std::size_t page) {
             return page == 0 ? slack_reply("down", 503) : slack_reply(members(1, 30));
         },
         {"conversations.history", "users.list", "users.info", "users.info", "users.info",
          "users.info", "users.info", "users.info", "users.info", "users.info", "users.info"},
         {"conversations.history", "users.list"},
         "Name 21"},
    };
    for (const auto& c : cases) {
        SlackScript script;
        // Counts history reads, so the second call sees four authors that the first did not.
        int call = 0;
        script.on("conversations.history", [&](const SeenRequest&) {
            return slack_reply(call++ == 0 ? messages_by(1, 20) : messages_by(21, 24));
        });
        script.on("users.info", user_asked_for);
        std::size_t page = 0;
        script.on("users.list", [&](const SeenRequest&) { return c.list_page(page++); });
        StubbedSlack slack(script.answer());
        auto first = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(first) << c.name << ": " << first.error().to_string();
        // Marks where the first call's requests end, for splitting the record of methods
        // afterwards.
        const std::size_t before = slack.server.seen().size();
        // Moves the test's clock without waiting, so the second call starts ten seconds later.
        slack.clock->advance(std::chrono::seconds(10));
        auto second = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(second) << c.name << ": " << second.error().to_string();
        EXPECT_EQ(named(second->items), 4U) << c.name;
        EXPECT_EQ(second->items[0].author_name, c.u21) << c.name;
        auto methods = slack.methods();
        // Both halves are cut from this one local vector, since iterators from two separate
        // results could not form a range.
        const auto split = methods.begin() + static_cast<std::ptrdiff_t>(before);
        EXPECT_EQ(std::vector<std::string>(methods.begin(), split), c.first_call) << c.name;
        EXPECT_EQ(std::vector<std::string>(split, methods.end()), c.second_call) << c.name;
    }
}

// A token without the list's scope (or a list Slack will not give) leaves the one-by-one lookups,
// each at the pace of users.info's tier: what the call's few seconds reach is named, the rest shown
// by the id, the answer says so, and the next call names more.
TEST(SlackRendering, AuthorsNotReachedInTimeAreShownByTheIdAndSaidSo) {
    struct Case {
        std::string name;
        CannedReply list;
        // How many of the twenty authors the first call manages to name.
        std::size_t named_first;
        std::vector<std::string> first_methods;
    };
    // Appends the given number of users.info entries, which keeps the expected order readable: the
    // history, one try at the list, then the lookups.
    const auto methods_of = [](std::vector<std::string> head, std::size_t infos) {
        head.insert(head.end(), infos, "users.info");
        return head;
    };
    // Lookups start 0.6 s apart, at 0, 0.6 and so on to 4.8 s. That makes nine; a tenth would
    // start at 5.4 s, past the five seconds a call has for names.
    const Case cases[] = {
        {"missing scope", slack_reply(R"({"ok":false,"error":"missing_scope"})"), 9,
         methods_of({"conversations.history", "users.list"}, 9)},
        {"not json", slack_reply("not json"), 9,
         methods_of({"conversations.history", "users.list"}, 9)},
    };
    for (const auto& c : cases) {
        SlackScript script;
        script.on("conversations.history", messages_by(1, 20));
        script.on("users.info", user_asked_for);
        script.on("users.list", [&](const SeenRequest&) { return c.list; });
        StubbedSlack slack(script.answer());
        auto first = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(first) << c.name << ": " << first.error().to_string();
        ASSERT_EQ(first->items.size(), 20U);
        EXPECT_EQ(named(first->items), c.named_first) << c.name;
        EXPECT_EQ(first->items[0].author_name, "info U1") << c.name;
        // The last author is not reached, so the id takes the place of the name.
        EXPECT_EQ(first->items[19].author_name, "U20") << c.name;
        EXPECT_EQ(slack.methods(), c.first_methods) << c.name;
        // No request starts after the call's time for names.
        EXPECT_LE(slack.clock->elapsed(), std::chrono::seconds(5)) << c.name;
        // The note counts the authors left over, 20 - 9 = 11, and tells the reader that calling
        // again helps.
        EXPECT_EQ(first->note,
                  std::to_string(20 - c.named_first) +
                      " authors are shown by the user id: a call spends at most 5 seconds "
                      "looking names up, and the names found are kept, so the next call names "
                      "more of them.")
            << c.name;

        slack.clock->advance(std::chrono::seconds(10));
        auto second = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(second) << c.name << ": " << second.error().to_string();
        // The nine names already found are kept and cost no request, so the second call's time
        // goes to further authors.
        EXPECT_GT(named(second->items), c.named_first) << c.name;
        // U10 is the first author that the first call did not reach, so the lookups go on where
        // they stopped.
        EXPECT_EQ(second->items[9].author_name, "info U10") << c.name;
    }
}

// Slack's word that an id names no user (an author who left) is kept for minutes, so the next
// calls do not spend their time for names asking again; a lookup that failed any other way may
// pass, and the next call asks again. The author is shown by the id all the same.
TEST(SlackRendering, AnAuthorSlackSaysIsNoUserIsNotAskedForAgainForAWhile) {
    using std::chrono::minutes;
    using std::chrono::seconds;
    struct Case {
        std::string name;
        // users.info's first answer; the later ones name the user.
        CannedReply first;
        // How far the clock moves between the two calls.
        std::chrono::nanoseconds later;
        bool asked_again;
        // The first call's note on an author not reached in time.
        bool noted = false;
    };
    const CannedReply not_found = slack_reply(R"({"ok":false,"error":"user_not_found"})");
    // Only Slack's own `user_not_found` in a successful response is kept, and for exactly ten
    // minutes: not asked again one second before the end, asked again at the end. The same body
    // under a 404 does not count. The two rate-limit rows also carry the note, because there the
    // lookup was put off and not answered.
    const Case cases[] = {
        {"user_not_found, a minute later", not_found, minutes(1), false},
        {"user_not_found, just before its time ends", not_found, minutes(10) - seconds(1), false},
        {"user_not_found, once its time is over", not_found, minutes(10), true},
        {"a 404 whose body reads user_not_found", slack_reply(not_found.body, 404), seconds(1),
         true},
        {"a 503", slack_reply("down", 503), seconds(1), true},
        {"a 429 longer than a call waits", slack_reply("slow down", 429, {{"Retry-After", "30"}}),
         seconds(30), true, true},
        {"ratelimited", slack_reply(R"({"ok":false,"error":"ratelimited"})"), seconds(1), true,
         true},
        {"another code", slack_reply(R"({"ok":false,"error":"fatal_error"})"), seconds(1), true},
        {"no user in the answer", slack_reply(R"({"ok":true})"), seconds(1), true},
        {"not json", slack_reply("not json"), seconds(1), true},
    };
    for (const auto& c : cases) {
        SlackScript script;
        script.on("conversations.history",
                  R"({"ok":true,"messages":[{"ts":"1","user":"U404","text":"a"},)"
                  R"({"ts":"2","user":"U404","text":"b"}]})");
        // The first lookup gets the row's answer and later ones succeed, so a second request shows
        // both in the methods and in the author's name.
        int asked = 0;
        script.on("users.info", [&](const SeenRequest& request) {
            return asked++ == 0 ? c.first : user_asked_for(request);
        });
        StubbedSlack slack(script.answer());
        auto first = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(first) << c.name << ": " << first.error().to_string();
        // Looks at the second message: the outcome of the one lookup has to hold for the rest of
        // the page.
        EXPECT_EQ(first->items.at(1).author_name, "U404") << c.name;
        EXPECT_EQ(first->note.has_value(), c.noted) << c.name;
        const std::size_t before = slack.server.seen().size();

        slack.clock->advance(c.later);
        auto second = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(second) << c.name << ": " << second.error().to_string();
        const auto methods = slack.methods();
        // The second call always reads the history; a lookup follows just where the first answer
        // was not kept. One unknown author is asked for directly, without a users.list request.
        std::vector<std::string> expected = {"conversations.history"};
        if (c.asked_again)
            expected.emplace_back("users.info");
        EXPECT_EQ(std::vector<std::string>(methods.begin() + static_cast<std::ptrdiff_t>(before),
                                           methods.end()),
                  expected)
            << c.name;
        EXPECT_EQ(second->items.at(1).author_name, c.asked_again ? "info U404" : "U404") << c.name;
        // In the second call the author is either named or known to be no user, so nobody is left
        // unreached and there is no note.
        EXPECT_FALSE(second->note) << c.name;
    }
}

// Twenty authors the member list does not name, users.info naming every fourth: each call asks
// for those its time reaches, none twice, and the calls come to one that reads the history alone.
TEST(SlackRendering, StrangersAreAskedForOnceAcrossCalls) {
    SlackScript script;
    script.on("conversations.history", messages_by(1, 20));
    // The list holds U21 to U70, none of them an author of the page, so the lookups are still
    // needed after reading it.
    script.on("users.list", members(21, 70));
    // Counted by id as well as in total: the total gives the requests of each call, the ids show
    // that no author was asked for twice.
    std::map<std::string, int> asked;
    std::size_t requests = 0;
    script.on("users.info", [&](const SeenRequest& request) {
        const std::string id = form_value(request.body, "user").value_or("");
        ++asked[id];
        ++requests;
        // Drops the "U" and names the multiples of four: U4, U8, U12, U16 and U20.
        return std::stoi(id.substr(1)) % 4 == 0
                   ? user_asked_for(request)
                   : slack_reply(R"({"ok":false,"error":"user_not_found"})");
    });
    StubbedSlack slack(script.answer());
    std::vector<std::size_t> infos;
    std::optional<core::ProviderResult<core::ChatMessage>> last;
    // Ends after the first call that makes no lookup. The cap of five keeps the test finite should
    // that never happen.
    for (int call = 0; call < 5 && (infos.empty() || infos.back() > 0); ++call) {
        const std::size_t before = requests;
        auto read = slack.run(slack.client.get_messages(page_of("C1")));
        ASSERT_TRUE(read) << call << ": " << read.error().to_string();
        infos.push_back(requests - before);
        last = std::move(*read);
        slack.clock->advance(std::chrono::seconds(10));
    }
    // users.info's pace (0.6 s) within a call's 5 s reaches nine authors, then the eleven left.
    EXPECT_EQ(infos, (std::vector<std::size_t>{9, 9, 2, 0}));
    EXPECT_EQ(asked.size(), 20U);
    for (const auto& [id, times] : asked)
        EXPECT_EQ(times, 1) << id;
    ASSERT_TRUE(last);
    // Five of the twenty have names. The other fifteen are shown by the id but were answered, so
    // the last page has no note.
    EXPECT_EQ(named(last->items), 5U);
    EXPECT_EQ(last->items[3].author_name, "info U4");
    EXPECT_FALSE(last->note);
    EXPECT_EQ(slack.methods().back(), "conversations.history");
}

TEST(SlackPosting, ATopLevelPostAndAThreadReplySendTheirParameters) {
    struct Case {
        std::optional<std::string> thread_id;
        std::optional<std::string> reply_to_id;
        std::string body;
    };
    // A thread id wins over a reply id, and a reply id alone starts or continues the thread under
    // that message. With neither, `thread_ts` is left out and the post is a top-level one.
    const Case cases[] = {
        {std::nullopt, std::nullopt,
         "channel=C1&text=ship+it+%26+go&unfurl_links=false&unfurl_media=false"},
        {"1.0", "2.0",
         "channel=C1&text=ship+it+%26+go&unfurl_links=false&unfurl_media=false&thread_ts=1.0"},
        {std::nullopt, "2.0",
         "channel=C1&text=ship+it+%26+go&unfurl_links=false&unfurl_media=false&thread_ts=2.0"},
    };
    for (const auto& c : cases) {
        SlackScript script;
        // The stored text comes back with "&amp;", so the message handed to the caller has to be
        // decoded to read as it was sent.
        script.on("chat.postMessage",
                  R"({"ok":true,"channel":"C1","ts":"9.9","message":{"ts":"9.9","user":"U1",)"
                  R"("text":"ship it &amp; go"}})");
        script.on("users.info", k_ann);
        StubbedSlack slack(script.answer());
        core::SendMessageRequest request{"C1", "ship it & go", c.thread_id, c.reply_to_id, {}};
        auto sent = slack.run(slack.client.send_message(request));
        ASSERT_TRUE(sent) << sent.error().to_string();
        // The post is the first request; the lookup of the author comes after it.
        EXPECT_EQ(slack.server.seen().at(0).body, c.body);
        EXPECT_EQ(sent->id, "9.9");
        EXPECT_EQ(sent->text, "ship it & go");
        EXPECT_EQ(sent->author_name, "Ann B");
        // The reply names no thread, so the thread id of the result must come from the request, by
        // the same preference as the parameter.
        EXPECT_EQ(sent->thread_id, c.thread_id ? c.thread_id : c.reply_to_id);
    }
}

// Slack has stored the message: reporting a failure now would make the agent post it again.
TEST(SlackPosting, APostIsReportedSentWhenTheAuthorLookupFailsAfterwards) {
    SlackScript script;
    script.on("chat.postMessage", R"({"ok":true,"channel":"C1","ts":"9.9",)"
                                  R"("message":{"ts":"9.9","user":"U1","text":"hello"}})");
    script.on("users.info", [](const SeenRequest&) { return slack_reply("down", 503); });
    StubbedSlack slack(script.answer());
    auto sent = slack.run(slack.client.send_message({"C1", "hello", {}, {}, {}}));
    ASSERT_TRUE(sent) << sent.error().to_string();
    EXPECT_EQ(sent->id, "9.9");
    EXPECT_EQ(sent->author_id, "U1");
    // The post goes out once and is not repeated when the lookup fails.
    EXPECT_EQ(slack.methods(), (std::vector<std::string>{"chat.postMessage", "users.info"}));
}

TEST(SlackPosting, RefusalsAndAttachmentsAreErrors) {
    SlackScript script;
    script.on("chat.postMessage", R"({"ok":false,"error":"not_in_channel"})");
    StubbedSlack slack(script.answer());
    auto refused = slack.run(slack.client.send_message({"C1", "hello", {}, {}, {}}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(Kind::Api));
    // Slack's code is passed on as the message, so the caller can see why the post was refused.
    EXPECT_EQ(refused.error().message(), "not_in_channel");

    core::SendMessageRequest with_file{"C1", "see file", {}, {}, {core::ChatAttachment{"a.txt"}}};
    auto unsupported = slack.run(slack.client.send_message(with_file));
    ASSERT_FALSE(unsupported);
    EXPECT_TRUE(unsupported.error().is(Kind::ProviderUnsupported));
    // Still the one request from the refused post: a message with an attachment is turned down
    // before anything is sent, rather than posted without its file.
    EXPECT_EQ(slack.server.seen().size(), 1U);
}

TEST(SlackPosting, PostsArePacedByTheirOwnLimit) {
    SlackScript script;
    // The answer has no `message` member, and the post must count as sent all the same.
    script.on("chat.postMessage", R"({"ok":true,"channel":"C1","ts":"1"})");
    // The history read that follows is there for its effect on the pacing, so its result is
    // dropped.
    StubbedSlack slack(script.answer());
    (void)slack.run(slack.client.get_messages(page_of("C1")));
    ASSERT_TRUE(slack.run(slack.client.send_message({"C1", "a", {}, {}, {}})));
    // The first post does not wait although a request has just gone out, which shows that posts
    // and history reads are paced apart.
    EXPECT_TRUE(slack.clock->sleeps().empty());
    ASSERT_TRUE(slack.run(slack.client.send_message({"C1", "b", {}, {}, {}})));
    // The second post, made at the same moment on the test's clock, waits one second, and that is
    // the single sleep of the whole test.
    EXPECT_EQ(slack.clock->sleeps(),
              std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)});
}

} // namespace
} // namespace history_test
} // namespace tavrel::providers::slack::test

// Chat listing, the client-side message search with its page token, and the token check.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "config/provider_sections.hpp"
#include "core/call_scope.hpp"
#include "core/chat.hpp"
#include "providers/slack/operations.hpp"
#include "slack_script.hpp"

namespace tavrel::providers::slack::test {
namespace search_test {
namespace {

using Kind = core::CoreError::Kind;

const std::string k_listing = R"({"ok":true,"channels":[
    {"id":"C1","name":"general","purpose":{"value":""},"topic":{"value":"News"},"num_members":4},
    {"id":"G1","name":"Ops-\u03a3\u03a3","is_group":true,"purpose":{"value":"Ops room"}},
    {"id":"D1","is_im":true,"user":"U2"},
    {"id":"M1","name":"mpdm-a--b","is_mpim":true},
    {"id":"C2","name":"old","is_archived":true}],
  "response_metadata":{"next_cursor":" next-page "}})";

// The stub answers with the same five conversations whatever is asked for, so the ids kept show
// the filtering done on the client's side, while the exact body shows what Slack was asked to
// filter. Both halves are needed: a wrong form field would not change the ids here.
TEST(SlackChats, KindsNamesAndArchiveStateFilterTheListedPage) {
    struct Case {
        std::string name;
        core::ChatListRequest request;
        std::string body;
        std::vector<std::string> ids;
    };
    core::ChatListRequest groups;
    groups.chat_type = core::ChatType::Group;
    // G1 and M1 are both groups, so a limit of 1 keeps G1 alone. C1 comes first in the listing but
    // is a channel, so the limit has to count conversations after the kind filter, not before it.
    groups.limit = 1;
    core::ChatListRequest searched;
    // The listed name ends in two capital sigmas and the search ends in a small sigma and a final
    // one. Lowercasing each letter would leave the final sigma different from the plain one, so
    // the match with G1 depends on case folding, which makes all of them equal.
    searched.search = "OPS-\u03c3\u03c2";
    core::ChatListRequest everything;
    everything.include_inactive = true;
    // A cursor that is present but empty is still sent, as the trailing "cursor=" in the expected
    // body shows. The other cases leave it unset and have no such field.
    everything.cursor = "";
    // The limit is capped at 1000 before it is sent, so 5000 becomes "limit=1000".
    everything.limit = 5000;
    core::ChatListRequest direct;
    direct.chat_type = core::ChatType::Direct;
    const Case cases[] = {
        {"defaults",
         {},
         "limit=100&types=public_channel%2Cprivate_channel%2Cmpim%2Cim"
         "&exclude_archived=true",
         {"C1", "G1", "D1", "M1"}},
        {"groups", groups, "limit=1&types=mpim%2Cprivate_channel&exclude_archived=true", {"G1"}},
        {"search",
         searched,
         "limit=100&types=public_channel%2Cprivate_channel%2Cmpim%2Cim"
         "&exclude_archived=true",
         {"G1"}},
        {"archived",
         everything,
         "limit=1000&types=public_channel%2Cprivate_channel%2Cmpim%2Cim"
         "&exclude_archived=false&cursor=",
         {"C1", "G1", "D1", "M1", "C2"}},
        {"direct", direct, "limit=100&types=im&exclude_archived=true", {"D1"}},
    };
    for (const auto& c : cases) {
        StubbedSlack slack([](const SeenRequest&) { return slack_reply(k_listing); });
        auto page = slack.run(slack.client.get_chats(c.request));
        ASSERT_TRUE(page) << c.name << ": " << page.error().to_string();
        // The whole body is compared as text, so the order of the fields and of the values in
        // "types" is part of what is checked. Asking for groups sends mpim before private_channel,
        // the reverse of their order in the unfiltered list.
        EXPECT_EQ(slack.only_request().body, c.body) << c.name;
        std::vector<std::string> ids;
        for (const auto& chat : page->items)
            ids.push_back(chat.id);
        EXPECT_EQ(ids, c.ids) << c.name;
        // The cursor arrives as " next-page " and is handed on without its spaces. It is the same
        // in each case, since filtering conversations out of a page does not end the listing.
        EXPECT_EQ(page->pagination->next_cursor, "next-page");
        EXPECT_TRUE(page->pagination->has_more);
    }
}

TEST(SlackChats, EachConversationBecomesAChat) {
    StubbedSlack slack([](const SeenRequest&) { return slack_reply(k_listing); });
    core::ChatListRequest request;
    // Without this C2 would be filtered out and items[4] would not exist.
    request.include_inactive = true;
    auto page = slack.run(slack.client.get_chats(request));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 5U);
    // The values are positional, so they must follow the order of the fields in core::Chat. The
    // description is the topic "News" because the purpose of C1 is empty; G1 below shows a filled
    // purpose being used.
    const core::Chat general{"C1",   "slack:C1", "general", "slack",
                             "News", 4,          true,      core::ChatType::Channel};
    EXPECT_EQ(page->items[0], general);
    EXPECT_EQ(page->items[1].description, "Ops room");
    EXPECT_EQ(page->items[1].chat_type, core::ChatType::Group);
    // A direct conversation carries no name in the listing, so one is built from its user: "dm-"
    // and "U2".
    EXPECT_EQ(page->items[2].name, "dm-U2");
    EXPECT_EQ(page->items[2].chat_type, core::ChatType::Direct);
    EXPECT_EQ(page->items[3].chat_type, core::ChatType::Group);
    EXPECT_FALSE(page->items[4].is_active);
}

// A workspace of two channels: C1 holds two pages, C2 one; every message but "skip" matches.
void script_workspace(SlackScript& script, bool c2_refused = false) {
    script.on("conversations.list", [](const SeenRequest& request) {
        // form_value gives an optional, and an absent cursor compares unequal to "list-2", so a
        // request without one falls through to the first page. C2 can be reached only by following
        // the cursor that the first page hands out.
        if (form_value(request.body, "cursor") == "list-2")
            return slack_reply(R"({"ok":true,"channels":[{"id":"C2","name":"two"}]})");
        return slack_reply(R"({"ok":true,"channels":[{"id":"C1","name":"one"},)"
                           R"({"id":"C3","name":"locked"}],)"
                           R"("response_metadata":{"next_cursor":"list-2"}})");
    });
    // The flag is captured by value because the handler is called after script_workspace has
    // returned.
    script.on("conversations.history", [c2_refused](const SeenRequest& request) {
        const auto channel = form_value(request.body, "channel");
        const auto cursor = form_value(request.body, "cursor");
        // C3 is refused in every test that uses this history, which puts an unreadable
        // conversation between C1 and C2 in the walk.
        if (channel == "C3" || (channel == "C2" && c2_refused))
            return slack_reply(R"({"ok":false,"error":"not_in_channel"})");
        if (channel == "C1" && !cursor)
            return slack_reply(R"({"ok":true,"messages":[{"ts":"1","text":"Deploy finished"},)"
                               R"({"ts":"2","text":"skip"},{"ts":"3","text":"DEPLOYED"}],)"
                               R"("has_more":true,"response_metadata":{"next_cursor":"h2"}})");
        if (channel == "C1")
            return slack_reply(R"({"ok":true,"messages":[{"ts":"4","text":"deploy again"}]})");
        // What is left is C2, with a single page. Its text "redeploy" has the query in the middle
        // of a word, so it is found only by a substring match.
        return slack_reply(R"({"ok":true,"messages":[{"ts":"5","text":"redeploy"}]})");
    });
}

// Joins the conversation and the message id, so that a comparison checks both where a match was
// found and in which order, as in "C1/3".
std::vector<std::string> ids_of(const core::ProviderResult<core::ChatMessage>& page) {
    std::vector<std::string> out;
    for (const auto& item : page.items)
        out.push_back(item.chat_id + "/" + item.id);
    return out;
}

// The first call stops inside a page, the second has to finish that page, follow the history
// cursor, pass over C3 and fetch the second page of the listing. The list of methods at the end
// fixes that path, including the page that is read twice.
TEST(SlackSearch, AGlobalSearchWalksConversationsAndResumesFromItsToken) {
    SlackScript script;
    script_workspace(script);
    StubbedSlack slack(script.answer());
    core::MessageSearchRequest request;
    // The spaces and the capital must not matter: the query is trimmed and compared without regard
    // to case, so it matches "Deploy finished", "DEPLOYED" and "deploy again".
    request.query = "  Deploy ";
    request.limit = 1;
    auto first = slack.run(slack.client.search_messages(request));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(ids_of(*first), std::vector<std::string>{"C1/1"});
    ASSERT_TRUE(first->pagination->next_cursor);
    // The token marks a place within a page. The message cursor is null because C1 is still on its
    // first page, the offset 1 skips the message already looked at, and the index 1 points at C3,
    // the next conversation to open. The cursor "list-2" keeps the rest of the listing within
    // reach. The text is compared exactly, so the order of the keys counts too.
    EXPECT_EQ(*first->pagination->next_cursor,
              R"({"version":0,"current_chat_id":"C1","current_message_cursor":null,)"
              R"("current_message_offset":1,"pending_chat_ids":["C1","C3"],"pending_chat_index":1,)"
              R"("next_chats_cursor":"list-2"})");
    EXPECT_TRUE(first->pagination->has_more);

    // The rest, C3 passed over as unreadable, in pages of whatever is left.
    request.limit = 10;
    // Once the method the 429 held back is free again, the token reads on.
    slack.clock->advance(std::chrono::seconds(60));
    request.cursor = first->pagination->next_cursor;
    auto rest = slack.run(slack.client.search_messages(request));
    ASSERT_TRUE(rest) << rest.error().to_string();
    // C1/1 is not given again, since the offset skips it, and message 2 is left out because "skip"
    // does not match.
    EXPECT_EQ(ids_of(*rest), (std::vector<std::string>{"C1/3", "C1/4", "C2/5"}));
    EXPECT_FALSE(rest->pagination->has_more);
    EXPECT_EQ(rest->pagination->next_cursor, std::nullopt);
    // The first two calls belong to the first search. The second search starts with a history
    // call, as the pending ids come from the token: C1's first page again, C1 from "h2", then C3,
    // which is refused. Only then does it list from "list-2" and read C2.
    EXPECT_EQ(slack.methods(),
              (std::vector<std::string>{"conversations.list", "conversations.history",
                                        "conversations.history", "conversations.history",
                                        "conversations.history", "conversations.list",
                                        "conversations.history"}));
}

// A page that fails once matches were found ends the search with them, the failure, and a token
// that reads on from the page that failed.
TEST(SlackSearch, ALateFailureKeepsTheMatchesAndReadsOnFromThePageThatFailed) {
    SlackScript script;
    // The handler holds this flag by reference, so it has to be declared before the stub that uses
    // the handler, and so outlive it.
    std::atomic<bool> limited = true;
    script.on("conversations.history", [&](const SeenRequest& request) {
        const auto cursor = form_value(request.body, "cursor");
        if (!cursor)
            return slack_reply(R"({"ok":true,"messages":[{"ts":"1","text":"Deploy finished"}],)"
                               R"("has_more":true,"response_metadata":{"next_cursor":"h2"}})");
        // exchange reads the flag and clears it in one step, so the first request for "h2" is
        // refused and a repeat of it succeeds. The cursor is tested first, which keeps any other
        // request from using up the one refusal.
        if (cursor == "h2" && limited.exchange(false))
            return slack_reply(R"({"ok":false,"error":"ratelimited"})", 429,
                               {{"Retry-After", "3600"}});
        return slack_reply(R"({"ok":true,"messages":[{"ts":"4","text":"deploy again"}]})");
    });
    StubbedSlack slack(script.answer());
    core::MessageSearchRequest request;
    request.query = "deploy";
    request.chat_id = "C1";
    auto first = slack.run(slack.client.search_messages(request));
    // The call succeeds although a page failed, because a match was already in hand. The failure
    // is reported in the pagination instead, as a stop reason and a message.
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(ids_of(*first), std::vector<std::string>{"C1/1"});
    EXPECT_EQ(first->pagination->stopped_early, core::PagingStop::Failed);
    EXPECT_EQ(first->pagination->stop_failure, "Rate limit exceeded: retry after 3600s");
    EXPECT_TRUE(first->pagination->has_more);
    ASSERT_TRUE(first->pagination->next_cursor);
    // The token names the page that failed, not the one that was read. Holding the earlier
    // position would give C1/1 a second time, and a later one would lose C1/4.
    EXPECT_NE(first->pagination->next_cursor->find(R"("current_message_cursor":"h2")"),
              std::string::npos)
        << *first->pagination->next_cursor;

    // Once the method the 429 held back is free again, the token reads on.
    slack.clock->advance(std::chrono::seconds(60));
    request.cursor = first->pagination->next_cursor;
    auto rest = slack.run(slack.client.search_messages(request));
    ASSERT_TRUE(rest) << rest.error().to_string();
    EXPECT_EQ(ids_of(*rest), std::vector<std::string>{"C1/4"});
    EXPECT_EQ(rest->pagination->stopped_early, std::nullopt);
}

TEST(SlackSearch, OnlyUnreadableConversationsArePassedOver) {
    SlackScript script;
    script_workspace(script, true);
    // This takes the place of the history handler set by script_workspace, so the first
    // conversation opened is refused for its credentials. Unlike "not_in_channel", that is no
    // trait of one conversation, and with no match found yet the whole search fails with the
    // error.
    script.on("conversations.history", [](const SeenRequest&) {
        return slack_reply(R"({"ok":false,"error":"invalid_auth"})");
    });
    StubbedSlack slack(script.answer());
    core::MessageSearchRequest request;
    request.query = "deploy";
    auto failed = slack.run(slack.client.search_messages(request));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(Kind::Unauthorized));
}

TEST(SlackSearch, TokensThatSayNothingIsLeftEndTheSearchWithoutACall) {
    // A token with a version but no position means the walk is over, and so does a blank one. Both
    // differ from leaving the cursor unset, which starts a search from the beginning.
    const std::string tokens[] = {R"({"version":0})", "   "};
    for (const auto& token : tokens) {
        SlackScript script;
        script_workspace(script);
        StubbedSlack slack(script.answer());
        core::MessageSearchRequest request;
        request.query = "deploy";
        request.cursor = token;
        auto page = slack.run(slack.client.search_messages(request));
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->items.empty());
        EXPECT_FALSE(page->pagination->has_more);
        EXPECT_EQ(page->pagination->next_cursor, std::nullopt);
        // An empty result alone could also come from a search that found nothing, so the empty
        // request log is what shows that the walk was not started again.
        EXPECT_TRUE(slack.server.seen().empty());
    }
}

// A cursor that is not a search token is taken as Slack's own. Which method it belongs to depends
// on the request: conversations.list when no chat is given, conversations.history when one is.
TEST(SlackSearch, ARawCursorStartsTheListingOrContinuesOneConversation) {
    SlackScript script;
    script_workspace(script);
    StubbedSlack slack(script.answer());
    core::MessageSearchRequest global;
    global.query = "deploy";
    global.cursor = "list-2";
    auto page = slack.run(slack.client.search_messages(global));
    ASSERT_TRUE(page);
    // Starting the listing at "list-2" leaves C1 and C3 out altogether, so the one match is in C2.
    EXPECT_EQ(ids_of(*page), std::vector<std::string>{"C2/5"});

    core::MessageSearchRequest scoped;
    scoped.query = "deploy";
    scoped.chat_id = "C1";
    scoped.cursor = "h2";
    auto continued = slack.run(slack.client.search_messages(scoped));
    ASSERT_TRUE(continued);
    EXPECT_EQ(ids_of(*continued), std::vector<std::string>{"C1/4"});
    EXPECT_EQ(form_value(slack.server.seen().back().body, "cursor"), "h2");
}

TEST(SlackSearch, AChatScopedSearchReadsThatConversationOnly) {
    SlackScript script;
    script_workspace(script);
    StubbedSlack slack(script.answer());
    core::MessageSearchRequest request;
    request.query = "deploy";
    request.chat_id = "C1";
    // A token of another conversation starts C1 from its first page.
    request.cursor = R"({"version":7,"current_chat_id":"C2","current_message_cursor":"x",)"
                     R"("current_message_offset":3,"pending_chat_ids":[],"pending_chat_index":0,)"
                     R"("next_chats_cursor":null})";
    auto page = slack.run(slack.client.search_messages(request));
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(ids_of(*page), (std::vector<std::string>{"C1/1", "C1/3", "C1/4"}));
    EXPECT_FALSE(page->pagination->has_more);
    for (const auto& method : slack.methods())
        EXPECT_EQ(method, "conversations.history");
    // Had the foreign token been followed, its message cursor "x" would have been sent, or its
    // offset of 3 would have skipped all of C1's first page. The absent cursor and the match C1/1
    // rule out both.
    EXPECT_EQ(form_value(slack.server.seen().front().body, "cursor"), std::nullopt);
    EXPECT_EQ(form_value(slack.server.seen().front().body, "limit"), "100");
}

// A search's pages share one time for their authors' names: what it does not reach is shown by
// the id, and the answer says how many of the matches' authors are, not counting the authors of
// messages that did not match.
TEST(SlackSearch, TheAuthorsOfEveryPageShareOneTimeForTheirNames) {
    // Builds a page that opens with a message by U99 that does not match, followed by one matching
    // message for each number from first to last. As U99 is always there, each later message can
    // begin with a comma. The text in more goes after the closing bracket of the messages and can
    // add further fields to the reply.
    const auto page_by = [](int first, int last, const std::string& more) {
        std::string body = R"({"ok":true,"messages":[{"ts":"0","user":"U99","text":"lunch"})";
        for (int i = first; i <= last; ++i)
            body += R"(,{"ts":")" + std::to_string(i) + R"(","user":"U)" + std::to_string(i) +
                    R"(","text":"deploy )" + std::to_string(i) + R"("})";
        return body + "]" + more + "}";
    };
    SlackScript script;
    script.on("conversations.history", [&](const SeenRequest& seen) {
        // The first page gives a next cursor and no "has_more" field, so the second page is read
        // on the strength of the cursor alone.
        return slack_reply(form_value(seen.body, "cursor") == "h2"
                               ? page_by(11, 20, "")
                               : page_by(1, 10, R"(,"response_metadata":{"next_cursor":"h2"})"));
    });
    // With the list of users refused, names have to be asked for one user at a time, and that is
    // slow enough to run out of time.
    script.on("users.list", R"({"ok":false,"error":"missing_scope"})");
    script.on("users.info", user_asked_for);
    StubbedSlack slack(script.answer());
    core::MessageSearchRequest request;
    request.query = "deploy";
    request.chat_id = "C1";
    auto page = slack.run(slack.client.search_messages(request));
    ASSERT_TRUE(page) << page.error().to_string();
    ASSERT_EQ(page->items.size(), 20U);
    std::vector<std::string> names;
    for (const auto& message : page->items)
        names.push_back(message.author_name);
    // The nine lookups start 0.6 s apart, so the last begins 4.8 s after the first and a tenth
    // would begin at 5.4 s, past the 5 seconds. U99 takes one of the nine, which leaves names for
    // U1 to U8 and ids from U9 on.
    EXPECT_EQ(names[0], "info U1");
    EXPECT_EQ(names[1], "info U2");
    EXPECT_EQ(names[7], "info U8");
    EXPECT_EQ(names[8], "U9");
    EXPECT_EQ(names[19], "U20");
    // The list refused, U99 and U1 to U8 asked for one by one at users.info's pace (0.6 s
    // apart), then the time was spent.
    std::vector<std::string> methods = {"conversations.history", "users.list"};
    methods.insert(methods.end(), 9, "users.info");
    // The second page is fetched after the time for names is spent, and no users.info call follows
    // it: the time is not granted afresh for each page.
    methods.push_back("conversations.history");
    EXPECT_EQ(slack.methods(), methods);
    // The 20 matches have 20 authors and 8 were named, which gives 12.
    EXPECT_EQ(page->note, "12 authors are shown by the user id: a call spends at most 5 seconds "
                          "looking names up, and the names found are kept, so the next call names "
                          "more of them.");
}

TEST(SlackSearch, AVersionIsCarriedOnAndBadQueriesFailBeforeSending) {
    SlackSearchCursor position;
    position.version = 7;
    position.current_chat_id = "C1";
    const auto token = encode_search_cursor(position);
    // Encoding can fail, and it can also succeed without giving a token, so both levels are
    // checked before the value is used.
    ASSERT_TRUE(token && *token);
    EXPECT_EQ(decode_search_cursor(*token), position);
    // 256 is one more than eight bits can hold and is not accepted as a version. The text is then
    // no token at all, and the whole of it is kept as a cursor for the listing, just as any other
    // raw cursor is.
    EXPECT_EQ(decode_search_cursor(R"({"version":256})").next_chats_cursor, R"({"version":256})");

    SlackScript script;
    script_workspace(script);
    StubbedSlack slack(script.answer());
    core::MessageSearchRequest blank;
    blank.query = " \t ";
    auto refused = slack.run(slack.client.search_messages(blank));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "search query must not be empty");
    core::MessageSearchRequest bad_since;
    bad_since.query = "deploy";
    bad_since.since = "monday";
    auto failed = slack.run(slack.client.search_messages(bad_since));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "since must be a Slack timestamp string");
    // The two refused searches sent one request between them, a listing. No history was read for
    // either.
    EXPECT_EQ(slack.methods(), std::vector<std::string>{"conversations.list"});
}

// A history that never ends: `has_more` stays true page after page, with the same cursor (as
// Slack's own documented example has it) or with a new one each time. Past a thousand calls the
// stand-in refuses, so a walk without bounds fails instead of hanging.
void script_endless_history(SlackScript& script, bool same_cursor) {
    script.on("conversations.list", R"({"ok":true,"channels":[{"id":"C1","name":"one"},)"
                                    R"({"id":"C2","name":"two"}]})");
    // The count is shared so that it outlives this function and stays one count for every copy of
    // the handler. A test that gives one script to two stubs therefore counts the calls of both.
    auto calls = std::make_shared<int>(0);
    script.on("conversations.history", [same_cursor, calls](const SeenRequest&) {
        if (++*calls > 1000)
            return slack_reply(R"({"ok":false,"error":"walked_too_far"})");
        // The count is raised before it is used, so the first reply carries "c1" and the reply to
        // the n-th request carries "c" and n. Tests can tell from the cursor in a token how far
        // the walk went.
        const std::string cursor = same_cursor ? "again" : "c" + std::to_string(*calls);
        return slack_reply(R"({"ok":true,"messages":[],"has_more":true,)"
                           R"("response_metadata":{"next_cursor":")" +
                           cursor + R"("}})");
    });
}

TEST(SlackSearch, ARepeatedCursorEndsTheWalkAndTheTokenReadsOnPastThatConversation) {
    SlackScript script;
    script_endless_history(script, true);
    StubbedSlack slack(script.answer());
    core::MessageSearchRequest request;
    request.query = "deploy";
    auto first = slack.run(slack.client.search_messages(request));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(first->items.empty());
    EXPECT_EQ(first->pagination->stopped_early, core::PagingStop::RepeatedPage);
    EXPECT_TRUE(first->pagination->has_more);
    // The current chat is null and the index is 1, so C1 is given up and C2 comes next. Keeping C1
    // with the cursor "again" would bring the next call back to the same page.
    EXPECT_EQ(*first->pagination->next_cursor,
              R"({"version":0,"current_chat_id":null,"current_message_cursor":null,)"
              R"("current_message_offset":0,"pending_chat_ids":["C1","C2"],"pending_chat_index":1,)"
              R"("next_chats_cursor":null})");
    // It takes two history calls to see the repetition: the first hands out "again", and the
    // second, asked with "again", hands it out once more.
    EXPECT_EQ(slack.methods(),
              (std::vector<std::string>{"conversations.list", "conversations.history",
                                        "conversations.history"}));

    // The token goes on with the next conversation, which ends the same way: nothing is left.
    // Once the method the 429 held back is free again, the token reads on.
    slack.clock->advance(std::chrono::seconds(60));
    request.cursor = first->pagination->next_cursor;
    auto rest = slack.run(slack.client.search_messages(request));
    ASSERT_TRUE(rest) << rest.error().to_string();
    EXPECT_EQ(rest->pagination->stopped_early, core::PagingStop::RepeatedPage);
    // C2 was the last pending conversation and the listing has no further page, so there is
    // nothing to make a token from even though the walk was cut short. A stop reason therefore
    // does not imply that more can be read.
    EXPECT_FALSE(rest->pagination->has_more);
    EXPECT_EQ(rest->pagination->next_cursor, std::nullopt);
    // One listing and two history calls came from the first search and two from this one. The
    // listing is not repeated, since C2 is named in the token.
    EXPECT_EQ(slack.server.seen().size(), 5U);

    core::MessageSearchRequest scoped;
    scoped.query = "deploy";
    scoped.chat_id = "C1";
    // A second stub has its own log of requests, so the methods checked below are those of the
    // scoped search alone.
    StubbedSlack one(script.answer());
    auto page = one.run(one.client.search_messages(scoped));
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(page->pagination->stopped_early, core::PagingStop::RepeatedPage);
    // A search of one conversation has no other to go on to, so a repeated cursor leaves nothing
    // to resume.
    EXPECT_FALSE(page->pagination->has_more);
    EXPECT_EQ(one.methods(),
              (std::vector<std::string>{"conversations.history", "conversations.history"}));
}

// Every page waits 1.2 s for its slot on the limiter's clock; the walk ends once the call's time
// for pages (80 s of its 90) has passed on that clock, and the token reads on from the page it did
// not ask for.
TEST(SlackSearch, AnEndlessHistoryEndsAtTheTimeLimitOnTheLimitersClock) {
    SlackScript script;
    script_endless_history(script, false);
    StubbedSlack slack(script.answer());
    core::MessageSearchRequest request;
    request.query = "deploy";
    request.chat_id = "C1";
    auto page = slack.run(slack.client.search_messages(request));
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(page->pagination->stopped_early, core::PagingStop::TimeLimit);
    // Request n goes out at (n - 1) * 1.2 s. The 67th leaves at 79.2 s, still under 80, so one
    // more is asked for; it leaves at 80.4 s and the walk ends after it. Its reply carries the
    // cursor "c68" looked for below.
    EXPECT_EQ(slack.server.seen().size(), 68U);
    EXPECT_GE(slack.clock->elapsed(), std::chrono::seconds(80));
    EXPECT_TRUE(page->pagination->has_more);
    ASSERT_TRUE(page->pagination->next_cursor);
    EXPECT_NE(page->pagination->next_cursor->find(R"("current_message_cursor":"c68")"),
              std::string::npos)
        << *page->pagination->next_cursor;
}

// The listing's pages and the history's count toward the call's reply total: once it is spent
// the walk ends, and the token reads on from the page it did not ask for.
TEST(SlackSearch, AWalkEndsAtTheCallsReplyTotal) {
    // Each case gives the scope of the search, the calls expected before it stops and a piece of
    // the token that shows where it goes on.
    struct Case {
        const char* name;
        std::optional<std::string> chat_id;
        std::vector<std::string> methods;
        std::string reads_on;
    };
    const Case cases[] = {
        // The first conversation listed is read from its start.
        {"every conversation, the listing spending it",
         std::nullopt,
         {"conversations.list"},
         R"("current_chat_id":"C1","current_message_cursor":null)"},
        {"one conversation, its first page spending it",
         "C1",
         {"conversations.history"},
         R"("current_message_cursor":"c1")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlackScript script;
        script_endless_history(script, false);
        StubbedSlack slack(script.answer());
        core::MessageSearchRequest request;
        request.query = "deploy";
        request.chat_id = c.chat_id;
        core::CallLimits limits;
        // Any reply is larger than one byte, so the first spends the total. That reply is still
        // put to use: the conversation or the cursor it brought is what the token points to.
        limits.reply_bytes = 1;
        // The limits are not part of the search request. They are set around the call by
        // run_within, and the search finds them there.
        auto page = slack.run(core::run_within(std::make_shared<core::CallBounds>(limits),
                                               slack.client.search_messages(request)));
        ASSERT_TRUE(page) << page.error().to_string();
        EXPECT_EQ(slack.methods(), c.methods);
        ASSERT_TRUE(page->pagination);
        EXPECT_EQ(page->pagination->stopped_early, core::PagingStop::ByteTotal);
        EXPECT_TRUE(page->pagination->has_more);
        ASSERT_TRUE(page->pagination->next_cursor);
        EXPECT_NE(page->pagination->next_cursor->find(c.reads_on), std::string::npos)
            << *page->pagination->next_cursor;
    }
}

// The granted scopes come from a response header and not from the body. The required ones are
// given to the stub as its second argument.
TEST(SlackTokenCheck, TheScopesGrantedAreComparedWithTheRequiredOnes) {
    StubbedSlack slack(
        [](const SeenRequest&) {
            return slack_reply(R"({"ok":true,"team":"Acme","user":"bot","team_id":"T1",)"
                               R"("user_id":"U1"})",
                               200, {{"x-oauth-scopes", "chat:write, users:read,,channels:read "}});
        },
        config::default_slack_scopes());
    auto answer = slack.run(slack.client.auth_test());
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->team, "Acme");
    EXPECT_EQ(answer->team_id, "T1");
    EXPECT_EQ(answer->user_id, "U1");
    EXPECT_EQ(answer->user, "bot");
    // The reply has no bot id, and that shows as an absent value, not as an empty string.
    EXPECT_EQ(answer->bot_id, std::nullopt);
    EXPECT_EQ(answer->scopes,
              (std::vector<std::string>{"chat:write", "users:read", "channels:read"}));
    // These are the required scopes that were not granted, in the order of the required list. The
    // granted users:read and channels:read are not among them.
    EXPECT_EQ(answer->missing_scopes,
              (std::vector<std::string>{"channels:history", "groups:read", "groups:history",
                                        "im:read", "im:history", "mpim:read", "mpim:history"}));
    const auto seen = slack.only_request();
    EXPECT_EQ(seen.target, "/auth.test");
    EXPECT_EQ(seen.body, "");
}

TEST(SlackTokenCheck, RefusalsMapMoreNarrowlyThanOtherCalls) {
    struct Case {
        CannedReply reply;
        Kind kind;
        std::string message;
    };
    // A code with no kind of its own becomes Api with Slack's code as the message, and here that
    // includes "ratelimited". A refusal without a code gets "unknown_slack_error". Text after a
    // complete JSON value makes the whole body invalid, and a 401 is decided by its status, with
    // the plain body as the message.
    const Case cases[] = {
        {slack_reply(R"({"ok":false,"error":"invalid_auth"})"), Kind::Unauthorized, "invalid_auth"},
        {slack_reply(R"({"ok":false,"error":"missing_scope"})"), Kind::Forbidden, "missing_scope"},
        {slack_reply(R"({"ok":false,"error":"ratelimited"})"), Kind::Api, "ratelimited"},
        {slack_reply(R"({"ok":false,"error":"not_allowed_token_type"})"), Kind::Api,
         "not_allowed_token_type"},
        {slack_reply(R"({"ok":false})"), Kind::Api, "unknown_slack_error"},
        {slack_reply(R"({"ok":true} x)"), Kind::InvalidData,
         R"(error decoding response body. Response preview: {"ok":true} x)"},
        {slack_reply("token revoked", 401), Kind::Unauthorized, "token revoked"},
    };
    for (const auto& c : cases) {
        StubbedSlack slack([&](const SeenRequest&) { return c.reply; });
        auto answer = slack.run(slack.client.auth_test());
        ASSERT_FALSE(answer) << c.reply.body;
        EXPECT_TRUE(answer.error().is(c.kind)) << answer.error().to_string();
        EXPECT_EQ(answer.error().message(), c.message);
    }
}

// Here the stub is given no required scopes and the reply has no scope header. A bare "ok" is
// enough to succeed: the missing team reads as an empty string and both lists are empty.
TEST(SlackTokenCheck, NoRequiredScopesMeansNoneAreMissing) {
    StubbedSlack slack([](const SeenRequest&) { return slack_reply(R"({"ok":true})"); });
    auto answer = slack.run(slack.client.auth_test());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->team, "");
    EXPECT_TRUE(answer->scopes.empty());
    EXPECT_TRUE(answer->missing_scopes.empty());
}

} // namespace
} // namespace search_test
} // namespace tavrel::providers::slack::test

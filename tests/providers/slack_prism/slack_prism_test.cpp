// Every Web API method the Slack client calls, checked by Prism against Slack's own description
// (form fields and their types, the bearer token), and Slack's documented example replies read by
// the client's records.
#include <gtest/gtest.h>

#include "core/chat.hpp"
#include "providers/slack/slack_stub.hpp"
#include "support/prism.hpp"

namespace tavrel::providers::slack::test {
namespace slack_prism_test {
namespace {

testing::PrismServer& slack_prism() {
    static testing::PrismServer server("prism-slack", {});
    return server;
}

class SlackPrism : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::PrismServer& server = slack_prism();
        if (server.node_missing())
            GTEST_SKIP() << server.failure();
        ASSERT_TRUE(server.ready()) << server.failure();
        server.forget();
        SlackSettings settings;
        settings.base_url = server.base_url();
        settings.required_scopes = {"chat:write", "users:read"};
        settings.clock = m_clock;
        m_client = std::make_unique<SlackClient>("xoxb-prism", std::move(settings));
    }

    void TearDown() override {
        if (m_client) {
            EXPECT_EQ(slack_prism().violations(), std::vector<std::string>{})
                << slack_prism().output();
        }
    }

    template <class T> T run(boost::asio::awaitable<T> task) {
        return testing::run_awaitable(std::move(task));
    }

    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::unique_ptr<SlackClient> m_client;
};

TEST_F(SlackPrism, TheTokenCheckReadsTheExampleIdentity) {
    auto answer = run(m_client->auth_test());
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_FALSE(answer->team.empty());
    EXPECT_FALSE(answer->user_id.empty());
    // Prism sends no x-oauth-scopes header: every required scope is missing.
    EXPECT_EQ(answer->missing_scopes, (std::vector<std::string>{"chat:write", "users:read"}));
}

TEST_F(SlackPrism, ListingEveryKindOfChatWithACursor) {
    for (const auto type :
         {std::optional<core::ChatType>(), std::optional(core::ChatType::Direct),
          std::optional(core::ChatType::Group), std::optional(core::ChatType::Channel)}) {
        core::ChatListRequest request;
        request.chat_type = type;
        request.limit = 20;
        request.cursor = "dGVhbTpDMDYxRkE1UEI=";
        request.include_inactive = type.has_value();
        auto page = run(m_client->get_chats(request));
        ASSERT_TRUE(page) << page.error().to_string();
    }
}

TEST_F(SlackPrism, HistoryThreadsAndTheirAuthors) {
    core::MessageListRequest history;
    history.chat_id = "C1234567890";
    history.limit = 50;
    history.cursor = "bmV4dF90czoxNTEyMDg1ODYxMDAwNTQz";
    history.since = "1512085950.000216";
    history.until = "1512104434.000490";
    auto page = run(m_client->get_messages(history));
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_FALSE(page->items.empty());
    history.thread_id = "1512085950.000216";
    auto thread = run(m_client->get_messages(history));
    ASSERT_TRUE(thread) << thread.error().to_string();
    auto user = run(m_client->resolve_user("W012A3CDE"));
    ASSERT_TRUE(user) << user.error().to_string();
    EXPECT_FALSE(user->display_name.empty());
}

// Several authors not yet named are looked up in the member list, as Slack describes it.
TEST_F(SlackPrism, ManyAuthorsAreNamedFromTheMemberList) {
    std::vector<SlackMessage> messages;
    for (const char* user : {"W012A3CDE", "W07QCRPA4", "U0000000A"}) {
        SlackMessage message;
        message.ts = "1512085950.000216";
        message.user = user;
        messages.push_back(std::move(message));
    }
    auto rendered = run(m_client->render_messages("C1234567890", std::move(messages)));
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    ASSERT_EQ(rendered->size(), 3U);
    EXPECT_EQ(rendered->at(0).author_name, "spengler");
}

TEST_F(SlackPrism, PostsAndThreadReplies) {
    auto post = run(m_client->send_message(
        {"C1234567890", "Deploy done & verified\nline two", std::nullopt, std::nullopt, {}}));
    ASSERT_TRUE(post) << post.error().to_string();
    auto reply = run(
        m_client->send_message({"C1234567890", "thanks", "1503435956.000247", std::nullopt, {}}));
    ASSERT_TRUE(reply) << reply.error().to_string();
}

TEST_F(SlackPrism, ASearchWithinOneChat) {
    core::MessageSearchRequest request;
    request.query = "punny";
    request.chat_id = "C1234567890";
    request.limit = 1;
    auto page = run(m_client->search_messages(request));
    ASSERT_TRUE(page) << page.error().to_string();
}

// Slack's own example of a history page says more follow and names the same cursor every time:
// a search for words no example holds reads each conversation twice and ends there.
TEST_F(SlackPrism, TheExamplesRepeatedCursorEndsASearch) {
    core::MessageSearchRequest request;
    request.query = "words no example holds";
    request.chat_id = "C1234567890";
    auto scoped = run(m_client->search_messages(request));
    ASSERT_TRUE(scoped) << scoped.error().to_string();
    EXPECT_TRUE(scoped->items.empty());
    EXPECT_EQ(scoped->pagination->stopped_early, core::PagingStop::RepeatedPage);
    EXPECT_FALSE(scoped->pagination->has_more);

    request.chat_id.reset();
    auto global = run(m_client->search_messages(request));
    ASSERT_TRUE(global) << global.error().to_string();
    EXPECT_EQ(global->pagination->stopped_early, core::PagingStop::RepeatedPage);
    // The token reads on with the conversations not yet searched.
    EXPECT_TRUE(global->pagination->has_more);
    EXPECT_TRUE(global->pagination->next_cursor);
}

} // namespace
} // namespace slack_prism_test
} // namespace tavrel::providers::slack::test

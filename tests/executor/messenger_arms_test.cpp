// The messenger tools: the name match, each tool's arguments and request, and the answers.
#include "executor/arms.hpp"

#include <gtest/gtest.h>

#include "executor/executor.hpp"
#include "support/fake_providers.hpp"
#include "support/files.hpp"

namespace messenger_arms_test {
namespace {

using namespace tavrel::executor;
using tavrel::core::ChatListRequest;
using tavrel::core::ChatMessage;
using tavrel::core::ChatType;
using tavrel::core::CoreError;
using tavrel::core::MessageListRequest;
using tavrel::core::MessageSearchRequest;
using tavrel::core::ProviderResult;
using tavrel::core::SendMessageRequest;
using tavrel::testing::FakeMessenger;
using tavrel::testing::run_sync;
namespace json = tavrel::codec::json;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// Serves both as the scripted answer to send_message and as the value the send test compares with,
// so a field changed here changes on both sides at once.
ChatMessage posted() {
    ChatMessage m;
    m.id = "m1";
    m.chat_id = "C1";
    m.text = "hi";
    return m;
}

// A messenger that answers every operation.
FakeMessenger answering() {
    // The script is keyed by the messenger's operation names, which differ from the tool names:
    // the tool get_messenger_chats ends in get_chats, search_chat_messages in search_messages.
    // Empty lists are enough, since the tests look at the request sent and the kind of output.
    FakeMessenger m;
    m.script.answer("get_chats", ProviderResult<tavrel::core::Chat>{});
    m.script.answer("get_messages", ProviderResult<ChatMessage>{});
    m.script.answer("search_messages", ProviderResult<ChatMessage>{});
    m.script.answer("send_message", posted());
    return m;
}

TEST(MessengerTools, UnknownNames) {
    // Near misses by case, by a trailing space and by a lost last letter, then the empty name: the
    // match is exact, with no trimming or case folding.
    for (const char* name : {"Get_messenger_chats", "send_message ", "send_messag", "", "x"}) {
        FakeMessenger m = answering();
        auto r = run_sync(execute_messenger_tool(name, parse("{}"), m));
        ASSERT_FALSE(r) << name;
        EXPECT_TRUE(r.error().is(CoreError::Kind::NotFound));
        EXPECT_EQ(r.error().message(), std::string("unknown messenger tool: ") + name);
        // This messenger would have answered, so an empty call list shows that the name was
        // refused before the provider was reached.
        EXPECT_TRUE(m.script.calls().empty());
    }
}

// Compares field by field; a field added to ChatListRequest has to be added here too, or the table
// below will not notice when it is wrong.
bool same(const ChatListRequest& a, const ChatListRequest& b) {
    return a.search == b.search && a.chat_type == b.chat_type &&
           a.include_inactive == b.include_inactive && a.limit == b.limit && a.cursor == b.cursor;
}

TEST(MessengerTools, ChatListRequests) {
    // Stays as default-built: null, an empty object and five nulls in a row must each give this
    // same request.
    ChatListRequest none;
    ChatListRequest group;
    group.chat_type = ChatType::Group;
    ChatListRequest full;
    full.search = "dev";
    full.chat_type = ChatType::Direct;
    full.limit = 1000u;
    full.cursor = "c";
    full.include_inactive = true;
    // The bounds the schema states (1 to 1000) are taken; the numbers outside them are refused.
    ChatListRequest lowest;
    // include_inactive is left at its default although the arguments give false, so an explicit
    // false and an absent one must come out equal.
    lowest.limit = 1;
    struct Case {
        const char* args;
        ChatListRequest request;
    };
    // Arguments come as an object by name or as an array by place. An enum value may be a string
    // or an object with that one key, so "group" and {"group":null} are the same choice. In the
    // full case the unknown key chatType says group, yet the request must still hold Direct: it is
    // ignored, not taken as another spelling of chat_type.
    const Case cases[] = {
        {"null", none},
        {"{}", none},
        {"[null,null,null,null,null]", none},
        {R"({"chat_type":"group"})", group},
        {R"({"chat_type":{"group":null}})", group},
        {R"({"search":"dev","chat_type":"direct","limit":1000,"cursor":"c",
             "include_inactive":true,"chatType":"group"})",
         full},
        {R"({"limit":1,"include_inactive":false})", lowest},
    };
    for (const auto& c : cases) {
        // A new messenger for each case keeps the count below at 1 and makes the recorded request
        // this case's own.
        FakeMessenger m = answering();
        auto r = run_sync(execute_messenger_tool("get_messenger_chats", parse(c.args), m));
        ASSERT_TRUE(r) << c.args << ": " << r.error().to_string();
        EXPECT_TRUE(r->holds<ToolOutput::Chats>());
        // An assert and not an expect, because the next line reads the recorded request and needs
        // one to be there.
        ASSERT_EQ(m.script.count("get_chats"), 1u);
        EXPECT_TRUE(same(m.script.arg<ChatListRequest>("get_chats"), c.request)) << c.args;
    }
}

TEST(MessengerTools, RequestsOfTheOtherTools) {
    // One messenger serves the four calls of this test, so its record grows; the second
    // send_message has to be read by its index.
    FakeMessenger m = answering();
    auto r = run_sync(execute_messenger_tool(
        "get_chat_messages",
        parse(
            R"({"chat_id":"C1","limit":5,"cursor":"x","thread_id":"t","since":"1.5","until":"2"})"),
        m));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->holds<ToolOutput::Messages>());
    const auto& list = m.script.arg<MessageListRequest>("get_messages");
    EXPECT_EQ(list.chat_id, "C1");
    EXPECT_EQ(list.limit, 5u);
    EXPECT_EQ(list.cursor, "x");
    EXPECT_EQ(list.thread_id, "t");
    // The time bounds travel as the text they were given in: "1.5" is not turned into a number on
    // the way.
    EXPECT_EQ(list.since, "1.5");
    EXPECT_EQ(list.until, "2");

    // An empty query is present and so passes through as it is; a missing or null one is refused,
    // as the table of refusals shows.
    r = run_sync(execute_messenger_tool("search_chat_messages", parse(R"({"query":""})"), m));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->holds<ToolOutput::Messages>());
    const auto& search = m.script.arg<MessageSearchRequest>("search_messages");
    EXPECT_EQ(search.query, "");
    // Arguments left out stay unset in the request; no default limit is filled in for the
    // provider.
    EXPECT_FALSE(search.chat_id);
    EXPECT_FALSE(search.limit);

    // The tool takes no attachments: the argument does not fail the call, and the request goes out
    // with an empty list.
    r = run_sync(execute_messenger_tool(
        "send_message", parse(R"({"chat_id":"C1","text":"hi","attachments":[{"name":"a"}]})"), m));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, ToolOutput(ToolOutput::Message{posted()}));
    const auto& sent = m.script.arg<SendMessageRequest>("send_message");
    EXPECT_EQ(sent.chat_id, "C1");
    EXPECT_EQ(sent.text, "hi");
    EXPECT_TRUE(sent.attachments.empty());

    // By place the order is chat_id, text, thread_id, reply_to_id. The null holds the third place
    // so that "m0" lands in reply_to_id, and thread_id stays unset.
    r = run_sync(execute_messenger_tool("send_message", parse(R"(["C2","reply",null,"m0"])"), m));
    ASSERT_TRUE(r) << r.error().to_string();
    // Index 1 is the second send_message this messenger recorded, counting from zero; the first is
    // the object form above.
    const auto& array_form = m.script.arg<SendMessageRequest>("send_message", 1);
    EXPECT_EQ(array_form.chat_id, "C2");
    EXPECT_EQ(array_form.text, "reply");
    EXPECT_FALSE(array_form.thread_id);
    EXPECT_EQ(array_form.reply_to_id, "m0");
}

TEST(MessengerTools, RefusedArguments) {
    struct Case {
        const char* tool;
        const char* args;
        const char* message;
    };
    // Two forms of message meet here. A fault in chat_id of get_chat_messages or in query of
    // search_chat_messages starts with "missing '...' parameter:", even when the value is there
    // but null. Other faults start with "invalid <tool> params:", and send_message uses that form
    // for its missing fields too. The limit 4294967296 is 2^32, which would become 0 if cut to 32
    // bits; the message quotes it in full, so it is checked before any narrowing.
    const Case cases[] = {
        {"get_messenger_chats", R"({"chat_type":"Group"})",
         "invalid get_messenger_chats params: 'chat_type': invalid value: string \"Group\", "
         "expected one of `direct`, `group`, `channel`"},
        {"get_messenger_chats", R"({"chat_type":"dm"})",
         "invalid get_messenger_chats params: 'chat_type': invalid value: string \"dm\", expected "
         "one of `direct`, `group`, `channel`"},
        {"get_messenger_chats", R"({"limit":-1})",
         "invalid get_messenger_chats params: 'limit': invalid value: integer `-1`, expected a "
         "whole number from 1 to 1000"},
        {"get_messenger_chats", R"({"limit":4294967296})",
         "invalid get_messenger_chats params: 'limit': invalid value: integer `4294967296`, "
         "expected a whole number from 1 to 1000"},
        // The schema's bounds, 1 to 1000.
        {"get_messenger_chats", R"({"limit":0})",
         "invalid get_messenger_chats params: 'limit': invalid value: integer `0`, expected a "
         "whole number from 1 to 1000"},
        // A bound is not laid on the argument the tool's message names.
        {"get_chat_messages", R"({"chat_id":"C1","limit":1001})",
         "invalid get_chat_messages params: 'limit': invalid value: integer `1001`, expected a "
         "whole number from 1 to 1000"},
        {"get_chat_messages", R"({"chat_id":"C1","limit":0})",
         "invalid get_chat_messages params: 'limit': invalid value: integer `0`, expected a whole "
         "number from 1 to 1000"},
        {"get_messenger_chats", R"({"limit":1.5})",
         "invalid get_messenger_chats params: 'limit': invalid type: floating point `1.5`, "
         "expected a whole number from 1 to 1000"},
        {"get_messenger_chats", R"({"limit":"5"})",
         "invalid get_messenger_chats params: 'limit': invalid type: string \"5\", expected a "
         "whole number from 1 to 1000"},
        {"get_messenger_chats", R"({"include_inactive":"false"})",
         "invalid get_messenger_chats params: 'include_inactive': invalid type: string \"false\", "
         "expected true or false"},
        {"get_chat_messages", "null",
         "missing 'chat_id' parameter: invalid type: null, expected an object of arguments"},
        {"get_chat_messages", R"({"chatId":"C1"})",
         "missing 'chat_id' parameter: missing field `chat_id` (a string)"},
        // Another argument at fault is named, and the chat's message left for its own faults.
        {"get_chat_messages", R"({"chat_id":"C1","limit":"5"})",
         "invalid get_chat_messages params: 'limit': invalid type: string \"5\", expected a whole "
         "number from 1 to 1000"},
        {"get_chat_messages", R"({"chat_id":"C1","since":17})",
         "invalid get_chat_messages params: 'since': invalid type: integer `17`, expected a "
         "string"},
        {"search_chat_messages", R"({"chat_id":"C1"})",
         "missing 'query' parameter: missing field `query` (a string)"},
        {"search_chat_messages", R"({"query":null})",
         "missing 'query' parameter: invalid type: null, expected a string"},
        {"send_message", "{}", "invalid send_message params: missing field `chat_id` (a string)"},
        {"send_message", R"({"chat_id":"C1"})",
         "invalid send_message params: missing field `text` (a string)"},
        {"send_message", R"(["C1","hi"])",
         "invalid send_message params: invalid length 2, expected 4 elements: `chat_id`, `text`, "
         "`thread_id`, `reply_to_id`"},
    };
    for (const auto& c : cases) {
        FakeMessenger m = answering();
        auto r = run_sync(execute_messenger_tool(c.tool, parse(c.args), m));
        ASSERT_FALSE(r) << c.tool << " " << c.args;
        EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidData));
        EXPECT_EQ(r.error().message(), c.message) << c.args;
        // The messenger was ready to answer, so no recorded call means the arguments are checked
        // before anything is sent.
        EXPECT_TRUE(m.script.calls().empty());
    }
}

TEST(MessengerTools, ProviderErrorsComeBackUnchanged) {
    struct Case {
        const char* tool;
        const char* op;
        const char* args;
    };
    // The arguments are valid for their tools, so each call gets past the checks and the error can
    // come from the provider alone.
    const Case cases[] = {
        {"get_messenger_chats", "get_chats", "{}"},
        {"get_chat_messages", "get_messages", R"({"chat_id":"C404"})"},
        {"search_chat_messages", "search_messages", R"({"query":"q"})"},
        {"send_message", "send_message", R"({"chat_id":"C404","text":"t"})"},
    };
    for (const auto& c : cases) {
        FakeMessenger m;
        m.script.fail(c.op, CoreError::not_found("channel C404"));
        auto r = run_sync(execute_messenger_tool(c.tool, parse(c.args), m));
        ASSERT_FALSE(r) << c.tool;
        // An unknown tool name gives NotFound as well; the message below, without any prefix from
        // the tool, tells the two apart.
        EXPECT_TRUE(r.error().is(CoreError::Kind::NotFound));
        EXPECT_EQ(r.error().message(), "channel C404");
        // Exactly one operation is recorded: a failed call is neither repeated nor followed by
        // another.
        EXPECT_EQ(m.script.ops(), std::vector<std::string>{c.op});
    }
}

} // namespace
} // namespace messenger_arms_test

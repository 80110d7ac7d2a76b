// The chat kind argument: exact names, null for all kinds, and the refusals.
#include "core/chat.hpp"

#include <gtest/gtest.h>

namespace chat_test {
namespace {

using namespace tavrel::core;
namespace json = tavrel::codec::json;

// Checks a read through either of two outcomes per row: a row with an empty error text must give
// `type`, where nullopt stands for a JSON null, and any other row must fail with exactly that
// message. An object is taken as a variant name with a payload, so {"direct":1} gets past the name
// and is refused for its integer.
TEST(ChatType, Reading) {
    struct Case {
        const char* input;
        std::optional<ChatType> type;
        const char* error;
    };
    const Case cases[] = {
        {R"("direct")", ChatType::Direct, ""},
        {R"("group")", ChatType::Group, ""},
        {R"("channel")", ChatType::Channel, ""},
        {"null", std::nullopt, ""},
        {R"("Direct")", std::nullopt,
         "unknown variant `Direct`, expected one of `direct`, `group`, `channel`"},
        {R"("")", std::nullopt, "unknown variant ``, expected one of `direct`, `group`, `channel`"},
        {R"({"direct":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
        {"3", std::nullopt, "invalid type: integer `3`, expected string or map"},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so each input in the table has to be
        // well-formed JSON.
        auto r = read_chat_type(*json::parse(c.input));
        if (*c.error) {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(r.error().message, c.error) << c.input;
        } else {
            ASSERT_TRUE(r) << c.input << ": " << r.error().message;
            EXPECT_EQ(*r, c.type) << c.input;
        }
    }
    EXPECT_EQ(tavrel::codec::enum_text(ChatType::Group), "group");
}

// Writes a message with both empty optionals and an attachment, then reads it back, so a member
// lost or changed in either direction breaks the equality.
TEST(ChatMessage, ValueFormCountsNothingAway) {
    ChatMessage m{"1",
                  "C1",
                  "hi",
                  "U1",
                  "Ann",
                  "slack",
                  "1700000000.0001",
                  {ChatAttachment{"a.png", std::nullopt, "image/png", 12}},
                  std::nullopt};
    auto back = tavrel::codec::from_json<ChatMessage>(tavrel::codec::to_json(m));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, m);
    Chat chat{"C1", "slack:C1", "dm-U1", "slack", std::nullopt, 2, true, ChatType::Direct};
    EXPECT_EQ(*tavrel::codec::to_json(chat).find("chat_type"), json::Value("direct"));
}

} // namespace
} // namespace chat_test

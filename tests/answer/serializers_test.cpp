// The record pieces inside tool outputs: chat message lines, forest nodes, nested subtasks, users,
// attachment capabilities and issue links.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer/serializers.hpp"
#include "codec/json.hpp"

namespace tavrel::answer {
namespace serializers_test {
namespace {

namespace json = codec::json;

// Leaves thread and attachments unset, so a line built from this message ends right after its
// text. Tests that need a suffix add those members themselves.
core::ChatMessage message(std::string text) {
    core::ChatMessage m;
    m.chat_id = "C1";
    m.text = std::move(text);
    m.author_id = "U9";
    m.author_name = "Bo Li";
    m.timestamp = "2026-01-02T03:04:05Z";
    return m;
}

TEST(ChatMessageLine, Table) {
    // Has both suffixes, which fixes their order: the thread comes first, then the attachment
    // count. The second message has just an attachment, so its line must not mention a thread.
    core::ChatMessage threaded = message("hi");
    threaded.thread_id = "T7";
    threaded.attachments = {{"a", {}, {}, {}}, {"b", {}, {}, {}}};
    core::ChatMessage attached = message("x");
    attached.attachments = {{"a", {}, {}, {}}};
    struct Case {
        core::ChatMessage message;
        std::string line;
    };
    // A message has to stay on one line, so each CR and LF becomes a backslash and a letter:
    // "a\r\nb" turns its two control bytes into four visible characters. Empty text still leaves
    // the space after the colon.
    const std::vector<Case> cases = {
        {message("plain"), "- [2026-01-02T03:04:05Z] Bo Li (U9) in `C1`: plain"},
        {message("a\r\nb"), "- [2026-01-02T03:04:05Z] Bo Li (U9) in `C1`: a\\r\\nb"},
        {message("\n\r"), "- [2026-01-02T03:04:05Z] Bo Li (U9) in `C1`: \\n\\r"},
        {message(""), "- [2026-01-02T03:04:05Z] Bo Li (U9) in `C1`: "},
        {threaded, "- [2026-01-02T03:04:05Z] Bo Li (U9) in `C1`: hi thread=`T7` attachments=2"},
        {attached, "- [2026-01-02T03:04:05Z] Bo Li (U9) in `C1`: x attachments=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_chat_message_line(c.message), c.line);
}

TEST(ForestNodes, WriteOnlyWhatTheNodeHas) {
    json::Object out;
    // A node lists its row id, item id, item type and children, in that order. Row 1 has two empty
    // texts and no children, so just row_id is written; row 2 lacks a type but has a child, and
    // row 3 has both texts.
    format_forest_node(out, "tree", {{1, "", "", {}}, {2, "P-1", "", {{3, "P-2", "issue", {}}}}});
    EXPECT_EQ(json::write(out), R"({"tree":[{"row_id":1},{"row_id":2,"item_id":"P-1","children":[)"
                                R"({"row_id":3,"item_id":"P-2","item_type":"issue"}]}]})");
    // Omission applies inside nodes, not to the list itself: an empty forest still gets its
    // member, with an empty array.
    json::Object empty;
    format_forest_node(empty, "tree", {});
    EXPECT_EQ(json::write(empty), R"({"tree":[]})");
}

TEST(IssueValues, SubtasksNestAsDeepAsTheyGo) {
    core::Issue leaf;
    leaf.key = "P-3";
    core::Issue middle;
    middle.key = "P-2";
    middle.subtasks = {leaf};
    core::Issue top;
    top.key = "P-1";
    top.subtasks = {middle};
    const json::Value value = format_issue_value(top);
    const json::Value* subtasks = value.find("subtasks");
    // find gives a null pointer when the member is missing, so the pointer is tested before it is
    // used. Failing here stops the test instead of crashing it.
    ASSERT_TRUE(subtasks && subtasks->is_array());
    ASSERT_EQ(subtasks->as_array().size(), 1u);
    const json::Value* inner = subtasks->as_array()[0].find("subtasks");
    ASSERT_TRUE(inner && inner->is_array());
    ASSERT_EQ(inner->as_array().size(), 1u);
    EXPECT_EQ(inner->as_array()[0].find("key")->as_string(), "P-3");
    // The deepest issue must have no subtasks member at all, not an empty array.
    EXPECT_EQ(inner->as_array()[0].find("subtasks"), nullptr);

    // The same nesting step used on its own adds exactly one member to the object it is given.
    json::Object object;
    format_subtasks(object, {leaf});
    ASSERT_EQ(object.size(), 1u);
    EXPECT_EQ(object.members()[0].key, "subtasks");
}

// Name and avatar are unset and must keep their places as null, so the object has the same five
// members whoever the user is.
TEST(UserValues, AbsentTextsAreNull) {
    core::User u;
    u.id = "1";
    u.username = "ana";
    u.email = "a@x";
    EXPECT_EQ(json::write(format_user_value(u)),
              R"({"id":"1","username":"ana","name":null,"email":"a@x","avatar_url":null})");
}

TEST(Capabilities, LimitsAndTypesOnlyWhenGiven) {
    core::ContextCapabilities bare;
    bare.download = true;
    // Copied after download is set, so the two differ just in the size limit and the type list.
    // Without those, the output must leave both members out; the four flags are written even when
    // false.
    core::ContextCapabilities full = bare;
    full.max_file_size = 1024;
    full.allowed_types = {"image/png", "text/plain"};
    // Both calls add to the same object, so its members follow the order of the calls.
    json::Object out;
    value_map_field_capabilities(out, "issue", bare);
    value_map_field_capabilities(out, "mr_comment", full);
    EXPECT_EQ(json::write(out),
              R"({"issue":{"upload":false,"download":true,"delete":false,"list":false},)"
              R"("mr_comment":{"upload":false,"download":true,"delete":false,"list":false,)"
              R"("max_file_size":1024,"allowed_types":["image/png","text/plain"]}})");

    // Capabilities with nothing set still produce the four contexts, in this fixed order.
    const json::Value all = asset_capabilities_value(core::AssetCapabilities{});
    std::vector<std::string> keys;
    for (const json::Member& member : all.as_object())
        keys.push_back(member.key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"issue", "issue_comment", "merge_request", "mr_comment"}));
}

TEST(Links, IssueThenLinkTypeInListOrder) {
    core::Issue a;
    a.key = "P-1";
    core::Issue b;
    b.key = "P-2";
    json::Object out;
    // The second link's type differs from the field name on purpose: link_type must come from the
    // link itself, not from the name "blocks" under which the list is stored.
    value_map_field_links(out, "blocks", {{a, "blocks"}, {b, "is blocked by"}});
    const json::Value* links = out.find("blocks");
    ASSERT_TRUE(links && links->is_array());
    ASSERT_EQ(links->as_array().size(), 2u);
    // The reference reaches into out, so nothing may be added to out while it is used.
    const json::Object& second = links->as_array()[1].as_object();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.members()[0].key, "issue");
    EXPECT_EQ(second.members()[0].value, core::issue_to_value(b));
    EXPECT_EQ(second.members()[1].key, "link_type");
    EXPECT_EQ(second.members()[1].value.as_string(), "is blocked by");

    json::Object entries;
    // The relation form goes through its own function but must give entries with the same
    // link_type member.
    format_relation_entries(entries, "duplicates", {{a, "duplicates"}});
    EXPECT_EQ(entries.find("duplicates")->as_array()[0].find("link_type")->as_string(),
              "duplicates");
}

} // namespace
} // namespace serializers_test
} // namespace tavrel::answer

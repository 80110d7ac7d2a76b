// Issue relations in tool output: each link as the other issue and the link's name.
#include "core/issue_inputs.hpp"

#include <gtest/gtest.h>

#include "codec/json.hpp"

namespace tavrel::core {
namespace issue_inputs_test {
namespace {

namespace json = codec::json;

// Compares the written text whole, so the order counts: the issue first, then the link name.
// Members never set on the issue still appear, as null or as an empty list.
TEST(IssueRelation, WritesTheIssueThenTheLinkName) {
    Issue other;
    other.key = "jira#PROJ-9";
    other.title = "Importer crashes";
    other.state = "Open";
    other.source = "jira";
    const IssueRelation relation{other, "is blocked by"};
    const std::string text = json::write(codec::to_json(relation));
    EXPECT_EQ(text,
              R"({"issue":{"key":"jira#PROJ-9","title":"Importer crashes","description":null,)"
              R"("state":"Open","source":"jira","priority":null,"labels":[],"author":null,)"
              R"("assignees":[],"url":null,"created_at":null,"updated_at":null},)"
              R"("link_type":"is blocked by"})");

    // Reading the same text back must give an equal relation, so the nulls return to empty
    // members.
    auto back = codec::from_json<IssueRelation>(*json::parse(text));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, relation);
}

// The issue also lacks description, priority and author, which pass as empty, but a missing list
// does not. The message arrives without a prefix naming the outer `issue` member.
TEST(IssueRelation, PassesAnIssueErrorUpUnchanged) {
    auto r = codec::from_json<IssueRelation>(
        *json::parse(R"({"issue":{"key":"K","title":"T","state":"s","source":"jira","labels":[]},)"
                     R"("link_type":"blocks"})"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "missing field `assignees`");
}

} // namespace
} // namespace issue_inputs_test
} // namespace tavrel::core

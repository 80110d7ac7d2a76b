// Issue links: the link kinds sent, and an issue's relations sorted into their lists.
#include <gtest/gtest.h>

#include "core/issue_inputs.hpp"
#include "jira_stub.hpp"

namespace tavrel::providers::jira::test {
namespace links_test {
namespace {

// Each kind gets its own stub, so a request left over from one case can't satisfy the next. The
// bodies are compared as text, which fixes the order of the members as well as their values.
TEST(JiraLinks, LinkKindsBecomeTypesAndDirections) {
    struct Case {
        std::string kind;
        std::string body;
    };
    // The first argument of link_issues, PROJ-1, goes out as outwardIssue for each kind here
    // except "blocked_by", which swaps the two keys. The lower-case kinds are turned into Jira's
    // type names, for example "clones" into "Cloners". The last two cases show that an unmapped
    // kind, even an empty one, is sent unchanged as the type name with the default direction.
    const Case cases[] = {
        {"blocks",
         R"({"type":{"name":"Blocks"},"inwardIssue":{"key":"PROJ-2"},"outwardIssue":{"key":"PROJ-1"}})"},
        {"blocked_by",
         R"({"type":{"name":"Blocks"},"inwardIssue":{"key":"PROJ-1"},"outwardIssue":{"key":"PROJ-2"}})"},
        {"relates_to",
         R"({"type":{"name":"Relates"},"inwardIssue":{"key":"PROJ-2"},"outwardIssue":{"key":"PROJ-1"}})"},
        {"duplicates",
         R"({"type":{"name":"Duplicate"},"inwardIssue":{"key":"PROJ-2"},"outwardIssue":{"key":"PROJ-1"}})"},
        {"clones",
         R"({"type":{"name":"Cloners"},"inwardIssue":{"key":"PROJ-2"},"outwardIssue":{"key":"PROJ-1"}})"},
        {"Blocks",
         R"({"type":{"name":"Blocks"},"inwardIssue":{"key":"PROJ-2"},"outwardIssue":{"key":"PROJ-1"}})"},
        {"",
         R"({"type":{"name":""},"inwardIssue":{"key":"PROJ-2"},"outwardIssue":{"key":"PROJ-1"}})"},
    };
    for (const auto& c : cases) {
        // The reply body has nothing to do with links: a 201 is enough for success, whatever JSON
        // comes with it.
        StubbedJira jira([](const SeenRequest&) { return json_reply(R"({"ignored":true})", 201); });
        // One key carries the "jira#" prefix and the other doesn't; the expected bodies hold both
        // in bare form.
        auto linked = jira.run(jira.client.link_issues("jira#PROJ-1", "PROJ-2", c.kind));
        ASSERT_TRUE(linked) << linked.error().to_string();
        const SeenRequest seen = jira.only_request();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, "/rest/api/2/issueLink");
        EXPECT_EQ(seen.body, c.body) << c.kind;
    }
    // An unknown kind isn't refused locally: it reaches the server, and the text of the server's
    // 404 reply becomes the error after "Not found: ".
    StubbedJira refused([](const SeenRequest&) { return json_reply("No issue link type", 404); });
    auto linked = refused.run(refused.client.link_issues("A-1", "A-2", "nonsense"));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().to_string(), "Not found: No issue link type");
}

// The summary is derived from the key, so a title such as "S PROJ-1" proves which issue it was
// read from.
std::string linked(std::string_view key) {
    return issue_json(key, R"("summary":"S )" + std::string(key) + R"(")");
}

// An argument of nullopt leaves its member out of the JSON altogether, which is not the same input
// as a null. The first two options are the type's descriptions, the last two the issues at either
// end.
std::string link(std::string_view type, std::optional<std::string_view> inward,
                 std::optional<std::string_view> outward, std::optional<std::string_view> in_issue,
                 std::optional<std::string_view> out_issue) {
    std::string t = R"({"name":")" + std::string(type) + R"(")";
    if (inward)
        t += R"(,"inward":")" + std::string(*inward) + R"(")";
    if (outward)
        t += R"(,"outward":")" + std::string(*outward) + R"(")";
    std::string out = R"({"id":"1","type":)" + t + "}";
    if (in_issue)
        out += R"(,"inwardIssue":)" + linked(*in_issue);
    if (out_issue)
        out += R"(,"outwardIssue":)" + linked(*out_issue);
    return out + "}";
}

// Joins key and type name, as in "jira#A-2 Blocks", so that one comparison checks the members of a
// list, their order and their link types.
std::vector<std::string> keys(const std::vector<core::IssueRelation>& relations) {
    std::vector<std::string> out;
    for (const auto& r : relations)
        out.push_back(r.issue.key + " " + r.link_type);
    return out;
}

TEST(JiraRelations, LinksAreSortedByTheirDescriptions) {
    // The descriptions decide the list, not the type name: "waits on" and "holds up" under the
    // type "Blocks" end up in related_to. Case is ignored, and "duplicate block" counts as a
    // block, so A-11 goes to blocked_by rather than duplicates. A link with no issue at either end
    // adds nothing.
    const std::string links =
        link("Blocks", "is blocked by", "blocks", "A-1", "A-2") + "," +
        link("Blocks", "is BLOCKED by", "Blocks", std::nullopt, "A-3") + "," +
        link("Duplicate", "is duplicated by", "duplicates", "A-4", "A-5") + "," +
        link("Relates", "relates to", "relates to", "A-6", std::nullopt) + "," +
        link("Blocks", "waits on", "holds up", "A-7", "A-8") + "," +
        link("Odd", std::nullopt, std::nullopt, "A-9", "A-10") + "," +
        link("Both", "duplicate block", "block duplicate", "A-11", std::nullopt) + "," +
        link("Empty", "x", "y", std::nullopt, std::nullopt) + "," +
        link("Blocks", "is blocked by", "blocks", std::nullopt, "A-2");
    StubbedJira jira([&](const SeenRequest&) {
        return json_reply(issue_json("PROJ-7", R"("summary":"Me","parent":)" + linked("PROJ-1") +
                                                   R"(,"subtasks":[)" + linked("PROJ-8") + "," +
                                                   linked("PROJ-9") + R"(],"issuelinks":[)" +
                                                   links + "]"));
    });
    auto relations = jira.run(jira.client.get_issue_relations("jira#PROJ-7"));
    ASSERT_TRUE(relations) << relations.error().to_string();
    // The key loses its prefix in the path, and one request fetches everything the relations are
    // built from.
    EXPECT_EQ(jira.only_request().target,
              "/rest/api/2/issue/PROJ-7?fields=parent,subtasks,issuelinks,summary,status,priority");
    ASSERT_TRUE(relations->parent);
    EXPECT_EQ(relations->parent->key, "jira#PROJ-1");
    EXPECT_EQ(relations->parent->title, "S PROJ-1");
    ASSERT_EQ(relations->subtasks.size(), 2U);
    EXPECT_EQ(relations->subtasks[1].key, "jira#PROJ-9");
    // A-2 is linked twice and listed twice: repeated links are kept, in the order of the reply.
    EXPECT_EQ(keys(relations->blocks),
              (std::vector<std::string>{"jira#A-2 Blocks", "jira#A-3 Blocks", "jira#A-2 Blocks"}));
    EXPECT_EQ(keys(relations->blocked_by),
              (std::vector<std::string>{"jira#A-1 Blocks", "jira#A-11 Both"}));
    // Within one link the outward issue is added before the inward one, so A-5 comes ahead of A-4
    // although the JSON has them the other way round.
    EXPECT_EQ(keys(relations->duplicates),
              (std::vector<std::string>{"jira#A-5 Duplicate", "jira#A-4 Duplicate"}));
    EXPECT_EQ(keys(relations->related_to),
              (std::vector<std::string>{"jira#A-6 Relates", "jira#A-8 Blocks", "jira#A-7 Blocks",
                                        "jira#A-10 Odd", "jira#A-9 Odd"}));
}

TEST(JiraRelations, AnIssueWithoutRelationsHasEmptyLists) {
    StubbedJira jira([](const SeenRequest&) { return json_reply(issue_json("PROJ-7")); });
    auto relations = jira.run(jira.client.get_issue_relations("PROJ-7"));
    ASSERT_TRUE(relations);
    // Comparing the whole record with a default one catches a stray entry in any list, and a
    // parent that should be absent.
    EXPECT_EQ(*relations, core::IssueRelations{});
}

} // namespace
} // namespace links_test
} // namespace tavrel::providers::jira::test

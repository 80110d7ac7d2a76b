// The local side of the routing table: every catalogue tool, then the three context tools.
#include "mcp/local_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.hpp"

namespace local_tools_test {

using namespace tavrel;
using namespace tavrel::mcp;
using codec::json::Value;

namespace {

// Keys come back in stored order, so comparing them checks order as well as presence. A schema
// that is not an object gives an empty list, which then fails the comparison.
std::vector<std::string> member_names(const Value& schema) {
    std::vector<std::string> names;
    if (schema.is_object()) {
        for (const auto& member : schema.as_object())
            names.push_back(member.key);
    }
    return names;
}

// Returns the first match as a reference into the caller's vector, so that vector must outlive it.
const ToolDefinition& find(const std::vector<ToolDefinition>& tools, std::string_view name) {
    for (const auto& tool : tools) {
        if (tool.name == name)
            return tool;
    }
    // A miss marks the test as failed but does not stop it. The first entry is returned only to
    // have something to refer to, which needs a non-empty list.
    ADD_FAILURE() << "no tool " << name;
    return tools.front();
}

} // namespace

TEST(LocalTools, CatalogueThenContextTools) {
    auto tools = context_tool_definitions();
    // The rows, then the three context tools.
    const std::size_t rows = catalog::k_catalog_size;
    // Fatal on mismatch, because the checks below index up to rows + 2.
    ASSERT_EQ(tools.size(), rows + 3);
    for (std::size_t i = 0; i < catalog::k_catalog_size; ++i) {
        EXPECT_EQ(tools[i].name, catalog::k_catalog_order[i]);
        EXPECT_TRUE(tools[i].category) << tools[i].name;
    }
    EXPECT_EQ(tools[0].name, "get_issues");
    EXPECT_EQ(tools[rows].name, "list_contexts");
    EXPECT_EQ(tools[rows + 1].name, "use_context");
    EXPECT_EQ(tools[rows + 2].name, "get_current_context");
    for (std::size_t i = rows; i < tools.size(); ++i)
        EXPECT_FALSE(tools[i].category) << tools[i].name;
    // The compaction tool can be called through a pipeline session, but it must not show up in
    // this list.
    for (const auto& tool : tools)
        EXPECT_NE(tool.name, "compact_pipeline_cache");
}

TEST(LocalTools, CatalogueSchemasEndWithObjectType) {
    auto tools = context_tool_definitions();
    auto catalogue = catalog::base_tool_definitions();
    // Pairs row i of the catalogue with tools[i], which relies on the catalogue rows coming first
    // and in the same order.
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const auto& own = catalogue[i].input_schema;
        const Value& schema = tools[i].input_schema;
        // Expected member order is properties, required, type. A tool with no required arguments
        // has just properties and type, not an empty required array.
        std::vector<std::string> expected = {"properties"};
        if (!own.required.empty())
            expected.push_back("required");
        expected.push_back("type");
        EXPECT_EQ(member_names(schema), expected) << tools[i].name;
        EXPECT_EQ(*schema.find("type"), Value("object")) << tools[i].name;
        std::vector<std::string> properties;
        for (const auto& [name, property] : own.properties)
            properties.push_back(name);
        EXPECT_EQ(member_names(*schema.find("properties")), properties) << tools[i].name;
        if (!own.required.empty()) {
            // Built as a JSON array so that the order of the required names is compared too.
            codec::json::Array required;
            for (const auto& name : own.required)
                required.emplace_back(name);
            EXPECT_EQ(*schema.find("required"), Value(required)) << tools[i].name;
        }
        EXPECT_EQ(tools[i].description, catalogue[i].description);
        EXPECT_EQ(tools[i].category, catalogue[i].category);
    }
}

TEST(LocalTools, ContextToolsExactly) {
    auto tools = context_tool_definitions();
    struct Case {
        std::string_view name;
        std::string_view description;
        std::string_view schema;
    };
    const Case cases[] = {
        {"list_contexts", "List configured contexts and indicate the active context.",
         R"({"type":"object","properties":{}})"},
        {"use_context", "Switch active context at runtime.",
         R"({"type":"object","required":["name"],"properties":{"name":{"type":"string"}}})"},
        {"get_current_context", "Get current active context name.",
         R"({"type":"object","properties":{}})"},
    };
    for (const auto& c : cases) {
        const ToolDefinition& tool = find(tools, c.name);
        EXPECT_EQ(tool.description, c.description);
        // Compares the serialised text, so member order counts. These schemas begin with type,
        // while the catalogue's end with it.
        EXPECT_EQ(codec::json::write(tool.input_schema), c.schema);
    }
}

// The routing table sees the same names in the same order either way; the schemas are there as
// soon as one name is also an upstream server's, whichever.
TEST(LocalTools, RoutingDefinitionsCarrySchemasOnlyWhenANameIsAlsoUpstream) {
    const auto full = context_tool_definitions();
    // Three cases: no shared name, a name that is not a context tool, and a context tool.
    for (const std::string_view shared : {"", "get_issue", "use_context"}) {
        // The emptiness test makes the predicate false for every name in the first case.
        const auto tools = routing_tool_definitions(
            [shared](std::string_view name) { return !shared.empty() && name == shared; });
        ASSERT_EQ(tools.size(), full.size()) << shared;
        for (std::size_t i = 0; i < full.size(); ++i) {
            EXPECT_EQ(tools[i].name, full[i].name) << shared;
            EXPECT_EQ(tools[i].category, full[i].category) << shared;
            // One shared name is enough to bring the schemas of all tools, not just that tool's.
            if (shared.empty())
                EXPECT_TRUE(tools[i].input_schema.is_null()) << tools[i].name;
            else
                EXPECT_EQ(tools[i].input_schema, full[i].input_schema) << tools[i].name;
        }
    }
}

} // namespace local_tools_test

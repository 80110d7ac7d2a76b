// The catalogue model: schema builders, the JSON form of schemas, category names and the context
// tools.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "catalog/context_tools.hpp"
#include "catalog/model.hpp"
#include "catalog/schema_json.hpp"
#include "codec/json.hpp"

namespace tavrel::catalog {
namespace model_test {
namespace {

namespace json = codec::json;

// Pins down how tool definitions are built and how they turn into JSON. The builder tests look at
// the fields of a schema and then at its text, the JSON tests fix key order, number format and
// omitted keys, and the last two groups check the category names and the context tools. Two
// helpers carry the comparisons: `schema_text` writes a whole input schema as it is listed,
// `property_text` a single property. Since both give compact text, a change of key order fails
// just as a change of value does.
std::string schema_text(const ToolInputSchema& schema) {
    return json::write(listed_input_schema(schema));
}

// Writes one property outside any schema, so the expected text starts at the property's own `type`
// and is not affected by the object type that listing appends.
std::string property_text(const PropertySchema& property) {
    return json::write(json::Value(property_schema_to_json(property)));
}

// --- builders ----------------------------------------------------------------------------------

TEST(SchemaBuilders, AddingAPropertyTwiceKeepsTheSecondInItsPlace) {
    // The names go in as a, b, a. The third call overwrites the value stored under the first `a`
    // and leaves its position alone, so the result is a, b and not b, a.
    ToolInputSchema schema;
    schema_add_property(schema, "a", schema_plain_property("string", "first"));
    schema_add_property(schema, "b", schema_plain_property("string", "b"));
    schema_add_property(schema, "a", schema_plain_property("integer", "second"));
    // Fatal, because the lines below index the vector.
    ASSERT_EQ(schema.properties.size(), 2u);
    EXPECT_EQ(schema.properties[0].first, "a");
    // Type and description both come from the later call: the property is replaced as a whole, not
    // merged.
    EXPECT_EQ(schema.properties[0].second.type, "integer");
    EXPECT_EQ(schema.properties[0].second.description, "second");
}

TEST(SchemaBuilders, RequiredNamesKeepTheOrderOfFirstAddition) {
    ToolInputSchema schema;
    schema_add_required(schema, "key");
    schema_add_required(schema, "body");
    schema_add_required(schema, "key");
    // The repeated `key` is ignored, neither listed twice nor moved behind `body`.
    EXPECT_EQ(schema.required, (std::vector<std::string>{"key", "body"}));
}

TEST(SchemaBuilders, EnumPropertyIsAMarkedStringAndNothingElse) {
    const PropertySchema p = schema_enum_property({"asc", "desc"}, "Sort order (default: desc)");
    EXPECT_EQ(p.type, "string");
    // `enum_values` is optional, and comparing it with a plain vector also fails when it is unset.
    EXPECT_EQ(p.enum_values, (std::vector<std::string>{"asc", "desc"}));
    // Holds only if the mark is set and true; an unset mark is not equal to true.
    EXPECT_EQ(p.x_enriched, true);
    // Tests whether the fields are set, not what they hold, so even a minimum of 0 would fail
    // here.
    EXPECT_FALSE(p.minimum || p.maximum || p.default_value || p.items);
    EXPECT_EQ(property_text(p), R"~({"type":"string","description":"Sort order (default: desc)",)~"
                                R"~("enum":["asc","desc"],"x-enriched":true})~");
}

TEST(SchemaBuilders, ArrayPropertyHoldsItsItemsAndNoMark) {
    const PropertySchema p =
        schema_array_property(schema_plain_property("string", "label"), "Filter by label names");
    EXPECT_EQ(p.type, "array");
    // Unset, so the text below has no `x-enriched` key instead of one that says false.
    EXPECT_FALSE(p.x_enriched);
    // Must stop the test when there are no items, since the next line dereferences them.
    ASSERT_TRUE(p.items);
    EXPECT_EQ(p.items->type, "string");
    EXPECT_EQ(property_text(p), R"~({"type":"array","description":"Filter by label names",)~"
                                R"~("items":{"type":"string","description":"label"}})~");
}

TEST(SchemaBuilders, ChunkIsAnIntegerFromOne) {
    // `chunk` takes no arguments: its name, wording and lower bound are fixed by the builder,
    // which keeps them the same for the tools that use it.
    const BaseToolDefinition tool =
        ToolBuilder("t", "d", ToolCategory::IssueTracker).string("key", "k").chunk().build();
    ASSERT_EQ(tool.input_schema.properties.size(), 2u);
    // Properties appear in the order of the builder calls, so `chunk` follows `key`.
    EXPECT_EQ(tool.input_schema.properties[1].first, "chunk");
    EXPECT_EQ(property_text(tool.input_schema.properties[1].second),
              R"~({"type":"integer","description":"1-based chunk of a trimmed list, as the page )~"
              R"~(index of an earlier answer names it","minimum":1.0})~");
}

// --- JSON form ---------------------------------------------------------------------------------

TEST(SchemaJson, PropertyForms) {
    struct Case {
        const char* what;
        PropertySchema property;
        const char* expected;
    };
    // Only the type is set by hand, to show that a missing description drops the key instead of
    // writing an empty string or null.
    PropertySchema no_description;
    no_description.type = "boolean";
    PropertySchema with_default = schema_plain_property("integer", "n");
    // The default is a JSON value and keeps its own number form, so it is written as 20, whereas a
    // bound of 20 would come out as 20.0.
    with_default.default_value = json::Value(20);
    // A bound that is set but not finite keeps its key and is written as null, because JSON has no
    // NaN or infinity; an unset bound has no key. The non-ASCII row uses an ordinary literal since
    // raw strings do not process `\x` escapes. The space after `\x94` also ends the escape: a `b`
    // directly behind it would be read as another hex digit.
    const Case cases[] = {
        {"bounds as floats",
         schema_plain_property("integer", "Maximum number of results (default: 20)", 1.0, 100.0),
         R"~({"type":"integer","description":"Maximum number of results (default: 20)","minimum":1.0,"maximum":100.0})~"},
        {"minimum only", schema_plain_property("integer", "Skip", 0.0),
         R"~({"type":"integer","description":"Skip","minimum":0.0})~"},
        {"maximum only", schema_plain_property("integer", "Max", std::nullopt, 0.5),
         R"~({"type":"integer","description":"Max","maximum":0.5})~"},
        {"non-finite bounds",
         schema_plain_property("integer", "x", std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()),
         R"~({"type":"integer","description":"x","minimum":null,"maximum":null})~"},
        {"no description", no_description, R"~({"type":"boolean"})~"},
        {"default kept as given", with_default,
         R"~({"type":"integer","description":"n","default":20})~"},
        {"non-ASCII stays raw", schema_plain_property("boolean", "a — b"),
         "{\"type\":\"boolean\",\"description\":\"a \xE2\x80\x94 b\"}"},
        {"quotes escaped", schema_plain_property("string", "e.g., \"PROJ\""),
         R"~({"type":"string","description":"e.g., \"PROJ\""})~"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(property_text(c.property), c.expected) << c.what;
    }
}

TEST(SchemaJson, EmptySchemaHasPropertiesAndTypeOnly) {
    // Shows the two stages apart: the conversion writes `properties` even when empty and leaves
    // out an empty `required`, and only the listed form adds the type.
    EXPECT_EQ(json::write(tool_input_schema_to_json(ToolInputSchema{})), R"~({"properties":{}})~");
    EXPECT_EQ(schema_text(ToolInputSchema{}), R"~({"properties":{},"type":"object"})~");
}

TEST(SchemaJson, RequiredComesBeforeTheAppendedType) {
    ToolInputSchema schema;
    schema_add_property(schema, "key", schema_plain_property("string", "Issue key"));
    schema_add_property(schema, "body", schema_plain_property("string", "Comment text"));
    schema_add_required(schema, "key");
    schema_add_required(schema, "body");
    // Properties are in insertion order, then comes `required`, and the type is last because it is
    // appended to the finished object.
    EXPECT_EQ(schema_text(schema),
              R"~({"properties":{"key":{"type":"string","description":"Issue key"},)~"
              R"~("body":{"type":"string","description":"Comment text"}},)~"
              R"~("required":["key","body"],"type":"object"})~");
}

TEST(SchemaJson, AnExistingTypeIsKeptWhereItIs) {
    // An object that already has a type, and in first place, so the test would notice it being
    // overwritten, moved or duplicated.
    json::Value schema = json::Object{{"type", "array"}, {"properties", json::Object{}}};
    append_object_type(schema);
    EXPECT_EQ(json::write(schema), R"~({"type":"array","properties":{}})~");
    // Anything other than an object has no keys to add to and is left as it was.
    json::Value not_object = json::Array{};
    append_object_type(not_object);
    EXPECT_EQ(json::write(not_object), "[]");
}

// --- categories ----------------------------------------------------------------------

TEST(ToolCategories, NamesInDeclarationOrder) {
    const std::pair<const char*, const char*> expected[] = {
        {"Issue Tracker", "issue_tracker"},
        {"Git Repository", "git_repository"},
        {"Epics", "epics"},
        {"Releases", "releases"},
        {"Meeting Notes", "meeting_notes"},
        {"Messenger", "messenger"},
        {"Jira Structure", "jira_structure"},
    };
    // The loop takes its bound from `k_tool_categories` but also indexes `expected`, so the sizes
    // must agree before it starts. A new category needs a row here.
    ASSERT_EQ(std::size(expected), k_tool_categories.size());
    for (std::size_t i = 0; i < k_tool_categories.size(); ++i) {
        EXPECT_EQ(category_display_name(k_tool_categories[i]), expected[i].first);
        EXPECT_EQ(category_snake_name(k_tool_categories[i]), expected[i].second);
        // The numeric value of a category equals its position in the array, for instance 2 for
        // Epics. That requires enumerators numbered from zero without gaps and an array in the
        // same order.
        EXPECT_EQ(static_cast<std::size_t>(k_tool_categories[i]), i);
    }
}

// --- context tools -----------------------------------------------------------------------------

TEST(ContextTools, FourToolsInOrderWithTheirSchemas) {
    const auto tools = always_on_tool_definitions();
    // Guards the loop below, which runs to `tools.size()` and indexes the four expected rows.
    ASSERT_EQ(tools.size(), 4u);
    const struct {
        const char* name;
        const char* description;
        const char* schema;
    } expected[] = {
        {"list_contexts", "List configured contexts and indicate the active context.",
         R"~({"properties":{},"type":"object"})~"},
        {"use_context", "Switch active context at runtime.",
         R"~({"properties":{"name":{"type":"string","description":"Context name to activate"}},)~"
         R"~("required":["name"],"type":"object"})~"},
        {"get_current_context", "Get current active context name.",
         R"~({"properties":{},"type":"object"})~"},
        // Listed, so that an agent that calls only listed tools can follow a reference's advice
        // to call it.
        {"compact_pipeline_cache",
         "Forget which answers this session was sent, so that a call whose answer came back as a "
         "reference to an earlier one is answered in full when repeated, and calls refused as "
         "fruitless repeats run again.",
         R"~({"properties":{},"type":"object"})~"},
    };
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(tools[i].name, expected[i].name);
        EXPECT_EQ(tools[i].description, expected[i].description);
        // A tool without arguments still lists an empty `properties` object; of the four, only
        // use_context takes an argument.
        EXPECT_EQ(schema_text(tools[i].input_schema), expected[i].schema);
    }
}

TEST(ContextTools, ServerAnsweredNamesAreKnownNames) {
    for (const char* name :
         {"list_contexts", "use_context", "get_current_context", "compact_pipeline_cache"}) {
        // The two lookups have to agree: a name the server answers itself must also count as a
        // builtin name.
        EXPECT_TRUE(is_server_answered_tool(name)) << name;
        EXPECT_TRUE(is_builtin_tool_name(name)) << name;
    }
    EXPECT_FALSE(is_server_answered_tool("get_issues"));
    // Names are matched with their case, so a capital letter makes it a different tool.
    EXPECT_FALSE(is_server_answered_tool("List_contexts"));
}

} // namespace
} // namespace model_test
} // namespace tavrel::catalog

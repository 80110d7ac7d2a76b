// Schema properties: absent parts left out, floats kept as floats, nesting in the same order.
#include "core/schema_property.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace schema_property_test {
namespace {

using namespace tavrel::core;
namespace json = tavrel::codec::json;

// Builds SchemaProperty values by hand, serializes them and compares the exact JSON text, so a
// change in member names, order or number format fails a comparison. typed gives a property with
// nothing but its type set, the tests add further members, and written turns the result into text.
// The first test sets at most two further parts per case, the second sets them all.
SchemaProperty typed(const char* type) {
    SchemaProperty p;
    p.type = type;
    return p;
}

std::string written(const SchemaProperty& p) {
    return json::write(json::Value(serialize_schema_property(p)));
}

TEST(SchemaProperty, Cases) {
    SchemaProperty only_type = typed("string");
    SchemaProperty limits = typed("integer");
    // Zero is a set value and must not be taken for an absent one; it is written 0.0 even for an
    // integer type.
    limits.minimum = 0;
    SchemaProperty empty_enum = typed("string");
    // A list that is set but empty is still written, as "enum":[].
    empty_enum.enum_values = std::vector<std::string>{};
    SchemaProperty flag_false = typed("boolean");
    flag_false.x_enriched = false;
    SchemaProperty infinite = typed("number");
    // JSON has no number for infinity or NaN, so both limits come out as null; being set, they are
    // not left out.
    infinite.minimum = std::numeric_limits<double>::infinity();
    infinite.maximum = std::numeric_limits<double>::quiet_NaN();
    SchemaProperty with_default = typed("object");
    with_default.default_value =
        json::Value(json::Object{{"b", 1}, {"a", json::Array{"x", nullptr}}});
    SchemaProperty null_default = typed("string");
    // The member is set and holds a JSON null, so "default":null is written.
    null_default.default_value = json::Value(nullptr);

    struct Case {
        const char* name;
        SchemaProperty property;
        const char* expected;
    };
    const Case cases[] = {
        {"only a type", only_type, R"({"type":"string"})"},
        {"minimum 0 and no maximum", limits, R"({"type":"integer","minimum":0.0})"},
        {"empty list of values", empty_enum, R"({"type":"string","enum":[]})"},
        {"flag present and false", flag_false, R"({"type":"boolean","x-enriched":false})"},
        {"non-finite limits", infinite, R"({"type":"number","minimum":null,"maximum":null})"},
        {"default copied whole", with_default,
         R"({"type":"object","default":{"b":1,"a":["x",null]}})"},
        {"default holding null", null_default, R"({"type":"string","default":null})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(c.property), c.expected) << c.name;
}

TEST(SchemaProperty, AllPartsInOrderAndNestedItems) {
    SchemaProperty element = typed("string");
    element.enum_values = std::vector<std::string>{"open", "closed"};
    element.x_enriched = true;
    SchemaProperty p = typed("array");
    p.description = "States";
    p.enum_values = std::vector<std::string>{"x"};
    p.default_value = json::Value(json::Array{});
    p.minimum = 1;
    p.maximum = 100;
    p.items = std::make_shared<const SchemaProperty>(element);
    p.x_enriched = true;
    EXPECT_EQ(
        written(p),
        R"({"type":"array","description":"States","enum":["x"],"default":[],"minimum":1.0,)"
        R"("maximum":100.0,"items":{"type":"string","enum":["open","closed"],"x-enriched":true},)"
        R"("x-enriched":true})");
    // Looks at the value before it becomes text: the 1 assigned above must already be a Float
    // there.
    EXPECT_EQ(serialize_schema_property(p).find("minimum")->kind(), json::Kind::Float);
}

} // namespace
} // namespace schema_property_test

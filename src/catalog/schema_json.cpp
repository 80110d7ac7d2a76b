// Typed input schemas written as the JSON objects of tools/list.
#include "catalog/schema_json.hpp"

#include "answer/format_options.hpp"

namespace tavrel::catalog {

namespace json = codec::json;

// Builds a tools/list entry from the inside out: each property becomes an object, the properties
// and required names form a schema, and the object type is added to it. write_listed_tool then
// joins that schema with the annotations and the metadata and writes the text. No state is shared
// between calls; append_object_type alone changes its argument in place.
json::Object property_schema_to_json(const PropertySchema& property) {
    return core::serialize_schema_property(property);
}

json::Value tool_input_schema_to_json(const ToolInputSchema& schema) {
    json::Object properties;
    properties.reserve(schema.properties.size());
    for (const auto& [name, property] : schema.properties) {
        properties.append(name, property_schema_to_json(property));
    }
    json::Object out;
    out.append("properties", std::move(properties));
    // An empty list leaves the key out, so a schema without properties or required names gives
    // {"properties":{}}.
    if (!schema.required.empty()) {
        json::Array required;
        required.reserve(schema.required.size());
        for (const auto& name : schema.required)
            required.emplace_back(name);
        out.append("required", std::move(required));
    }
    return out;
}

// A value that is not an object stays as it is, and an existing "type" is kept, so a second call
// adds nothing.
void append_object_type(json::Value& schema) {
    if (schema.is_object() && !schema.as_object().contains("type")) {
        schema.as_object().append("type", "object");
    }
}

// A parameter that is itself called "type" sits inside "properties", so it does not stop the outer
// "type" from being appended.
json::Value listed_input_schema(const ToolInputSchema& schema) {
    json::Value out = tool_input_schema_to_json(schema);
    append_object_type(out);
    return out;
}

json::Value annotations_to_json(const ToolAnnotations& annotations) {
    return json::Object{{"title", annotations.title},
                        {"readOnlyHint", annotations.read_only},
                        {"destructiveHint", annotations.destructive},
                        {"idempotentHint", annotations.idempotent},
                        {"openWorldHint", annotations.open_world}};
}

json::Value tool_meta_json() {
    return json::Object{{"anthropic/maxResultSizeChars", answer::k_default_budget_chars}};
}

std::string write_listed_tool(const BaseToolDefinition& tool) {
    return json::write(json::Object{{"name", tool.name},
                                    {"description", tool.description},
                                    {"inputSchema", listed_input_schema(tool.input_schema)},
                                    {"annotations", annotations_to_json(tool.annotations)},
                                    {"_meta", tool_meta_json()}});
}

} // namespace tavrel::catalog

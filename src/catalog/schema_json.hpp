// The JSON form of the built-in tools' typed input schemas, as tools/list sends them.
#pragma once

#include <string>

#include "catalog/model.hpp"
#include "codec/json.hpp"

namespace tavrel::catalog {

// {"properties":{...}} then "required" when the list is non-empty. Bounds are floats ("1.0"),
// non-finite ones null.
[[nodiscard]] codec::json::Value tool_input_schema_to_json(const ToolInputSchema& schema);
// "type", then the present parts: "description", "enum", "default", "minimum", "maximum",
// "items", "x-enriched".
[[nodiscard]] codec::json::Object property_schema_to_json(const PropertySchema& property);

// The `inputSchema` of tools/list: the JSON form with "type": "object" appended last when the
// object has no "type" of its own.
[[nodiscard]] codec::json::Value listed_input_schema(const ToolInputSchema& schema);
void append_object_type(codec::json::Value& schema);

// The `annotations` of tools/list: {"title", "readOnlyHint", "destructiveHint", "idempotentHint",
// "openWorldHint"}.
[[nodiscard]] codec::json::Value annotations_to_json(const ToolAnnotations& annotations);

// The `_meta` of every tool the server answers itself: {"anthropic/maxResultSizeChars": N}, N the
// most bytes an answer of the server holds, so never fewer than its characters. Claude Code shows
// the model a result longer than 50,000 characters only as a 2 KB preview of a file it wrote,
// unless the tool declares a larger size this way: the end of a job log, where its failure is,
// would be out of sight.
[[nodiscard]] codec::json::Value tool_meta_json();

// One catalogue tool as tools/list lists it, compact: {"name", "description", "inputSchema",
// "annotations", "_meta"}.
[[nodiscard]] std::string write_listed_tool(const BaseToolDefinition& tool);

} // namespace tavrel::catalog

// The MCP records inside JSON-RPC params and results: initialize data, tool lists, tool results.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "catalog/model.hpp"
#include "codec/json.hpp"
#include "mcp/jsonrpc.hpp"

namespace tavrel::mcp {

// ---------------------------------------------------------------------------------------------
// initialize

struct ClientInfo {
    std::string name;
    std::string version;
};

struct RootsCapability {
    bool list_changed = false;
};

// Only whether the client offered it; its members are not read.
struct SamplingCapability {};

struct ClientCapabilities {
    std::optional<RootsCapability> roots;
    std::optional<SamplingCapability> sampling;
};

struct InitializeParams {
    std::string protocol_version;
    ClientCapabilities capabilities;
    ClientInfo client_info;
};

// The `params` of an initialize request.
ReadResult<InitializeParams> read_initialize_params(const codec::json::Value& params);

// ---------------------------------------------------------------------------------------------
// tools/list

// One tool as tools/list shows it: written as name, description, inputSchema in this order, then
// annotations and _meta when there are any. `category` is set only on definitions built from the
// catalogue and is never read or written.
struct ToolDefinition {
    std::string name;
    // A tool read without one (MCP makes it optional) has it empty.
    std::string description;
    // Held exactly as built or received, whatever its JSON type.
    codec::json::Value input_schema;
    std::optional<catalog::ToolCategory> category;
    // What the tool lets an agent assume (readOnlyHint and the rest): the catalogue's for the
    // server's own tools, an upstream tool's as its server sent them. Read only from the object
    // form, whose other members are ignored as before.
    std::optional<codec::json::Value> annotations = std::nullopt;
    // What the host may know of the tool beyond MCP itself (the most characters of a result it
    // passes whole): the catalogue's tool_meta_json for the server's own tools, an upstream
    // tool's object as its server sent it. Read, like the annotations, from the object form only.
    std::optional<codec::json::Value> meta = std::nullopt;
};

// One element of a tools/list `tools` array.
ReadResult<ToolDefinition> read_tool_definition(const codec::json::Value& value);
codec::json::Value to_json(const ToolDefinition& tool);
// {"tools":[...]} in list order.
codec::json::Value tools_list_result(std::vector<ToolDefinition> tools);

// The `tools` array of an upstream tools/list result, each element read on its own: a tool that
// does not read, or whose inputSchema is no object schema (an object whose "type", when given,
// is "object", whose "properties", when given, map names to objects, and whose "required", when
// given, lists strings), is left out with a WARN (target tavrel_mcp::proxy) so that it cannot
// break the whole list. An object schema without "type" gets "type":"object", as the server's
// own tools do. Fails only when `tools` is no array.
// `server` names the upstream server in the warnings when given.
ReadResult<std::vector<ToolDefinition>> read_tool_list(const codec::json::Value& tools,
                                                       std::string_view server = {});
// The same from a list that is let go: each tool's schema, annotations and _meta are moved into
// its definition, not copied.
ReadResult<std::vector<ToolDefinition>> read_tool_list(codec::json::Value&& tools,
                                                       std::string_view server = {});

// ---------------------------------------------------------------------------------------------
// tools/call

// A text item: the kind the server reads (the session pipeline passes its text).
struct TextContent {
    std::string text;
    // The item's other members (annotations, _meta), in their order.
    codec::json::Object extra = {};
    friend bool operator==(const TextContent&, const TextContent&) = default;
};

// An item of any other kind (image, audio, resource_link, an embedded resource, kinds still to
// come), held whole as it was received, "type" in its place, and written back unchanged.
struct OtherContent {
    codec::json::Object item;
    friend bool operator==(const OtherContent&, const OtherContent&) = default;
};

// A content item, tagged by its member "type".
struct ToolResultContent {
    std::variant<TextContent, OtherContent> value;

    [[nodiscard]] static ToolResultContent text_item(std::string text) {
        return ToolResultContent{TextContent{std::move(text)}};
    }
    [[nodiscard]] bool is_text() const { return std::holds_alternative<TextContent>(value); }
    // The text of a text item (is_text()).
    [[nodiscard]] const std::string& text() const { return std::get<TextContent>(value).text; }

    friend bool operator==(const ToolResultContent&, const ToolResultContent&) = default;
};

struct ToolCallResult {
    std::vector<ToolResultContent> content;
    // Not set, false or true; written only when set.
    std::optional<bool> is_error;
    // The result as a JSON value, for the servers that send one beside the content: its JSON
    // text, kept as it came (never built: a server's dense data costs its bytes) and written
    // last, only when present.
    std::optional<std::string> structured_content;

    // One text item, is_error not set.
    [[nodiscard]] static ToolCallResult text(std::string text);
    // One text item, is_error true: a failure shown to the agent as a result.
    [[nodiscard]] static ToolCallResult error(std::string text);

    friend bool operator==(const ToolCallResult&, const ToolCallResult&) = default;
};

// {"content":[{"type":"text","text":"..."}],"isError":true}, isError only when set, then
// structuredContent when there is one.
codec::json::Value serialize_tool_call_result(ToolCallResult result);
codec::json::Value to_json(const ToolCallResult& result);
// The same as compact JSON text, json::write(to_json(result)) to the byte, written into room of
// its exact length, each text let go once it is written: a long answer is held at most twice,
// as it was and as it is written, and never while the written text grows.
[[nodiscard]] std::string write_tool_call_result(ToolCallResult result);
// JSON text with every credential this process holds masked (log::mask_held_secrets), in one
// pass over the text; still JSON text whatever the credential holds (one with a quotation mark
// or a reverse solidus masked as written might cut the text's own escapes: then each string of
// the value is masked as what it reads).
[[nodiscard]] std::string without_held_secrets_in_json(std::string text);
// Every text of the value, member names included, with the credentials this process holds
// masked (log::mask_held_secrets), in place: a server may echo the key it was sent in any text it
// answers.
void mask_held_secrets_in(codec::json::Value& value);
// The `result` of a tools/call response.
ReadResult<ToolCallResult> read_tool_call_result(const codec::json::Value& result);
// The same from a result that is let go: the items' texts, the items of other kinds and the
// structured content are moved into the record, not copied.
ReadResult<ToolCallResult> read_tool_call_result(codec::json::Value&& result);
// The same from a result read as an upstream server's message is (take_server_message), whose
// structuredContent is kept as its text: that text becomes the record's as it is.
ReadResult<ToolCallResult> read_passed_tool_call_result(codec::json::Value&& result);
// The `content` array of a tools/call result.
ReadResult<std::vector<ToolResultContent>> read_content_list(const codec::json::Value& content);

// The `params` of a tools/call request: an object with `name` and `arguments`, or an array of
// exactly those two. Arguments may be any JSON value; null counts as absent. They are held as
// the JSON text the client wrote, checked and nothing of it built: an upstream server is sent
// that text, and a tool of this process builds of it only what it reads.
class CallArguments {
  public:
    CallArguments() = default;
    CallArguments(std::nullopt_t) {}
    // Arguments made in code, held as their compact text; null is none.
    CallArguments(const codec::json::Value& built);
    CallArguments(const std::optional<codec::json::Value>& built);
    // The JSON text as written ("null" is none).
    [[nodiscard]] static CallArguments written(std::string text);

    // Empty when there are none.
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] bool empty() const { return m_text.empty(); }

  private:
    std::string m_text;
};

struct ToolCallParams {
    std::string name;
    CallArguments arguments;
};
// Absent params fail with "Missing params", unreadable ones with the reader's reason. Built
// arguments are written as their compact text.
ReadResult<ToolCallParams> read_tool_call_params(std::optional<codec::json::Value>&& params);
// What of a tools/call's params text is built: the arguments kept as their text
// (codec::json::ReadShape::Form::Text), the name built, nothing else. Params built so are read by
// read_tool_call_params_built_so.
[[nodiscard]] const codec::json::ReadShape& tool_call_params_shape();
ReadResult<ToolCallParams>
read_tool_call_params_built_so(std::optional<codec::json::Value>&& params);

} // namespace tavrel::mcp

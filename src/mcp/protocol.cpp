// Reading and writing the MCP records through the record framework.
#include "mcp/protocol.hpp"

#include <cstdint>
#include <utility>

#include "codec/record.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "log/targets.hpp"
#include "mcp/read_value.hpp"

namespace tavrel::mcp {

namespace json = codec::json;

constexpr auto record_of(codec::Tag<ClientInfo>) {
    return codec::record<ClientInfo>("ClientInfo", codec::field("name", &ClientInfo::name),
                                     codec::field("version", &ClientInfo::version));
}

constexpr auto record_of(codec::Tag<RootsCapability>) {
    return codec::record<RootsCapability>(
        "RootsCapability", codec::field("listChanged", &RootsCapability::list_changed).defaulted());
}

constexpr auto record_of(codec::Tag<SamplingCapability>) {
    return codec::record<SamplingCapability>("SamplingCapability");
}

constexpr auto record_of(codec::Tag<ClientCapabilities>) {
    return codec::record<ClientCapabilities>(
        "ClientCapabilities",
        codec::field("roots", &ClientCapabilities::roots).defaulted().omit_when_absent(),
        codec::field("sampling", &ClientCapabilities::sampling).defaulted().omit_when_absent());
}

constexpr auto record_of(codec::Tag<InitializeParams>) {
    return codec::record<InitializeParams>(
        "InitializeParams", codec::field("protocolVersion", &InitializeParams::protocol_version),
        codec::field("capabilities", &InitializeParams::capabilities),
        codec::field("clientInfo", &InitializeParams::client_info));
}

// Upstream servers may leave the description out (MCP has it optional): such a tool still reads.
constexpr auto record_of(codec::Tag<ToolDefinition>) {
    return codec::record<ToolDefinition>(
        "ToolDefinition", codec::field("name", &ToolDefinition::name),
        codec::field("description", &ToolDefinition::description).defaulted(),
        codec::field("inputSchema", &ToolDefinition::input_schema));
}

constexpr auto record_of(codec::Tag<TextContent>) {
    return codec::record<TextContent>("ToolResultContent::Text",
                                      codec::field("text", &TextContent::text))
        .as_variant();
}

} // namespace tavrel::mcp

namespace tavrel::mcp::detail {

// A text item as the record framework reads it, with its texts for an item that is not one.
struct TextItem {
    std::variant<TextContent> value;
};

constexpr auto union_of(codec::Tag<TextItem>) {
    return codec::tagged_union<TextItem>("ToolResultContent", "type", &TextItem::value,
                                         codec::alternative<TextContent>("text"));
}

// The one "type" of an item in object form when it names a kind other than text; nothing for a
// text item and for an item the framework must judge (no type, two of them, one not a string).
template <class Src> std::optional<std::string> other_kind(const Src& src) {
    if (src.kind() != codec::SourceKind::Object)
        return std::nullopt;
    std::optional<std::string> kind;
    int types = 0;
    src.each_member([&](std::string_view key, const Src& value) {
        if (key != "type")
            return true;
        ++types;
        if (value.kind() == codec::SourceKind::String)
            kind = std::string(value.get_string());
        return true;
    });
    if (types != 1 || !kind || *kind == "text")
        return std::nullopt;
    return kind;
}

} // namespace tavrel::mcp::detail

namespace tavrel::codec {

// Every kind of item passes: text is read and checked by its record, any other kind is kept whole.
template <> struct Codec<mcp::ToolResultContent> {
    template <class Src> static Decoded<mcp::ToolResultContent> read(const Src& src) {
        if (mcp::detail::other_kind(src))
            return mcp::ToolResultContent{mcp::OtherContent{src.to_json().as_object()}};
        auto read = Codec<mcp::detail::TextItem>::read(src);
        if (!read)
            return tl::unexpected(std::move(read.error()));
        mcp::TextContent text = std::get<mcp::TextContent>(std::move(read->value));
        // Only the other members are copied: the text can be most of an answer's bytes.
        if (src.kind() == SourceKind::Object) {
            src.each_member([&](std::string_view key, const Src& value) {
                if (key != "type" && key != "text")
                    text.extra.append(std::string(key), value.to_json());
                return true;
            });
        }
        return mcp::ToolResultContent{std::move(text)};
    }

    static json::Value write(const mcp::ToolResultContent& content) {
        if (const auto* other = std::get_if<mcp::OtherContent>(&content.value))
            return json::Value(other->item);
        const auto& text = std::get<mcp::TextContent>(content.value);
        json::Value item = Codec<mcp::detail::TextItem>::write(mcp::detail::TextItem{text});
        for (const auto& member : text.extra)
            item.as_object().append(member.key, member.value);
        return item;
    }
};

} // namespace tavrel::codec

namespace tavrel::mcp {

constexpr auto record_of(codec::Tag<ToolCallResult>) {
    return codec::record<ToolCallResult>(
        "ToolCallResult", codec::field("content", &ToolCallResult::content),
        codec::field("isError", &ToolCallResult::is_error).omit_when_absent());
}

namespace {

// The params as their record reads them; the arguments then become their text.
struct ReadToolCallParams {
    std::string name;
    std::optional<json::Value> arguments;
};

constexpr auto record_of(codec::Tag<ReadToolCallParams>) {
    return codec::record<ReadToolCallParams>(
        "ToolCallParams", codec::field("name", &ReadToolCallParams::name),
        codec::field("arguments", &ReadToolCallParams::arguments).omit_when_absent());
}

} // namespace

namespace {

// Whether a schema is one a client accepts in tools/list: "type" "object", "properties" (when
// given) an object of objects, "required" (when given) an array of strings. Clients check the
// whole list strictly, so one such tool passed on would make them refuse every tool.
bool is_object_schema(const json::Value& schema) {
    if (!schema.is_object())
        return false;
    const json::Object& o = schema.as_object();
    if (const json::Value* type = o.find("type");
        type != nullptr && !(type->is_string() && type->as_string() == "object"))
        return false;
    if (const json::Value* properties = o.find("properties"); properties != nullptr) {
        if (!properties->is_object())
            return false;
        for (const auto& m : properties->as_object()) {
            if (!m.value.is_object())
                return false;
        }
    }
    if (const json::Value* required = o.find("required"); required != nullptr) {
        if (!required->is_array())
            return false;
        for (const auto& e : required->as_array()) {
            if (!e.is_string())
                return false;
        }
    }
    return true;
}

// Why a read tool cannot be offered, or nothing when it can (its schema made whole: a missing
// "type" is added, as the server's own tools get it).
std::optional<std::string> admit_schema(json::Value& schema) {
    if (!is_object_schema(schema))
        return std::string("inputSchema is not an object schema");
    if (!schema.as_object().contains("type"))
        schema.as_object().append("type", json::Value("object"));
    return std::nullopt;
}

void warn_left_out(std::string_view server, const json::Value& element, std::size_t index,
                   std::string_view reason) {
    std::string which;
    const json::Value* name = element.find("name");
    if (name != nullptr && name->is_string())
        which = "'" + log::peer_value(name->as_string()) + "'";
    else
        which = "at index " + std::to_string(index);
    std::string message;
    if (!server.empty())
        message.append("Proxy '").append(server).append("': ");
    message.append("leaving out upstream tool ").append(which).append(": ").append(reason);
    log::warn(log::targets::mcp_proxy, message);
}

} // namespace

ReadResult<InitializeParams> read_initialize_params(const json::Value& params) {
    return read_value<InitializeParams>(params);
}

ReadResult<ToolDefinition> read_tool_definition(const json::Value& value) {
    auto tool = read_value<ToolDefinition>(value);
    // Outside the record: its array form holds the first three members only.
    if (tool && value.is_object()) {
        if (const json::Value* annotations = value.find("annotations");
            annotations != nullptr && annotations->is_object())
            tool->annotations = *annotations;
        if (const json::Value* meta = value.find("_meta"); meta != nullptr && meta->is_object())
            tool->meta = *meta;
    }
    return tool;
}

json::Value to_json(const ToolDefinition& tool) {
    json::Value out = codec::to_json(tool);
    if (tool.annotations && out.is_object())
        out.as_object().append("annotations", *tool.annotations);
    if (tool.meta && out.is_object())
        out.as_object().append("_meta", *tool.meta);
    return out;
}

json::Value tools_list_result(std::vector<ToolDefinition> tools) {
    json::Array list;
    list.reserve(tools.size());
    // Each definition goes once it is written: the list is never held twice.
    for (auto& t : tools) {
        list.push_back(to_json(t));
        t = ToolDefinition{};
    }
    json::Object o;
    o.append("tools", json::Value(std::move(list)));
    return json::Value(std::move(o));
}

ReadResult<std::vector<ToolDefinition>> read_tool_list(const json::Value& tools,
                                                       std::string_view server) {
    if (!tools.is_array()) {
        return tl::unexpected(
            codec::invalid_type_message(codec::JsonSource(tools).unexpected(), "a sequence"));
    }
    std::vector<ToolDefinition> out;
    out.reserve(tools.as_array().size());
    std::size_t index = 0;
    for (const auto& element : tools.as_array()) {
        auto tool = read_tool_definition(element);
        if (!tool) {
            warn_left_out(server, element, index, tool.error());
        } else if (auto refusal = admit_schema(tool->input_schema)) {
            warn_left_out(server, element, index, *refusal);
        } else {
            out.push_back(std::move(*tool));
        }
        ++index;
    }
    return out;
}

ReadResult<std::vector<ToolDefinition>> read_tool_list(json::Value&& tools,
                                                       std::string_view server) {
    if (!tools.is_array())
        return read_tool_list(std::as_const(tools), server);
    std::vector<ToolDefinition> out;
    out.reserve(tools.as_array().size());
    std::size_t index = 0;
    for (auto& element : tools.as_array()) {
        // The large parts are taken out before the read, which would copy them, and put into the
        // definition after it; null in the schema's place reads as a schema.
        json::Value* schema = only_member(element, "inputSchema");
        json::Value held_schema;
        if (schema != nullptr)
            held_schema = std::exchange(*schema, json::Value(nullptr));
        // A description is moved, not copied: an empty one reads as its text would.
        json::Value* description = only_member(element, "description");
        std::string held_description;
        if (description != nullptr && description->is_string())
            held_description = std::exchange(description->as_string(), std::string());
        else
            description = nullptr;
        auto tool = read_value<ToolDefinition>(element);
        if (tool && schema != nullptr)
            tool->input_schema = std::move(held_schema);
        if (tool && description != nullptr)
            tool->description = std::move(held_description);
        if (tool && element.is_object()) {
            if (json::Value* annotations = element.as_object().find("annotations");
                annotations != nullptr && annotations->is_object())
                tool->annotations = std::move(*annotations);
            if (json::Value* meta = element.as_object().find("_meta");
                meta != nullptr && meta->is_object())
                tool->meta = std::move(*meta);
        }
        if (!tool) {
            warn_left_out(server, element, index, tool.error());
        } else if (auto refusal = admit_schema(tool->input_schema)) {
            warn_left_out(server, element, index, *refusal);
        } else {
            out.push_back(std::move(*tool));
        }
        // Read, the element goes: the list is not held both as its tree and as definitions.
        element = json::Value();
        ++index;
    }
    return out;
}

ToolCallResult ToolCallResult::text(std::string text) {
    ToolCallResult r;
    r.content.push_back(ToolResultContent::text_item(std::move(text)));
    return r;
}

ToolCallResult ToolCallResult::error(std::string text) {
    // A failure's text may quote what a service sent back, the request's credential among it.
    ToolCallResult r = ToolCallResult::text(log::mask_held_secrets(std::move(text)));
    r.is_error = true;
    return r;
}

json::Value serialize_tool_call_result(ToolCallResult result) {
    return to_json(result);
}

// The structured content is no field of the record: its array form stays the two members.
json::Value to_json(const ToolCallResult& result) {
    json::Value out = codec::to_json(result);
    if (result.structured_content) {
        // Checked when it was read or written from a value: it parses.
        auto structured = json::parse(*result.structured_content);
        out.as_object().append("structuredContent",
                               structured ? std::move(*structured) : json::Value(nullptr));
    }
    return out;
}

namespace {

// A text item's members after its text, as the record's writer appends them.
std::size_t written_extra_size(const json::Object& extra) {
    std::size_t size = 0;
    for (const auto& member : extra)
        size += 4 + json::escaped_size(member.key) + json::written_size(member.value);
    return size;
}

constexpr std::string_view k_content_head = R"({"content":[)";
constexpr std::string_view k_text_head = R"({"type":"text","text":")";
constexpr std::string_view k_is_error = R"(,"isError":)";
constexpr std::string_view k_structured = R"(,"structuredContent":)";

} // namespace

std::string write_tool_call_result(ToolCallResult result) {
    std::size_t size = k_content_head.size() + 2;
    for (std::size_t i = 0; i < result.content.size(); ++i) {
        const ToolResultContent& item = result.content[i];
        size += i == 0 ? 0 : 1;
        if (const auto* other = std::get_if<OtherContent>(&item.value)) {
            size += json::written_size(other->item);
            continue;
        }
        const auto& text = std::get<TextContent>(item.value);
        size +=
            k_text_head.size() + json::escaped_size(text.text) + 2 + written_extra_size(text.extra);
    }
    if (result.is_error)
        size += k_is_error.size() + (*result.is_error ? 4 : 5);
    if (result.structured_content)
        size += k_structured.size() + result.structured_content->size();

    std::string out;
    out.reserve(size);
    out += k_content_head;
    for (std::size_t i = 0; i < result.content.size(); ++i) {
        if (i != 0)
            out += ',';
        ToolResultContent& item = result.content[i];
        if (auto* other = std::get_if<OtherContent>(&item.value)) {
            json::write_to(out, other->item);
            other->item = json::Object{};
            continue;
        }
        auto& text = std::get<TextContent>(item.value);
        out += k_text_head;
        json::write_escaped(out, text.text);
        std::string().swap(text.text);
        out += '"';
        for (const auto& member : text.extra) {
            out += ",\"";
            json::write_escaped(out, member.key);
            out += "\":";
            json::write_to(out, member.value);
        }
        out += '}';
    }
    out += ']';
    if (result.is_error) {
        out += k_is_error;
        out += *result.is_error ? "true" : "false";
    }
    if (result.structured_content) {
        out += k_structured;
        out += *result.structured_content;
        std::string().swap(*result.structured_content);
    }
    out += '}';
    return out;
}

std::string without_held_secrets_in_json(std::string text) {
    const std::vector<log::TextSpan> spans = log::held_secret_spans(text);
    if (spans.empty())
        return text;
    std::string masked = log::with_spans_replaced(text, spans, log::k_secret_marker);
    if (json::parse(masked))
        return masked;
    auto value = json::parse(text);
    if (!value)
        return masked;
    mask_held_secrets_in(*value);
    return json::write(*value);
}

void mask_held_secrets_in(json::Value& value) {
    const auto mask = [](std::string& text) {
        if (!text.empty())
            text = log::mask_held_secrets(std::move(text));
    };
    // An explicit stack: the value is a peer's, nested as deep as it likes.
    std::vector<json::Value*> open{&value};
    while (!open.empty()) {
        json::Value& next = *open.back();
        open.pop_back();
        if (next.is_string()) {
            mask(next.as_string());
        } else if (next.is_array()) {
            for (auto& element : next.as_array())
                open.push_back(&element);
        } else if (next.is_object()) {
            for (auto& member : next.as_object()) {
                mask(member.key);
                open.push_back(&member.value);
            }
        }
    }
}

namespace {

// How a moved result's structuredContent is held: built, or kept as its text by the parse.
enum class Structured : std::uint8_t { Built, Text };

ReadResult<ToolCallResult> read_moved_result(json::Value&& result, Structured structured_form) {
    // The items' texts and the items of other kinds are taken out of the value before the read
    // and put into the record after it: the read copies only what is left, the small members.
    std::vector<std::string> texts;
    json::Array* items = nullptr;
    if (result.is_object()) {
        json::Value* content = result.as_object().find("content");
        if (content != nullptr && content->is_array())
            items = &content->as_array();
    }
    if (items != nullptr) {
        texts.resize(items->size());
        for (std::size_t i = 0; i < items->size(); ++i) {
            json::Value& item = (*items)[i];
            if (!item.is_object())
                continue;
            // Only a plain text item: one "type", "text", and one "text", a string. Anything
            // else is left to the reader as it is, with its error texts.
            int types = 0;
            int text_members = 0;
            bool text_kind = false;
            json::Value* text = nullptr;
            for (auto& member : item.as_object()) {
                if (member.key == "type") {
                    ++types;
                    text_kind = member.value.is_string() && member.value.as_string() == "text";
                } else if (member.key == "text") {
                    ++text_members;
                    text = &member.value;
                }
            }
            if (types == 1 && text_kind && text_members == 1 && text->is_string())
                texts[i] = std::exchange(text->as_string(), {});
        }
    }
    auto read = read_value<ToolCallResult>(result);
    if (!read)
        return read;
    if (items != nullptr) {
        for (std::size_t i = 0; i < read->content.size() && i < items->size(); ++i) {
            if (auto* text = std::get_if<TextContent>(&read->content[i].value)) {
                if (!texts[i].empty())
                    text->text = std::move(texts[i]);
            } else {
                std::get<OtherContent>(read->content[i].value).item =
                    std::move((*items)[i].as_object());
            }
        }
    }
    json::Value* structured =
        result.is_object() ? result.as_object().find("structuredContent") : nullptr;
    if (structured == nullptr)
        return read;
    if (structured_form == Structured::Built) {
        if (!structured->is_null())
            read->structured_content = json::write(*structured);
    } else if (structured->is_string() && structured->as_string() != "null") {
        read->structured_content = std::move(structured->as_string());
    }
    return read;
}

} // namespace

ReadResult<ToolCallResult> read_tool_call_result(json::Value&& result) {
    return read_moved_result(std::move(result), Structured::Built);
}

ReadResult<ToolCallResult> read_passed_tool_call_result(json::Value&& result) {
    return read_moved_result(std::move(result), Structured::Text);
}

ReadResult<ToolCallResult> read_tool_call_result(const json::Value& result) {
    auto read = read_value<ToolCallResult>(result);
    if (read && result.is_object()) {
        if (const json::Value* structured = result.find("structuredContent");
            structured && !structured->is_null())
            read->structured_content = json::write(*structured);
    }
    return read;
}

ReadResult<std::vector<ToolResultContent>> read_content_list(const json::Value& content) {
    return read_value<std::vector<ToolResultContent>>(content);
}

namespace {

// The one `arguments` of tool call params, by name or by place; nothing when the reader must
// judge them (named twice, an array of another length), so that its texts stay its own.
json::Value* tool_call_arguments(json::Value& params) {
    if (params.is_array())
        return params.as_array().size() == 2 ? &params.as_array()[1] : nullptr;
    if (!params.is_object())
        return nullptr;
    json::Value* arguments = nullptr;
    for (auto& member : params.as_object()) {
        if (member.key != "arguments")
            continue;
        if (arguments != nullptr)
            return nullptr;
        arguments = &member.value;
    }
    return arguments;
}

} // namespace

namespace {

const json::ReadShape& whole_value_shape() {
    static const json::ReadShape shape{};
    return shape;
}

const json::ReadShape& kept_text_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Text, {}, nullptr};
    return shape;
}

// By name or by place: in the array form the name is element 0 and the arguments element 1.
constexpr json::ShapeMember k_tool_call_members[] = {{"name", whole_value_shape},
                                                     {"arguments", kept_text_shape}};

// Read as the record reads them; `text` makes the arguments read into their text.
template <class Text>
ReadResult<ToolCallParams> read_params(std::optional<json::Value>&& params, const Text& text) {
    if (!params || params->is_null())
        return tl::unexpected(std::string("Missing params"));
    // Taken out before the read, which would copy them; null in their place reads as absent, as
    // null arguments do.
    json::Value arguments;
    if (json::Value* given = tool_call_arguments(*params))
        arguments = std::exchange(*given, json::Value());
    auto read = read_value<ReadToolCallParams>(*params);
    if (!read)
        return tl::unexpected(std::move(read.error()));
    ToolCallParams call;
    call.name = std::move(read->name);
    if (!arguments.is_null())
        call.arguments = text(std::move(arguments));
    return call;
}

} // namespace

CallArguments::CallArguments(const json::Value& built) {
    if (!built.is_null())
        m_text = json::write(built);
}

CallArguments::CallArguments(const std::optional<json::Value>& built) {
    if (built && !built->is_null())
        m_text = json::write(*built);
}

CallArguments CallArguments::written(std::string text) {
    CallArguments arguments;
    if (text != "null")
        arguments.m_text = std::move(text);
    return arguments;
}

ReadResult<ToolCallParams> read_tool_call_params(std::optional<json::Value>&& params) {
    return read_params(std::move(params),
                       [](json::Value&& arguments) { return CallArguments(arguments); });
}

const json::ReadShape& tool_call_params_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Record, k_tool_call_members, nullptr};
    return shape;
}

ReadResult<ToolCallParams> read_tool_call_params_built_so(std::optional<json::Value>&& params) {
    return read_params(std::move(params), [](json::Value&& arguments) {
        return CallArguments::written(std::move(arguments.as_string()));
    });
}

} // namespace tavrel::mcp

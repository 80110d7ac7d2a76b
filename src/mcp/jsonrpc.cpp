// Reading and writing the JSON-RPC records through the record framework.
#include "mcp/jsonrpc.hpp"

#include <limits>

#include "codec/record.hpp"
#include "codec/utf8.hpp"
#include "log/log.hpp"
#include "mcp/read_value.hpp"

namespace tavrel::codec {

// Untagged: the JSON type alone tells the form, tried as string, 64-bit integer, null.
template <> struct Codec<mcp::RequestId> {
    template <class Src> static Decoded<mcp::RequestId> read(const Src& src) {
        switch (src.kind()) {
        case SourceKind::String:
            return mcp::RequestId(std::string(src.get_string()));
        case SourceKind::UInt:
            if (src.get_uint() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return mcp::RequestId(static_cast<std::int64_t>(src.get_uint()));
            break;
        case SourceKind::Int:
            return mcp::RequestId(src.get_int());
        case SourceKind::Null:
            return mcp::RequestId();
        default:
            break;
        }
        return tl::unexpected(
            decode_error(src, "data did not match any variant of untagged enum RequestId"));
    }
    static json::Value write(const mcp::RequestId& id) {
        switch (id.form()) {
        case mcp::RequestId::Form::String:
            return json::Value(id.as_string());
        case mcp::RequestId::Form::Number:
            return json::Value(static_cast<long long>(id.as_number()));
        case mcp::RequestId::Form::Null:
            break;
        }
        return json::Value(nullptr);
    }
};

} // namespace tavrel::codec

namespace tavrel::mcp {

namespace json = codec::json;

// `params`, `result` and `data` may be left out of the array form too, and null reads as absent.
constexpr auto record_of(codec::Tag<JsonRpcRequest>) {
    return codec::record<JsonRpcRequest>(
        "JsonRpcRequest", codec::field("jsonrpc", &JsonRpcRequest::jsonrpc),
        codec::field("id", &JsonRpcRequest::id), codec::field("method", &JsonRpcRequest::method),
        codec::field("params", &JsonRpcRequest::params).defaulted().omit_when_absent());
}

constexpr auto record_of(codec::Tag<JsonRpcNotification>) {
    return codec::record<JsonRpcNotification>(
        "JsonRpcNotification", codec::field("jsonrpc", &JsonRpcNotification::jsonrpc),
        codec::field("method", &JsonRpcNotification::method),
        codec::field("params", &JsonRpcNotification::params).defaulted().omit_when_absent());
}

constexpr auto record_of(codec::Tag<JsonRpcError>) {
    return codec::record<JsonRpcError>(
        "JsonRpcError", codec::field("code", &JsonRpcError::code),
        codec::field("message", &JsonRpcError::message),
        codec::field("data", &JsonRpcError::data).defaulted().omit_when_absent());
}

constexpr auto record_of(codec::Tag<JsonRpcResponse>) {
    return codec::record<JsonRpcResponse>(
        "JsonRpcResponse", codec::field("jsonrpc", &JsonRpcResponse::jsonrpc),
        codec::field("id", &JsonRpcResponse::id),
        codec::field("result", &JsonRpcResponse::result).defaulted().omit_when_absent(),
        codec::field("error", &JsonRpcResponse::error).defaulted().omit_when_absent());
}

namespace {

template <class T> ReadResult<T> read_text(std::string_view text) {
    auto value = parse_json_text(text);
    if (!value)
        return tl::unexpected(std::move(value.error()));
    return read_value<T>(*value);
}

// True when arrays and objects nest deeper than `limit` levels, the outermost counted.
bool nests_deeper(const json::Value& v, std::size_t limit) {
    if (v.is_array()) {
        if (limit == 0)
            return true;
        for (const auto& e : v.as_array()) {
            if (nests_deeper(e, limit - 1))
                return true;
        }
    } else if (v.is_object()) {
        if (limit == 0)
            return true;
        for (const auto& m : v.as_object()) {
            if (nests_deeper(m.value, limit - 1))
                return true;
        }
    }
    return false;
}

// Held texts may come from anywhere (a provider's body, a file); a peer's JSON reader must never
// see bytes that are not UTF-8, so each bad sequence becomes U+FFFD. Only string contents can
// hold such bytes: every structural character is ASCII.
std::string into_utf8(std::string text) {
    if (codec::utf8::is_valid(text))
        return text;
    return codec::utf8::lossy(text);
}

JsonRpcError make_error(std::int32_t code, std::string_view prefix, std::string_view detail) {
    JsonRpcError e;
    e.code = code;
    e.message.reserve(prefix.size() + detail.size());
    e.message.append(prefix).append(detail);
    return e;
}

} // namespace

RequestId::Form RequestId::form() const {
    switch (m_value.index()) {
    case 1:
        return Form::Number;
    case 2:
        return Form::String;
    default:
        return Form::Null;
    }
}

std::string RequestId::debug() const {
    switch (form()) {
    case Form::Number:
        return "Number(" + std::to_string(as_number()) + ")";
    case Form::String:
        return "String(" + log::debug_quoted(as_string()) + ")";
    case Form::Null:
        break;
    }
    return "Null";
}

JsonRpcError JsonRpcError::parse_error(std::string_view detail) {
    return make_error(k_parse_error, "Parse error: ", detail);
}

JsonRpcError JsonRpcError::invalid_request(std::string_view detail) {
    return make_error(k_invalid_request, "Invalid request: ", detail);
}

JsonRpcError JsonRpcError::method_not_found(std::string_view detail) {
    return make_error(k_method_not_found, "Method not found: ", detail);
}

JsonRpcError JsonRpcError::invalid_params(std::string_view detail) {
    return make_error(k_invalid_params, "Invalid params: ", detail);
}

JsonRpcRequest JsonRpcRequest::create(RequestId id, std::string method,
                                      std::optional<json::Value> params) {
    JsonRpcRequest r;
    r.id = std::move(id);
    r.method = std::move(method);
    // Null and absent params mean the same; keep the written form free of "params":null.
    if (params && !params->is_null())
        r.params = std::move(params);
    return r;
}

JsonRpcResponse JsonRpcResponse::success(RequestId id, json::Value result) {
    JsonRpcResponse r;
    r.id = std::move(id);
    r.result = std::move(result);
    return r;
}

JsonRpcResponse JsonRpcResponse::success_written(RequestId id, std::string result_json) {
    JsonRpcResponse r;
    r.id = std::move(id);
    r.written_result = std::move(result_json);
    return r;
}

JsonRpcResponse JsonRpcResponse::failure(RequestId id, JsonRpcError error) {
    JsonRpcResponse r;
    r.id = std::move(id);
    r.error = std::move(error);
    return r;
}

NotificationKind notification_kind(std::string_view method) {
    if (method == "notifications/initialized" || method == "initialized")
        return NotificationKind::Initialized;
    if (method == "notifications/cancelled")
        return NotificationKind::Cancelled;
    if (method == "notifications/tavrel/compact")
        return NotificationKind::Compact;
    return NotificationKind::Other;
}

ReadResult<RequestId> read_request_id(const json::Value& value) {
    return read_value<RequestId>(value);
}

ReadResult<JsonRpcRequest> read_request(const json::Value& value) {
    return read_value<JsonRpcRequest>(value);
}

ReadResult<JsonRpcNotification> read_notification(const json::Value& value) {
    return read_value<JsonRpcNotification>(value);
}

ReadResult<JsonRpcResponse> read_response(const json::Value& value) {
    return read_value<JsonRpcResponse>(value);
}

ReadResult<JsonRpcError> read_error(const json::Value& value) {
    return read_value<JsonRpcError>(value);
}

ReadResult<json::Value> parse_json_text(std::string_view text) {
    // A lone surrogate escape is the peer's text, not a broken line: it reads as U+FFFD.
    json::ParseOptions options;
    options.lone_surrogates_as_replacement = true;
    auto value = json::parse(text, options);
    if (!value)
        return tl::unexpected(value.error().to_string());
    if (nests_deeper(*value, k_max_nesting))
        return tl::unexpected(std::string("recursion limit exceeded"));
    return std::move(*value);
}

ReadResult<JsonRpcRequest> parse_request(std::string_view text) {
    return read_text<JsonRpcRequest>(text);
}

ReadResult<JsonRpcNotification> parse_notification(std::string_view text) {
    return read_text<JsonRpcNotification>(text);
}

ReadResult<JsonRpcResponse> parse_response(std::string_view text) {
    return read_text<JsonRpcResponse>(text);
}

ReadResult<JsonRpcMessage> parse_message(std::string_view text) {
    auto value = parse_json_text(text);
    if (!value)
        return tl::unexpected(std::move(value.error()));
    auto request = read_value<JsonRpcRequest>(*value);
    if (request)
        return JsonRpcMessage(std::move(*request));
    auto notification = read_value<JsonRpcNotification>(*value);
    if (notification)
        return JsonRpcMessage(std::move(*notification));
    return tl::unexpected(std::move(request.error()));
}

json::Value to_json(const RequestId& id) {
    return codec::to_json(id);
}

json::Value to_json(const JsonRpcError& error) {
    return codec::to_json(error);
}

json::Value to_json(const JsonRpcRequest& request) {
    return codec::to_json(request);
}

json::Value to_json(const JsonRpcResponse& response) {
    return codec::to_json(response);
}

std::string write_json(const JsonRpcRequest& request) {
    return into_utf8(json::write(to_json(request)));
}

std::string written_response_head(const JsonRpcResponse& response) {
    // The record's own order: "jsonrpc", "id", then the result as written.
    JsonRpcResponse head;
    head.jsonrpc = response.jsonrpc;
    head.id = response.id;
    std::string text;
    codec::write_record_to(text, head);
    text.pop_back();
    text += ",\"result\":";
    return text;
}

std::string write_json(const JsonRpcResponse& response) {
    std::string text;
    if (response.written_result) {
        text = written_response_head(response);
        // Room for the line's end too: a long result is not copied again for one byte.
        text.reserve(text.size() + response.written_result->size() + 16);
        text += *response.written_result;
        text += '}';
    } else {
        codec::write_record_to(text, response);
    }
    return into_utf8(std::move(text));
}

} // namespace tavrel::mcp

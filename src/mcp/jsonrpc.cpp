// Reading and writing the JSON-RPC records through the record framework.
#include "mcp/jsonrpc.hpp"

#include <algorithm>
#include <limits>

#include "codec/record.hpp"
#include "codec/utf8.hpp"
#include "log/log.hpp"
#include "mcp/read_value.hpp"

namespace tavrel::codec {

// Untagged: the JSON type alone tells the form, tried as string, 64-bit integer, other number,
// null.
template <> struct Codec<mcp::RequestId> {
    template <class Src> static Decoded<mcp::RequestId> read(const Src& src) {
        switch (src.kind()) {
        case SourceKind::String:
            return mcp::RequestId(std::string(src.get_string()));
        case SourceKind::UInt:
            if (src.get_uint() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return mcp::RequestId(static_cast<std::int64_t>(src.get_uint()));
            return mcp::RequestId::number_text(std::to_string(src.get_uint()));
        case SourceKind::Int:
            return mcp::RequestId(src.get_int());
        case SourceKind::Float: {
            std::string text;
            if constexpr (requires { src.value(); }) {
                const json::FloatNumber& number = src.value().as_float_number();
                if (number.text() != nullptr)
                    text = *number.text();
                else
                    json::write_double(text, number.value());
            } else {
                json::write_double(text, src.get_float());
            }
            return mcp::RequestId::number_text(std::move(text));
        }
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
        case mcp::RequestId::Form::NumberText:
            // Its text was read as a number: it reads again.
            if (auto number = json::parse(id.as_number_text()))
                return std::move(*number);
            break;
        case mcp::RequestId::Form::Null:
            break;
        }
        return json::Value(nullptr);
    }
    // In a written record: the id as it came in.
    static void write_text(std::string& out, const mcp::RequestId& id) {
        if (const std::string* written = id.written())
            out += *written;
        else
            json::write_to(out, write(id));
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

RequestId RequestId::number_text(std::string text) {
    RequestId id;
    id.m_value = NumberText{std::move(text)};
    return id;
}

RequestId RequestId::written_string(std::string text, std::string written) {
    RequestId id(std::move(text));
    id.m_written = std::move(written);
    return id;
}

RequestId::Form RequestId::form() const {
    switch (m_value.index()) {
    case 1:
        return Form::Number;
    case 2:
        return Form::String;
    case 3:
        return Form::NumberText;
    default:
        return Form::Null;
    }
}

const std::string* RequestId::written() const {
    if (is_number_text())
        return &as_number_text();
    if (is_string() && !m_written.empty())
        return &m_written;
    return nullptr;
}

std::string RequestId::debug() const {
    switch (form()) {
    case Form::Number:
        return "Number(" + std::to_string(as_number()) + ")";
    // A peer's id, however long, is shown by its beginning.
    case Form::NumberText:
        return "Number(" + log::peer_value(as_number_text()) + ")";
    case Form::String:
        return "String(" + log::peer_quoted(as_string()) + ")";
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

JsonRpcError JsonRpcError::server_busy(std::string_view detail) {
    return make_error(k_server_busy, "Server busy: ", detail);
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

ReadResult<JsonRpcResponse> read_response(const json::Value& value) {
    return read_value<JsonRpcResponse>(value);
}

namespace {

// How the server reads its peers' JSON: a lone surrogate escape is the peer's text, not a broken
// line (it reads as U+FFFD), and nesting is bounded.
json::ParseOptions peer_text_options(const json::ReadShape* shape = nullptr) {
    json::ParseOptions options;
    options.lone_surrogates_as_replacement = true;
    options.max_nesting = k_max_nesting;
    options.shape = shape;
    return options;
}

} // namespace

ReadResult<json::Value> parse_json_text(std::string_view text, const std::atomic<bool>* stop,
                                        const json::ReadShape* shape) {
    json::ParseOptions options = peer_text_options(shape);
    options.stop = stop;
    auto value = json::parse(text, options);
    if (!value)
        return tl::unexpected(value.error().to_string());
    return std::move(*value);
}

ReadResult<json::ReadByPlace> parse_json_text_by_place(std::string_view text,
                                                       const std::atomic<bool>* stop,
                                                       const json::ReadShape* shape) {
    json::ParseOptions options = peer_text_options(shape);
    options.stop = stop;
    auto read = json::parse_by_place(text, options);
    if (!read)
        return tl::unexpected(read.error().to_string());
    return std::move(*read);
}

ReadResult<std::string> compact_json_text(std::string_view text, const std::atomic<bool>* stop) {
    json::ParseOptions options = peer_text_options();
    options.stop = stop;
    auto compacted = json::compact(text, options);
    if (!compacted)
        return tl::unexpected(compacted.error().to_string());
    return std::move(*compacted);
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

namespace {

const json::ReadShape& built_shape() {
    static const json::ReadShape shape{};
    return shape;
}

const json::ReadShape& text_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Text, {}, nullptr};
    return shape;
}

// A message's members: the id and the params kept as their texts, the rest built, unknown ones
// read over.
constexpr json::ShapeMember k_message_members[] = {
    {"jsonrpc", built_shape}, {"id", text_shape}, {"method", built_shape}, {"params", text_shape}};

const json::ReadShape& message_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Record, k_message_members, nullptr};
    return shape;
}

// The array form: every element as its text, placed by what the elements are.
const json::ReadShape& positional_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Sequence, {}, text_shape};
    return shape;
}

tl::unexpected<LineRefusal> not_a_message(std::string reason) {
    return tl::unexpected(LineRefusal{LineRefusal::Kind::NotAMessage, std::move(reason)});
}

tl::unexpected<LineRefusal> invalid_request(std::string reason) {
    return tl::unexpected(LineRefusal{LineRefusal::Kind::InvalidRequest, std::move(reason)});
}

// The id from its text as written (checked already).
tl::expected<RequestId, LineRefusal> read_written_id(const std::string& text) {
    auto value = json::parse(text, peer_text_options());
    if (!value)
        return not_a_message(value.error().to_string());
    switch (value->kind()) {
    case json::Kind::String:
        // Read strictly, a lone surrogate escape fails: that text is echoed as it came.
        if (!json::parse(text))
            return RequestId::written_string(std::move(value->as_string()), text);
        return RequestId(std::move(value->as_string()));
    case json::Kind::Int:
        return RequestId(value->as_int());
    case json::Kind::UInt:
        if (value->as_uint() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return RequestId(static_cast<std::int64_t>(value->as_uint()));
        return RequestId::number_text(text);
    case json::Kind::Float:
        return RequestId::number_text(text);
    case json::Kind::Null:
        // MCP, unlike plain JSON-RPC, gives no request a null id: the answer under it would read
        // as the answer to a line that could not be read.
        return invalid_request("id must be a string or a number, not null");
    default:
        break;
    }
    return invalid_request("id must be a string or a number");
}

} // namespace

tl::expected<IncomingMessage, LineRefusal> read_incoming(std::string_view text) {
    // Reading on after the first bytes: an object or the array form, whose parts are shaped
    // apart; anything else is read whole, and is no message. The first byte is the one after the
    // white space the parser skips too, or an object would be built whole and its members read
    // as the texts a shaped one keeps.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const char lead = first == std::string_view::npos ? '\0' : text[first];
    const bool positional = lead == '[';
    const bool object = lead == '{';
    auto value = json::parse(text, peer_text_options(positional ? &positional_shape()
                                                     : object   ? &message_shape()
                                                                : nullptr));
    if (!value)
        return not_a_message(value.error().to_string());

    // What the notification record reads (jsonrpc, method, and a stand-in for each params, so
    // that two are refused), the id texts, and the params text.
    json::Value head;
    std::vector<std::string> ids;
    std::optional<std::string> params;
    if (value->is_object()) {
        json::Object members;
        for (json::Member& member : value->as_object()) {
            if (member.key == "id") {
                ids.push_back(std::move(member.value.as_string()));
            } else if (member.key == "params") {
                params = std::move(member.value.as_string());
                members.append("params", json::Value(nullptr));
            } else {
                members.append(std::move(member.key), std::move(member.value));
            }
        }
        head = json::Value(std::move(members));
    } else if (value->is_array()) {
        json::Array& elements = value->as_array();
        // [jsonrpc, id, method, params] when the third is a string, else [jsonrpc, method, params].
        const bool request = elements.size() >= 3 && elements[2].as_string().starts_with('"');
        json::Array fields;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            std::string& element = elements[i].as_string();
            if (request && i == 1) {
                ids.push_back(std::move(element));
                continue;
            }
            if (i == (request ? 3u : 2u)) {
                params = std::move(element);
                fields.emplace_back(nullptr);
                continue;
            }
            // jsonrpc and method, or surplus elements the record refuses: small, or refused.
            auto field = parse_json_text(element);
            if (!field)
                return not_a_message(field.error());
            fields.push_back(std::move(*field));
        }
        head = json::Value(std::move(fields));
    } else {
        return not_a_message("expected an object or an array");
    }
    auto read = read_value<JsonRpcNotification>(head);
    if (!read)
        return not_a_message(std::move(read.error()));

    IncomingMessage incoming;
    if (params && *params != "null")
        incoming.params_text = std::move(*params);
    if (ids.empty()) {
        read->params.reset();
        incoming.message = std::move(*read);
        return incoming;
    }
    if (ids.size() > 1)
        return invalid_request("duplicate field `id`");
    auto id = read_written_id(ids.front());
    if (!id)
        return tl::unexpected(std::move(id.error()));
    JsonRpcRequest request;
    request.jsonrpc = std::move(read->jsonrpc);
    request.id = std::move(*id);
    request.method = std::move(read->method);
    incoming.message = std::move(request);
    return incoming;
}

const std::string& IncomingMessage::method() const {
    if (const auto* request = std::get_if<JsonRpcRequest>(&message))
        return request->method;
    return std::get<JsonRpcNotification>(message).method;
}

std::size_t IncomingMessage::size() const {
    std::size_t bytes = sizeof(IncomingMessage) + params_text.size() + method().size();
    if (const auto* request = std::get_if<JsonRpcRequest>(&message)) {
        bytes += request->jsonrpc.size();
        if (request->id.is_string())
            bytes += request->id.as_string().size();
        if (const std::string* written = request->id.written())
            bytes += written->size();
    } else {
        bytes += std::get<JsonRpcNotification>(message).jsonrpc.size();
    }
    return bytes;
}

ReadResult<JsonRpcMessage> IncomingMessage::build(const std::atomic<bool>* stop,
                                                  const json::ReadShape* shape) && {
    if (!params_text.empty()) {
        json::ParseOptions options = peer_text_options(shape);
        options.stop = stop;
        // Checked as JSON when the line was read: only the stop can end this parse early.
        auto params = json::parse(params_text, options);
        if (!params)
            return tl::unexpected(params.error().to_string());
        std::visit([&](auto& m) { m.params = std::move(*params); }, message);
        params_text.clear();
        params_text.shrink_to_fit();
    }
    return std::move(message);
}

namespace {

constexpr json::ShapeMember k_cancelled_members[] = {{"requestId", built_shape}};

const json::ReadShape& cancelled_shape() {
    static const json::ReadShape shape{json::ReadShape::Form::Record, k_cancelled_members, nullptr};
    return shape;
}

} // namespace

std::optional<RequestId> cancelled_request_id(const IncomingMessage& message) {
    auto params = json::parse(message.params_text, peer_text_options(&cancelled_shape()));
    const json::Value* named = params && params->is_object() ? params->find("requestId") : nullptr;
    if (named == nullptr)
        return std::nullopt;
    auto id = read_request_id(*named);
    if (!id)
        return std::nullopt;
    return std::move(*id);
}

ReadResult<JsonRpcMessage> parse_message(std::string_view text) {
    auto incoming = read_incoming(text);
    if (!incoming)
        return tl::unexpected(std::move(incoming.error().reason));
    return std::move(*incoming).build();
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

std::string write_request_json(const RequestId& id, std::string_view method,
                               const LentParams& params) {
    // The record's own order: "jsonrpc", "id", "method", then the params as they lie.
    std::string text;
    codec::write_record_to(text, JsonRpcRequest::create(id, std::string(method)));
    const bool whole = params.value != nullptr && !params.value->is_null();
    if (!whole && params.members.empty())
        return into_utf8(std::move(text));
    text.pop_back();
    constexpr std::string_view k_params = R"(,"params":)";
    std::size_t size = text.size() + k_params.size() + 1;
    if (whole) {
        size += json::written_size(*params.value);
    } else {
        size += 2 + params.members.size() - 1;
        for (const LentMember& member : params.members)
            size +=
                json::escaped_size(member.key) + 3 +
                (member.value != nullptr ? json::written_size(*member.value) : member.text.size());
    }
    text.reserve(size);
    text += k_params;
    if (whole) {
        json::write_to(text, *params.value);
    } else {
        text += '{';
        for (const LentMember& member : params.members) {
            if (&member != params.members.data())
                text += ',';
            text += '"';
            json::write_escaped(text, member.key);
            text += "\":";
            if (member.value != nullptr)
                json::write_to(text, *member.value);
            else
                text += member.text;
        }
        text += '}';
    }
    text += '}';
    return into_utf8(std::move(text));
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

std::vector<std::string_view> written_result_parts(const JsonRpcResponse& response) {
    std::vector<std::string_view> parts;
    if (!response.written_result)
        return parts;
    const std::string_view own = *response.written_result;
    parts.reserve(2 * response.written_shared.size() + 1);
    std::size_t from = 0;
    for (const SharedText& shared : response.written_shared) {
        const std::size_t at = std::clamp(shared.at, from, own.size());
        parts.push_back(own.substr(from, at - from));
        if (shared.text)
            parts.emplace_back(*shared.text);
        from = at;
    }
    parts.push_back(own.substr(from));
    return parts;
}

std::string write_json(const JsonRpcResponse& response) {
    std::string text;
    if (response.written_result) {
        text = written_response_head(response);
        const auto parts = written_result_parts(response);
        std::size_t size = text.size();
        for (const std::string_view part : parts)
            size += part.size();
        // Room for the line's end too: a long result is not copied again for one byte.
        text.reserve(size + 16);
        for (const std::string_view part : parts)
            text += part;
        text += '}';
    } else {
        codec::write_record_to(text, response);
    }
    return into_utf8(std::move(text));
}

} // namespace tavrel::mcp

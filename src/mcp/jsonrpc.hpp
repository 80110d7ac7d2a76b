// The JSON-RPC 2.0 records of every MCP connection, read from JSON and written as compact text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "codec/json.hpp"

namespace tavrel::mcp {

// A failed read: the reason text ("missing field `id`", the JSON reader's own words, ...).
template <class T> using ReadResult = tl::expected<T, std::string>;

// The id of a request and of its response, written untagged: a string, a number or null. "7" and
// 7 are different ids; each is echoed in the form it came in. A number that is no signed 64-bit
// integer (1.5, 1e3, -0, 9223372036854775808) is held as the text it was written as and echoed
// so, and so is a string whose text the writer would spell otherwise (an escaped lone surrogate,
// which reads as U+FFFD): the client finds its answer under the id it sent.
class RequestId {
  public:
    enum class Form : std::uint8_t { String, Number, Null, NumberText };

    RequestId() = default;
    RequestId(std::nullptr_t) {}
    RequestId(std::int64_t number) : m_value(number) {}
    RequestId(int number) : m_value(static_cast<std::int64_t>(number)) {}
    RequestId(std::string text) : m_value(std::move(text)) {}
    RequestId(const char* text) : m_value(std::string(text)) {}
    // A number that is no 64-bit integer, by its JSON text.
    [[nodiscard]] static RequestId number_text(std::string text);
    // A string id `text` that was written as `written` (its JSON text, quotes included).
    [[nodiscard]] static RequestId written_string(std::string text, std::string written);

    [[nodiscard]] Form form() const;
    [[nodiscard]] bool is_null() const { return form() == Form::Null; }
    // A signed 64-bit integer only.
    [[nodiscard]] bool is_number() const { return form() == Form::Number; }
    [[nodiscard]] bool is_number_text() const { return form() == Form::NumberText; }
    [[nodiscard]] bool is_string() const { return form() == Form::String; }
    // Unchecked: call only after the matching is_*().
    [[nodiscard]] std::int64_t as_number() const { return std::get<std::int64_t>(m_value); }
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(m_value); }
    [[nodiscard]] const std::string& as_number_text() const {
        return std::get<NumberText>(m_value).text;
    }
    // The JSON text a response echoes when it is not the writer's own spelling; nullptr when it
    // is.
    [[nodiscard]] const std::string* written() const;

    // Number(7), Number(1.5), String("abc"), Null: the form shown in log and error texts.
    [[nodiscard]] std::string debug() const;

    // By value: a string written with escapes is the same id as the string written plainly.
    friend bool operator==(const RequestId& a, const RequestId& b) {
        return a.m_value == b.m_value;
    }

  private:
    struct NumberText {
        std::string text;
        friend bool operator==(const NumberText&, const NumberText&) = default;
    };
    std::variant<std::nullptr_t, std::int64_t, std::string, NumberText> m_value;
    // A string's text as written, when the writer would spell it otherwise.
    std::string m_written;
};

struct JsonRpcError {
    std::int32_t code = 0;
    std::string message;
    std::optional<codec::json::Value> data;

    static constexpr std::int32_t k_parse_error = -32700;
    static constexpr std::int32_t k_invalid_request = -32600;
    static constexpr std::int32_t k_method_not_found = -32601;
    static constexpr std::int32_t k_invalid_params = -32602;
    // The first of the codes JSON-RPC leaves to a server: a request refused because too many
    // wait to be answered.
    static constexpr std::int32_t k_server_busy = -32000;

    // The only protocol errors the server sends; data absent.
    static JsonRpcError parse_error(std::string_view detail);      // "Parse error: {}"
    static JsonRpcError invalid_request(std::string_view detail);  // "Invalid request: {}"
    static JsonRpcError method_not_found(std::string_view detail); // "Method not found: {}"
    static JsonRpcError invalid_params(std::string_view detail);   // "Invalid params: {}"
    static JsonRpcError server_busy(std::string_view detail);      // "Server busy: {}"

    friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

// A call that expects a response. `jsonrpc` is whatever the peer sent; records built here carry
// "2.0". Absent and null `params` are the same.
struct JsonRpcRequest {
    std::string jsonrpc = "2.0";
    RequestId id;
    std::string method;
    std::optional<codec::json::Value> params;

    static JsonRpcRequest create(RequestId id, std::string method,
                                 std::optional<codec::json::Value> params = std::nullopt);

    friend bool operator==(const JsonRpcRequest&, const JsonRpcRequest&) = default;
};

// A message that expects no response; any `id` in it is ignored.
struct JsonRpcNotification {
    std::string jsonrpc = "2.0";
    std::string method;
    std::optional<codec::json::Value> params;

    friend bool operator==(const JsonRpcNotification&, const JsonRpcNotification&) = default;
};

// A text kept elsewhere (an upstream server's tool list, kept for the session) that a written
// result holds where it lies: each answer sends it rather than a copy of it. The text is UTF-8,
// checked where it was made.
struct SharedText {
    // The byte of the written result it goes before.
    std::size_t at = 0;
    std::shared_ptr<const std::string> text;

    friend bool operator==(const SharedText&, const SharedText&) = default;
};

// The answer to one request. Responses built here carry exactly one of result and error; a read
// response is kept as it came, and its reader decides what both or neither means.
struct JsonRpcResponse {
    std::string jsonrpc = "2.0";
    RequestId id;
    std::optional<codec::json::Value> result;
    std::optional<JsonRpcError> error;
    // A result already written as JSON text, sent in place of `result` (tools/list is written
    // tool by tool, never held whole as values).
    std::optional<std::string> written_result;
    // Texts that belong inside the written result, in order of their place (at most its size):
    // the result is its own text with each of them put in before its byte.
    std::vector<SharedText> written_shared;
    // The written result is known to be UTF-8, checked where it was written (on the blocking
    // pool): the loop's writer does not read a long one through again.
    bool written_result_checked = false;

    static JsonRpcResponse success(RequestId id, codec::json::Value result);
    static JsonRpcResponse success_written(RequestId id, std::string result_json);
    // The error constructor; named apart from the `error` member it fills.
    static JsonRpcResponse failure(RequestId id, JsonRpcError error);

    friend bool operator==(const JsonRpcResponse&, const JsonRpcResponse&) = default;
};

// What one incoming line is: a request or a notification.
using JsonRpcMessage = std::variant<JsonRpcRequest, JsonRpcNotification>;

// The notifications the server tells apart. Clients send the initialized notification under
// either name: the current "notifications/initialized" or the older bare "initialized".
enum class NotificationKind : std::uint8_t { Initialized, Cancelled, Compact, Other };
[[nodiscard]] NotificationKind notification_kind(std::string_view method);

// Reading from a parsed value: an object with members in any order (unknown ones ignored, a
// named one twice refused) or, for requests and notifications, the array form by position.
ReadResult<RequestId> read_request_id(const codec::json::Value& value);
ReadResult<JsonRpcRequest> read_request(const codec::json::Value& value);
ReadResult<JsonRpcResponse> read_response(const codec::json::Value& value);

// Reading from one complete JSON text: nothing but JSON white space after the value, arrays
// and objects nested at most k_max_nesting levels deep, and a lone surrogate escape read as
// U+FFFD.
inline constexpr std::size_t k_max_nesting = 127;
// `stop`, when given, ends the parse early once it holds true ("stopped"); `shape`, when given,
// says what of the text to build (codec::json::ReadShape).
ReadResult<codec::json::Value> parse_json_text(std::string_view text,
                                               const std::atomic<bool>* stop = nullptr,
                                               const codec::json::ReadShape* shape = nullptr);
// The same, an array read by place as a record's array form reads it (codec::json::
// parse_by_place): with a Record shape, the elements past its members counted and not built.
ReadResult<codec::json::ReadByPlace> parse_json_text_by_place(std::string_view text,
                                                              const std::atomic<bool>* stop,
                                                              const codec::json::ReadShape* shape);
// The compact text a peer's JSON text is written as once it is read as parse_json_text reads it
// (codec::json::compact), nothing of it built.
ReadResult<std::string> compact_json_text(std::string_view text,
                                          const std::atomic<bool>* stop = nullptr);
ReadResult<JsonRpcRequest> parse_request(std::string_view text);
ReadResult<JsonRpcNotification> parse_notification(std::string_view text);
ReadResult<JsonRpcResponse> parse_response(std::string_view text);

// A message as read from one line, parsed once: its params stay their JSON text (checked, their
// nesting counted, nothing of them built), so a message that waits its turn costs about the size
// of its line, and only a handler that reads the params builds them.
struct IncomingMessage {
    // The message without its params.
    JsonRpcMessage message;
    // The params as written; empty when absent or null.
    std::string params_text;

    [[nodiscard]] bool is_request() const {
        return std::holds_alternative<JsonRpcRequest>(message);
    }
    [[nodiscard]] const std::string& method() const;
    // About what the message holds, in bytes: what a queue of them is bounded by.
    [[nodiscard]] std::size_t size() const;
    // The message with its params built from their text, whatever their shape (the line's
    // bytes bound what they cost). `stop`, when given, ends the parse early once it holds true;
    // `shape`, when given, says what of the params to build (codec::json::ReadShape).
    [[nodiscard]] ReadResult<JsonRpcMessage>
    build(const std::atomic<bool>* stop = nullptr,
          const codec::json::ReadShape* shape = nullptr) &&;
};

// Why a line is no message.
struct LineRefusal {
    enum class Kind : std::uint8_t {
        // Not JSON, or JSON that is neither a request nor a notification.
        NotAMessage,
        // A request, by the `id` it has, whose id no response can carry: null, an object, an
        // array, a boolean, or an id given twice. It is answered with Invalid Request under id
        // null.
        InvalidRequest,
    };
    Kind kind = Kind::NotAMessage;
    std::string reason;
};

// One line: a message with an `id` member is a request (its id a string or a number), one
// without is a notification; in the array form a third element that is a string makes a request
// ([jsonrpc, id, method, params]), else a notification ([jsonrpc, method, params]). Members in any
// order, unknown ones read over, `jsonrpc` and `method` required, a named one twice refused.
[[nodiscard]] tl::expected<IncomingMessage, LineRefusal> read_incoming(std::string_view text);
// The same, with the params built; the reason of a refusal as the error.
ReadResult<JsonRpcMessage> parse_message(std::string_view text);
// The `requestId` in the params of a notifications/cancelled, read without building the rest of
// them; nothing when it is missing or no id.
[[nodiscard]] std::optional<RequestId> cancelled_request_id(const IncomingMessage& message);

// Value forms, members in declaration order, absent optional members left out.
codec::json::Value to_json(const RequestId& id);
codec::json::Value to_json(const JsonRpcError& error);
codec::json::Value to_json(const JsonRpcRequest& request);
codec::json::Value to_json(const JsonRpcResponse& response);

// Compact JSON text. Text that is not UTF-8 inside a held value is written with U+FFFD in place
// of each bad sequence, so every line a peer receives is valid JSON.
std::string write_json(const JsonRpcRequest& request);
std::string write_json(const JsonRpcResponse& response);
// A request's params lent to the writer of its line, each value written where it lies: the
// params whole, or the members of a params object by name (a call's name beside arguments that
// may be megabytes the caller holds, and need not hold twice). Neither is no params, and so is a
// null value, as JsonRpcRequest::create has it.
struct LentMember {
    std::string_view key;
    const codec::json::Value* value = nullptr;
    // In place of a value: the member's JSON text, written as it is (a client's arguments as it
    // wrote them, checked when its line was read).
    std::string_view text = {};
};
struct LentParams {
    const codec::json::Value* value = nullptr;
    std::span<const LentMember> members = {};
};
// The text write_json(JsonRpcRequest::create(id, method, params)) makes, the params lent rather
// than copied into the request, and written into room of the line's exact length.
std::string write_request_json(const RequestId& id, std::string_view method,
                               const LentParams& params);
// A response with a written result, in the parts write_json joins: the head up to and with
// `"result":`; the result itself follows, then "}". The result's own text is not copied.
std::string written_response_head(const JsonRpcResponse& response);
// The written result's parts in order: its own text cut where the shared texts go, and those.
std::vector<std::string_view> written_result_parts(const JsonRpcResponse& response);

} // namespace tavrel::mcp

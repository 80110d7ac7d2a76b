// What both upstream transports share: reading the server's messages, answering its requests,
// and the failure texts of a POST.
#include "mcp/upstream_link.hpp"

#include "codec/excerpt.hpp"
#include "http/growth.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "mcp/remote_config.hpp"

namespace tavrel::mcp {

namespace json = codec::json;

namespace {

// The HTTP client's own words for a failure, without the "HTTP error: " of its display.
std::string upstream_failure_text(const core::CoreError& error) {
    return error.message().empty() ? error.to_string() : error.message();
}

// curl's texts for a connection that was never made: refused, unreachable, or a name that did
// not resolve. Only the log line's flag reads them.
bool names_connect_failure(std::string_view text) {
    for (std::string_view mark : {"Failed to connect", "Could not resolve", "Couldn't connect",
                                  "Connection refused", "Couldn't resolve"}) {
        if (text.find(mark) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

namespace {

// Why a message that is none could not be read.
ServerMessage unreadable(std::string reason) {
    ServerMessage message;
    message.reason = std::move(reason);
    return message;
}

// What the parsed message is: a request or notification of the server (it names a method),
// else a reply.
ServerMessage read_parsed_message(const json::Value& value) {
    ServerMessage message;
    if (value.is_object() && value.as_object().contains("method")) {
        if (!value.as_object().contains("id")) {
            message.kind = ServerMessage::Kind::Notification;
            return message;
        }
        auto request = read_request(value);
        if (!request) {
            message.reason = std::move(request.error());
            return message;
        }
        message.kind = ServerMessage::Kind::Request;
        message.request = std::move(*request);
        return message;
    }
    auto reply = read_response(value);
    if (!reply) {
        message.reason = std::move(reply.error());
        return message;
    }
    message.kind = ServerMessage::Kind::Reply;
    message.reply = std::move(*reply);
    return message;
}

} // namespace

ServerMessage read_server_message(std::string_view text) {
    auto value = parse_json_text(text);
    if (!value)
        return unreadable(std::move(value.error()));
    return read_parsed_message(*value);
}

ServerMessage take_server_message(std::string text) {
    auto value = parse_json_text(text);
    std::string().swap(text);
    if (!value)
        return unreadable(std::move(value.error()));
    return read_parsed_message(*value);
}

JsonRpcResponse answer_server_request(const JsonRpcRequest& request) {
    if (request.method == "ping")
        return JsonRpcResponse::success(request.id, json::Object{});
    return JsonRpcResponse::failure(request.id, JsonRpcError::method_not_found(request.method));
}

bool is_visible_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c > 126))
            return false;
    }
    return true;
}

core::CoreError post_failed(std::string_view url, const core::CoreError& error) {
    const std::string text = upstream_failure_text(error);
    const bool timeout = error.is(core::CoreError::Kind::Timeout);
    const bool connect = !timeout && names_connect_failure(text);
    const auto flag = [](bool set) { return set ? "true" : "false"; };
    log::error(log::targets::mcp_proxy, "POST to " + http::redact_url(url) + " failed: " + text +
                                            " (is_timeout=" + flag(timeout) +
                                            ", is_connect=" + flag(connect) +
                                            ", is_request=" + flag(!timeout && !connect) + ")");
    return core::CoreError::http("POST failed: " + text);
}

boost::asio::awaitable<core::Result<std::string>>
read_whole_body(http::StreamedResponse& response) {
    http::Pieces body;
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk)
            co_return core::fail(std::move(chunk).error());
        if (!*chunk)
            co_return body.join();
        body.add(std::move(**chunk));
    }
}

boost::asio::awaitable<core::CoreError> status_failure(http::StreamedResponse& response) {
    auto body = co_await read_whole_body(response);
    // A server's error page can be megabytes; the answer names it by its excerpt.
    co_return core::CoreError::http("HTTP " + http::status_text(response.status()) + ": " +
                                    (body ? codec::body_excerpt(*body) : std::string()));
}

} // namespace tavrel::mcp

// The HTTP frame every provider client fills in: request building with the service's headers,
// request and error logging, the status-to-error rule and the typed decoding of reply bodies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/result.hpp"
#include "http/client.hpp"

namespace tavrel::providers::frame {

// What one provider puts into the frame.
struct Service {
    // The target of the frame's log events ("tavrel_github::client").
    std::string log_target;
    // The word the events begin with: "{label} GET request", "{label} API error response".
    std::string label;
    // Sent first on every request, in this order (the user agent, the API version, a token).
    http::Headers headers;
};

// One service's client: immutable after construction, one HTTP client (and so one connection
// cache) for all of its requests, which may be in flight at the same time.
class HttpFrame {
  public:
    explicit HttpFrame(Service service);
    ~HttpFrame();
    HttpFrame(const HttpFrame&) = delete;
    HttpFrame& operator=(const HttpFrame&) = delete;

    [[nodiscard]] const Service& service() const { return m_service; }

    // A request carrying the service's headers; nothing is sent.
    [[nodiscard]] http::Request request(std::string method, std::string url) const;

    // Logs "{label} {method} request" (DEBUG, field `url`) and sends; a transfer that fails is
    // the client's error (Http with its text, or Timeout).
    [[nodiscard]] boost::asio::awaitable<core::Result<http::Response>>
    send(http::Request request) const;
    // The same without the log event, for requests that read their replies themselves.
    [[nodiscard]] boost::asio::awaitable<core::Result<http::Response>>
    send_quietly(http::Request request) const;

    // A non-success status logged (WARN "{label} API error response", fields `status` and
    // `message`) and mapped by `status_error`; a success passes.
    [[nodiscard]] core::Result<void> check(const http::Response& response) const;

    // A checked reply's body as T. An unreadable success body is InvalidData
    // "Failed to parse response: {reason}".
    template <class T> [[nodiscard]] core::Result<T> decode(const http::Response& response) const {
        if (auto checked = check(response); !checked)
            return core::fail(std::move(checked).error());
        auto value = parse_body(response.body);
        if (!value)
            return core::fail(std::move(value).error());
        auto typed = codec::from_json<T>(*value);
        if (!typed)
            return core::fail(parse_failure(typed.error().message));
        return std::move(*typed);
    }

    // send, then decode.
    template <class T>
    [[nodiscard]] boost::asio::awaitable<core::Result<T>> fetch(http::Request request) const {
        auto response = co_await send(std::move(request));
        if (!response)
            co_return core::fail(std::move(response).error());
        co_return decode<T>(*response);
    }

  private:
    [[nodiscard]] static core::Result<codec::json::Value> parse_body(std::string_view body);
    [[nodiscard]] static core::CoreError parse_failure(std::string_view reason);

    Service m_service;
    std::unique_ptr<http::HttpClient> m_client;
};

// The body as compact JSON, with Content-Type "application/json".
void set_json_body(http::Request& request, const codec::json::Value& body);

// The status rule every provider shares: 401 Unauthorized, 403 Forbidden, 404 NotFound, 429
// RateLimited (no retry time: the frame reads no reply header), 500 to 599 ServerError, every
// other status Api, each with the message where the variant carries one.
[[nodiscard]] core::CoreError status_error(std::uint16_t status, std::string message);

// Every byte outside RFC 3986's unreserved characters as "%XX" (upper-case hex): a value placed
// in a query or a path segment can then neither add nor cut parameters.
[[nodiscard]] std::string percent_encode(std::string_view value);

// The bytes as text, each byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

} // namespace tavrel::providers::frame

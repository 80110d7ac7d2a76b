// The HTTP frame every provider client fills in: request building with the service's headers,
// typed requests, request and error logging, the status-to-error rule and the typed decoding of
// reply bodies. A provider adds only its records and its endpoints.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/async.hpp"
#include "core/call_bounds.hpp"
#include "core/result.hpp"
#include "http/client.hpp"
#include "providers/frame/reply.hpp"

namespace tavrel::providers::frame {

// What one provider puts into the frame.
struct Service {
    // The target of the frame's log events ("tavrel_github::client").
    std::string log_target;
    // The word the events begin with: "{label} GET request", "{label} API error response".
    std::string label;
    // Sent first on every request, in this order (the user agent, the API version, a token).
    http::Headers headers;
    // The limit of each request, across its redirect hops: a stalled peer never holds a tool call
    // longer. Inside a tool call a request waits no longer than the call's time for requests.
    std::chrono::milliseconds timeout{30000};
    // The setting that holds the service's address ("github.base_url",
    // "contexts.work.jira.url"), given to every request (http::Request::url_key): a URL that
    // cannot be read fails naming it.
    std::string url_key = {};
};

// A query string built parameter by parameter: names as given, values percent-encoded.
//     Query().add("state", "open").add_list("labels", labels, ',').text()  // "?state=open&..."
class Query {
  public:
    Query& add(std::string_view name, std::string_view value);
    // The values encoded one by one and joined by `separator`, which stays a separator.
    Query& add_list(std::string_view name, const std::vector<std::string>& values, char separator);
    // "?a=1&b=2", or the empty text when nothing was added.
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] bool empty() const { return m_text.empty(); }

  private:
    void start(std::string_view name);
    std::string m_text;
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
    // The credential gate of the frame's client, for a client that words its refusals itself.
    [[nodiscard]] const http::CredentialGate& gate() const { return m_client->gate(); }

    // A request carrying the service's headers and time limit; nothing is sent.
    [[nodiscard]] http::Request request(std::string method, std::string url) const;

    // The typed requests: sent, checked and their reply body read as T.
    template <class T> [[nodiscard]] core::AsyncResult<T> get(std::string url) const {
        return fetch<T>(request("GET", std::move(url)));
    }
    template <class T, class Body>
    [[nodiscard]] core::AsyncResult<T> post(std::string url, const Body& body) const {
        return fetch<T>(with_json_body("POST", std::move(url), codec::to_json_text(body)));
    }
    template <class T, class Body>
    [[nodiscard]] core::AsyncResult<T> patch(std::string url, const Body& body) const {
        return fetch<T>(with_json_body("PATCH", std::move(url), codec::to_json_text(body)));
    }
    template <class T, class Body>
    [[nodiscard]] core::AsyncResult<T> put(std::string url, const Body& body) const {
        return fetch<T>(with_json_body("PUT", std::move(url), codec::to_json_text(body)));
    }

    // Logs "{label} {method} request" (DEBUG, field `url`) and sends; a transfer that fails is
    // the client's error (Http with its text, or Timeout). The reply comes back whatever its
    // status.
    [[nodiscard]] core::AsyncResult<http::Response> send(http::Request request) const;
    // The same with an event text of the caller's own (DEBUG, field `url`).
    [[nodiscard]] core::AsyncResult<http::Response> send_logged(http::Request request,
                                                                std::string_view event) const;
    // The same without the log event, for requests that read their replies themselves (a job
    // log, an attachment download).
    [[nodiscard]] core::AsyncResult<http::Response> send_quietly(http::Request request) const;
    // As send(), but done once the head is in; the body is read through the stream.
    [[nodiscard]] core::AsyncResult<http::StreamedResponse> open(http::Request request) const;

    // A non-success status logged (WARN "{label} API error response", fields `status` and
    // `message`) and mapped by http::status_error; a success passes. The message is the body's
    // short excerpt (error_text), in the log and in the error alike.
    [[nodiscard]] core::Result<void> check(const http::Response& response) const;

    // A checked reply's body as T, read by frame::read_reply (an unreadable optional member left
    // out with a DEBUG line). An unreadable success body is frame::parse_failure's InvalidData
    // "Failed to parse response: {reason}. Response preview: {excerpt}".
    // A `stop` that comes to hold true ends the decoding early; by default the stop of the call
    // the thread works for.
    template <class T>
    [[nodiscard]] core::Result<T>
    decode(const http::Response& response,
           const std::atomic<bool>* stop = core::call_stop_flag()) const {
        if (auto checked = check(response); !checked)
            return core::fail(std::move(checked).error());
        return read_reply<T>(
            response.body, m_service.log_target,
            [&](std::string_view reason) { return parse_failure(reason, response.body); }, stop);
    }

    // send, then decode; a call given up meanwhile (core::CallBounds::stop) ends the decoding of
    // a long reply early.
    template <class T> [[nodiscard]] core::AsyncResult<T> fetch(http::Request request) const {
        auto response = co_await send(std::move(request));
        if (!response)
            co_return core::fail(std::move(response).error());
        const std::shared_ptr<core::CallBounds> call = co_await core::running_call();
        co_return decode<T>(*response, call ? &call->stop_flag() : nullptr);
    }

  private:
    // `body` is JSON text (codec::to_json_text).
    [[nodiscard]] http::Request with_json_body(std::string method, std::string url,
                                               std::string body) const;
    [[nodiscard]] core::Result<void> check_request(const http::Request& request) const;

    Service m_service;
    std::unique_ptr<http::HttpClient> m_client;
};

// False for a text holding a control character other than tab, which would end the header
// field, or the whole head, early: a token holding "\r\n" could otherwise add fields of its own.
[[nodiscard]] bool is_header_value(std::string_view value);

// The body as compact JSON, with Content-Type "application/json".
void set_json_body(http::Request& request, const codec::json::Value& body);
// The same, for a body already written as JSON text (codec::to_json_text).
void set_json_text_body(http::Request& request, std::string body);

// Whether the request's URL may carry a credential, by the credential gate's check: one that
// carries a credential header (http::is_credential_header) to a URL that cannot be read fails as
// Config http::unreadable_url_refusal (naming the request's url_key), and one to a host that is
// not loopback over plain http as Http "refusing to send credentials over plain http to a host
// that is not loopback ({url without its query}); use an https URL". Whether the host was chosen
// is weighed when the request is sent. A request without credentials always passes.
[[nodiscard]] core::Result<void> check_credential_target(const http::Request& request);

// Every byte outside RFC 3986's unreserved characters as "%XX" (upper-case hex): a value placed
// in a query or a path segment can then neither add nor cut parameters or segments.
[[nodiscard]] std::string percent_encode(std::string_view value);

// A value that stands for one path segment (an id from the agent): percent_encode, and the dot
// as "%2E" too, so no value can become a "." or ".." segment that a URL parser would fold away.
[[nodiscard]] std::string percent_encode_segment(std::string_view value);

// An address as a root that paths are appended to: every trailing "/" removed.
[[nodiscard]] std::string without_trailing_slashes(std::string url);

} // namespace tavrel::providers::frame

// The shared HTTP client: one request in, one response or a CoreError out, on the runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace tavrel::http {

// Header fields in the order they were given or received; names keep their case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// One field of a multipart/form-data body; a file when it has a filename.
struct Part {
    std::string name;
    std::string data;
    std::string filename;
    std::string content_type;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // When there are parts, they are the body (multipart/form-data) and `body` is not sent.
    std::vector<Part> parts;
    // The limit of one transfer; every redirect hop gets its own.
    std::chrono::milliseconds timeout{30000};
};

struct Response {
    std::uint16_t status = 0;
    Headers headers;
    std::string body;

    // The first field of that name, compared without case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// The most redirects one send() follows before it gives up.
inline constexpr int k_max_redirects = 10;

// Transfers run on one curl thread of the client's own, so no network wait holds a worker
// thread; each result is posted back to the executor of the coroutine that asked for it, so that
// executor's context must outlive the client (destroying the client joins the curl thread).
class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any status is a response; only a failure of the transfer itself is an error (Http with the
    // client's text, Timeout when the time limit ran out). Redirects are followed here, at most
    // k_max_redirects of them, and credentials never follow one to another origin.
    [[nodiscard]] boost::asio::awaitable<core::Result<Response>> send(Request request);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Whether a header carries a credential that belongs to the origin it was given for.
[[nodiscard]] bool is_credential_header(std::string_view name);

// A non-success status as the provider error of that status (the body as its message, the
// Retry-After seconds for 429); success statuses pass.
[[nodiscard]] core::Result<void> check_status(const Response& response);

} // namespace tavrel::http

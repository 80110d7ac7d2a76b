// The shared HTTP client: one request in, one response (whole or streamed) or a CoreError out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "http/credential_gate.hpp"

namespace tavrel::http {

// Header fields in the order they were given or received; names keep their case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// One field of a multipart/form-data body; a file when it has a filename.
struct Part {
    std::string name;
    std::string data;
    std::string filename;
    std::string content_type;
    // When set, the content is read from this file while it is sent and `data` is not used; the
    // filename is the file's own name unless `filename` says otherwise.
    std::string path = {};
};

// A request body made while it is sent: fills at most `size` bytes at `buffer` and returns how
// many it wrote, 0 at the end. It runs on the client's curl thread, not the caller's.
using BodyReader = std::function<core::Result<std::size_t>(char* buffer, std::size_t size)>;

// The body cap of a request that names none: far beyond any API reply, and a bound on what one
// reply (an endless one, a compressed bomb) can take of the memory.
inline constexpr std::size_t k_default_max_body_bytes = std::size_t{32} << 20;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // When there are parts, they are the body (multipart/form-data) and `body` is not sent.
    std::vector<Part> parts;
    // The limit of the whole request: one deadline across its redirect hops, not one per hop.
    // For open() it is the limit of each wait instead: for the status and headers of the final
    // reply (across the hops), then for every chunk (a stream can change it for its later
    // chunks). k_no_time_limit sets none. A request past it fails with a Timeout that names the
    // origin and the limit.
    std::chrono::milliseconds timeout{30000};
    // open() only: a limit of the whole transfer, body included and across the hops, beside the
    // limit of each wait.
    std::optional<std::chrono::milliseconds> total_timeout = {};
    // The most body bytes a response may bring, counted as decoded (a compressed reply counts
    // what it unpacks to); a longer body ends the transfer with Http "response body exceeds {N}
    // bytes". A reply of another status than a success keeps its status: status_error with that
    // text and the first bytes of the body ("; it begins: {excerpt}"), so that the failure the
    // service reported is not hidden by its size. Absent is no limit: only for a long-lived
    // stream that bounds its own pieces.
    std::optional<std::size_t> max_body_bytes = k_default_max_body_bytes;
    // send() only: a body longer than max_body_bytes is read to its end and only its last
    // max_body_bytes bytes are kept (Response::dropped_bytes tells how many went before them),
    // for a text whose end matters most (a CI log).
    bool keep_tail = false;
    // A redirect to another origin (scheme, host and port) fails, naming both origins, unless
    // this is set: the reply of some other server is never taken for the one asked. Downloads
    // that are meant to leave for a storage host set it; their credentials stay behind.
    bool cross_origin_redirects = false;
    // A body streamed from a file, or from a reader, in place of `body`. A reader cannot be
    // wound back, so a redirect that would send its body again fails.
    std::string body_file = {};
    BodyReader body_reader = {};
    // The length the reader will produce when known (sent as Content-Length); otherwise the
    // body goes chunked.
    std::optional<std::uint64_t> body_size = {};
    // Leaves the request out of the client's DEBUG log, for callers whose own rules keep a
    // request unlogged.
    bool quiet = false;
    // Asked about the URL of the request and of every redirect hop before that URL is fetched;
    // an error stops the transfer with that error. Absent: any http or https URL is fetched.
    std::function<core::Result<void>(std::string_view url)> url_check = {};
    // The setting that holds the URL ("github.base_url", "proxy_mcp_servers.gw.url"), named by
    // the error when the URL cannot be read.
    std::string url_key = {};
};

struct Response {
    std::uint16_t status = 0;
    Headers headers;
    std::string body;
    // With Request::keep_tail: how many bytes of the body went before the kept ones.
    std::uint64_t dropped_bytes = 0;

    // The first field of that name, compared without case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// A request timeout that sets no limit at all (a long-lived event stream).
inline constexpr std::chrono::milliseconds k_no_time_limit{0};

// The most redirects one send() or open() follows before it gives up.
inline constexpr int k_max_redirects = 10;

namespace detail {
class CurlThread;
struct StreamChannel;
} // namespace detail

// A response whose body arrives piece by piece. The transfer reads a little (a megabyte) ahead
// of its reader and then waits (the peer is not read) until the reader asks for more; destroying
// the stream ends the transfer. Destroy it only when no next_chunk() of it is pending.
class StreamedResponse {
  public:
    StreamedResponse(StreamedResponse&& other) noexcept;
    StreamedResponse& operator=(StreamedResponse&& other) noexcept;
    StreamedResponse(const StreamedResponse&) = delete;
    StreamedResponse& operator=(const StreamedResponse&) = delete;
    ~StreamedResponse();

    [[nodiscard]] std::uint16_t status() const { return m_status; }
    [[nodiscard]] const Headers& headers() const { return m_headers; }
    // The first field of that name, compared without case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;

    // The next piece of the body (what came since the last one); absent once the body is
    // complete. A failure of the transfer (the size limit, the time limit, a broken connection)
    // is the error of the call that meets it.
    [[nodiscard]] boost::asio::awaitable<core::Result<std::optional<std::string>>> next_chunk();

    // The limit of each later wait for a chunk (k_no_time_limit for none); a wait that runs out
    // ends the transfer with a Timeout error.
    void set_wait_limit(std::chrono::milliseconds limit);

    // True once the body was stopped at the request's max_body_bytes.
    [[nodiscard]] bool body_too_large() const;

    // The body from now on is not held to the request's max_body_bytes: a reader that keeps
    // only part of what it reads (an event stream whose progress events are passed over) bounds
    // what it keeps itself, and the stream by its time. A piece that one compressed read unpacks
    // to stays bounded.
    void lift_body_limit();

  private:
    friend class HttpClient;
    StreamedResponse(std::shared_ptr<detail::CurlThread> thread,
                     std::shared_ptr<detail::StreamChannel> channel, std::uint16_t status,
                     Headers headers);
    void cancel();

    std::shared_ptr<detail::CurlThread> m_thread;
    std::shared_ptr<detail::StreamChannel> m_channel;
    std::uint16_t m_status = 0;
    Headers m_headers;
};

// Transfers run on one curl thread of the client's own, so no network wait holds a worker
// thread; each result is posted back to the executor of the coroutine that asked for it, so that
// executor's context must outlive the client (destroying the client joins the curl thread).
// Every URL, the first and each redirect's, is read once (origin_of) and handed to curl only when
// curl's own reading names the same scheme, host and port: a URL the two read apart fails as one
// that cannot be read. curl is handed the host as the gate weighs it (origin_of). A request
// that carries a credential (is_credential_header) goes only where the client's CredentialGate
// lets it. A transfer to loopback asks no proxy, whatever the environment names; every other one
// goes by the user's proxy settings (an https one tunnels through the proxy). A compressed reply
// (gzip of any number of members, or deflate) is decoded here. Every request not marked quiet is
// logged at DEBUG (target tavrel_http::client) with its method, its URL without user information or
// query, its status or error, and the milliseconds it took.
class HttpClient {
  public:
    // `gate` decides where credentials may go and must outlive the client.
    explicit HttpClient(const CredentialGate& gate = process_credential_gate());
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any status is a response; only a failure of the transfer itself is an error (Http with the
    // client's text, Timeout when the time limit ran out). Redirects are followed here, at most
    // k_max_redirects of them, within the request's origin unless it allows another, and
    // credentials never follow one to another origin.
    [[nodiscard]] boost::asio::awaitable<core::Result<Response>> send(Request request);

    // As send(), but done once the status and headers of the final response are in; the body
    // is then read through the stream. Streams may outlive the client: after it is gone their
    // next chunk is an error.
    [[nodiscard]] boost::asio::awaitable<core::Result<StreamedResponse>> open(Request request);

    // The gate every request of this client passes, for a caller that words its refusals itself.
    [[nodiscard]] const CredentialGate& gate() const { return *m_gate; }

  private:
    const CredentialGate* m_gate;
    std::shared_ptr<detail::CurlThread> m_thread;
};

// Loads the HTTP library (and the TLS and protocol stack behind it) on the calling thread, one
// that may wait, so that the first transfer finds it loaded; a load another thread has begun is
// waited for. Every transfer shares the one outcome.
void load_library();

// Starts, on the calling thread, the transfer thread of every client made so far that has not
// started its own (libcurl loaded first): a new thread waits behind every busy one before it
// first runs, and the first transfer then finds it running. For the server's warm-up; a client's
// first transfer starts its thread otherwise.
void start_transfer_threads();

// Whether a header carries a credential that belongs to the origin it was given for.
[[nodiscard]] bool is_credential_header(std::string_view name);

// The reply's Retry-After as whole seconds: an unsigned decimal (a leading "+" allowed) and
// nothing else, not even spaces; anything else (an HTTP date among them) is no wait.
[[nodiscard]] std::optional<std::uint64_t> retry_after_seconds(const Response& response);

// The status rule every provider shares: 401 Unauthorized, 403 Forbidden, 404 NotFound, 429
// RateLimited (with retry_after_seconds when the reply gives them), 500 to 599 ServerError,
// every other status Api, each with `message` where the variant carries one.
[[nodiscard]] core::CoreError status_error(const Response& response, std::string message);

// "OK", "Not Found", ...: the standard reason phrase of the code; absent for a code without one.
[[nodiscard]] std::optional<std::string> reason_phrase(std::uint16_t status);

// "200 OK", "404 Not Found", ...: the code and its standard reason phrase, or
// "<unknown status code>" in place of a phrase the code does not have.
[[nodiscard]] std::string status_text(std::uint16_t status);

// Success statuses pass; any other is status_error with the body as its message.
[[nodiscard]] core::Result<void> check_status(const Response& response);

} // namespace tavrel::http

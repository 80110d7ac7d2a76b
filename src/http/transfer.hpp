// What the client's parts share inside this component: one transfer (its curl handle and what it
// collects), the channel of a streamed response, and the thread that runs the transfers.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "http/body_decoder.hpp"
#include "http/client.hpp"
#include "http/curl_api.hpp"

namespace tavrel::http::detail {

using Clock = std::chrono::steady_clock;

inline constexpr const char* k_closed_text = "the HTTP client is closed";
inline constexpr const char* k_cancelled_text = "the request was cancelled";
// What a stream's own wait (for the head or a chunk) ends with when its limit runs out.
inline constexpr std::string_view k_wait_ran_out_text = "the time limit ran out";

// The first field of that name, compared without case.
[[nodiscard]] std::optional<std::string_view> find_header(const Headers& headers,
                                                          std::string_view name);

[[nodiscard]] inline bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

inline void run_outside_lock(std::function<void()> wake) {
    if (wake)
        wake();
}

// What one transfer produced; plain data so it crosses threads by move.
struct Outcome {
    CURLcode code = CURLE_OK;
    std::string error;
    long status = 0;
    Headers headers;
    std::string body;
    // Where a redirect points, already resolved against the request's URL by curl.
    std::string redirect_url;
    // The body was stopped at its size limit.
    bool too_large = false;
    // The head of the reply was too large for curl to read.
    bool head_too_large = false;
    // The head of the final reply had come, and this many bytes of its body after it.
    bool head_in = false;
    std::uint64_t body_received = 0;
    // A kept tail: the bytes that went before it.
    std::uint64_t dropped_bytes = 0;
};

struct Job;

// The transfer of one send(), for a caller that may give up on it. Only ever touched on the curl
// thread: null until the transfer starts and once it has ended.
struct JobTicket {
    Job* job = nullptr;
};

// What a streamed transfer shares between the curl thread and the stream's reader.
struct StreamChannel {
    std::mutex mutex;
    // The reader's parked coroutine, resumed on its own executor.
    std::function<void()> wake;
    // The status and headers of a final response are in.
    bool head_ready = false;
    bool finished = false;
    // The reader waits for a chunk; until then the transfer stays paused.
    bool wants_data = false;
    std::optional<std::string> chunk;
    Outcome outcome;
    std::chrono::milliseconds timeout{0};
    // The reader bounds what it keeps of the body from now on (StreamedResponse::lift_body_limit).
    bool body_limit_lifted = false;
    // What a Timeout of the stream names: the origin asked ("https://host") and the limit of the
    // whole transfer, when it has one.
    std::string shown_origin;
    std::optional<std::chrono::milliseconds> total_limit;

    // Only ever touched on the curl thread.
    Job* job = nullptr;

    // Called under the lock; the caller runs what it gets after letting go of the lock.
    std::function<void()> take_wake() { return std::exchange(wake, nullptr); }
};

struct Job {
    CURL* easy = nullptr;
    // The URL as curl read it, which the transfer is handed (CURLOPT_CURLU).
    CURLU* url = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    std::FILE* body_file = nullptr;
    BodyReader body_reader;
    // The body curl sends from where it stands (CURLOPT_POSTFIELDS), shared with the request's
    // later hops rather than copied for each: a long request body is held once.
    std::shared_ptr<const std::string> body;
    char error_buffer[CURL_ERROR_SIZE] = {};
    Outcome outcome;
    std::function<void(Outcome)> done;

    std::optional<std::size_t> max_body_bytes;
    // Every body byte that came, kept or not.
    std::uint64_t body_bytes = 0;
    // Every byte of the body as it came over the wire (before decoding), a redirect's included.
    std::uint64_t received_bytes = 0;
    // Past the limit the body is a ring of the last max_body_bytes bytes; the next byte goes at
    // `ring_next`, where the oldest kept one stands.
    bool keep_tail = false;
    std::size_t ring_next = 0;
    // A kept tail of a body sent as it is and declared longer than the limit: the bytes before
    // the tail, let go as they come without passing through the ring.
    std::uint64_t tail_skip = 0;
    // Set when we stopped the transfer ourselves; the text replaces curl's.
    std::string failure;
    // The header block of the final response has ended; later lines are trailers.
    bool head_done = false;
    // A redirect's body is not ours to keep: what counts is where it points.
    bool discard_body = false;
    // A HEAD request's reply declares the length of a body that never comes.
    bool head_request = false;
    // A reply that is no success declared a body past the limit: only its head is read.
    bool error_head_only = false;
    // The final reply's content coding, undone before the body is counted and kept; null for a
    // body sent as it is.
    std::unique_ptr<BodyDecoder> decoder;

    // Transfers of send() whose caller may cancel them.
    std::shared_ptr<JobTicket> ticket;
    // Streamed transfers only.
    std::shared_ptr<StreamChannel> stream;
    bool paused = false;
    std::optional<Clock::time_point> deadline;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job();
};

// A transfer for the request, not started; the time limit is the caller's to set. Fails when
// libcurl cannot be loaded, an upload file cannot be opened, or curl reads the URL as another
// scheme, host or port than origin_of does (or cannot read it at all): Http "the URL {url}
// cannot be read", the request's url_key named. A `body` given is sent in place of request.body.
[[nodiscard]] core::Result<std::unique_ptr<Job>>
make_job(const Request& request, std::shared_ptr<const std::string> body = nullptr);

// Where a transfer of a URL goes, as curl reads back the URL make_job hands it.
struct HandedUrl {
    std::string scheme;
    std::string host;
    // The scheme's own when the URL names none.
    std::string port;
    // No proxy is asked, whatever the environment says.
    bool without_proxy = false;
};

// What make_job would hand curl for `url`, or its error: for a check that compares the reading
// of the transfer with the credential gate's and with curl's own.
[[nodiscard]] core::Result<HandedUrl> handed_url(const std::string& url);

enum class Command { Resume, Cancel };

// The thread of one client, started by its first transfer or ahead of it (start_transfer_threads):
// it runs every transfer of the client through one curl multi handle, so no network wait holds a
// caller's thread.
class CurlThread {
  public:
    CurlThread() = default;
    CurlThread(const CurlThread&) = delete;
    CurlThread& operator=(const CurlThread&) = delete;
    ~CurlThread();

    // Starts the thread ahead of the first transfer (libcurl loaded); nothing once it runs or
    // once stopping.
    void start();
    // Joins the thread; transfers still running are told the client is closed.
    void stop();
    void submit(std::unique_ptr<Job> job);
    void command(Command what, std::shared_ptr<StreamChannel> channel);
    // Ends the ticket's transfer, if it still runs: its caller hears k_cancelled_text.
    void abort(std::shared_ptr<JobTicket> ticket);

    // Whoever still waits hears that the client went away rather than waiting forever.
    static void close(Job& job);
    static void deliver(Job& job, Outcome out);

  private:
    // Under m_mutex; false once stopping.
    bool start_locked();
    void wake_up();
    void run();
    static void finish(Job& job, CURLcode code);

    CURLM* m_multi = nullptr;
    std::mutex m_mutex;
    std::deque<std::unique_ptr<Job>> m_incoming;
    std::deque<std::pair<Command, std::shared_ptr<StreamChannel>>> m_commands;
    std::deque<std::shared_ptr<JobTicket>> m_aborts;
    bool m_started = false;
    bool m_stopping = false;
    bool m_joined = false;
    std::thread m_thread;
};

} // namespace tavrel::http::detail

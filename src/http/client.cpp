// The HTTP client: a request in, its redirects followed by our own rules (credentials kept to
// their origin), one response or stream out; the transfers themselves run on the client's curl
// thread.
#include "http/client.hpp"

#include <limits>
#include <mutex>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "codec/ascii.hpp"
#include "codec/excerpt.hpp"
#include "codec/utf8.hpp"
#include "core/duration_text.hpp"
#include "http/credential_gate.hpp"
#include "http/transfer.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/secrets.hpp"
#include "log/targets.hpp"
#include "platform/crypto.hpp"

namespace tavrel::http {

namespace asio = boost::asio;

namespace {

using codec::ascii::iequals;
using detail::Clock;
using detail::find_header;
using detail::is_redirect;
using detail::Job;
using detail::make_job;
using detail::Outcome;
using detail::StreamChannel;

// Hands `resume` to the executor of a coroutine that waits on the curl thread, from that thread.
// The hand-over counts as the executor's work until the post has returned: the coroutine may
// otherwise resume, end and let its runtime stop and go while this thread is still inside the
// post, waking a scheduler that is no more.
template <class Executor, class Resume> void post_as_work(const Executor& executor, Resume resume) {
    asio::post(asio::prefer(executor, asio::execution::outstanding_work.tracked),
               std::move(resume));
}

// The standard reason phrases.
constexpr std::pair<std::uint16_t, std::string_view> k_reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The request that follows a redirect, or an error when it may not be followed.
// A body held apart from the request (`body`) is let go with the request's own.
core::Result<Request> follow(Request request, long status, const std::string& target,
                             std::shared_ptr<const std::string>& body) {
    auto from = origin_of(request.url);
    auto to = origin_of(target);
    if (!to || (to->scheme != "http" && to->scheme != "https"))
        return core::fail(core::CoreError::http("redirect to an unsupported URL refused"));

    // 303 always, and 301/302 after a POST, become a GET without a body, as browsers do.
    if ((status == 303 && request.method != "HEAD") ||
        ((status == 301 || status == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.clear();
        body.reset();
        request.parts.clear();
        request.body_file.clear();
        request.body_reader = nullptr;
        request.body_size.reset();
        std::erase_if(request.headers, [](const auto& field) {
            return iequals(field.first, "Content-Type") || iequals(field.first, "Content-Length");
        });
    }
    if (request.body_reader)
        return core::fail(
            core::CoreError::http("redirect refused: the streamed request body cannot be sent "
                                  "again"));
    if (!from || *from != *to) {
        // What another server answers is not the reply of the one asked: an API call or an
        // upstream message would hand it on as if it were (with the request's body sent there).
        if (!request.cross_origin_redirects)
            return core::fail(core::CoreError::http(
                "redirect from " + (from ? origin_text(*from) : redact_url(request.url)) + " to " +
                origin_text(*to) + " refused: a request is not followed to another origin"));
        // A token is given for one origin; another origin never sees it.
        std::erase_if(request.headers,
                      [](const auto& field) { return is_credential_header(field.first); });
    }
    request.url = target;
    return request;
}

core::CoreError timeout_error(std::string_view shown, std::chrono::milliseconds limit,
                              std::string_view what = "reply") {
    return core::CoreError::timeout("no " + std::string(what) + " from " + std::string(shown) +
                                    " within " + core::duration_text(limit));
}

// A reply stopped at its size limit. One that is no success keeps its status and its first
// bytes: what the service said went wrong matters more than that it said it at length.
core::CoreError too_large_error(Outcome& out) {
    if (out.status < 300)
        return core::CoreError::http(std::move(out.error));
    std::string message = std::move(out.error);
    // Masked before the head is cut from it: a credential the cut runs through would be no longer
    // whole for status_error's masking.
    const std::string kept = log::mask_held_secrets(std::move(out.body));
    const std::string_view head = codec::utf8::head(kept, codec::k_body_excerpt_bytes);
    // The body went on past what was kept, whatever its length here.
    if (!head.empty())
        message += "; it begins: " + codec::utf8::lossy(head) + "\xE2\x80\xA6";
    const Response reply{static_cast<std::uint16_t>(out.status), std::move(out.headers), {}};
    return status_error(reply, std::move(message));
}

// The error of a transfer that failed; a time limit that ran out names the origin and `limit`,
// and what had come by then: a reply whose head came and whose body did not end stalled.
core::CoreError outcome_error(Outcome& out, std::string_view url, std::chrono::milliseconds limit) {
    if (out.code == CURLE_OPERATION_TIMEDOUT && out.head_in)
        return core::CoreError::timeout("the reply from " + shown_origin(url) + " stalled after " +
                                        std::to_string(out.body_received) +
                                        " bytes of its body, not complete within " +
                                        core::duration_text(limit));
    if (out.code == CURLE_OPERATION_TIMEDOUT)
        return timeout_error(shown_origin(url), limit);
    if (out.too_large)
        return too_large_error(out);
    if (out.head_too_large)
        return core::CoreError::http("the response header from " + shown_origin(url) +
                                     " is too large");
    return core::CoreError::http(std::move(out.error));
}

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Headers and bodies are never logged: they carry tokens and people's data.
void log_request(const Request& request, const Outcome& out, Clock::time_point started) {
    if (request.quiet || !log::enabled(log::Level::Debug))
        return;
    if (out.code != CURLE_OK) {
        log::debug(log::targets::http_client, "HTTP request failed",
                   {{"method", request.method},
                    {"url", redact_url(request.url)},
                    {"error", out.error},
                    {"elapsed_ms", std::to_string(elapsed_ms(started))}});
        return;
    }
    log::debug(log::targets::http_client, "HTTP request",
               {{"method", request.method},
                {"url", redact_url(request.url)},
                {"status", std::to_string(out.status)},
                {"elapsed_ms", std::to_string(elapsed_ms(started))}});
}

// libcurl guesses plain http for a URL without a scheme ("127.0.0.1:4876", "ghe.corp/api/v3"),
// so a token meant for https would travel in clear: the scheme must be written out.
core::Result<void> check_scheme(std::string_view url) {
    const auto starts_with = [url](std::string_view prefix) {
        return url.size() >= prefix.size() && iequals(url.substr(0, prefix.size()), prefix);
    };
    if (starts_with("https://") || starts_with("http://"))
        return {};
    return core::fail(core::CoreError::http("Invalid URL '" + redact_url(url) +
                                            "': Must start with http:// or https://"));
}

// Every credential that leaves is held (log::hold_secret), whatever gave it to the request (the
// environment, the keychain, the command line, a value built from them such as a Basic pair), so
// that a reply echoing it shows it in no error text or log line: the value of each credential
// header, without the scheme word that heads an Authorization ("Bearer", "Basic"), and what a
// Basic value stands for, the "user:password" pair (whose password a server may name alone).
void hold_credentials(const Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (!is_credential_header(name))
            continue;
        std::string_view credential = value;
        const bool with_scheme =
            iequals(name, "Authorization") || iequals(name, "Proxy-Authorization");
        const auto space = credential.find(' ');
        if (with_scheme && space != std::string::npos) {
            const std::string_view scheme = credential.substr(0, space);
            credential.remove_prefix(space + 1);
            if (iequals(scheme, "Basic")) {
                if (auto pair = platform::base64_decode(credential))
                    log::hold_secret(*pair);
            }
        }
        log::hold_secret(credential);
    }
}

// The password of the URL's user information, as written and as it reads unescaped: the
// transfer sends it, and a reply or an error may quote it.
void hold_url_password(std::string_view url) {
    for (const log::TextSpan& span : log::url_password_spans(url)) {
        const std::string_view password = url.substr(span.begin, span.end - span.begin);
        log::hold_secret(password);
        log::hold_secret(percent_decoded(password));
    }
}

// curl writes a request's head (its request line, the URL in it, and its header fields) into a
// buffer of at most 1 MiB, and fails a longer one as "Out of memory". A head that cannot fit is
// refused before it is tried, by its size: a filter of a million labels is a long URL, not a
// want of memory.
constexpr std::size_t k_request_head_bytes = std::size_t{1} << 20;

core::Result<void> check_head_size(const Request& request) {
    std::size_t head = request.method.size() + request.url.size() + 16;
    for (const auto& [name, value] : request.headers)
        head += name.size() + value.size() + 4;
    if (head < k_request_head_bytes)
        return {};
    return core::fail(core::CoreError::http(
        "the request to " + shown_origin(request.url) +
        " is not sent: its URL and header fields are " + std::to_string(head) +
        " bytes, more than the 1 MiB a request's head may hold"));
}

// The transfer of one hop, once its URL names its scheme, the caller's own check allows it, and
// any credential it carries may go there.
core::Result<std::unique_ptr<Job>> start_hop(const Request& request, const CredentialGate& gate,
                                             std::shared_ptr<const std::string> body) {
    if (auto scheme = check_scheme(request.url); !scheme) {
        // Logged like a transfer that failed: it is one that never started.
        Outcome out;
        out.code = CURLE_UNSUPPORTED_PROTOCOL;
        out.error = scheme.error().message();
        log_request(request, out, Clock::now());
        return core::fail(std::move(scheme).error());
    }
    if (auto head = check_head_size(request); !head)
        return core::fail(std::move(head).error());
    if (request.url_check) {
        if (auto allowed = request.url_check(request.url); !allowed)
            return core::fail(std::move(allowed).error());
    }
    // A URL whose host cannot be told, plain http beyond loopback, and a host the user has not
    // trusted with credentials (one a project's file named) get none, whichever part of the
    // program would send them.
    if (std::any_of(request.headers.begin(), request.headers.end(),
                    [](const auto& field) { return is_credential_header(field.first); })) {
        if (auto refused = gate.check(request.url, request.url_key))
            return core::fail(core::CoreError::config(std::move(refused->text)));
        hold_credentials(request.headers);
    }
    hold_url_password(request.url);
    return make_job(request, std::move(body));
}

// What one hop came to: the request's answer, or a redirect for the next hop to follow.
template <class Answer> struct HopEnd {
    std::optional<core::Result<Answer>> answer;
    long status = 0;
    std::string redirect_url;
};

// What is left of `limit` since `started`, never zero (which curl reads as no limit); none once it
// has run out. k_no_time_limit stays as it is.
std::optional<std::chrono::milliseconds> left_of(std::chrono::milliseconds limit,
                                                 Clock::time_point started) {
    if (limit == k_no_time_limit)
        return limit;
    const auto spent = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - started);
    if (spent >= limit)
        return std::nullopt;
    return limit - spent;
}

// Every hop of one request, the first and each redirect's, started by the same rules and within
// the one deadline the request's limits count from its start; `one_hop(request, job, started)`
// runs a hop and says what it came to.
// The library loaded before the first transfer: here, as the transfer would have, or by the
// thread that is loading it already (ahead of a first call), which the coroutine waits for
// without holding its thread, a loop's that must never wait among them.
asio::awaitable<void> library_loaded() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [shared] {
                post_as_work(asio::get_associated_executor(*shared), [shared] { (*shared)(); });
            };
            if (detail::load_curl_or_when_loaded(resume))
                resume();
        },
        asio::use_awaitable);
}

template <class Answer, class OneHop>
asio::awaitable<core::Result<Answer>> follow_hops(Request request, const CredentialGate& gate,
                                                  OneHop one_hop) {
    const auto started = Clock::now();
    if (!detail::curl_load_over())
        co_await library_loaded();
    // A plain body is held once for every hop that sends it: each transfer shares it with curl
    // rather than taking a copy, and it stays out of the request that each hop is handed.
    std::shared_ptr<const std::string> body;
    if (request.parts.empty() && request.body_file.empty() && !request.body_reader &&
        !request.body.empty())
        body = std::make_shared<const std::string>(std::exchange(request.body, {}));
    for (int hop = 0;; ++hop) {
        auto made = start_hop(request, gate, body);
        if (!made)
            co_return core::fail(std::move(made).error());
        HopEnd<Answer> end = co_await one_hop(request, std::move(*made), started);
        if (end.answer)
            co_return std::move(*end.answer);
        if (hop == k_max_redirects)
            co_return core::fail(core::CoreError::http("too many redirects (more than " +
                                                       std::to_string(k_max_redirects) + ")"));
        auto next = follow(std::move(request), end.status, end.redirect_url, body);
        if (!next)
            co_return core::fail(std::move(next).error());
        request = std::move(*next);
    }
}

} // namespace

// --- the client --------------------------------------------------------------------------------

void load_library() {
    (void)detail::load_curl();
}

namespace {

// The transfer threads of the clients made so far that start_transfer_threads has not started
// yet (the first transfer of a client starts its own).
struct WaitingThreads {
    std::mutex mutex;
    std::vector<std::weak_ptr<detail::CurlThread>> threads;
};

WaitingThreads& waiting_threads() {
    static WaitingThreads waiting;
    return waiting;
}

} // namespace

void start_transfer_threads() {
    if (!detail::load_curl())
        return;
    std::vector<std::weak_ptr<detail::CurlThread>> threads;
    {
        WaitingThreads& waiting = waiting_threads();
        std::lock_guard lock(waiting.mutex);
        threads.swap(waiting.threads);
    }
    for (const auto& waiting : threads) {
        if (auto thread = waiting.lock())
            thread->start();
    }
}

HttpClient::HttpClient(const CredentialGate& gate)
    : m_gate(&gate), m_thread(std::make_shared<detail::CurlThread>()) {
    WaitingThreads& waiting = waiting_threads();
    std::lock_guard lock(waiting.mutex);
    // Those of clients gone meanwhile go as the list grows.
    std::erase_if(waiting.threads, [](const auto& thread) { return thread.expired(); });
    waiting.threads.push_back(m_thread);
}

HttpClient::~HttpClient() {
    m_thread->stop();
}

asio::awaitable<core::Result<Response>> HttpClient::send(Request request) {
    auto one_hop = [thread =
                        m_thread](const Request& request, std::unique_ptr<Job> job,
                                  Clock::time_point started) -> asio::awaitable<HopEnd<Response>> {
        HopEnd<Response> end;
        const auto left = left_of(request.timeout, started);
        if (!left) {
            end.answer = core::fail(timeout_error(shown_origin(request.url), request.timeout));
            co_return end;
        }
        detail::curl().easy_setopt(job->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
        auto ticket = std::make_shared<detail::JobTicket>();
        job->ticket = ticket;
        const auto hop_started = Clock::now();
        Outcome out = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
            [&thread, &job, &ticket](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                // A caller that gives up (a cancelled coroutine) ends the transfer at once.
                if (auto slot = asio::get_associated_cancellation_slot(*shared);
                    slot.is_connected())
                    slot.assign(
                        [thread, ticket](asio::cancellation_type) { thread->abort(ticket); });
                job->done = [shared](Outcome outcome) {
                    post_as_work(asio::get_associated_executor(*shared),
                                 [shared, outcome = std::move(outcome)]() mutable {
                                     asio::get_associated_cancellation_slot(*shared).clear();
                                     (*shared)(std::move(outcome));
                                 });
                };
                thread->submit(std::move(job));
            },
            asio::use_awaitable);
        log_request(request, out, hop_started);

        if (out.code != CURLE_OK) {
            end.answer = core::fail(outcome_error(out, request.url, request.timeout));
        } else if (is_redirect(out.status) && !out.redirect_url.empty()) {
            end.status = out.status;
            end.redirect_url = std::move(out.redirect_url);
        } else {
            end.answer = Response{static_cast<std::uint16_t>(out.status), std::move(out.headers),
                                  std::move(out.body), out.dropped_bytes};
        }
        co_return end;
    };
    co_return co_await follow_hops<Response>(std::move(request), *m_gate, std::move(one_hop));
}

namespace {

// Parks the calling coroutine until `ready` holds for the channel (checked under its lock), then
// asks the curl thread to go on with the transfer. False when the caller gave up first (its
// coroutine was cancelled); the transfer is then the caller's to end.
asio::awaitable<bool> wait_on(const std::shared_ptr<detail::CurlThread>& thread,
                              const std::shared_ptr<StreamChannel>& channel, bool wants_data) {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [&](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [shared](bool ready) {
                post_as_work(asio::get_associated_executor(*shared), [shared, ready]() mutable {
                    asio::get_associated_cancellation_slot(*shared).clear();
                    (*shared)(ready);
                });
            };
            bool ready = false;
            {
                std::lock_guard lock(channel->mutex);
                ready = channel->finished || channel->chunk.has_value() ||
                        (!wants_data && channel->head_ready);
                if (!ready) {
                    channel->wake = [resume] { resume(true); };
                    channel->wants_data = wants_data;
                }
            }
            if (ready) {
                resume(true);
                return;
            }
            // Whoever takes the wake-up first resumes the coroutine: the data, or the cancel.
            if (auto slot = asio::get_associated_cancellation_slot(*shared); slot.is_connected())
                slot.assign([channel, resume](asio::cancellation_type) {
                    std::function<void()> wake;
                    {
                        std::lock_guard lock(channel->mutex);
                        wake = channel->take_wake();
                    }
                    if (wake)
                        resume(false);
                });
            if (wants_data)
                thread->command(detail::Command::Resume, channel);
        },
        asio::use_awaitable);
}

core::CoreError cancelled() {
    return core::CoreError::http(detail::k_cancelled_text);
}

// The limit that ran out in a stream: its own wait for the head or a chunk, or the whole
// transfer's.
std::chrono::milliseconds limit_that_ran_out(const Outcome& out, std::chrono::milliseconds wait,
                                             std::optional<std::chrono::milliseconds> total) {
    return out.error == detail::k_wait_ran_out_text || !total ? wait : *total;
}

} // namespace

asio::awaitable<core::Result<StreamedResponse>> HttpClient::open(Request request) {
    auto one_hop = [thread = m_thread](
                       const Request& request, std::unique_ptr<Job> job,
                       Clock::time_point started) -> asio::awaitable<HopEnd<StreamedResponse>> {
        HopEnd<StreamedResponse> end;
        // The wait for the final head and the whole transfer both count from the first hop.
        const auto wait = left_of(request.timeout, started);
        const auto total = request.total_timeout ? left_of(*request.total_timeout, started)
                                                 : std::optional(k_no_time_limit);
        if (!wait || !total) {
            end.answer = core::fail(timeout_error(
                shown_origin(request.url), !wait ? request.timeout : *request.total_timeout));
            co_return end;
        }
        auto channel = std::make_shared<StreamChannel>();
        channel->timeout = *wait;
        channel->shown_origin = shown_origin(request.url);
        channel->total_limit = request.total_timeout;
        job->stream = channel;
        if (request.total_timeout)
            detail::curl().easy_setopt(job->easy, CURLOPT_TIMEOUT_MS,
                                       static_cast<long>(total->count()));
        const auto hop_started = Clock::now();
        thread->submit(std::move(job));
        if (!co_await wait_on(thread, channel, false)) {
            thread->command(detail::Command::Cancel, channel);
            end.answer = core::fail(cancelled());
            co_return end;
        }

        Outcome out;
        bool head_ready = false;
        {
            std::lock_guard lock(channel->mutex);
            head_ready = channel->head_ready;
            out.code = channel->outcome.code;
            out.error = channel->outcome.error;
            out.status = channel->outcome.status;
            out.headers = channel->outcome.headers;
            out.redirect_url = channel->outcome.redirect_url;
            out.too_large = channel->outcome.too_large;
            out.head_too_large = channel->outcome.head_too_large;
            // Each later wait for a chunk has the whole wait limit.
            channel->timeout = request.timeout;
        }
        // The head is in: whatever befalls the body later is the stream's to report.
        if (head_ready)
            out.code = CURLE_OK;
        log_request(request, out, hop_started);
        if (out.code != CURLE_OK) {
            end.answer = core::fail(outcome_error(
                out, request.url, limit_that_ran_out(out, request.timeout, request.total_timeout)));
        } else if (!head_ready && is_redirect(out.status) && !out.redirect_url.empty()) {
            end.status = out.status;
            end.redirect_url = std::move(out.redirect_url);
        } else {
            // A redirect whose target curl could not resolve is a response like any other.
            end.answer =
                StreamedResponse(thread, std::move(channel), static_cast<std::uint16_t>(out.status),
                                 std::move(out.headers));
        }
        co_return end;
    };
    co_return co_await follow_hops<StreamedResponse>(std::move(request), *m_gate,
                                                     std::move(one_hop));
}

// --- the stream --------------------------------------------------------------------------------

StreamedResponse::StreamedResponse(std::shared_ptr<detail::CurlThread> thread,
                                   std::shared_ptr<detail::StreamChannel> channel,
                                   std::uint16_t status, Headers headers)
    : m_thread(std::move(thread)), m_channel(std::move(channel)), m_status(status),
      m_headers(std::move(headers)) {}

StreamedResponse::StreamedResponse(StreamedResponse&& other) noexcept = default;

StreamedResponse& StreamedResponse::operator=(StreamedResponse&& other) noexcept {
    if (this != &other) {
        cancel();
        m_thread = std::move(other.m_thread);
        m_channel = std::move(other.m_channel);
        m_status = other.m_status;
        m_headers = std::move(other.m_headers);
    }
    return *this;
}

StreamedResponse::~StreamedResponse() {
    cancel();
}

void StreamedResponse::cancel() {
    if (!m_channel)
        return;
    bool finished = false;
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->wake = nullptr;
        finished = m_channel->finished;
    }
    if (!finished)
        m_thread->command(detail::Command::Cancel, m_channel);
    m_channel.reset();
    m_thread.reset();
}

void StreamedResponse::set_wait_limit(std::chrono::milliseconds limit) {
    if (!m_channel)
        return;
    std::lock_guard lock(m_channel->mutex);
    m_channel->timeout = limit;
}

void StreamedResponse::lift_body_limit() {
    if (!m_channel)
        return;
    std::lock_guard lock(m_channel->mutex);
    m_channel->body_limit_lifted = true;
}

bool StreamedResponse::body_too_large() const {
    if (!m_channel)
        return false;
    std::lock_guard lock(m_channel->mutex);
    return m_channel->outcome.too_large;
}

std::optional<std::string_view> StreamedResponse::header(std::string_view name) const {
    return find_header(m_headers, name);
}

asio::awaitable<core::Result<std::optional<std::string>>> StreamedResponse::next_chunk() {
    if (!m_channel)
        co_return core::fail(core::CoreError::http("the stream is closed"));
    for (;;) {
        {
            std::lock_guard lock(m_channel->mutex);
            if (m_channel->chunk) {
                std::optional<std::string> out = std::move(m_channel->chunk);
                m_channel->chunk.reset();
                co_return out;
            }
            if (m_channel->finished) {
                const Outcome& failed = m_channel->outcome;
                if (failed.code == CURLE_OPERATION_TIMEDOUT)
                    co_return core::fail(timeout_error(
                        m_channel->shown_origin,
                        limit_that_ran_out(failed, m_channel->timeout, m_channel->total_limit),
                        "data"));
                if (failed.code != CURLE_OK)
                    co_return core::fail(core::CoreError::http(failed.error));
                co_return std::optional<std::string>();
            }
        }
        if (!co_await wait_on(m_thread, m_channel, true))
            co_return core::fail(cancelled());
    }
}

// --- free functions ----------------------------------------------------------------------------

std::optional<std::string_view> Response::header(std::string_view name) const {
    return find_header(headers, name);
}

bool is_credential_header(std::string_view name) {
    auto key = codec::ascii::to_lower(name);
    if (key == "authorization" || key == "proxy-authorization" || key == "cookie")
        return true;
    // PRIVATE-TOKEN, X-Auth-Token, X-API-Key, Api-Key, X-Api_Key and the like.
    return key.find("token") != std::string::npos || key.find("api-key") != std::string::npos ||
           key.find("api_key") != std::string::npos || key.find("apikey") != std::string::npos;
}

std::optional<std::uint64_t> retry_after_seconds(const Response& response) {
    const auto value = response.header("Retry-After");
    if (!value)
        return std::nullopt;
    // Only the seconds form; an HTTP date leaves the wait to the caller's own back-off.
    std::string_view digits = *value;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : digits) {
        if (!codec::ascii::is_digit(c))
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

core::CoreError status_error(const Response& response, std::string message) {
    // The message is often the body, which may echo the request's credential.
    return core::from_http_status(response.status, log::mask_held_secrets(std::move(message)),
                                  retry_after_seconds(response));
}

std::optional<std::string> reason_phrase(std::uint16_t status) {
    for (const auto& [code, text] : k_reason_phrases)
        if (code == status)
            return std::string(text);
    return std::nullopt;
}

std::string status_text(std::uint16_t status) {
    return std::to_string(status) + " " + reason_phrase(status).value_or("<unknown status code>");
}

core::Result<void> check_status(const Response& response) {
    if (response.status >= 200 && response.status <= 299)
        return {};
    return core::fail(status_error(response, response.body));
}

} // namespace tavrel::http

// The HTTP client on libcurl: a curl thread of its own, redirects and credentials kept by us.
#include "http/client.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "codec/ascii.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tavrel::http {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Only these are ever fetched, for the first request and for every redirect.
constexpr const char* k_protocols = "http,https";

using codec::ascii::iequals;
using codec::ascii::to_lower;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [field, value] : headers) {
        if (iequals(field, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

// A decimal without sign or spaces; saturates, as any length that large is over every limit.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + (c - '0');
    }
    return value;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string too_large_text(std::size_t limit) {
    return "response body exceeds " + std::to_string(limit) + " bytes";
}

constexpr const char* k_closed_text = "the HTTP client is closed";

} // namespace

namespace detail {

// What one transfer produced; plain data so it crosses threads by move.
struct Outcome {
    CURLcode code = CURLE_OK;
    std::string error;
    long status = 0;
    Headers headers;
    std::string body;
    // Where a redirect points, already resolved against the request's URL by curl.
    std::string redirect_url;
};

struct Job;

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

    // Only ever touched on the curl thread.
    Job* job = nullptr;

    // Called under the lock; the caller runs what it gets after letting go of the lock.
    std::function<void()> take_wake() { return std::exchange(wake, nullptr); }
};

struct Job {
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    std::FILE* body_file = nullptr;
    BodyReader body_reader;
    char error_buffer[CURL_ERROR_SIZE] = {};
    Outcome outcome;
    std::function<void(Outcome)> done;

    std::optional<std::size_t> max_body_bytes;
    std::size_t body_bytes = 0;
    // Set when we stopped the transfer ourselves; the text replaces curl's.
    std::string failure;
    // The header block of the final response has ended; later lines are trailers.
    bool head_done = false;
    // A redirect's body is not ours to keep: what counts is where it points.
    bool discard_body = false;
    // A HEAD request's reply declares the length of a body that never comes.
    bool head_request = false;

    // Streamed transfers only.
    std::shared_ptr<StreamChannel> stream;
    bool paused = false;
    std::optional<Clock::time_point> deadline;

    ~Job() {
        if (easy)
            curl_easy_cleanup(easy);
        if (mime)
            curl_mime_free(mime);
        if (header_list)
            curl_slist_free_all(header_list);
        if (body_file)
            std::fclose(body_file);
    }
};

} // namespace detail

namespace {

using detail::Job;
using detail::Outcome;
using detail::StreamChannel;

void run_outside_lock(std::function<void()> wake) {
    if (wake)
        wake();
}

// Counts the body against its limit; false once it is exceeded (the transfer is then stopped).
bool within_limit(Job& job, std::size_t more) {
    job.body_bytes += more;
    if (job.max_body_bytes && job.body_bytes > *job.max_body_bytes) {
        job.failure = too_large_text(*job.max_body_bytes);
        return false;
    }
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    const size_t length = size * count;
    if (job.discard_body)
        return length;
    if (!job.stream) {
        if (!within_limit(job, length))
            return 0;
        job.outcome.body.append(data, length);
        return length;
    }
    std::function<void()> wake;
    {
        std::lock_guard lock(job.stream->mutex);
        // Nobody asked yet: curl keeps this data and hands it over again once resumed.
        if (!job.stream->wants_data || job.stream->chunk) {
            job.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (!within_limit(job, length))
            return 0;
        job.stream->chunk.emplace(data, length);
        job.stream->wants_data = false;
        job.deadline.reset();
        wake = job.stream->take_wake();
    }
    run_outside_lock(std::move(wake));
    return length;
}

// The end of a header block: a final response's head is complete.
bool on_head_end(Job& job, long status) {
    if (status < 200)
        return true;
    job.head_done = true;
    auto& headers = job.outcome.headers;
    if (is_redirect(status) && find_header(headers, "Location")) {
        job.discard_body = true;
        return true;
    }
    // A declared length over the limit is refused before any of the body is read; a compressed
    // body's length says nothing about its decoded size.
    if (job.max_body_bytes && !job.head_request && !find_header(headers, "Content-Encoding")) {
        auto declared = find_header(headers, "Content-Length");
        auto length = declared ? parse_length(trim(*declared)) : std::nullopt;
        if (length && *length > *job.max_body_bytes) {
            job.failure = too_large_text(*job.max_body_bytes);
            return false;
        }
    }
    if (job.stream) {
        std::function<void()> wake;
        {
            std::lock_guard lock(job.stream->mutex);
            job.stream->head_ready = true;
            job.stream->outcome.status = status;
            job.stream->outcome.headers = headers;
            job.deadline.reset();
            wake = job.stream->take_wake();
        }
        run_outside_lock(std::move(wake));
    }
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    auto& headers = job.outcome.headers;
    if (job.head_done)
        return length;
    // An interim reply (100 Continue) has its own block: only the final reply's fields count.
    if (line.starts_with("HTTP/")) {
        headers.clear();
        std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
        job.outcome.status = static_cast<long>(parse_length(trim(rest).substr(0, 3)).value_or(0));
    } else if (trim(line).empty()) {
        if (!on_head_end(job, job.outcome.status))
            return 0;
    } else if (line.front() == ' ' || line.front() == '\t') {
        if (!headers.empty()) {
            headers.back().second += ' ';
            headers.back().second += trim(line);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        headers.emplace_back(std::string(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
    }
    return length;
}

size_t on_read_file(char* buffer, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    size_t read = std::fread(buffer, 1, size * count, job.body_file);
    if (read == 0 && std::ferror(job.body_file)) {
        job.failure = "failed to read the request body file";
        return CURL_READFUNC_ABORT;
    }
    return read;
}

int on_seek_file(void* user, curl_off_t offset, int origin) {
    auto& job = *static_cast<Job*>(user);
    return fseeko(job.body_file, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                          : CURL_SEEKFUNC_FAIL;
}

size_t on_read_reader(char* buffer, size_t size, size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    auto produced = job.body_reader(buffer, size * count);
    if (!produced) {
        job.failure = "failed to read the request body: " + produced.error().to_string();
        return CURL_READFUNC_ABORT;
    }
    return std::min(*produced, size * count);
}

// The method goes as given whatever body option curl was told about.
void set_method(CURL* easy, const std::string& method, const char* implied) {
    if (method != implied)
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
}

core::Result<std::unique_ptr<Job>> make_job(const Request& request) {
    auto job = std::make_unique<Job>();
    CURL* easy = curl_easy_init();
    if (!easy)
        return core::fail(core::CoreError::http("failed to start a transfer"));
    job->easy = easy;
    job->max_body_bytes = request.max_body_bytes;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, job.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, k_protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, k_protocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy's CONNECT reply would otherwise read as the head of the response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, job.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, job.get());

    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
        has_expect = has_expect || iequals(name, "Expect");
        // curl drops "Name:" with nothing after it; "Name;" is how it sends an empty field.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        job->header_list = curl_slist_append(job->header_list, line.c_str());
    }
    // Waiting for 100 Continue before a large body only costs a round trip with our peers.
    if (!has_expect)
        job->header_list = curl_slist_append(job->header_list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->header_list);

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        job->head_request = true;
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.parts.empty()) {
        job->mime = curl_mime_init(easy);
        for (const auto& part : request.parts) {
            curl_mimepart* field = curl_mime_addpart(job->mime);
            curl_mime_name(field, part.name.c_str());
            if (!part.path.empty()) {
                if (curl_mime_filedata(field, part.path.c_str()) != CURLE_OK)
                    return core::fail(
                        core::CoreError::http("failed to open the upload file " + part.path));
            } else {
                curl_mime_data(field, part.data.data(), part.data.size());
            }
            if (!part.filename.empty())
                curl_mime_filename(field, part.filename.c_str());
            if (!part.content_type.empty())
                curl_mime_type(field, part.content_type.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, job->mime);
        set_method(easy, request.method, "POST");
    } else if (!request.body_file.empty()) {
        job->body_file = std::fopen(request.body_file.c_str(), "rb");
        if (!job->body_file)
            return core::fail(core::CoreError::http("failed to open the request body file " +
                                                    request.body_file + ": " +
                                                    std::strerror(errno)));
        curl_off_t size = -1;
        if (fseeko(job->body_file, 0, SEEK_END) == 0) {
            size = static_cast<curl_off_t>(ftello(job->body_file));
            fseeko(job->body_file, 0, SEEK_SET);
        }
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read_file);
        curl_easy_setopt(easy, CURLOPT_READDATA, job.get());
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek_file);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, job.get());
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, size);
        set_method(easy, request.method, "PUT");
    } else if (request.body_reader) {
        job->body_reader = request.body_reader;
        // A reused connection the peer has just closed would need the body sent again.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read_reader);
        curl_easy_setopt(easy, CURLOPT_READDATA, job.get());
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                         request.body_size ? static_cast<curl_off_t>(*request.body_size)
                                           : curl_off_t{-1});
        set_method(easy, request.method, "PUT");
    } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
               request.method == "PATCH") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        // POSTFIELDS turns the request into a POST; the method given wins.
        set_method(easy, request.method, "POST");
    }
    return job;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    CURLU* handle = curl_url();
    std::optional<Origin> result;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            result = Origin{to_lower(scheme), to_lower(host), port};
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(handle);
    return result;
}

// The request that follows a redirect, or an error when it may not be followed.
core::Result<Request> follow(Request request, long status, const std::string& target) {
    auto from = origin_of(request.url);
    auto to = origin_of(target);
    if (!to || (to->scheme != "http" && to->scheme != "https"))
        return core::fail(core::CoreError::http("redirect to an unsupported URL refused"));

    // 303 always, and 301/302 after a POST, become a GET without a body, as browsers do.
    if ((status == 303 && request.method != "HEAD") ||
        ((status == 301 || status == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.clear();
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
    // A token is given for one origin; another origin never sees it, whatever sent us there.
    if (!from || *from != *to) {
        std::erase_if(request.headers,
                      [](const auto& field) { return is_credential_header(field.first); });
    }
    request.url = target;
    return request;
}

core::CoreError outcome_error(Outcome& out) {
    if (out.code == CURLE_OPERATION_TIMEDOUT)
        return core::CoreError::timeout();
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

} // namespace

// --- the curl thread ---------------------------------------------------------------------------

namespace detail {

enum class Command { Resume, Cancel };

// When the wait that starts now runs out; none for a stream without a limit.
std::optional<Clock::time_point> wait_deadline(StreamChannel& channel) {
    std::chrono::milliseconds limit{0};
    {
        std::lock_guard lock(channel.mutex);
        limit = channel.timeout;
    }
    if (limit == k_no_time_limit)
        return std::nullopt;
    return Clock::now() + limit;
}

struct CurlThread {
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::deque<std::unique_ptr<Job>> incoming;
    std::deque<std::pair<Command, std::shared_ptr<StreamChannel>>> commands;
    bool stopping = false;
    bool joined = false;
    std::thread thread;

    CurlThread() {
        init_curl_once();
        multi = curl_multi_init();
        thread = std::thread([this] { run(); });
    }

    ~CurlThread() {
        stop();
        curl_multi_cleanup(multi);
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            if (joined)
                return;
            stopping = true;
            joined = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
    }

    void submit(std::unique_ptr<Job> job) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                incoming.push_back(std::move(job));
                job = nullptr;
            }
        }
        if (job) {
            close(*job);
            return;
        }
        curl_multi_wakeup(multi);
    }

    void command(Command what, std::shared_ptr<StreamChannel> channel) {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            commands.emplace_back(what, std::move(channel));
        }
        curl_multi_wakeup(multi);
    }

    // Whoever still waits hears that the client went away rather than waiting forever.
    static void close(Job& job) {
        Outcome closed;
        closed.code = CURLE_ABORTED_BY_CALLBACK;
        closed.error = k_closed_text;
        deliver(job, std::move(closed));
    }

    static void deliver(Job& job, Outcome out) {
        if (!job.stream) {
            job.done(std::move(out));
            return;
        }
        std::function<void()> wake;
        {
            std::lock_guard lock(job.stream->mutex);
            auto& kept = job.stream->outcome;
            kept.code = out.code;
            kept.error = std::move(out.error);
            kept.redirect_url = std::move(out.redirect_url);
            if (!job.stream->head_ready) {
                kept.status = out.status;
                kept.headers = std::move(out.headers);
            }
            job.stream->finished = true;
            job.stream->job = nullptr;
            wake = job.stream->take_wake();
        }
        run_outside_lock(std::move(wake));
    }

    static void finish(Job& job, CURLcode code) {
        auto& out = job.outcome;
        out.code = code;
        if (code != CURLE_OK) {
            if (!job.failure.empty())
                out.error = job.failure;
            else
                out.error =
                    job.error_buffer[0] != '\0' ? job.error_buffer : curl_easy_strerror(code);
            return;
        }
        curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &out.status);
        char* target = nullptr;
        if (curl_easy_getinfo(job.easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
            out.redirect_url = target;
    }

    void run() {
        std::unordered_map<CURL*, std::unique_ptr<Job>> active;
        auto remove = [&](Job& job) {
            curl_multi_remove_handle(multi, job.easy);
            auto owned = std::move(active.at(job.easy));
            active.erase(job.easy);
            return owned;
        };
        for (;;) {
            std::deque<std::pair<Command, std::shared_ptr<StreamChannel>>> todo;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
                while (!incoming.empty()) {
                    auto job = std::move(incoming.front());
                    incoming.pop_front();
                    if (job->stream) {
                        job->stream->job = job.get();
                        job->deadline = wait_deadline(*job->stream);
                    }
                    curl_multi_add_handle(multi, job->easy);
                    active.emplace(job->easy, std::move(job));
                }
                todo.swap(commands);
            }
            for (auto& [what, channel] : todo) {
                Job* job = channel->job;
                if (!job)
                    continue;
                if (what == Command::Cancel) {
                    channel->job = nullptr;
                    remove(*job);
                    continue;
                }
                {
                    // The chunk may have come in before this command did.
                    std::lock_guard lock(channel->mutex);
                    if (!channel->wants_data)
                        continue;
                }
                job->deadline = wait_deadline(*channel);
                if (job->paused) {
                    job->paused = false;
                    // May hand the kept data to on_body at once, from inside this call.
                    curl_easy_pause(job->easy, CURLPAUSE_CONT);
                }
            }

            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                auto found = active.find(message->easy_handle);
                if (found == active.end())
                    continue;
                auto job = remove(*found->second);
                finish(*job, message->data.result);
                deliver(*job, std::move(job->outcome));
            }

            // A stream's reader waits no longer than its time limit, for the head or a chunk.
            auto now = Clock::now();
            auto wait = std::chrono::milliseconds(1000);
            std::vector<Job*> expired;
            for (auto& [easy, job] : active) {
                if (!job->deadline)
                    continue;
                if (*job->deadline <= now) {
                    expired.push_back(job.get());
                    continue;
                }
                wait = std::min(wait,
                                std::chrono::ceil<std::chrono::milliseconds>(*job->deadline - now));
            }
            for (Job* timed_out : expired) {
                auto job = remove(*timed_out);
                Outcome out;
                out.code = CURLE_OPERATION_TIMEDOUT;
                out.error = "the time limit ran out";
                deliver(*job, std::move(out));
            }
            if (expired.empty())
                curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        std::lock_guard lock(mutex);
        for (auto& job : incoming)
            active.emplace(job->easy, std::move(job));
        incoming.clear();
        for (auto& [easy, job] : active) {
            curl_multi_remove_handle(multi, easy);
            close(*job);
        }
    }
};

} // namespace detail

// --- the client --------------------------------------------------------------------------------

HttpClient::HttpClient() : m_thread(std::make_shared<detail::CurlThread>()) {}

HttpClient::~HttpClient() {
    m_thread->stop();
}

asio::awaitable<core::Result<Response>> HttpClient::send(Request request) {
    for (int hop = 0;; ++hop) {
        auto made = make_job(request);
        if (!made)
            co_return core::fail(std::move(made).error());
        auto job = std::move(*made);
        const auto started = Clock::now();
        curl_easy_setopt(job->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        Outcome out = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
            [this, &job](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                job->done = [shared](Outcome outcome) {
                    auto executor = asio::get_associated_executor(*shared);
                    asio::post(executor, [shared, outcome = std::move(outcome)]() mutable {
                        (*shared)(std::move(outcome));
                    });
                };
                m_thread->submit(std::move(job));
            },
            asio::use_awaitable);
        log_request(request, out, started);

        if (out.code != CURLE_OK)
            co_return core::fail(outcome_error(out));

        if (is_redirect(out.status) && !out.redirect_url.empty()) {
            if (hop == k_max_redirects) {
                co_return core::fail(core::CoreError::http("too many redirects (more than " +
                                                           std::to_string(k_max_redirects) + ")"));
            }
            auto next = follow(std::move(request), out.status, out.redirect_url);
            if (!next)
                co_return core::fail(std::move(next).error());
            request = std::move(*next);
            continue;
        }
        co_return Response{static_cast<std::uint16_t>(out.status), std::move(out.headers),
                           std::move(out.body)};
    }
}

namespace {

// Parks the calling coroutine until `ready` holds for the channel (checked under its lock), then
// asks the curl thread to go on with the transfer.
asio::awaitable<void> wait_on(const std::shared_ptr<detail::CurlThread>& thread,
                              const std::shared_ptr<StreamChannel>& channel, bool wants_data) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [shared] {
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, [shared]() mutable { (*shared)(); });
            };
            bool ready = false;
            {
                std::lock_guard lock(channel->mutex);
                ready = channel->finished || channel->chunk.has_value() ||
                        (!wants_data && channel->head_ready);
                if (!ready) {
                    channel->wake = resume;
                    channel->wants_data = wants_data;
                }
            }
            if (ready) {
                resume();
                return;
            }
            if (wants_data)
                thread->command(detail::Command::Resume, channel);
        },
        asio::use_awaitable);
}

} // namespace

asio::awaitable<core::Result<StreamedResponse>> HttpClient::open(Request request) {
    for (int hop = 0;; ++hop) {
        auto made = make_job(request);
        if (!made)
            co_return core::fail(std::move(made).error());
        auto job = std::move(*made);
        auto channel = std::make_shared<StreamChannel>();
        channel->timeout = request.timeout;
        job->stream = channel;
        if (request.total_timeout)
            curl_easy_setopt(job->easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(request.total_timeout->count()));
        const auto started = Clock::now();
        m_thread->submit(std::move(job));
        co_await wait_on(m_thread, channel, false);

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
        }
        // The head is in: whatever befalls the body later is the stream's to report.
        if (head_ready)
            out.code = CURLE_OK;
        log_request(request, out, started);
        if (head_ready)
            co_return StreamedResponse(m_thread, std::move(channel),
                                       static_cast<std::uint16_t>(out.status),
                                       std::move(out.headers));
        if (out.code != CURLE_OK)
            co_return core::fail(outcome_error(out));

        if (is_redirect(out.status) && !out.redirect_url.empty()) {
            if (hop == k_max_redirects) {
                co_return core::fail(core::CoreError::http("too many redirects (more than " +
                                                           std::to_string(k_max_redirects) + ")"));
            }
            auto next = follow(std::move(request), out.status, out.redirect_url);
            if (!next)
                co_return core::fail(std::move(next).error());
            request = std::move(*next);
            continue;
        }
        // A redirect whose target curl could not resolve is a response like any other.
        co_return StreamedResponse(m_thread, std::move(channel),
                                   static_cast<std::uint16_t>(out.status), std::move(out.headers));
    }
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
                if (m_channel->outcome.code != CURLE_OK) {
                    Outcome failed;
                    failed.code = m_channel->outcome.code;
                    failed.error = m_channel->outcome.error;
                    co_return core::fail(outcome_error(failed));
                }
                co_return std::optional<std::string>();
            }
        }
        co_await wait_on(m_thread, m_channel, true);
    }
}

// --- free functions ----------------------------------------------------------------------------

std::optional<std::string_view> Response::header(std::string_view name) const {
    return find_header(headers, name);
}

bool is_credential_header(std::string_view name) {
    auto key = to_lower(name);
    if (key == "authorization" || key == "proxy-authorization" || key == "cookie")
        return true;
    // PRIVATE-TOKEN, X-Auth-Token, X-API-Key, Api-Key, X-Api_Key and the like.
    return key.find("token") != std::string::npos || key.find("api-key") != std::string::npos ||
           key.find("api_key") != std::string::npos || key.find("apikey") != std::string::npos;
}

core::Result<void> check_status(const Response& response) {
    if (response.status >= 200 && response.status <= 299)
        return {};
    std::optional<std::uint64_t> retry_after;
    if (auto value = response.header("Retry-After")) {
        // Only the seconds form; an HTTP date leaves the wait to the caller's own back-off.
        std::uint64_t seconds = 0;
        bool digits = !value->empty();
        for (char c : *value) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (digits)
            retry_after = seconds;
    }
    return core::fail(core::from_http_status(response.status, response.body, retry_after));
}

} // namespace tavrel::http

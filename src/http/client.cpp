// The HTTP client on libcurl: a curl thread of its own, redirects and credentials kept by us.
#include "http/client.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

namespace tavrel::http {

namespace asio = boost::asio;

namespace {

// Only these are ever fetched, for the first request and for every redirect.
constexpr const char* k_protocols = "http,https";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower(a) == lower(b);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer produced; plain data so it crosses threads by copy.
struct Outcome {
    CURLcode code = CURLE_OK;
    std::string error;
    long status = 0;
    Headers headers;
    std::string body;
    // Where a redirect points, already resolved against the request's URL by curl.
    std::string redirect_url;
};

struct Job {
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    Outcome outcome;
    std::function<void(Outcome)> done;

    ~Job() {
        if (easy)
            curl_easy_cleanup(easy);
        if (mime)
            curl_mime_free(mime);
        if (header_list)
            curl_slist_free_all(header_list);
    }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<Job*>(user);
    job->outcome.body.append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<Job*>(user);
    std::string_view line(data, size * count);
    auto& headers = job->outcome.headers;
    // An interim reply (100 Continue) has its own block: only the final reply's fields count.
    if (line.starts_with("HTTP/")) {
        headers.clear();
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!headers.empty()) {
            headers.back().second += ' ';
            headers.back().second += trim(line);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        headers.emplace_back(std::string(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

std::unique_ptr<Job> make_job(const Request& request) {
    auto job = std::make_unique<Job>();
    CURL* easy = curl_easy_init();
    job->easy = easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, job.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->error_buffer);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, k_protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, k_protocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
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
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.parts.empty()) {
        job->mime = curl_mime_init(easy);
        for (const auto& part : request.parts) {
            curl_mimepart* field = curl_mime_addpart(job->mime);
            curl_mime_name(field, part.name.c_str());
            curl_mime_data(field, part.data.data(), part.data.size());
            if (!part.filename.empty())
                curl_mime_filename(field, part.filename.c_str());
            if (!part.content_type.empty())
                curl_mime_type(field, part.content_type.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, job->mime);
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
        request.method == "PATCH") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        // POSTFIELDS turns the request into a POST; the method given wins.
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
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
            result = Origin{lower(scheme), lower(host), port};
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(handle);
    return result;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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
        std::erase_if(request.headers, [](const auto& field) {
            return iequals(field.first, "Content-Type") || iequals(field.first, "Content-Length");
        });
    }
    // A token is given for one origin; another origin never sees it, whatever sent us there.
    if (!from || *from != *to) {
        std::erase_if(request.headers,
                      [](const auto& field) { return is_credential_header(field.first); });
    }
    request.url = target;
    return request;
}

} // namespace

// --- the curl thread ---------------------------------------------------------------------------

struct HttpClient::Impl {
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::deque<std::unique_ptr<Job>> incoming;
    bool stopping = false;
    std::thread thread;

    Impl() {
        init_curl_once();
        multi = curl_multi_init();
        thread = std::thread([this] { run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        curl_multi_cleanup(multi);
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
            Outcome closed;
            closed.code = CURLE_ABORTED_BY_CALLBACK;
            closed.error = "the HTTP client is closed";
            job->done(std::move(closed));
            return;
        }
        curl_multi_wakeup(multi);
    }

    void run() {
        std::unordered_map<CURL*, std::unique_ptr<Job>> active;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
                while (!incoming.empty()) {
                    auto job = std::move(incoming.front());
                    incoming.pop_front();
                    curl_multi_add_handle(multi, job->easy);
                    active.emplace(job->easy, std::move(job));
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
                auto job = std::move(found->second);
                active.erase(found);
                finish(*job, message->data.result);
                curl_multi_remove_handle(multi, job->easy);
                job->done(std::move(job->outcome));
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // Whoever still waits hears that the client went away rather than waiting forever.
        std::lock_guard lock(mutex);
        for (auto& job : incoming)
            active.emplace(job->easy, std::move(job));
        incoming.clear();
        for (auto& [easy, job] : active) {
            curl_multi_remove_handle(multi, easy);
            Outcome closed;
            closed.code = CURLE_ABORTED_BY_CALLBACK;
            closed.error = "the HTTP client is closed";
            job->done(std::move(closed));
        }
    }

    static void finish(Job& job, CURLcode code) {
        auto& out = job.outcome;
        out.code = code;
        if (code != CURLE_OK) {
            out.error = job.error_buffer[0] != '\0' ? job.error_buffer : curl_easy_strerror(code);
            return;
        }
        curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &out.status);
        char* target = nullptr;
        if (curl_easy_getinfo(job.easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
            out.redirect_url = target;
    }
};

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

asio::awaitable<core::Result<Response>> HttpClient::send(Request request) {
    for (int hop = 0;; ++hop) {
        auto job = make_job(request);
        Outcome out = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
            [this, &job](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                job->done = [shared](Outcome outcome) {
                    auto executor = asio::get_associated_executor(*shared);
                    asio::post(executor, [shared, outcome = std::move(outcome)]() mutable {
                        (*shared)(std::move(outcome));
                    });
                };
                m_impl->submit(std::move(job));
            },
            asio::use_awaitable);

        if (out.code == CURLE_OPERATION_TIMEDOUT)
            co_return core::fail(core::CoreError::timeout());
        if (out.code != CURLE_OK)
            co_return core::fail(core::CoreError::http(std::move(out.error)));

        if (is_redirect(out.status) && !out.redirect_url.empty()) {
            if (hop == k_max_redirects) {
                co_return core::fail(core::CoreError::http(
                    "too many redirects (more than " + std::to_string(k_max_redirects) + ")"));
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

// --- free functions ----------------------------------------------------------------------------

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (iequals(field, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

bool is_credential_header(std::string_view name) {
    auto key = lower(name);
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

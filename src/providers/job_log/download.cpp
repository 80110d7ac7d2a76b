// The job-log download the code hosts share.
#include "providers/job_log/download.hpp"

#include "core/call_bounds.hpp"
#include "providers/job_log/job_log.hpp"

namespace tavrel::providers::job_log {

// The body reads `frame` and the text behind `job_id` after the coroutine may have been suspended,
// so both must outlive the awaited result; `request` is held by value.
core::AsyncResult<http::Response> fetch_log(const frame::HttpFrame& frame, http::Request request,
                                            std::string_view job_id) {
    request.max_body_bytes = k_max_log_bytes;
    request.keep_tail = true;
    // The code host answers with a short-lived location on its storage; the HTTP client leaves
    // the credentials behind on the way there.
    request.cross_origin_redirects = true;
    auto response = co_await frame.send_quietly(std::move(request));
    if (!response) {
        const core::CoreError& error = response.error();
        // An Http error gives its bare message and other kinds their full text, but the caller
        // sees Network either way.
        co_return core::fail(core::CoreError::network(
            error.is(core::CoreError::Kind::Http) ? error.message() : error.to_string()));
    }
    // Any status outside 200-299 fails here, so an error page's body is never read as a log.
    if (response->status < 200 || response->status > 299)
        co_return core::fail(http::status_error(*response, "Failed to fetch job logs for job " +
                                                               std::string(job_id)));
    co_return std::move(*response);
}

// The result points into `response.body`, so the response must outlive it.
std::string_view kept_log(const http::Response& response, std::uint64_t& dropped) {
    std::string_view log = response.body;
    dropped = response.dropped_bytes;
    if (dropped == 0)
        return log;
    // The first kept line lost its start with the head; a log that is one long line keeps it.
    if (const auto feed = log.find('\n'); feed != std::string_view::npos) {
        log.remove_prefix(feed + 1);
        // The cut bytes move from the view to the count, so `dropped + log.size()` stays the full
        // size: with 100 dropped and "ab\ncd" kept, the view is "cd", `dropped` 103 and the sum
        // 105.
        dropped += feed + 1;
    }
    return log;
}

std::optional<std::string> fetched_error_lines(const http::Response& response) {
    std::uint64_t dropped = 0;
    return find_error_lines(kept_log(response, dropped), k_ci_run_error_limit);
}

core::Result<core::JobLogOutput> render_fetched_log(std::string job_id,
                                                    const http::Response& response,
                                                    const core::JobLogOptions& options,
                                                    const SearchLimits& limits) {
    std::uint64_t dropped = 0;
    const std::string_view log = kept_log(response, dropped);
    auto out = render_job_log(std::move(job_id), log, options, limits);
    // A failed view, or a log that arrived whole, goes back untouched.
    if (!out || dropped == 0)
        return out;
    out->head_dropped = true;
    std::string note = "This log is " + std::to_string(dropped + log.size()) +
                       " bytes long, more than the " + std::to_string(k_max_log_bytes) +
                       " bytes kept: its first " + std::to_string(dropped) +
                       " bytes were left out, and lines are counted from the first line kept.";
    // A full view's own note about its line cap follows this one, since its line numbers count
    // from the first line kept.
    out->note = out->note ? note + " " + *out->note : std::move(note);
    return out;
}

core::AsyncResult<core::JobLogOutput> render_fetched_log_in_call(std::string job_id,
                                                                 const http::Response& response,
                                                                 core::JobLogOptions options) {
    // `limits.stop` is a raw pointer obtained through `call`, so this shared pointer must stay in
    // scope until the rendering returns. Only the search view reads the flag.
    const std::shared_ptr<core::CallBounds> call = co_await core::this_call();
    SearchLimits limits;
    limits.stop = &call->stop_flag();
    co_return render_fetched_log(std::move(job_id), response, options, limits);
}

} // namespace tavrel::providers::job_log

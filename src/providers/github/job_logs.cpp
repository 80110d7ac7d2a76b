// GitHub Actions job logs: one quiet GET, the archive refusal, then the shared job-log views.
#include "providers/github/job_logs.hpp"

#include "providers/frame/http_frame.hpp"
#include "providers/frame/paging.hpp"
#include "providers/github/client.hpp"
#include "providers/job_log/job_log.hpp"

namespace tavrel::providers::github {

std::string job_log_path(std::string_view job_id) {
    return "/actions/jobs/" + frame::percent_encode_segment(job_id) + "/logs";
}

core::AsyncResult<core::JobLogOutput> read_job_logs(const GitHubClient& client, std::string job_id,
                                                    core::JobLogOptions options) {
    // GitHub answers with a redirect to a short-lived download location, which the HTTP client
    // follows without the Authorization header.
    http::Request request = client.http().request("GET", client.repo_url(job_log_path(job_id)));
    request.max_body_bytes = job_log::k_max_log_bytes;
    auto response = co_await client.http().send_quietly(std::move(request));
    if (!response) {
        const core::CoreError& error = response.error();
        co_return core::fail(core::CoreError::network(
            error.is(core::CoreError::Kind::Http) ? error.message() : error.to_string()));
    }
    if (response->status < 200 || response->status > 299)
        co_return core::fail(
            http::status_error(*response, "Failed to fetch job logs for job " + job_id));
    // A header value holding anything but tabs and visible ASCII is read as no value at all.
    std::string_view type = frame::readable_header(*response, "Content-Type").value_or("");
    if (type.find("application/zip") != type.npos ||
        type.find("application/octet-stream") != type.npos)
        co_return core::fail(core::CoreError::invalid_data(std::string(k_zip_advice)));
    // The views read the body in place and clean only the lines they return.
    co_return job_log::render_job_log(std::move(job_id), response->body, options);
}

} // namespace tavrel::providers::github

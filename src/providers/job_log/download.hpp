// Fetching a CI job's log for the views: one quiet GET, the log's end kept when it is longer than
// the views may hold, and the code host's redirect to where the log is stored followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/ci.hpp"
#include "core/result.hpp"
#include "http/client.hpp"
#include "providers/frame/http_frame.hpp"
#include "providers/job_log/job_log.hpp"

namespace tavrel::providers::job_log {

// Sends the request as a log download: unlogged, only its last k_max_log_bytes bytes kept (a
// failing job's errors are at its end), and a redirect to another origin (the storage host)
// followed without the credentials. A failed transfer is Network with the client's text; a
// failure status is the status rule's error with "Failed to fetch job logs for job {id}".
[[nodiscard]] core::AsyncResult<http::Response>
fetch_log(const frame::HttpFrame& frame, http::Request request, std::string_view job_id);

// The log of a fetched reply as the views read it: when its head was dropped, from its first
// whole line on, and `dropped` says how many bytes of the log went before that.
[[nodiscard]] std::string_view kept_log(const http::Response& response, std::uint64_t& dropped);

// The error lines of a failed job's fetched log, as a pipeline's status shows them
// (find_error_lines of what was kept, k_ci_run_error_limit): read in place, each line cleaned as
// the scan reaches it.
[[nodiscard]] std::optional<std::string> fetched_error_lines(const http::Response& response);

// The views of a fetched log (render_job_log of what was kept); an answer from a log whose head
// was dropped says so in its note.
[[nodiscard]] core::Result<core::JobLogOutput>
render_fetched_log(std::string job_id, const http::Response& response,
                   const core::JobLogOptions& options, const SearchLimits& limits = {});

// render_fetched_log within the call the awaiting coroutine runs for: a search ends as soon as
// the call is given up (core::CallBounds::stop), not at its time budget.
[[nodiscard]] core::AsyncResult<core::JobLogOutput>
render_fetched_log_in_call(std::string job_id, const http::Response& response,
                           core::JobLogOptions options);

} // namespace tavrel::providers::job_log

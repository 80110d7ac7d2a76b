// GitHub Actions job logs: the log request, its failures, and the job-log views over its text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/ci.hpp"
#include "core/provider.hpp"
#include "http/client.hpp"

namespace tavrel::providers::github {

class GitHubClient;

// Said when GitHub hands the log over as an archive instead of text.
inline constexpr std::string_view k_zip_advice =
    "Job logs returned as ZIP archive. This typically happens for large logs. Try using pattern "
    "search mode to find specific errors.";

// "/actions/jobs/{id}/logs" with the id as one path segment: every byte outside letters, digits,
// '-', '_' and '~' percent-encoded, so no id can leave its segment ("." and ".." included).
[[nodiscard]] std::string job_log_path(std::string_view job_id);

// The log of one job, cleaned and cut to the view `options` asks for. A failed send is Network;
// a failure status is the status rule's error with "Failed to fetch job logs for job {id}"; an
// archive reply is InvalidData with the ZIP advice.
[[nodiscard]] core::AsyncResult<core::JobLogOutput>
read_job_logs(const GitHubClient& client, std::string job_id, core::JobLogOptions options);

} // namespace tavrel::providers::github

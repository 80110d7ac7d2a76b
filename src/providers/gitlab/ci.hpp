// GitLab CI: the pipeline and job records, their states, the pipeline status of a merge request
// or a branch, and job logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/record.hpp"
#include "core/ci.hpp"

namespace tavrel::providers::gitlab {

// One element of a pipelines list.
struct GitLabPipeline {
    std::uint64_t id = 0;
    std::string status;
    std::string ref;
    std::string sha;
    std::optional<std::string> web_url;
    std::optional<std::uint64_t> duration;
    // GitLab sends the percentage as a text.
    std::optional<std::string> coverage;
};

constexpr auto record_of(codec::Tag<GitLabPipeline>) {
    using P = GitLabPipeline;
    return codec::record<P>("GitLabPipeline", codec::field("id", &P::id),
                            codec::field("status", &P::status), codec::field("ref", &P::ref),
                            codec::field("sha", &P::sha), codec::field("web_url", &P::web_url),
                            codec::field("duration", &P::duration),
                            codec::field("coverage", &P::coverage));
}

// One element of a pipeline's jobs list; its duration is seconds with a fraction.
struct GitLabJob {
    std::uint64_t id = 0;
    std::string name;
    std::string status;
    std::string stage;
    std::optional<std::string> web_url;
    std::optional<double> duration;
};

constexpr auto record_of(codec::Tag<GitLabJob>) {
    using J = GitLabJob;
    return codec::record<J>("GitLabJob", codec::field("id", &J::id), codec::field("name", &J::name),
                            codec::field("status", &J::status), codec::field("stage", &J::stage),
                            codec::field("web_url", &J::web_url),
                            codec::field("duration", &J::duration));
}

// GitLab's state words, exactly and case-sensitively: manual, preparing and waiting_for_resource
// are pending; created, scheduled, canceling and every other text unknown.
[[nodiscard]] core::CiStatus gitlab_map_job_status(std::string_view status);

// A coverage text as a number: an optional sign, digits with an optional point and exponent, or
// inf, infinity and nan in any case; nothing around it (not even blanks).
[[nodiscard]] std::optional<double> parse_coverage(std::string_view text);

// Whole seconds of a job's duration: truncated; negative and not-a-number give 0, values past
// the 64-bit range the largest one.
[[nodiscard]] std::uint64_t whole_seconds(double seconds);

} // namespace tavrel::providers::gitlab

// GitHub pull requests as merge requests: listing and reading them, their discussions and
// changed files, posting comments, creating and updating them. Each operation takes the client
// whose transport it uses; the client's MergeRequestProvider overrides hand over to these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/comment.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "core/provider.hpp"
#include "providers/github/pull_request_records.hpp"

namespace tavrel::providers::github {

class GitHubClient;

// The list's query for a filter, "?" included: state, head (a bare branch qualified with
// `owner`), base, per_page and page when the filter asks, then always
// "sort=updated&direction=desc".
[[nodiscard]] std::string pull_request_list_query(const core::MergeRequestFilter& filter,
                                                  std::string_view owner);

// The pull-request number an inline comment answers, read from a discussion id ("thread-12",
// "review-9", "comment-42" or a bare number; one prefix is stripped). Absent when the rest is no
// decimal number within 64 bits: the comment then opens a thread of its own.
[[nodiscard]] std::optional<std::uint64_t> reply_target(std::string_view discussion_id);

// The "state" an update sends: "open" for open, opened and reopen, "closed" for close and closed,
// any other text as given.
[[nodiscard]] std::string update_state_word(const std::string& state);

// The discussions of one pull request: its review threads (first-seen order), then its reviews
// (those with neither text nor state left out), then its conversation comments.
[[nodiscard]] std::vector<core::Discussion>
pull_request_discussions(std::vector<GitHubReview> reviews,
                         std::vector<GitHubReviewComment> review_comments,
                         std::vector<GitHubComment> comments);

// What an update asked for that `result` does not show, one phrase per property; empty when every
// change took. Labels are compared only when `labels` is given (a re-read record), and without
// regard to case, order or repetition, as GitHub matches label names.
[[nodiscard]] std::vector<std::string>
unapplied_changes(const UpdatePullRequestBody& asked, const std::optional<codec::TextList>& labels,
                  const GitHubPullRequest& result);

[[nodiscard]] core::AsyncResult<core::ProviderResult<core::MergeRequest>>
list_pull_requests(const GitHubClient& client, core::MergeRequestFilter filter);

[[nodiscard]] core::AsyncResult<core::MergeRequest> read_pull_request(const GitHubClient& client,
                                                                      std::string key);

[[nodiscard]] core::AsyncResult<core::ProviderResult<core::Discussion>>
read_pull_request_discussions(const GitHubClient& client, std::string key);

[[nodiscard]] core::AsyncResult<core::ProviderResult<core::FileDiff>>
read_pull_request_files(const GitHubClient& client, std::string key);

[[nodiscard]] core::AsyncResult<core::Comment>
comment_on_pull_request(const GitHubClient& client, std::string key,
                        core::CreateCommentInput input);

[[nodiscard]] core::AsyncResult<core::MergeRequest>
create_pull_request(const GitHubClient& client, core::CreateMergeRequestInput input);

// Fails, after the writes, with a text naming each property GitHub left unchanged (the draft
// flag, which GitHub's REST API ignores, among them) rather than report such an update as done.
[[nodiscard]] core::AsyncResult<core::MergeRequest>
update_pull_request(const GitHubClient& client, std::string key,
                    core::UpdateMergeRequestInput input);

} // namespace tavrel::providers::github

// GitHub's pull-request wire records (pull requests, review comments, reviews, changed files),
// the request bodies of the pull-request writes, their mapping onto the shared records, and the
// "pr#" merge-request key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "core/comment.hpp"
#include "core/merge_request.hpp"
#include "core/result.hpp"
#include "providers/github/records.hpp"

namespace tavrel::providers::github {

// Every record here skips the members it does not name; a repeated named member, a missing
// required one or one of the wrong type fails the whole reply, and null counts as absent only for
// the optional ones.

struct GitHubBranchRef {
    std::string ref;
    std::string sha;
};

constexpr auto record_of(codec::Tag<GitHubBranchRef>) {
    using B = GitHubBranchRef;
    return codec::record<B>("GitHubBranchRef", codec::field("ref", &B::ref),
                            codec::field("sha", &B::sha));
}

// One pull request, from the single reply and from each element of the list reply (which carries
// no `merged` member: `merged_at` tells a merged pull request there).
struct GitHubPullRequest {
    std::uint64_t id = 0;
    std::uint64_t number = 0;
    std::string title;
    std::optional<std::string> body;
    std::string state;
    std::string html_url;
    bool draft = false;
    bool merged = false;
    std::optional<std::string> merged_at;
    std::optional<GitHubUser> user;
    std::vector<GitHubUser> assignees;
    std::vector<GitHubUser> requested_reviewers;
    std::vector<GitHubLabel> labels;
    GitHubBranchRef head;
    GitHubBranchRef base;
    std::string created_at;
    std::string updated_at;
};

// `draft`, `merged` and the three lists may be missing but not null.
constexpr auto record_of(codec::Tag<GitHubPullRequest>) {
    using P = GitHubPullRequest;
    return codec::record<P>(
        "GitHubPullRequest", codec::field("id", &P::id), codec::field("number", &P::number),
        codec::field("title", &P::title), codec::field("body", &P::body),
        codec::field("state", &P::state), codec::field("html_url", &P::html_url),
        codec::field("draft", &P::draft).defaulted(),
        codec::field("merged", &P::merged).defaulted(), codec::field("merged_at", &P::merged_at),
        codec::field("user", &P::user), codec::field("assignees", &P::assignees).defaulted(),
        codec::field("requested_reviewers", &P::requested_reviewers).defaulted(),
        codec::field("labels", &P::labels).defaulted(), codec::field("head", &P::head),
        codec::field("base", &P::base), codec::field("created_at", &P::created_at),
        codec::field("updated_at", &P::updated_at));
}

// One inline review comment. `position` and `diff_hunk` are read (so their types are checked)
// but reach no shared record.
struct GitHubReviewComment {
    std::uint64_t id = 0;
    std::string body;
    std::optional<GitHubUser> user;
    std::string created_at;
    std::optional<std::string> updated_at;
    std::string path;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> original_line;
    std::optional<std::uint32_t> position;
    std::optional<std::string> side;
    std::optional<std::string> commit_id;
    std::optional<std::string> original_commit_id;
    std::optional<std::string> diff_hunk;
    std::optional<std::uint64_t> in_reply_to_id;
};

constexpr auto record_of(codec::Tag<GitHubReviewComment>) {
    using C = GitHubReviewComment;
    return codec::record<C>(
        "GitHubReviewComment", codec::field("id", &C::id), codec::field("body", &C::body),
        codec::field("user", &C::user), codec::field("created_at", &C::created_at),
        codec::field("updated_at", &C::updated_at), codec::field("path", &C::path),
        codec::field("line", &C::line), codec::field("original_line", &C::original_line),
        codec::field("position", &C::position), codec::field("side", &C::side),
        codec::field("commit_id", &C::commit_id),
        codec::field("original_commit_id", &C::original_commit_id),
        codec::field("diff_hunk", &C::diff_hunk),
        codec::field("in_reply_to_id", &C::in_reply_to_id));
}

// One review: a verdict (`state`, whose words this system does not interpret) with an optional
// summary; a pending review has no `submitted_at`.
struct GitHubReview {
    std::uint64_t id = 0;
    std::optional<GitHubUser> user;
    std::optional<std::string> body;
    std::string state;
    std::optional<std::string> submitted_at;
};

constexpr auto record_of(codec::Tag<GitHubReview>) {
    using R = GitHubReview;
    return codec::record<R>("GitHubReview", codec::field("id", &R::id),
                            codec::field("user", &R::user), codec::field("body", &R::body),
                            codec::field("state", &R::state),
                            codec::field("submitted_at", &R::submitted_at));
}

// One changed file. GitHub sends `sha` as null for some entries (a submodule change, for one),
// and nothing here uses it, so it may be null or missing: one such file must not cost the whole
// list. `patch` is left out for binary files and for diffs too large to show.
struct GitHubFile {
    std::optional<std::string> sha;
    std::string filename;
    std::string status;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    std::uint32_t changes = 0;
    std::optional<std::string> patch;
    std::optional<std::string> previous_filename;
};

constexpr auto record_of(codec::Tag<GitHubFile>) {
    using F = GitHubFile;
    return codec::record<F>(
        "GitHubFile", codec::field("sha", &F::sha), codec::field("filename", &F::filename),
        codec::field("status", &F::status), codec::field("additions", &F::additions),
        codec::field("deletions", &F::deletions), codec::field("changes", &F::changes),
        codec::field("patch", &F::patch), codec::field("previous_filename", &F::previous_filename));
}

// Request bodies: unset members are left out, never written as null.

// `draft` is written only when true, so a pull request that is not a draft is asked for with
// GitHub's default in force.
struct CreatePullRequestBody {
    std::string title;
    std::optional<std::string> body;
    std::string head;
    std::string base;
    bool draft = false;
};

constexpr bool is_false(const bool& flag) {
    return !flag;
}

constexpr auto record_of(codec::Tag<CreatePullRequestBody>) {
    using B = CreatePullRequestBody;
    return codec::record<B>("CreatePullRequestBody", codec::field("title", &B::title),
                            codec::field("body", &B::body).omit_when_absent(),
                            codec::field("head", &B::head), codec::field("base", &B::base),
                            codec::field("draft", &B::draft).omit_when(&is_false));
}

struct UpdatePullRequestBody {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> state;
    std::optional<bool> draft;
};

constexpr auto record_of(codec::Tag<UpdatePullRequestBody>) {
    using B = UpdatePullRequestBody;
    return codec::record<B>("UpdatePullRequestBody",
                            codec::field("title", &B::title).omit_when_absent(),
                            codec::field("body", &B::body).omit_when_absent(),
                            codec::field("state", &B::state).omit_when_absent(),
                            codec::field("draft", &B::draft).omit_when_absent());
}

// An inline comment; `line` is a JSON number.
struct CreateReviewCommentBody {
    std::string body;
    std::string commit_id;
    std::string path;
    std::optional<std::uint32_t> line;
    std::optional<std::string> side;
    std::optional<std::uint64_t> in_reply_to;
};

constexpr auto record_of(codec::Tag<CreateReviewCommentBody>) {
    using B = CreateReviewCommentBody;
    return codec::record<B>("CreateReviewCommentBody", codec::field("body", &B::body),
                            codec::field("commit_id", &B::commit_id),
                            codec::field("path", &B::path),
                            codec::field("line", &B::line).omit_when_absent(),
                            codec::field("side", &B::side).omit_when_absent(),
                            codec::field("in_reply_to", &B::in_reply_to).omit_when_absent());
}

// Duplicates and empty names are sent as given.
struct LabelsBody {
    codec::TextList labels;
};

constexpr auto record_of(codec::Tag<LabelsBody>) {
    return codec::record<LabelsBody>("LabelsBody", codec::field("labels", &LabelsBody::labels));
}

struct ReviewersBody {
    codec::TextList reviewers;
};

constexpr auto record_of(codec::Tag<ReviewersBody>) {
    return codec::record<ReviewersBody>("ReviewersBody",
                                        codec::field("reviewers", &ReviewersBody::reviewers));
}

// "pr#" (exactly), an optional "+", then decimal digits within 64 bits; InvalidData
// "Invalid PR key: {key}. Expected the form pr#N" otherwise.
[[nodiscard]] core::Result<std::uint64_t> parse_pr_key(std::string_view key);

// The shared state word of a pull request: "merged", "closed", "draft" or "open", in that order
// of precedence.
[[nodiscard]] std::string pull_request_state(const GitHubPullRequest& pull_request);

[[nodiscard]] core::MergeRequest map_github_pull_request(const GitHubPullRequest& pull_request);

// The comment with its place in the diff; no place when GitHub gives neither line.
[[nodiscard]] core::Comment map_github_review_comment(GitHubReviewComment comment);

[[nodiscard]] core::FileDiff map_github_file(GitHubFile file);

} // namespace tavrel::providers::github

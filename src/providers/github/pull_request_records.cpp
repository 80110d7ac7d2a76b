// Mapping GitHub's pull requests, review comments and changed files onto the shared records.
#include "providers/github/pull_request_records.hpp"

#include <utility>

#include "providers/frame/keys.hpp"

namespace tavrel::providers::github {

core::Result<std::uint64_t> parse_pr_key(std::string_view key) {
    return frame::parse_number_key(key, "pr#", "PR key");
}

std::string pull_request_state(const GitHubPullRequest& pull_request) {
    // GitHub reports a merged pull request as "closed", and its list reply has no `merged`
    // member at all, so the merge time decides as well.
    if (pull_request.merged || pull_request.merged_at)
        return "merged";
    if (pull_request.state == "closed")
        return "closed";
    if (pull_request.draft)
        return "draft";
    return "open";
}

core::MergeRequest map_github_pull_request(const GitHubPullRequest& pull_request) {
    core::MergeRequest out;
    out.key = "pr#" + std::to_string(pull_request.number);
    out.title = pull_request.title;
    out.description = pull_request.body;
    out.state = pull_request_state(pull_request);
    out.source = "github";
    out.source_branch = pull_request.head.ref;
    out.target_branch = pull_request.base.ref;
    out.author = map_optional_github_user(pull_request.user);
    out.assignees.reserve(pull_request.assignees.size());
    for (const auto& user : pull_request.assignees)
        out.assignees.push_back(map_github_user(user));
    out.reviewers.reserve(pull_request.requested_reviewers.size());
    for (const auto& user : pull_request.requested_reviewers)
        out.reviewers.push_back(map_github_user(user));
    out.labels = github_label_names(pull_request.labels);
    out.draft = pull_request.draft;
    out.url = pull_request.html_url;
    out.created_at = pull_request.created_at;
    out.updated_at = pull_request.updated_at;
    return out;
}

core::Comment map_github_review_comment(GitHubReviewComment comment) {
    core::Comment out;
    out.id = std::to_string(comment.id);
    out.body = std::move(comment.body);
    out.author = map_optional_github_user(comment.user);
    out.created_at = std::move(comment.created_at);
    out.updated_at = std::move(comment.updated_at);
    // An outdated comment keeps only the line it was written on; the commit is chosen on its
    // own, so such a comment may pair its old line with the current commit.
    std::optional<std::uint32_t> line = comment.line ? comment.line : comment.original_line;
    if (line) {
        core::CodePosition position;
        position.file_path = comment.path;
        position.line = *line;
        position.line_type = comment.side && *comment.side == "LEFT" ? "old" : "new";
        position.commit_sha = comment.commit_id ? comment.commit_id : comment.original_commit_id;
        out.position = std::move(position);
    }
    return out;
}

core::FileDiff map_github_file(GitHubFile file) {
    core::FileDiff out;
    out.file_path = std::move(file.filename);
    out.old_path = std::move(file.previous_filename);
    out.new_file = file.status == "added";
    out.deleted_file = file.status == "removed";
    out.renamed_file = file.status == "renamed";
    // A patch may be megabytes: moved, never held twice.
    if (file.patch)
        out.diff = std::move(*file.patch);
    out.additions = file.additions;
    out.deletions = file.deletions;
    return out;
}

} // namespace tavrel::providers::github

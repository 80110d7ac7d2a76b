// Mapping GitLab's users, issues, notes, discussions, diffs and merge requests onto the shared
// records, and reading the issue and merge-request keys.
#include "providers/gitlab/records.hpp"

#include "providers/frame/attachments.hpp"
#include "providers/frame/keys.hpp"

namespace tavrel::providers::gitlab {

namespace {

std::optional<core::CodePosition> note_position(const std::optional<GitLabNotePosition>& position) {
    if (!position)
        return std::nullopt;
    core::CodePosition out;
    if (position->new_line) {
        out.line = *position->new_line;
        out.line_type = "new";
        // The other side's path stands in for a missing one, and empty text for both, so a known
        // line is never dropped for want of a path.
        out.file_path = position->new_path.value_or(position->old_path.value_or(""));
    } else if (position->old_line) {
        out.line = *position->old_line;
        out.line_type = "old";
        out.file_path = position->old_path.value_or(position->new_path.value_or(""));
    } else {
        return std::nullopt;
    }
    return out;
}

// Order and repeats are kept. Every element is a present user, so the "unknown" placeholder of
// gitlab_map_user cannot turn up in these lists.
std::vector<core::User> map_users(const std::vector<GitLabUser>& users) {
    std::vector<core::User> out;
    out.reserve(users.size());
    for (const auto& user : users)
        out.push_back(gitlab_map_user(user));
    return out;
}

} // namespace

std::optional<core::User> gitlab_map_optional_user(const std::optional<GitLabUser>& user) {
    if (!user)
        return std::nullopt;
    // The members are filled by position, so this order must follow core::User; the fourth, always
    // absent here, is the e-mail. The numeric id becomes decimal text.
    return core::User{std::to_string(user->id), user->username, user->name, std::nullopt,
                      user->avatar_url};
}

core::User gitlab_map_user(const std::optional<GitLabUser>& user) {
    if (auto mapped = gitlab_map_optional_user(user))
        return std::move(*mapped);
    return core::User{"unknown", "unknown", "Unknown", std::nullopt, std::nullopt};
}

std::optional<std::string_view> http_url_authority(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("https://"))
        rest = url.substr(8);
    else if (url.starts_with("http://"))
        rest = url.substr(7);
    else
        return std::nullopt;
    // Without a '/' the search gives npos and substr takes the whole rest: "host:8443/a/b" and
    // "host:8443" both give "host:8443".
    return rest.substr(0, rest.find('/'));
}

bool is_gitlab_upload_link(std::string_view base_url, std::string_view link) {
    if (link.find("/uploads/") == std::string_view::npos)
        return false;
    if (link.starts_with('/'))
        return true;
    auto authority = http_url_authority(link);
    auto base = http_url_authority(base_url);
    // If either URL has no http scheme there is nothing to compare and the link does not count.
    // The comparison is exact, so a port written on one side only, or a difference in case, makes
    // two authorities differ.
    return authority && base && *authority == *base;
}

core::Issue gitlab_map_issue(const GitLabIssue& issue, std::string_view base_url) {
    core::Issue out;
    out.attachments_count =
        frame::hosted_attachment_count(issue.description, base_url, is_gitlab_upload_link);
    // Built from `iid`, the number within the project, not from the global `id`.
    // parse_gitlab_issue_key reads this form back, so the prefix must stay the same in both.
    out.key = "gitlab#" + std::to_string(issue.iid);
    out.title = issue.title;
    out.description = issue.description;
    out.state = issue.state;
    out.source = "gitlab";
    out.labels = issue.labels;
    out.author = gitlab_map_optional_user(issue.author);
    out.assignees = map_users(issue.assignees);
    out.url = issue.web_url;
    out.created_at = issue.created_at;
    out.updated_at = issue.updated_at;
    return out;
}

// Taken by value so that the texts can be moved out; a caller that still needs its note has to
// pass a copy.
core::Comment gitlab_map_note(GitLabNote note) {
    core::Comment out;
    out.id = std::to_string(note.id);
    out.body = std::move(note.body);
    out.author = gitlab_map_optional_user(note.author);
    out.created_at = std::move(note.created_at);
    out.updated_at = std::move(note.updated_at);
    out.position = note_position(note.position);
    return out;
}

// System notes are skipped before anything else is read from them, so they add no comment and have
// no say in whether the discussion is resolved.
std::optional<core::Discussion> gitlab_map_discussion(GitLabDiscussion discussion) {
    core::Discussion out;
    bool resolvable = false;
    for (auto& note : discussion.notes) {
        if (note.system)
            continue;
        // The first resolvable note says whether the discussion is resolved, read before its
        // texts are moved into the comment.
        if (!resolvable && note.resolvable) {
            // Set once and never cleared, so later notes cannot change the outcome: a resolved
            // first note followed by an unresolved one leaves the discussion resolved. With no
            // resolvable note, `resolved` and `resolved_by` keep their defaults.
            resolvable = true;
            out.resolved = note.resolved;
            out.resolved_by = gitlab_map_optional_user(note.resolved_by);
        }
        out.comments.push_back(gitlab_map_note(std::move(note)));
    }
    if (out.comments.empty())
        return std::nullopt;
    out.id = std::move(discussion.id);
    // The first kept comment places the whole discussion. front() needs a non-empty list, so this
    // must stay below the check for no comments.
    out.position = out.comments.front().position;
    return out;
}

core::FileDiff gitlab_map_diff(GitLabDiff diff) {
    core::FileDiff out;
    out.file_path = std::move(diff.new_path);
    // A path before the change is told only for a rename: a new or deleted file's old_path
    // merely repeats its path.
    if (diff.renamed_file)
        out.old_path = std::move(diff.old_path);
    out.new_file = diff.new_file;
    out.deleted_file = diff.deleted_file;
    out.renamed_file = diff.renamed_file;
    out.diff = std::move(diff.diff);
    return out;
}

core::MergeRequest gitlab_map_merge_request(const GitLabMergeRequest& request) {
    core::MergeRequest out;
    // Either flag is enough, so a reply that carries only the older marker still counts as a
    // draft.
    const bool draft = request.draft || request.work_in_progress;
    // GitLab numbers issues and merge requests separately, so issue 5 and merge request 5 can both
    // exist; the prefix keeps "mr#5" apart from "gitlab#5".
    out.key = "mr#" + std::to_string(request.iid);
    out.title = request.title;
    out.description = request.description;
    // Merged wins over closed, closed over draft: a merged or closed draft is no draft any more.
    if (request.merged_at)
        out.state = "merged";
    else if (request.state == "closed")
        out.state = "closed";
    else if (draft)
        out.state = "draft";
    else
        out.state = request.state;
    out.source = "gitlab";
    out.source_branch = request.source_branch;
    out.target_branch = request.target_branch;
    out.author = gitlab_map_optional_user(request.author);
    out.assignees = map_users(request.assignees);
    out.reviewers = map_users(request.reviewers);
    out.labels = request.labels;
    // The flag as GitLab sent it, whatever state was chosen above: a closed draft has state
    // "closed" and `draft` true.
    out.draft = draft;
    out.url = request.web_url;
    out.created_at = request.created_at;
    out.updated_at = request.updated_at;
    return out;
}

core::Result<std::uint64_t> parse_gitlab_issue_key(std::string_view key) {
    return frame::parse_number_key(key, "gitlab#", "issue key");
}

// Only the prefix and the wording of the error differ from the issue key: "mr#12" gives 12, while
// "gitlab#12" is refused here.
core::Result<std::uint64_t> parse_mr_key(std::string_view key) {
    return frame::parse_number_key(key, "mr#", "MR key");
}

// Words are compared exactly, so "Closed" is not recognised and goes through unchanged.
std::string gitlab_state_event(const std::string& state) {
    if (state == "open" || state == "opened" || state == "reopen")
        return "reopen";
    if (state == "close" || state == "closed")
        return "close";
    return state;
}

std::string join_labels(const codec::TextList& labels) {
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The comma goes before every label but the first, so "bug" and "ui" give "bug,ui", and an
        // empty list gives empty text.
        if (i > 0)
            out += ',';
        out += labels[i];
    }
    return out;
}

} // namespace tavrel::providers::gitlab

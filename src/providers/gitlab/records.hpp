// GitLab's wire records (users, issues, notes, discussions, merge requests, diffs), the request
// bodies the client sends, their mapping onto the shared records, and the "gitlab#" and "mr#" keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "codec/text_list.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/merge_request.hpp"
#include "core/result.hpp"

namespace tavrel::providers::gitlab {

// Read by exact member names: unknown members are skipped, a repeated known member, a missing
// required one or one of the wrong type fails the whole reply.

// A list that GitLab may also send as null (its merge requests' assignees and reviewers, which its
// published client types allow to be null): null reads as no one.
template <class T> struct NullAsEmpty {
    template <class Src> static codec::Decoded<std::vector<T>> read(const Src& src) {
        if (src.kind() == codec::SourceKind::Null)
            return std::vector<T>();
        return codec::Codec<std::vector<T>>::read(src);
    }
    static codec::json::Value write(const std::vector<T>& value) {
        return codec::Codec<std::vector<T>>::write(value);
    }
    static const codec::json::ReadShape& shape() { return codec::shape_of<std::vector<T>>(); }
};

struct GitLabUser {
    std::uint64_t id = 0;
    std::string username;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    std::optional<std::string> web_url;
};

constexpr auto record_of(codec::Tag<GitLabUser>) {
    using U = GitLabUser;
    return codec::record<U>("GitLabUser", codec::field("id", &U::id),
                            codec::field("username", &U::username), codec::field("name", &U::name),
                            codec::field("avatar_url", &U::avatar_url),
                            codec::field("web_url", &U::web_url));
}

// `labels` and `assignees` may be missing (empty) but not null.
struct GitLabIssue {
    std::uint64_t id = 0;
    std::uint64_t iid = 0;
    std::string title;
    std::optional<std::string> description;
    std::string state;
    std::vector<std::string> labels;
    std::optional<GitLabUser> author;
    std::vector<GitLabUser> assignees;
    std::string web_url;
    std::string created_at;
    std::string updated_at;
};

constexpr auto record_of(codec::Tag<GitLabIssue>) {
    using I = GitLabIssue;
    return codec::record<I>(
        "GitLabIssue", codec::field("id", &I::id), codec::field("iid", &I::iid),
        codec::field("title", &I::title), codec::field("description", &I::description),
        codec::field("state", &I::state), codec::field("labels", &I::labels).defaulted(),
        codec::field("author", &I::author), codec::field("assignees", &I::assignees).defaulted(),
        codec::field("web_url", &I::web_url), codec::field("created_at", &I::created_at),
        codec::field("updated_at", &I::updated_at));
}

// Where a note on a diff sits.
struct GitLabNotePosition {
    std::string position_type;
    std::optional<std::string> new_path;
    std::optional<std::string> old_path;
    std::optional<std::uint32_t> new_line;
    std::optional<std::uint32_t> old_line;
};

constexpr auto record_of(codec::Tag<GitLabNotePosition>) {
    using P = GitLabNotePosition;
    return codec::record<P>(
        "GitLabNotePosition", codec::field("position_type", &P::position_type),
        codec::field("new_path", &P::new_path), codec::field("old_path", &P::old_path),
        codec::field("new_line", &P::new_line), codec::field("old_line", &P::old_line));
}

// The flags may be missing (false) but not null.
struct GitLabNote {
    std::uint64_t id = 0;
    std::string body;
    std::optional<GitLabUser> author;
    std::string created_at;
    std::optional<std::string> updated_at;
    bool system = false;
    bool resolvable = false;
    bool resolved = false;
    std::optional<GitLabUser> resolved_by;
    std::optional<GitLabNotePosition> position;
};

constexpr auto record_of(codec::Tag<GitLabNote>) {
    using N = GitLabNote;
    return codec::record<N>(
        "GitLabNote", codec::field("id", &N::id), codec::field("body", &N::body),
        codec::field("author", &N::author), codec::field("created_at", &N::created_at),
        codec::field("updated_at", &N::updated_at), codec::field("system", &N::system).defaulted(),
        codec::field("resolvable", &N::resolvable).defaulted(),
        codec::field("resolved", &N::resolved).defaulted(),
        codec::field("resolved_by", &N::resolved_by), codec::field("position", &N::position));
}

struct GitLabDiscussion {
    std::string id;
    std::vector<GitLabNote> notes;
};

constexpr auto record_of(codec::Tag<GitLabDiscussion>) {
    using D = GitLabDiscussion;
    return codec::record<D>("GitLabDiscussion", codec::field("id", &D::id).id_text(),
                            codec::field("notes", &D::notes).defaulted());
}

// The three commits of a merge request's current diff, which an inline comment names.
struct GitLabDiffRefs {
    std::string base_sha;
    std::string head_sha;
    std::string start_sha;
};

constexpr auto record_of(codec::Tag<GitLabDiffRefs>) {
    using R = GitLabDiffRefs;
    return codec::record<R>("GitLabDiffRefs", codec::field("base_sha", &R::base_sha),
                            codec::field("head_sha", &R::head_sha),
                            codec::field("start_sha", &R::start_sha));
}

// Lists and flags may be missing but not null, except the people lists (see NullAsEmpty).
struct GitLabMergeRequest {
    std::uint64_t id = 0;
    std::uint64_t iid = 0;
    std::string title;
    std::optional<std::string> description;
    std::string state;
    std::string source_branch;
    std::string target_branch;
    std::optional<GitLabUser> author;
    std::vector<GitLabUser> assignees;
    std::vector<GitLabUser> reviewers;
    std::vector<std::string> labels;
    bool draft = false;
    // The older draft marker, read like `draft`.
    bool work_in_progress = false;
    std::optional<std::string> merged_at;
    std::string web_url;
    std::optional<std::string> sha;
    std::optional<GitLabDiffRefs> diff_refs;
    std::string created_at;
    std::string updated_at;
};

constexpr auto record_of(codec::Tag<GitLabMergeRequest>) {
    using M = GitLabMergeRequest;
    return codec::record<M>(
        "GitLabMergeRequest", codec::field("id", &M::id), codec::field("iid", &M::iid),
        codec::field("title", &M::title), codec::field("description", &M::description),
        codec::field("state", &M::state), codec::field("source_branch", &M::source_branch),
        codec::field("target_branch", &M::target_branch), codec::field("author", &M::author),
        codec::field("assignees", &M::assignees).defaulted().with<NullAsEmpty<GitLabUser>>(),
        codec::field("reviewers", &M::reviewers).defaulted().with<NullAsEmpty<GitLabUser>>(),
        codec::field("labels", &M::labels).defaulted(),
        codec::field("draft", &M::draft).defaulted(),
        codec::field("work_in_progress", &M::work_in_progress).defaulted(),
        codec::field("merged_at", &M::merged_at), codec::field("web_url", &M::web_url),
        codec::field("sha", &M::sha), codec::field("diff_refs", &M::diff_refs),
        codec::field("created_at", &M::created_at), codec::field("updated_at", &M::updated_at));
}

// One changed file of a merge request's changes.
struct GitLabDiff {
    std::string old_path;
    std::string new_path;
    bool new_file = false;
    bool renamed_file = false;
    bool deleted_file = false;
    std::string diff;
};

constexpr auto record_of(codec::Tag<GitLabDiff>) {
    using D = GitLabDiff;
    return codec::record<D>("GitLabDiff", codec::field("old_path", &D::old_path),
                            codec::field("new_path", &D::new_path),
                            codec::field("new_file", &D::new_file).defaulted(),
                            codec::field("renamed_file", &D::renamed_file).defaulted(),
                            codec::field("deleted_file", &D::deleted_file).defaulted(),
                            codec::field("diff", &D::diff).defaulted());
}

// The reply of the changes request; every member but `changes` is skipped.
struct GitLabMergeRequestChanges {
    std::vector<GitLabDiff> changes;
};

constexpr auto record_of(codec::Tag<GitLabMergeRequestChanges>) {
    using C = GitLabMergeRequestChanges;
    return codec::record<C>("GitLabMergeRequestChanges",
                            codec::field("changes", &C::changes).defaulted());
}

// --- request bodies: compact JSON, members in this order, an absent value left out ------------

struct NoteBody {
    std::string body;
};

constexpr auto record_of(codec::Tag<NoteBody>) {
    return codec::record<NoteBody>("NoteBody", codec::field("body", &NoteBody::body));
}

// Labels travel as one text, joined with ",".
struct CreateIssueBody {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> labels;
    std::optional<std::vector<std::uint64_t>> assignee_ids;
};

constexpr auto record_of(codec::Tag<CreateIssueBody>) {
    using B = CreateIssueBody;
    return codec::record<B>("CreateIssueBody", codec::field("title", &B::title),
                            codec::field("description", &B::description).omit_when_absent(),
                            codec::field("labels", &B::labels).omit_when_absent(),
                            codec::field("assignee_ids", &B::assignee_ids).omit_when_absent());
}

// Shared by issues and merge requests: `state_event` is "close", "reopen" or the caller's word.
struct UpdateBody {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> state_event;
    std::optional<std::string> labels;
    std::optional<std::vector<std::uint64_t>> assignee_ids;
};

constexpr auto record_of(codec::Tag<UpdateBody>) {
    using B = UpdateBody;
    return codec::record<B>("UpdateBody", codec::field("title", &B::title).omit_when_absent(),
                            codec::field("description", &B::description).omit_when_absent(),
                            codec::field("state_event", &B::state_event).omit_when_absent(),
                            codec::field("labels", &B::labels).omit_when_absent(),
                            codec::field("assignee_ids", &B::assignee_ids).omit_when_absent());
}

struct CreateMergeRequestBody {
    std::string source_branch;
    std::string target_branch;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> labels;
};

constexpr auto record_of(codec::Tag<CreateMergeRequestBody>) {
    using B = CreateMergeRequestBody;
    return codec::record<B>(
        "CreateMergeRequestBody", codec::field("source_branch", &B::source_branch),
        codec::field("target_branch", &B::target_branch), codec::field("title", &B::title),
        codec::field("description", &B::description).omit_when_absent(),
        codec::field("labels", &B::labels).omit_when_absent());
}

// Only one of each pair new_path/old_path and new_line/old_line is sent, after the diff's side.
struct PositionBody {
    std::string position_type = "text";
    std::string base_sha;
    std::string start_sha;
    std::string head_sha;
    std::optional<std::string> new_path;
    std::optional<std::string> old_path;
    std::optional<std::uint32_t> new_line;
    std::optional<std::uint32_t> old_line;
};

constexpr auto record_of(codec::Tag<PositionBody>) {
    using P = PositionBody;
    return codec::record<P>("PositionBody", codec::field("position_type", &P::position_type),
                            codec::field("base_sha", &P::base_sha),
                            codec::field("start_sha", &P::start_sha),
                            codec::field("head_sha", &P::head_sha),
                            codec::field("new_path", &P::new_path).omit_when_absent(),
                            codec::field("old_path", &P::old_path).omit_when_absent(),
                            codec::field("new_line", &P::new_line).omit_when_absent(),
                            codec::field("old_line", &P::old_line).omit_when_absent());
}

struct DiscussionBody {
    std::string body;
    PositionBody position;
};

constexpr auto record_of(codec::Tag<DiscussionBody>) {
    using D = DiscussionBody;
    return codec::record<D>("DiscussionBody", codec::field("body", &D::body),
                            codec::field("position", &D::position));
}

// --- mappings ----------------------------------------------------------------------------------

// Absent stays absent; GitLab never gives an e-mail.
[[nodiscard]] std::optional<core::User>
gitlab_map_optional_user(const std::optional<GitLabUser>& user);
// As above, with the placeholder "unknown" / "unknown" / "Unknown" for an absent user.
[[nodiscard]] core::User gitlab_map_user(const std::optional<GitLabUser>& user);

// `base_url` is the client's: links to its uploads count as the issue's attachments.
[[nodiscard]] core::Issue gitlab_map_issue(const GitLabIssue& issue, std::string_view base_url);

[[nodiscard]] core::Comment gitlab_map_note(GitLabNote note);

// Absent when the discussion holds nothing but system notes.
[[nodiscard]] std::optional<core::Discussion> gitlab_map_discussion(GitLabDiscussion discussion);

[[nodiscard]] core::FileDiff gitlab_map_diff(GitLabDiff diff);

[[nodiscard]] core::MergeRequest gitlab_map_merge_request(const GitLabMergeRequest& request);

// "gitlab#" (exactly), an optional "+", then decimal digits within 64 bits; InvalidData
// "Invalid issue key: {key}. Expected the form gitlab#N" otherwise.
[[nodiscard]] core::Result<std::uint64_t> parse_gitlab_issue_key(std::string_view key);
// The same rule for "mr#"; InvalidData "Invalid MR key: {key}. Expected the form mr#N".
[[nodiscard]] core::Result<std::uint64_t> parse_mr_key(std::string_view key);

// The authority of an "https://" or "http://" URL (lower-case schemes only): everything up to the
// first '/' after the scheme, unchanged (port, user information and case stay).
[[nodiscard]] std::optional<std::string_view> http_url_authority(std::string_view url);

// Whether a link of an issue's, a merge request's or a note's text points at one of the
// project's uploads: "/uploads/" in it, and a path on the server or an absolute URL on the base
// URL's authority (the schemes may differ).
[[nodiscard]] bool is_gitlab_upload_link(std::string_view base_url, std::string_view link);

// The `state_event` of an update: "reopen" for "open", "opened" and "reopen", "close" for
// "close" and "closed"; any other word goes as given, and GitLab's refusal comes back as its error.
[[nodiscard]] std::string gitlab_state_event(const std::string& state);

// Labels as GitLab takes them: one text, the names joined with ",".
[[nodiscard]] std::string join_labels(const codec::TextList& labels);

} // namespace tavrel::providers::gitlab

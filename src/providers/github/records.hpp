// GitHub's wire records (users, issues, labels, comments), their mapping onto the shared records,
// and the "gh#" issue key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "codec/text_list.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/result.hpp"

namespace tavrel::providers::github {

// Unknown members are skipped; a repeated known member, a missing required one or one of the
// wrong type fails the whole reply.
struct GitHubUser {
    std::string login;
    std::uint64_t id = 0;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    std::optional<std::string> email;
};

constexpr auto record_of(codec::Tag<GitHubUser>) {
    using U = GitHubUser;
    return codec::record<U>("GitHubUser", codec::field("login", &U::login),
                            codec::field("id", &U::id), codec::field("name", &U::name),
                            codec::field("avatar_url", &U::avatar_url),
                            codec::field("email", &U::email));
}

struct GitHubLabel {
    std::uint64_t id = 0;
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> description;
};

constexpr auto record_of(codec::Tag<GitHubLabel>) {
    using L = GitHubLabel;
    return codec::record<L>("GitHubLabel", codec::field("id", &L::id),
                            codec::field("name", &L::name), codec::field("color", &L::color),
                            codec::field("description", &L::description));
}

// What an issue keeps of a label: its name, the only part it maps.
inline std::string github_label_name(GitHubLabel&& label) {
    return std::move(label.name);
}

// An issue, or a pull request in the issue list (then `pull_request` is present). Its labels are
// read one at a time, each as a GitHubLabel, and kept as their names: an issue of a million
// labels costs its names, not a label record and a value for each.
struct GitHubIssue {
    std::uint64_t id = 0;
    std::uint64_t number = 0;
    std::string title;
    std::optional<std::string> body;
    std::string state;
    std::string html_url;
    std::optional<GitHubUser> user;
    std::vector<GitHubUser> assignees;
    std::vector<std::string> labels;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> closed_at;
    // Only its presence counts; null is absence.
    std::optional<codec::json::Value> pull_request;
};

// `assignees` and `labels` may be missing (empty) but not null.
constexpr auto record_of(codec::Tag<GitHubIssue>) {
    using I = GitHubIssue;
    return codec::record<I>(
        "GitHubIssue", codec::field("id", &I::id), codec::field("number", &I::number),
        codec::field("title", &I::title), codec::field("body", &I::body),
        codec::field("state", &I::state), codec::field("html_url", &I::html_url),
        codec::field("user", &I::user), codec::field("assignees", &I::assignees).defaulted(),
        codec::field("labels", &I::labels)
            .with<codec::ElementsKept<GitHubLabel, &github_label_name>>()
            .defaulted(),
        codec::field("created_at", &I::created_at), codec::field("updated_at", &I::updated_at),
        codec::field("closed_at", &I::closed_at), codec::field("pull_request", &I::pull_request));
}

// A conversation comment, of an issue or of a pull request.
struct GitHubComment {
    std::uint64_t id = 0;
    std::string body;
    std::optional<GitHubUser> user;
    std::string created_at;
    std::optional<std::string> updated_at;
};

constexpr auto record_of(codec::Tag<GitHubComment>) {
    using C = GitHubComment;
    return codec::record<C>("GitHubComment", codec::field("id", &C::id),
                            codec::field("body", &C::body), codec::field("user", &C::user),
                            codec::field("created_at", &C::created_at),
                            codec::field("updated_at", &C::updated_at));
}

// Request bodies: absent members are left out, never written as null.
struct CreateIssueBody {
    std::string title;
    std::optional<std::string> body;
    codec::TextList labels;
    codec::TextList assignees;
};

constexpr auto record_of(codec::Tag<CreateIssueBody>) {
    using B = CreateIssueBody;
    return codec::record<B>("CreateIssueBody", codec::field("title", &B::title),
                            codec::field("body", &B::body).omit_when_absent(),
                            codec::field("labels", &B::labels).omit_when_empty(),
                            codec::field("assignees", &B::assignees).omit_when_empty());
}

// Present empty lists are sent: they clear the issue's labels or assignees.
struct UpdateIssueBody {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> state;
    std::optional<codec::TextList> labels;
    std::optional<codec::TextList> assignees;
};

constexpr auto record_of(codec::Tag<UpdateIssueBody>) {
    using B = UpdateIssueBody;
    return codec::record<B>("UpdateIssueBody", codec::field("title", &B::title).omit_when_absent(),
                            codec::field("body", &B::body).omit_when_absent(),
                            codec::field("state", &B::state).omit_when_absent(),
                            codec::field("labels", &B::labels).omit_when_absent(),
                            codec::field("assignees", &B::assignees).omit_when_absent());
}

struct CommentBody {
    std::string body;
};

constexpr auto record_of(codec::Tag<CommentBody>) {
    return codec::record<CommentBody>("CommentBody", codec::field("body", &CommentBody::body));
}

[[nodiscard]] core::User map_github_user(const GitHubUser& user);
[[nodiscard]] std::optional<core::User>
map_optional_github_user(const std::optional<GitHubUser>& user);

[[nodiscard]] std::vector<std::string> github_label_names(const std::vector<GitHubLabel>& labels);

// The attachment count looks at links on `web_root` (scheme and host, no path): GitHub's web
// root for the public service.
[[nodiscard]] core::Issue map_github_issue(GitHubIssue issue, std::string_view web_root);

// "gh#" (exactly), an optional "+", then decimal digits within 64 bits; InvalidData
// "Invalid issue key: {key}. Expected the form gh#N" otherwise.
[[nodiscard]] core::Result<std::uint64_t> parse_github_issue_key(std::string_view key);

[[nodiscard]] core::Comment map_github_comment(GitHubComment comment);

// The paging parameters of a list request: "per_page" (at most GitHub's 100) when a limit is
// given, and "page" for an offset. The page number counts pages of the size actually asked for
// (GitHub's 30 without a limit or for 0): counted in the uncapped limit it would fetch items
// before the offset.
struct PageParameters {
    std::optional<std::uint32_t> per_page;
    std::optional<std::uint64_t> page;
};
[[nodiscard]] PageParameters page_parameters(std::optional<std::uint32_t> limit,
                                             std::optional<std::uint32_t> offset);

} // namespace tavrel::providers::github

// Mapping GitHub's users, issues, labels and comments onto the shared records.
#include "providers/github/records.hpp"

#include <algorithm>

#include "providers/frame/attachments.hpp"
#include "providers/frame/keys.hpp"
#include "providers/github/attachment_urls.hpp"

namespace tavrel::providers::github {

// The numeric id becomes decimal text, so id 42 gives "42"; name, email and avatar stay absent
// when the reply had none.
core::User map_github_user(const GitHubUser& user) {
    return core::User{std::to_string(user.id), user.login, user.name, user.email, user.avatar_url};
}

std::optional<core::User> map_optional_github_user(const std::optional<GitHubUser>& user) {
    if (!user)
        return std::nullopt;
    return map_github_user(*user);
}

// Keeps the reply's order and any repeated names; an empty list gives an empty one.
std::vector<std::string> github_label_names(const std::vector<GitHubLabel>& labels) {
    std::vector<std::string> names;
    names.reserve(labels.size());
    for (const auto& label : labels)
        names.push_back(label.name);
    return names;
}

// Takes the issue by value so its texts can be moved out. `pull_request` is not carried over, so a
// caller that must tell pull requests from issues has to check it before mapping.
core::Issue map_github_issue(GitHubIssue issue, std::string_view web_root) {
    core::Issue out;
    // Has to run before the description is set below, since that moves `issue.body` away.
    out.attachments_count =
        frame::hosted_attachment_count(issue.body, web_root, is_github_attachment_url);
    // Built from `number`, not `id`, with the same prefix parse_github_issue_key expects: number 7
    // gives "gh#7".
    out.key = "gh#" + std::to_string(issue.number);
    out.title = std::move(issue.title);
    out.description = std::move(issue.body);
    out.state = std::move(issue.state);
    out.source = "github";
    out.labels = std::move(issue.labels);
    out.author = map_optional_github_user(issue.user);
    out.assignees.reserve(issue.assignees.size());
    for (const auto& user : issue.assignees)
        out.assignees.push_back(map_github_user(user));
    out.url = std::move(issue.html_url);
    out.created_at = std::move(issue.created_at);
    out.updated_at = std::move(issue.updated_at);
    return out;
}

core::Result<std::uint64_t> parse_github_issue_key(std::string_view key) {
    return frame::parse_number_key(key, "gh#", "issue key");
}

core::Comment map_github_comment(GitHubComment comment) {
    core::Comment out;
    out.id = std::to_string(comment.id);
    out.body = std::move(comment.body);
    out.author = map_optional_github_user(comment.user);
    out.created_at = std::move(comment.created_at);
    out.updated_at = std::move(comment.updated_at);
    return out;
}

// Limit 250 with offset 200 gives per_page 100 and page 3; without an offset no page is set.
PageParameters page_parameters(std::optional<std::uint32_t> limit,
                               std::optional<std::uint32_t> offset) {
    constexpr std::uint32_t default_size = 30;
    constexpr std::uint32_t max_size = 100;
    PageParameters out;
    if (limit)
        out.per_page = std::min(*limit, max_size);
    if (offset) {
        // A limit of 0 stays in `per_page` but must not become the divisor, so the default size
        // stands in.
        const std::uint32_t size =
            out.per_page && *out.per_page != 0 ? *out.per_page : default_size;
        // Division rounds down to the page holding the offset: 50 at size 20 gives page 3, which
        // starts at item 40. Widening before adding 1 keeps the largest offset at size 1 from
        // wrapping to page 0.
        out.page = static_cast<std::uint64_t>(*offset / size) + 1;
    }
    return out;
}

} // namespace tavrel::providers::github

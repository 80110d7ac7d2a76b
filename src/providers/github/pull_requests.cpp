// GitHub pull requests: the list and one pull request, every page of their discussions, changed
// files, comments, creation and update.
#include "providers/github/pull_requests.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/update_confirmation.hpp"
#include "log/log.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/github/client.hpp"
#include "providers/github/every_page.hpp"
#include "providers/github/log_target.hpp"

namespace tavrel::providers::github {

namespace json = codec::json;

namespace {

constexpr std::uint32_t k_max_page_size = 100;

std::string pulls_path(std::uint64_t number, std::string_view rest = {}) {
    return "/pulls/" + std::to_string(number) + std::string(rest);
}

std::string issues_path(std::uint64_t number, std::string_view rest) {
    return "/issues/" + std::to_string(number) + std::string(rest);
}

// The follow-ups of a write are best effort: their failure is told, not returned.
void warn_follow_up(std::string_view message, const core::CoreError& error, std::uint64_t number) {
    log::warn(k_log_target, message,
              {{"error", error.debug()}, {"pr_number", std::to_string(number)}});
}

std::string quoted(std::string_view text) {
    return log::debug_quoted(text);
}

} // namespace

std::string pull_request_list_query(const core::MergeRequestFilter& filter,
                                    std::string_view owner) {
    std::string query;
    auto add = [&](std::string_view name, std::string_view value) {
        query += query.empty() ? '?' : '&';
        query += name;
        query += '=';
        query += value;
    };
    if (filter.state) {
        // "merged" has no list of its own on GitHub: the closed ones are fetched and the merged
        // ones kept afterwards.
        const std::string& state = *filter.state;
        add("state", state == "all"                           ? "all"
                     : state == "closed" || state == "merged" ? "closed"
                                                              : "open");
    }
    if (filter.source_branch) {
        // GitHub filters by head only in its "owner:branch" form and ignores a bare branch name,
        // which would list every pull request.
        std::string head = *filter.source_branch;
        if (head.find(':') == std::string::npos && !owner.empty())
            head = std::string(owner) + ":" + head;
        add("head", frame::percent_encode(head));
    }
    if (filter.target_branch)
        add("base", frame::percent_encode(*filter.target_branch));
    const PageParameters paging = page_parameters(filter.limit, filter.offset);
    if (paging.per_page)
        add("per_page", std::to_string(*paging.per_page));
    if (paging.page)
        add("page", std::to_string(*paging.page));
    add("sort", "updated");
    add("direction", "desc");
    return query;
}

std::optional<std::uint64_t> reply_target(std::string_view discussion_id) {
    for (std::string_view prefix : {"thread-", "review-", "comment-"}) {
        if (discussion_id.starts_with(prefix)) {
            discussion_id.remove_prefix(prefix.size());
            break;
        }
    }
    if (discussion_id.starts_with('+'))
        discussion_id.remove_prefix(1);
    if (discussion_id.empty() ||
        discussion_id.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t number = 0;
    auto [end, error] =
        std::from_chars(discussion_id.data(), discussion_id.data() + discussion_id.size(), number);
    if (error != std::errc() || end != discussion_id.data() + discussion_id.size())
        return std::nullopt;
    return number;
}

std::string update_state_word(const std::string& state) {
    if (state == "open" || state == "opened" || state == "reopen")
        return "open";
    if (state == "close" || state == "closed")
        return "closed";
    return state;
}

std::vector<core::Discussion>
pull_request_discussions(std::vector<GitHubReview> reviews,
                         std::vector<GitHubReviewComment> review_comments,
                         std::vector<GitHubComment> comments) {
    // A reply names the comment it answers; a comment that answers none starts the thread, so
    // both share the key. A reply whose root is not in the list still forms a thread under the
    // root's id.
    struct Thread {
        std::uint64_t key;
        std::vector<GitHubReviewComment*> comments;
    };
    std::vector<Thread> threads;
    std::unordered_map<std::uint64_t, std::size_t> index_of;
    for (auto& comment : review_comments) {
        std::uint64_t key = comment.in_reply_to_id.value_or(comment.id);
        auto [at, inserted] = index_of.try_emplace(key, threads.size());
        if (inserted)
            threads.push_back(Thread{key, {}});
        threads[at->second].comments.push_back(&comment);
    }

    std::vector<core::Discussion> out;
    out.reserve(threads.size() + reviews.size() + comments.size());
    for (const auto& thread : threads) {
        core::Discussion discussion;
        discussion.id = "thread-" + std::to_string(thread.key);
        discussion.comments.reserve(thread.comments.size());
        for (auto* comment : thread.comments)
            discussion.comments.push_back(map_github_review_comment(std::move(*comment)));
        discussion.position = discussion.comments.front().position;
        out.push_back(std::move(discussion));
    }
    for (auto& review : reviews) {
        bool has_text = review.body && !review.body->empty();
        // An approval without a summary still says something; a review with neither says nothing.
        if (!has_text && review.state.empty())
            continue;
        core::Discussion discussion;
        discussion.id = "review-" + std::to_string(review.id);
        if (has_text) {
            core::Comment comment;
            comment.id = std::to_string(review.id);
            comment.body = std::move(*review.body);
            comment.author = map_optional_github_user(review.user);
            comment.created_at = review.submitted_at;
            discussion.comments.push_back(std::move(comment));
        }
        out.push_back(std::move(discussion));
    }
    for (auto& comment : comments) {
        core::Discussion discussion;
        discussion.id = "comment-" + std::to_string(comment.id);
        discussion.comments.push_back(map_github_comment(std::move(comment)));
        out.push_back(std::move(discussion));
    }
    return out;
}

std::vector<std::string> unapplied_changes(const UpdatePullRequestBody& asked,
                                           const std::optional<codec::TextList>& labels,
                                           const GitHubPullRequest& result) {
    std::vector<std::string> out;
    // GitHub trims titles and may rewrite line ends, which is no refusal.
    if (asked.title && core::trimmed_text(*asked.title) != core::trimmed_text(result.title))
        out.push_back("title is " + quoted(result.title) + ", not " + quoted(*asked.title));
    if (asked.body && core::comparable_text(asked.body) != core::comparable_text(result.body))
        out.push_back("description was not changed");
    // GitHub's own word, not the shared one: a merged pull request is "closed" on GitHub.
    if (asked.state && *asked.state != result.state)
        out.push_back("state is " + quoted(result.state) + ", not " + quoted(*asked.state));
    if (asked.draft && *asked.draft != result.draft) {
        out.push_back(std::string("draft is still ") + (result.draft ? "true" : "false") +
                      " (GitHub's REST API does not change the draft flag of a pull request)");
    }
    if (labels) {
        auto now = github_label_names(result.labels);
        if (!core::same_labels(*labels, now))
            out.push_back("labels are " + core::quoted_list(now) + ", not " +
                          core::quoted_list(*labels));
    }
    return out;
}

// Every request below is started in a statement of its own and only then awaited: g++ 12 may
// destroy the temporaries of a co_await expression (a body record, a path) twice when that
// expression stands in a branch.

core::AsyncResult<core::ProviderResult<core::MergeRequest>>
list_pull_requests(const GitHubClient& client, core::MergeRequestFilter filter) {
    const frame::HttpFrame& http = client.http();
    auto response = co_await http.send(http.request(
        "GET", client.repo_url("/pulls" + pull_request_list_query(filter, client.owner()))));
    if (!response)
        co_return core::fail(std::move(response).error());
    auto pulls = http.decode<std::vector<GitHubPullRequest>>(*response);
    if (!pulls)
        co_return core::fail(std::move(pulls).error());
    bool merged_only = filter.state && *filter.state == "merged";
    core::ProviderResult<core::MergeRequest> out;
    out.pagination = list_pagination(*response, filter.limit, filter.offset);
    out.items.reserve(pulls->size());
    for (const auto& pull : *pulls) {
        auto merge_request = map_github_pull_request(pull);
        if (!merged_only || merge_request.state == "merged")
            out.items.push_back(std::move(merge_request));
    }
    co_return out;
}

namespace {

// A list of a thread read after others that kept `kept` items: its failure ends the reading with
// what they kept, as its walk judges it (with nothing kept, the failure is the call's), and after
// an earlier list failed it is not asked for at all.
template <class T>
core::AsyncResult<frame::WalkedList<T>>
read_later_list(const frame::HttpFrame& http, std::string url,
                const std::optional<frame::WalkStop>& earlier, std::size_t kept) {
    if (earlier && earlier->reason == core::PagingStop::Failed)
        co_return frame::WalkedList<T>{{}, earlier};
    co_return co_await read_every_page<T>(http, std::move(url), kept);
}

} // namespace

core::AsyncResult<core::MergeRequest> read_pull_request(const GitHubClient& client,
                                                        std::string key) {
    auto number = parse_pr_key(key);
    if (!number)
        co_return core::fail(std::move(number).error());
    auto request = client.http().get<GitHubPullRequest>(client.repo_url(pulls_path(*number)));
    auto pull = co_await std::move(request);
    if (!pull)
        co_return core::fail(std::move(pull).error());
    co_return map_github_pull_request(*pull);
}

core::AsyncResult<core::ProviderResult<core::Discussion>>
read_pull_request_discussions(const GitHubClient& client, std::string key) {
    auto number = parse_pr_key(key);
    if (!number)
        co_return core::fail(std::move(number).error());
    // Every page of each list, one after the other. A failure before anything was read is the
    // call's; a later one ends the reading with what was read, the later lists unasked.
    const frame::HttpFrame& http = client.http();
    auto reviews = co_await read_every_page<GitHubReview>(
        http, client.repo_url(pulls_path(*number, "/reviews")));
    if (!reviews)
        co_return core::fail(std::move(reviews).error());
    auto review_comments = co_await read_later_list<GitHubReviewComment>(
        http, client.repo_url(pulls_path(*number, "/comments")), reviews->stopped,
        reviews->items.size());
    if (!review_comments)
        co_return core::fail(std::move(review_comments).error());
    auto comments = co_await read_later_list<GitHubComment>(
        http, client.repo_url(issues_path(*number, "/comments")), review_comments->stopped,
        reviews->items.size() + review_comments->items.size());
    if (!comments)
        co_return core::fail(std::move(comments).error());

    core::ProviderResult<core::Discussion> out;
    // The lists are moved in: their texts go into the discussions, never held twice.
    out.items = pull_request_discussions(
        std::move(reviews->items), std::move(review_comments->items), std::move(comments->items));
    // One list cut short leaves the discussions short too; a failure is told before any other
    // reason, as the one the agent can act on.
    const std::optional<frame::WalkStop>* told = nullptr;
    for (const auto* stopped : {&reviews->stopped, &review_comments->stopped, &comments->stopped}) {
        if (*stopped && (!told || (*stopped)->reason == core::PagingStop::Failed))
            told = stopped;
    }
    if (told)
        out.pagination = frame::stopped_walk_pagination(**told, out.items.size());
    co_return out;
}

core::AsyncResult<core::ProviderResult<core::FileDiff>>
read_pull_request_files(const GitHubClient& client, std::string key) {
    auto number = parse_pr_key(key);
    if (!number)
        co_return core::fail(std::move(number).error());
    // GitHub gives thirty files a page unless asked for more, up to its own limit of 3000: every
    // page, so that no file of a large change is missing without a word.
    auto files = co_await read_every_page<GitHubFile>(
        client.http(), client.repo_url(pulls_path(*number, "/files")));
    if (!files)
        co_return core::fail(std::move(files).error());
    core::ProviderResult<core::FileDiff> out;
    out.items.reserve(files->items.size());
    for (auto& file : files->items)
        out.items.push_back(map_github_file(std::move(file)));
    files->items.clear();
    if (files->stopped)
        out.pagination = frame::stopped_walk_pagination(*files->stopped, out.items.size());
    co_return out;
}

core::AsyncResult<core::Comment> comment_on_pull_request(const GitHubClient& client,
                                                         std::string key,
                                                         core::CreateCommentInput input) {
    auto number = parse_pr_key(key);
    if (!number)
        co_return core::fail(std::move(number).error());
    // Issues and pull requests share one number space, and a comment posted on the issue path of
    // a plain issue would land there: the pull request must exist before anything is written.
    auto read = client.http().get<GitHubPullRequest>(client.repo_url(pulls_path(*number)));
    auto pull = co_await std::move(read);
    if (!pull) {
        if (pull.error().is(core::CoreError::Kind::NotFound)) {
            co_return core::fail(core::CoreError::invalid_data(
                key + " is not a valid pull request (it may be an issue)"));
        }
        co_return core::fail(std::move(pull).error());
    }

    if (!input.position) {
        CommentBody body{std::move(input.body)};
        auto post = client.http().post<GitHubComment>(
            client.repo_url(issues_path(*number, "/comments")), body);
        auto comment = co_await std::move(post);
        if (!comment)
            co_return core::fail(std::move(comment).error());
        co_return map_github_comment(*comment);
    }

    core::CodePosition& position = *input.position;
    CreateReviewCommentBody body;
    body.body = std::move(input.body);
    body.commit_id = position.commit_sha ? std::move(*position.commit_sha) : pull->head.sha;
    body.path = std::move(position.file_path);
    body.line = position.line;
    body.side = position.line_type == "old" ? "LEFT" : "RIGHT";
    if (input.discussion_id)
        body.in_reply_to = reply_target(*input.discussion_id);
    auto post = client.http().post<GitHubReviewComment>(
        client.repo_url(pulls_path(*number, "/comments")), body);
    auto comment = co_await std::move(post);
    if (!comment)
        co_return core::fail(std::move(comment).error());
    co_return map_github_review_comment(*comment);
}

core::AsyncResult<core::MergeRequest> create_pull_request(const GitHubClient& client,
                                                          core::CreateMergeRequestInput input) {
    CreatePullRequestBody body{std::move(input.title), std::move(input.description),
                               std::move(input.source_branch), std::move(input.target_branch),
                               input.draft};
    auto create = client.http().post<GitHubPullRequest>(client.repo_url("/pulls"), body);
    auto created = co_await std::move(create);
    if (!created)
        co_return core::fail(std::move(created).error());
    std::uint64_t number = created->number;

    // GitHub's creation takes neither labels nor reviewers; they follow, and the pull request
    // stands whether or not they are accepted.
    bool follow_ups = !input.labels.empty() || !input.reviewers.empty();
    if (!input.labels.empty()) {
        LabelsBody labels{std::move(input.labels)};
        auto add = client.http().post<json::Value>(client.repo_url(issues_path(number, "/labels")),
                                                   labels);
        auto added = co_await std::move(add);
        if (!added)
            warn_follow_up("Failed to add labels to GitHub pull request", added.error(), number);
    }
    if (!input.reviewers.empty()) {
        ReviewersBody reviewers{std::move(input.reviewers)};
        auto request = client.http().post<json::Value>(
            client.repo_url(pulls_path(number, "/requested_reviewers")), reviewers);
        auto requested = co_await std::move(request);
        if (!requested)
            warn_follow_up("Failed to add reviewers to GitHub pull request", requested.error(),
                           number);
    }
    if (follow_ups) {
        auto read = client.http().get<GitHubPullRequest>(client.repo_url(pulls_path(number)));
        auto reread = co_await std::move(read);
        if (reread)
            co_return map_github_pull_request(*reread);
        warn_follow_up("Failed to re-fetch GitHub pull request", reread.error(), number);
    }
    co_return map_github_pull_request(*created);
}

core::AsyncResult<core::MergeRequest> update_pull_request(const GitHubClient& client,
                                                          std::string key,
                                                          core::UpdateMergeRequestInput input) {
    auto number = parse_pr_key(key);
    if (!number)
        co_return core::fail(std::move(number).error());
    UpdatePullRequestBody body{
        std::move(input.title), std::move(input.description),
        input.state ? std::optional(update_state_word(*input.state)) : std::nullopt, input.draft};
    auto change =
        client.http().patch<GitHubPullRequest>(client.repo_url(pulls_path(*number)), body);
    auto changed = co_await std::move(change);
    if (!changed)
        co_return core::fail(std::move(changed).error());

    GitHubPullRequest result = std::move(*changed);
    // Labels are compared only against a record read after their replacement.
    std::optional<codec::TextList> labels_to_check;
    if (input.labels) {
        LabelsBody labels{*input.labels};
        auto replace = client.http().put<json::Value>(
            client.repo_url(issues_path(*number, "/labels")), labels);
        auto replaced = co_await std::move(replace);
        if (!replaced)
            warn_follow_up("Failed to update labels on GitHub pull request", replaced.error(),
                           *number);
        auto read = client.http().get<GitHubPullRequest>(client.repo_url(pulls_path(*number)));
        auto reread = co_await std::move(read);
        if (reread) {
            result = std::move(*reread);
            labels_to_check = std::move(input.labels);
        } else {
            warn_follow_up("Failed to re-fetch GitHub pull request", reread.error(), *number);
        }
    }

    auto missed = unapplied_changes(body, labels_to_check, result);
    if (!missed.empty())
        co_return core::fail(core::unapplied_changes_error(key, "GitHub", missed));
    co_return map_github_pull_request(result);
}

} // namespace tavrel::providers::github

// GitLab merge requests: the list and one merge request, discussions, changes, comments,
// creation and update.
#include "providers/gitlab/merge_requests.hpp"

#include <cctype>

#include "core/comment.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "core/update_confirmation.hpp"
#include "log/log.hpp"
#include "providers/gitlab/client.hpp"
#include "providers/gitlab/log_target.hpp"
#include "providers/gitlab/records.hpp"

namespace tavrel::providers::gitlab {

namespace {

// `rest` is appended as it is, so a caller encodes any outside text in it first. Example: iid 7
// with "/notes" gives "/merge_requests/7/notes".
std::string merge_request_path(std::uint64_t iid, std::string_view rest = {}) {
    return "/merge_requests/" + std::to_string(iid) + std::string(rest);
}

// The prefix GitLab reads as the draft marker, in any letter case: "Draft:", "[Draft]" or
// "(Draft)", then blanks.
std::size_t draft_prefix_length(std::string_view title) {
    // The markers are spelled in lower case because only the title's characters are lowered before
    // the comparison; a marker with a capital letter would never match.
    for (std::string_view marker : {"draft:", "[draft]", "(draft)"}) {
        // This keeps title[i] inside the title for the whole loop below.
        if (title.size() < marker.size())
            continue;
        bool same = true;
        // std::tolower is undefined for negative values, which a plain char of a UTF-8 title can
        // hold, hence the cast to unsigned char first.
        for (std::size_t i = 0; i < marker.size() && same; ++i)
            same =
                static_cast<char>(std::tolower(static_cast<unsigned char>(title[i]))) == marker[i];
        if (!same)
            continue;
        // The blanks after the marker count as part of the prefix: "Draft:  Fix" gives 6 + 2 = 8,
        // so erasing that length leaves "Fix".
        std::size_t end = marker.size();
        while (end < title.size() && title[end] == ' ')
            ++end;
        return end;
    }
    // Zero means that the title does not begin with a marker, and title_with_draft relies on that;
    // a marker further inside the title does not count.
    return 0;
}

// The changes of an update that the merge request GitLab gave back does not show. The title
// asked for is the one sent, its draft marker included: GitLab keeps the draft state in it.
std::vector<std::string> unapplied_changes(const UpdateBody& sent,
                                           const std::optional<codec::TextList>& labels,
                                           std::optional<bool> draft,
                                           const GitLabMergeRequest& result) {
    const auto quoted = [](std::string_view text) { return log::debug_quoted(text); };
    std::vector<std::string> out;
    // Only fields that were sent are compared. Both sides are trimmed, so blanks lost at the ends
    // of a title are not reported as a change that failed.
    if (sent.title && core::trimmed_text(*sent.title) != core::trimmed_text(result.title))
        out.push_back("title is " + quoted(result.title) + ", not " + quoted(*sent.title));
    if (sent.description &&
        core::comparable_text(sent.description) != core::comparable_text(result.description))
        out.push_back("description was not changed");
    // GitLab's own words: an event asked for, a state read back.
    if (sent.state_event == "close" || sent.state_event == "reopen") {
        // The event and the state use different words: "close" must read back as "closed", and
        // "reopen" as "opened".
        const std::string_view wanted = *sent.state_event == "close" ? "closed" : "opened";
        if (result.state != wanted)
            out.push_back("state is " + quoted(result.state) + ", not " + quoted(wanted));
    }
    // The caller's list is compared, not the joined text in the body. An empty list is checked
    // too: it asked for no labels, so labels that remain are reported.
    if (labels && !core::same_labels(*labels, result.labels))
        out.push_back("labels are " + core::quoted_list(result.labels) + ", not " +
                      core::quoted_list(*labels));
    // Either flag of the reply is enough to count the merge request as a draft.
    const bool is_draft = result.draft || result.work_in_progress;
    if (draft && *draft != is_draft)
        out.push_back(std::string("draft is still ") + (is_draft ? "true" : "false"));
    // An empty result means that no difference was found; update_merge_request fails on anything
    // else.
    return out;
}

} // namespace

// A title that already starts with "Draft:" comes back unchanged, so the marker is not doubled;
// "Fix" becomes "Draft: Fix".
std::string draft_title(std::string title) {
    if (title.starts_with("Draft:"))
        return title;
    return "Draft: " + title;
}

std::string title_with_draft(std::string title, bool draft) {
    if (draft)
        return draft_prefix_length(title) > 0 ? title : "Draft: " + title;
    // Markers can be stacked, and one left over would keep the merge request a draft. "Draft:
    // [Draft] Fix" loses 7 characters, then 8, and ends as "Fix". Each pass removes at least a
    // whole marker, so the loop ends; a title made of markers alone ends empty.
    while (std::size_t length = draft_prefix_length(title))
        title.erase(0, length);
    return title;
}

std::string merge_request_list_query(const core::MergeRequestFilter& filter) {
    frame::Query query;
    // Without a state no "state" parameter is sent, unlike issue_list_query, which then asks for
    // opened issues.
    if (filter.state) {
        const std::string& state = *filter.state;
        // GitLab's word is "opened", so a caller's "open" is sent as that.
        query.add("state", state == "all" || state == "closed" || state == "merged"
                               ? std::string_view(state)
                               : std::string_view("opened"));
    }
    if (filter.source_branch)
        query.add("source_branch", *filter.source_branch);
    if (filter.target_branch)
        query.add("target_branch", *filter.target_branch);
    if (filter.author)
        query.add("author_username", *filter.author);
    if (filter.labels && !filter.labels->empty())
        query.add("labels", join_labels(*filter.labels));
    if (filter.limit)
        query.add("per_page", std::to_string(per_page_of_limit(*filter.limit)));
    query.add("order_by", filter.sort_by.value_or("updated_at"));
    query.add("sort", filter.sort_order.value_or("desc"));
    // Pages count from 1: offset 40 with limit 20 asks for page 3.
    if (filter.offset)
        query.add("page", std::to_string(page_of_offset(*filter.offset, filter.limit)));
    return query.text();
}

core::AsyncResult<core::ProviderResult<core::MergeRequest>>
GitLabClient::get_merge_requests(core::MergeRequestFilter filter) const {
    // The window must describe the same request as the query: per_page is set only with a limit,
    // through the same per_page_of_limit, because parse_pagination may compare the number of items
    // with it to tell whether more exist.
    PageWindow window{filter.offset, filter.limit, std::nullopt};
    if (filter.limit)
        window.per_page = per_page_of_limit(*filter.limit);
    auto page = co_await get_page<GitLabMergeRequest>(
        project_url("/merge_requests" + merge_request_list_query(filter)), window);
    if (!page)
        co_return core::fail(std::move(page).error());
    core::ProviderResult<core::MergeRequest> out;
    out.items.reserve(page->items.size());
    for (const auto& request : page->items)
        out.items.push_back(gitlab_map_merge_request(request));
    out.pagination = std::move(page->pagination);
    // The defaults here repeat those of merge_request_list_query, so the reported order is the one
    // asked for; change both together.
    const std::string sort = filter.sort_order.value_or("desc");
    out.sort_info = core::SortInfo{filter.sort_by.value_or("updated_at"),
                                   sort == "asc" ? core::SortOrder::Asc : core::SortOrder::Desc,
                                   {"created_at", "updated_at"}};
    co_return out;
}

core::AsyncResult<core::MergeRequest> GitLabClient::get_merge_request(std::string key) const {
    auto iid = parse_mr_key(key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    auto request = co_await m_frame.get<GitLabMergeRequest>(project_url(merge_request_path(*iid)));
    if (!request)
        co_return core::fail(std::move(request).error());
    co_return gitlab_map_merge_request(*request);
}

core::AsyncResult<core::ProviderResult<core::Discussion>>
GitLabClient::get_discussions(std::string mr_key) const {
    auto iid = parse_mr_key(mr_key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    auto discussions = co_await get_every_page<GitLabDiscussion>(
        project_url(merge_request_path(*iid, "/discussions")));
    if (!discussions)
        co_return core::fail(std::move(discussions).error());
    core::ProviderResult<core::Discussion> out;
    for (auto& discussion : discussions->items) {
        // The mapping can give nothing for a discussion, which is then left out of the result.
        if (auto mapped = gitlab_map_discussion(std::move(discussion)))
            out.items.push_back(std::move(*mapped));
    }
    // Pagination is filled in only when the walk stopped early, and it is given the count of
    // discussions kept, not of those read.
    if (discussions->stopped)
        out.pagination = frame::stopped_walk_pagination(*discussions->stopped, out.items.size());
    co_return out;
}

core::AsyncResult<core::ProviderResult<core::FileDiff>>
GitLabClient::get_diffs(std::string mr_key) const {
    auto iid = parse_mr_key(mr_key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    // All changes come from a single reply, with no page walk, so the result's pagination stays at
    // its default.
    auto changes = co_await m_frame.get<GitLabMergeRequestChanges>(
        project_url(merge_request_path(*iid, "/changes")));
    if (!changes)
        co_return core::fail(std::move(changes).error());
    core::ProviderResult<core::FileDiff> out;
    out.items.reserve(changes->changes.size());
    for (auto& diff : changes->changes)
        out.items.push_back(gitlab_map_diff(std::move(diff)));
    co_return out;
}

core::AsyncResult<core::Comment>
GitLabClient::add_merge_request_comment(std::string mr_key, core::CreateCommentInput input) const {
    auto iid = parse_mr_key(mr_key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    // The discussion id is tested before the position, so a comment that names a discussion is
    // posted there as a reply and its position is not used.
    if (input.discussion_id) {
        // A reply; the id stays inside its one path segment whatever it holds.
        const NoteBody body{std::move(input.body)};
        auto note = co_await m_frame.post<GitLabNote>(
            project_url(merge_request_path(
                *iid,
                "/discussions/" + frame::percent_encode_segment(*input.discussion_id) + "/notes")),
            body);
        if (!note)
            co_return core::fail(std::move(note).error());
        co_return gitlab_map_note(*note);
    }
    if (!input.position) {
        const NoteBody body{std::move(input.body)};
        auto note = co_await m_frame.post<GitLabNote>(
            project_url(merge_request_path(*iid, "/notes")), body);
        if (!note)
            co_return core::fail(std::move(note).error());
        co_return gitlab_map_note(*note);
    }

    // An inline comment opens a discussion on the line, named against the merge request's
    // current diff: its revisions come from the merge request, never from the caller.
    auto request = co_await m_frame.get<GitLabMergeRequest>(project_url(merge_request_path(*iid)));
    if (!request)
        co_return core::fail(std::move(request).error());
    // Without these revisions the position cannot be named, so the call fails before anything is
    // posted.
    if (!request->diff_refs)
        co_return core::fail(
            core::CoreError::invalid_data("MR has no diff_refs, cannot create inline comment"));
    // The reference stays valid across the later co_await because `input` is a by-value parameter
    // kept in the coroutine's frame.
    const core::CodePosition& position = *input.position;
    DiscussionBody body;
    body.body = std::move(input.body);
    body.position.base_sha = request->diff_refs->base_sha;
    body.position.start_sha = request->diff_refs->start_sha;
    body.position.head_sha = request->diff_refs->head_sha;
    // Only "old" selects the old side; any other line type means the new one. Just one path and
    // line pair is filled, and the other stays as DiscussionBody leaves it.
    if (position.line_type == "old") {
        body.position.old_path = position.file_path;
        body.position.old_line = position.line;
    } else {
        body.position.new_path = position.file_path;
        body.position.new_line = position.line;
    }
    auto discussion = co_await m_frame.post<GitLabDiscussion>(
        project_url(merge_request_path(*iid, "/discussions")), body);
    if (!discussion)
        co_return core::fail(std::move(discussion).error());
    // The reply is a discussion, whose first note is the comment just written. front() on an empty
    // list would be undefined, hence the check; by then the post itself has already succeeded.
    if (discussion->notes.empty())
        co_return core::fail(core::CoreError::invalid_data("Discussion created with no notes"));
    co_return gitlab_map_note(discussion->notes.front());
}

core::AsyncResult<core::MergeRequest>
GitLabClient::create_merge_request(core::CreateMergeRequestInput input) const {
    CreateMergeRequestBody body;
    body.source_branch = std::move(input.source_branch);
    body.target_branch = std::move(input.target_branch);
    // GitLab marks a draft by its title alone.
    body.title = input.draft ? draft_title(std::move(input.title)) : std::move(input.title);
    body.description = std::move(input.description);
    // An empty list leaves the labels out of the body here, while in update_merge_request a
    // present empty list is sent.
    if (!input.labels.empty())
        body.labels = join_labels(input.labels);
    // Reviewers do not fail the call: the merge request is still created without them, and the log
    // line is the only sign of it.
    if (!input.reviewers.empty()) {
        log::warn(k_log_target,
                  "GitLab reviewers require user IDs, not usernames; ignoring reviewers: " +
                      core::quoted_list(input.reviewers));
    }
    auto request = co_await m_frame.post<GitLabMergeRequest>(project_url("/merge_requests"), body);
    if (!request)
        co_return core::fail(std::move(request).error());
    co_return gitlab_map_merge_request(*request);
}

core::AsyncResult<core::MergeRequest>
GitLabClient::update_merge_request(std::string key, core::UpdateMergeRequestInput input) const {
    auto iid = parse_mr_key(key);
    if (!iid)
        co_return core::fail(std::move(iid).error());
    UpdateBody body;
    body.title = std::move(input.title);
    if (input.draft) {
        // GitLab keeps the draft state in the title: without a new title, the current one gets
        // the marker added or taken away.
        if (!body.title) {
            // This extra read happens only when the draft state is to change and no title was
            // given; if it fails, nothing has been written.
            auto current =
                co_await m_frame.get<GitLabMergeRequest>(project_url(merge_request_path(*iid)));
            if (!current)
                co_return core::fail(std::move(current).error());
            body.title = current->title;
        }
        // This also applies to a title the caller gave: "Draft: Fix" with draft false is sent as
        // "Fix". When no draft state is asked for, the title goes out as given.
        body.title = title_with_draft(std::move(*body.title), *input.draft);
    }
    body.description = std::move(input.description);
    if (input.state)
        body.state_event = gitlab_state_event(*input.state);
    // A present empty list is sent too, and it clears the labels; an absent one leaves them alone.
    if (input.labels)
        body.labels = join_labels(*input.labels);
    auto request =
        co_await m_frame.put<GitLabMergeRequest>(project_url(merge_request_path(*iid)), body);
    if (!request)
        co_return core::fail(std::move(request).error());
    // A successful reply does not prove that every change took effect, so the returned merge
    // request is compared with what was sent. An error here does not undo the changes that did
    // apply. `body` and `input.labels` are read again at this point, so neither may be moved from
    // earlier.
    if (auto missed = unapplied_changes(body, input.labels, input.draft, *request); !missed.empty())
        co_return core::fail(core::unapplied_changes_error(key, "GitLab", missed));
    co_return gitlab_map_merge_request(*request);
}

} // namespace tavrel::providers::gitlab

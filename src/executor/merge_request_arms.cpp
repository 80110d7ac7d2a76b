// The merge-request tools, in table order: get_merge_requests, get_merge_request,
// get_merge_request_discussions, get_merge_request_diffs, create_merge_request,
// create_merge_request_comment, update_merge_request. The list, one merge request, its
// discussions and diffs, opening one, a general, inline or reply comment on it, and updating it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/comment.hpp"
#include "core/listing.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tavrel::executor {

namespace {

// The provider's list filter and the budget. Every field may be null or missing, yet the array
// form needs all ten.
struct GetMergeRequestsParams : core::MergeRequestFilter {
    // Sits outside the provider's filter: it is read with the other arguments but is not part of
    // what get_merge_requests receives.
    std::optional<std::uint64_t> budget;
};

// The array form follows this order, with state first and budget as the tenth element. A new field
// changes the length that array callers must send.
constexpr auto record_of(codec::Tag<GetMergeRequestsParams>) {
    using P = GetMergeRequestsParams;
    return codec::record<P>(
        "GetMergeRequestsParams", codec::field("state", &P::state),
        codec::field("author", &P::author), codec::field("labels", &P::labels),
        codec::field("source_branch", &P::source_branch),
        codec::field("target_branch", &P::target_branch), codec::field("limit", &P::limit),
        codec::field("offset", &P::offset), codec::field("sort_by", &P::sort_by),
        codec::field("sort_order", &P::sort_order), codec::field("budget", &P::budget));
}

// The window over the discussions that the tool's schema offers beside the key.
struct DiscussionWindow {
    // Absent means no upper bound, which differs from 0: a limit of 0 is a window that holds
    // nothing.
    std::optional<std::uint32_t> limit;
    // Counts discussions to skip from the start of the provider's list; absent counts as 0.
    std::optional<std::uint32_t> offset;
};

constexpr auto record_of(codec::Tag<DiscussionWindow>) {
    using P = DiscussionWindow;
    return codec::record<P>("DiscussionWindow", codec::field("limit", &P::limit),
                            codec::field("offset", &P::offset));
}

// The provider's inputs read straight from the arguments; an update also names its merge request.
struct UpdateMergeRequestArgs : core::UpdateMergeRequestInput {
    std::string key;
};

// key is the only field not marked defaulted(): the merge request must be named, while each
// changed property may be left out. The record's name is a string of its own and differs from the
// struct's, so renaming the struct does not alter it.
constexpr auto record_of(codec::Tag<UpdateMergeRequestArgs>) {
    using P = UpdateMergeRequestArgs;
    return codec::record<P>("UpdateMergeRequestParams", codec::field("key", &P::key),
                            codec::field("title", &P::title).defaulted(),
                            codec::field("description", &P::description).defaulted(),
                            codec::field("state", &P::state).defaulted(),
                            codec::field("labels", &P::labels).defaulted(),
                            codec::field("draft", &P::draft).defaulted());
}

// Adds no member; a type of its own lets the tool have its own record_of overload without tying
// the provider's input to this tool's field list.
struct CreateMergeRequestArgs : core::CreateMergeRequestInput {};

// Only draft, labels and reviewers are marked defaulted(). They stand last, after title,
// description and the two branches.
constexpr auto record_of(codec::Tag<CreateMergeRequestArgs>) {
    using P = CreateMergeRequestArgs;
    return codec::record<P>("CreateMergeRequestParams", codec::field("title", &P::title),
                            codec::field("description", &P::description),
                            codec::field("source_branch", &P::source_branch),
                            codec::field("target_branch", &P::target_branch),
                            codec::field("draft", &P::draft).defaulted(),
                            codec::field("labels", &P::labels).defaulted(),
                            codec::field("reviewers", &P::reviewers).defaulted());
}

// The provider's input (body, discussion) read straight from the arguments, with the merge request
// and the parts of the position, which are given flat.
struct CreateMrCommentArgs : core::CreateCommentInput {
    // Kept outside the provider's input, so it is still there after the input has been moved away,
    // for the confirmation text.
    std::string key;
    // Decides the kind of comment: with a path the arm builds a position, without one the next
    // three members are ignored.
    std::optional<std::string> file_path;
    std::optional<std::uint32_t> line;
    std::optional<std::string> line_type;
    std::optional<std::string> commit_sha;
};

// position, which the input also has, is not listed: callers cannot send it as an object, and the
// arm fills it from the flat fields.
constexpr auto record_of(codec::Tag<CreateMrCommentArgs>) {
    using P = CreateMrCommentArgs;
    return codec::record<P>(
        "CreateMrCommentParams", codec::field("key", &P::key), codec::field("body", &P::body),
        codec::field("file_path", &P::file_path), codec::field("line", &P::line),
        codec::field("line_type", &P::line_type), codec::field("commit_sha", &P::commit_sha),
        codec::field("discussion_id", &P::discussion_id));
}

// Each camelCase name maps to a field name of the record above. body and line are spelled the same
// in both styles and need no entry.
constexpr KeyAlias k_mr_comment_aliases[] = {{"mrKey", "key"},
                                             {"filePath", "file_path"},
                                             {"lineType", "line_type"},
                                             {"commitSha", "commit_sha"},
                                             {"discussionId", "discussion_id"}};

// The span refers to the namespace-level array, which lives as long as the program, so returning
// it by value leaves nothing dangling.
constexpr std::span<const KeyAlias> aliases_of(codec::Tag<CreateMrCommentArgs>) {
    return k_mr_comment_aliases;
}

constexpr std::uint32_t k_default_merge_request_limit = 20;

// The provider lists every discussion; the requested window is cut here, and the paging data
// then describes the window within the whole list.
void apply_window(core::ProviderResult<core::Discussion>& result, const DiscussionWindow& window) {
    // With no window asked for, the list and the provider's own paging data stay exactly as they
    // came. A limit of 0 does count as a window and empties the list.
    if (!window.limit && !window.offset)
        return;
    auto& items = result.items;
    const std::size_t total = items.size();
    // Clamped to the list, so an offset past the end gives an empty window and total - offset
    // below cannot wrap around. With 10 items, offset 15 becomes 10.
    const std::size_t offset = std::min<std::size_t>(window.offset.value_or(0), total);
    const std::size_t limit = window.limit ? *window.limit : total - offset;
    // Bounding the limit by what is left keeps end within the list. With 10 items, offset 4 and
    // limit 3, end is 4 + min(3, 6) = 7; with limit 50 it is 4 + 6 = 10.
    const std::size_t end = offset + std::min(limit, total - offset);
    // The tail goes first: cutting the front first would shift the items and make end point at the
    // wrong one. In the example with end 7, items 7 to 9 go, then 0 to 3, and 4 to 6 remain.
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(end), items.end());
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(offset));

    // A provider's walk that stopped early read only some of them: more exist past the last,
    // and what it read is no total.
    const auto stopped = result.pagination ? result.pagination->stopped_early : std::nullopt;
    // Built from scratch and assigned over the provider's paging data at the end, so what is to
    // survive from there, the early stop, has to be read before that.
    core::Pagination page;
    // Reports the offset as asked, not the clamped one: offset 15 on 10 items gives an empty list
    // and still says 15.
    page.offset = window.offset.value_or(0);
    // Without a requested limit this is the number of items kept: offset 4 on 10 items gives 6.
    // The items must already be cut at this point.
    page.limit = window.limit ? *window.limit : static_cast<std::uint32_t>(items.size());
    if (!stopped)
        page.total = static_cast<std::uint32_t>(std::min<std::size_t>(total, UINT32_MAX));
    // True if fetched items lie past the window, or if the provider stopped early, since then the
    // end of the fetched list is not the end of the discussions.
    page.has_more = end < total || stopped;
    // A next offset is given only when the fetched list has items past the window. After an early
    // stop, a window reaching the last fetched item reports has_more without one.
    if (end < total)
        page.next_offset = core::offset_after(page.offset, end);
    page.stopped_early = stopped;
    result.pagination = page;
}

} // namespace

ArmResult arm_get_merge_requests(JsonArguments args, const core::Provider& provider) {
    auto params = read_defaulting<GetMergeRequestsParams>("get_merge_requests", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Converting to the base type takes the filter fields and leaves budget behind.
    core::MergeRequestFilter filter(std::move(*params));
    // Fills in only a missing limit: absent becomes 20, while 50 or 0 from the caller stays as it
    // is.
    filter.limit = filter.limit.value_or(k_default_merge_request_limit);
    auto result = co_await provider.get_merge_requests(std::move(filter));
    if (!result)
        co_return core::fail(std::move(result).error());
    co_return ToolOutput::MergeRequests{std::move(*result)};
}

ArmResult arm_get_merge_request(JsonArguments args, const core::Provider& provider) {
    auto params = read_key<KeyParam>("get_merge_request", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto merge_request = co_await provider.get_merge_request(params->key);
    if (!merge_request)
        co_return core::fail(std::move(merge_request).error());
    co_return ToolOutput::MergeRequest{std::move(*merge_request)};
}

ArmResult arm_get_merge_request_discussions(JsonArguments args, const core::Provider& provider) {
    auto params = read_key<KeyParam>("get_merge_request_discussions", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // The array form is KeyParam's alone; the window comes with the object form only.
    DiscussionWindow window;
    // The same arguments are read twice, first for the key and now for the window, so they must
    // not be moved from before this. For an array the window stays empty and apply_window changes
    // nothing.
    if (args.is_object()) {
        auto read = read_key<DiscussionWindow>("get_merge_request_discussions", args);
        if (!read)
            co_return core::fail(std::move(read).error());
        window = *read;
    }
    // The window is not sent along: the provider gets the key alone, and the cut happens once its
    // result is known to be good.
    auto discussions = co_await provider.get_discussions(params->key);
    if (!discussions)
        co_return core::fail(std::move(discussions).error());
    apply_window(*discussions, window);
    co_return ToolOutput::Discussions{std::move(*discussions)};
}

ArmResult arm_get_merge_request_diffs(JsonArguments args, const core::Provider& provider) {
    auto params = read_key<KeyParam>("get_merge_request_diffs", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto diffs = co_await provider.get_diffs(params->key);
    if (!diffs)
        co_return core::fail(std::move(diffs).error());
    co_return ToolOutput::Diffs{std::move(*diffs)};
}

ArmResult arm_create_merge_request(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<CreateMergeRequestArgs>("create_merge_request", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto created =
        co_await provider.create_merge_request(core::CreateMergeRequestInput(std::move(*params)));
    if (!created)
        co_return core::fail(std::move(created).error());
    co_return ToolOutput::MergeRequest{std::move(*created)};
}

ArmResult arm_create_merge_request_comment(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<CreateMrCommentArgs>("create_merge_request_comment", args);
    if (!params)
        co_return core::fail(std::move(params).error());

    // Line, side and commit mean something only on a file: without one the comment is general.
    if (params->file_path) {
        core::CodePosition position;
        position.file_path = std::move(*params->file_path);
        position.line = params->line.value_or(1);
        position.line_type = params->line_type ? std::move(*params->line_type) : "new";
        position.commit_sha = std::move(params->commit_sha);
        params->position = std::move(position);
    }
    // The move takes only the base part, which holds body, discussion and position. key belongs to
    // the derived struct, so it can be passed beside the move and used again for the confirmation.
    auto comment = co_await provider.add_merge_request_comment(
        params->key, core::CreateCommentInput(std::move(*params)));
    if (!comment)
        co_return core::fail(std::move(comment).error());
    co_return ToolOutput::Text{comment_added(params->key, comment->id)};
}

ArmResult arm_update_merge_request(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<UpdateMergeRequestArgs>("update_merge_request", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Logs the key only, not the new title, description or other values.
    log::debug(log::targets::executor, "update_merge_request", {{"key", params->key}});
    // As with the comment, only the base part is moved, so key stays valid whichever argument is
    // evaluated first.
    auto updated = co_await provider.update_merge_request(
        params->key, core::UpdateMergeRequestInput(std::move(*params)));
    if (!updated)
        co_return core::fail(std::move(updated).error());
    co_return ToolOutput::MergeRequest{std::move(*updated)};
}

} // namespace tavrel::executor

// The get_issues tool: strict reading of its arguments into the provider's issue filter.
#include "executor/issue_list_tool.hpp"

#include <utility>

#include "codec/record.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {

// The order of the fields is part of the tool's interface, because the array form gives its values
// by position: `state` comes first and `budget` thirteenth. A field inserted in between would
// shift the meaning of those after it.
constexpr auto record_of(codec::Tag<GetIssuesParams>) {
    using P = GetIssuesParams;
    return codec::record<P>(
        "GetIssuesParams", codec::field("state", &P::state),
        codec::field("stateCategory", &P::state_category), codec::field("search", &P::search),
        codec::field("labels", &P::labels), codec::field("labelsOperator", &P::labels_operator),
        codec::field("assignee", &P::assignee), codec::field("limit", &P::limit),
        codec::field("offset", &P::offset), codec::field("sort_by", &P::sort_by),
        codec::field("sort_order", &P::sort_order), codec::field("projectKey", &P::project_key),
        codec::field("nativeQuery", &P::native_query), codec::field("budget", &P::budget));
}

namespace {

// `chunk` came with the paging of trimmed answers; it stays out of the array form, whose
// thirteen positions agents already write.
struct ChunkArgument {
    std::optional<std::uint64_t> chunk;
};

// Carries the same record name as the main parameters, since both describe one set of arguments.
constexpr auto record_of(codec::Tag<ChunkArgument>) {
    return codec::record<ChunkArgument>("GetIssuesParams",
                                        codec::field("chunk", &ChunkArgument::chunk));
}

} // namespace

// Reads an object twice, first for the thirteen fields and then for `chunk` alone. A failed first
// reading, or arguments that are no object, return before the second.
core::Result<GetIssuesParams> read_get_issues_params(JsonArguments args) {
    auto params = read_defaulting<GetIssuesParams>("get_issues", args);
    if (!params || !args.is_object())
        return params;
    auto chunk = read_defaulting<ChunkArgument>("get_issues", args);
    if (!chunk)
        return core::fail(std::move(chunk).error());
    params->chunk = chunk->chunk;
    return params;
}

// Only an absent limit gets the default; one that was given stands, even zero.
core::IssueFilter issue_filter_from(GetIssuesParams params) {
    core::IssueFilter filter(std::move(params));
    filter.limit = filter.limit.value_or(k_default_issue_limit);
    return filter;
}

core::AsyncResult<ToolOutput> handle_get_issues(const core::Provider& provider,
                                                JsonArguments args) {
    auto params = read_get_issues_params(args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto issues = co_await provider.get_issues(issue_filter_from(std::move(*params)));
    // A provider's error passes through tool_refusal with the tool's name, while an error in the
    // arguments is returned above as it came.
    if (!issues)
        co_return core::fail(tool_refusal("get_issues", std::move(issues).error()));
    co_return ToolOutput::Issues(std::move(*issues));
}

} // namespace tavrel::executor

// The get_issues tool: its arguments, the provider filter they become, and the one provider call.
#pragma once

#include <cstdint>
#include <optional>

#include "codec/json.hpp"
#include "core/issue_inputs.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "executor/json_arguments.hpp"
#include "executor/tool_output.hpp"

namespace tavrel::executor {

// The arguments of get_issues: the provider's filter read as the catalogue advertises its members
// (`stateCategory`, `labelsOperator`, `projectKey`, `nativeQuery` in camelCase; `sort_by`,
// `sort_order` in snake_case), and what the tool takes besides. The array form holds thirteen
// elements: state, stateCategory, search, labels, labelsOperator, assignee, limit, offset,
// sort_by, sort_order, projectKey, nativeQuery, budget.
struct GetIssuesParams : core::IssueFilter {
    // Read and checked; it changes nothing.
    std::optional<std::uint64_t> budget;
    // The chunk of a trimmed answer asked for, counted from 1 (object form only). The handler
    // does not use it: the caller hands it to the rendering as `FormatOptions::chunk`.
    std::optional<std::uint64_t> chunk;

    friend bool operator==(const GetIssuesParams&, const GetIssuesParams&) = default;
};

inline constexpr std::uint32_t k_default_issue_limit = 20;

// Null arguments give every field absent. Failure: InvalidData "invalid get_issues params: {}"
// with the reader's description of the first problem.
[[nodiscard]] core::Result<GetIssuesParams> read_get_issues_params(JsonArguments args);

// The provider filter: the arguments' filter as given, `limit` 20 when absent.
[[nodiscard]] core::IssueFilter issue_filter_from(GetIssuesParams params);

// Reads the arguments, calls the provider's get_issues once and answers its list unchanged as
// ToolOutput::Issues. The provider and the arguments are lent and must outlive the awaited call;
// the arguments are not changed, so the caller may offer them to the next provider.
[[nodiscard]] core::AsyncResult<ToolOutput> handle_get_issues(const core::Provider& provider,
                                                              JsonArguments args);

} // namespace tavrel::executor

// The issue tools: reading one issue (enlarged with its comments and relations), its comments
// and relations, and the issue list.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "executor/arms.hpp"
#include "executor/issue_list_tool.hpp"
#include "executor/params.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tavrel::executor {

namespace json = codec::json;

namespace {

struct GetIssueParams {
    std::string key;
    bool include_comments = true;
    bool include_relations = true;
    std::optional<std::uint64_t> budget;
};

constexpr auto record_of(codec::Tag<GetIssueParams>) {
    using P = GetIssueParams;
    return codec::record<P>("GetIssueParams", codec::field("key", &P::key),
                            codec::field("includeComments", &P::include_comments).defaulted(),
                            codec::field("includeRelations", &P::include_relations).defaulted(),
                            codec::field("budget", &P::budget).defaulted());
}

// A follow-up of get_issue that failed leaves its members out, and the document says in their
// place that they could not be read and why: the agent sees the issue all the same, and takes no
// missing comment for none. A provider without the operation (relations on a code host) has
// nothing to say.
std::optional<std::string> dropped_reason(std::string_view step, std::string_view what,
                                          const core::CoreError& error) {
    log::debug(log::targets::executor, "Optional get_issue step failed",
               {{"step", std::string(step)}, {"error", error.to_string()}});
    if (error.is(core::CoreError::Kind::ProviderUnsupported))
        return std::nullopt;
    return std::string(what) + " could not be read: " + error.to_string();
}

} // namespace

ArmResult arm_get_issues(const JsonArguments& args, const core::Provider& provider) {
    co_return co_await handle_get_issues(provider, args);
}

ArmResult arm_get_issue(const JsonArguments& args, const core::Provider& provider) {
    auto params = read_key<GetIssueParams>("get_issue", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    const std::string& key = params->key;

    auto issue = co_await provider.get_issue(key);
    if (!issue)
        co_return core::fail(std::move(issue).error());
    if (!params->include_comments && !params->include_relations)
        co_return ToolOutput::IssueDocument{std::move(*issue)};

    // The document is written by the output formatter, which fits it to the budget.
    ToolOutput::IssueDocument enlarged{std::move(*issue)};
    if (params->include_comments) {
        auto comments = co_await provider.get_comments(key);
        if (comments) {
            enlarged.comments = std::move(comments->items);
            enlarged.comments_pagination = std::move(comments->pagination);
        } else {
            enlarged.comments_error =
                dropped_reason("get_comments", "The comments", comments.error());
        }
    }

    if (params->include_relations) {
        auto relations = co_await provider.get_issue_relations(key);
        if (relations)
            enlarged.relations = std::move(*relations);
        else
            enlarged.relations_error =
                dropped_reason("get_issue_relations", "The relations", relations.error());
    }
    co_return enlarged;
}

ArmResult arm_get_issue_comments(const JsonArguments& args, const core::Provider& provider) {
    auto params = read_key<KeyParam>("get_issue_comments", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto comments = co_await provider.get_comments(params->key);
    if (!comments)
        co_return core::fail(std::move(comments).error());
    co_return ToolOutput::Comments{std::move(*comments)};
}

ArmResult arm_get_issue_relations(const JsonArguments& args, const core::Provider& provider) {
    auto params = read_key<KeyParam>("get_issue_relations", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto relations = co_await provider.get_issue_relations(params->key);
    if (!relations)
        co_return core::fail(std::move(relations).error());
    co_return ToolOutput::IssueRelations{std::move(*relations)};
}

} // namespace tavrel::executor

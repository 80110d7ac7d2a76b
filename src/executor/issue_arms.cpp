// The issue tools: reading one issue (enlarged with its comments and relations), its comments
// and relations, and the issue list.
#include <algorithm>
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

json::Value relation_entries(const std::vector<core::IssueRelation>& links) {
    json::Array out;
    out.reserve(links.size());
    for (const auto& link : links) {
        json::Object entry;
        entry.append("issue", core::issue_to_value(link.issue));
        entry.append("link_type", json::Value(link.link_type));
        out.push_back(json::Value(std::move(entry)));
    }
    return json::Value(std::move(out));
}

json::Value issues_value(const std::vector<core::Issue>& issues) {
    json::Array out;
    out.reserve(issues.size());
    for (const auto& issue : issues)
        out.push_back(core::issue_to_value(issue));
    return json::Value(std::move(out));
}

// Only the members that hold something, in this order.
json::Value relations_value(const core::IssueRelations& relations) {
    json::Object out;
    if (relations.parent)
        out.append("parent", core::issue_to_value(*relations.parent));
    if (!relations.subtasks.empty())
        out.append("subtasks", issues_value(relations.subtasks));
    if (!relations.blocked_by.empty())
        out.append("blocked_by", relation_entries(relations.blocked_by));
    if (!relations.blocks.empty())
        out.append("blocks", relation_entries(relations.blocks));
    if (!relations.related_to.empty())
        out.append("related_to", relation_entries(relations.related_to));
    if (!relations.duplicates.empty())
        out.append("duplicates", relation_entries(relations.duplicates));
    return json::Value(std::move(out));
}

// A follow-up of get_issue that failed only leaves its members out; the agent sees the issue all
// the same, so the reason goes to the debug log rather than into the answer.
void note_dropped(std::string_view step, const core::CoreError& error) {
    log::debug(log::targets::executor, "Optional get_issue step failed",
               {{"step", std::string(step)}, {"error", error.to_string()}});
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
        co_return ToolOutput::Issue{std::move(*issue)};

    json::Value document = core::issue_to_value(*issue);
    if (!document.is_object())
        document = json::Value(json::Object{});
    json::Object& members = document.as_object();
    bool changed = false;

    if (params->include_comments) {
        auto comments = co_await provider.get_comments(key);
        if (comments) {
            json::Array list;
            list.reserve(comments->items.size());
            for (const auto& comment : comments->items)
                list.push_back(core::comment_to_value(comment));
            members.append("comments", json::Value(std::move(list)));
            members.append("comments_count",
                           json::Value(static_cast<std::uint64_t>(comments->items.size())));
            changed = true;
        } else {
            note_dropped("get_comments", comments.error());
        }
    }

    if (params->include_relations) {
        auto relations = co_await provider.get_issue_relations(key);
        if (relations) {
            members.append("relations", relations_value(*relations));
            if (issue->subtasks.empty() && !relations->subtasks.empty())
                members.append("subtasks", issues_value(relations->subtasks));
            const std::size_t count = std::max(issue->subtasks.size(), relations->subtasks.size());
            members.append("subtasks_count", json::Value(static_cast<std::uint64_t>(count)));
            changed = true;
        } else {
            note_dropped("get_issue_relations", relations.error());
        }
    }

    if (!changed)
        co_return ToolOutput::Issue{std::move(*issue)};
    co_return ToolOutput::Text{json::write_pretty(document)};
}

ArmResult arm_get_issue_comments(const JsonArguments& args, const core::Provider& provider) {
    auto params = read_key<KeyParam>("get_issue_comments", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // The chunk is the renderer's (the caller reads it with requested_chunk); only its form is
    // checked here.
    if (auto chunk = read_chunk(args); !chunk) {
        co_return core::fail(core::CoreError::invalid_arguments("missing 'key' parameter: " +
                                                                chunk.error().message));
    }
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

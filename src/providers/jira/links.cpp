// Issue links: linking two issues by a neutral link kind, and an issue's parent, subtasks and
// links sorted into blocking, blocked, duplicate and related ones.
#include <utility>

#include "core/issue_inputs.hpp"
#include "platform/unicode.hpp"
#include "providers/jira/client.hpp"
#include "providers/jira/records.hpp"

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

struct LinkPlan {
    std::string type;
    // Which key goes to `inwardIssue`; the other goes to `outwardIssue`.
    bool source_inward = false;
};

// Only these five words are translated; any other text names a link type of the site as it is.
LinkPlan link_plan_of(const std::string& kind) {
    if (kind == "blocks")
        return {"Blocks", false};
    // "blocks" seen from the other side.
    if (kind == "blocked_by")
        return {"Blocks", true};
    if (kind == "relates_to")
        return {"Relates", false};
    if (kind == "duplicates")
        return {"Duplicate", false};
    if (kind == "clones")
        return {"Cloners", false};
    return {kind, false};
}

json::Value keyed(std::string key) {
    return json::Object{{"key", std::move(key)}};
}

enum class Bucket { Blocks, BlockedBy, Duplicates, Related };

// By the link type's description for that direction, never by its name.
Bucket bucket_of(const std::optional<std::string>& description, Bucket blocking) {
    if (!description)
        return Bucket::Related;
    const std::string lower = platform::to_lower(*description);
    if (lower.find("block") != std::string::npos)
        return blocking;
    if (lower.find("duplicate") != std::string::npos)
        return Bucket::Duplicates;
    return Bucket::Related;
}

} // namespace

core::AsyncResult<void> JiraClient::link_issues(std::string source_key, std::string target_key,
                                                std::string link_type) const {
    std::string source = strip_issue_prefix(std::move(source_key));
    std::string target = strip_issue_prefix(std::move(target_key));
    LinkPlan plan = link_plan_of(link_type);
    json::Object body;
    body.append("type", json::Object{{"name", std::move(plan.type)}});
    body.append("inwardIssue", keyed(plan.source_inward ? source : target));
    body.append("outwardIssue", keyed(plan.source_inward ? target : source));
    co_return co_await post_no_content(m_api_base + "/issueLink", json::Value(std::move(body)));
}

core::AsyncResult<core::IssueRelations>
JiraClient::get_issue_relations(std::string issue_key) const {
    std::string url = m_api_base + "/issue/" +
                      frame::percent_encode_segment(strip_issue_prefix(std::move(issue_key))) +
                      "?fields=parent,subtasks,issuelinks,summary,status,priority";
    auto issue = co_await get<JiraIssue>(std::move(url));
    if (!issue)
        co_return core::fail(std::move(issue).error());
    const JiraIssueFields& fields = issue->fields;
    core::IssueRelations out;
    if (fields.parent)
        out.parent = map_jira_issue(*fields.parent, m_self_hosted, m_base_url);
    for (const auto& subtask : fields.subtasks)
        out.subtasks.push_back(map_jira_issue(subtask, m_self_hosted, m_base_url));
    auto add = [&](Bucket bucket, const JiraIssue& other, const std::string& type) {
        core::IssueRelation relation{map_jira_issue(other, m_self_hosted, m_base_url), type};
        switch (bucket) {
        case Bucket::Blocks:
            out.blocks.push_back(std::move(relation));
            break;
        case Bucket::BlockedBy:
            out.blocked_by.push_back(std::move(relation));
            break;
        case Bucket::Duplicates:
            out.duplicates.push_back(std::move(relation));
            break;
        case Bucket::Related:
            out.related_to.push_back(std::move(relation));
            break;
        }
    };
    for (const auto& link : fields.issuelinks) {
        if (link.outward_issue)
            add(bucket_of(link.type.outward, Bucket::Blocks), *link.outward_issue, link.type.name);
        if (link.inward_issue)
            add(bucket_of(link.type.inward, Bucket::BlockedBy), *link.inward_issue, link.type.name);
    }
    co_return out;
}

} // namespace tavrel::providers::jira

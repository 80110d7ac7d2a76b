// ClickUp task relations: linking and unlinking two tasks (dependencies, parents, plain links)
// and reading one task's relations.
#include "core/issue_inputs.hpp"
#include "log/log.hpp"
#include "providers/clickup/client.hpp"
#include "providers/clickup/log_target.hpp"

namespace tavrel::providers::clickup {

namespace json = codec::json;

namespace {

// Turns a pair of issue keys and a link word into ClickUp requests, and turns one task's reply
// back into grouped relations. Changes go out in three shapes: a parent update on the child task,
// a dependency on the task that waits, or a plain link with both ids in the path. Keys become
// native ids before they enter a dependency or link request, and the first failed step is returned
// as the result. Adding and removing must pick the same shape and the same waiting task for a
// given link word, or an added relation could not be removed again.
json::Value single_member(std::string name, std::string value) {
    json::Object body;
    body.append(std::move(name), std::move(value));
    return json::Value(std::move(body));
}

struct ResolvedPair {
    std::string source;
    std::string target;
};

// Both keys' native ids, the source first; the first failure ends it.
core::AsyncResult<ResolvedPair> resolve_both(const ClickUpClient& client, std::string source,
                                             std::string target) {
    // The lookups run one after the other, so a bad source key is reported without asking for the
    // target.
    auto source_id = co_await client.resolve_task_id(std::move(source));
    if (!source_id)
        co_return core::fail(std::move(source_id).error());
    auto target_id = co_await client.resolve_task_id(std::move(target));
    if (!target_id)
        co_return core::fail(std::move(target_id).error());
    co_return ResolvedPair{std::move(*source_id), std::move(*target_id)};
}

// A missing member and one that is not a string both come back as empty text, so callers test only
// for emptiness.
std::string text_member(const json::Object& object, std::string_view name) {
    const json::Value* value = object.find(name);
    return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// An absent type equals neither word, so it falls through to "relates_to" together with unknown
// types.
std::string link_type_of(const std::optional<std::string>& type) {
    if (type == "blocking")
        return "blocks";
    if (type == "blocked_by")
        return "blocked_by";
    return "relates_to";
}

} // namespace

// Any link word other than "subtask", "blocks" and "blocked_by" makes a plain link; it is not
// refused.
core::AsyncResult<void> ClickUpClient::link_issues(std::string source_key, std::string target_key,
                                                   std::string link_type) const {
    if (link_type == "subtask") {
        auto url = task_url(source_key);
        if (!url)
            co_return core::fail(std::move(url).error());
        // The parent's id travels in the body, so it must be the native one; the source is only
        // addressed, through the URL built above.
        auto parent = co_await resolve_task_id(std::move(target_key));
        if (!parent)
            co_return core::fail(std::move(parent).error());
        auto put_answer =
            co_await put<ClickUpTask>(std::move(*url), single_member("parent", std::move(*parent)));
        if (!put_answer)
            co_return core::fail(std::move(put_answer).error());
        co_return core::Result<void>();
    }
    // Dependencies resolve custom ids like the other branches: ClickUp's dependency endpoint
    // takes native ids, and a custom id in its path or its body names no task.
    auto ids = co_await resolve_both(*this, std::move(source_key), std::move(target_key));
    if (!ids)
        co_return core::fail(std::move(ids).error());
    core::Result<json::Value> answer;
    // The dependency is stored on the waiting task. Linking A to B with "blocks" posts to B with
    // depends_on A, while "blocked_by" posts to A with depends_on B.
    if (link_type == "blocks")
        answer = co_await post<json::Value>(native_task_url(ids->target) + "/dependency",
                                            single_member("depends_on", ids->source));
    else if (link_type == "blocked_by")
        answer = co_await post<json::Value>(native_task_url(ids->source) + "/dependency",
                                            single_member("depends_on", ids->target));
    else
        // ClickUp's link endpoint takes no body: the two ids in the path are the whole request.
        answer = co_await fetch<json::Value>(
            http().request("POST", native_task_url(ids->source) + "/link/" +
                                       frame::percent_encode_segment(ids->target)),
            "ClickUp POST request");
    if (!answer)
        co_return core::fail(std::move(answer).error());
    co_return core::Result<void>();
}

// Takes the same link words as link_issues and must send each down the matching branch.
core::AsyncResult<void> ClickUpClient::unlink_issues(std::string source_key, std::string target_key,
                                                     std::string link_type) const {
    if (link_type == "subtask") {
        auto source = co_await resolve_task_id(std::move(source_key));
        if (!source)
            co_return core::fail(std::move(source).error());
        // The parent is cleared by the text "none", not by a JSON null; the old parent is not
        // named, so only the source needs resolving.
        auto put_answer = co_await put<ClickUpTask>(
            native_task_url(*source), single_member(std::string("parent"), std::string("none")));
        if (!put_answer)
            co_return core::fail(std::move(put_answer).error());
        co_return core::Result<void>();
    }
    auto ids = co_await resolve_both(*this, std::move(source_key), std::move(target_key));
    if (!ids)
        co_return core::fail(std::move(ids).error());
    // A dependency is removed on the task that waits, naming the task it waits on.
    const bool dependency = link_type == "blocked_by" || link_type == "blocks";
    if (dependency) {
        // Removing "blocked_by" from A to B addresses A with depends_on=B; "blocks" swaps the two,
        // just as when linking.
        const bool source_waits = link_type == "blocked_by";
        QueryPairs pairs;
        pairs.emplace_back("depends_on", source_waits ? ids->target : ids->source);
        std::string url = native_task_url(source_waits ? ids->source : ids->target) + "/dependency";
        co_return co_await remove_with_query(std::move(url), std::move(pairs));
    }
    // Source and target keep the order that link_issues used in this path.
    std::string url =
        native_task_url(ids->source) + "/link/" + frame::percent_encode_segment(ids->target);
    co_return co_await remove(std::move(url));
}

// Only a failed read of the task itself fails the call. Parent and subtasks are mapped from full
// records, while the other ends of dependencies and links become placeholders that carry a key,
// which saves one request for each of them.
core::AsyncResult<core::IssueRelations>
ClickUpClient::get_issue_relations(std::string issue_key) const {
    auto url = task_url(issue_key);
    if (!url)
        co_return core::fail(std::move(url).error());
    QueryPairs pairs;
    pairs.emplace_back("include_subtasks", "true");
    pairs.emplace_back("include_closed", "true");
    auto task = co_await get_with_query<ClickUpTask>(std::move(*url), std::move(pairs));
    if (!task)
        co_return core::fail(std::move(task).error());
    core::IssueRelations out;
    if (task->parent) {
        // The reply gives only the parent's id, so its title and state cost a second request.
        auto parent = co_await get<ClickUpTask>(native_task_url(*task->parent));
        if (parent) {
            out.parent = clickup_map_task(*parent);
        } else {
            // An unreadable parent is still a known relation: it is logged and kept by key instead
            // of losing the rest of the answer.
            log::warn(k_log_target, "Failed to fetch parent task " + *task->parent + ": " +
                                        parent.error().to_string());
            out.parent = clickup_placeholder_issue(*task->parent);
        }
    }
    if (task->subtasks) {
        for (const auto& subtask : *task->subtasks)
            out.subtasks.push_back(clickup_map_task(subtask));
    }
    if (task->dependencies) {
        for (const auto& entry : *task->dependencies) {
            // The entries are untyped JSON, so one of an unexpected form is passed over and the
            // others are still read.
            if (!entry.is_object())
                continue;
            const json::Object& object = entry.as_object();
            std::string task_id = text_member(object, "task_id");
            // ClickUp lists the task's own waits with its own id as `task_id`: the other end is
            // then the task it waits on, not the task itself.
            if (task_id == task->id) {
                task_id = text_member(object, "depends_on");
                if (task_id.empty())
                    task_id = text_member(object, "dependency_of");
            }
            // Without an id for the other end there is nothing to build a key from.
            if (task_id.empty())
                continue;
            const json::Value* type = object.find("type");
            bool blocks = false;
            // The ids decide the direction before the type does. For task A, an entry with task_id
            // B and depends_on A means B waits on A, so A blocks B. When neither field names this
            // task, a type of unsigned 0 reads as "blocks", and a missing type or another value
            // reads as "blocked_by".
            if (text_member(object, "depends_on") == task->id)
                blocks = true;
            else if (text_member(object, "dependency_of") == task->id)
                blocks = false;
            else
                blocks = type != nullptr && type->is_uint() && type->as_uint() == 0;
            core::IssueRelation relation{clickup_placeholder_issue(task_id),
                                         blocks ? "blocks" : "blocked_by"};
            (blocks ? out.blocks : out.blocked_by).push_back(std::move(relation));
        }
    }
    if (task->linked_tasks) {
        // Links of whatever type land in related_to; the type only sets the word stored with the
        // relation.
        for (const auto& link : *task->linked_tasks)
            out.related_to.push_back(core::IssueRelation{clickup_placeholder_issue(link.task_id),
                                                         link_type_of(link.link_type)});
    }
    co_return out;
}

} // namespace tavrel::providers::clickup

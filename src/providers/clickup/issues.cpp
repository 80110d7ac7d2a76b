// ClickUp tasks as issues: the list's task listing with our-side filters and sorting, one task's
// lookup, creation and update, and the list's statuses.
#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/call_bounds.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/update_confirmation.hpp"
#include "log/log.hpp"
#include "platform/unicode.hpp"
#include "providers/clickup/client.hpp"
#include "providers/clickup/listing.hpp"
#include "providers/clickup/log_target.hpp"
#include "providers/frame/page_walk.hpp"

namespace tavrel::providers::clickup {

namespace json = codec::json;

namespace {

// The pauses before the re-reads of a created task that came back without its custom id:
// ClickUp assigns custom ids a moment after the creation answer.
constexpr std::chrono::milliseconds k_custom_id_pause{300};
constexpr unsigned k_custom_id_attempts = 3;

core::AsyncResult<void> pause_for(std::chrono::milliseconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return core::Result<void>();
}

// The description member of a create or update body: markdown goes as "markdown_content".
void put_description(json::Object& body, const std::optional<std::string>& description,
                     bool markdown) {
    if (description)
        body.append(markdown ? "markdown_content" : "description", *description);
}

void put_priority(json::Object& body, const std::optional<std::string>& priority) {
    if (!priority)
        return;
    if (auto number = clickup_priority_number(*priority))
        body.append("priority", *number);
}

// Two tag names are the same tag when they differ at most in ASCII letter case.
bool same_tag(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
    return std::any_of(tags.begin(), tags.end(),
                       [&](const std::string& other) { return same_tag(other, tag); });
}

// The status name a state asks for: "open"/"opened" and "closed" are the list's first status of
// that type; any other text is a status name already.
core::AsyncResult<std::string> status_for_state(const ClickUpClient& client, std::string state) {
    std::string category;
    if (state == "open" || state == "opened")
        category = "open";
    else if (state == "closed")
        category = "closed";
    else
        co_return state;
    auto list = co_await client.get_list();
    if (!list)
        co_return core::fail(std::move(list).error());
    for (const auto& status : list->statuses) {
        if (status.type == category)
            co_return status.status;
    }
    co_return core::fail(core::CoreError::invalid_data("No status with type '" + category +
                                                       "' found in list " + client.list_id()));
}

// The lower-cased name of the list's status that `state` names in any case of its letters; a
// name the list has not fails with the names it has.
core::Result<std::string> status_named(const std::vector<core::IssueStatus>& statuses,
                                       const std::string& state, std::string_view list_id) {
    const std::string named = platform::to_lower(state);
    std::vector<std::string> names;
    for (const auto& status : statuses) {
        if (platform::to_lower(status.name) == named)
            return named;
        names.push_back(status.name);
    }
    return core::fail(core::CoreError::invalid_data("No status '" + state + "' found in list " +
                                                    std::string(list_id) +
                                                    ". Available: " + core::quoted_list(names)));
}

// The parent member of an update: "none" detaches, otherwise the parent's native id.
core::AsyncResult<std::string> parent_for_update(const ClickUpClient& client, std::string parent) {
    if (parent.empty() || parent == "none")
        co_return std::string("none");
    co_return co_await client.resolve_task_id(std::move(parent));
}

} // namespace

core::AsyncResult<core::ProviderResult<core::Issue>>
ClickUpClient::get_issues(core::IssueFilter filter) const {
    const ListingPlan plan = plan_listing(filter);
    if (plan.limit == 0)
        co_return core::ProviderResult<core::Issue>{};
    // A status named is looked for in the list before any page is read: a name the list does
    // not have is no empty listing but a mistake, said with the names it has.
    std::optional<core::ProviderResult<core::IssueStatus>> statuses;
    std::vector<std::string> kept_statuses;
    if (names_a_status(filter)) {
        auto listed = co_await get_statuses();
        if (!listed)
            co_return core::fail(std::move(listed).error());
        auto named = status_named(listed->items, *filter.state, m_list_id);
        if (!named)
            co_return core::fail(std::move(named).error());
        kept_statuses.push_back(std::move(*named));
        statuses = std::move(*listed);
    }
    std::vector<ClickUpTask> tasks;
    bool more_pages = false;
    const std::string url = list_url() + "/task";
    frame::WalkBounds bounds;
    bounds.page_cap = k_max_listing_pages;
    frame::PageWalk walk(co_await core::this_call(), std::move(bounds));
    for (std::uint64_t page = plan.first_page;; ++page) {
        if (plan.last_page && page > *plan.last_page) {
            more_pages = true;
            break;
        }
        if (!walk.next_page(std::to_string(page)))
            break;
        QueryPairs pairs = plan.pairs;
        pairs.emplace_back("page", std::to_string(page));
        auto answer = co_await get_with_query<ClickUpTaskList>(url, std::move(pairs), &walk);
        if (!answer) {
            // A page past the first that fails ends the walk with the tasks already read.
            if (!walk.end_at_failure(answer.error(), tasks.size()))
                co_return core::fail(std::move(answer).error());
            break;
        }
        const std::size_t received = answer->tasks.size();
        std::move(answer->tasks.begin(), answer->tasks.end(), std::back_inserter(tasks));
        // ClickUp says which page is its last; a reply that does not is the last when short.
        if (answer->last_page ? *answer->last_page : received < k_clickup_page_size)
            break;
    }
    if (walk.stopped())
        log::warn(k_log_target,
                  "ClickUp listing stopped early; filtering and sorting saw only the tasks read",
                  {{"pages", std::to_string(walk.pages())}});
    if (filter.state_category) {
        if (!statuses) {
            auto listed = co_await get_statuses();
            if (!listed)
                co_return core::fail(std::move(listed).error());
            statuses = std::move(*listed);
        }
        // A status named must be of the category too.
        std::vector<std::string> of_category;
        for (const auto& status : statuses->items) {
            std::string name = platform::to_lower(status.name);
            if (status.category == *filter.state_category &&
                (kept_statuses.empty() || name == kept_statuses.front()))
                of_category.push_back(std::move(name));
        }
        kept_statuses = std::move(of_category);
    }
    co_return finish_listing(filter, plan, std::move(tasks), kept_statuses,
                             ListingEnd{more_pages, walk.stop()});
}

core::AsyncResult<core::Issue> ClickUpClient::get_issue(std::string key) const {
    auto url = task_url(key);
    if (!url)
        co_return core::fail(std::move(url).error());
    std::string with_subtasks = *url;
    with_subtasks += with_subtasks.find('?') == std::string::npos ? '?' : '&';
    with_subtasks += "include_subtasks=true";
    auto task = co_await get<ClickUpTask>(std::move(with_subtasks));
    if (!task)
        co_return core::fail(std::move(task).error());
    co_return clickup_map_task(*task);
}

core::AsyncResult<core::Issue> ClickUpClient::create_issue(core::CreateIssueInput input) const {
    // Custom fields are not part of the body: the tool sets them afterwards, once, through
    // set_custom_fields.
    json::Object body;
    body.append("name", input.title);
    put_description(body, input.description, input.markdown);
    if (input.parent_id) {
        auto parent = co_await resolve_task_id(*input.parent_id);
        if (!parent)
            co_return core::fail(std::move(parent).error());
        body.append("parent", std::move(*parent));
    }
    put_priority(body, input.priority);
    if (!input.labels.empty()) {
        json::Array tags;
        for (const auto& label : input.labels)
            tags.emplace_back(label);
        body.append("tags", std::move(tags));
    }
    auto created = co_await post<ClickUpTask>(list_url() + "/task", json::Value(std::move(body)));
    if (!created)
        co_return core::fail(std::move(created).error());
    if (created->custom_id)
        co_return clickup_map_task(*created);
    for (unsigned attempt = 1; attempt <= k_custom_id_attempts; ++attempt) {
        co_await pause_for(k_custom_id_pause * attempt);
        auto reread = co_await get<ClickUpTask>(native_task_url(created->id));
        if (!reread || !reread->custom_id)
            continue;
        log::debug(k_log_target, "Got custom_id after retry",
                   {{"task_id", created->id},
                    {"custom_id", "Some(" + log::debug_quoted(*reread->custom_id) + ")"},
                    {"attempt", std::to_string(attempt)}});
        co_return clickup_map_task(*reread);
    }
    log::warn(k_log_target, "custom_id not available after 3 retries, using POST response",
              {{"task_id", created->id}});
    co_return clickup_map_task(*created);
}

core::AsyncResult<core::Issue> ClickUpClient::update_issue(std::string key,
                                                           core::UpdateIssueInput input) const {
    auto url = task_url(key);
    if (!url)
        co_return core::fail(std::move(url).error());
    json::Object body;
    if (input.title)
        body.append("name", *input.title);
    put_description(body, input.description, input.markdown);
    std::optional<std::string> status;
    if (input.state) {
        auto named = co_await status_for_state(*this, *input.state);
        if (!named)
            co_return core::fail(std::move(named).error());
        status = std::move(*named);
        body.append("status", *status);
    }
    put_priority(body, input.priority);
    if (input.parent_id) {
        auto parent = co_await parent_for_update(*this, *input.parent_id);
        if (!parent)
            co_return core::fail(std::move(parent).error());
        body.append("parent", std::move(*parent));
    }
    auto updated = co_await put<ClickUpTask>(*url, json::Value(std::move(body)));
    if (!updated)
        co_return core::fail(std::move(updated).error());
    if (input.labels) {
        std::vector<std::string> current;
        for (const auto& tag : updated->tags)
            current.push_back(tag.name);
        std::vector<std::string> wanted;
        for (const auto& label : *input.labels)
            wanted.push_back(platform::to_lower(label));
        const std::string tag_root = native_task_url(updated->id) + "/tag/";
        for (const auto& tag : current) {
            if (has_tag(wanted, tag))
                continue;
            auto removed = co_await remove(tag_root + frame::percent_encode_segment(tag));
            if (!removed)
                log::warn(k_log_target, "Failed to remove tag",
                          {{"tag", tag}, {"error", removed.error().to_string()}});
        }
        for (const auto& tag : wanted) {
            if (has_tag(current, tag))
                continue;
            auto added = co_await http().send_quietly(
                http().request("POST", tag_root + frame::percent_encode_segment(tag)));
            if (!added)
                co_return core::fail(std::move(added).error());
            if (added->status < 200 || added->status > 299)
                log::warn(k_log_target, "Failed to add tag",
                          {{"tag", tag}, {"status", std::to_string(added->status)}});
        }
    }
    auto fresh = co_await get<ClickUpTask>(*url);
    if (!fresh)
        log::warn(k_log_target,
                  "Task updated successfully, but failed to re-fetch fresh state; falling back to "
                  "PUT response",
                  {{"issue_key", key}, {"error", fresh.error().to_string()}});
    const ClickUpTask& task = fresh ? *fresh : *updated;
    core::Issue issue = clickup_map_task(task);
    // The issue shows open or closed only; the task names its status, which ClickUp spells in
    // lower case whatever case it was given in.
    if (status) {
        if (auto missed =
                core::unapplied_status_move(key, input, issue, platform::to_lower(*status),
                                            platform::to_lower(task.status.status)))
            co_return core::fail(std::move(*missed));
    }
    co_return issue;
}

core::AsyncResult<core::ProviderResult<core::IssueStatus>> ClickUpClient::get_statuses() const {
    auto list = co_await get_list();
    if (!list)
        co_return core::fail(std::move(list).error());
    core::ProviderResult<core::IssueStatus> out;
    out.items.reserve(list->statuses.size());
    std::uint32_t position = 0;
    for (const auto& status : list->statuses) {
        core::IssueStatus item;
        item.id = status.status;
        item.name = status.status;
        item.category = std::string(clickup_status_category(status));
        item.color = status.color;
        item.order = status.orderindex.value_or(position);
        out.items.push_back(std::move(item));
        ++position;
    }
    co_return out;
}

} // namespace tavrel::providers::clickup

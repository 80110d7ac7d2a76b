// The task listing's plan and its finish on our side.
#include "providers/clickup/listing.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "platform/unicode.hpp"
#include "providers/clickup/log_target.hpp"

namespace tavrel::providers::clickup {

namespace {

// Splits a task listing into work done by ClickUp and work done here, then builds the final page
// from the tasks that were read. The plan turns a filter into query pairs and a page range; when a
// filter or sort has to run here, the range starts at page 0 and has no end. The caller reads
// those pages and hands the tasks back with the same filter and plan, since the finish relies on
// the plan's flags to know where the tasks read begin. The finish then filters, sorts, cuts the
// window and works out the pagination, in that order.
constexpr std::uint32_t k_default_listing_limit = 20;

// The lower the rank, the more urgent. A missing or unknown priority ranks 5, so it comes last
// when ascending and first when descending.
int priority_rank(const std::optional<std::string>& priority) {
    if (priority == "urgent")
        return 1;
    if (priority == "high")
        return 2;
    if (priority == "normal")
        return 3;
    if (priority == "low")
        return 4;
    return 5;
}

// Both sorts are stable, and descending swaps the operands instead of reversing the result, so
// equal issues keep ClickUp's order in either direction. A key other than "title" and "priority"
// changes nothing.
void sort_issues(std::vector<core::Issue>& issues, const std::string& key, bool ascending) {
    if (key == "title") {
        // Each title is lower-cased once and kept beside its issue, not again at every comparison.
        std::vector<std::pair<std::string, core::Issue>> keyed;
        keyed.reserve(issues.size());
        for (auto& issue : issues)
            keyed.emplace_back(platform::to_lower(issue.title), std::move(issue));
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            return ascending ? a.first < b.first : b.first < a.first;
        });
        issues.clear();
        for (auto& [title, issue] : keyed)
            issues.push_back(std::move(issue));
    } else if (key == "priority") {
        std::stable_sort(issues.begin(), issues.end(), [&](const auto& a, const auto& b) {
            int ra = priority_rank(a.priority);
            int rb = priority_rank(b.priority);
            return ascending ? ra < rb : rb < ra;
        });
    }
}

} // namespace

// Own labels are lower-cased once up front, then each asked label is looked up among them.
bool clickup_has_all_labels(const core::Issue& issue, const codec::TextList& labels) {
    std::vector<std::string> own;
    own.reserve(issue.labels.size());
    for (const auto& label : issue.labels)
        own.push_back(platform::to_lower(label));
    return std::all_of(labels.begin(), labels.end(), [&](std::string_view label) {
        return std::find(own.begin(), own.end(), platform::to_lower(label)) != own.end();
    });
}

// An empty search text is found at position 0 of any title, so it keeps every issue.
bool clickup_matches_search(const core::Issue& issue, const std::string& search) {
    const std::string needle = platform::to_lower(search);
    if (platform::to_lower(issue.title).find(needle) != std::string::npos)
        return true;
    if (issue.description &&
        platform::to_lower(*issue.description).find(needle) != std::string::npos)
        return true;
    return platform::to_lower(issue.key).find(needle) != std::string::npos;
}

// An absent state names nothing and gives false.
bool names_a_status(const core::IssueFilter& filter) {
    return filter.state && filter.state != "all" && filter.state != "open" &&
           filter.state != "opened" && filter.state != "closed";
}

// Decides what can be sent to ClickUp and whether the rest forces a read of the whole list.
ListingPlan plan_listing(const core::IssueFilter& filter) {
    ListingPlan plan;
    plan.limit = filter.limit.value_or(k_default_listing_limit);
    plan.offset = filter.offset.value_or(0);
    // A status named may be one of the closed ones.
    const bool closed_asked = filter.state == "all" || filter.state == "closed" ||
                              names_a_status(filter) || filter.state_category == "done" ||
                              filter.state_category == "cancelled";
    if (closed_asked)
        plan.pairs.emplace_back("include_closed", "true");
    plan.pairs.emplace_back("subtasks", "true");
    // The value is sent as given even after the warning, so a numeric id works.
    if (filter.assignee) {
        log::warn(k_log_target, "ClickUp assignee filter expects numeric user IDs, not usernames",
                  {{"assignee", *filter.assignee}});
        plan.pairs.emplace_back("assignees[]", *filter.assignee);
    }
    // The tags are sent whichever operator was asked; for "and", finish_listing then drops issues
    // that lack one of them.
    if (filter.labels) {
        for (const auto& label : *filter.labels)
            plan.pairs.emplace_back("tags[]", label);
    }
    if (filter.sort_by) {
        const std::string& sort = *filter.sort_by;
        if (sort == "created" || sort == "created_at") {
            plan.pairs.emplace_back("order_by", "created");
        } else if (sort == "updated" || sort == "updated_at") {
            plan.pairs.emplace_back("order_by", "updated");
        } else {
            plan.client_sort = sort;
            log::warn(k_log_target,
                      "ClickUp API does not support sorting by '" + sort +
                          "', applying client-side sort",
                      {{"sort_by", sort}});
        }
    }
    // With a client-side sort the direction is applied in finish_listing, so it is not sent.
    if (filter.sort_order == "asc" && !plan.client_sort)
        plan.pairs.emplace_back("reverse", "true");

    const bool state_filter =
        filter.state == "open" || filter.state == "opened" || filter.state == "closed";
    const bool label_filter =
        filter.labels_operator == "and" && filter.labels && !filter.labels->empty();
    const bool search_filter = filter.search && !filter.search->empty();
    // Another sort word leaves the order alone, so it does not force a read of the whole list.
    const bool sorted_here = plan.client_sort == "title" || plan.client_sort == "priority";
    plan.filtered_here = filter.state_category.has_value() || names_a_status(filter) ||
                         state_filter || label_filter || search_filter || sorted_here;
    if (plan.filtered_here) {
        // Filtering here shifts positions: the tenth match may sit on any page, so reading starts
        // at the first page and last_page stays unset.
        plan.first_page = 0;
    } else {
        // Widened to 64 bits so that offset plus limit cannot wrap.
        const std::uint64_t offset = plan.offset;
        plan.first_page = offset / k_clickup_page_size;
        // Offset 90 with limit 20 covers tasks 90 to 109, so pages 0 and 1 are read. The check on
        // the limit keeps 0 + 0 - 1 from wrapping.
        if (plan.limit > 0)
            plan.last_page = (offset + plan.limit - 1) / k_clickup_page_size;
    }
    return plan;
}

// The tasks must be those of the plan's pages in list order, and the kept statuses must already be
// lower-cased.
core::ProviderResult<core::Issue> finish_listing(const core::IssueFilter& filter,
                                                 const ListingPlan& plan,
                                                 std::vector<ClickUpTask> tasks,
                                                 const std::vector<std::string>& kept_statuses,
                                                 ListingEnd end) {
    // Counted before any filter, because the total of an unfiltered listing is derived from it.
    const std::size_t tasks_read = tasks.size();
    const bool by_status = filter.state_category || names_a_status(filter);
    std::vector<core::Issue> issues;
    issues.reserve(tasks.size());
    for (const auto& task : tasks) {
        // With a category or a named status asked, an empty list of kept statuses drops every
        // task.
        if (by_status) {
            const std::string status = platform::to_lower(task.status.status);
            if (std::find(kept_statuses.begin(), kept_statuses.end(), status) ==
                kept_statuses.end())
                continue;
        }
        issues.push_back(clickup_map_task(task));
    }
    // Keeps the issues the predicate accepts, in their order, so the filters below can run one
    // after another.
    auto keep = [&](auto&& predicate) {
        issues.erase(std::remove_if(issues.begin(), issues.end(),
                                    [&](const core::Issue& issue) { return !predicate(issue); }),
                     issues.end());
    };
    // This compares the mapped state, which is "closed" only for tasks whose status type is
    // "closed".
    if (filter.state == "open" || filter.state == "opened")
        keep([](const core::Issue& issue) { return issue.state == "open"; });
    else if (filter.state == "closed")
        keep([](const core::Issue& issue) { return issue.state == "closed"; });
    if (filter.labels_operator == "and" && filter.labels)
        keep([&](const core::Issue& issue) {
            return clickup_has_all_labels(issue, *filter.labels);
        });
    if (filter.search)
        keep([&](const core::Issue& issue) {
            return clickup_matches_search(issue, *filter.search);
        });
    // Anything but "asc", an absent order included, sorts descending.
    const bool ascending = filter.sort_order == "asc";
    if (plan.client_sort && issues.size() >= 2)
        sort_issues(issues, *plan.client_sort, ascending);

    // Our side saw the whole list (up to the cap), so the window starts at the offset itself;
    // otherwise the pages read begin at the offset's page.
    const std::size_t skip = plan.filtered_here ? plan.offset : plan.offset % k_clickup_page_size;
    const std::size_t available = issues.size();
    core::ProviderResult<core::Issue> out;
    // An offset at or past the end leaves the items empty; without this check, available - skip
    // would wrap around.
    if (skip < available) {
        const std::size_t take = std::min<std::size_t>(plan.limit, available - skip);
        auto first = issues.begin() + static_cast<std::ptrdiff_t>(skip);
        out.items.assign(std::make_move_iterator(first),
                         std::make_move_iterator(first + static_cast<std::ptrdiff_t>(take)));
    }
    core::Pagination pagination;
    pagination.offset = plan.offset;
    pagination.limit = plan.limit;
    // Issues that were read but did not fit the window also count as more.
    const bool beyond_window = available > skip + out.items.size();
    pagination.has_more = beyond_window || end.more_pages || end.stopped;
    if (end.stopped)
        frame::mark_stopped(pagination, *end.stopped);
    // The window's end reads on, unless the window is empty: then what is left lies beyond what
    // one call reads (filters here see only the pages read), and a next call would stop alike.
    if (pagination.has_more)
        pagination.next_offset =
            core::offset_after(plan.offset, std::uint64_t{plan.offset} + out.items.size());
    // An empty page past the first says only that the list is shorter: its length is unknown.
    const bool length_known = plan.filtered_here || plan.first_page == 0 || tasks_read > 0;
    // Offset 150 with 37 tasks read from page 1 gives 1 * 100 + 37 = 137 as the total. When
    // filtered here, the total is the number of matches. If more pages remain or the walk stopped
    // early, the total stays unset.
    if (!end.more_pages && !end.stopped && length_known) {
        const std::uint64_t total =
            plan.filtered_here ? available : plan.first_page * k_clickup_page_size + tasks_read;
        // A total too large for the 32-bit field is left out, not truncated.
        if (total <= UINT32_MAX)
            pagination.total = static_cast<std::uint32_t>(total);
    }
    out.pagination = pagination;
    // Reports the sort in effect by default, "created_at" descending, when the filter names none.
    out.sort_info = core::SortInfo{filter.sort_by.value_or("created_at"),
                                   ascending ? core::SortOrder::Asc : core::SortOrder::Desc,
                                   {"created_at", "updated_at", "priority", "title"}};
    return out;
}

} // namespace tavrel::providers::clickup

// The task listing's plan (which pages, which query pairs) and its finish on our side (filters,
// sorting, the caller's window and how much lies beyond it), apart from the requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/listing.hpp"
#include "providers/clickup/client.hpp"
#include "providers/clickup/records.hpp"
#include "providers/frame/page_walk.hpp"

namespace tavrel::providers::clickup {

// ClickUp's fixed page length.
inline constexpr std::size_t k_clickup_page_size = 100;
// The most pages one listing reads (5,000 tasks); beyond it the answer says there is more.
inline constexpr std::uint64_t k_max_listing_pages = 50;

struct ListingPlan {
    std::uint32_t limit = 20;
    std::uint32_t offset = 0;
    std::uint64_t first_page = 0;
    // Absent: read until the list ends (our side filters or sorts, so the window can only be
    // cut once every task has been seen).
    std::optional<std::uint64_t> last_page;
    // Without the page number, which each request adds.
    QueryPairs pairs;
    // A sort ClickUp cannot do, done here: "title" or "priority" (another value leaves the order).
    std::optional<std::string> client_sort;
    bool filtered_here = false;
};

// The filter's state names a status of the list ("in review") rather than being one of the words
// all, open, opened or closed; the tasks kept are then those in that status.
[[nodiscard]] bool names_a_status(const core::IssueFilter& filter);

// The plan for a filter; logs the WARN events about assignees and sorts ClickUp cannot do.
[[nodiscard]] ListingPlan plan_listing(const core::IssueFilter& filter);

struct ListingEnd {
    // Pages past the last one read may hold more tasks.
    bool more_pages = false;
    // Set when a bound of the walk (the page cap, the call's time or reply total) or a failed
    // page ended the reading.
    std::optional<frame::WalkStop> stopped;
};

// Filters (a category or a named status by the lower-cased status names given, state, all labels,
// search), sorts, and cuts the caller's window out of the tasks read; the pagination says where
// it lies.
[[nodiscard]] core::ProviderResult<core::Issue>
finish_listing(const core::IssueFilter& filter, const ListingPlan& plan,
               std::vector<ClickUpTask> tasks, const std::vector<std::string>& kept_statuses,
               ListingEnd end);

// Every asked label (letter case aside) is one of the issue's; an empty list asks for nothing.
[[nodiscard]] bool clickup_has_all_labels(const core::Issue& issue, const codec::TextList& labels);
// The lower-cased text is in the title, the description or the key (lower-cased).
[[nodiscard]] bool clickup_matches_search(const core::Issue& issue, const std::string& search);

} // namespace tavrel::providers::clickup

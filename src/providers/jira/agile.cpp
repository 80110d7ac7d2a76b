// Agile sprints of a board, and moving issues into a sprint.
#include <utility>

#include "core/call_bounds.hpp"
#include "core/sprint.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/jira/client.hpp"

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

// The most sprints a listing collects; the page that reaches it is kept whole.
constexpr std::size_t k_sprint_cap = 5000;
constexpr std::uint32_t k_sprint_page = 50;
// Twice the pages the sprint cap takes in pages of 50: shorter pages still lead on.
constexpr std::uint32_t k_sprint_page_cap = 2 * k_sprint_cap / k_sprint_page;

// One page of a board's sprints.
struct Resp {
    bool is_last = false;
    std::vector<core::Sprint> values;
};

constexpr auto record_of(codec::Tag<Resp>) {
    return codec::record<Resp>("Resp", codec::field("isLast", &Resp::is_last).defaulted(),
                               codec::field("values", &Resp::values).defaulted());
}

} // namespace

core::AsyncResult<core::ProviderResult<core::Sprint>>
JiraClient::get_board_sprints(std::uint64_t board_id,
                              std::optional<core::SprintState> state) const {
    const std::string suffix =
        state ? "&state=" + std::string(codec::enum_text(*state)) : std::string();
    core::ProviderResult<core::Sprint> out;
    std::uint32_t start = 0;
    // The sprint cap ends a walk of full pages; the page cap ends one of a server that hands out
    // a few sprints a page, and the time limit one that answers slowly.
    frame::WalkBounds bounds;
    bounds.page_cap = k_sprint_page_cap;
    frame::PageWalk walk(co_await core::this_call(), std::move(bounds));
    for (;;) {
        if (!walk.next_page(std::to_string(start)))
            break;
        const std::string path = "/board/" + std::to_string(board_id) +
                                 "/sprint?startAt=" + std::to_string(start) +
                                 "&maxResults=" + std::to_string(k_sprint_page) + suffix;
        auto page = co_await agile_get<Resp>(path, &walk);
        if (!page) {
            if (!walk.end_at_failure(page.error(), out.items.size()))
                co_return core::fail(std::move(page).error());
            break;
        }
        const std::size_t n = page->values.size();
        for (auto& sprint : page->values)
            out.items.push_back(std::move(sprint));
        if (n == 0 || page->is_last || out.items.size() >= k_sprint_cap)
            break;
        start += static_cast<std::uint32_t>(n);
    }
    // What is left is read on from the page the walk did not read.
    if (const auto& stop = walk.stop()) {
        core::Pagination pagination;
        pagination.offset = 0;
        pagination.limit = k_sprint_page;
        pagination.next_offset = start;
        frame::mark_stopped(pagination, *stop);
        out.pagination = std::move(pagination);
    }
    co_return out;
}

core::AsyncResult<void> JiraClient::assign_to_sprint(core::AssignToSprintInput input) const {
    json::Array issues;
    for (auto& key : input.issue_keys)
        issues.emplace_back(strip_issue_prefix(std::move(key)));
    const std::string path = "/sprint/" + std::to_string(input.sprint_id) + "/issue";
    json::Object body;
    body.append("issues", std::move(issues));
    co_return co_await agile_post(path, json::Value(std::move(body)));
}

} // namespace tavrel::providers::jira

// The heap a walk over a service's pages takes: about the call's reply total, the texts of its
// pages moved into the records the call answers with, never held twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/call_scope.hpp"
#include "core/comment.hpp"
#include "heap_count.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/github/client.hpp"
#include "providers/gitlab/client.hpp"
#include "support/raw_peer.hpp"

namespace walk_heap_test {

using namespace tavrel;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;

namespace {

constexpr std::size_t k_page_bytes = std::size_t{512} << 10;
// Sixteen pages' worth: the walk stops once it has read them.
constexpr std::uint64_t k_reply_total = std::uint64_t{8} << 20;

// A page of `count` items, each made by `item` from its number and a long text, `bytes` long in
// all or a little less.
std::string page_of(const std::function<std::string(int, const std::string&)>& item, int count,
                    std::size_t bytes) {
    const std::string text(bytes / static_cast<std::size_t>(count) - 200, 'w');
    std::string out = "[";
    for (int i = 0; i < count; ++i)
        out += (i == 0 ? "" : ",") + item(i, text);
    return out + "]";
}

std::string github_comment(int id, const std::string& text) {
    return R"({"id":)" + std::to_string(id) + R"(,"body":")" + text +
           R"(","user":{"login":"a","id":1},"created_at":"2024-01-01T00:00:00Z"})";
}

std::string github_review_comment(int id, const std::string& text) {
    return R"({"id":)" + std::to_string(id) + R"(,"body":")" + text +
           R"(","user":{"login":"a","id":1},"created_at":"2024-01-01T00:00:00Z","path":"a.c",)"
           R"("line":3})";
}

std::string gitlab_note(int id, const std::string& text) {
    return R"({"id":)" + std::to_string(id) + R"(,"body":")" + text +
           R"(","author":{"id":1,"username":"a"},"created_at":"2024-01-01T00:00:00Z"})";
}

std::string gitlab_discussion(int id, const std::string& text) {
    return R"({"id":"d)" + std::to_string(id) + R"(","notes":[)" + gitlab_note(id, text) + "]}";
}

// The number in "page=N" of a request's target.
int page_number(std::string_view target) {
    const auto at = target.find("page=", target.find("per_page=") + 9);
    return at == std::string_view::npos ? 1 : std::stoi(std::string(target.substr(at + 5)));
}

// Answers every list whose path holds `long_list` with `page`, the next page named as the service
// names it, and every other list with none.
RawPeer endless_pages(const std::string& page, std::string long_list, bool gitlab) {
    return RawPeer([&page, long_list, gitlab](int fd, const RawRequest& request) {
        using tavrel::testing::send_all;
        const bool is_long = request.target.find(long_list) != std::string::npos;
        const std::string_view body = is_long ? std::string_view(page) : "[]";
        const int next = page_number(request.target) + 1;
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n";
        if (is_long)
            head += gitlab ? "x-next-page: " + std::to_string(next) + "\r\n"
                           : "Link: <https://api.github.com/x?per_page=100&page=" +
                                 std::to_string(next) + ">; rel=\"next\"\r\n";
        return send_all(fd, head + "\r\n") && send_all(fd, body);
    });
}

struct Measured {
    std::string outcome;
    std::int64_t peak = 0;
};

// The heap the call holds at its most, beyond what was held before it, and how its list ended.
template <class T>
Measured measure(const std::function<core::AsyncResult<core::ProviderResult<T>>()>& call) {
    core::CallLimits limits;
    limits.reply_bytes = k_reply_total;
    auto bounds = std::make_shared<core::CallBounds>(limits);
    const std::int64_t before = bench::reset_heap_peak();
    Measured measured;
    {
        auto listed = tavrel::testing::run_awaitable(core::run_within(bounds, call()));
        measured.peak = bench::heap_peak() - before;
        if (!listed)
            measured.outcome = listed.error().to_string();
        else if (listed->items.empty())
            measured.outcome = "nothing listed";
        else if (listed->pagination && listed->pagination->stopped_early)
            measured.outcome = "stopped early";
        else
            measured.outcome = "not stopped";
    }
    return measured;
}

} // namespace

// Pages of half a megabyte until the call's total of 8 MiB is read: what the walk holds at its
// most is that total and the page past it, with that page's reply, its items and the lists' own
// room, well under twice the total (which a copy of the list would take).
TEST(WalkHeap, AWalksListIsHeldOnceOnItsWayIntoTheAnswersRecords) {
    struct Case {
        const char* name;
        std::function<std::string(int, const std::string&)> item;
        // What the path of the long list holds; the others are empty.
        std::string long_list;
        bool gitlab;
        std::function<Measured(const std::string& url)> call;
    };
    const auto github = [](const std::string& url) {
        return std::make_shared<providers::github::GitHubClient>("o", "r", "ghp_test", url);
    };
    const auto gitlab = [](const std::string& url) {
        return std::make_shared<providers::gitlab::GitLabClient>(url, "g/p", "glpat-test");
    };
    const Case cases[] = {
        {"GitHub issue comments", github_comment, "/issues/7/comments", false,
         [&](const std::string& url) {
             auto client = github(url);
             return measure<core::Comment>([client] { return client->get_comments("gh#7"); });
         }},
        {"GitHub pull request review threads", github_review_comment, "/pulls/5/comments", false,
         [&](const std::string& url) {
             auto client = github(url);
             return measure<core::Discussion>([client] { return client->get_discussions("pr#5"); });
         }},
        {"GitLab issue notes", gitlab_note, "/issues/7/notes", true,
         [&](const std::string& url) {
             auto client = gitlab(url);
             return measure<core::Comment>([client] { return client->get_comments("gitlab#7"); });
         }},
        {"GitLab merge request discussions", gitlab_discussion, "/merge_requests/5/discussions",
         true,
         [&](const std::string& url) {
             auto client = gitlab(url);
             return measure<core::Discussion>([client] { return client->get_discussions("mr#5"); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = page_of(c.item, 100, k_page_bytes);
        const RawPeer peer = endless_pages(page, c.long_list, c.gitlab);
        const Measured measured = c.call(peer.url());
        EXPECT_EQ(measured.outcome, "stopped early");
        const auto limit = static_cast<std::int64_t>(k_reply_total * 8 / 5);
        EXPECT_LE(measured.peak, limit)
            << static_cast<double>(measured.peak) / static_cast<double>(k_reply_total)
            << " times the call's reply total";
    }
}

} // namespace walk_heap_test

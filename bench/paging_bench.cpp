// Endless paging: provider calls against loopback stand-ins whose pages never end (a cursor given
// again and again, a new cursor every page, a total no list has). Each call must end within the
// walk's bounds: at most the page cap of requests and the time limit of one call. A GitHub
// comment list of a hundred pages of 5 MiB each goes through the whole call, walk and rendered
// answer: it must end within the call's time, its heap within a few times the call's reply total.
//
// Prints, per case, each figure with its limit beside it:
//   PAGING_<CASE>_MS        wall time of the call
//   PAGING_<CASE>_REQUESTS  requests the stand-in answered
//   PAGING_<CASE>_PEAK_KB   peak heap the call held beyond what was held before it
//   PAGING_<CASE>_WALK_PEAK_KB  (the whole-call case) the same for its walk alone
//   PASS or FAIL            whether it ended within its bounds (every figure within its limit)
// With arguments (jira, slack, clickup, github) only those groups run. The Slack cases run on a
// clock that passes only while the rate limiter waits (as in the tests), so their 1.2 s between
// pages costs no wall time; PAGING_<CASE>_CLOCK_S shows the time the walk saw on that clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codec/json.hpp"
#include "core/call_scope.hpp"
#include "core/chat.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "heap_count.hpp"
#include "mcp/local_execution.hpp"
#include "providers/clickup/client.hpp"
#include "providers/frame/page_walk.hpp"
#include "providers/github/client.hpp"
#include "providers/jira/client.hpp"
#include "providers/slack/slack_stub.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_peer.hpp"

namespace {

using namespace std::chrono_literals;
using tavrel::testing::CannedReply;
using tavrel::testing::LoopbackServer;
using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;
using tavrel::testing::run_awaitable;
using tavrel::testing::SeenRequest;
namespace core = tavrel::core;
namespace frame = tavrel::providers::frame;

// Past this many requests a stand-in refuses, so that a walk without bounds ends in a failure
// that this program reports rather than in a hang.
constexpr int k_refuse_after = 5000;

CannedReply json_reply(std::string body, int status = 200) {
    return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

struct Outcome {
    bool ok = false;
    std::string detail;
    std::optional<core::PagingStop> stopped;
    std::optional<std::chrono::steady_clock::duration> clock;
};

// Runs one case and prints its lines; true when it ended within its bounds.
bool measure(const char* name, const char* what, const std::atomic<int>& requests,
             const std::function<Outcome()>& call) {
    const std::int64_t before = tavrel::bench::reset_heap_peak();
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = call();
    const auto took = std::chrono::steady_clock::now() - started;
    const std::int64_t peak = tavrel::bench::heap_peak() - before;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    // The call's time and a margin; the heap of a walk that holds its reply total and a page.
    const auto limit = core::k_call_time_limit + 30s;
    const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    const auto peak_limit = 2 * static_cast<std::int64_t>(core::k_call_reply_bytes);
    std::printf("endless paging, %s: %s\n", name, what);
    std::printf("PAGING_%s_MS %lld (limit %lld)\n", name, static_cast<long long>(ms),
                static_cast<long long>(limit_ms));
    std::printf("PAGING_%s_REQUESTS %d (limit %u)\n", name, requests.load(),
                frame::k_walk_page_cap + 1);
    std::printf("PAGING_%s_PEAK_KB %lld (limit %lld)\n", name, static_cast<long long>(peak / 1024),
                static_cast<long long>(peak_limit / 1024));
    if (outcome.clock)
        std::printf("PAGING_%s_CLOCK_S %.1f (limit %lld)\n", name,
                    std::chrono::duration<double>(*outcome.clock).count(),
                    static_cast<long long>(limit_ms / 1000));
    const bool bounded = outcome.ok && outcome.stopped &&
                         requests.load() <= static_cast<int>(frame::k_walk_page_cap) + 1 &&
                         took < limit && (!outcome.clock || *outcome.clock < limit) &&
                         peak < peak_limit;
    std::printf("%s PAGING_%s ended within its bounds%s%s\n", bounded ? "PASS" : "FAIL", name,
                outcome.detail.empty() ? "" : ": ", outcome.detail.c_str());
    std::fflush(stdout);
    return bounded;
}

template <class T> Outcome outcome_of(const core::Result<core::ProviderResult<T>>& result) {
    Outcome out;
    if (!result) {
        out.detail = result.error().to_string();
        return out;
    }
    out.ok = true;
    if (result->pagination)
        out.stopped = result->pagination->stopped_early;
    out.detail = std::to_string(result->items.size()) + " items";
    if (!out.stopped)
        out.detail += ", but the walk did not say it stopped early";
    else if (*out.stopped == core::PagingStop::RepeatedPage)
        out.detail += ", stopped at a repeated page";
    else if (*out.stopped == core::PagingStop::PageCap)
        out.detail += ", stopped at the page cap";
    else if (*out.stopped == core::PagingStop::ByteTotal)
        out.detail += ", stopped at the call's reply total";
    else if (*out.stopped == core::PagingStop::Failed)
        out.detail += ", stopped at a failed page";
    else
        out.detail += ", stopped at the time limit";
    return out;
}

std::string jira_comments_page() {
    std::string items;
    for (int i = 0; i < 100; ++i) {
        items += i ? R"(,{"id":")" : R"({"id":")";
        items += std::to_string(i);
        items += R"(","body":"a comment of a few words","created":"2024-01-01T10:00:00.000+0100"})";
    }
    return R"({"startAt":0,"maxResults":100,"total":4000000000,"comments":[)" + items + "]}";
}

std::string jira_cloud_page(int served, bool same_token) {
    const std::string token = same_token ? "same" : "t" + std::to_string(served);
    return R"({"issues":[{"id":"1","key":"DEV-)" + std::to_string(served) +
           R"(","fields":{"summary":"An issue"}}],"nextPageToken":")" + token + R"("})";
}

bool jira_cases() {
    bool all = true;
    {
        std::atomic<int> requests{0};
        const std::string page = jira_comments_page();
        LoopbackServer server([&](const SeenRequest&) {
            return ++requests > k_refuse_after ? json_reply("refused", 500) : json_reply(page);
        });
        tavrel::providers::jira::JiraClient client(server.url(), "DEV", "a@b.c", "token");
        all &=
            measure("JIRA_COMMENTS_HUGE_TOTAL",
                    "comments whose total claims 4,000,000,000, the start index ignored", requests,
                    [&] { return outcome_of(run_awaitable(client.get_comments("DEV-1"))); });
    }
    struct CloudCase {
        const char* name;
        const char* what;
        bool same_token;
        std::chrono::milliseconds delay;
    };
    // The slow pages come just under a second late: the time limit of the call, on the runtime's
    // own clock, ends that walk before the page cap does.
    const CloudCase cloud_cases[] = {
        {"JIRA_CLOUD_REPEATED_TOKEN", "a Cloud search whose nextPageToken is always the same", true,
         0ms},
        {"JIRA_CLOUD_NEW_TOKEN",
         "a Cloud search with a new nextPageToken for every page of one issue", false, 0ms},
        {"JIRA_CLOUD_SLOW_PAGES",
         "a Cloud search with a new token every page, each page 0.95 s late", false, 950ms},
    };
    for (const CloudCase& c : cloud_cases) {
        std::atomic<int> requests{0};
        LoopbackServer server([&](const SeenRequest&) {
            const int served = ++requests;
            CannedReply reply = served > k_refuse_after
                                    ? json_reply("refused", 500)
                                    : json_reply(jira_cloud_page(served, c.same_token));
            reply.delay = c.delay;
            return reply;
        });
        tavrel::providers::jira::JiraClient client(server.url("/acme.atlassian.net"), "DEV",
                                                   "a@b.c", "token");
        core::IssueFilter filter;
        filter.offset = 100000;
        filter.limit = 20;
        all &= measure(c.name, c.what, requests,
                       [&] { return outcome_of(run_awaitable(client.get_issues(filter))); });
    }
    return all;
}

bool slack_cases() {
    bool all = true;
    for (const bool same : {true, false}) {
        std::atomic<int> requests{0};
        LoopbackServer server([&](const SeenRequest&) {
            const int served = ++requests;
            if (served > k_refuse_after)
                return json_reply(R"({"ok":false,"error":"refused"})");
            const std::string cursor = same ? "dXNlcjpVMDYxTkZUVDI=" : "c" + std::to_string(served);
            return json_reply(R"({"ok":true,"messages":[{"ts":"1.1","bot_id":"B1",)"
                              R"("text":"nothing to find here"}],"has_more":true,)"
                              R"("response_metadata":{"next_cursor":")" +
                              cursor + R"("}})");
        });
        auto clock = std::make_shared<tavrel::providers::slack::test::ManualClock>();
        tavrel::providers::slack::SlackSettings settings;
        settings.base_url = server.url();
        settings.clock = clock;
        tavrel::providers::slack::SlackClient client("xoxb-bench", std::move(settings));
        core::MessageSearchRequest request;
        request.query = "deploy";
        request.chat_id = "C1";
        all &= measure(same ? "SLACK_SEARCH_REPEATED_CURSOR" : "SLACK_SEARCH_NEW_CURSOR",
                       same ? "a search of one chat whose history repeats its cursor"
                            : "a search of one chat whose history has a new cursor every page",
                       requests, [&] {
                           Outcome out = outcome_of(run_awaitable(client.search_messages(request)));
                           out.clock = clock->elapsed();
                           return out;
                       });
    }
    return all;
}

bool clickup_case() {
    std::atomic<int> requests{0};
    std::string page = R"({"tasks":[)";
    for (int i = 0; i < 100; ++i) {
        page += i ? R"(,{"id":"t)" : R"({"id":"t)";
        page += std::to_string(i);
        page += R"(","name":"Task","status":{"status":"to do","type":"open"},"url":"u"})";
    }
    page += "]}";
    LoopbackServer server([&](const SeenRequest&) {
        return ++requests > k_refuse_after ? json_reply("refused", 500) : json_reply(page);
    });
    tavrel::providers::clickup::ClickUpClient client("901", "pk", server.url());
    core::IssueFilter filter;
    filter.search = "task";
    return measure("CLICKUP_FULL_PAGES_FOREVER",
                   "a task listing filtered here whose every page is full", requests,
                   [&] { return outcome_of(run_awaitable(client.get_issues(filter))); });
}

// A page of a hundred GitHub comments of `body` bytes each.
std::string github_comments_page(int page, std::size_t body) {
    std::string out = "[";
    const std::string text(body, 'w');
    for (int i = 0; i < 100; ++i) {
        out += i ? "," : "";
        out += R"({"id":)" + std::to_string(page * 100 + i) + R"(,"body":")" + text +
               R"(","user":{"login":"a","id":1},"created_at":"2024-01-01T00:00:00Z"})";
    }
    return out + "]";
}

// The whole call: the walk over every page, then the answer made within the budget.
bool github_case() {
    std::atomic<int> requests{0};
    constexpr std::size_t k_page_bytes = std::size_t{5} << 20;
    const std::string page = github_comments_page(0, k_page_bytes / 100 - 120);
    // A peer that sends the page from where it lies: the heap measured is the call's alone.
    RawPeer server([&](int fd, const RawRequest&) {
        const int served = ++requests;
        const std::string_view body = served > 100 ? std::string_view("[]") : page;
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n";
        if (served <= 100)
            head += "Link: <https://api.github.com/repos/o/r/issues/7/comments?per_page=100&"
                    "page=" +
                    std::to_string(served + 1) + ">; rel=\"next\"\r\n";
        return tavrel::testing::send_all(fd, head + "\r\n") && tavrel::testing::send_all(fd, body);
    });
    auto provider = std::make_shared<tavrel::providers::github::GitHubClient>("o", "r", "ghp_bench",
                                                                              server.url());
    const auto executor = tavrel::mcp::dispatch_executor();
    // The walk alone: what it holds is the items of the pages read, about the call's total.
    const std::int64_t walk_before = tavrel::bench::reset_heap_peak();
    const bool walk_stopped = [&] {
        auto walked = run_awaitable(provider->get_comments("gh#7"));
        return walked && walked->pagination &&
               walked->pagination->stopped_early == core::PagingStop::ByteTotal;
    }();
    const std::int64_t walk_peak = tavrel::bench::heap_peak() - walk_before;
    requests = 0;
    const std::int64_t before = tavrel::bench::reset_heap_peak();
    const auto started = std::chrono::steady_clock::now();
    auto rendered = run_awaitable(tavrel::core::run_within(
        std::make_shared<core::CallBounds>(),
        executor->execute_tool("get_issue_comments",
                               tavrel::codec::json::parse(R"({"key":"gh#7"})").value(), provider)));
    // The provider's failure, or the rendering's.
    const tavrel::core::Result<std::string> answer =
        rendered ? std::move(*rendered) : tavrel::core::fail(std::move(rendered).error());
    const auto took = std::chrono::steady_clock::now() - started;
    const std::int64_t peak = tavrel::bench::heap_peak() - before;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    const auto total = static_cast<std::int64_t>(core::k_call_reply_bytes);
    // The walk keeps about its total (one page may go past it); the answer's rendering of a list
    // that large costs a few times more, as it would for one reply of that size.
    const std::int64_t walk_limit = 2 * total;
    const std::int64_t peak_limit = 6 * total;
    std::printf("whole call, GITHUB_COMMENTS_5MIB_PAGES: a hundred pages of 5 MiB of comments, "
                "walked and answered\n");
    std::printf("PAGING_GITHUB_COMMENTS_5MIB_PAGES_MS %lld (limit %lld)\n",
                static_cast<long long>(ms),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(core::k_call_time_limit)
                        .count()));
    std::printf("PAGING_GITHUB_COMMENTS_5MIB_PAGES_REQUESTS %d\n", requests.load());
    std::printf("PAGING_GITHUB_COMMENTS_5MIB_PAGES_WALK_PEAK_KB %lld (limit %lld)\n",
                static_cast<long long>(walk_peak / 1024),
                static_cast<long long>(walk_limit / 1024));
    std::printf("PAGING_GITHUB_COMMENTS_5MIB_PAGES_PEAK_KB %lld (limit %lld)\n",
                static_cast<long long>(peak / 1024), static_cast<long long>(peak_limit / 1024));
    const bool told = answer && answer->find("Listing stopped early (the reply size limit of one "
                                             "call was reached)") != std::string::npos;
    const bool bounded = told && walk_stopped && took < core::k_call_time_limit &&
                         walk_peak < walk_limit && peak < peak_limit;
    std::printf("%s PAGING_GITHUB_COMMENTS_5MIB_PAGES ended within the call's bounds%s\n",
                bounded ? "PASS" : "FAIL",
                !answer ? (": " + answer.error().to_string()).c_str()
                        : (told ? "" : ": the answer did not say the walk stopped"));
    std::fflush(stdout);
    return bounded;
}

} // namespace

int main(int argc, char** argv) {
    const auto chosen = [&](std::string_view group) {
        return argc < 2 || std::find(argv + 1, argv + argc, group) != argv + argc;
    };
    bool all = true;
    if (chosen("jira"))
        all &= jira_cases();
    if (chosen("slack"))
        all &= slack_cases();
    if (chosen("clickup"))
        all &= clickup_case();
    if (chosen("github"))
        all &= github_case();
    return all ? 0 : 1;
}

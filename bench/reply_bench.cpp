// One reply of tiny objects through a whole tool call: an issue of about 32 MB read by get_issue
// from a loopback peer and answered within the budget. A tiny object costs hundreds of bytes once
// built, so a reply of them is the costliest a service can send for its size: one of a million
// of them, in the costliest shapes there are (labels read into records, numbers and a document
// kept whole), must keep the call's heap within six times the call's reply total, and one of
// 1,600,000 labels is read whole as well.
//
// One long text through a whole call: a pull request whose one file has a patch of 2 MB and of
// 8 MB, read by get_merge_request_diffs, and a Jira issue whose description is an Atlassian
// document nested as deep as the reader takes, over 20 MB, read by get_issue. A text is copied
// whole at every step that holds it (the reading, the record, the rendering, the answer), so
// these keep the call's heap within six times what the call read.
//
// Prints, per case:
//   REPLY_<CASE>_MS       wall time of the call
//   REPLY_<CASE>_PEAK_KB  peak heap the call held beyond what was held before it, with its limit
//   REPLY_<CASE>_PEAK_RATIO  for a long text, that peak over what the call read
//   PASS or FAIL          whether the peak stayed within the limit, with how the call ended
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/call_bounds.hpp"
#include "core/call_scope.hpp"
#include "heap_count.hpp"
#include "log/log.hpp"
#include "mcp/local_execution.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/github/client.hpp"
#include "providers/jira/client.hpp"
#include "support/raw_peer.hpp"

namespace {

using tavrel::testing::RawPeer;
using tavrel::testing::RawRequest;
namespace core = tavrel::core;

// The issue around its labels, with `padding` bytes of a member the issue does not read, so that
// fewer labels still fill a reply of the same size.
std::string issue_reply(std::size_t labels, std::size_t padding) {
    std::string out = R"({"id":1,"number":7,"title":"Many labels","body_text":")";
    out.append(padding, 'w');
    out += R"(","state":"open","html_url":"https://github.com/o/r/issues/7",)"
           R"("user":{"login":"a","id":1},"created_at":"2024-01-01T00:00:00Z",)"
           R"("updated_at":"2024-01-01T00:00:00Z","labels":[)";
    out.reserve(out.size() + labels * 20 + 2);
    for (std::size_t i = 0; i < labels; ++i)
        out += i == 0 ? R"({"id":1,"name":"a"})" : R"(,{"id":1,"name":"a"})";
    return out + "]}";
}

// A Jira issue whose description is an Atlassian document of `nodes` one-letter text nodes in one
// paragraph (five values each, kept whole as the description), padded as issue_reply is.
std::string jira_issue_reply(std::size_t nodes, std::size_t padding) {
    std::string out = R"({"id":"1","key":"DEV-1","unread":")";
    out.append(padding, 'w');
    out += R"(","fields":{"summary":"A long document","description":{"type":"doc","version":1,)"
           R"("content":[{"type":"paragraph","content":[)";
    out.reserve(out.size() + nodes * 27 + 8);
    for (std::size_t i = 0; i < nodes; ++i)
        out += i == 0 ? R"({"type":"text","text":"a"})" : R"(,{"type":"text","text":"a"})";
    return out + "]}]}}}";
}

// A GitHub issue whose `pull_request`, kept whole, is an array of `count` zeros (a value for every
// two bytes, the densest text there is), padded as issue_reply is.
std::string numbers_reply(std::size_t count, std::size_t padding) {
    std::string out = R"({"id":1,"number":7,"title":"Numbers","body_text":")";
    out.append(padding, 'w');
    out += R"(","state":"open","html_url":"https://github.com/o/r/issues/7",)"
           R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z",)"
           R"("pull_request":[)";
    out.reserve(out.size() + count * 2 + 2);
    for (std::size_t i = 0; i < count; ++i)
        out += i == 0 ? "0" : ",0";
    return out + "]}";
}

// The lines of a patch that adds lines of 63 letters, `bytes` long or a line more.
std::string added_patch(std::size_t bytes) {
    std::string out = "@@ -0,0 +1," + std::to_string(bytes / 65 + 1) + " @@";
    out.reserve(bytes + 80);
    for (std::size_t line = 0; out.size() < bytes; ++line) {
        out += "\\n+";
        for (std::size_t i = 0; i < 63; ++i)
            out += static_cast<char>('a' + (line + i) % 26);
    }
    return out;
}

// A pull request's one changed file, its patch `bytes` long, as GitHub lists it.
std::string files_reply(std::size_t bytes) {
    return R"([{"sha":"0123456789abcdef0123456789abcdef01234567","filename":"src/generated.txt",)"
           R"("status":"added","additions":)" +
           std::to_string(bytes / 65) + R"(,"deletions":0,"changes":)" +
           std::to_string(bytes / 65) + R"(,"patch":")" + added_patch(bytes) + "\"}]";
}

// Words of text, some lines of them, `bytes` long.
std::string words(std::size_t bytes, std::size_t seed) {
    static constexpr const char* k_words[] = {"alpha", "beta",  "gamma", "delta",
                                              "omega", "sigma", "kappa", "theta"};
    std::string out;
    out.reserve(bytes + 8);
    for (std::size_t i = seed; out.size() < bytes; ++i) {
        out += k_words[i % 8];
        out += i % 13 == 0 ? "\\n" : " ";
    }
    return out;
}

// A Jira issue whose description is an Atlassian document of `depth` nodes each inside the one
// before it (a list item holding a paragraph's text and the next node), the text of all of them
// about `bytes` long.
std::string nested_jira_reply(std::size_t depth, std::size_t bytes) {
    std::string out = R"({"id":"1","key":"DEV-1","fields":{"summary":"A deep document",)"
                      R"("description":{"type":"doc","version":1,"content":[)";
    out.reserve(bytes + depth * 120 + 200);
    for (std::size_t level = 0; level < depth; ++level) {
        out += R"({"type":")";
        out += level % 2 == 0 ? "bulletList" : "listItem";
        out += R"(","content":[{"type":"text","text":")";
        out += words(bytes / depth, level);
        out += "\"}";
        if (level + 1 < depth)
            out += ',';
    }
    for (std::size_t level = 0; level < depth; ++level)
        out += "]}";
    return out + "]}}}";
}

struct Case {
    const char* name;
    const char* what;
    // Made when the case runs, so that a case's heap holds no other case's reply.
    std::function<std::string()> reply;
    std::function<std::shared_ptr<core::Provider>(const std::string& url)> provider;
    const char* tool;
    const char* key;
    // Whether the limit is six times what the call read, not six times its reply total.
    bool read_bound = false;
    // The replies to requests whose target holds the first text (what the issue's call asks for
    // after the issue: its comments, its relations), in place of `reply`.
    std::vector<std::pair<std::string, std::string>> others = {};
};

std::shared_ptr<core::Provider> github(const std::string& url) {
    return std::make_shared<tavrel::providers::github::GitHubClient>("o", "r", "ghp_bench", url);
}

std::shared_ptr<core::Provider> jira(const std::string& url) {
    return std::make_shared<tavrel::providers::jira::JiraClient>(url + "/acme.atlassian.net", "DEV",
                                                                 "a@b.c", "token");
}

bool measure(const Case& c) {
    const std::string whole_reply = c.reply();
    std::atomic<std::size_t> read{0};
    RawPeer server([&](int fd, const RawRequest& request) {
        const std::string* chosen = &whole_reply;
        for (const auto& [target, other] : c.others) {
            if (request.target.find(target) != std::string::npos)
                chosen = &other;
        }
        const std::string& reply = *chosen;
        read += reply.size();
        return tavrel::testing::send_all(
                   fd, tavrel::testing::raw_head("application/json", reply.size())) &&
               tavrel::testing::send_all(fd, reply);
    });
    const auto provider = c.provider(server.url());
    const auto executor = tavrel::mcp::dispatch_executor();
    const std::int64_t before = tavrel::bench::reset_heap_peak();
    const auto started = std::chrono::steady_clock::now();
    auto rendered = tavrel::testing::run_awaitable(core::run_within(
        std::make_shared<core::CallBounds>(),
        executor->execute_tool(
            c.tool, tavrel::codec::json::parse(std::string(R"({"key":")") + c.key + "\"}").value(),
            provider)));
    const auto took = std::chrono::steady_clock::now() - started;
    const std::int64_t peak = tavrel::bench::heap_peak() - before;
    // The provider's failure, or the rendering's, or the answer's length.
    const std::string ended = !rendered ? rendered.error().to_string()
                              : !*rendered
                                  ? rendered->error().to_string()
                                  : "answered in " + std::to_string((*rendered)->size()) + " bytes";
    const auto limit =
        6 * static_cast<std::int64_t>(c.read_bound ? read.load() : core::k_call_reply_bytes);
    std::printf("one reply, %s: %s (%zu bytes)\n", c.name, c.what, whole_reply.size());
    std::printf("REPLY_%s_MS %lld\n", c.name,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::printf("REPLY_%s_PEAK_KB %lld (limit %lld)\n", c.name, static_cast<long long>(peak / 1024),
                static_cast<long long>(limit / 1024));
    if (c.read_bound)
        std::printf("REPLY_%s_PEAK_RATIO %.2f (limit 6.00 times the %zu bytes read)\n", c.name,
                    static_cast<double>(peak) / static_cast<double>(read.load()), read.load());
    const bool bounded = peak < limit;
    std::printf("%s REPLY_%s stayed within its heap: %.200s\n", bounded ? "PASS" : "FAIL", c.name,
                ended.c_str());
    std::fflush(stdout);
    return bounded;
}

} // namespace

// With names, only the cases of those names run.
int main(int argc, char** argv) {
    tavrel::log::Capture quiet;
    // A million values and records in a reply of 32,000,000 bytes, padded to that size with a
    // member nobody reads: a label builds five values and a record of three values' worth, a text
    // node of a kept document five values.
    constexpr std::size_t k_reply = 32000000;
    constexpr std::size_t k_limit = 1'065'536;
    constexpr std::size_t k_most_labels = (k_limit - 64) / 8;
    constexpr std::size_t k_most_nodes = (k_limit - 64) / 5;
    // The deepest document an issue's reply may hold: deeper, the reading refuses it.
    constexpr std::size_t k_deepest_document = 61;
    const Case cases[] = {
        {"GITHUB_LABELS_1600K", "a GitHub issue of 1,600,000 labels",
         [=] { return issue_reply(1600000, 0); }, github, "get_issue", "gh#7"},
        {"GITHUB_LABELS_1050K", "a GitHub issue of 1,050,000 labels",
         [=] { return issue_reply(1050000, 0); }, github, "get_issue", "gh#7"},
        {"GITHUB_LABELS_AT_LIMIT",
         "a GitHub issue of the most labels its reply may hold, padded to 32,000,000 bytes",
         [=] { return issue_reply(k_most_labels, k_reply - 240 - 20 * k_most_labels); }, github,
         "get_issue", "gh#7"},
        {"GITHUB_NUMBERS_AT_LIMIT",
         "a GitHub issue whose pull_request holds the most numbers its reply may hold, padded",
         [=] { return numbers_reply(k_limit - 64, k_reply - 240 - 2 * (k_limit - 64)); }, github,
         "get_issue", "gh#7"},
        {"JIRA_DOCUMENT_AT_LIMIT",
         "a Jira issue whose description holds the most text nodes its reply may hold, padded",
         [=] { return jira_issue_reply(k_most_nodes, k_reply - 200 - 27 * k_most_nodes); }, jira,
         "get_issue", "jira#DEV-1"},
        {"GITHUB_PATCH_2MB", "a pull request whose one file has a patch of 2 MB",
         [=] { return files_reply(2 << 20); }, github, "get_merge_request_diffs", "pr#7", true},
        {"GITHUB_PATCH_8MB", "a pull request whose one file has a patch of 8 MB",
         [=] { return files_reply(8 << 20); }, github, "get_merge_request_diffs", "pr#7", true},
        {"JIRA_NESTED_DOCUMENT",
         "a Jira issue whose description is a document nested as deep as it may be, over 20 MB",
         [=] { return nested_jira_reply(k_deepest_document, 20 << 20); },
         jira,
         "get_issue",
         "jira#DEV-1",
         true,
         {{"/comment", R"({"startAt":0,"maxResults":50,"total":0,"comments":[]})"},
          {"fields=parent",
           R"({"id":"1","key":"DEV-1","fields":{"summary":"A deep document","subtasks":[]}})"}}},
    };
    bool all = true;
    for (const Case& c : cases) {
        bool named = argc < 2;
        for (int i = 1; i < argc; ++i)
            named |= std::string_view(argv[i]) == c.name;
        if (named)
            all &= measure(c);
    }
    return all ? 0 : 1;
}

// What fitting an answer costs beside the answer: a Slack reply of 7,000 messages each one
// 2,000-character word (every word a long piece for the byte-pair merge, 14 MB) against the same
// number of messages of 2,000 characters of prose, each the first answer of a tools/call through
// the server with the default budget, its providers the test fakes of tests/support.
//
// Then an ordinary call, as an agent makes it: get_issues through the server (the program's own
// tool dispatch and session pipeline) to a GitHub client whose service is a loopback stand-in in
// a child process of its own, answering 30 issues in GitHub's own JSON shape (the recorded issue
// of tests/fixtures/github/octokit, each with a title and a description of a dozen sentences of
// words, numbers and paths). The call requests, decodes, maps, renders, fits to the default budget
// (20,000 tokens: the 39 KB answer is over it by bytes, so both vocabularies count it), masks and
// writes its JSON-RPC answer. Measured over each call, every one a session of its own with issues
// of texts of their own:
//   - the processor time of the whole process (every thread of it: the loop's, the pool's, the
//     HTTP client's; the stand-in's is its own process's), and
//   - the processor time of the token counts within it, each read on the counting thread's own
//     clock (tokens::start_counting_clock).
// The share is the best counting time over the best call time, each the least of the runs.
// Beside it, the earlier figure on the test fakes (no HTTP, no decoding, no mapping): the
// rendering with the default token limit less the same rendering under its byte limit alone,
// over the fake call's wall time; printed for comparison only.
//
// Prints, each figure with its limit:
//   ANSWER_COST_MS_WORDS   wall time of the words' answer (the best of two runs, each of texts
//                          no earlier run has had: an agent's reply is one the server has not seen)
//   ANSWER_COST_MS_PROSE   wall time of the prose's answer (the same)
//   RATIO answer_words_vs_prose  the first over the second
//   ANSWER_COST_COUNT_SHARE_ISSUES  percent of the 30-issue call's processor time spent counting
//   ANSWER_COST_COUNT_SHARE_FAKES   the earlier figure on the test fakes (no limit)
// and a PASS or FAIL line for each with a limit: the words' answer within twice the prose's, the
// counting under 5% of the ordinary call.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "answer/format_options.hpp"
#include "codec/json.hpp"
#include "executor/format_output.hpp"
#include "executor/tool_output.hpp"
#include "log/log.hpp"
#include "platform/process.hpp"
#include "providers/github/client.hpp"
#include "support/fake_providers.hpp"
#include "support/raw_peer.hpp"
#include "support/script_texts.hpp"
#include "tokens/bpe.hpp"
#include "tokens/tokens.hpp"
#include "tool_call_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace core = tavrel::core;

constexpr std::uint64_t k_messages = 7'000;
constexpr std::size_t k_message_bytes = 2'000;
constexpr double k_limit_ratio = 2.0;
constexpr std::uint64_t k_issues = 30;
constexpr double k_limit_share = 5.0;
constexpr int k_ordinary_runs = 30;

// One word of lowercase letters, apart for every seed.
std::string word(std::uint64_t seed) {
    return tavrel::testing::long_word(seed, k_message_bytes);
}

std::string prose_of_size(std::uint64_t seed) {
    std::string out;
    while (out.size() < k_message_bytes)
        out += tavrel::testing::prose(seed++, 4) + " ";
    out.resize(k_message_bytes);
    return out;
}

// The messages of run `run`, their texts from seeds no other run uses.
core::ProviderResult<core::ChatMessage> messages(std::string (*text)(std::uint64_t), int run) {
    core::ProviderResult<core::ChatMessage> out;
    out.items.resize(k_messages);
    // Each message's seeds (a prose text takes one for each four sentences) apart from every
    // other message's of every run.
    const std::uint64_t first_seed = static_cast<std::uint64_t>(run) * 10 * k_messages * 1000;
    for (std::uint64_t i = 0; i < k_messages; ++i) {
        core::ChatMessage& message = out.items[i];
        message.id = "m" + std::to_string(i);
        message.chat_id = "C1";
        message.author_name = "Ana";
        message.timestamp = "1700000000." + std::to_string(i);
        message.text = text(first_seed + i * 1000);
    }
    return out;
}

// Two first answers, each from a session of its own (a repeated answer would be a reference)
// and of texts of its own, so that no run is served by the counts a thread keeps of the pieces
// of an earlier one; between them, for comparison only, the first run's texts again, which
// those counts serve. Gives the time of each.
struct Runs {
    double ms[2] = {-1, -1};
    double again_ms = -1;
    std::size_t bytes = 0;
    [[nodiscard]] double best() const { return std::min(ms[0], ms[1]); }
};

Runs answer_ms(std::string (*text)(std::uint64_t)) {
    Runs out;
    for (int run = 0; run < 3; ++run) {
        const auto list = messages(text, run == 2 ? 1 : 0);
        tavrel::bench::ToolCallServer server;
        auto slack = std::make_shared<tavrel::testing::FakeMessenger>();
        slack->script.answer("get_messages", list);
        server.registry.add_messenger("default", slack);
        const auto start = Clock::now();
        auto answer = server.call("get_chat_messages", R"({"chat_id":"C1"})");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!answer)
            return {};
        out.bytes = answer->size();
        (run == 1 ? out.again_ms : out.ms[run / 2]) = ms;
    }
    return out;
}

// Issues as a tracker lists them: a title, a description of a dozen sentences of words, numbers
// and paths, labels, people and dates.
core::ProviderResult<core::Issue> ordinary_issues() {
    core::ProviderResult<core::Issue> out;
    out.items.resize(k_issues);
    for (std::uint64_t i = 0; i < k_issues; ++i) {
        core::Issue& issue = out.items[i];
        issue.key = "PROJ-" + std::to_string(i + 1);
        issue.title = tavrel::testing::prose(i, 1);
        issue.description = tavrel::testing::prose(i + 100, 12);
        issue.state = i % 3 == 0 ? "closed" : "open";
        issue.source = "jira";
        issue.priority = "Medium";
        issue.labels = {"backend", "ci"};
        issue.author = core::User{"u" + std::to_string(i % 7), "dev" + std::to_string(i % 7),
                                  "Developer " + std::to_string(i % 7), std::nullopt, std::nullopt};
        issue.url = "https://jira.example.com/browse/" + issue.key;
        issue.created_at = "2026-03-0" + std::to_string(1 + i % 9) + "T10:00:00Z";
        issue.updated_at = "2026-04-1" + std::to_string(i % 10) + "T12:30:00Z";
    }
    return out;
}

template <class Run> double best_ms(Run run) {
    double best = 0;
    for (int i = 0; i < k_ordinary_runs; ++i) {
        const auto start = Clock::now();
        if (!run())
            return -1;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        best = i == 0 ? ms : std::min(best, ms);
    }
    return best;
}

struct Share {
    double call_ms = -1;
    double counting_ms = 0;
};

// The earlier measure: the 30-issue call through the server to the test fakes, each run a session
// of its own, and the answer rendered with and without the token limit.
Share fake_share() {
    const auto list = ordinary_issues();
    Share share;
    share.call_ms = best_ms([&] {
        tavrel::bench::ToolCallServer server;
        auto jira = std::make_shared<tavrel::testing::FakeProvider>("jira");
        jira->script.answer("get_issues", list);
        server.registry.add_provider("default", jira);
        return server.call("get_issues", "{}").has_value();
    });
    const auto render_ms = [&](std::uint64_t budget_tokens) {
        tavrel::answer::FormatOptions options;
        options.budget_tokens = budget_tokens;
        return best_ms([&] {
            return tavrel::executor::format_tool_output(tavrel::executor::ToolOutput::Issues{list},
                                                        &options)
                .has_value();
        });
    };
    const double with_tokens = render_ms(tavrel::answer::k_default_budget_tokens);
    const double bytes_only = render_ms(0);
    share.counting_ms = std::max(0.0, with_tokens - bytes_only);
    return share;
}

namespace json = tavrel::codec::json;

constexpr int k_github_runs = 100;

std::string read_fixture(const std::string& path) {
    std::ifstream in(std::string(TAVREL_SOURCE_DIR) + "/tests/fixtures/" + path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The response of the recorded exchange `index` of an octokit fixture.
json::Value recorded_response(const std::string& scenario, std::size_t index) {
    auto recorded = json::parse(read_fixture("github/octokit/" + scenario + ".json"));
    if (!recorded || !recorded->is_array() || recorded->as_array().size() <= index ||
        recorded->as_array()[index].find("response") == nullptr)
        return {};
    return *recorded->as_array()[index].find("response");
}

// The 30 issues of run `run` as GitHub lists them: the recorded issue, each with a number, a
// title, a description, two of the recorded labels, an author and dates of its own, texts apart
// from every other run's (the counts a thread keeps of one call's pieces serve another call only
// where their words recur, as an agent's calls do).
std::string github_issues_reply(const json::Value& issue, const json::Array& labels, int run) {
    json::Array out;
    for (std::uint64_t i = 0; i < k_issues; ++i) {
        json::Value item = issue;
        json::Object& fields = item.as_object();
        const std::uint64_t seed = static_cast<std::uint64_t>(run) * 1000 + i;
        const std::uint64_t number = 1000 + seed;
        fields.set("id", number);
        fields.set("number", number);
        fields.set("title", tavrel::testing::prose(seed, 1));
        fields.set("body", tavrel::testing::prose(seed + 100, 12));
        fields.set("state", i % 3 == 0 ? "closed" : "open");
        fields.set("html_url", "https://github.com/o/r/issues/" + std::to_string(number));
        fields.set("labels",
                   json::Array{labels[i % labels.size()], labels[(i + 1) % labels.size()]});
        if (json::Value* user = fields.find("user"); user != nullptr && user->is_object())
            user->as_object().set("login", "dev" + std::to_string(i % 7));
        fields.set("created_at", "2026-03-0" + std::to_string(1 + i % 9) + "T10:00:00Z");
        fields.set("updated_at", "2026-04-1" + std::to_string(i % 10) + "T12:30:00Z");
        out.push_back(std::move(item));
    }
    return json::write(json::Value(std::move(out)));
}

// The stand-in of the service in a child process: it answers its n-th request with the n-th of
// the replies (one run's issues each), and ends when the parent closes its end of the pipe. Made
// before the parent starts a thread, so the child forks from a process of one thread. Gives the
// stand-in's port (0 when it could not start), with the child's id and the pipe's end to close.
struct StandIn {
    int port = 0;
    pid_t child = -1;
    int hold = -1;
};

StandIn start_github_stand_in() {
    StandIn out;
    int to_parent[2];
    int from_parent[2];
    if (::pipe(to_parent) != 0 || ::pipe(from_parent) != 0)
        return out;
    out.child = ::fork();
    if (out.child < 0)
        return out;
    if (out.child == 0) {
        ::close(to_parent[0]);
        ::close(from_parent[1]);
        const json::Value issue = recorded_response("paginate-issues", 0).as_array().at(0);
        const json::Value labels = recorded_response("labels", 0);
        std::vector<std::string> replies;
        for (int run = 0; run < k_github_runs; ++run)
            replies.push_back(github_issues_reply(issue, labels.as_array(), run));
        std::atomic<std::size_t> served{0};
        int port = 0;
        {
            tavrel::testing::RawPeer peer([&](int fd, const tavrel::testing::RawRequest&) {
                const std::string& body = replies[served++ % replies.size()];
                return tavrel::testing::send_all(
                           fd, tavrel::testing::raw_head("application/json; charset=utf-8",
                                                         body.size())) &&
                       tavrel::testing::send_all(fd, body);
            });
            const std::string url = peer.url();
            port = std::stoi(url.substr(url.rfind(':') + 1));
            (void)!::write(to_parent[1], &port, sizeof port);
            char byte;
            while (::read(from_parent[0], &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(from_parent[0]);
    out.hold = from_parent[1];
    if (::read(to_parent[0], &out.port, sizeof out.port) != sizeof out.port)
        out.port = 0;
    ::close(to_parent[0]);
    return out;
}

void stop_stand_in(const StandIn& stand_in) {
    if (stand_in.hold >= 0)
        ::close(stand_in.hold);
    if (stand_in.child > 0)
        ::waitpid(stand_in.child, nullptr, 0);
}

// The whole call's processor time and the counting's within it, each the least of the runs.
Share github_share(const StandIn& stand_in) {
    Share share;
    const std::string url = "http://127.0.0.1:" + std::to_string(stand_in.port);
    using Ms = std::chrono::duration<double, std::milli>;
    tavrel::tokens::start_counting_clock();
    for (int run = 0; run < k_github_runs; ++run) {
        tavrel::bench::ToolCallServer server;
        server.registry.add_provider(
            "default",
            std::make_shared<tavrel::providers::github::GitHubClient>("o", "r", "ghp_bench", url));
        const auto counted_before = tavrel::tokens::counting_time();
        const auto before = tavrel::platform::process_processor_time();
        auto answer = server.call("get_issues", "{}");
        const auto call = tavrel::platform::process_processor_time() - before;
        const auto counted = tavrel::tokens::counting_time() - counted_before;
        if (!answer || answer->find("gh#") == std::string::npos) {
            std::fprintf(stderr, "get_issues: %s\n", answer ? answer->substr(0, 400).c_str() : "");
            return {};
        }
        const double call_ms = Ms(call).count();
        const double counting_ms = Ms(counted).count();
        share.call_ms = run == 0 ? call_ms : std::min(share.call_ms, call_ms);
        share.counting_ms = run == 0 ? counting_ms : std::min(share.counting_ms, counting_ms);
        if (run == 0)
            std::printf("answer of %llu GitHub issues: %zu bytes\n",
                        static_cast<unsigned long long>(k_issues), answer->size());
    }
    return share;
}

} // namespace

int main() {
    // First, while the process has one thread.
    const StandIn stand_in = start_github_stand_in();
    if (stand_in.port == 0) {
        std::fprintf(stderr, "the GitHub stand-in did not start\n");
        return 1;
    }
    // The server's log of each call is no part of the figures; the vocabularies load before.
    const tavrel::log::Capture quiet;
    tavrel::tokens::load_vocabularies();
    const Runs words = answer_ms(&word);
    const Runs prose = answer_ms(&prose_of_size);
    if (words.best() < 0 || prose.best() < 0)
        return 1;
    const double ratio = words.best() / std::max(prose.best(), 1.0);
    std::printf("answer of %llu messages of %zu bytes, each run of texts of its own: words %.0f ms "
                "and %.0f ms (%zu bytes), prose %.0f ms and %.0f ms (%zu bytes); the first run's "
                "texts again: words %.0f ms, prose %.0f ms\n",
                static_cast<unsigned long long>(k_messages), k_message_bytes, words.ms[0],
                words.ms[1], words.bytes, prose.ms[0], prose.ms[1], prose.bytes, words.again_ms,
                prose.again_ms);
    std::printf("ANSWER_COST_MS_WORDS %.0f\n", words.best());
    std::printf("ANSWER_COST_MS_PROSE %.0f\n", prose.best());
    std::printf("RATIO answer_words_vs_prose %.2f (limit %.2f)\n", ratio, k_limit_ratio);
    const bool ok = ratio <= k_limit_ratio;
    std::printf("%s answer of long words within %.0f times the prose's time\n",
                ok ? "PASS" : "FAIL", k_limit_ratio);

    const Share fakes = fake_share();
    const Share share = github_share(stand_in);
    stop_stand_in(stand_in);
    if (fakes.call_ms < 0 || share.call_ms < 0)
        return 1;
    const double fakes_percent = 100.0 * fakes.counting_ms / std::max(fakes.call_ms, 1e-3);
    std::printf("call of %llu issues on the test fakes: %.3f ms, counting %.3f ms (rendering with "
                "the token limit less without it)\n",
                static_cast<unsigned long long>(k_issues), fakes.call_ms, fakes.counting_ms);
    std::printf("ANSWER_COST_COUNT_SHARE_FAKES %.1f (no limit; the earlier measure)\n",
                fakes_percent);
    const double percent = 100.0 * share.counting_ms / std::max(share.call_ms, 1e-3);
    std::printf("call of %llu issues from a GitHub stand-in: %.3f ms of processor time, counting "
                "%.3f ms (the least of %d runs each)\n",
                static_cast<unsigned long long>(k_issues), share.call_ms, share.counting_ms,
                k_github_runs);
    std::printf("ANSWER_COST_COUNT_SHARE_ISSUES %.1f (limit %.1f)\n", percent, k_limit_share);
    const bool counted_ok = percent < k_limit_share;
    std::printf("%s counting under %.0f%% of an ordinary call\n", counted_ok ? "PASS" : "FAIL",
                k_limit_share);
    return ok && counted_ok ? 0 : 1;
}

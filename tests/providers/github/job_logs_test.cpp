// GitHub job logs: the request, its failures, archive replies, redirects, and the cleaned views.
#include <algorithm>

#include <gtest/gtest.h>

#include "github_stub.hpp"
#include "log/log.hpp"
#include "providers/github/job_logs.hpp"
#include "providers/github/log_target.hpp"
#include "providers/job_log/job_log.hpp"

namespace tavrel::providers::github::test {
namespace job_logs_test {
namespace {

using core::CoreError;
using O = core::JobLogOptions;

// The status is fixed at 200; the content type can be changed because the client judges by it
// whether a reply is a readable log.
CannedReply text_reply(std::string body, std::string type = "text/plain; charset=utf-8") {
    return CannedReply{200, {{"Content-Type", std::move(type)}}, std::move(body)};
}

TEST(GitHubJobLogs, OneQuietGetOnTheJobsLogPath) {
    StubbedGitHub github([](const SeenRequest&) { return text_reply("step 1\nerror: boom\n"); });
    // The capture has to exist before the call, since it is used afterwards to show that a
    // successful read logs nothing under this target.
    log::Capture capture;
    auto out = github.run(read_job_logs(github.client, "42", {O::Smart{}}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->job_id, "42");
    EXPECT_EQ(out->mode, "smart");
    // The final newline ends the second line and does not start a third, so it is missing from the
    // content and the total is 2.
    EXPECT_EQ(out->content, "step 1\nerror: boom");
    EXPECT_EQ(out->total_lines, 2u);

    auto seen = github.only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/repos/octo/hello/actions/jobs/42/logs");
    EXPECT_EQ(seen.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(seen.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(seen.header("Authorization"), "Bearer ghp_secret");
    EXPECT_TRUE(capture.events(k_log_target).empty());
}

// A log past the download limit keeps its end, where a failing job's errors are: every view
// reads the kept part from its first whole line on, and the answer says how much went before.
TEST(GitHubJobLogs, ALogPastTheDownloadLimitKeepsItsEnd) {
    const std::size_t limit = job_log::k_max_log_bytes;
    // This line holds the same "error:" text that the search below looks for. If the dropped head
    // were still searched, a second match would appear.
    std::string log = "error: gone with the head\n";
    const std::string filler = std::string(99, 'x') + "\n";
    // Filler lines of 100 bytes are added until the log is at least 1000 bytes over the limit, so
    // the first line is certain to fall outside the part kept.
    while (log.size() < limit + 1000)
        log += filler;
    log += "error: at the end\nlast line\n";
    // Rebuilds the expected part independently: take the last bytes up to the limit, then drop
    // everything through the first newline, because the cut may fall inside a line.
    std::string_view kept = std::string_view(log).substr(log.size() - limit);
    kept.remove_prefix(kept.find('\n') + 1);
    // The kept part ends with a newline, so counting newlines counts its lines. The last line
    // therefore has this number and the error line the one before it.
    const std::uint64_t lines = std::count(kept.begin(), kept.end(), '\n');
    // The bytes left out include the partial line after the cut, so the figure can be larger than
    // the log size minus the limit.
    const std::string note =
        "This log is " + std::to_string(log.size()) + " bytes long, more than the " +
        std::to_string(limit) + " bytes kept: its first " +
        std::to_string(log.size() - kept.size()) +
        " bytes were left out, and lines are counted from the first line kept.";

    StubbedGitHub github([&](const SeenRequest&) { return text_reply(log); });
    // All views number lines from the first one kept. Paginated skips as many lines as its first
    // value says, so lines - 1 leaves just the last one. Full with a maximum of 1 shows a single
    // filler line, which proves that the view does not begin with the broken line.
    const std::pair<O, std::string> views[] = {
        // The window of the error line; its two filler lines are one text.
        {O{O::Smart{}}, std::string(99, 'x') + "\nerror: at the end\nlast line"},
        {O{O::Search{"error:", 0, 5}}, "--- Match at line " + std::to_string(lines - 1) +
                                           " ---\n>>> " + std::to_string(lines - 1) +
                                           ": error: at the end"},
        {O{O::Paginated{lines - 1, 5}}, "last line"},
        {O{O::Full{1}}, std::string(99, 'x')},
    };
    for (const auto& [options, content] : views) {
        auto out = github.run(read_job_logs(github.client, "42", options));
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(out->content, content) << out->mode;
        EXPECT_EQ(out->total_lines, lines) << out->mode;
        EXPECT_TRUE(out->head_dropped) << out->mode;
        // The full view's own note on the lines it left out follows.
        EXPECT_EQ(out->note.value_or("").substr(0, note.size()), note) << out->mode;
        // Only the full view leaves out further lines here and adds its own note, so its text must
        // be longer than the shared one; for the other views the two must be equal.
        EXPECT_EQ(out->note->size() > note.size(), out->mode == "full") << *out->note;
    }

    // Up to the limit the log is whole, and no note is made.
    std::string whole(limit, 'x');
    // The log is now exactly as long as the limit, the largest size that is still kept whole.
    // Ending it with a newline makes it one complete line.
    whole.back() = '\n';
    StubbedGitHub at_limit([&](const SeenRequest&) { return text_reply(whole); });
    auto out = at_limit.run(read_job_logs(at_limit.client, "42", {O::Full{}}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->total_lines, 1u);
    EXPECT_EQ(out->note, std::nullopt);
    EXPECT_FALSE(out->head_dropped);
}

TEST(GitHubJobLogs, TheJobIdStaysInItsPathSegment) {
    // Slashes and question marks are encoded so that an id cannot add path segments or start a
    // query. Dots are encoded too, although URLs allow them, because a bare ".." segment would be
    // resolved as a step up the path. The other unreserved characters in "id_-~" stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"42", "/actions/jobs/42/logs"},
        {"..", "/actions/jobs/%2E%2E/logs"},
        {"1/../../x", "/actions/jobs/1%2F%2E%2E%2F%2E%2E%2Fx/logs"},
        {"a b?c", "/actions/jobs/a%20b%3Fc/logs"},
        {"id_-~", "/actions/jobs/id_-~/logs"},
    };
    for (const auto& [id, path] : cases)
        EXPECT_EQ(job_log_path(id), path);
}

TEST(GitHubJobLogs, AFailureStatusIsTheStatusRulesErrorWithAMessageOfItsOwn) {
    struct Case {
        int status;
        CoreError::Kind kind;
        std::string message;
    };
    const std::string message = "Failed to fetch job logs for job 42";
    // The job's own message replaces the text of the response body for every status but 429, which
    // has an empty message and carries the wait time instead. A status without a kind of its own,
    // such as 410, becomes Api.
    const Case cases[] = {
        {404, CoreError::Kind::NotFound, message},    {401, CoreError::Kind::Unauthorized, message},
        {403, CoreError::Kind::Forbidden, message},   {429, CoreError::Kind::RateLimited, ""},
        {502, CoreError::Kind::ServerError, message}, {410, CoreError::Kind::Api, message},
    };
    for (const auto& c : cases) {
        StubbedGitHub github([&](const SeenRequest&) {
            // Retry-After is sent with every status, so the check further down shows that only the
            // rate limit error picks it up.
            return CannedReply{c.status, {{"Retry-After", "30"}}, R"({"message":"Not Found"})"};
        });
        log::Capture capture;
        auto out = github.run(read_job_logs(github.client, "42", {O::Smart{}}));
        ASSERT_FALSE(out) << c.status;
        EXPECT_EQ(out.error().kind(), c.kind) << c.status;
        EXPECT_EQ(out.error().message(), c.message) << c.status;
        // The numeric status is checked for these two kinds only, since the other kinds already
        // stand for one status each in this table.
        if (c.kind == CoreError::Kind::ServerError || c.kind == CoreError::Kind::Api) {
            EXPECT_EQ(out.error().status(), c.status);
        }
        const std::optional<std::uint64_t> retry_after = c.kind == CoreError::Kind::RateLimited
                                                             ? std::optional<std::uint64_t>(30)
                                                             : std::nullopt;
        EXPECT_EQ(out.error().retry_after(), retry_after) << c.status;
        EXPECT_TRUE(capture.events(k_log_target).empty()) << c.status;
    }
}

TEST(GitHubJobLogs, AnArchiveReplyIsRefusedWithAdvice) {
    struct Case {
        std::string type;
        bool refused;
    };
    const Case cases[] = {
        {"application/zip", true},
        {"application/octet-stream", true},
        {"application/zip; name=logs.zip", true},
        {"APPLICATION/ZIP", false},
        {"text/plain", false},
    };
    for (const auto& c : cases) {
        // The body is the same plain line in every row, so the Content-Type header alone decides
        // the outcome. Parameters after the type, as in "application/zip; name=logs.zip", do not
        // prevent the refusal.
        StubbedGitHub github([&](const SeenRequest&) { return text_reply("line\n", c.type); });
        auto out = github.run(read_job_logs(github.client, "1", {O::Full{}}));
        if (c.refused) {
            ASSERT_FALSE(out) << c.type;
            EXPECT_TRUE(out.error().is(CoreError::Kind::InvalidData));
            EXPECT_EQ(out.error().message(),
                      "Job logs returned as ZIP archive. This typically happens for large logs. "
                      "Try using pattern search mode to find specific errors.");
        } else {
            ASSERT_TRUE(out) << c.type;
            EXPECT_EQ(out->content, "line");
        }
    }
    EXPECT_EQ(k_zip_advice.size(), 127u);
}

TEST(GitHubJobLogs, EscapesAndCarriageReturnsAreCleanedBeforeTheViews) {
    // The input mixes colour escapes, CRLF line ends and two bytes that are not valid UTF-8. Each
    // bad byte becomes its own replacement character, EF BF BD, so the last line ends in two of
    // them.
    std::string log = "\x1b[36m##[group]Run tests\x1b[0m\r\n"
                      "ok 1\r\n"
                      "\x1b[31mFAILED\x1b[0m test_login\r\n"
                      "ok 3\r\n"
                      "gr\xfc\xdf\r\n";
    StubbedGitHub github([&](const SeenRequest&) { return text_reply(log); });
    struct Case {
        core::JobLogOptions options;
        std::string content;
    };
    const Case cases[] = {
        {{O::Full{}},
         "##[group]Run tests\nok 1\nFAILED test_login\nok 3\ngr\xef\xbf\xbd\xef\xbf\xbd"},
        {{O::Search{"FAILED", 1, 20}},
         "--- Match at line 3 ---\n    2: ok 1\n>>> 3: FAILED test_login\n    4: ok 3"},
        {{O::Paginated{3, 10}}, "ok 3\ngr\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        auto out = github.run(read_job_logs(github.client, "9", c.options));
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(out->content, c.content);
        // The total counts the whole cleaned log, so it stays 5 even when a view shows just two or
        // three lines.
        EXPECT_EQ(out->total_lines, 5u);
    }
}

TEST(GitHubJobLogs, TheRedirectToTheDownloadLocationIsFollowedWithoutTheToken) {
    // The storage server is declared first because the stub's answer refers to it and needs it
    // alive. It listens at a different address from the API stub, so following the redirect leaves
    // the host the token was meant for.
    LoopbackServer storage([](const SeenRequest&) { return text_reply("from storage\n"); });
    StubbedGitHub github([&](const SeenRequest&) {
        return CannedReply{302, {{"Location", storage.url("/logs/42.txt?sig=abc")}}, ""};
    });
    auto out = github.run(read_job_logs(github.client, "42", {O::Full{}}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->content, "from storage");
    auto seen = storage.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The query has to survive the redirect unchanged, since download locations of this kind carry
    // their signature in it.
    EXPECT_EQ(seen[0].target, "/logs/42.txt?sig=abc");
    EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
}

TEST(GitHubJobLogs, AFailedSendIsANetworkError) {
    // No server answers at this address, so the failure comes from the connection itself and not
    // from a status code. The wording of the error is left open; it just must not be empty.
    GitHubClient client("octo", "hello", "t", LoopbackServer::refused_url());
    auto out = testing::run_awaitable(read_job_logs(client, "42", {O::Smart{}}));
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(CoreError::Kind::Network)) << out.error().debug();
    EXPECT_FALSE(out.error().message().empty());
}

// An empty body counts as zero lines, not as one empty line, and the smart view has to cope with
// having nothing to select from.
TEST(GitHubJobLogs, AnEmptyLogIsNoError) {
    StubbedGitHub github([](const SeenRequest&) { return text_reply(""); });
    auto out = github.run(read_job_logs(github.client, "5", {O::Smart{}}));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->content, "");
    EXPECT_EQ(out->total_lines, 0u);
}

} // namespace
} // namespace job_logs_test
} // namespace tavrel::providers::github::test

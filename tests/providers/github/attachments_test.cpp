// GitHub attachments: listings from issue and pull-request texts, and the guarded download.
#include <gtest/gtest.h>

#include <map>

#include "github_stub.hpp"
#include "log/log.hpp"
#include "providers/github/attachments.hpp"
#include "providers/github/log_target.hpp"

namespace tavrel::providers::github::test {
namespace attachments_test {
namespace {

using core::CoreError;

// The stubbed client asks for this repository, so the route tables below start each target with
// it; a mismatch would turn up as a 404.
const std::string k_prefix = "/repos/octo/hello";

// The closure takes the table by move and so owns its replies for as long as the server holds the
// answer. Targets are compared whole, query included, so a request with another page number or
// parameter order misses the table and gets the 404.
LoopbackServer::Answer routes(std::map<std::string, CannedReply> table) {
    return [table = std::move(table)](const SeenRequest& request) {
        auto found = table.find(request.target);
        return found != table.end() ? found->second : json_reply(R"({"message":"Not Found"})", 404);
    };
}

// A JSON string literal of the text.
std::string json_text(std::string_view text) {
    // The JSON writer escapes quotes, so a text such as the HTML image comment below can be
    // spliced into a raw JSON reply without ending the string early.
    return codec::json::write(codec::json::Value(std::string(text)));
}

// A missing body is written as a JSON null, not as an empty string; that is how the listing test
// gets an issue without a description.
std::string issue_json(std::uint64_t number, std::optional<std::string> body) {
    return R"({"id":9,"number":)" + std::to_string(number) +
           R"(,"title":"t","state":"open","html_url":"https://github.com/octo/hello/issues/1",)"
           R"("created_at":"c","updated_at":"u","body":)" +
           (body ? json_text(*body) : "null") + "}";
}

// Ids follow list order from 1, so two bodies get the ids 1 and 2 with one comma between them. No
// bodies give an empty array.
std::string comments_json(const std::vector<std::string>& bodies) {
    std::string out = "[";
    for (std::size_t i = 0; i < bodies.size(); ++i)
        out += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i + 1) + R"(,"body":)" +
               json_text(bodies[i]) + R"(,"created_at":"c"})";
    return out + "]";
}

// Listings are compared as pairs of name and link, with order kept. The id has to equal the URL,
// so an expected table need name each link only once.
std::vector<std::pair<std::string, std::string>>
names_and_ids(const std::vector<core::AssetMeta>& assets) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& asset : assets) {
        // A non-fatal check is needed here: the ASSERT macros return without a value and can't be
        // used in a function that returns one.
        EXPECT_EQ(asset.url, asset.id);
        out.emplace_back(asset.filename, asset.id);
    }
    return out;
}

TEST(GitHubAttachments, CapabilitiesAreDownloadAndListEverywhere) {
    auto capabilities = github_asset_capabilities();
    core::ContextCapabilities each;
    each.download = true;
    each.list = true;
    // One value stands for all four contexts, so a single context that differs fails the test. The
    // extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(capabilities, (core::AssetCapabilities{each, each, each, each}));
}

TEST(GitHubAttachments, TheTokenGoesOnlyToTheApiOriginAndGitHubsWebHost) {
    using P = DownloadPolicy;
    // The two roots are separate inputs because github.com serves its API from another host, while
    // in the Enterprise rows both share one host and the API sits under /api/v3.
    struct Case {
        std::string api_root;
        std::string web_root;
        std::string url;
        DownloadPolicy expected;
    };
    const std::string api = "https://api.github.com";
    const std::string web = "https://github.com";
    const std::string ghe = "https://ghe.example.com/api/v3";
    const std::string ghe_web = "https://ghe.example.com";
    const Case cases[] = {
        {api, web, "https://github.com/user-attachments/assets/1", P::WithToken},
        {api, web, "https://GitHub.com/user-attachments/assets/1", P::WithToken},
        {api, web, "https://api.github.com/repos/o/r/releases/assets/1", P::WithToken},
        {api, web, "https://user-images.githubusercontent.com/1/a.png", P::WithoutToken},
        {api, web, "https://private-user-images.githubusercontent.com/1/a.png", P::WithoutToken},
        {api, web, "https://githubusercontent.com/x", P::WithoutToken},
        {api, web, "https://gist.github.com/x", P::WithoutToken},
        {api, web, "http://github.com/user-attachments/assets/1", P::Refuse},
        {api, web, "https://evil.example/a.png", P::Refuse},
        {api, web, "https://evilgithubusercontent.com/a.png", P::Refuse},
        {api, web, "https://github.com.evil.example/a.png", P::Refuse},
        {api, web, "https://github.com@evil.example/a.png", P::Refuse},
        {api, web, "https://evil.example?.github.com/a.png", P::Refuse},
        {api, web, "https://evil.example#.github.com/a.png", P::Refuse},
        {api, web, "https://github.com:8443/a.png", P::Refuse},
        {api, web, "file:///etc/passwd", P::Refuse},
        {api, web, "not a url", P::Refuse},
        {api, web, "", P::Refuse},
        // An Enterprise Server's token stays with the server; GitHub's public hosts get none.
        {ghe, ghe_web, "https://ghe.example.com/storage/user/1/files/a.png", P::WithToken},
        {ghe, ghe_web, "https://github.com/user-attachments/assets/1", P::WithoutToken},
        {ghe, ghe_web, "https://api.github.com/x", P::WithoutToken},
        {ghe, ghe_web, "http://ghe.example.com/a.png", P::Refuse},
        // A server configured over http is reached with its token as every API request is.
        {"http://10.0.0.5/api/v3", "http://10.0.0.5", "http://10.0.0.5/files/a.png", P::WithToken},
        {"http://10.0.0.5/api/v3", "http://10.0.0.5", "http://10.0.0.6/files/a.png", P::Refuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download_policy(c.api_root, c.web_root, c.url), c.expected) << c.url;
}

TEST(GitHubAttachments, ADownloadSendsItsOwnHeadersAndReturnsTheBytesUnchanged) {
    // The explicit length keeps all ten bytes: built from the literal alone, the string would stop
    // at the NUL, its ninth byte. That NUL and the final 0xff, which is not valid UTF-8, would
    // expose a path that treats the download as text.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    // The second round has an empty token, for which the Authorization header must be absent
    // altogether, not a Bearer with nothing after it.
    for (std::string token : {"ghp_secret", ""}) {
        StubbedGitHub github(
            [&](const SeenRequest&) {
                return CannedReply{200, {{"Content-Type", "image/png"}}, bytes};
            },
            token);
        log::Capture capture;
        auto url = github.server.url("/files/a.png");
        auto out = github.run(download_github_attachment(github.client, url));
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(std::string(out->begin(), out->end()), bytes);
        auto seen = github.only_request();
        EXPECT_EQ(seen.target, "/files/a.png");
        EXPECT_EQ(seen.header("Accept"), "application/octet-stream");
        EXPECT_EQ(seen.header("User-Agent"), "tavrel-tools");
        EXPECT_EQ(seen.header("X-GitHub-Api-Version"), std::nullopt);
        EXPECT_EQ(seen.header("Authorization"),
                  token.empty() ? std::nullopt : std::optional<std::string>("Bearer " + token));
        // A download that succeeds logs nothing under this target. The capture is made anew each
        // round, so events of the first token can't reach the second check.
        EXPECT_TRUE(capture.events(k_log_target).empty());
    }
}

// The download's token is weighed as the client's every request is, for the client's own
// setting: a host chosen for that setting alone takes it.
TEST(GitHubAttachments, ADownloadCarriesTheClientsSettingToTheCredentialGate) {
    StubbedGitHub github([](const SeenRequest&) { return CannedReply{200, {}, "bytes"}; });
    // The gate's entry below names a host, a setting and a port, and the port is known only once
    // the loopback server is up.
    const auto origin = http::origin_of(github.server.url());
    ASSERT_TRUE(origin);
    // With loopback switched off, the stub's local address no longer lets the token through by
    // itself. Only the entry for github.base_url at this port does, so a download that named
    // another setting, or none, would arrive without its Authorization header.
    http::process_credential_gate().trust(
        {.trusted = {{"127.0.0.1", "github.base_url", origin->port}}, .loopback = false});
    auto out = github.run(download_github_attachment(github.client, github.server.url("/f")));
    // The gate is shared by the whole process, so it is reset before the first ASSERT. A failing
    // ASSERT leaves the test at once and would otherwise carry the changed gate into later tests.
    http::process_credential_gate().trust({});
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(github.only_request().header("Authorization"), "Bearer " + std::string(k_token));
}

TEST(GitHubAttachments, ARefusedUrlIsNeverFetched) {
    StubbedGitHub github([](const SeenRequest&) { return CannedReply{200, {}, "x"}; });
    // The last URL is the stub's own with the four letters of http replaced by https. Host and
    // port still match, but the scheme makes it another origin, so it is refused like the foreign
    // hosts.
    const std::vector<std::string> urls{"https://evil.example/a.png",
                                        "http://github.com/user-attachments/assets/1", "no-scheme",
                                        github.server.url("/a").replace(0, 4, "https")};
    for (const auto& url : urls) {
        log::Capture capture;
        auto out = github.run(download_github_attachment(github.client, url));
        ASSERT_FALSE(out) << url;
        EXPECT_TRUE(out.error().is(CoreError::Kind::InvalidData));
        EXPECT_EQ(out.error().message(), "Refusing to download " + url +
                                             ": attachments are fetched only over https from "
                                             "GitHub's hosts");
        EXPECT_TRUE(
            capture.has(log::Level::Warn, "refusing attachment download outside GitHub's hosts"));
    }
    // One stub serves all four rounds, so a single request that reached it in any of them would
    // still be in this list.
    EXPECT_TRUE(github.server.seen().empty());
}

TEST(GitHubAttachments, AFailedDownloadIsTheStatusRulesErrorWithTheReplyText) {
    struct Case {
        int status;
        CoreError::Kind kind;
        std::string message;
    };
    // The reply text becomes the message except for 429, where the message stays empty. 418 shows
    // the general Api kind, for a status that none of the other rows covers.
    const Case cases[] = {
        {404, CoreError::Kind::NotFound, "gone"},    {401, CoreError::Kind::Unauthorized, "gone"},
        {403, CoreError::Kind::Forbidden, "gone"},   {429, CoreError::Kind::RateLimited, ""},
        {503, CoreError::Kind::ServerError, "gone"}, {418, CoreError::Kind::Api, "gone"},
    };
    for (const auto& c : cases) {
        StubbedGitHub github([&](const SeenRequest&) { return CannedReply{c.status, {}, "gone"}; });
        auto out = github.run(download_github_attachment(github.client, github.server.url("/f")));
        ASSERT_FALSE(out) << c.status;
        EXPECT_EQ(out.error().kind(), c.kind) << c.status;
        EXPECT_EQ(out.error().message(), c.message) << c.status;
    }

    // An empty body with status 200 is a successful download of zero bytes, not an error.
    StubbedGitHub empty([](const SeenRequest&) { return CannedReply{200, {}, ""}; });
    auto none = empty.run(download_github_attachment(empty.client, empty.server.url("/f")));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(GitHubAttachments, TheTokenDoesNotFollowARedirectToAnotherOrigin) {
    // Both servers share a host but listen on different ports, which makes them different origins.
    // This one is declared first because the other's answer refers to it, and locals are destroyed
    // in reverse order.
    LoopbackServer storage([](const SeenRequest&) { return CannedReply{200, {}, "blob"}; });
    StubbedGitHub github([&](const SeenRequest&) {
        return CannedReply{302, {{"Location", storage.url("/blob?sig=1")}}, ""};
    });
    auto out = github.run(download_github_attachment(github.client, github.server.url("/files/a")));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(std::string(out->begin(), out->end()), "blob");
    // The first hop must carry the token; otherwise its absence at the second server would prove
    // nothing about the redirect.
    EXPECT_EQ(github.only_request().header("Authorization"), "Bearer " + std::string(k_token));
    ASSERT_EQ(storage.seen().size(), 1u);
    EXPECT_EQ(storage.seen()[0].header("Authorization"), std::nullopt);
}

TEST(GitHubAttachments, AnIssuesListingScansItsDescriptionThenItsComments) {
    const std::string asset = "https://github.com/user-attachments/assets/aa-11";
    const std::string image = "https://user-images.githubusercontent.com/1/shot.png";
    // The second image is on a host outside GitHub's, so it must be missing from both expected
    // lists.
    const std::string body = "See ![screen](" + asset + ") and ![](https://evil.example/x.png)";
    // The first comment repeats the description's link under another name. The second is an HTML
    // image, listed by the last part of its URL, shot.png, and not by its alt text.
    const std::vector<std::string> comments{
        "again [dup](" + asset + ")", "<img src=\"" + image + "\" alt=\"Image\">", "no links"};
    struct Case {
        const char* name;
        std::optional<std::string> body;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // With a description the asset is met first as screen, and the later dup with the same URL is
    // dropped. Without one, the first comment is where the link is first seen, so the same asset
    // is listed as dup.
    const Case cases[] = {
        {"description first, the same link listed once with the first name",
         body,
         {{"screen", asset}, {"shot.png", image}}},
        {"no description: comments only", std::nullopt, {{"dup", asset}, {"shot.png", image}}},
    };
    for (const auto& c : cases) {
        StubbedGitHub github(routes({
            {k_prefix + "/issues/5", json_reply(issue_json(5, c.body))},
            {k_prefix + "/issues/5/comments?per_page=100&page=1",
             json_reply(comments_json(comments))},
        }));
        auto out = github.run(list_issue_attachments(github.client, "gh#5"));
        ASSERT_TRUE(out) << c.name << ": " << out.error().to_string();
        EXPECT_EQ(names_and_ids(*out), c.expected) << c.name;
    }

    // Texts without attachment links give an empty listing, not an error.
    StubbedGitHub nothing(routes({
        {k_prefix + "/issues/6", json_reply(issue_json(6, "plain text"))},
        {k_prefix + "/issues/6/comments?per_page=100&page=1", json_reply("[]")},
    }));
    auto empty = nothing.run(list_issue_attachments(nothing.client, "gh#6"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(GitHubAttachments, AListingFailsWithTheFirstFailure) {
    // Only the issue itself has a route, so the request for its comments gets the 404. The
    // description was read by then, yet the listing fails as a whole and gives no partial result.
    StubbedGitHub no_comments(routes({{k_prefix + "/issues/5", json_reply(issue_json(5, "x"))}}));
    auto out = no_comments.run(list_issue_attachments(no_comments.client, "gh#5"));
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(CoreError::Kind::NotFound));

    StubbedGitHub bad_key(routes({}));
    auto refused = bad_key.run(list_issue_attachments(bad_key.client, "pr#5"));
    ASSERT_FALSE(refused);
    // Any request would also have ended in an error, a 404 from the empty table. That none was
    // seen is what shows the pull request key was refused up front.
    EXPECT_TRUE(bad_key.server.seen().empty());
}

TEST(GitHubAttachments, APullRequestsListingScansItsDescriptionThenItsDiscussions) {
    const std::string first = "https://github.com/user-attachments/files/1/log.txt";
    const std::string second = "https://github.com/user-attachments/assets/2";
    const std::string pull =
        R"({"id":1,"number":7,"title":"t","state":"open","html_url":"h","body":)" +
        json_text("[log.txt](" + first + ")") +
        R"(,"head":{"ref":"f","sha":"h"},"base":{"ref":"main","sha":"b"},)"
        R"("created_at":"c","updated_at":"u"})";
    // A pull request's discussions come from three lists: reviews, comments on the diff, and the
    // conversation, which GitHub keeps under the issue of the same number. The two empty lists
    // must be routed as well, since a 404 from one would fail the listing.
    StubbedGitHub github(routes({
        {k_prefix + "/pulls/7", json_reply(pull)},
        {k_prefix + "/pulls/7/reviews?per_page=100&page=1", json_reply("[]")},
        {k_prefix + "/pulls/7/comments?per_page=100&page=1", json_reply("[]")},
        {k_prefix + "/issues/7/comments?per_page=100&page=1",
         json_reply(comments_json({"![shot](" + second + ")", "[again](" + first + ")"}))},
    }));
    auto out = github.run(list_pull_request_attachments(github.client, "pr#7"));
    ASSERT_TRUE(out) << out.error().to_string();
    // The log file is linked in the description and again in the last comment; it is kept once,
    // under its first name and in its first place.
    EXPECT_EQ(names_and_ids(*out), (std::vector<std::pair<std::string, std::string>>{
                                       {"log.txt", first}, {"shot", second}}));
}

} // namespace
} // namespace attachments_test
} // namespace tavrel::providers::github::test

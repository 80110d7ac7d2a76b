// GitLab attachments: the upload and its note, the listings, and which downloads may carry the
// token.
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "providers/gitlab/attachments.hpp"
#include "providers/gitlab/log_target.hpp"
#include "stubbed_client.hpp"

namespace tavrel::providers::gitlab::test {
namespace attachments_test {
namespace {

using core::CoreError;
using frame::DownloadPolicy;

// A plain literal reaches this through std::string_view, which measures it up to the first NUL, so
// data holding a NUL byte must be passed as a view with an explicit length.
core::Bytes bytes_of(std::string_view text) {
    return core::Bytes(text.begin(), text.end());
}

TEST(GitLabResolveUrl, LinksBecomeAbsolute) {
    const std::string base = "https://g.example";
    // Each row holds the base, the link and the expected URL, in that order.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {base + "/", "uploads/a.png", base + "/uploads/a.png"},
        {base, "/uploads/a.png", base + "/uploads/a.png"},
        {base, "https://other/x", "https://other/x"},
        {base, "http://other/x", "http://other/x"},
        {base, "HTTPS://other/x", base + "/HTTPS://other/x"},
        {base, "", base + "/"},
    };
    for (const auto& [from, link, url] : cases)
        EXPECT_EQ(gitlab_resolve_url(from, link), url) << link;
}

// The token reaches only the project's uploads on the server's own origin; nothing else there can
// be fetched through an asset id, and another origin gets no token.
TEST(GitLabDownloadTarget, TheTokenGoesOnlyToUploadPaths) {
    const std::string base = "https://g.example";
    const std::string project = "group%2Fproj";
    // The url is checked for refused ids too: gitlab_download_target still reports the resolved
    // address, and the refusal lies in the policy alone.
    struct Case {
        std::string id;
        std::string url;
        DownloadPolicy policy;
    };
    const Case cases[] = {
        {"/uploads/abc/a.png", base + "/api/v4/projects/group%2Fproj/uploads/abc/a.png",
         DownloadPolicy::WithToken},
        {"/uploads/66dbcd21ec5d24ed6ea225176098d52b/my%20shot.png",
         base + "/api/v4/projects/group%2Fproj/uploads/66dbcd21ec5d24ed6ea225176098d52b/"
                "my%20shot.png",
         DownloadPolicy::WithToken},
        {"/-/project/7/uploads/abc/a.png", base + "/-/project/7/uploads/abc/a.png",
         DownloadPolicy::WithToken},
        {"/group/proj/uploads/abc/a.png", base + "/group/proj/uploads/abc/a.png",
         DownloadPolicy::WithToken},
        {"https://G.example/group/sub/proj/uploads/abc/a.png",
         "https://G.example/group/sub/proj/uploads/abc/a.png", DownloadPolicy::WithToken},
        {"https://g.example:443/group/proj/uploads/abc/a.png",
         "https://g.example:443/group/proj/uploads/abc/a.png", DownloadPolicy::WithToken},
        {base + "/api/v4/projects/group%2Fproj/uploads/abc/a.png",
         base + "/api/v4/projects/group%2Fproj/uploads/abc/a.png", DownloadPolicy::WithToken},
        // Dot segments, encoded or back slashes, a query or any other path: refused.
        {"/uploads/../../../api/v4/projects/9/variables",
         base + "/api/v4/projects/group%2Fproj/uploads/../../../api/v4/projects/9/variables",
         DownloadPolicy::Refuse},
        {"/uploads/abc/%2e%2e", base + "/api/v4/projects/group%2Fproj/uploads/abc/%2e%2e",
         DownloadPolicy::Refuse},
        {"/uploads/abc/a%2Fb.png", base + "/api/v4/projects/group%2Fproj/uploads/abc/a%2Fb.png",
         DownloadPolicy::Refuse},
        {"/uploads/abc/a%5cb.png", base + "/api/v4/projects/group%2Fproj/uploads/abc/a%5cb.png",
         DownloadPolicy::Refuse},
        {"/uploads/abc/a\\b.png", base + "/api/v4/projects/group%2Fproj/uploads/abc/a\\b.png",
         DownloadPolicy::Refuse},
        {"/uploads/abc/a.png?x=1", base + "/api/v4/projects/group%2Fproj/uploads/abc/a.png?x=1",
         DownloadPolicy::Refuse},
        {"/uploads/a.b/c.png", base + "/api/v4/projects/group%2Fproj/uploads/a.b/c.png",
         DownloadPolicy::Refuse},
        {"/uploads", base + "/uploads", DownloadPolicy::Refuse},
        {"/uploads/abc/a/b.png", base + "/api/v4/projects/group%2Fproj/uploads/abc/a/b.png",
         DownloadPolicy::Refuse},
        {"/group/../uploads/abc/a.png", base + "/group/../uploads/abc/a.png",
         DownloadPolicy::Refuse},
        {"/api/v4/projects/9/uploads/abc/a.png", base + "/api/v4/projects/9/uploads/abc/a.png",
         DownloadPolicy::WithToken},
        {"/api/v4/user", base + "/api/v4/user", DownloadPolicy::Refuse},
        {"//evil.example/x", base + "//evil.example/x", DownloadPolicy::Refuse},
        {"uploads/abc/a.png", base + "/uploads/abc/a.png", DownloadPolicy::Refuse},
        // Another origin is none of the project's uploads, whatever its path.
        {"http://g.example/group/proj/uploads/abc/a.png",
         "http://g.example/group/proj/uploads/abc/a.png", DownloadPolicy::Refuse},
        {"https://storage.example/bucket/a.png?sig=1", "https://storage.example/bucket/a.png?sig=1",
         DownloadPolicy::Refuse},
        {"https://g.example.evil/group/proj/uploads/abc/a.png",
         "https://g.example.evil/group/proj/uploads/abc/a.png", DownloadPolicy::Refuse},
        {"http://192.0.2.1/latest/meta-data/iam", "http://192.0.2.1/latest/meta-data/iam",
         DownloadPolicy::Refuse},
    };
    // The id is streamed into each failure message, as the row that failed can't be told from the
    // line number.
    for (const auto& c : cases) {
        auto target = gitlab_download_target(base, project, c.id);
        EXPECT_EQ(target.url, c.url) << c.id;
        EXPECT_EQ(target.policy, c.policy) << c.id;
    }
    // Below a base URL with a path of its own, only that path is the server's.
    const std::string nested = "https://g.example/gitlab";
    // The id is joined below /gitlab, so it stays inside the base path and keeps the token.
    EXPECT_EQ(gitlab_download_target(nested, project, "/group/proj/uploads/abc/a.png").policy,
              DownloadPolicy::WithToken);
    // Scheme, host and port equal those of the base here, but the path starts with /group instead
    // of /gitlab, so a matching origin alone is not enough.
    EXPECT_EQ(
        gitlab_download_target(nested, project, "https://g.example/group/proj/uploads/abc/a.png")
            .policy,
        DownloadPolicy::Refuse);
}

// The first argument isn't in the form of an issue key and the download still succeeds: the asset
// id alone decides what is fetched.
TEST(GitLabDownloads, AnUploadIsFetchedThroughTheApiWithTheToken) {
    StubbedGitLab gitlab;
    // The capture has to exist before the call, since the test ends by checking that the download
    // logged nothing.
    log::Capture capture;
    auto bytes = gitlab.run(gitlab.client.download_attachment("ignored", "/uploads/abc/a.png"));
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    // The six bytes are 0x89, P, N, G, CR and LF; the hex escape ends at P because P is no hex
    // digit. Comparing them shows that the body comes back as raw bytes, with its line ending
    // untouched.
    EXPECT_EQ(*bytes, bytes_of(std::string_view("\x89PNG\r\n", 6)));
    auto seen = gitlab.only_request();
    // The web-style id has become the API path of the client's project, the same rewriting the
    // target table checks without a server.
    EXPECT_EQ(seen.target, project_path("/uploads/abc/a.png"));
    EXPECT_EQ(seen.header("PRIVATE-TOKEN"), k_token);
    EXPECT_TRUE(capture.events(k_log_target).empty());
}

// The merge request variant goes through the same check as the issue variant. The message repeats
// the id as it was given, not the URL it resolves to.
TEST(GitLabDownloads, ARefusedIdSendsNothing) {
    StubbedGitLab gitlab;
    auto bytes =
        gitlab.run(gitlab.client.download_mr_attachment("mr#1", "/uploads/../../../api/v4/user"));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), CoreError::Kind::InvalidData);
    EXPECT_EQ(bytes.error().message(),
              "Refusing to download /uploads/../../../api/v4/user: only the project's uploads "
              "are fetched from the GitLab server");
    // An empty list shows that the id is judged before any request goes out, not by what the
    // server answers.
    EXPECT_TRUE(gitlab.stub.seen().empty());
}

// An agent's argument alone never makes this process fetch an address: one on another origin is
// refused as GitHub refuses it, and nothing is sent anywhere.
TEST(GitLabDownloads, AnotherOriginIsRefusedAndNothingIsSent) {
    // This second server would answer 200, so a client that followed the id would return bytes and
    // fail the test visibly instead of ending in a network error that looks like a refusal.
    LoopbackServer elsewhere([](const SeenRequest&) { return CannedReply{200, {}, "object"}; });
    StubbedGitLab gitlab;
    log::Capture capture;
    const std::string away = elsewhere.url("/latest/meta-data/iam");
    auto bytes = gitlab.run(gitlab.client.download_attachment("gitlab#7", away));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), CoreError::Kind::InvalidData);
    EXPECT_EQ(bytes.error().message(), "Refusing to download " + away +
                                           ": only the project's uploads are fetched from the "
                                           "GitLab server");
    // Both servers are checked, since the address could be asked for directly or through the
    // GitLab server.
    EXPECT_TRUE(elsewhere.seen().empty());
    EXPECT_TRUE(gitlab.stub.seen().empty());
    auto events = capture.events(k_log_target);
    // Exactly one warning is expected: a refusal is logged, while an upload that is fetched
    // normally leaves no event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].message, "refusing attachment download outside the uploads");
}

// GitLab may send an upload on to object storage; the token stays behind.
TEST(GitLabDownloads, ARedirectToObjectStorageDropsTheToken) {
    LoopbackServer storage([](const SeenRequest&) { return CannedReply{200, {}, "object"}; });
    // The handler below captures this string by reference, so it is declared before the GitLab
    // stub and outlives it.
    const std::string away = storage.url("/bucket/a.png?X-Amz-Signature=s");
    StubbedGitLab gitlab([&](const SeenRequest&) {
        return CannedReply{302, {{"Location", away}}, {}};
    });
    auto bytes = gitlab.run(gitlab.client.download_attachment("gitlab#7", "/uploads/abc/a.png"));
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    // The first hop must carry the token and the second must not; checking only the second would
    // also pass if the token were never sent at all.
    EXPECT_EQ(gitlab.only_request().header("PRIVATE-TOKEN"), k_token);
    ASSERT_EQ(storage.seen().size(), 1u);
    EXPECT_EQ(storage.seen()[0].header("PRIVATE-TOKEN"), std::nullopt);
}

// The server's redirect leads a download off its origin only over https: a plain-http address
// (one inside the network) is refused before anything is sent there.
TEST(GitLabDownloads, ARedirectOffTheOriginOverPlainHttpIsRefused) {
    // The address lies in a range reserved for documentation, so the refusal has to come from the
    // client's own check of the Location header, not from a server's answer.
    StubbedGitLab gitlab([&](const SeenRequest&) {
        return CannedReply{302, {{"Location", "http://192.0.2.1/latest/meta-data/iam"}}, {}};
    });
    auto bytes = gitlab.run(gitlab.client.download_attachment("gitlab#7", "/uploads/abc/a.png"));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), CoreError::Kind::InvalidData);
    // The message names the redirect's target, not the upload that was asked for. The error kind
    // is the same as for a refused id, so the text is what tells the two apart.
    EXPECT_EQ(bytes.error().message(),
              "Refusing to download http://192.0.2.1/latest/meta-data/iam: a download leaves the "
              "service's own origin only over https");
}

// A failed download takes its message from the reply body ("no") and writes no log event, unlike
// the note request of an upload, whose 403 is logged as a warning.
TEST(GitLabDownloads, FailureStatusesWithoutWarnings) {
    const std::pair<int, CoreError::Kind> cases[] = {
        {404, CoreError::Kind::NotFound},
        {429, CoreError::Kind::RateLimited},
        {403, CoreError::Kind::Forbidden},
    };
    for (const auto& [status, kind] : cases) {
        StubbedGitLab gitlab(always(CannedReply{status, {}, "no"}));
        log::Capture capture;
        auto bytes = gitlab.run(gitlab.client.download_attachment("k", "/uploads/abc/a.png"));
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().kind(), kind);
        // For a 429 only the kind is checked; its message is not expected to be the bare body.
        if (kind != CoreError::Kind::RateLimited) {
            EXPECT_EQ(bytes.error().message(), "no");
        }
        EXPECT_TRUE(capture.events(k_log_target).empty());
    }
}

// An upload is two requests in a fixed order. The first stores the file and its reply gives the
// path; the second posts a note on the issue that links to that path. The note can't be written
// first, because the link is known only from the first reply.
TEST(GitLabUploads, TheFileIsStoredThenShownInANote) {
    StubbedGitLab gitlab;
    log::Capture capture;
    auto link =
        gitlab.run(gitlab.client.upload_attachment("gitlab#7", "a \"b\".png", bytes_of("\x89PNG")));
    ASSERT_TRUE(link) << link.error().to_string();
    // The path ends in screen.png although the file was sent under another name: the returned link
    // follows the server's reply, not the name passed in.
    const std::string stored =
        gitlab.stub.url("/-/project/1234/uploads/66dbcd21ec5d24ed6ea225176098d52b/screen.png");
    EXPECT_EQ(*link, stored);
    auto seen = gitlab.stub.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST " + project_path("/uploads"));
    EXPECT_EQ(seen[0].header("PRIVATE-TOKEN"), k_token);
    EXPECT_TRUE(seen[0].header("Content-Type")->starts_with("multipart/form-data; boundary="));
    // A double quote would end the quoted filename parameter early, so it is sent as %22, while
    // the space stays as it is.
    EXPECT_NE(seen[0].body.find(
                  "Content-Disposition: form-data; name=\"file\"; filename=\"a %22b%22.png\""),
              std::string::npos)
        << seen[0].body;
    // The part is labelled octet-stream even for a .png name, and the bytes follow the blank line
    // unchanged up to the CRLF before the next boundary.
    EXPECT_NE(seen[0].body.find("Content-Type: application/octet-stream\r\n\r\n\x89PNG\r\n"),
              std::string::npos);
    EXPECT_EQ(seen[1].target, project_path("/issues/7/notes"));
    // The note shows the name as it was passed in, not the %22 form of the multipart header. Its
    // quotes are escaped once for JSON, so the decoded text is ![a "b".png](link).
    EXPECT_EQ(seen[1].body, "{\"body\":\"![a \\\"b\\\".png](" + stored + ")\"}");
    // Neither the upload nor a successful note is logged beyond the note's request.
    for (const auto& event : capture.events(k_log_target))
        EXPECT_EQ(event.message, "GitLab POST request");
}

// full_path wins over url when both are usable; a null or empty full_path falls back to url. A
// reply that gives neither, because both are empty, it is an array or full_path is a number, fails
// the upload.
TEST(GitLabUploads, TheReplyMemberThatNamesTheFile) {
    struct Case {
        std::string reply;
        // No value means that the upload is expected to fail.
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {R"({"full_path":"/-/project/7/uploads/abc/a.png","url":"/uploads/abc/a.png"})",
         "/-/project/7/uploads/abc/a.png"},
        {R"({"url":"/uploads/abc/a.png"})", "/uploads/abc/a.png"},
        {R"({"full_path":null,"url":"/uploads/abc/a.png"})", "/uploads/abc/a.png"},
        {R"({"full_path":"","url":"https://cdn.example/a.png"})", "https://cdn.example/a.png"},
        {R"({"full_path":"","url":""})", std::nullopt},
        {R"(["/uploads/abc/a.png"])", std::nullopt},
        {R"({"full_path":7})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Only the upload request gets the row's reply. Returning nullopt leaves the note request
        // to the stub's standard reply, so a failure here can come only from reading the upload
        // reply.
        StubbedGitLab gitlab([&](const SeenRequest& r) -> std::optional<CannedReply> {
            if (r.target.ends_with("/uploads"))
                return gitlab_json(c.reply, 201);
            return std::nullopt;
        });
        // The content is empty, and an empty file is still uploaded.
        auto link = gitlab.run(gitlab.client.upload_attachment("gitlab#7", "a.png", {}));
        if (!c.path) {
            ASSERT_FALSE(link) << c.reply;
            EXPECT_EQ(link.error().message(),
                      "GitLab upload response contains no usable url or full_path");
            // The rest of the loop reads both link and c.path, and neither holds a value in this
            // case.
            continue;
        }
        ASSERT_TRUE(link) << c.reply;
        // A path is joined to the stub's base, while the cdn.example link is already absolute and
        // comes back unchanged.
        EXPECT_EQ(*link, gitlab_resolve_url(gitlab.stub.url(), *c.path));
    }
    // A body that isn't JSON gets an error of its own, distinct from a readable reply without a
    // usable link. Only the start of the message is compared, as the parser's own text follows it.
    StubbedGitLab garbled([](const SeenRequest& r) -> std::optional<CannedReply> {
        if (r.target.ends_with("/uploads"))
            return gitlab_json("<html>", 201);
        return std::nullopt;
    });
    auto link = garbled.run(garbled.client.upload_attachment("gitlab#7", "a.png", {}));
    ASSERT_FALSE(link);
    EXPECT_TRUE(link.error().message().starts_with("failed to parse upload response: "));
}

// A malformed key fails the call only after the file has been stored, whereas a refused note
// leaves the call successful and the link returned. A caller therefore can't take an error as
// proof that nothing was uploaded.
TEST(GitLabUploads, TheKeyIsReadAfterTheUploadAndARefusedNoteIsOnlyLogged) {
    StubbedGitLab bad_key;
    auto stored = bad_key.run(bad_key.client.upload_attachment("gitlab#abc", "a.png", {}));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(),
              "Invalid issue key: gitlab#abc. Expected the form gitlab#N");
    // The upload is the only request sent: the key is rejected before a note can be addressed.
    EXPECT_EQ(bad_key.targets(), (std::vector<std::string>{"POST " + project_path("/uploads")}));

    StubbedGitLab refused([](const SeenRequest& r) -> std::optional<CannedReply> {
        if (r.target.ends_with("/notes"))
            return CannedReply{403, {}, "forbidden"};
        return std::nullopt;
    });
    log::Capture capture;
    auto link = refused.run(refused.client.upload_attachment("gitlab#7", "a.png", {}));
    ASSERT_TRUE(link) << link.error().to_string();
    EXPECT_TRUE(capture.has(log::Level::Warn, "GitLab API error response"));
    auto events = capture.events(k_log_target);
    ASSERT_FALSE(events.empty());
    // The order matters: the client's general API warning comes first, and the upload's own
    // warning, which names the issue, is the last event.
    EXPECT_EQ(events.back().message, "Failed to attach upload comment to issue");
    // Fields are read by position, so the error text has to stay first and the issue key second.
    EXPECT_EQ(events.back().fields.at(1),
              (std::pair<std::string, std::string>{"issue_key", "gitlab#7"}));
    EXPECT_NE(events.back().fields.at(0).second.find("Forbidden"), std::string::npos);

    // A refused upload, unlike a refused note, ends the call. 413 has no error kind of its own, so
    // it arrives as Api and the status is what identifies it.
    StubbedGitLab failing(always(CannedReply{413, {}, "too large"}));
    auto big = failing.run(failing.client.upload_attachment("gitlab#7", "a.png", {}));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind(), CoreError::Kind::Api);
    EXPECT_EQ(big.error().status(), 413);
}

// Links are collected from the issue and then from its notes, and an upload named more than once
// is listed once. The id keeps the server-relative form that the download calls accept, while url
// is the absolute form.
TEST(GitLabAttachmentListings, UploadsOfTheTextsEachOnce) {
    StubbedGitLab gitlab;
    auto issue = gitlab.run(gitlab.client.get_issue_attachments("gitlab#7"));
    ASSERT_TRUE(issue) << issue.error().to_string();
    ASSERT_EQ(issue->size(), 3u);
    EXPECT_EQ((*issue)[0].id, "/uploads/66dbcd21ec5d24ed6ea225176098d52b/screen.png");
    // The filename need not match the last part of the path: here it is "screen" while the path
    // ends in screen.png.
    EXPECT_EQ((*issue)[0].filename, "screen");
    EXPECT_EQ((*issue)[0].url,
              gitlab.stub.url("/uploads/66dbcd21ec5d24ed6ea225176098d52b/screen.png"));
    EXPECT_EQ((*issue)[1].filename, "log");
    EXPECT_EQ((*issue)[2].id, "/uploads/feedc0de/trace.txt");
    EXPECT_EQ(gitlab.targets(), (std::vector<std::string>{
                                    "GET " + project_path("/issues/7"),
                                    "GET " + project_path("/issues/7/notes?per_page=100&page=1")}));

    StubbedGitLab mr;
    auto listed = mr.run(mr.client.get_mr_attachments("mr#12"));
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].filename, "before");
    EXPECT_EQ((*listed)[1].id, "/uploads/4321dcba/diagram.svg");

    StubbedGitLab empty(always(gitlab_json(
        R"({"id":1,"iid":7,"title":"t","state":"opened","web_url":"w","created_at":"c",)"
        R"("updated_at":"u","description":null})")));
    // The notes request gets the same issue object: no list, so the listing fails with it.
    EXPECT_FALSE(empty.run(empty.client.get_issue_attachments("gitlab#7")));

    StubbedGitLab missing(always(CannedReply{404, {}, "gone"}));
    // A failed lookup is passed on with its own kind and isn't turned into an empty list.
    auto failed = missing.run(missing.client.get_mr_attachments("mr#12"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::NotFound);
}

TEST(GitLabAttachmentListings, NothingLinkedIsAnEmptyList) {
    StubbedGitLab gitlab([](const SeenRequest& r) -> std::optional<CannedReply> {
        // The query is cut off first: the notes target ends in ?per_page=100&page=1, so ends_with
        // on the whole target wouldn't match.
        if (split_target(r.target).first.ends_with("/notes"))
            return gitlab_json("[]");
        // The description is null, so this also checks that an issue without any text can be
        // listed.
        return gitlab_json(
            R"({"id":1,"iid":7,"title":"t","state":"opened","web_url":"w","created_at":"c",)"
            R"("updated_at":"u","description":null})");
    });
    auto listed = gitlab.run(gitlab.client.get_issue_attachments("gitlab#7"));
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_TRUE(listed->empty());
}

TEST(GitLabAttachments, Capabilities) {
    // Delete is left at its default in the expected set, in line with the unsupported error of
    // delete_attachment below.
    core::ContextCapabilities each;
    each.upload = true;
    each.download = true;
    each.list = true;
    // The same set of abilities is expected in all four places of the provider's capabilities.
    EXPECT_EQ(gitlab_asset_capabilities(), (core::AssetCapabilities{each, each, each, each}));
    StubbedGitLab gitlab;
    auto deleted = gitlab.run(gitlab.client.delete_attachment("gitlab#7", "x"));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().to_string(), "Provider 'gitlab' does not support: delete_attachment");
}

} // namespace
} // namespace attachments_test
} // namespace tavrel::providers::gitlab::test

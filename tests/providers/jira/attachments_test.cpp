// Attachments: listing, upload, download (credentials kept to the site's own origin), delete, and
// the capabilities declared.
#include <gtest/gtest.h>

#include "core/asset.hpp"
#include "jira_stub.hpp"
#include "log/log.hpp"
#include "providers/jira/log_target.hpp"

namespace tavrel::providers::jira::test {
namespace attachments_test {
namespace {

using core::CoreError;

// The stub's five attachments run from complete to nearly bare, so each expected row pins one
// fallback. The author is the display name, else the account id. An author object with neither
// gives an empty string, while a null or absent author gives no value.
TEST(JiraAttachments, TheListingMapsEachAttachment) {
    // A stub built without a site argument is self-hosted, which is why the targets in these tests
    // start with /rest/api/2.
    StubbedJira jira([](const SeenRequest&) {
        return json_reply(issue_json(
            "PROJ-7",
            R"("attachment":[{"id":"10000","filename":"a.png","content":"https://x/a.png",)"
            R"("size":2048,"mimeType":"image/png","created":"2024-01-01T00:00:00.000+0000",)"
            R"("author":{"accountId":"acc","displayName":"Ann"}},{"id":"10005"},)"
            R"({"id":"10006","author":{"accountId":"acc"}},{"id":"10007","author":{}},)"
            R"({"id":"10008","author":null}])"));
    });
    auto assets = jira.run(jira.client.get_issue_attachments("jira#PROJ-7"));
    ASSERT_TRUE(assets) << assets.error().to_string();
    // The lower-case "jira#" prefix is taken off the key before it enters the path, and the query
    // asks for the attachment field alone.
    EXPECT_EQ(jira.only_request().target, "/rest/api/2/issue/PROJ-7?fields=attachment");
    // A row reads id, file name, MIME type, size, URL, creation time, author. An attachment
    // without a file name gets one made from its id, so 10005 becomes "attachment-10005"; the
    // other absent members stay empty instead of getting a default.
    const std::vector<core::AssetMeta> expected = {
        {"10000", "a.png", "image/png", 2048U, "https://x/a.png", "2024-01-01T00:00:00.000+0000",
         "Ann"},
        {"10005", "attachment-10005", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"10006", "attachment-10006", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         "acc"},
        {"10007", "attachment-10007", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
        {"10008", "attachment-10008", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
    };
    EXPECT_EQ(*assets, expected);

    // An issue whose reply has no attachment member at all is a success with an empty list, not an
    // error.
    StubbedJira none([](const SeenRequest&) { return json_reply(issue_json("PROJ-7")); });
    auto empty = none.run(none.client.get_issue_attachments("PROJ-7"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // A member of an unexpected type costs that member, not the listing; an attachment without
    // its id still fails it.
    StubbedJira odd([](const SeenRequest&) {
        // A numeric id is accepted and read as the text "10001". The size of -1 cannot be a byte
        // count, so it is dropped while the attachment stays.
        return json_reply(issue_json("PROJ-7", R"("attachment":[{"id":10001,"size":-1}])"));
    });
    auto read = odd.run(odd.client.get_issue_attachments("PROJ-7"));
    ASSERT_TRUE(read) << read.error().to_string();
    ASSERT_EQ(read->size(), 1U);
    EXPECT_EQ((*read)[0].id, "10001");
    EXPECT_EQ((*read)[0].size, std::nullopt);
    StubbedJira bad([](const SeenRequest&) {
        return json_reply(issue_json("PROJ-7", R"("attachment":[{"size":1}])"));
    });
    auto failed = bad.run(bad.client.get_issue_attachments("PROJ-7"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(CoreError::Kind::InvalidData));
}

// The client posts the bytes as multipart form data and returns the content URL found in the
// reply; it does not build that URL from the id.
TEST(JiraAttachments, AnUploadIsOneFormPartNamedFile) {
    StubbedJira jira(
        [](const SeenRequest&) {
            return json_reply(
                R"([{"id":"10001","filename":"photo.png","content":)"
                R"("https://acme.atlassian.net/rest/api/3/attachment/content/10001"}])");
        },
        Site::Cloud);
    // The capture has to exist before the upload starts, since the last check of the test reads
    // from it that nothing was logged under the Jira target.
    log::Capture capture;
    // Upper-case "JIRA#" is not the prefix that gets removed, so it stays part of the key and its
    // "#" must be sent as %23. Left bare, the "#" would start a URL fragment and cut the path
    // short. The data holds a zero byte to show that the body is not handled as a C string.
    auto url = jira.run(jira.client.upload_attachment("JIRA#PROJ-7", "photo.png",
                                                      core::Bytes{'P', 'N', 'G', 0, 1}));
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(*url, "https://acme.atlassian.net/rest/api/3/attachment/content/10001");
    const SeenRequest seen = jira.only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, jira.api_path("/issue/JIRA%23PROJ-7/attachments"));
    // Jira's cross-site request check turns away form uploads that lack this header.
    EXPECT_EQ(seen.header("X-Atlassian-Token"), "no-check");
    // The boundary is chosen by the client and not fixed here, so only the start of the header is
    // compared.
    EXPECT_TRUE(seen.header("Content-Type")->starts_with("multipart/form-data; boundary="));
    EXPECT_NE(
        seen.body.find("Content-Disposition: form-data; name=\"file\"; filename=\"photo.png\""),
        std::string::npos)
        << seen.body;
    EXPECT_NE(seen.body.find("Content-Type: application/octet-stream"), std::string::npos);
    // The explicit length of 5 is needed: built from the literal alone, the string would end at
    // the zero byte and the search would look for "PNG" only.
    EXPECT_NE(seen.body.find(std::string("PNG\0\1", 5)), std::string::npos);
    EXPECT_TRUE(capture.events(k_log_target).empty());
}

// Each case pairs a reply with the start of the error it must give. A reply with status 200 still
// fails when it yields no usable content URL.
TEST(JiraAttachments, UploadAnswersWithoutAContentUrlFail) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // Only the first attachment of the reply counts: in the second case the URL sits on the second
    // entry and the upload still fails. An empty URL is treated like a missing one, and an object
    // in place of the list is a parse failure. Status 413 has no kind of its own and keeps its
    // number in the text, while 429 becomes the rate limit error.
    const Case cases[] = {
        {200, "[]", "Invalid data: Jira upload returned no attachment with a content URL"},
        {200, R"([{"id":"1"},{"id":"2","content":"https://x/2"}])",
         "Invalid data: Jira upload returned no attachment with a content URL"},
        {200, R"([{"id":"1","content":""}])",
         "Invalid data: Jira upload returned no attachment with a content URL"},
        {200, R"({"id":"1","content":"https://x/1"})",
         "Invalid data: failed to parse attachment response: "},
        {413, "too large", "API error (413): too large"},
        {429, "", "Rate limit exceeded"},
    };
    for (const auto& c : cases) {
        StubbedJira jira([&](const SeenRequest&) { return json_reply(c.body, c.status); });
        log::Capture capture;
        auto url = jira.run(jira.client.upload_attachment("PROJ-7", "a.txt", core::Bytes{'a'}));
        ASSERT_FALSE(url);
        // Only the start is compared because the parse failure goes on with the parser's own
        // detail after the colon.
        EXPECT_TRUE(url.error().to_string().starts_with(c.text)) << url.error().to_string();
        EXPECT_TRUE(capture.events(k_log_target).empty());
    }
}

// On Cloud the attachment id alone gives the content address, so one request is enough and no
// metadata is read first. The empty issue key shows that the key plays no part in it.
TEST(JiraAttachments, CloudDownloadsTheContentResourceDirectly) {
    // The length of 6 keeps the zero byte and the 0xFF after it. These bytes are not valid UTF-8,
    // so any treatment as text on the way would change them.
    const std::string bytes("\x89PNG\0\xFF", 6);
    StubbedJira jira([&](const SeenRequest&) { return CannedReply{200, {}, bytes}; }, Site::Cloud);
    auto data = jira.run(jira.client.download_attachment("", "10042"));
    ASSERT_TRUE(data) << data.error().to_string();
    EXPECT_EQ(std::string(data->begin(), data->end()), bytes);
    const SeenRequest seen = jira.only_request();
    EXPECT_EQ(seen.target, jira.api_path("/attachment/content/10042"));
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_TRUE(seen.header("Authorization").has_value());
}

// Cloud answers with a redirect to its media host, which must not see the site's credentials.
TEST(JiraAttachments, ARedirectedDownloadLeavesTheCredentialsAtTheSite) {
    // The media server stands on loopback like the site, so the two differ only by port, and that
    // is enough to make them different origins. It is declared before the Jira stub because the
    // stub's handler refers to it and must not outlive it.
    LoopbackServer media([](const SeenRequest&) { return CannedReply{200, {}, "bytes"}; });
    StubbedJira jira(
        [&](const SeenRequest&) {
            return CannedReply{303, {{"Location", media.url("/file/abc?token=signed")}}, ""};
        },
        Site::Cloud);
    auto data = jira.run(jira.client.download_attachment("PROJ-7", "10042"));
    ASSERT_TRUE(data) << data.error().to_string();
    EXPECT_EQ(std::string(data->begin(), data->end()), "bytes");
    ASSERT_EQ(media.seen().size(), 1U);
    // The header must be absent altogether; an empty value would not match.
    EXPECT_EQ(media.seen()[0].header("Authorization"), std::nullopt);
    EXPECT_TRUE(jira.only_request().header("Authorization").has_value());
}

// The metadata names where the bytes are, but the server's answer never chooses another address
// to fetch: only the site's own origin, whose credentials go with the request.
TEST(JiraAttachments, ASelfHostedDownloadFollowsTheMetadataOnTheSiteAlone) {
    // This server would gladly answer with "far bytes". It serves all cases, so the check after
    // the loop shows that none of them reached it.
    LoopbackServer elsewhere([](const SeenRequest&) { return CannedReply{200, {}, "far bytes"}; });
    struct Case {
        std::string name;
        // The content URL the metadata names; "SITE" stands for the stub's own origin.
        std::string content;
        // The bytes, or the refusal after "Refusing to download {content}: ".
        std::string answer;
    };
    const std::string not_own = "the address is not on the service's own origin (SITE), where a "
                                "download starts";
    // The three refused addresses differ from the stub in port, in port again (the URL names none,
    // so the http default applies), and in scheme and host. An address on the same machine
    // therefore gets no exception.
    const Case cases[] = {
        {"on the site", "SITE/secure/attachment/10042/a.txt", "site bytes"},
        {"on another origin", elsewhere.url("/files/a.txt"), not_own},
        {"on another port of loopback", "http://127.0.0.1/internal/admin", not_own},
        {"on another https host", "https://files.example/a.txt", not_own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub's address is known only once it runs, yet its handler needs it. The string is
        // declared first, captured by reference and filled in after construction, which must
        // happen before the download starts.
        std::string site;
        StubbedJira jira([&](const SeenRequest& request) {
            // The first request is the metadata read. Every other target gets the site's bytes, so
            // a fetch that should have been refused would show up as a second request.
            if (request.target == "/rest/api/2/attachment/10042") {
                std::string url = c.content;
                // The four letters of "SITE" are swapped for the real origin, so
                // "SITE/secure/attachment/10042/a.txt" becomes the stub's origin followed by
                // "/secure/attachment/10042/a.txt".
                if (url.starts_with("SITE"))
                    url = site + url.substr(4);
                return json_reply(R"({"id":10042,"content":")" + url + R"("})");
            }
            return CannedReply{200, {}, "site bytes"};
        });
        site = jira.server.url();
        auto data = jira.run(jira.client.download_attachment("ignored", "10042"));
        const auto seen = jira.server.seen();
        if (c.content.starts_with("SITE")) {
            ASSERT_TRUE(data) << data.error().to_string();
            EXPECT_EQ(std::string(data->begin(), data->end()), c.answer);
            ASSERT_EQ(seen.size(), 2U);
            EXPECT_EQ(seen[1].target, "/secure/attachment/10042/a.txt");
            // The second request goes to the same origin, so it carries the same credentials as
            // the metadata read.
            EXPECT_EQ(seen[1].header("Authorization"), "Bearer api-token");
            continue;
        }
        ASSERT_FALSE(data);
        // The expected text is built from a copy of the answer, in which "SITE" gives way to the
        // stub's origin. The message names both the refused address and the origin that would have
        // been accepted.
        EXPECT_EQ(data.error().to_string(),
                  "Invalid data: Refusing to download " + c.content + ": " +
                      std::string(c.answer).replace(c.answer.find("SITE"), 4, site));
        // The metadata read is the only request the site gets; the refusal ends the download
        // there.
        EXPECT_EQ(seen.size(), 1U);
    }
    EXPECT_TRUE(elsewhere.seen().empty());
}

TEST(JiraAttachments, MetadataWithoutAContentUrlFails) {
    // The URL is missing, is a number, or the reply is a list and not an object. All three give
    // the same error, which names the attachment by the id that was asked for.
    const std::string answers[] = {R"({"id":10042})", R"({"content":5})", R"(["content"])"};
    for (const auto& answer : answers) {
        StubbedJira jira([&](const SeenRequest&) { return json_reply(answer); });
        auto data = jira.run(jira.client.download_attachment("PROJ-7", "10042"));
        ASSERT_FALSE(data);
        EXPECT_EQ(data.error().to_string(),
                  "Invalid data: attachment 10042 metadata has no content URL");
    }
}

TEST(JiraAttachments, FailedDownloadsAndDeletesLogNothing) {
    // On Cloud, the download and the delete each send their request directly. The one capture
    // below spans both calls, and both failures still carry the status rule's error with the reply
    // body.
    StubbedJira jira([](const SeenRequest&) { return CannedReply{404, {}, "gone"}; }, Site::Cloud);
    log::Capture capture;
    auto data = jira.run(jira.client.download_attachment("PROJ-7", "10042"));
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().to_string(), "Not found: gone");
    auto deleted = jira.run(jira.client.delete_attachment("PROJ-7", "10042"));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().to_string(), "Not found: gone");
    EXPECT_TRUE(capture.events(k_log_target).empty());

    // The self-hosted metadata read is an ordinary request, logged as such.
    StubbedJira server([](const SeenRequest&) { return CannedReply{404, {}, "gone"}; });
    // This capture is opened after the check on the first one, so the warning expected here does
    // not disturb it.
    log::Capture logged;
    EXPECT_FALSE(server.run(server.client.download_attachment("PROJ-7", "10042")));
    EXPECT_TRUE(logged.has(log::Level::Warn, "Jira API error response"));
}

TEST(JiraAttachments, ADeleteIsOneRequestForTheAttachment) {
    // Status 204 has no body, so a delete must succeed without trying to parse a reply.
    StubbedJira jira([](const SeenRequest&) { return CannedReply{204, {}, ""}; });
    // The id must stay one path segment. Sent as it stands, ".../attachment/12/../34" would be
    // folded to ".../attachment/34" and delete a different attachment, so both the slashes and the
    // dots are escaped.
    ASSERT_TRUE(jira.run(jira.client.delete_attachment("", "12/../34")));
    const SeenRequest seen = jira.only_request();
    EXPECT_EQ(seen.method, "DELETE");
    EXPECT_EQ(seen.target, "/rest/api/2/attachment/12%2F%2E%2E%2F34");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, "");

    StubbedJira forbidden([](const SeenRequest&) { return CannedReply{403, {}, "no"}; });
    auto refused = forbidden.run(forbidden.client.delete_attachment("PROJ-7", "1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Forbidden: no");
}

TEST(JiraAttachments, OnlyIssuesHoldAttachments) {
    for (Site site : {Site::Cloud, Site::SelfHosted}) {
        StubbedJira jira([](const SeenRequest&) { return CannedReply{}; }, site);
        // The capabilities are returned by a plain call, not by an awaited request, and are the
        // same for both site kinds.
        const core::AssetCapabilities caps = jira.client.asset_capabilities();
        EXPECT_EQ(caps.issue,
                  (core::ContextCapabilities{true, true, true, true, std::nullopt, {}}));
        // The other three contexts must equal the default-constructed value, so a capability added
        // to one of them by mistake fails here.
        EXPECT_EQ(caps.issue_comment, core::ContextCapabilities{});
        EXPECT_EQ(caps.merge_request, core::ContextCapabilities{});
        EXPECT_EQ(caps.mr_comment, core::ContextCapabilities{});
    }
}

} // namespace
} // namespace attachments_test
} // namespace tavrel::providers::jira::test

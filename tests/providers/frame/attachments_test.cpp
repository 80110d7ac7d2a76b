// The shared attachment pieces: one listing gathered over several texts, and the download.
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "mcp/run_awaitable.hpp"
#include "providers/frame/attachments.hpp"
#include "support/loopback_server.hpp"

namespace tavrel::providers::frame {
namespace attachments_test {
namespace {

using core::CoreError;
using testing::CannedReply;
using testing::LoopbackServer;
using testing::SeenRequest;

TEST(ProviderAttachments, EachLinkOnceAtItsFirstPlace) {
    AttachmentCollector collector;
    collector.add({"shot", "/uploads/a/shot.png", true}, "https://g/uploads/a/shot.png");
    collector.add({"again", "/uploads/a/shot.png", false}, "ignored");
    collector.add({"other", "/uploads/A/shot.png", false}, "https://g/uploads/A/shot.png");
    ASSERT_EQ(collector.found.size(), 2u);
    EXPECT_EQ(collector.found[0].id, "/uploads/a/shot.png");
    EXPECT_EQ(collector.found[0].filename, "shot");
    EXPECT_EQ(collector.found[0].url, "https://g/uploads/a/shot.png");
    EXPECT_EQ(collector.found[0].size, std::nullopt);
    EXPECT_EQ(collector.found[1].id, "/uploads/A/shot.png");
    EXPECT_EQ(collector.seen.size(), 2u);
}

Service quiet_service() {
    return Service{"tavrel_test::client", "Test", {{"PRIVATE-TOKEN", "secret"}}};
}

TEST(ProviderAttachments, ADownloadIsTheBodyOrTheStatusRulesErrorWithoutLogEvents) {
    LoopbackServer server([](const SeenRequest& seen) {
        if (seen.target == "/ok")
            return CannedReply{200, {}, std::string("\0bytes\xFF", 7)};
        return CannedReply{404, {}, "gone \xFF"};
    });
    HttpFrame frame(quiet_service());
    log::Capture capture;
    auto bytes =
        testing::run_awaitable(download_bytes(frame, frame.request("GET", server.url("/ok"))));
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), std::string("\0bytes\xFF", 7));
    auto missing =
        testing::run_awaitable(download_bytes(frame, frame.request("GET", server.url("/no"))));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(missing.error().message(), "gone \xEF\xBF\xBD");
    EXPECT_TRUE(capture.events("tavrel_test::client").empty());
}

// Every service keeps its token off clear-text links: refused before sending, unless the host
// never leaves this machine or the request carries no credential.
TEST(ProviderAttachments, CredentialsCanBeKeptOffPlainHttp) {
    LoopbackServer server([](const SeenRequest&) { return CannedReply{200, {}, "ok"}; });
    Service service = quiet_service();
    HttpFrame frame(service);
    auto away = testing::run_awaitable(
        frame.send_quietly(frame.request("GET", "http://gitlab.example.invalid/x")));
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().kind(), CoreError::Kind::Http);
    EXPECT_EQ(away.error().message(), "refusing to send credentials over plain http to a host that "
                                      "is not loopback (http://gitlab.example.invalid/x); use an "
                                      "https URL");
    EXPECT_TRUE(testing::run_awaitable(frame.send_quietly(frame.request("GET", server.url("/x")))));
    http::Request bare;
    bare.url = server.url("/y");
    EXPECT_TRUE(testing::run_awaitable(frame.send_quietly(std::move(bare))));
    EXPECT_EQ(server.seen().size(), 2u);
}

// Where a download may go: it starts on the service's own origin (or on one of its own hosts,
// as the provider's rules tell them), a redirect from there leads off it over https only, and to
// loopback only from a service on loopback. Hosts are read as the transfer connects to them; each
// refusal says why.
TEST(ProviderAttachments, ADownloadGoesOnlyWhereTheServiceSendsIt) {
    constexpr auto own = DownloadStart::OwnOrigin;
    constexpr auto host = DownloadStart::ServiceHost;
    struct Case {
        std::string home;
        DownloadStart start;
        std::string first;
        // The URL judged: the first itself, or one a redirect from it names.
        std::string url;
        // Empty when it is fetched.
        std::string refusal;
    };
    const std::string site = "https://jira.corp";
    const std::string content = site + "/secure/attachment/1/a.txt";
    const std::string not_own =
        ": the address is not on the service's own origin (https://jira.corp), where a download "
        "starts";
    const std::string no_loopback =
        ": a download reaches a loopback address only from a service on loopback";
    const std::string https_only = ": a download leaves the service's own origin only over https";
    const std::string api = "https://api.clickup.com/api/v2";
    const std::string local = "http://127.0.0.1:8080";
    const Case cases[] = {
        // The address a reply names.
        {site, own, content, content, ""},
        {site, own, "https://files.example/a.txt", "https://files.example/a.txt", not_own},
        {site, own, "https://jira.corp:8443/a", "https://jira.corp:8443/a", not_own},
        {site, own, "http://jira.corp/a", "http://jira.corp/a", not_own},
        {site, own, "https://JIRA.corp./a", "https://JIRA.corp./a", ""},
        {site, own, "http://127.0.0.1/internal/admin", "http://127.0.0.1/internal/admin",
         no_loopback},
        {site, own, "http://localhost:8080/x", "http://localhost:8080/x", no_loopback},
        {site, own, "http://[::ffff:127.0.0.1]/x", "http://[::ffff:127.0.0.1]/x", no_loopback},
        {site, own, "http://127.1/x", "http://127.1/x", no_loopback},
        {site, own, "http://127.0x/x", "http://127.0x/x", ": the address cannot be read"},
        // Where the service's redirect leads.
        {site, own, content, "https://media.example/file?sig=1", ""},
        {site, own, content, "http://media.example/file", https_only},
        {site, own, content, "http://127.0.0.1/x", no_loopback},
        {site, own, content, "https://[::1]/x", no_loopback},
        {site, own, content, "no url", ": the address cannot be read"},
        // The provider's own hosts, where its rules found the file.
        {api, host, "https://t1.p.clickup-attachments.com/f",
         "https://t1.p.clickup-attachments.com/f", ""},
        {api, host, "http://t1.p.clickup-attachments.com/f",
         "http://t1.p.clickup-attachments.com/f", https_only},
        {api, host, "https://127.0.0.1/f", "https://127.0.0.1/f", no_loopback},
        // A service on loopback: its own origin, then loopback or https through its redirects.
        {local, own, "http://127.0.0.1:9090/x", "http://127.0.0.1:9090/x",
         ": the address is not on the service's own origin (http://127.0.0.1:8080), where a "
         "download starts"},
        {local, own, local + "/x", "http://localhost:9090/x", ""},
        {local, own, local + "/x", "https://storage.example/x", ""},
        {local, own, local + "/x", "http://198.18.0.7/x", https_only},
        {"no url", own, content, content, ": the service's own address cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " then " + c.url);
        http::Request request;
        request.url = c.first;
        as_download(request, c.home, c.start);
        const auto judged = request.url_check(c.url);
        EXPECT_EQ(judged ? std::string() : judged.error().message(),
                  c.refusal.empty() ? "" : "Refusing to download " + c.url + c.refusal);
        if (!judged) {
            EXPECT_EQ(judged.error().kind(), CoreError::Kind::InvalidData);
        }
    }
}

} // namespace
} // namespace attachments_test
} // namespace tavrel::providers::frame

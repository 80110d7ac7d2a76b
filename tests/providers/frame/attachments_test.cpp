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
    EXPECT_EQ(away.error().message(), "refusing to send the Test token over plain http to a host "
                                      "that is not loopback; use an https URL");
    EXPECT_TRUE(testing::run_awaitable(frame.send_quietly(frame.request("GET", server.url("/x")))));
    http::Request bare;
    bare.url = server.url("/y");
    EXPECT_TRUE(testing::run_awaitable(frame.send_quietly(std::move(bare))));
    EXPECT_EQ(server.seen().size(), 2u);
}

} // namespace
} // namespace attachments_test
} // namespace tavrel::providers::frame

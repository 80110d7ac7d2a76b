// Task attachments (upload, listing, download with the token kept to ClickUp's API origin) and
// custom field values.
#include <gtest/gtest.h>

#include "clickup_stub.hpp"
#include "codec/json.hpp"
#include "log/log.hpp"
#include "providers/clickup/log_target.hpp"
#include "support/network_namespace.hpp"

namespace tavrel::providers::clickup::test {
namespace attachments_test {
namespace {

using core::CoreError;

// Drives a ClickUpClient, mainly against loopback servers, and checks both the requests they
// recorded and the result the caller gets. The client's coroutine is run to its end before
// anything is compared, so the record is complete by then. A download takes two steps, the task
// that names the address and then the file, and the tests watch which host is reached and whether
// the token goes along. A second server plays the foreign origin. The custom field test follows
// one call as it fans out into a request per field.
TEST(ClickUpAttachments, Capabilities) {
    ClickUpClient client(k_list, k_token);
    // The whole struct is compared, so a capability that the client reports and this test does not
    // set makes it fail too.
    core::AssetCapabilities expected;
    expected.issue.upload = true;
    expected.issue.download = true;
    expected.issue.list = true;
    EXPECT_EQ(client.asset_capabilities(), expected);
    // This client has no stub behind it. Deletion is expected to be refused as unsupported, in
    // line with the flags above, which name only upload, download and list.
    auto removed = testing::run_awaitable(client.delete_attachment("CU-a", "x"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), CoreError::Kind::ProviderUnsupported);
}

TEST(ClickUpAttachments, UploadIsOneFormPartAndAnswersTheUrl) {
    struct Case {
        CannedReply reply;
        std::optional<std::string> url; // none: fails
        CoreError::Kind kind = CoreError::Kind::Other;
    };
    // The url at the top wins over the nested one. A top url that is null does not fall back to
    // the nested one: it gives an empty string, as does a reply with no url at all, and both still
    // count as an upload that worked. A body that is not JSON and an error status fail the call.
    const Case cases[] = {
        {json_reply(R"({"url":"https://f/1","attachment":{"url":"https://f/2"}})"), "https://f/1"},
        {json_reply(R"({"attachment":{"url":"https://f/2"}})"), "https://f/2"},
        {json_reply(R"({"url":null,"attachment":{"url":"https://f/2"}})"), ""},
        {json_reply(R"({"id":"x"})"), ""},
        {json_reply("not json"), std::nullopt, CoreError::Kind::InvalidData},
        {CannedReply{413, {}, "too big"}, std::nullopt, CoreError::Kind::Api},
    };
    for (const auto& c : cases) {
        // A new stub for each case keeps the count of one request to this case. The route also
        // shows that key CU-a is sent as task id a, without a lookup first.
        ClickUpStub stub({{"POST /api/v2/task/a/attachment", c.reply}});
        log::Capture capture;
        auto url = stub.run(stub.client.upload_attachment("CU-a", "r\xC3\xA9port.pdf",
                                                          core::Bytes{'%', 'P', 0, 'D'}));
        EXPECT_EQ(stub.lines().size(), 1U);
        auto seen = stub.last();
        // The token is the whole header value, with no scheme such as Bearer in front.
        EXPECT_EQ(seen.header("Authorization"), k_token);
        EXPECT_TRUE(seen.header("Content-Type")->starts_with("multipart/form-data; boundary="));
        EXPECT_NE(seen.body.find("name=\"attachment\""), std::string::npos);
        EXPECT_NE(seen.body.find("r\xC3\xA9port.pdf"), std::string::npos);
        // The content holds a NUL, so the search gives its length of 4; a body handled as a C
        // string would be cut after %P.
        EXPECT_NE(seen.body.find(std::string("%P\0D", 4)), std::string::npos);
        EXPECT_NE(seen.body.find("application/octet-stream"), std::string::npos);
        if (c.url) {
            ASSERT_TRUE(url) << url.error().to_string();
            EXPECT_EQ(*url, *c.url);
            continue;
        }
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error().kind(), c.kind);
        // The reply's body becomes the error's message, and nothing is logged besides, as the
        // caller already has the failure.
        if (c.kind == CoreError::Kind::Api) {
            EXPECT_EQ(url.error().message(), "too big");
            EXPECT_TRUE(capture.events(k_log_target).empty());
        }
    }
}

TEST(ClickUpAttachments, ListingNamesSizesAndDates) {
    // Sizes arrive as numbers or as strings. 1024, "+7" and "1024" can be read; negative,
    // fractional, empty and null ones leave the size absent and do not fail the listing.
    const std::string task = task_json(
        "a",
        R"(,"attachments":[)"
        R"({"id":"1","title":"","url":"https://f/x/report.pdf?sig=1","size":1024,"date":"1000",)"
        R"("mimetype":"application/pdf","user":{"id":3,"username":"ann"}},)"
        R"({"id":"2","url":"https://f/x/report.pdf?sig=1","size":"+7"},)"
        R"({"id":"3","size":"-1"},{"id":"4","size":1.5},{"id":"5","size":"1.5"},)"
        R"({"id":"6","size":null},{"id":"7","size":""},{"id":"8","size":-3},)"
        R"({"id":"9","size":"1024"}])");
    ClickUpStub stub({{"GET /api/v2/task/a", json_reply(task)}});
    auto listed = stub.run(stub.client.get_issue_attachments("CU-a"));
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 9U);
    // The date "1000" is in milliseconds since 1970, hence one second past midnight.
    EXPECT_EQ((*listed)[0],
              (core::AssetMeta{"1", "", "application/pdf", 1024, "https://f/x/report.pdf?sig=1",
                               "1970-01-01T00:00:01Z", "ann"}));
    // Without a title the name is the last part of the URL's path, with the query cut off. Without
    // a URL as well it is made from the id, as in attachment-3. The first attachment has a title
    // that is present but empty, and that is kept.
    EXPECT_EQ((*listed)[1].filename, "report.pdf");
    EXPECT_EQ((*listed)[1].size, 7U);
    EXPECT_EQ((*listed)[2].filename, "attachment-3");
    // Indexes 2 to 7 are the ids 3 to 8.
    for (std::size_t i = 2; i < 8; ++i)
        EXPECT_EQ((*listed)[i].size, std::nullopt) << (*listed)[i].id;
    EXPECT_EQ((*listed)[8].size, 1024U);
}

// The file is fetched from the API's own origin, with the token, or from ClickUp's file hosts
// without it; an address the task names elsewhere is not fetched at all.
TEST(ClickUpAttachments, TheTokenGoesOnlyToTheApiOrigin) {
    // This server listens beside the stub at an address of its own, which makes it another origin.
    testing::LoopbackServer files([](const SeenRequest&) { return CannedReply{200, {}, "bytes"}; });
    ClickUpStub stub;
    const std::string own = stub.server.url("/files/own.bin");
    const std::string elsewhere = files.url("/f/other.bin");
    // The routes are set after the stub is built, because the task must name the address its
    // server got on starting.
    stub.routes = {
        {"GET /api/v2/task/a", json_reply(task_json("a", R"(,"attachments":[{"id":"own","url":")" +
                                                             own + R"("},{"id":"far","url":")" +
                                                             elsewhere + R"("},{"id":"none"}])"))},
        {"GET /files/own.bin", CannedReply{200, {}, "own bytes"}}};
    auto mine = stub.run(stub.client.download_attachment("CU-a", "own"));
    ASSERT_TRUE(mine) << mine.error().to_string();
    EXPECT_EQ(std::string(mine->begin(), mine->end()), "own bytes");
    // The last request is the one for the file, so this checks the token on the download and not
    // on the task lookup.
    EXPECT_EQ(stub.last().header("Authorization"), k_token);
    auto far = stub.run(stub.client.download_attachment("CU-a", "far"));
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().to_string(), "Invalid data: Refusing to download " + elsewhere +
                                           ": the address is not on the service's own origin (" +
                                           stub.server.url() + "), where a download starts");
    // Nothing was recorded, so the refusal came before any request to that server, not after a
    // reply from it.
    EXPECT_TRUE(files.seen().empty());

    // Attachment ids are matched with their case, so OWN does not find own.
    auto missing = stub.run(stub.client.download_attachment("CU-a", "OWN"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(missing.error().message(), "attachment 'OWN' not found on task CU-a");
    // An attachment that is listed without an address is InvalidData, kept apart from NotFound for
    // one that is not listed.
    auto no_url = stub.run(stub.client.download_attachment("CU-a", "none"));
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error().kind(), CoreError::Kind::InvalidData);
    EXPECT_EQ(no_url.error().message(), "attachment 'none' on task CU-a has no URL");
}

// ClickUp keeps the files on hosts of its own, which a task's attachment may name: those are
// fetched over https, any other host is not. The names resolve, on a network of the test's own,
// to a listener that speaks no TLS and counts the connections.
TEST(ClickUpAttachments, AFileIsFetchedFromClickUpsFileHostsAlone) {
    // The first argument runs inside the network and returns its findings as text, one line per
    // URL; the expectations are applied to that text afterwards. The second argument gives the
    // address followed by the host names that resolve to it.
    auto answer = tavrel::testing::run_in_network_namespace(
        [] {
            tavrel::testing::ClosingListener files(tavrel::testing::k_namespace_address);
            const std::string port = ":" + std::to_string(files.port());
            // The first three are ClickUp's file hosts. The next three must not pass for them: an
            // unrelated host, a ClickUp name used as the start of a foreign domain, and a name
            // that ends alike but has no dot before clickup-attachments.com. The last has a host
            // from the first group but plain http.
            const std::string urls[] = {
                "https://t6931406.p.clickup-attachments.com" + port + "/t6931406/a/report.csv",
                "https://attachments.clickup.com" + port + "/profilePictures/1.jpg",
                "https://attachments-public.clickup.com" + port + "/p/1.png",
                "https://files.example" + port + "/f",
                "https://clickup-attachments.com.files.example" + port + "/f",
                "https://evil-clickup-attachments.com" + port + "/f",
                "http://attachments.clickup.com" + port + "/f",
            };
            std::string out;
            for (const auto& url : urls) {
                ClickUpStub stub(
                    {{"GET /api/v2/task/a",
                      json_reply(task_json("a", R"(,"attachments":[{"id":"f","url":")" + url +
                                                    R"("}])"))}});
                // One listener serves all the URLs, so only the difference in its count belongs to
                // this one. An accepted host still ends in an error, as the TLS handshake cannot
                // succeed; the connection is the proof that it was tried.
                const std::size_t before = files.connections();
                auto bytes = stub.run(stub.client.download_attachment("CU-a", "f"));
                // The address is cut out of the refusal because its port differs from run to run.
                const std::string refused = "Refusing to download " + url + ": ";
                if (bytes)
                    out += "fetched\n";
                else if (bytes.error().message().starts_with(refused))
                    out += bytes.error().message().substr(refused.size()) + "\n";
                else
                    out += std::to_string(files.connections() - before) + " connection\n";
            }
            return out;
        },
        std::string(tavrel::testing::k_namespace_address) +
            " t6931406.p.clickup-attachments.com attachments.clickup.com "
            "attachments-public.clickup.com files.example clickup-attachments.com.files.example "
            "evil-clickup-attachments.com");
    // Making a namespace needs rights that a machine may withhold, so the test is then skipped and
    // not failed.
    if (!answer)
        GTEST_SKIP() << "no network namespace of its own can be made here";
    const std::string not_own = "the address is not on the service's own origin";
    const auto lines = [&] {
        std::vector<std::string> out;
        // Text after the last newline would be dropped; each finding above ends with one.
        for (std::size_t at = 0, end; (end = answer->find('\n', at)) != std::string::npos;
             at = end + 1)
            out.push_back(answer->substr(at, end - at));
        return out;
    }();
    ASSERT_EQ(lines.size(), 7U) << *answer;
    EXPECT_EQ(lines[0], "1 connection");
    EXPECT_EQ(lines[1], "1 connection");
    EXPECT_EQ(lines[2], "1 connection");
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_TRUE(lines[i].starts_with(not_own)) << lines[i];
    EXPECT_EQ(lines[6], "a download leaves the service's own origin only over https");
}

// A redirect from the API origin to another one loses the token on the way.
TEST(ClickUpAttachments, ARedirectAwayFromTheApiDropsTheToken) {
    testing::LoopbackServer files([](const SeenRequest&) { return CannedReply{200, {}, "moved"}; });
    ClickUpStub stub;
    const std::string own = stub.server.url("/files/own.bin");
    stub.routes = {
        {"GET /api/v2/task/a",
         json_reply(task_json("a", R"(,"attachments":[{"id":"own","url":")" + own + R"("}])"))},
        {"GET /files/own.bin", CannedReply{302, {{"Location", files.url("/elsewhere")}}, ""}}};
    // The same foreign server would be refused if the task named it directly. Here the download
    // starts at the API's own origin and the redirect is followed, but the second request carries
    // no Authorization header.
    auto bytes = stub.run(stub.client.download_attachment("CU-a", "own"));
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "moved");
    ASSERT_EQ(files.seen().size(), 1U);
    EXPECT_EQ(files.seen()[0].header("Authorization"), std::nullopt);
}

TEST(ClickUpCustomFields, OneRequestPerUsableField) {
    // The stub takes the first route that the request starts with, so the route for bad has to
    // stand before the general one, which would match it too.
    ClickUpStub stub({{"GET /api/v2/task/DEV-1", json_reply(task_json("n1"))},
                      {"POST /api/v2/task/n1/field/bad", CannedReply{400, {}, "wrong type"}},
                      {"POST /api/v2/task/n1/field/", json_reply("{}")}});
    // Of these seven entries three can be sent: a, bad and a/b. A numeric id, an empty id, a bare
    // string and an object without an id are passed over without failing the call.
    auto fields =
        codec::json::parse(R"([{"id":"a","value":{"x":[1]}},{"id":"bad","value":"v"},{"id":12},)"
                           R"({"id":""},"x",{"value":1},{"id":"a/b"}])")
            .value()
            .as_array();
    log::Capture capture;
    auto set = stub.run(stub.client.set_custom_fields("DEV-1", fields));
    ASSERT_TRUE(set) << set.error().to_string();
    // DEV-1 has to be looked up first, with the team id the stub set, and the id n1 from the reply
    // is used from then on. The slash in a/b is escaped, or it would split the path. The refusal
    // of bad does not stop the field after it, and the call still succeeds.
    EXPECT_EQ(stub.lines(), (std::vector<std::string>{
                                "GET /api/v2/task/DEV-1?custom_task_ids=true&team_id=9",
                                "POST /api/v2/task/n1/field/a", "POST /api/v2/task/n1/field/bad",
                                "POST /api/v2/task/n1/field/a%2Fb"}));
    // Request 0 is the lookup, so the fields start at 1. The field a/b has no value member and is
    // sent with null.
    auto seen = stub.server.seen();
    EXPECT_EQ(seen[1].body, R"({"value":{"x":[1]}})");
    EXPECT_EQ(seen[3].body, R"({"value":null})");
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to set custom field: wrong type"));

    // With no fields to set, no request goes out at all.
    ClickUpStub quiet;
    ASSERT_TRUE(quiet.run(quiet.client.set_custom_fields("CU-a", {})));
    EXPECT_TRUE(quiet.lines().empty());
}

} // namespace
} // namespace attachments_test
} // namespace tavrel::providers::clickup::test

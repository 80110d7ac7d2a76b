// Task attachments (upload, listing, download with the token kept to ClickUp's API origin) and
// custom field values.
#include <gtest/gtest.h>

#include "clickup_stub.hpp"
#include "codec/json.hpp"
#include "log/log.hpp"
#include "providers/clickup/log_target.hpp"

namespace tavrel::providers::clickup::test {
namespace attachments_test {
namespace {

using core::CoreError;

TEST(ClickUpAttachments, Capabilities) {
    ClickUpClient client(k_list, k_token);
    core::AssetCapabilities expected;
    expected.issue.upload = true;
    expected.issue.download = true;
    expected.issue.list = true;
    EXPECT_EQ(client.asset_capabilities(), expected);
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
    const Case cases[] = {
        {json_reply(R"({"url":"https://f/1","attachment":{"url":"https://f/2"}})"), "https://f/1"},
        {json_reply(R"({"attachment":{"url":"https://f/2"}})"), "https://f/2"},
        {json_reply(R"({"url":null,"attachment":{"url":"https://f/2"}})"), ""},
        {json_reply(R"({"id":"x"})"), ""},
        {json_reply("not json"), std::nullopt, CoreError::Kind::InvalidData},
        {CannedReply{413, {}, "too big"}, std::nullopt, CoreError::Kind::Api},
    };
    for (const auto& c : cases) {
        ClickUpStub stub({{"POST /api/v2/task/a/attachment", c.reply}});
        log::Capture capture;
        auto url = stub.run(stub.client.upload_attachment("CU-a", "r\xC3\xA9port.pdf",
                                                          core::Bytes{'%', 'P', 0, 'D'}));
        EXPECT_EQ(stub.lines().size(), 1U);
        auto seen = stub.last();
        EXPECT_EQ(seen.header("Authorization"), k_token);
        EXPECT_TRUE(seen.header("Content-Type")->starts_with("multipart/form-data; boundary="));
        EXPECT_NE(seen.body.find("name=\"attachment\""), std::string::npos);
        EXPECT_NE(seen.body.find("r\xC3\xA9port.pdf"), std::string::npos);
        EXPECT_NE(seen.body.find(std::string("%P\0D", 4)), std::string::npos);
        EXPECT_NE(seen.body.find("application/octet-stream"), std::string::npos);
        if (c.url) {
            ASSERT_TRUE(url) << url.error().to_string();
            EXPECT_EQ(*url, *c.url);
            continue;
        }
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error().kind(), c.kind);
        if (c.kind == CoreError::Kind::Api) {
            EXPECT_EQ(url.error().message(), "too big");
            EXPECT_TRUE(capture.events(k_log_target).empty());
        }
    }
}

TEST(ClickUpAttachments, ListingNamesSizesAndDates) {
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
    EXPECT_EQ((*listed)[0],
              (core::AssetMeta{"1", "", "application/pdf", 1024, "https://f/x/report.pdf?sig=1",
                               "1970-01-01T00:00:01Z", "ann"}));
    EXPECT_EQ((*listed)[1].filename, "report.pdf");
    EXPECT_EQ((*listed)[1].size, 7U);
    EXPECT_EQ((*listed)[2].filename, "attachment-3");
    for (std::size_t i = 2; i < 8; ++i)
        EXPECT_EQ((*listed)[i].size, std::nullopt) << (*listed)[i].id;
    EXPECT_EQ((*listed)[8].size, 1024U);
}

// The file is fetched from wherever ClickUp stores it, but the token goes only to the API's own
// origin.
TEST(ClickUpAttachments, TheTokenGoesOnlyToTheApiOrigin) {
    testing::LoopbackServer files([](const SeenRequest&) { return CannedReply{200, {}, "bytes"}; });
    ClickUpStub stub;
    const std::string own = stub.server.url("/files/own.bin");
    const std::string elsewhere = files.url("/f/other.bin");
    stub.routes = {
        {"GET /api/v2/task/a", json_reply(task_json("a", R"(,"attachments":[{"id":"own","url":")" +
                                                             own + R"("},{"id":"far","url":")" +
                                                             elsewhere + R"("},{"id":"none"}])"))},
        {"GET /files/own.bin", CannedReply{200, {}, "own bytes"}}};
    auto mine = stub.run(stub.client.download_attachment("CU-a", "own"));
    ASSERT_TRUE(mine) << mine.error().to_string();
    EXPECT_EQ(std::string(mine->begin(), mine->end()), "own bytes");
    EXPECT_EQ(stub.last().header("Authorization"), k_token);
    auto far = stub.run(stub.client.download_attachment("CU-a", "far"));
    ASSERT_TRUE(far) << far.error().to_string();
    EXPECT_EQ(std::string(far->begin(), far->end()), "bytes");
    ASSERT_EQ(files.seen().size(), 1U);
    EXPECT_EQ(files.seen()[0].header("Authorization"), std::nullopt);

    auto missing = stub.run(stub.client.download_attachment("CU-a", "OWN"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(missing.error().message(), "attachment 'OWN' not found on task CU-a");
    auto no_url = stub.run(stub.client.download_attachment("CU-a", "none"));
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error().kind(), CoreError::Kind::InvalidData);
    EXPECT_EQ(no_url.error().message(), "attachment 'none' on task CU-a has no URL");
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
    auto bytes = stub.run(stub.client.download_attachment("CU-a", "own"));
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "moved");
    ASSERT_EQ(files.seen().size(), 1U);
    EXPECT_EQ(files.seen()[0].header("Authorization"), std::nullopt);
}

TEST(ClickUpCustomFields, OneRequestPerUsableField) {
    ClickUpStub stub({{"GET /api/v2/task/DEV-1", json_reply(task_json("n1"))},
                      {"POST /api/v2/task/n1/field/bad", CannedReply{400, {}, "wrong type"}},
                      {"POST /api/v2/task/n1/field/", json_reply("{}")}});
    auto fields =
        codec::json::parse(R"([{"id":"a","value":{"x":[1]}},{"id":"bad","value":"v"},{"id":12},)"
                           R"({"id":""},"x",{"value":1},{"id":"a/b"}])")
            .value()
            .as_array();
    log::Capture capture;
    auto set = stub.run(stub.client.set_custom_fields("DEV-1", fields));
    ASSERT_TRUE(set) << set.error().to_string();
    EXPECT_EQ(stub.lines(), (std::vector<std::string>{
                                "GET /api/v2/task/DEV-1?custom_task_ids=true&team_id=9",
                                "POST /api/v2/task/n1/field/a", "POST /api/v2/task/n1/field/bad",
                                "POST /api/v2/task/n1/field/a%2Fb"}));
    auto seen = stub.server.seen();
    EXPECT_EQ(seen[1].body, R"({"value":{"x":[1]}})");
    EXPECT_EQ(seen[3].body, R"({"value":null})");
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to set custom field: wrong type"));

    ClickUpStub quiet;
    ASSERT_TRUE(quiet.run(quiet.client.set_custom_fields("CU-a", {})));
    EXPECT_TRUE(quiet.lines().empty());
}

} // namespace
} // namespace attachments_test
} // namespace tavrel::providers::clickup::test

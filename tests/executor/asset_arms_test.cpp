// The attachment tool arms without the attachment cache: arguments taken and refused, the
// provider operations reached, the JSON forms of listings, the content limit, and base64 answers.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "core/asset.hpp"
#include "executor/arms.hpp"
#include "executor/dispatch_support.hpp"
#include "log/log.hpp"
#include "support/fake_providers.hpp"

namespace tavrel::executor {
namespace asset_arms_test {
namespace {

namespace json = codec::json;
using testing::FakeProvider;
using testing::run_sync;

// The parsed value is a temporary where the tests pass it on, and it lives until the end of the
// full expression, so the arguments are still there while run_sync drives the arm to its answer.
json::Value args_of(std::string_view text) {
    return tavrel::testing::json_of(text);
}

// Copies the characters without a terminating zero, because a view of a literal leaves it out:
// "hello" gives five bytes, and the sizes compared below count on that.
core::Bytes bytes_of(std::string_view text) {
    return core::Bytes(text.begin(), text.end());
}

// 10 * 1024 * 1024 bytes, the largest content accepted in either direction; k_limit + 1 is the
// first size refused. The refusal messages below spell both numbers out as text, so a change here
// has to be made there too.
constexpr std::size_t k_limit = 10'485'760;

// The base64 text of `n` zero bytes.
std::string zeros_base64(std::size_t n) {
    // Three zero bytes are 24 zero bits, which base64 writes as four letters A. For n = 4 the loop
    // adds "AAAA" once and the rest of one byte adds "AA==", giving 8 characters, which is also
    // what the reserve computes: (4 + 2) / 3 * 4 = 8.
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    // The bound is written as i + 3 <= n because n - 3 would wrap around for an unsigned n below
    // 3; as it stands, such an n skips the loop and gets only its padded tail.
    for (std::size_t i = 0; i + 3 <= n; i += 3)
        out += "AAAA";
    // k_limit leaves a remainder of 1 and k_limit + 1 a remainder of 2, so their texts end in
    // "AA==" and "AAA=" but have the same length, 13,981,016 characters. A limit judged by the
    // length of the text could not tell the two apart; the tests at the limit need the decoded
    // size.
    if (n % 3 == 1)
        out += "AA==";
    else if (n % 3 == 2)
        out += "AAA=";
    return out;
}

struct RefusalCase {
    std::string_view args;
    std::string_view message;
};

// Fixes the cache argument to null, which selects the base64 answer, and gives the arm the
// two-parameter shape that the table of refusals stores as a function pointer.
ArmResult download(JsonArguments args, const core::Provider& provider) {
    return arm_download_asset(args, provider, nullptr);
}
ArmResult remove(JsonArguments args, const core::Provider& provider) {
    return arm_delete_asset(args, provider, nullptr);
}

// The four tools refuse arguments that do not read as every tool does, in the words of their
// schemas, the tool named ("invalid get_assets params: ..."), before any request.
TEST(AssetArms, UnreadableArgumentsAreRefusedInTheSchemasWords) {
    using Arm = ArmResult (*)(JsonArguments, const core::Provider&);
    // A row pairs an arm with its argument text and the full message expected, since the wording
    // names both the tool and the field at fault.
    struct Case {
        Arm arm;
        std::string_view args;
        std::string_view message;
    };
    // Arguments come either as an object or as an array in the order of the fields. An array that
    // is too short is told the number of required elements, so download_asset asks for 3 although
    // its object form also knows `chunk`; one that is too long is told "at most". A repeated key
    // is refused rather than the last one winning, and null is refused both as the whole value and
    // as a field.
    const Case cases[] = {
        {arm_get_assets, R"({"context_type":"issue"})",
         "invalid get_assets params: missing field `key` (a string)"},
        {arm_get_assets, R"({"contextType":"issue","key":"K"})",
         "invalid get_assets params: missing field `context_type` (`issue` or `mr`)"},
        {arm_get_assets, R"({"context_type":"issue","key":"K","key":"L"})",
         "invalid get_assets params: duplicate field `key`"},
        {arm_get_assets, R"({"context_type":"issue","key":7})",
         "invalid get_assets params: 'key': invalid type: integer `7`, expected a string"},
        {arm_get_assets, "null",
         "invalid get_assets params: invalid type: null, expected an object of arguments"},
        {arm_get_assets, R"(["issue"])",
         "invalid get_assets params: invalid length 1, expected 2 elements: `context_type`, `key`"},
        {arm_get_assets, R"(["issue","K","x"])",
         "invalid get_assets params: invalid length 3, expected at most 2 elements: "
         "`context_type`, `key`"},
        {arm_upload_asset, R"({"context_type":"issue","key":"K","filename":"f"})",
         "invalid upload_asset params: missing field `fileData` (a string)"},
        {arm_upload_asset, R"(["issue","K","f"])",
         "invalid upload_asset params: invalid length 3, expected 4 elements: `context_type`, "
         "`key`, `filename`, `fileData`"},
        {arm_upload_asset, R"({"context_type":"issue","key":"K","filename":"f","fileData":null})",
         "invalid upload_asset params: 'fileData': invalid type: null, expected a string"},
        {download, R"({"context_type":"issue","key":"K"})",
         "invalid download_asset params: missing field `asset_id` (a string)"},
        {download, R"(["issue","K"])",
         "invalid download_asset params: invalid length 2, expected 3 elements: `context_type`, "
         "`key`, `asset_id`"},
        {download, R"({"context_type":"issue","key":"K","asset_id":"a","chunk":-5})",
         "invalid download_asset params: 'chunk': invalid value: integer `-5`, expected a whole "
         "number of at least 1"},
        {download, R"("K")",
         "invalid download_asset params: invalid type: string \"K\", expected an object of "
         "arguments"},
        {remove, R"(["PROJ-1"])",
         "invalid delete_asset params: invalid length 1, expected 2 elements: `key`, `asset_id`"},
        {remove, R"({"key":"P","asset_id":5})",
         "invalid delete_asset params: 'asset_id': invalid type: integer `5`, expected a string"},
        {remove, R"(["P","5",null])",
         "invalid delete_asset params: invalid length 3, expected at most 2 elements: `key`, "
         "`asset_id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // A fresh provider for each row, so the check for no calls speaks of this row alone.
        FakeProvider provider;
        // The capture has to exist before the arm runs to see its events. An accepted upload,
        // download or deletion logs one event, so an empty capture shows that the refusal came
        // before that line.
        log::Capture capture;
        auto out = run_sync(c.arm(args_of(c.args), provider));
        // Stops the test here if the call succeeded, since the checks after it read out.error().
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind(), core::CoreError::Kind::InvalidData);
        EXPECT_EQ(out.error().message(), std::string(c.message));
        // The kind InvalidData is shared with other failures, such as an unsupported context type
        // or content that is too large; this mark is checked separately as what identifies
        // arguments that could not be read.
        EXPECT_TRUE(out.error().is_refusal(core::CoreError::Refusal::Arguments));
        EXPECT_TRUE(provider.script.calls().empty());
        EXPECT_TRUE(capture.events().empty());
    }
}

TEST(AssetArms, ContextTypesAreComparedExactly) {
    // listing_op is the provider operation the context type leads to, and nullopt marks a type
    // that has to be refused.
    struct Case {
        std::string_view context_type;
        std::optional<std::string_view> listing_op;
    };
    // Three spellings lead to the merge-request listing. The refused rows show that case is not
    // folded, that a leading space is not trimmed and that an empty string does not fall back to a
    // default.
    const Case cases[] = {
        {"issue", "get_issue_attachments"},
        {"mr", "get_mr_attachments"},
        {"pull_request", "get_mr_attachments"},
        {"merge_request", "get_mr_attachments"},
        {"Issue", std::nullopt},
        {" issue", std::nullopt},
        {"MR", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context_type);
        // Built as an object instead of JSON text, so the context type goes in exactly as the row
        // gives it, without any escaping.
        json::Object object;
        object.append("context_type", json::Value(c.context_type));
        object.append("key", json::Value("K-1"));
        const json::Value args(std::move(object));
        FakeProvider provider;
        // Both listings have an answer ready, so a context type sent to the wrong side shows up as
        // the wrong name in ops() and not as an unsupported operation.
        provider.script.answer("get_issue_attachments", std::vector<core::AssetMeta>{});
        provider.script.answer("get_mr_attachments", std::vector<core::AssetMeta>{});

        auto out = run_sync(arm_get_assets(args, provider));
        if (!c.listing_op) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind(), core::CoreError::Kind::InvalidData);
            // The message quotes the value as it was received, which keeps the leading space and
            // the empty string visible. These arguments did read, so the refusal comes from the
            // arm's check of the value and still precedes any provider call.
            EXPECT_EQ(out.error().message(), "unsupported context_type: '" +
                                                 std::string(c.context_type) +
                                                 "', expected 'issue' or 'mr'");
            EXPECT_TRUE(provider.script.calls().empty());
            continue;
        }
        ASSERT_TRUE(out) << out.error().to_string();
        // The order matters: the listing comes first and the capabilities are asked for only after
        // it succeeded, as the failing listing further down confirms.
        EXPECT_EQ(provider.script.ops(),
                  (std::vector<std::string>{std::string(*c.listing_op), "asset_capabilities"}));
        EXPECT_EQ(provider.script.arg<std::string>(*c.listing_op), "K-1");
    }
}

TEST(AssetArms, ListingWritesAttachmentsAndCapabilities) {
    FakeProvider provider;
    // One attachment has a value in each of these fields and the other only an id and a filename,
    // so the two JSON forms show what is written and what is left out.
    core::AssetMeta full{"10",         "a.png", "image/png", 12, "https://x.test/a.png",
                         "2024-01-01", "ann"};
    core::AssetMeta bare;
    bare.id = "11";
    bare.filename = "b";
    provider.script.answer("get_issue_attachments", std::vector<core::AssetMeta>{full, bare});
    // The single false for issues has to land on "delete", and the additional false for merge
    // requests on "upload", so the expected JSON would reveal either of these flags being swapped
    // with another.
    provider.capabilities.issue = {true, true, false, true, 100, {"image/png", "text/plain"}};
    provider.capabilities.merge_request = {false, true, false, true, std::nullopt, {}};

    auto out = run_sync(arm_get_assets(args_of(R"(["issue","DEV-1"])"), provider));
    ASSERT_TRUE(out) << out.error().to_string();
    // The output is one of several alternatives; this check has to hold before get_if is
    // dereferenced on the next line.
    ASSERT_TRUE(out->holds<ToolOutput::Assets>());
    const auto& assets = *out->get_if<ToolOutput::Assets>();
    EXPECT_EQ(assets.count, 2U);
    ASSERT_EQ(assets.attachments.size(), 2U);
    EXPECT_EQ(json::write(assets.attachments[0]),
              R"({"id":"10","filename":"a.png","mime_type":"image/png","size":12,)"
              R"("url":"https://x.test/a.png","created_at":"2024-01-01","author":"ann",)"
              R"("cached":false})");
    // Unset fields are omitted and not written as null, while "cached" is written even without a
    // cache, as false.
    EXPECT_EQ(json::write(assets.attachments[1]), R"({"id":"11","filename":"b","cached":false})");
    // The two comment contexts were not set above and still appear, with their four flags false. A
    // missing size limit and an empty list of types both leave their keys out, as merge_request
    // shows.
    EXPECT_EQ(json::write(assets.capabilities),
              R"({"issue":{"upload":true,"download":true,"delete":false,"list":true,)"
              R"("max_file_size":100,"allowed_types":["image/png","text/plain"]},)"
              R"("issue_comment":{"upload":false,"download":false,"delete":false,"list":false},)"
              R"("merge_request":{"upload":false,"download":true,"delete":false,"list":true},)"
              R"("mr_comment":{"upload":false,"download":false,"delete":false,"list":false}})");
}

TEST(AssetArms, ListingOfNothingAndFailedListings) {
    FakeProvider provider("gitlab");
    provider.script.answer("get_mr_attachments", std::vector<core::AssetMeta>{});
    auto empty =
        run_sync(arm_get_assets(args_of(R"({"context_type":"mr","key":"mr#1"})"), provider));
    // An empty listing is a success with a count of 0, and it still carries the capabilities.
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_TRUE(empty->get_if<ToolOutput::Assets>()->attachments.empty());
    EXPECT_EQ(empty->get_if<ToolOutput::Assets>()->count, 0U);
    EXPECT_TRUE(empty->get_if<ToolOutput::Assets>()->capabilities.is_object());

    FakeProvider failing("jira");
    failing.script.fail("get_issue_attachments", core::CoreError::unauthorized("bad token"));
    auto failed =
        run_sync(arm_get_assets(args_of(R"({"context_type":"issue","key":"P-1"})"), failing));
    ASSERT_FALSE(failed);
    // The provider's error passes through with its own kind and message; the arm adds no prefix of
    // its own.
    EXPECT_EQ(failed.error().kind(), core::CoreError::Kind::Unauthorized);
    EXPECT_EQ(failed.error().message(), "bad token");
    // Capabilities are not asked for once the listing failed.
    EXPECT_EQ(failing.script.ops(), std::vector<std::string>{"get_issue_attachments"});
}

// file_data is taken by value and moved into the object because the tests at the limit pass about
// 14 million characters. The key is fixed to DEV-1, which the upload test checks at the provider.
json::Value upload_args(std::string_view context_type, std::string file_data,
                        std::string_view filename = "h.txt") {
    json::Object o;
    o.append("context_type", json::Value(context_type));
    o.append("key", json::Value("DEV-1"));
    o.append("filename", json::Value(filename));
    o.append("fileData", json::Value(std::move(file_data)));
    return json::Value(std::move(o));
}

TEST(AssetArms, UploadDecodesAndHandsTheBytesOver) {
    struct Case {
        std::string file_data;
        core::Bytes expected;
    };
    // Whitespace around the text is ignored, and both base64 alphabets are read. In "-_8=" the
    // characters stand for 62, 63 and 60, that is 111110 111111 111100, whose first 16 bits are
    // 0xFB 0xFF; "+/8=" gives the same bytes. Empty text is a valid file of zero bytes and is
    // uploaded, not refused.
    const Case cases[] = {
        {"aGVsbG8=", bytes_of("hello")},
        {" aGVsbG8=\r\n", bytes_of("hello")},
        {"-_8=", core::Bytes{0xFB, 0xFF}},
        {"+/8=", core::Bytes{0xFB, 0xFF}},
        {"", core::Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_data);
        FakeProvider provider;
        provider.script.answer("upload_attachment", std::string("https://x.test/files/1"));
        log::Capture capture;
        auto out = run_sync(arm_upload_asset(upload_args("issue", c.file_data), provider));
        ASSERT_TRUE(out) << out.error().to_string();
        // The provider receives the decoded bytes, not the base64 text, along with the key and the
        // filename as given.
        const auto& [key, filename, data] =
            provider.script.args<std::string, std::string, core::Bytes>("upload_attachment");
        EXPECT_EQ(key, "DEV-1");
        EXPECT_EQ(filename, "h.txt");
        EXPECT_EQ(data, c.expected);
        ASSERT_TRUE(out->holds<ToolOutput::AssetUpload>());
        // The size reported is that of the decoded content: "aGVsbG8=" has eight characters but
        // counts as 5.
        EXPECT_EQ(*out->get_if<ToolOutput::AssetUpload>(),
                  (ToolOutput::AssetUpload{"https://x.test/files/1", "h.txt", c.expected.size()}));
        // One debug event for a successful upload. The exact comparison of its fields also shows
        // that the file's content is not among them.
        ASSERT_EQ(capture.events().size(), 1U);
        const auto event = capture.events()[0];
        EXPECT_EQ(event.level, log::Level::Debug);
        EXPECT_EQ(event.message, "upload_asset");
        EXPECT_EQ(event.fields,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"context_type", "issue"}, {"key", "DEV-1"}, {"filename", "h.txt"}}));
    }
}

// The order of the checks: the content first, then its size, then where it is to go.
TEST(AssetArms, UploadRefusals) {
    struct Case {
        std::string_view context_type;
        std::string file_data;
        std::string message;
    };
    // The rows carry two faults at once to show which one is reported. "aGVsbG8" lacks its final
    // "=", and with "mr" the base64 error still wins; the oversized "mr" row reports the size and
    // not the context. pull_request, which the listing accepts, is refused here because only
    // issues take uploads, and its empty content passes the two earlier checks.
    const Case cases[] = {
        {"issue", "aGVsbG8", "invalid base64: Invalid padding"},
        {"mr", "aGVsbG8", "invalid base64: Invalid padding"},
        {"mr", "aGVsbG8=", "upload not supported for context_type: 'mr', use 'issue'"},
        {"pull_request", "", "upload not supported for context_type: 'pull_request', use 'issue'"},
        {"mr", zeros_base64(k_limit + 1),
         "file 'big.bin' is 10485761 bytes, max allowed is 10485760 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FakeProvider provider;
        // The filename matters only to the size message, which quotes it.
        auto out = run_sync(
            arm_upload_asset(upload_args(c.context_type, c.file_data, "big.bin"), provider));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind(), core::CoreError::Kind::InvalidData);
        EXPECT_EQ(out.error().message(), c.message);
        EXPECT_TRUE(provider.script.calls().empty());
    }
}

// The limit is inclusive: exactly k_limit decoded bytes go through, one byte more is refused
// above. The provider's empty URL is handed on as it is and not treated as a failure.
TEST(AssetArms, UploadAtTheContentLimitAndProviderErrors) {
    FakeProvider provider;
    provider.script.answer("upload_attachment", std::string());
    auto out = run_sync(arm_upload_asset(upload_args("issue", zeros_base64(k_limit)), provider));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->get_if<ToolOutput::AssetUpload>()->size, k_limit);
    EXPECT_EQ(out->get_if<ToolOutput::AssetUpload>()->url, "");

    // Nothing is scripted for this provider, so the upload is answered with its error for an
    // unsupported operation, and the arm returns that text unchanged.
    FakeProvider github("github");
    auto refused = run_sync(arm_upload_asset(upload_args("issue", "aGVsbG8="), github));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Provider 'github' does not support: upload_attachment");
}

json::Value download_args(std::string_view context_type, std::string_view asset_id = "55") {
    json::Object o;
    o.append("context_type", json::Value(context_type));
    o.append("key", json::Value("DEV-1"));
    o.append("asset_id", json::Value(asset_id));
    return json::Value(std::move(o));
}

TEST(AssetArms, DownloadWithoutACacheAnswersBase64) {
    struct Case {
        std::string_view context_type;
        std::string_view op;
        core::Bytes data;
        std::string base64;
    };
    // Contents of one, two and three bytes end in "==", "=" and no padding. The bytes FB FF BF
    // split into 62, 63, 62, 63 and give "+/+/", so answers use the standard alphabet even though
    // uploads also read the other one. The three merge-request spellings share one provider
    // operation.
    const Case cases[] = {
        {"issue", "download_attachment", bytes_of("hello"), "aGVsbG8="},
        {"issue", "download_attachment", core::Bytes{}, ""},
        {"issue", "download_attachment", bytes_of("f"), "Zg=="},
        {"mr", "download_mr_attachment", bytes_of("fo"), "Zm8="},
        {"pull_request", "download_mr_attachment", bytes_of("foo"), "Zm9v"},
        {"merge_request", "download_mr_attachment", core::Bytes{0xFB, 0xFF, 0xBF}, "+/+/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base64);
        FakeProvider provider;
        provider.script.answer(std::string(c.op), c.data);
        log::Capture capture;
        auto out = run_sync(download(download_args(c.context_type), provider));
        ASSERT_TRUE(out) << out.error().to_string();
        // Exactly one operation is called: a download does not ask for the capabilities, unlike a
        // listing.
        EXPECT_EQ(provider.script.ops(), std::vector<std::string>{std::string(c.op)});
        const auto& [key, id] = provider.script.args<std::string, std::string>(c.op);
        EXPECT_EQ(key, "DEV-1");
        EXPECT_EQ(id, "55");
        ASSERT_TRUE(out->holds<ToolOutput::AssetDownload>());
        // Without a cache there is no local path and the content travels in the answer. For the
        // empty file the data is present as an empty string, which differs from absent data, the
        // form a cached answer takes.
        EXPECT_EQ(*out->get_if<ToolOutput::AssetDownload>(),
                  (ToolOutput::AssetDownload{"55", c.data.size(), std::nullopt, c.base64, false}));
        ASSERT_EQ(capture.events().size(), 1U);
        EXPECT_EQ(capture.events()[0].message, "download_asset");
        // The event keeps the context type in the caller's spelling, so "pull_request" is logged
        // as such although it was served by the merge-request operation.
        EXPECT_EQ(capture.events()[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                                  {"context_type", std::string(c.context_type)},
                                                  {"key", "DEV-1"},
                                                  {"asset_id", "55"}}));
    }
}

TEST(AssetArms, DownloadRefusals) {
    FakeProvider provider;
    auto bad = run_sync(download(download_args("Issue"), provider));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), core::CoreError::Kind::InvalidData);
    EXPECT_EQ(bad.error().message(), "unsupported context_type: 'Issue', expected 'issue' or 'mr'");
    // Has to be checked before the same provider is used again below, because its record of calls
    // would then include the second download.
    EXPECT_TRUE(provider.script.calls().empty());

    // An error from the provider itself keeps its kind, here NotFound, and its message.
    provider.script.fail("download_attachment", core::CoreError::not_found("attachment 55"));
    auto missing = run_sync(download(download_args("issue"), provider));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), core::CoreError::Kind::NotFound);
    EXPECT_EQ(missing.error().message(), "attachment 55");
}

TEST(AssetArms, DownloadBase64AnswerIsHeldToTheContentLimit) {
    FakeProvider provider;
    // The limit applies to the raw bytes and not to their encoded text: k_limit bytes are accepted
    // although their base64 form is a third longer.
    provider.script.answer("download_attachment", core::Bytes(k_limit, 0));
    auto at_limit = run_sync(download(download_args("issue"), provider));
    ASSERT_TRUE(at_limit) << at_limit.error().to_string();
    const auto& answer = *at_limit->get_if<ToolOutput::AssetDownload>();
    EXPECT_EQ(answer.size, k_limit);
    ASSERT_TRUE(answer.data);
    EXPECT_EQ(*answer.data, zeros_base64(k_limit));

    FakeProvider over;
    // The size is known only once the provider has answered, so this refusal follows the fetch.
    // The message names the base64 response because the limit belongs to that form of answer; with
    // a cache, a file of this size is answered by a path.
    over.script.answer("download_attachment", core::Bytes(k_limit + 1, 0));
    auto refused = run_sync(download(download_args("issue"), over));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::CoreError::Kind::InvalidData);
    EXPECT_EQ(refused.error().message(), "downloaded attachment is 10485761 bytes, max allowed "
                                         "for base64 response is 10485760 bytes");
}

TEST(AssetArms, DeleteUsesTheIssueSideAndConfirms) {
    FakeProvider provider;
    provider.script.answer_ok("delete_attachment");
    log::Capture capture;
    // The extra context_type is accepted but has no effect: with "mr" given, the call still goes
    // to delete_attachment, the issue side, and the event below does not mention it.
    auto out = run_sync(
        remove(args_of(R"({"key":"PROJ-1","asset_id":"55","context_type":"mr"})"), provider));
    ASSERT_TRUE(out) << out.error().to_string();
    const auto& [key, id] = provider.script.args<std::string, std::string>("delete_attachment");
    EXPECT_EQ(key, "PROJ-1");
    EXPECT_EQ(id, "55");
    ASSERT_TRUE(out->holds<ToolOutput::AssetDeletion>());
    EXPECT_EQ(*out->get_if<ToolOutput::AssetDeletion>(),
              (ToolOutput::AssetDeletion{"55", "Attachment '55' deleted from PROJ-1"}));
    ASSERT_EQ(capture.events().size(), 1U);
    EXPECT_EQ(capture.events()[0].message, "delete_asset");
    EXPECT_EQ(capture.events()[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                              {"key", "PROJ-1"}, {"asset_id", "55"}}));

    FakeProvider github("github");
    // The array form holds only the key and the asset id, in that order, with no context type in
    // front as the other tools have.
    auto refused = run_sync(remove(args_of(R"(["P-1","9"])"), github));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Provider 'github' does not support: delete_attachment");
}

} // namespace
} // namespace asset_arms_test
} // namespace tavrel::executor

// Attachment records in their JSON forms: where an attachment belongs (the attachment cache's
// index stores it), what a provider allows, and the metadata of one file.
#include "core/asset.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/files.hpp"

#include "codec/json.hpp"

namespace tavrel::core {
namespace asset_test {
namespace {

namespace json = codec::json;

json::Value parse(std::string_view text) {
    return tavrel::testing::parse_json(text);
}

// Gives the message of a failed read, or "<read>" when the read succeeds. An input that should be
// refused but is accepted then shows up as a plain text mismatch, and error() is not touched on a
// result that holds a value.
template <class T> std::string error_of(std::string_view text) {
    auto r = codec::from_json<T>(parse(text));
    return r ? "<read>" : r.error().message;
}

struct ContextCase {
    AssetContext context;
    std::string_view json;
};

// Every case is checked in both directions, so one row pins down the written text and the value
// read from it.
TEST(AssetContext, WritesTypeThenTheFieldsOfThePlace) {
    const ContextCase cases[] = {
        {{AssetContext::Issue{"PROJ-1"}}, R"({"type":"issue","key":"PROJ-1"})"},
        {{AssetContext::IssueComment{"PROJ-1", "10042"}},
         R"({"type":"issue_comment","key":"PROJ-1","comment_id":"10042"})"},
        {{AssetContext::MergeRequest{"!7"}}, R"({"type":"merge_request","mr_id":"!7"})"},
        {{AssetContext::MrComment{"!7", "n3"}},
         R"({"type":"mr_comment","mr_id":"!7","note_id":"n3"})"},
        {{AssetContext::Chat{"C01", "1700000000.1"}},
         R"({"type":"chat","chat_id":"C01","message_id":"1700000000.1"})"},
        {{AssetContext::KbPage{"p-9"}}, R"({"type":"kb_page","page_id":"p-9"})"},
    };
    for (const auto& c : cases) {
        // The comparison is on text, so the order of the members and the compact spacing count,
        // not just the content.
        EXPECT_EQ(json::write(codec::to_json(c.context)), c.json);
        auto back = codec::from_json<AssetContext>(parse(c.json));
        // ASSERT rather than EXPECT, because the next check dereferences back, which must hold a
        // value by then.
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, c.context) << c.json;
    }
}

// The type comes last here, after two fields and the unrelated member `cached`. The reader
// therefore has to find the type before it can assign the fields, and has to pass over members it
// doesn't know.
TEST(AssetContext, ReadsTheTypeWhereverItStands) {
    auto r = codec::from_json<AssetContext>(
        parse(R"({"comment_id":"c","cached":true,"key":"K-1","type":"issue_comment"})"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, (AssetContext{AssetContext::IssueComment{"K-1", "c"}}));
}

TEST(AssetContext, RefusesWhatNamesNoPlace) {
    // The rows fix which complaint is given as well as the refusal. `Issue` shows that type names
    // are matched with their case. In the array form the first element is the type, so
    // `["chat","C01"]` leaves one value for the two fields of a chat, hence "invalid length 1".
    const struct {
        std::string_view input;
        std::string_view error;
    } cases[] = {
        {R"({"key":"K-1"})", "missing field `type`"},
        {R"({"type":"wiki","page_id":"p"})",
         "unknown variant `wiki`, expected one of `issue`, `issue_comment`, `merge_request`, "
         "`mr_comment`, `chat`, `kb_page`"},
        {R"({"type":"Issue","key":"K-1"})",
         "unknown variant `Issue`, expected one of `issue`, `issue_comment`, `merge_request`, "
         "`mr_comment`, `chat`, `kb_page`"},
        {R"({"type":"chat","chat_id":"C01"})", "missing field `message_id`"},
        {R"({"type":"issue_comment","comment_id":"c"})", "missing field `key`"},
        {R"({"type":"issue","key":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"issue","key":"K","type":"chat"})", "duplicate field `type`"},
        {R"({"type":"issue","key":"K","key":"L"})", "duplicate field `key`"},
        {R"("issue")",
         "invalid type: string \"issue\", expected internally tagged enum AssetContext"},
        {R"(["chat","C01"])",
         "invalid length 1, expected struct variant AssetContext::Chat with 2 elements"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<AssetContext>(c.input), c.error) << c.input;
}

TEST(AssetCapabilities, WritesFourPlacesEachWithSixMembersInOrder) {
    AssetCapabilities caps;
    // The values are positional: upload, download, delete, list, size limit, allowed types.
    // issue_comment and mr_comment are left untouched, so the expected text also fixes their
    // defaults: all four flags false, no limit, no types.
    caps.issue = {true, true, true, true, std::nullopt, {}};
    caps.merge_request = {true, false, false, true, 10485760, {"image/png", "text/plain"}};
    // A missing limit is written as null and an empty type list as [], so all six members appear
    // for a place whatever it supports.
    EXPECT_EQ(json::write_pretty(codec::to_json(caps)), R"({
  "issue": {
    "upload": true,
    "download": true,
    "delete": true,
    "list": true,
    "max_file_size": null,
    "allowed_types": []
  },
  "issue_comment": {
    "upload": false,
    "download": false,
    "delete": false,
    "list": false,
    "max_file_size": null,
    "allowed_types": []
  },
  "merge_request": {
    "upload": true,
    "download": false,
    "delete": false,
    "list": true,
    "max_file_size": 10485760,
    "allowed_types": [
      "image/png",
      "text/plain"
    ]
  },
  "mr_comment": {
    "upload": false,
    "download": false,
    "delete": false,
    "list": false,
    "max_file_size": null,
    "allowed_types": []
  }
})");
    // This round trip goes from value tree to value tree, without the printed text in between.
    auto back = codec::from_json<AssetCapabilities>(codec::to_json(caps));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, caps);
}

TEST(AssetMeta, WritesAbsentDetailsAsNullAndReadsThemBack) {
    // mime_type and url are the two left out, and 2048 between them is the size.
    const AssetMeta meta{"10001",      "trace.log",  std::nullopt, 2048,
                         std::nullopt, "2024-05-01", "ana"};
    const std::string_view text =
        R"({"id":"10001","filename":"trace.log","mime_type":null,"size":2048,"url":null,)"
        R"("created_at":"2024-05-01","author":"ana"})";
    EXPECT_EQ(json::write(codec::to_json(meta)), text);
    auto back = codec::from_json<AssetMeta>(parse(text));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, meta);
    EXPECT_EQ(error_of<AssetMeta>(R"({"id":"1"})"), "missing field `filename`");
    // mime_type, created_at and author are absent too, yet the expected message is about the size:
    // a bad value is reported ahead of fields that are missing.
    EXPECT_EQ(error_of<AssetMeta>(R"({"id":"1","filename":"a","size":-1})"),
              "invalid value: integer `-1`, expected u64");
}

} // namespace
} // namespace asset_test
} // namespace tavrel::core

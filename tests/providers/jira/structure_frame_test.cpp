// The Structure add-on's request frame: its root under the site, the reading of replies, and the
// errors of a refusal and of a site without the add-on.
#include <gtest/gtest.h>

#include "core/structure.hpp"
#include "jira_stub.hpp"
#include "log/log.hpp"
#include "providers/jira/log_target.hpp"
#include "providers/jira/structure.hpp"

namespace tavrel::providers::jira::test {
namespace structure_frame_test {
namespace {

using core::CoreError;

const std::string k_hint =
    "The Jira Structure plugin may not be installed, not enabled, or the endpoint has moved. "
    "Install or upgrade it from the Atlassian Marketplace: " +
    std::string(k_structure_marketplace_url);

TEST(StructureFrame, TheRootFollowsTheSiteWithoutItsApiPath) {
    struct Case {
        std::string configured;
        std::string root;
    };
    const Case cases[] = {
        {"https://acme.atlassian.net", "https://acme.atlassian.net/rest/structure/2.0"},
        {"https://jira.example.com/jira/", "https://jira.example.com/jira/rest/structure/2.0"},
        // Configured with the API path already: both copies go.
        {"https://jira.example.com/rest/api/2", "https://jira.example.com/rest/structure/2.0"},
        // Only the server's own suffix is taken off a self-hosted address that names version 3.
        {"https://jira.example.com/rest/api/3",
         "https://jira.example.com/rest/api/3/rest/structure/2.0"},
        {"https://jira.example.com/rest", "https://jira.example.com/rest/rest/structure/2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        const JiraClient client(c.configured, "PROJ", k_email, k_token);
        EXPECT_EQ(StructureApi(client).url("/structure"), c.root + "/structure");
    }
}

TEST(StructureFrame, MarkupIsKnownByItsTypeOrItsFirstTag) {
    struct Case {
        std::string content_type;
        std::string body;
        bool markup;
    };
    const Case cases[] = {
        {"text/html; charset=UTF-8", "{}", true},
        {"TEXT/XML", "{}", true},
        {"Application/XML; charset=utf-8", "{}", true},
        {"application/xhtml+xml", "{}", false},
        {"application/json", "\n  <!DOCTYPE html><html></html>", true},
        {"application/json", "<!doctype html>", true},
        {"", "<html>", true},
        {"", "<HTML>", true},
        {"", "<?xml version=\"1.0\"?>", true},
        // Non-breaking spaces and an ideographic space count as white space before the tag.
        {"", "\xC2\xA0\xE3\x80\x80<html>", true},
        {"", "<Html>", false},
        {"", "<!DocType html>", false},
        {"", "<htm", false},
        {"application/json", R"({"html":"<html>"})", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type + " | " + c.body);
        EXPECT_EQ(is_html_or_xml(c.content_type, c.body), c.markup);
    }
}

TEST(StructureFrame, PreviewsRedactMarkupAndCutLongBodies) {
    EXPECT_EQ(structure_body_preview("", "<html>"),
              "<6 bytes of HTML/XML redacted \u2014 non-JSON body indicates a non-Structure "
              "endpoint or missing plugin>");
    EXPECT_EQ(structure_body_preview("", std::string(300, 'a')), std::string(300, 'a'));
    EXPECT_EQ(structure_body_preview("", std::string(301, 'a')),
              std::string(300, 'a') + "...(truncated, total 301 bytes)");
    // Bytes 300 and 301 (from 1) are one character: the cut comes before it.
    EXPECT_EQ(structure_body_preview("", std::string(299, 'a') + "\xC3\xA9" + "b"),
              std::string(299, 'a') + "...(truncated, total 302 bytes)");
    EXPECT_EQ(structure_body_preview("", ""), "");
}

// A reply outside 2xx, with and without a Jira page in place of the add-on's JSON.
TEST(StructureFrame, FailedRepliesMapByStatusAndTellAMissingAddOn) {
    const std::string page = "<!DOCTYPE html><html><body>secret page</body></html>";
    const std::string json_body = R"({"errorMessages":["no"]})";
    const std::string non_json = "Jira returned a non-JSON (HTML/XML) response for a Structure API "
                                 "call (HTTP ";
    struct Case {
        int status;
        std::string content_type;
        std::string body;
        CoreError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {404, "text/html;charset=UTF-8", "anything", CoreError::Kind::NotFound,
         "Not found: Structure API endpoint not found (HTTP 404). " + k_hint},
        {404, "application/json", json_body, CoreError::Kind::NotFound, "Not found: " + json_body},
        {404, "application/json", "", CoreError::Kind::NotFound, "Not found: "},
        {404, "application/json", "\n   " + page, CoreError::Kind::NotFound,
         "Not found: Structure API endpoint not found (HTTP 404). " + k_hint},
        {401, "text/html", page, CoreError::Kind::Unauthorized,
         "Unauthorized: " + non_json + "401). " + k_hint},
        {403, "application/json", json_body, CoreError::Kind::Forbidden, "Forbidden: " + json_body},
        {502, "text/html", page, CoreError::Kind::ServerError,
         "Server error (502): " + non_json + "502). " + k_hint},
        {500, "application/json", json_body, CoreError::Kind::ServerError,
         "Server error (500): " + json_body},
        {400, "application/json", std::string(2000, 'e'), CoreError::Kind::Api,
         "API error (400): " + std::string(500, 'e') + "...(truncated, total 2000 bytes)"},
        // Byte 501 (from 1) starts a two-byte character whose second byte would be byte 501.
        {400, "", std::string(499, 'e') + "\xC3\xA9" + "z", CoreError::Kind::Api,
         "API error (400): " + std::string(499, 'e') + "...(truncated, total 502 bytes)"},
        {409, "", "stale", CoreError::Kind::Api, "API error (409): stale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.content_type);
        StubbedJira jira([&](const SeenRequest&) {
            return CannedReply{c.status, {{"Content-Type", c.content_type}}, c.body};
        });
        log::Capture capture;
        auto listed = jira.run(jira.client.get_structures());
        ASSERT_FALSE(listed);
        EXPECT_TRUE(listed.error().is(c.kind)) << listed.error().to_string();
        EXPECT_EQ(listed.error().to_string(), c.text);
        EXPECT_EQ(listed.error().to_string().find("secret page"), std::string::npos);
        const auto events = capture.events(k_log_target);
        ASSERT_EQ(events.size(), 2U);
        EXPECT_EQ(events[0].message, "Jira Structure GET");
        EXPECT_EQ(events[1].level, log::Level::Warn);
        EXPECT_EQ(events[1].message, "Jira Structure API error response");
        EXPECT_EQ(events[1].fields, (std::vector<std::pair<std::string, std::string>>{
                                        {"status", std::to_string(c.status)},
                                        {"content_type", c.content_type},
                                        {"body_len", std::to_string(c.body.size())}}));
    }
}

TEST(StructureFrame, RateLimitingCarriesNoWait) {
    StubbedJira jira([](const SeenRequest&) {
        return CannedReply{429, {{"Retry-After", "30"}, {"Content-Type", "text/html"}}, "<html>"};
    });
    auto listed = jira.run(jira.client.get_structures());
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().is(CoreError::Kind::RateLimited));
    EXPECT_EQ(listed.error().retry_after(), std::nullopt);
}

TEST(StructureFrame, SuccessBodiesMustBeExactlyTheRecord) {
    struct Case {
        std::string name;
        std::string content_type;
        std::string body;
        // The preview the error ends with.
        std::string preview;
    };
    const std::string not_json(301, 'n');
    const Case cases[] = {
        {"empty", "application/json", "", ""},
        {"an html tag", "", "<html>",
         "<6 bytes of HTML/XML redacted \u2014 non-JSON body indicates a non-Structure endpoint "
         "or missing plugin>"},
        {"long text", "application/json", not_json,
         std::string(300, 'n') + "...(truncated, total 301 bytes)"},
        {"two values", "application/json", R"({"structures":[]} {})", R"({"structures":[]} {})"},
        {"missing member", "application/json", R"({"other":1})", R"({"other":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedJira jira([&](const SeenRequest&) {
            return CannedReply{200, {{"Content-Type", c.content_type}}, c.body};
        });
        log::Capture capture;
        auto listed = jira.run(jira.client.get_structures());
        ASSERT_FALSE(listed);
        EXPECT_TRUE(listed.error().is(CoreError::Kind::InvalidData));
        const std::string text = listed.error().to_string();
        EXPECT_TRUE(text.starts_with("Invalid data: Failed to parse Jira Structure response: "))
            << text;
        EXPECT_TRUE(text.ends_with(". Body preview: " + c.preview)) << text;
        const auto events = capture.events(k_log_target);
        ASSERT_EQ(events.size(), 2U);
        EXPECT_EQ(events[1].message, "Failed to parse Jira Structure response");
        ASSERT_EQ(events[1].fields.size(), 3U);
        EXPECT_EQ(events[1].fields[0].first, "error");
        EXPECT_EQ(events[1].fields[1],
                  (std::pair<std::string, std::string>{"body_preview", c.preview}));
        EXPECT_EQ(events[1].fields[2],
                  (std::pair<std::string, std::string>{"content_type", c.content_type}));
    }
}

TEST(StructureFrame, EveryRequestCarriesTheSitesCredentialsAndJson) {
    StubbedJira jira([](const SeenRequest&) { return json_reply(R"({"structures":[]})"); },
                     Site::Cloud);
    ASSERT_TRUE(jira.run(jira.client.get_structures()));
    const SeenRequest seen = jira.only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, std::string(k_cloud_path) + "/rest/structure/2.0/structure");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), "tavrel-tools");
    // ann@example.com:api-token
    EXPECT_EQ(seen.header("Authorization"), "Basic YW5uQGV4YW1wbGUuY29tOmFwaS10b2tlbg==");
}

TEST(StructureFrame, DeletesSucceedOnAnySuccessAndFailWithoutAWarning) {
    struct Case {
        CannedReply reply;
        bool succeeds;
        std::string text;
    };
    const Case cases[] = {
        {CannedReply{204, {}, ""}, true, ""},
        {CannedReply{200, {}, "not json at all"}, true, ""},
        {CannedReply{404, {{"Content-Type", "text/html"}}, "<html></html>"}, false,
         "Not found: Structure API endpoint not found (HTTP 404). " + k_hint},
        {json_reply(R"({"error":"gone"})", 404), false, R"(Not found: {"error":"gone"})"},
        {json_reply("stale", 409), false, "API error (409): stale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.status);
        StubbedJira jira([&](const SeenRequest&) { return c.reply; });
        log::Capture capture;
        auto removed = jira.run(jira.client.remove_structure_row(3, 9));
        EXPECT_EQ(static_cast<bool>(removed), c.succeeds);
        if (!removed) {
            EXPECT_EQ(removed.error().to_string(), c.text);
        }
        const auto events = capture.events(k_log_target);
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].message, "Jira Structure DELETE");
        const SeenRequest seen = jira.only_request();
        EXPECT_EQ(seen.method, "DELETE");
        EXPECT_EQ(seen.target, "/rest/structure/2.0/forest/3/item/9");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        EXPECT_EQ(seen.body, "");
    }
}

TEST(StructureFrame, AContentTypeWithANonAsciiByteIsNone) {
    http::Response reply{200, {{"Content-Type", "text/html\xC3\xA9"}}, ""};
    EXPECT_EQ(structure_content_type(reply), "");
    reply.headers = {{"Content-Type", "text/html;\tcharset=x"}};
    EXPECT_EQ(structure_content_type(reply), "text/html;\tcharset=x");
}

} // namespace
} // namespace structure_frame_test
} // namespace tavrel::providers::jira::test

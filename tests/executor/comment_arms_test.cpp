// The comment arms: uploads before the issue comment with their summary, and the position of a
// merge-request comment.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/comment.hpp"
#include "core/merge_request_inputs.hpp"
#include "executor/dispatch_support.hpp"
#include "support/fake_providers.hpp"

namespace comment_arms_test {
namespace {

using tavrel::core::Bytes;
using tavrel::core::CodePosition;
using tavrel::core::Comment;
using tavrel::core::CoreError;
using tavrel::core::CreateCommentInput;
using tavrel::testing::dispatch;
using tavrel::testing::error_text;
using tavrel::testing::FakeProvider;
using tavrel::testing::text_of;

// Only the id is set, as it is the one part of the returned comment that shows up in the summary
// text.
Comment comment(std::string id) {
    Comment c;
    c.id = std::move(id);
    return c;
}

// Joins the JSON by hand and escapes nothing, so the callers pass text that is already valid
// inside a JSON string. One test uses this on purpose: a backslash followed by n goes in as two
// characters and becomes a real line break when the JSON is parsed.
std::string attachment(const std::string& data, const std::string& name) {
    return R"({"fileData":")" + data + R"(","filename":")" + name + R"("})";
}

// The entries are inserted as raw JSON, not quoted, which lets a test pass objects, arrays or
// strings as attachments. An empty list gives an empty array.
std::string comment_args(const std::vector<std::string>& attachments) {
    std::string list;
    for (const auto& a : attachments)
        list += (list.empty() ? "" : ",") + a;
    return R"({"key":"CU-1","body":"B","attachments":[)" + list + "]}";
}

// The provider's upload answers the URL "u/{filename}", except for names in `refused`.
FakeProvider uploading(std::vector<std::string> refused = {}, std::string url_prefix = "u/") {
    FakeProvider provider("clickup");
    provider.script.answer<Comment>("add_comment", comment("c9"));
    // Both captures are copies, since the provider is returned and its handler runs after the
    // parameters of this function are gone.
    provider.script.answer_with<std::string>(
        "upload_attachment", [refused, url_prefix](const std::any& args) {
            // The tuple type must be exactly the one stored in the recorded arguments, because
            // any_cast on a pointer yields null for any other type.
            const auto& [key, name, data] =
                *std::any_cast<std::tuple<std::string, std::string, Bytes>>(&args);
            for (const auto& r : refused) {
                // Both returns name the full Result type, as a lambda without a declared return
                // type needs them to agree.
                if (r == name)
                    return tavrel::core::Result<std::string>(
                        tavrel::core::fail(CoreError::api(413, "too big for us")));
            }
            // An empty prefix means an empty URL, not the bare file name; the test of uploads
            // without a link depends on that.
            return tavrel::core::Result<std::string>(url_prefix.empty() ? "" : url_prefix + name);
        });
    return provider;
}

// Element 1 is the body, after the issue key. It returns a reference, so the provider has to
// outlive its use.
const std::string& posted_body(const FakeProvider& provider) {
    return std::get<1>(provider.script.args<std::string, std::string>("add_comment"));
}

TEST(AddIssueComment, WithoutAttachmentsTheBodyIsPostedAsItIs) {
    // A missing list, an empty list and a two-element array without the attachments place all take
    // the path without uploads, and the summary then has no attachment part.
    for (const char* args : {R"({"key":"CU-1","body":"B"})",
                             R"({"key":"CU-1","body":"B","attachments":[]})", R"(["CU-1","B"])"}) {
        FakeProvider provider = uploading();
        EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
                  "Comment added to CU-1 (id: c9)")
            << args;
        EXPECT_EQ(provider.script.ops(), (std::vector<std::string>{"add_comment"}));
        EXPECT_EQ(posted_body(provider), "B");
    }
}

// Checks the order of calls as well as the text: the uploads come first because the posted body
// contains their links.
TEST(AddIssueComment, UploadsAreLinkedInOrder) {
    FakeProvider provider = uploading();
    const auto args = comment_args({attachment("aGVsbG8=", "a.png"), attachment("", "b[1].png")});
    EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
              "Comment added to CU-1 (id: c9), 2 attachment(s) uploaded");
    EXPECT_EQ(provider.script.ops(),
              (std::vector<std::string>{"upload_attachment", "upload_attachment", "add_comment"}));
    // Each link is a paragraph of its own after the body. The file name goes in unescaped, so the
    // brackets of b[1].png appear as they are in both the link text and the URL.
    EXPECT_EQ(posted_body(provider), "B\n\n[a.png](u/a.png)\n\n[b[1].png](u/b[1].png)");
    // Without an index the arguments of the first call are returned; index 1 below picks the
    // second upload.
    const auto& [key, name, data] =
        provider.script.args<std::string, std::string, Bytes>("upload_attachment");
    EXPECT_EQ(key, "CU-1");
    EXPECT_EQ(name, "a.png");
    EXPECT_EQ(data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // An empty fileData is an empty file.
    EXPECT_TRUE(
        std::get<2>(provider.script.args<std::string, std::string, Bytes>("upload_attachment", 1))
            .empty());
}

// The upload succeeded, so it is counted in the summary, but with no URL to point to the body
// stays just "B".
TEST(AddIssueComment, AnEmptyUrlCountsButLinksNothing) {
    FakeProvider provider = uploading({}, "");
    EXPECT_EQ(
        text_of(dispatch("add_issue_comment", comment_args({attachment("QQ==", "a")}), provider)),
        "Comment added to CU-1 (id: c9), 1 attachment(s) uploaded");
    EXPECT_EQ(posted_body(provider), "B");
}

TEST(AddIssueComment, AttachmentErrorsAreSummedUpAndTheCommentStillPosted) {
    FakeProvider provider = uploading({"bad.bin"});
    // Four of the six fail in decoding, each in its own way. "aGVsbG8" has seven symbols and no
    // padding. The line break in "aGVs\nbG8=" is symbol 10 at offset 4. In "QR==" the R, symbol
    // 82, leaves bits set that a single byte cannot use. The underscore, symbol 95, belongs to the
    // URL-safe alphabet and not the standard one.
    const auto args =
        comment_args({attachment("aGVsbG8", "nopad.txt"), attachment("aGVs\\nbG8=", "break.txt"),
                      attachment("QQ==", "bad.bin"), attachment("QQ==", "ok.txt"),
                      attachment("QR==", "bits.txt"), attachment("aGVsbG8_", "urlsafe.txt")});
    // The errors are listed in attachment order, joined by semicolons, whether they came from
    // decoding or from the provider.
    EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
              "Comment added to CU-1 (id: c9), 1 attachment(s) uploaded, 5 attachment error(s): "
              "nopad.txt: decode error: Invalid padding; "
              "break.txt: decode error: Invalid symbol 10, offset 4.; "
              "bad.bin: API error (413): too big for us; "
              "bits.txt: decode error: Invalid last symbol 82, offset 1.; "
              "urlsafe.txt: decode error: Invalid symbol 95, offset 7.");
    EXPECT_EQ(posted_body(provider), "B\n\n[ok.txt](u/ok.txt)");
    // Only bad.bin and ok.txt reach the provider; an attachment that fails to decode is never
    // sent.
    EXPECT_EQ(provider.script.count("upload_attachment"), 2u);
}

// An unsupported upload is one more attachment error and does not stop the comment. With no
// successful upload the summary leaves out the uploaded count instead of showing zero.
TEST(AddIssueComment, ATrackerWithoutUploadsStillGetsTheComment) {
    FakeProvider provider("github");
    provider.script.answer<Comment>("add_comment", comment("7"));
    EXPECT_EQ(text_of(dispatch("add_issue_comment", comment_args({attachment("QQ==", "a.txt")}),
                               provider)),
              "Comment added to CU-1 (id: 7), 1 attachment error(s): a.txt: Provider 'github' "
              "does not support: upload_attachment");
}

TEST(AddIssueComment, TheSizeLimitIsOnTheDecodedBytes) {
    // 10485760 bytes are 3495254 groups of four symbols less the padding of the last one.
    const std::size_t limit = 10485760;
    // Builds the encoding of n zero bytes directly, as three zero bytes encode to "AAAA". The
    // limit leaves a remainder of 1 and ends in "AA==", one byte more leaves 2 and ends in "AAA=".
    // Both texts are therefore 13981016 characters long, so a check on the encoded length could
    // not tell them apart.
    auto base64_of_zeros = [](std::size_t n) {
        std::string text((n / 3) * 4, 'A');
        if (n % 3 == 1)
            text += "AA==";
        else if (n % 3 == 2)
            text += "AAA=";
        return text;
    };
    FakeProvider provider = uploading();
    const auto args = comment_args({attachment(base64_of_zeros(limit), "max.bin"),
                                    attachment(base64_of_zeros(limit + 1), "over.bin")});
    EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
              "Comment added to CU-1 (id: c9), 1 attachment(s) uploaded, 1 attachment error(s): "
              "over.bin: file too large (10485761 bytes, max 10485760)");
    // The file of exactly the limit is accepted and arrives whole, so the bound is inclusive.
    EXPECT_EQ(
        std::get<2>(provider.script.args<std::string, std::string, Bytes>("upload_attachment"))
            .size(),
        limit);
}

TEST(AddIssueComment, TenAttachmentsAtMost) {
    // All ten are identical, which also shows that attachments with the same name are uploaded
    // separately and not merged.
    std::vector<std::string> ten(10, attachment("QQ==", "a"));
    FakeProvider provider = uploading();
    EXPECT_TRUE(dispatch("add_issue_comment", comment_args(ten), provider));
    EXPECT_EQ(provider.script.count("upload_attachment"), 10u);

    ten.push_back(attachment("QQ==", "a"));
    // A second provider, because the first has already recorded calls and the last check needs an
    // empty record.
    FakeProvider refused = uploading();
    auto result = dispatch("add_issue_comment", comment_args(ten), refused);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Invalid data: Too many attachments: 11 (max 10)");
    // The count is checked before any work: nothing is uploaded and no comment is posted, in
    // contrast to a fault in a single attachment.
    EXPECT_TRUE(refused.script.calls().empty());
}

TEST(AddIssueComment, AttachmentFormsTheSchemaAndTheReaderKnow) {
    // An array of two texts, and a string holding the object's JSON text (the schema's form).
    const auto args = comment_args(
        {R"(["QQ==","pair.txt"])", R"("{\"fileData\":\"QQ==\",\"filename\":\"text.txt\"}")"});
    FakeProvider provider = uploading();
    EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
              "Comment added to CU-1 (id: c9), 2 attachment(s) uploaded");
}

TEST(AddIssueComment, AFailedCommentLosesTheSummary) {
    FakeProvider provider = uploading();
    // The helper has already scripted a successful add_comment, so that answer is removed before
    // the failure takes its place.
    provider.script.forget("add_comment");
    provider.script.fail("add_comment", CoreError::server_error(503, "later"));
    auto result = dispatch("add_issue_comment", comment_args({attachment("QQ==", "a")}), provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), CoreError::server_error(503, "later").to_string());
    // The upload had already happened when the comment failed, yet the caller gets only the
    // comment's error and hears nothing of the uploaded file.
    EXPECT_EQ(provider.script.count("upload_attachment"), 1u);
}

// --- create_merge_request_comment --------------------------------------------------------------

TEST(MergeRequestComment, PositionOnlyWithAFile) {
    // The commit is optional and absent by default; line and side are always spelled out, so that
    // the rows show the defaults the arm fills in.
    auto position = [](std::string file, std::uint32_t line, std::string side,
                       std::optional<std::string> sha = std::nullopt) {
        return std::optional<CodePosition>(
            CodePosition{std::move(file), line, std::move(side), std::move(sha)});
    };
    struct Case {
        const char* args;
        std::optional<CodePosition> position;
        std::optional<std::string> discussion;
    };
    // Without a file the line, side and commit are dropped silently. With a file, a missing or
    // null line becomes 1 and a missing side becomes "new", while an explicit 0 is kept as 0. The
    // discussion does not depend on the file. Both key and mrKey name the merge request, and the
    // other fields are taken in camelCase or snake_case, unlike the pipeline arguments.
    const Case cases[] = {
        {R"({"key":"mr#4","body":"x"})", std::nullopt, std::nullopt},
        {R"({"mrKey":"mr#4","body":"x","filePath":"src/a.rs"})", position("src/a.rs", 1, "new"),
         std::nullopt},
        {R"({"key":"mr#4","body":"x","line":9,"line_type":"old","commit_sha":"abc"})", std::nullopt,
         std::nullopt},
        {R"({"key":"mr#4","body":"x","file_path":"f","line":9,"lineType":"old","commitSha":"abc"})",
         position("f", 9, "old", "abc"), std::nullopt},
        {R"({"key":"mr#4","body":"x","discussionId":"d1"})", std::nullopt, "d1"},
        {R"({"key":"mr#4","body":"x","discussion_id":"d1","filePath":"f","line":null})",
         position("f", 1, "new"), "d1"},
        {R"(["mr#4","x","f",0,null,null,null])", position("f", 0, "new"), std::nullopt},
    };
    for (const auto& c : cases) {
        FakeProvider provider("gitlab");
        provider.script.answer<Comment>("add_merge_request_comment", comment("n1"));
        EXPECT_EQ(text_of(dispatch("create_merge_request_comment", c.args, provider)),
                  "Comment added to mr#4 (id: n1)")
            << c.args;
        const auto& [key, input] =
            provider.script.args<std::string, CreateCommentInput>("add_merge_request_comment");
        EXPECT_EQ(key, "mr#4");
        EXPECT_EQ(input.body, "x");
        EXPECT_EQ(input.position, c.position) << c.args;
        EXPECT_EQ(input.discussion_id, c.discussion) << c.args;
    }
}

// Here the comment is the whole operation, so an unsupported provider makes the call fail, where a
// failed upload above only added to a summary.
TEST(MergeRequestComment, ProviderErrorsPassThrough) {
    FakeProvider provider("jira");
    auto result =
        dispatch("create_merge_request_comment", R"({"key":"mr#4","body":"x"})", provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "Provider 'jira' does not support: add_merge_request_comment");
}

} // namespace
} // namespace comment_arms_test

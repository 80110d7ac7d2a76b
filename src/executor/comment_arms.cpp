// The comment tools: a comment on an issue with up to ten uploaded attachments, and a general,
// inline or reply comment on a merge request.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/record.hpp"
#include "core/comment.hpp"
#include "core/merge_request_inputs.hpp"
#include "executor/arms.hpp"
#include "executor/decoders.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {
namespace {

constexpr std::size_t k_max_attachments = 10;

struct AddCommentParams {
    std::string key;
    std::string body;
    std::vector<AttachmentParam> attachments;
};

constexpr auto record_of(codec::Tag<AddCommentParams>) {
    using P = AddCommentParams;
    return codec::record<P>(
        "AddCommentParams", codec::field("key", &P::key), codec::field("body", &P::body),
        codec::field("attachments", &P::attachments).defaulted().with<AttachmentParamsCodec>());
}

// The provider's input (body, discussion) read straight from the arguments, with the merge request
// and the parts of the position, which are given flat.
struct CreateMrCommentArgs : core::CreateCommentInput {
    // These members are not part of core::CreateCommentInput. The arm passes the key separately
    // and folds the other four into the inherited position before the call.
    std::string key;
    std::optional<std::string> file_path;
    std::optional<std::uint32_t> line;
    std::optional<std::string> line_type;
    std::optional<std::string> commit_sha;
};

constexpr auto record_of(codec::Tag<CreateMrCommentArgs>) {
    using P = CreateMrCommentArgs;
    // The body and discussion_id are inherited members. The position is deliberately no field
    // here, so arguments reach it only through the flat parts.
    return codec::record<P>(
        "CreateMrCommentParams", codec::field("key", &P::key), codec::field("body", &P::body),
        codec::field("file_path", &P::file_path), codec::field("line", &P::line),
        codec::field("line_type", &P::line_type), codec::field("commit_sha", &P::commit_sha),
        codec::field("discussion_id", &P::discussion_id));
}

// The right-hand names must match the field names in record_of above, so renaming a field there
// means changing its row here too.
constexpr KeyAlias k_mr_comment_aliases[] = {{"mrKey", "key"},
                                             {"filePath", "file_path"},
                                             {"lineType", "line_type"},
                                             {"commitSha", "commit_sha"},
                                             {"discussionId", "discussion_id"}};

constexpr std::span<const KeyAlias> aliases_of(codec::Tag<CreateMrCommentArgs>) {
    // The span points at a namespace-scope array, so it stays valid for the whole run.
    return k_mr_comment_aliases;
}

std::string comment_added(const std::string& key, const std::string& id) {
    return "Comment added to " + key + " (id: " + id + ")";
}

} // namespace

ArmResult arm_add_issue_comment(const JsonArguments& args, const core::Provider& provider) {
    auto params = read_prefixed<AddCommentParams>("add_issue_comment", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Both references point into params, which lives in the coroutine frame and so survives each
    // co_await below.
    const std::string& key = params->key;
    auto& attachments = params->attachments;
    // Checked before the first decode or upload, so a refused call has changed nothing at the
    // provider. Ten attachments pass, eleven are refused.
    if (attachments.size() > k_max_attachments) {
        co_return core::fail(core::CoreError::invalid_data(
            "Too many attachments: " + std::to_string(attachments.size()) + " (max " +
            std::to_string(k_max_attachments) + ")"));
    }

    std::string text = params->body;
    // A failed attachment is noted here and skipped rather than ending the call, so the comment is
    // still posted when some or even all of them fail.
    std::vector<std::string> errors;
    std::size_t uploaded = 0;
    // One at a time, so that at most one decoded file is held.
    for (auto& attachment : attachments) {
        const std::string& name = attachment.filename;
        // The strict form: surrounding white space and the URL-safe alphabet are refused. The text
        // "A" for a.png is noted as "a.png: decode error: Invalid input length: 1".
        auto decoded = decode_base64_standard(attachment.file_data);
        if (!decoded) {
            errors.push_back(name + ": decode error: " + decoded.error());
            continue;
        }
        // The limit applies to the decoded bytes, not the base64 text, and a file of exactly the
        // limit passes.
        if (decoded->size() > k_max_decoded_bytes) {
            errors.push_back(name + ": file too large (" + std::to_string(decoded->size()) +
                             " bytes, max " + std::to_string(k_max_decoded_bytes) + ")");
            continue;
        }
        auto url = co_await provider.upload_attachment(key, name, std::move(*decoded));
        if (!url) {
            errors.push_back(name + ": " + url.error().to_string());
            continue;
        }
        // An upload that returns an empty URL still counts as uploaded, but adds no link to the
        // comment.
        if (!url->empty())
            text += "\n\n[" + name + "](" + *url + ")";
        ++uploaded;
    }

    // Posted after the uploads because its text carries their links.
    auto comment = co_await provider.add_comment(key, std::move(text));
    if (!comment)
        co_return core::fail(std::move(comment).error());

    // With two uploads and one failure the answer reads "Comment added to K (id: 7), 2
    // attachment(s) uploaded, 1 attachment error(s): ", followed by the noted errors. Either part
    // is left out when its count is zero.
    std::string answer = comment_added(key, comment->id);
    if (uploaded >= 1)
        answer += ", " + std::to_string(uploaded) + " attachment(s) uploaded";
    if (!errors.empty()) {
        answer += ", " + std::to_string(errors.size()) + " attachment error(s): ";
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i > 0)
                answer += "; ";
            answer += errors[i];
        }
    }
    co_return ToolOutput::Text{std::move(answer)};
}

ArmResult arm_create_merge_request_comment(const JsonArguments& args,
                                           const core::Provider& provider) {
    auto params = read_prefixed<CreateMrCommentArgs>("create_merge_request_comment", args);
    if (!params)
        co_return core::fail(std::move(params).error());

    // Line, side and commit mean something only on a file: without one the comment is general.
    if (params->file_path) {
        // Must be filled before the call below, which passes on only the base part of params.
        core::CodePosition position;
        position.file_path = std::move(*params->file_path);
        position.line = params->line.value_or(1);
        position.line_type = params->line_type ? std::move(*params->line_type) : "new";
        position.commit_sha = std::move(params->commit_sha);
        params->position = std::move(position);
    }
    // Converting to the base type moves only the inherited members. The key belongs to
    // CreateMrCommentArgs, so it is still intact both as the first argument and in the answer
    // afterwards.
    auto comment = co_await provider.add_merge_request_comment(
        params->key, core::CreateCommentInput(std::move(*params)));
    if (!comment)
        co_return core::fail(std::move(comment).error());
    co_return ToolOutput::Text{comment_added(params->key, comment->id)};
}

} // namespace tavrel::executor

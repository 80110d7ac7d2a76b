// The issue tools, in table order: get_issues, get_issue, get_issue_comments,
// get_issue_relations, create_issue, update_issue, add_issue_comment, get_available_statuses,
// get_users, link_issues, unlink_issues. Reading one issue enlarges it with its comments and
// relations; the list and the writes hand over to their handlers (issue_list_tool.hpp,
// issue_writes.hpp); a comment carries up to ten uploaded attachments; statuses and users are the
// values an agent may use when it writes issues.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "executor/arms.hpp"
#include "executor/decoders.hpp"
#include "executor/issue_list_tool.hpp"
#include "executor/issue_writes.hpp"
#include "executor/params.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tavrel::executor {

namespace json = codec::json;

namespace {

// Both flags start as true, so a call that names only a key asks for the issue, its comments and
// its relations.
struct GetIssueParams {
    std::string key;
    bool include_comments = true;
    bool include_relations = true;
    std::optional<std::uint64_t> budget;
};

constexpr auto record_of(codec::Tag<GetIssueParams>) {
    using P = GetIssueParams;
    // `key` is the one field not marked defaulted. The quoted names are those the agent writes, so
    // renaming a member is harmless while renaming a string changes the tool's arguments.
    return codec::record<P>("GetIssueParams", codec::field("key", &P::key),
                            codec::field("includeComments", &P::include_comments).defaulted(),
                            codec::field("includeRelations", &P::include_relations).defaulted(),
                            codec::field("budget", &P::budget).defaulted());
}

// A follow-up of get_issue that failed leaves its members out, and the document says in their
// place that they could not be read and why: the agent sees the issue all the same, and takes no
// missing comment for none. A provider without the operation (relations on a code host) has
// nothing to say.
std::optional<std::string> dropped_reason(std::string_view step, std::string_view what,
                                          const core::CoreError& error) {
    // Logged before the kind of error is looked at, so an unsupported operation still leaves a
    // debug line although the document stays silent about it.
    log::debug(log::targets::executor, "Optional get_issue step failed",
               {{"step", std::string(step)}, {"error", error.to_string()}});
    if (error.is(core::CoreError::Kind::ProviderUnsupported))
        return std::nullopt;
    // `what` opens the sentence, so callers pass it capitalised: "The comments" gives "The
    // comments could not be read: " followed by the error's text.
    return std::string(what) + " could not be read: " + error.to_string();
}

} // namespace

// `provider` is held by reference while the coroutine is suspended, here and in the other arms, so
// it must outlive the returned result.
ArmResult arm_get_issues(JsonArguments args, const core::Provider& provider) {
    co_return co_await handle_get_issues(provider, args);
}

// Makes up to three provider calls, one after the other. Only a failure to read the arguments or
// the issue itself fails the tool; the two follow-ups report theirs inside the document.
ArmResult arm_get_issue(JsonArguments args, const core::Provider& provider) {
    auto params = read_key<GetIssueParams>("get_issue", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Refers into `params`, which lives in the coroutine's frame, so the key stays valid across
    // the awaits below.
    const std::string& key = params->key;

    // Asked first because the rest only enlarges it: when the issue cannot be read, neither
    // comments nor relations are requested.
    auto issue = co_await provider.get_issue(key);
    if (!issue)
        co_return core::fail(std::move(issue).error());
    if (!params->include_comments && !params->include_relations)
        co_return ToolOutput::IssueDocument{std::move(*issue)};

    // The document is written by the output formatter, which fits it to the budget.
    ToolOutput::IssueDocument enlarged{std::move(*issue)};
    // This leaves one of three states: comments not asked for, with neither member set here;
    // comments read, with list and pagination set; or a failure, with `comments_error` holding the
    // reason unless the provider lacks the operation.
    if (params->include_comments) {
        auto comments = co_await provider.get_comments(key);
        if (comments) {
            enlarged.comments = std::move(comments->items);
            enlarged.comments_pagination = std::move(comments->pagination);
        } else {
            enlarged.comments_error =
                dropped_reason("get_comments", "The comments", comments.error());
        }
    }

    // Runs whatever became of the comments, so a document can hold relations next to a comments
    // error, or the reverse.
    if (params->include_relations) {
        auto relations = co_await provider.get_issue_relations(key);
        if (relations)
            enlarged.relations = std::move(*relations);
        else
            enlarged.relations_error =
                dropped_reason("get_issue_relations", "The relations", relations.error());
    }
    co_return enlarged;
}

// Unlike in get_issue, a failed reading of the comments is the tool's own error here, since there
// is no issue left to show without them.
ArmResult arm_get_issue_comments(JsonArguments args, const core::Provider& provider) {
    auto params = read_key<KeyParam>("get_issue_comments", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto comments = co_await provider.get_comments(params->key);
    if (!comments)
        co_return core::fail(std::move(comments).error());
    co_return ToolOutput::Comments{std::move(*comments)};
}

// A provider without relations makes this tool fail with its error, whereas get_issue leaves the
// same error out of its document.
ArmResult arm_get_issue_relations(JsonArguments args, const core::Provider& provider) {
    auto params = read_key<KeyParam>("get_issue_relations", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto relations = co_await provider.get_issue_relations(params->key);
    if (!relations)
        co_return core::fail(std::move(relations).error());
    co_return ToolOutput::IssueRelations{std::move(*relations)};
}

ArmResult arm_create_issue(JsonArguments args, const core::Provider& provider) {
    co_return co_await handle_create_issue(provider, args);
}

ArmResult arm_update_issue(JsonArguments args, const core::Provider& provider) {
    co_return co_await handle_update_issue(provider, args);
}

namespace {

// Counted on the decoded argument list before any file is decoded or uploaded, so a refused call
// has changed nothing at the provider.
constexpr std::size_t k_max_attachments = 10;

struct AddCommentParams {
    std::string key;
    std::string body;
    std::vector<AttachmentParam> attachments;
};

constexpr auto record_of(codec::Tag<AddCommentParams>) {
    using P = AddCommentParams;
    // `attachments` may be left out and is read by a codec of its own; `key` and `body` are not
    // marked defaulted.
    return codec::record<P>(
        "AddCommentParams", codec::field("key", &P::key), codec::field("body", &P::body),
        codec::field("attachments", &P::attachments).defaulted().with<AttachmentParamsCodec>());
}

} // namespace

// Uploads come before the comment because the comment's text carries the links they return. A bad
// attachment is noted and skipped, while a failure to add the comment fails the tool, and files
// uploaded by then are not taken back here.
ArmResult arm_add_issue_comment(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<AddCommentParams>("add_issue_comment", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    const std::string& key = params->key;
    auto& attachments = params->attachments;
    // Ten attachments pass; eleven are refused with "Too many attachments: 11 (max 10)".
    if (attachments.size() > k_max_attachments) {
        co_return core::fail(core::CoreError::invalid_data(
            "Too many attachments: " + std::to_string(attachments.size()) + " (max " +
            std::to_string(k_max_attachments) + ")"));
    }

    // Starts as the body and gains one link for each upload that returned a URL, in the order the
    // attachments were given.
    std::string text = params->body;
    std::vector<std::string> errors;
    std::size_t uploaded = 0;
    // One at a time, so that at most one decoded file is held.
    for (auto& attachment : attachments) {
        const std::string& name = attachment.filename;
        // A decoding failure is a plain string, unlike the provider's error below, which has to be
        // turned into text with to_string().
        auto decoded = decode_base64_standard(attachment.file_data);
        if (!decoded) {
            errors.push_back(name + ": decode error: " + decoded.error());
            continue;
        }
        // Measures the decoded bytes, not the longer base64 text, and a file of exactly the
        // maximum passes. It has to stand before the upload, which moves the bytes away.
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
        // An upload without a URL still counts as uploaded but adds no link. With one, a file
        // a.png adds a blank line and then "[a.png](URL)" to the text.
        if (!url->empty())
            text += "\n\n[" + name + "](" + *url + ")";
        ++uploaded;
    }

    // Posted even when every attachment failed; the text is then just the body, and the answer
    // lists the errors.
    auto comment = co_await provider.add_comment(key, std::move(text));
    if (!comment)
        co_return core::fail(std::move(comment).error());

    std::string answer = comment_added(key, comment->id);
    if (uploaded >= 1)
        answer += ", " + std::to_string(uploaded) + " attachment(s) uploaded";
    // Attachment errors are told within a successful answer, as the comment exists by now. With
    // three files of which b.txt fails to decode, the answer goes on ", 2 attachment(s) uploaded,
    // 1 attachment error(s): b.txt: decode error: " and the reason.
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

namespace {

// Every member is optional, so an argument left out can be told from one given as false, zero or
// an empty string.
struct GetUsersParams {
    std::optional<std::string> user_id;
    std::optional<std::string> project_key;
    std::optional<std::string> search;
    std::optional<bool> include_inactive;
    std::optional<std::uint32_t> start_at;
    std::optional<std::uint32_t> max_results;
};

constexpr auto record_of(codec::Tag<GetUsersParams>) {
    using P = GetUsersParams;
    // These are the snake_case names that the alias table below maps to; `search` is spelled the
    // same in both styles and needs no alias.
    return codec::record<P>(
        "GetUsersParams", codec::field("user_id", &P::user_id),
        codec::field("project_key", &P::project_key), codec::field("search", &P::search),
        codec::field("include_inactive", &P::include_inactive),
        codec::field("start_at", &P::start_at), codec::field("max_results", &P::max_results));
}

// The tool's schema advertises the camelCase spellings; both are read.
constexpr KeyAlias k_get_users_aliases[] = {{"userId", "user_id"},
                                            {"projectKey", "project_key"},
                                            {"includeInactive", "include_inactive"},
                                            {"startAt", "start_at"},
                                            {"maxResults", "max_results"}};

// The span views an array at namespace scope, so it stays valid after the return. A table local to
// this function would leave it dangling.
constexpr std::span<const KeyAlias> aliases_of(codec::Tag<GetUsersParams>) {
    return k_get_users_aliases;
}

} // namespace

// The arguments are read only so that bad ones are refused before the provider is asked; nothing
// from them reaches get_statuses.
ArmResult arm_get_available_statuses(JsonArguments args, const core::Provider& provider) {
    if (auto read = read_chunk_only("get_available_statuses", args); !read)
        co_return core::fail(std::move(read).error());
    auto statuses = co_await provider.get_statuses();
    if (!statuses)
        co_return core::fail(std::move(statuses).error());
    co_return ToolOutput::Statuses{std::move(*statuses)};
}

// Absent filters and paging values are handed on as absent. No default or upper bound for
// `start_at` and `max_results` is set here.
ArmResult arm_get_users(JsonArguments args, const core::Provider& provider) {
    auto params = read_defaulting<GetUsersParams>("get_users", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    core::GetUsersOptions options;
    options.user_id = std::move(params->user_id);
    options.project_key = std::move(params->project_key);
    options.search = std::move(params->search);
    // The provider's option is a plain flag: absent is the provider's default of active users.
    options.include_inactive = params->include_inactive.value_or(false);
    options.start_at = params->start_at;
    options.max_results = params->max_results;
    auto users = co_await provider.get_users(std::move(options));
    if (!users)
        co_return core::fail(std::move(users).error());
    co_return ToolOutput::Users{std::move(*users)};
}

namespace {

// Shared by link_issues and unlink_issues, so a change to its fields or aliases alters both tools.
struct LinkIssuesParams {
    std::string source_key;
    std::string target_key;
    std::string link_type;
};

constexpr auto record_of(codec::Tag<LinkIssuesParams>) {
    using P = LinkIssuesParams;
    return codec::record<P>("LinkIssuesParams", codec::field("source_key", &P::source_key),
                            codec::field("target_key", &P::target_key),
                            codec::field("link_type", &P::link_type));
}

// Each key has two further spellings, and the numbered pair keeps a direction: issueKey1 is the
// source and issueKey2 the target, so swapping them reverses the link.
constexpr KeyAlias k_link_aliases[] = {{"sourceIssueKey", "source_key"},
                                       {"issueKey1", "source_key"},
                                       {"targetIssueKey", "target_key"},
                                       {"issueKey2", "target_key"},
                                       {"linkType", "link_type"}};

constexpr std::span<const KeyAlias> aliases_of(codec::Tag<LinkIssuesParams>) {
    return k_link_aliases;
}

// For source A-1, target A-2 and type blocks, the verb "Linked" gives "Linked A-1 -> A-2 (type:
// blocks)".
std::string confirmation(std::string_view verb, const LinkIssuesParams& p) {
    return std::string(verb) + " " + p.source_key + " -> " + p.target_key +
           " (type: " + p.link_type + ")";
}

} // namespace

ArmResult arm_link_issues(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<LinkIssuesParams>("link_issues", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // The three strings are passed without std::move because the confirmation reads them again
    // after the call.
    auto linked =
        co_await provider.link_issues(params->source_key, params->target_key, params->link_type);
    if (!linked)
        co_return core::fail(std::move(linked).error());
    co_return ToolOutput::Text{confirmation("Linked", *params)};
}

ArmResult arm_unlink_issues(JsonArguments args, const core::Provider& provider) {
    auto params = read_prefixed<LinkIssuesParams>("unlink_issues", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Takes the link type as well as both keys, in the same order as link_issues, so the arguments
    // that made a link also name it for removal.
    auto unlinked =
        co_await provider.unlink_issues(params->source_key, params->target_key, params->link_type);
    if (!unlinked)
        co_return core::fail(std::move(unlinked).error());
    co_return ToolOutput::Text{confirmation("Unlinked", *params)};
}

} // namespace tavrel::executor

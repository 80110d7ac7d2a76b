// The answers of the operations a provider does not override, and the dispatcher's skip rule.
#include "core/provider.hpp"

#include <algorithm>

#include "codec/ascii.hpp"
#include "codec/json.hpp"
#include "core/asset.hpp"
#include "core/chat.hpp"
#include "core/ci.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/meeting.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"

namespace tavrel::core {

namespace {

// The call's arguments live in the coroutine frame, which goes as soon as the answer is given.
tl::unexpected<CoreError> unsupported(std::string_view provider, std::string_view operation) {
    // Both views are copied into strings, so the error depends on neither of them once this
    // returns. Each caller below hands the result to co_return, which makes it the failed outcome
    // of the operation, and should_try_next_provider answers true for the ProviderUnsupported
    // kind.
    return fail(CoreError::provider_unsupported(std::string(provider), std::string(operation)));
}

} // namespace

// provider_name() is a virtual call, so the error names the concrete provider and not this
// interface. The coroutine reads it through `this`, so the provider must still exist when the body
// runs. The literal repeats the method's name by hand and has to be changed along with it.
AsyncResult<ProviderResult<IssueStatus>> IssueProvider::get_statuses() const {
    co_return unsupported(provider_name(), "get_statuses");
}

// The arguments are taken by value although this body ignores them: an override that waits on the
// network keeps its own copies in the coroutine frame, where references could outlive the caller's
// strings.
AsyncResult<void> IssueProvider::link_issues(std::string, std::string, std::string) const {
    co_return unsupported(provider_name(), "link_issues");
}

AsyncResult<void> IssueProvider::unlink_issues(std::string, std::string, std::string) const {
    co_return unsupported(provider_name(), "unlink_issues");
}

// provider.hpp only declares GetUsersOptions and User. Defining a function that takes or returns
// them by value needs the full types, hence the record headers included above.
AsyncResult<ProviderResult<User>> IssueProvider::get_users(GetUsersOptions) const {
    co_return unsupported(provider_name(), "get_users");
}

AsyncResult<std::string> IssueProvider::upload_attachment(std::string, std::string, Bytes) const {
    co_return unsupported(provider_name(), "upload_attachment");
}

AsyncResult<void> IssueProvider::delete_attachment(std::string, std::string) const {
    co_return unsupported(provider_name(), "delete_attachment");
}

AsyncResult<void> IssueProvider::set_custom_fields(std::string,
                                                   std::vector<codec::json::Value>) const {
    // Success, not unsupported, so a caller that sends custom fields along with an issue does not
    // fail on a tracker without them. Two entries passed here give the same answer as none:
    // nothing is set and no error tells of it. A tracker that has custom fields must override
    // this.
    co_return Result<void>{};
}

AsyncResult<IssueRelations> IssueProvider::get_issue_relations(std::string) const {
    co_return unsupported(provider_name(), "get_issue_relations");
}

// This side has its own pure provider_name. In a Provider one override serves all three sides, so
// errors from here carry the same name as those of the issue operations.
AsyncResult<ProviderResult<MergeRequest>>
MergeRequestProvider::get_merge_requests(MergeRequestFilter) const {
    co_return unsupported(provider_name(), "get_merge_requests");
}

AsyncResult<MergeRequest> MergeRequestProvider::get_merge_request(std::string) const {
    co_return unsupported(provider_name(), "get_merge_request");
}

AsyncResult<ProviderResult<Discussion>> MergeRequestProvider::get_discussions(std::string) const {
    co_return unsupported(provider_name(), "get_discussions");
}

AsyncResult<ProviderResult<FileDiff>> MergeRequestProvider::get_diffs(std::string) const {
    co_return unsupported(provider_name(), "get_diffs");
}

AsyncResult<Comment> MergeRequestProvider::add_merge_request_comment(std::string,
                                                                     CreateCommentInput) const {
    co_return unsupported(provider_name(), "add_merge_request_comment");
}

AsyncResult<MergeRequest>
MergeRequestProvider::create_merge_request(CreateMergeRequestInput) const {
    co_return unsupported(provider_name(), "create_merge_request");
}

AsyncResult<MergeRequest>
MergeRequestProvider::update_merge_request(std::string, UpdateMergeRequestInput) const {
    co_return unsupported(provider_name(), "update_merge_request");
}

AsyncResult<std::vector<RepositoryRelease>> MergeRequestProvider::get_releases() const {
    co_return unsupported(provider_name(), "get_releases");
}

// Merge-request attachments are optional for an implementation, unlike get_issue_attachments,
// which is pure virtual and so has no fallback in this file.
AsyncResult<std::vector<AssetMeta>> MergeRequestProvider::get_mr_attachments(std::string) const {
    co_return unsupported(provider_name(), "get_mr_attachments");
}

AsyncResult<Bytes> MergeRequestProvider::download_mr_attachment(std::string, std::string) const {
    co_return unsupported(provider_name(), "download_mr_attachment");
}

AsyncResult<void> MergeRequestProvider::delete_mr_attachment(std::string, std::string) const {
    co_return unsupported(provider_name(), "delete_mr_attachment");
}

// A Provider always has the CI side, so a tracker without pipelines answers here, and by the skip
// rule below the call can go on to the next provider of the context.
AsyncResult<CiRun> CiProvider::get_pipeline(CiRunQuery) const {
    co_return unsupported(provider_name(), "get_pipeline");
}

AsyncResult<JobLogOutput> CiProvider::get_job_logs(std::string, JobLogOptions) const {
    co_return unsupported(provider_name(), "get_job_logs");
}

// MessengerProvider is not a base of Provider, so a chat service implements only these operations,
// and overrides just the ones it has.
AsyncResult<ProviderResult<Chat>> MessengerProvider::get_chats(ChatListRequest) const {
    co_return unsupported(provider_name(), "get_chats");
}

AsyncResult<ProviderResult<ChatMessage>> MessengerProvider::get_messages(MessageListRequest) const {
    co_return unsupported(provider_name(), "get_messages");
}

AsyncResult<ProviderResult<ChatMessage>>
MessengerProvider::search_messages(MessageSearchRequest) const {
    co_return unsupported(provider_name(), "search_messages");
}

AsyncResult<ChatMessage> MessengerProvider::send_message(SendMessageRequest) const {
    co_return unsupported(provider_name(), "send_message");
}

AsyncResult<MessengerTokenInfo> MessengerProvider::check_token() const {
    co_return unsupported(provider_name(), "check_token");
}

AsyncResult<ProviderResult<MeetingNote>>
MeetingNotesProvider::get_meeting_notes(MeetingNotesFilter) const {
    co_return unsupported(provider_name(), "get_meeting_notes");
}

AsyncResult<MeetingTranscript> MeetingNotesProvider::get_meeting_transcript(std::string) const {
    co_return unsupported(provider_name(), "get_meeting_transcript");
}

// Searching has its own fallback and does not turn to get_meeting_notes with the query as keyword;
// a service that can search must override it.
AsyncResult<ProviderResult<MeetingNote>>
MeetingNotesProvider::search_meeting_notes(std::string, MeetingNotesFilter) const {
    co_return unsupported(provider_name(), "search_meeting_notes");
}

// Matches substrings, in either order and at any distance. "Invalid issue key: X" qualifies by its
// two words and "Unsupported key prefix" by the phrase alone, while "missing key" does not
// qualify.
bool names_key_of_another_provider(const CoreError& error) {
    // The kind is checked before the words, so an error of another kind that happens to mention an
    // invalid key is not taken for a foreign key.
    if (!error.is(CoreError::Kind::InvalidData))
        return false;
    // Lowered once, because the words sought below are written in lower case; a message starting
    // with "Invalid" would otherwise be missed.
    const std::string text = codec::ascii::to_lower(error.message());
    const auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
    return (has("invalid") && has("key")) || has("unsupported key prefix");
}

// Only the error decides; nothing here knows whether a next provider exists.
bool should_try_next_provider(const CoreError& error) {
    switch (error.kind()) {
    // These two kinds settle the matter by themselves, with no look at the message.
    case CoreError::Kind::ProviderUnsupported:
    case CoreError::Kind::ProviderNotFound:
        return true;
    // InvalidData can go either way: "invalid key" passes the call on unless it is a
    // ProviderArguments refusal, while "invalid date" ends it.
    case CoreError::Kind::InvalidData:
        // A value this provider judged is not another provider's key, whatever its words
        // ("monkey"); otherwise the call then belongs to the next provider of the context.
        return !error.is_refusal(CoreError::Refusal::ProviderArguments) &&
               names_key_of_another_provider(error);
    // Ends the call for the remaining kinds, and for a kind added later until it gets a case
    // above, so a real failure is not hidden behind another provider's answer.
    default:
        return false;
    }
}

} // namespace tavrel::core

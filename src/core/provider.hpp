// The interfaces every outside service is reached through: issue trackers and code hosts as one
// Provider (issues, merge requests, CI runs), chat services as a MessengerProvider, meeting-note
// services as a MeetingNotesProvider. What only one tracker has stands beside these
// (core/structure_provider.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async.hpp"
#include "core/listing.hpp"
#include "core/result.hpp"

namespace tavrel::codec::json {
class Value;
}

namespace tavrel::core {

// The records the operations pass are only named here, so that holding a provider costs no
// record headers; include the header (given beside each group) of what you pass or read.

// core/issue.hpp, core/comment.hpp, core/merge_request.hpp
struct Issue;
struct User;
struct Comment;
struct Discussion;
struct MergeRequest;
struct FileDiff;
// core/issue_inputs.hpp
struct IssueFilter;
struct CreateIssueInput;
struct UpdateIssueInput;
struct IssueStatus;
struct GetUsersOptions;
struct IssueRelations;
// core/merge_request_inputs.hpp
struct MergeRequestFilter;
struct CreateMergeRequestInput;
struct UpdateMergeRequestInput;
struct CreateCommentInput;
struct RepositoryRelease;
// core/asset.hpp
struct AssetMeta;
struct AssetCapabilities;
// core/ci.hpp
struct CiRunQuery;
struct CiRun;
struct JobLogOptions;
struct JobLogOutput;
// core/chat.hpp
struct ChatListRequest;
struct Chat;
struct MessageListRequest;
struct MessageSearchRequest;
struct SendMessageRequest;
struct ChatMessage;
struct MessengerTokenInfo;
// core/meeting.hpp
struct MeetingNotesFilter;
struct MeetingNote;
struct MeetingTranscript;

using Bytes = std::vector<std::uint8_t>;

// Operations take the object as const: one object serves every task of the runtime at once, so
// an implementation guards whatever it changes (caches, rate limits) itself. Operations not
// overridden answer ProviderUnsupported without waiting on anything.
class IssueProvider {
  public:
    virtual ~IssueProvider() = default;

    virtual AsyncResult<ProviderResult<Issue>> get_issues(IssueFilter filter) const = 0;
    virtual AsyncResult<Issue> get_issue(std::string key) const = 0;
    virtual AsyncResult<Issue> create_issue(CreateIssueInput input) const = 0;
    virtual AsyncResult<Issue> update_issue(std::string key, UpdateIssueInput input) const = 0;
    virtual AsyncResult<ProviderResult<Comment>> get_comments(std::string issue_key) const = 0;
    virtual AsyncResult<Comment> add_comment(std::string issue_key, std::string body) const = 0;
    virtual AsyncResult<ProviderResult<IssueStatus>> get_statuses() const;
    virtual AsyncResult<void> link_issues(std::string source_key, std::string target_key,
                                          std::string link_type) const;
    virtual AsyncResult<void> unlink_issues(std::string source_key, std::string target_key,
                                            std::string link_type) const;
    virtual AsyncResult<ProviderResult<User>> get_users(GetUsersOptions options) const;
    // The download URL of the stored file.
    virtual AsyncResult<std::string> upload_attachment(std::string issue_key, std::string filename,
                                                       Bytes data) const;
    virtual AsyncResult<std::vector<AssetMeta>>
    get_issue_attachments(std::string issue_key) const = 0;
    virtual AsyncResult<Bytes> download_attachment(std::string issue_key,
                                                   std::string asset_id) const = 0;
    virtual AsyncResult<void> delete_attachment(std::string issue_key, std::string asset_id) const;
    // Consulted before every attachment operation, so it answers at once.
    [[nodiscard]] virtual AssetCapabilities asset_capabilities() const = 0;
    // Each entry is an object with a text "id" (the custom field) and a "value". Succeeds
    // without doing anything unless the tracker has custom fields to set.
    virtual AsyncResult<void> set_custom_fields(std::string issue_key,
                                                std::vector<codec::json::Value> fields) const;
    virtual AsyncResult<IssueRelations> get_issue_relations(std::string issue_key) const;
    // The fixed lower-case identifier: "github", "gitlab", "jira", "clickup".
    [[nodiscard]] virtual std::string_view provider_name() const = 0;
};

class MergeRequestProvider {
  public:
    virtual ~MergeRequestProvider() = default;

    [[nodiscard]] virtual std::string_view provider_name() const = 0;
    virtual AsyncResult<ProviderResult<MergeRequest>>
    get_merge_requests(MergeRequestFilter filter) const;
    virtual AsyncResult<MergeRequest> get_merge_request(std::string key) const;
    virtual AsyncResult<ProviderResult<Discussion>> get_discussions(std::string mr_key) const;
    virtual AsyncResult<ProviderResult<FileDiff>> get_diffs(std::string mr_key) const;
    virtual AsyncResult<Comment> add_merge_request_comment(std::string mr_key,
                                                           CreateCommentInput input) const;
    virtual AsyncResult<MergeRequest> create_merge_request(CreateMergeRequestInput input) const;
    virtual AsyncResult<MergeRequest> update_merge_request(std::string key,
                                                           UpdateMergeRequestInput input) const;
    virtual AsyncResult<std::vector<RepositoryRelease>> get_releases() const;
    virtual AsyncResult<std::vector<AssetMeta>> get_mr_attachments(std::string mr_key) const;
    virtual AsyncResult<Bytes> download_mr_attachment(std::string mr_key,
                                                      std::string asset_id) const;
    virtual AsyncResult<void> delete_mr_attachment(std::string mr_key, std::string asset_id) const;
};

class CiProvider {
  public:
    virtual ~CiProvider() = default;

    [[nodiscard]] virtual std::string_view provider_name() const = 0;
    virtual AsyncResult<CiRun> get_pipeline(CiRunQuery input) const;
    virtual AsyncResult<JobLogOutput> get_job_logs(std::string job_id, JobLogOptions options) const;
};

// Where a provider's answers come from: the server (its API's base URL) and the project,
// repository or list on it. Two providers of one name with different scopes hand out different
// things under the same ids.
struct ProviderScope {
    std::string server;
    std::string project;
    friend bool operator==(const ProviderScope&, const ProviderScope&) = default;
};

// One issue-tracker or code-host client, usable as any of its three sides.
class Provider : public IssueProvider, public MergeRequestProvider, public CiProvider {
  public:
    // Empty for a provider that has none of its own.
    [[nodiscard]] virtual ProviderScope scope() const { return {}; }
    // One declaration overrides the `provider_name` of all three sides, so an implementation
    // writes it once and the three can never disagree; it also makes the call unambiguous on a
    // Provider.
    [[nodiscard]] std::string_view provider_name() const override = 0;
    // The user the credentials belong to; how a provider's credentials are checked.
    virtual AsyncResult<User> get_current_user() const = 0;
};

// A chat service.
class MessengerProvider {
  public:
    virtual ~MessengerProvider() = default;

    // "slack".
    [[nodiscard]] virtual std::string_view provider_name() const = 0;
    // Each operation is unsupported unless overridden, as an issue tracker's are: a service that
    // has no search says nothing of it.
    virtual AsyncResult<ProviderResult<Chat>> get_chats(ChatListRequest request) const;
    virtual AsyncResult<ProviderResult<ChatMessage>> get_messages(MessageListRequest request) const;
    virtual AsyncResult<ProviderResult<ChatMessage>>
    search_messages(MessageSearchRequest request) const;
    virtual AsyncResult<ChatMessage> send_message(SendMessageRequest request) const;
    // What the service says of the token: the check `tavrel test` makes. Unsupported unless the
    // messenger can tell.
    virtual AsyncResult<MessengerTokenInfo> check_token() const;
};

// A meeting-notes service.
class MeetingNotesProvider {
  public:
    virtual ~MeetingNotesProvider() = default;

    // "fireflies".
    [[nodiscard]] virtual std::string_view provider_name() const = 0;
    // Each operation is unsupported unless overridden.
    virtual AsyncResult<ProviderResult<MeetingNote>>
    get_meeting_notes(MeetingNotesFilter filter) const;
    virtual AsyncResult<MeetingTranscript> get_meeting_transcript(std::string meeting_id) const;
    virtual AsyncResult<ProviderResult<MeetingNote>>
    search_meeting_notes(std::string query, MeetingNotesFilter filter) const;
};

// The one rule on an error's words: a provider handed a key of another provider's form answers
// InvalidData whose text, ASCII letters lowered, holds both "invalid" and "key", or "unsupported
// key prefix". The providers' texts are all there is to go on; our own refusals of arguments
// fall under the same rule, so a reading failure that names a key field passes over every
// provider alike.
[[nodiscard]] bool names_key_of_another_provider(const CoreError& error);

// Whether the dispatcher offers a call to the context's next provider after this answer: the
// operation is not supported, the thing is not this provider's, or the key has another
// provider's form (names_key_of_another_provider). Any other error ends the call.
[[nodiscard]] bool should_try_next_provider(const CoreError& error);

} // namespace tavrel::core

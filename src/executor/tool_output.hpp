// The typed result of every built-in tool, before it is rendered to text for the agent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "answer/issue_document.hpp"
#include "codec/json.hpp"
#include "core/chat.hpp"
#include "core/ci.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/listing.hpp"
#include "core/meeting.hpp"
#include "core/merge_request.hpp"
#include "core/structure.hpp"

namespace tavrel::executor {

// What the provider said about the list beside its items. Only the note is written, at the
// answer's end; the rest travels with the output for callers that want it.
struct ListMeta {
    std::optional<core::SortInfo> sort_info;
    std::optional<core::Pagination> pagination;
    // The provider's note on the items, which the answer ends with.
    std::optional<std::string> note = std::nullopt;

    friend bool operator==(const ListMeta&, const ListMeta&) = default;
};

// Items of one kind with their list metadata. Built straight from a provider's answer:
// `ToolOutput::Issues{std::move(result)}`.
template <class T> struct ItemList {
    std::vector<T> items;
    ListMeta meta;

    ItemList() = default;
    explicit ItemList(std::vector<T> list, ListMeta list_meta = {})
        : items(std::move(list)), meta(std::move(list_meta)) {}
    ItemList(core::ProviderResult<T> result)
        : items(std::move(result.items)), meta{std::move(result.sort_info),
                                               std::move(result.pagination),
                                               std::move(result.note)} {}

    friend bool operator==(const ItemList&, const ItemList&) = default;
};

struct ToolOutput {
    // The alternatives, in tag order (the tag is the position in `Value`).
    struct MergeRequests : ItemList<core::MergeRequest> {
        using ItemList::ItemList;
    };
    struct MergeRequest {
        core::MergeRequest merge_request;
        friend bool operator==(const MergeRequest&, const MergeRequest&) = default;
    };
    struct Discussions : ItemList<core::Discussion> {
        using ItemList::ItemList;
    };
    struct Diffs : ItemList<core::FileDiff> {
        using ItemList::ItemList;
    };
    struct Issues : ItemList<core::Issue> {
        using ItemList::ItemList;
    };
    // One issue, enlarged by get_issue with its comments and relations (answer::IssueDocument),
    // and how far the walk of its comments went.
    struct IssueDocument : answer::IssueDocument {
        // The comments' walk, when it ended before their end (the "more exist" line says so).
        std::optional<core::Pagination> comments_pagination = std::nullopt;
        friend bool operator==(const IssueDocument&, const IssueDocument&) = default;
    };
    struct Comments : ItemList<core::Comment> {
        using ItemList::ItemList;
    };
    struct CiRun {
        core::CiRun run;
        friend bool operator==(const CiRun&, const CiRun&) = default;
    };
    struct JobLog {
        core::JobLogOutput log;
        friend bool operator==(const JobLog&, const JobLog&) = default;
    };
    struct Statuses : ItemList<core::IssueStatus> {
        using ItemList::ItemList;
    };
    struct Users : ItemList<core::User> {
        using ItemList::ItemList;
    };
    struct MeetingNotes : ItemList<core::MeetingNote> {
        using ItemList::ItemList;
    };
    struct MeetingTranscript {
        core::MeetingTranscript transcript;
        friend bool operator==(const MeetingTranscript&, const MeetingTranscript&) = default;
    };
    struct IssueRelations {
        core::IssueRelations relations;
        friend bool operator==(const IssueRelations&, const IssueRelations&) = default;
    };
    struct Chats : ItemList<core::Chat> {
        using ItemList::ItemList;
    };
    struct Messages : ItemList<core::ChatMessage> {
        using ItemList::ItemList;
    };
    struct Message {
        core::ChatMessage message;
        friend bool operator==(const Message&, const Message&) = default;
    };
    // The attachment list as tool dispatch builds it: each attachment and the capabilities
    // already in their JSON forms.
    struct Assets {
        std::vector<codec::json::Value> attachments;
        std::uint64_t count = 0;
        codec::json::Value capabilities;
        friend bool operator==(const Assets&, const Assets&) = default;
    };
    struct AssetDownload {
        std::string asset_id;
        std::uint64_t size = 0;
        std::optional<std::string> local_path;
        // The content in base64, when it is returned inline.
        std::optional<std::string> data;
        bool cached = false;
        friend bool operator==(const AssetDownload&, const AssetDownload&) = default;
    };
    struct AssetUpload {
        std::string url;
        std::string filename;
        std::uint64_t size = 0;
        friend bool operator==(const AssetUpload&, const AssetUpload&) = default;
    };
    struct AssetDelete {
        std::string asset_id;
        std::string message;
        friend bool operator==(const AssetDelete&, const AssetDelete&) = default;
    };
    struct Structures : ItemList<core::Structure> {
        using ItemList::ItemList;
    };
    struct StructureForest {
        core::StructureForest forest;
        friend bool operator==(const StructureForest&, const StructureForest&) = default;
    };
    struct StructureValues {
        core::StructureValues values;
        friend bool operator==(const StructureValues&, const StructureValues&) = default;
    };
    struct StructureViews : ItemList<core::StructureView> {
        using ItemList::ItemList;
    };
    struct ForestModification {
        core::ForestChange change;
        friend bool operator==(const ForestModification&, const ForestModification&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    // The epics of get_epics, each already in its JSON form (the issue with its goal and
    // progress), answered as one JSON array that the budget pages epic by epic.
    struct Epics : ItemList<codec::json::Value> {
        using ItemList::ItemList;
    };

    // Other spellings of the same alternatives.
    using Relations = IssueRelations;
    using AssetDeletion = AssetDelete;

    using Value =
        std::variant<MergeRequests, MergeRequest, Discussions, Diffs, Issues, IssueDocument,
                     Comments, CiRun, JobLog, Statuses, Users, MeetingNotes, MeetingTranscript,
                     IssueRelations, Chats, Messages, Message, Assets, AssetDownload, AssetUpload,
                     AssetDelete, Structures, StructureForest, StructureValues, StructureViews,
                     ForestModification, Text, Epics>;

    Value value;

    ToolOutput() : value(Text{}) {}
    // Any alternative converts, so a handler can `co_return ToolOutput::IssueDocument{...};`.
    template <class V>
    requires std::is_constructible_v<Value, V&&> &&
        (!std::is_same_v<std::remove_cvref_t<V>, ToolOutput>)ToolOutput(V&& alternative)
        : value(std::forward<V>(alternative)) {}

    [[nodiscard]] std::size_t tag() const { return value.index(); }
    template <class V> [[nodiscard]] bool holds() const { return std::holds_alternative<V>(value); }
    template <class V> [[nodiscard]] const V* get_if() const { return std::get_if<V>(&value); }
    template <class V> [[nodiscard]] V* get_if() { return std::get_if<V>(&value); }

    friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
};

static_assert(std::variant_size_v<ToolOutput::Value> == 28);

} // namespace tavrel::executor

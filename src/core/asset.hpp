// Attachments as the providers describe them: the metadata of one file, what each place that can
// hold files allows, and where an attachment belongs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/record.hpp"

namespace tavrel::core {

struct AssetMeta {
    // What the download and delete operations take.
    std::string id;
    std::string filename;
    std::optional<std::string> mime_type;
    // Bytes.
    std::optional<std::uint64_t> size;
    // Where the file lives at the service.
    std::optional<std::string> url;
    // As the provider reports it.
    std::optional<std::string> created_at;
    std::optional<std::string> author;
    // What the attachment cache knows of it: whether a copy is cached here, the copy's full path,
    // and the SHA-256 of its content as lowercase hexadecimal.
    bool cached{false};
    std::optional<std::string> local_path{};
    std::optional<std::string> checksum_sha256{};

    friend bool operator==(const AssetMeta&, const AssetMeta&) = default;
};

constexpr auto record_of(codec::Tag<AssetMeta>) {
    return codec::record<AssetMeta>(
        "AssetMeta", codec::field("id", &AssetMeta::id),
        codec::field("filename", &AssetMeta::filename),
        codec::field("mime_type", &AssetMeta::mime_type), codec::field("size", &AssetMeta::size),
        codec::field("url", &AssetMeta::url), codec::field("created_at", &AssetMeta::created_at),
        codec::field("author", &AssetMeta::author),
        codec::field("cached", &AssetMeta::cached).defaulted().omit_when([](const bool& cached) {
            return !cached;
        }),
        codec::field("local_path", &AssetMeta::local_path).omit_when_absent(),
        codec::field("checksum_sha256", &AssetMeta::checksum_sha256).omit_when_absent());
}

// A place a provider does not serve has every flag false, no size and no types.
struct ContextCapabilities {
    bool upload = false;
    bool download = false;
    bool delete_ = false;
    bool list = false;
    // Bytes; absent means no stated limit.
    std::optional<std::uint64_t> max_file_size;
    // Media types accepted; empty means any.
    std::vector<std::string> allowed_types;

    friend bool operator==(const ContextCapabilities&, const ContextCapabilities&) = default;
};

constexpr auto record_of(codec::Tag<ContextCapabilities>) {
    using C = ContextCapabilities;
    return codec::record<C>("ContextCapabilities", codec::field("upload", &C::upload),
                            codec::field("download", &C::download),
                            codec::field("delete", &C::delete_), codec::field("list", &C::list),
                            codec::field("max_file_size", &C::max_file_size),
                            codec::field("allowed_types", &C::allowed_types));
}

struct AssetCapabilities {
    ContextCapabilities issue;
    ContextCapabilities issue_comment;
    ContextCapabilities merge_request;
    ContextCapabilities mr_comment;

    friend bool operator==(const AssetCapabilities&, const AssetCapabilities&) = default;
};

constexpr auto record_of(codec::Tag<AssetCapabilities>) {
    using C = AssetCapabilities;
    return codec::record<C>("AssetCapabilities", codec::field("issue", &C::issue),
                            codec::field("issue_comment", &C::issue_comment),
                            codec::field("merge_request", &C::merge_request),
                            codec::field("mr_comment", &C::mr_comment));
}

// Where an attachment belongs. Its JSON form is one object: "type" names the place, the place's
// fields follow (the attachment cache's index stores it so).
struct AssetContext {
    struct Issue {
        std::string key;
        friend bool operator==(const Issue&, const Issue&) = default;
    };
    struct IssueComment {
        std::string key;
        std::string comment_id;
        friend bool operator==(const IssueComment&, const IssueComment&) = default;
    };
    struct MergeRequest {
        std::string mr_id;
        friend bool operator==(const MergeRequest&, const MergeRequest&) = default;
    };
    struct MrComment {
        std::string mr_id;
        std::string note_id;
        friend bool operator==(const MrComment&, const MrComment&) = default;
    };
    struct Chat {
        std::string chat_id;
        std::string message_id;
        friend bool operator==(const Chat&, const Chat&) = default;
    };
    struct KbPage {
        std::string page_id;
        friend bool operator==(const KbPage&, const KbPage&) = default;
    };

    std::variant<Issue, IssueComment, MergeRequest, MrComment, Chat, KbPage> place;

    friend bool operator==(const AssetContext&, const AssetContext&) = default;
};

constexpr auto record_of(codec::Tag<AssetContext::Issue>) {
    using V = AssetContext::Issue;
    return codec::record<V>("AssetContext::Issue", codec::field("key", &V::key)).as_variant();
}
constexpr auto record_of(codec::Tag<AssetContext::IssueComment>) {
    using V = AssetContext::IssueComment;
    return codec::record<V>("AssetContext::IssueComment", codec::field("key", &V::key),
                            codec::field("comment_id", &V::comment_id))
        .as_variant();
}
constexpr auto record_of(codec::Tag<AssetContext::MergeRequest>) {
    using V = AssetContext::MergeRequest;
    return codec::record<V>("AssetContext::MergeRequest", codec::field("mr_id", &V::mr_id))
        .as_variant();
}
constexpr auto record_of(codec::Tag<AssetContext::MrComment>) {
    using V = AssetContext::MrComment;
    return codec::record<V>("AssetContext::MrComment", codec::field("mr_id", &V::mr_id),
                            codec::field("note_id", &V::note_id))
        .as_variant();
}
constexpr auto record_of(codec::Tag<AssetContext::Chat>) {
    using V = AssetContext::Chat;
    return codec::record<V>("AssetContext::Chat", codec::field("chat_id", &V::chat_id),
                            codec::field("message_id", &V::message_id))
        .as_variant();
}
constexpr auto record_of(codec::Tag<AssetContext::KbPage>) {
    using V = AssetContext::KbPage;
    return codec::record<V>("AssetContext::KbPage", codec::field("page_id", &V::page_id))
        .as_variant();
}
constexpr auto union_of(codec::Tag<AssetContext>) {
    using C = AssetContext;
    return codec::tagged_union<C>(
        "AssetContext", "type", &C::place, codec::alternative<C::Issue>("issue"),
        codec::alternative<C::IssueComment>("issue_comment"),
        codec::alternative<C::MergeRequest>("merge_request"),
        codec::alternative<C::MrComment>("mr_comment"), codec::alternative<C::Chat>("chat"),
        codec::alternative<C::KbPage>("kb_page"));
}

} // namespace tavrel::core

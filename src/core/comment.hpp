// Comments, review threads and diff positions, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/issue.hpp"

namespace tavrel::core {

// Where an inline review comment sits. `line_type` is "new" or "old" by the tools' use; the
// record holds any text.
struct CodePosition {
    std::string file_path;
    // Unsigned, with 0 as the value of a position whose line was never set.
    std::uint32_t line = 0;
    std::string line_type;
    std::optional<std::string> commit_sha;

    // Null reads as no position.
    static codec::Decoded<std::optional<CodePosition>> deserialize(const codec::json::Value& value);

    // Compares all four members, so the same file and line with and without a `commit_sha` are two
    // different positions.
    friend bool operator==(const CodePosition&, const CodePosition&) = default;
};

// Each string is the member's JSON name; a member missing from this list would still count in the
// comparison but not in the JSON.
constexpr auto record_of(codec::Tag<CodePosition>) {
    using P = CodePosition;
    return codec::record<P>(
        "CodePosition", codec::field("file_path", &P::file_path), codec::field("line", &P::line),
        codec::field("line_type", &P::line_type), codec::field("commit_sha", &P::commit_sha));
}

// Only `id` and `body` are not optional: a comment without author, times or position is still a
// valid value.
struct Comment {
    std::string id;
    std::string body;
    std::optional<User> author;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<CodePosition> position;

    // Unlike CodePosition::deserialize, the result has no "none" case, so a missing comment cannot
    // be told apart from a failed read.
    static codec::Decoded<Comment> deserialize(const codec::json::Value& value);

    friend bool operator==(const Comment&, const Comment&) = default;
};

// `author` and `position` are records themselves and are written through their own descriptions.
constexpr auto record_of(codec::Tag<Comment>) {
    using C = Comment;
    return codec::record<C>(
        "Comment", codec::field("id", &C::id), codec::field("body", &C::body),
        codec::field("author", &C::author), codec::field("created_at", &C::created_at),
        codec::field("updated_at", &C::updated_at), codec::field("position", &C::position));
}

// `resolved` and `resolved_by` are not tied together: a discussion may be resolved with nobody
// named.
struct Discussion {
    std::string id;
    bool resolved = false;
    std::optional<User> resolved_by;
    std::vector<Comment> comments;
    // The thread's own position, separate from the one each comment may carry; neither is derived
    // from the other here.
    std::optional<CodePosition> position;

    static codec::Decoded<Discussion> deserialize(const codec::json::Value& value);

    friend bool operator==(const Discussion&, const Discussion&) = default;
};

constexpr auto record_of(codec::Tag<Discussion>) {
    using D = Discussion;
    return codec::record<D>(
        "Discussion", codec::field("id", &D::id), codec::field("resolved", &D::resolved),
        codec::field("resolved_by", &D::resolved_by), codec::field("comments", &D::comments),
        codec::field("position", &D::position));
}

// Text forms of lists: pretty-printed, every member always written.
std::string write_comments_json(const std::vector<Comment>& comments);
std::string write_discussions_json(const std::vector<Discussion>& discussions);
// Value forms (the compact tool results embed these).
codec::json::Value comment_to_value(const Comment& comment);
codec::json::Value discussion_to_value(const Discussion& discussion);
// One Decoded covers the whole list rather than one for each comment.
codec::Decoded<std::vector<Comment>> read_comments(const codec::json::Value& value);
codec::Decoded<std::vector<Discussion>> read_discussions(const codec::json::Value& value);

} // namespace tavrel::core

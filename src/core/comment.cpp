// JSON forms of comments, discussions and code positions.
#include "core/comment.hpp"

namespace tavrel::core {

namespace json = codec::json;

// Turns comments, discussions and code positions to and from JSON, each function being one call
// into the codec. The shape comes from the record_of descriptions in the header, so a change of
// the JSON form belongs there. Readers return a Decoded, which the caller has to check before use.
codec::Decoded<std::optional<CodePosition>> CodePosition::deserialize(const json::Value& value) {
    return codec::from_json<std::optional<CodePosition>>(value);
}

codec::Decoded<Comment> Comment::deserialize(const json::Value& value) {
    return codec::from_json<Comment>(value);
}

codec::Decoded<Discussion> Discussion::deserialize(const json::Value& value) {
    return codec::from_json<Discussion>(value);
}

// Gives finished text, where comment_to_value gives a value that can still be placed inside a
// larger one.
std::string write_comments_json(const std::vector<Comment>& comments) {
    return codec::to_json_pretty(comments);
}

std::string write_discussions_json(const std::vector<Discussion>& discussions) {
    return codec::to_json_pretty(discussions);
}

json::Value comment_to_value(const Comment& comment) {
    return codec::to_json(comment);
}

json::Value discussion_to_value(const Discussion& discussion) {
    return codec::to_json(discussion);
}

codec::Decoded<std::vector<Comment>> read_comments(const json::Value& value) {
    return codec::from_json<std::vector<Comment>>(value);
}

codec::Decoded<std::vector<Discussion>> read_discussions(const json::Value& value) {
    return codec::from_json<std::vector<Discussion>>(value);
}

} // namespace tavrel::core

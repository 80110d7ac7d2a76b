// TOON lists of file diffs, comments and discussions, and the forms they are built from.
#include "pipeline/diff_render.hpp"

#include <utility>

#include "pipeline/renderers.hpp"
#include "pipeline/tokens.hpp"
#include "pipeline/toon.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

// Turns file diffs, comments and discussions into JSON values and writes those either as TOON
// lists or as plain JSON text. Both outputs go through the same value builders, so a member added
// or renamed in a builder changes both. Members are appended in a fixed order, and a missing
// optional becomes null rather than being left out, so objects of one type have the same names.
// Discussions reuse the comment and position builders for their nested parts.
json::Value file_diff_value(const core::FileDiff& diff) {
    json::Object o;
    o.reserve(8);
    o.append("file_path", diff.file_path);
    o.append("old_path", json::value_or_null(diff.old_path));
    o.append("new_file", diff.new_file);
    o.append("deleted_file", diff.deleted_file);
    o.append("renamed_file", diff.renamed_file);
    o.append("diff", diff.diff);
    o.append("additions", json::value_or_null(diff.additions));
    o.append("deletions", json::value_or_null(diff.deletions));
    return json::Value(std::move(o));
}

// A missing position gives null, which lets callers append the member without testing for it. The
// same form serves single comments, whole discussions and serialize_code_position.
json::Value code_position_value(const std::optional<core::CodePosition>& position) {
    if (!position)
        return json::Value(nullptr);
    json::Object o;
    o.reserve(4);
    o.append("file_path", position->file_path);
    o.append("line", position->line);
    o.append("line_type", position->line_type);
    o.append("commit_sha", json::value_or_null(position->commit_sha));
    return json::Value(std::move(o));
}

json::Value comment_value(const core::Comment& comment) {
    json::Object o;
    o.reserve(6);
    o.append("id", comment.id);
    o.append("body", comment.body);
    // A comment without an author still has the member, set to null.
    o.append("author", comment.author ? user_value(*comment.author) : json::Value(nullptr));
    o.append("created_at", json::value_or_null(comment.created_at));
    o.append("updated_at", json::value_or_null(comment.updated_at));
    o.append("position", code_position_value(comment.position));
    return json::Value(std::move(o));
}

// The discussion has a position of its own besides those of its comments, and the comments keep
// their given order.
json::Value discussion_value(const core::Discussion& discussion) {
    json::Object o;
    o.reserve(5);
    o.append("id", discussion.id);
    o.append("resolved", discussion.resolved);
    o.append("resolved_by",
             discussion.resolved_by ? user_value(*discussion.resolved_by) : json::Value(nullptr));
    json::Array comments;
    comments.reserve(discussion.comments.size());
    for (const auto& c : discussion.comments)
        comments.push_back(comment_value(c));
    o.append("comments", json::Value(std::move(comments)));
    o.append("position", code_position_value(discussion.position));
    return json::Value(std::move(o));
}

// The encoder writes every JSON value (non-finite numbers as null), so these renderers have no
// failure to report as "TOON encode: ..." in practice; the result type keeps the door open.
core::Result<std::string> encode_file_diff(const std::vector<core::FileDiff>& diffs) {
    // The diffs keep their order, and an empty vector is encoded as an empty array rather than
    // treated as an error.
    json::Array a;
    a.reserve(diffs.size());
    for (const auto& d : diffs)
        a.push_back(file_diff_value(d));
    return encode_toon(json::Value(std::move(a)));
}

core::Result<std::string> render_comments(const std::vector<core::Comment>& comments) {
    json::Array a;
    a.reserve(comments.size());
    for (const auto& c : comments)
        a.push_back(comment_value(c));
    return encode_toon(json::Value(std::move(a)));
}

core::Result<std::string> render_discussions(const std::vector<core::Discussion>& discussions) {
    json::Array a;
    a.reserve(discussions.size());
    for (const auto& d : discussions)
        a.push_back(discussion_value(d));
    return encode_toon(json::Value(std::move(a)));
}

// Estimates the cost of one comment by encoding it alone and counting tokens with the heuristic
// tokenizer. Whatever render_comments writes around or between comments is not included, so a sum
// of these values only approximates the cost of a list.
std::uint64_t measure_comment(const core::Comment& comment) {
    return count_tokens(TokenizerKind::heuristic, encode_toon(comment_value(comment)));
}

// Appends to `out` without clearing it, so the caller can build a larger text around the object.
void write_file_diff_json(const core::FileDiff& diff, std::string& out) {
    json::write_to(out, file_diff_value(diff));
}

void write_comment_json(const core::Comment& comment, std::string& out) {
    json::write_to(out, comment_value(comment));
}

// Adds a member to an object the caller has opened and will close. The value is null when there is
// no position.
void serialize_code_position(const std::optional<core::CodePosition>& position, std::string& out) {
    // A comma is needed only after an earlier member: after "{" none is written, after {"id":1 one
    // is. An empty buffer gets none either.
    if (!out.empty() && out.back() != '{')
        out += ',';
    out += "\"position\":";
    json::write_to(out, code_position_value(position));
}

} // namespace tavrel::pipeline

// File diffs, comments and discussions as TOON lists, their forms, and comment weights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "core/comment.hpp"
#include "core/merge_request.hpp"
#include "core/result.hpp"

namespace tavrel::answer {

// The TOON text of one JSON array of the records' forms, in input order. Fails with
// CoreError::Other "TOON encode: {cause}".
// A list with parts of split patches gives every row a "part" member (null for a whole file).
core::Result<std::string> encode_file_diff(const std::vector<core::FileDiff>& diffs);
// The diffs with each patch longer than `most` bytes split into consecutive parts of at most that
// many, in order, each the file's record with its piece and `part` "k/n" (the file's additions
// and deletions on its first part only). A piece ends after a whole line, before a hunk's "@@"
// once it is half full, and within a line only when the line alone is longer, never inside a
// character; joined in order the pieces are the patch.
[[nodiscard]] std::vector<core::FileDiff> split_long_patches(std::vector<core::FileDiff> diffs,
                                                             std::size_t most);
core::Result<std::string> render_comments(const std::vector<core::Comment>& comments);
core::Result<std::string> render_discussions(const std::vector<core::Discussion>& discussions);

// Heuristic tokens of the comment's TOON form (the single object, not in an array); of its
// compact JSON when that fails; 50 when both fail. Never loads a vocabulary.
[[nodiscard]] std::uint64_t measure_comment(const core::Comment& comment);

// Forms. Building them cannot fail; they return the value itself.
//   diff: file_path, old_path, new_file, deleted_file, renamed_file, diff, additions, deletions
//     (absent ones null, never 0), then part for a part of a split patch.
//   position: file_path, line, line_type, commit_sha (null when absent); no position is null.
//   comment: id, body, author, created_at, updated_at, position.
//   discussion: id, resolved, resolved_by, comments, position.
using core::file_diff_to_value;
[[nodiscard]] codec::json::Value file_diff_value(const core::FileDiff& diff);
[[nodiscard]] codec::json::Value
code_position_value(const std::optional<core::CodePosition>& position);
[[nodiscard]] codec::json::Value comment_value(const core::Comment& comment);
[[nodiscard]] codec::json::Value discussion_value(const core::Discussion& discussion);

// The forms appended to `out` as compact JSON. Writing to memory cannot fail.
void write_file_diff_json(const core::FileDiff& diff, std::string& out);
void write_comment_json(const core::Comment& comment, std::string& out);
// Appends the member `"position":` with the position object or null to a compact JSON object
// being written; a "," goes first unless `out` ends with "{".
void serialize_code_position(const std::optional<core::CodePosition>& position, std::string& out);

} // namespace tavrel::answer

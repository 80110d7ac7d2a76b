// The budgeted lists of issues, merge requests and diffs: their pretty JSON and adaptive
// renderings, their chunk labels and the formatters that page them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answer/budgeted_output.hpp"
#include "answer/format_options.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/merge_request.hpp"
#include "core/result.hpp"

namespace tavrel::answer {

// Pretty JSON arrays (two spaces per level, "[]" when empty).
[[nodiscard]] core::Result<std::string>
write_issues_pretty_json(const std::vector<core::Issue>& issues);
[[nodiscard]] core::Result<std::string>
write_merge_requests_pretty_json(const std::vector<core::MergeRequest>& merge_requests);
[[nodiscard]] core::Result<std::string>
write_diffs_pretty_json(const std::vector<core::FileDiff>& diffs);

// The shape-detected encodings of the pretty JSON (`detect_shape`, then `encode_with_format` with
// the built-in `MckpConfig`): the encoding when it is shorter, else the pretty JSON itself.
[[nodiscard]] core::Result<std::string>
encode_issues_adaptive(const std::vector<core::Issue>& issues);
[[nodiscard]] core::Result<std::string>
encode_merge_requests_adaptive(const std::vector<core::MergeRequest>& merge_requests);
[[nodiscard]] core::Result<std::string>
encode_diffs_adaptive(const std::vector<core::FileDiff>& diffs);

// "[" comment "," comment ... "]" in compact JSON.
void write_json_array(const std::vector<core::Comment>& comments, std::string& out);

// "issues #1-20 (3 closed, 17 open)" / "MRs #1-20 (12 merged, 8 opened)" for the records at
// `positions`: their 1-based runs and their count per exact state text, in byte order. An empty
// chunk is "none".
[[nodiscard]] std::string issue_chunk_label(const std::vector<core::Issue>& issues,
                                            const std::vector<std::uint64_t>& positions);
[[nodiscard]] std::string
merge_request_chunk_label(const std::vector<core::MergeRequest>& merge_requests,
                          const std::vector<std::uint64_t>& positions);

// The directory key a diff chunk label groups a file under ("." for a file at the top).
[[nodiscard]] std::string diff_directory_key(std::string_view file_path);
// "./*, src/* (2 files) — +17/-4" for the files at `positions`; "none" for an empty chunk.
[[nodiscard]] std::string diff_chunk_label(const std::vector<core::FileDiff>& diffs,
                                           const std::vector<std::uint64_t>& positions);

// A list fitted to `options.budget_chars`: whole when it fits, else the first answer holds the
// items the selection kept, with a notice and a page index that names every chunk, and
// `options.chunk` = N (2 or more) returns chunk N of that index on its own.
core::Result<BudgetedOutput> format_issues_budgeted(const FormatOptions& options,
                                                    const std::vector<core::Issue>& issues);
core::Result<BudgetedOutput>
format_merge_requests_budgeted(const FormatOptions& options,
                               std::vector<core::MergeRequest> merge_requests);
// The longest part of a split patch: `options.max_item_chars` bytes, and no more than a quarter
// of the budget's bytes or tokens (but 256 at least).
[[nodiscard]] std::uint64_t diff_part_bytes(const FormatOptions& options);
// When the files do not fit whole, each patch longer than diff_part_bytes is split into parts
// (split_long_patches), each an item of its own.
core::Result<BudgetedOutput> format_diffs_budgeted(const FormatOptions& options,
                                                   std::vector<core::FileDiff> diffs);

} // namespace tavrel::answer

// The merge-request and changed-file records of the code hosts, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/issue.hpp"

namespace tavrel::core {

// Describes a merge request and a changed file in one shape for the code hosts, each with a
// record_of overload that ties its JSON names to its members. The free functions and the static
// deserialize methods convert to and from JSON by way of the codec, so the names given in
// record_of are the ones callers see. User comes from core/issue.hpp and is held by value, which
// is why that header is included and not just named.
struct MergeRequest {
    std::string key;
    std::string title;
    std::optional<std::string> description;
    std::string state;
    std::string source;
    std::string source_branch;
    std::string target_branch;
    std::optional<User> author;
    std::vector<User> assignees;
    std::vector<User> reviewers;
    std::vector<std::string> labels;
    bool draft = false;
    std::optional<std::string> url;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;

    static codec::Decoded<MergeRequest> deserialize(const codec::json::Value& value);

    // Compares all fifteen members, timestamps included, so one merge request taken before and
    // after a change of updated_at is unequal to itself.
    friend bool operator==(const MergeRequest&, const MergeRequest&) = default;
};

// The strings are the JSON names and are separate from the C++ ones: renaming a member leaves the
// JSON as it is, while changing a string changes what is both read and written.
constexpr auto record_of(codec::Tag<MergeRequest>) {
    using M = MergeRequest;
    return codec::record<M>(
        "MergeRequest", codec::field("key", &M::key), codec::field("title", &M::title),
        codec::field("description", &M::description), codec::field("state", &M::state),
        codec::field("source", &M::source), codec::field("source_branch", &M::source_branch),
        codec::field("target_branch", &M::target_branch), codec::field("author", &M::author),
        codec::field("assignees", &M::assignees), codec::field("reviewers", &M::reviewers),
        codec::field("labels", &M::labels), codec::field("draft", &M::draft),
        codec::field("url", &M::url), codec::field("created_at", &M::created_at),
        codec::field("updated_at", &M::updated_at));
}

struct FileDiff {
    std::string file_path;
    std::optional<std::string> old_path;
    // The three flags are independent. Nothing in the struct stops two from being true at once, or
    // ties renamed_file to a present old_path, so whoever fills it must keep them consistent.
    bool new_file = false;
    bool deleted_file = false;
    bool renamed_file = false;
    std::string diff;
    // An absent count is distinct from 0, so code that adds counts up has to decide what an absent
    // one means.
    std::optional<std::uint32_t> additions;
    std::optional<std::uint32_t> deletions;
    // Set on a piece of a file whose patch was too long for one answer and was split across
    // several: which piece it is, "2/7". No provider sets it.
    std::optional<std::string> part = std::nullopt;

    static codec::Decoded<FileDiff> deserialize(const codec::json::Value& value);

    // Includes part, so pieces "1/7" and "2/7" of one file are unequal even where the rest agrees.
    friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

// Lists nine members, of which part alone is marked omit_when_absent: a diff that was not split
// has no "part" member in its JSON, while an absent old_path or count has no such mark.
constexpr auto record_of(codec::Tag<FileDiff>) {
    using F = FileDiff;
    return codec::record<F>(
        "FileDiff", codec::field("file_path", &F::file_path),
        codec::field("old_path", &F::old_path), codec::field("new_file", &F::new_file),
        codec::field("deleted_file", &F::deleted_file),
        codec::field("renamed_file", &F::renamed_file), codec::field("diff", &F::diff),
        codec::field("additions", &F::additions), codec::field("deletions", &F::deletions),
        codec::field("part", &F::part).omit_when_absent());
}

// Text forms of lists: pretty-printed, every member always written.
std::string write_merge_requests_json(const std::vector<MergeRequest>& merge_requests);
std::string write_file_diffs_json(const std::vector<FileDiff>& diffs);
// Value form: an ordered object of all fifteen members.
codec::json::Value merge_request_to_value(const MergeRequest& merge_request);
// The object has eight members for a whole file and a ninth, "part", for a piece of a split one.
codec::json::Value file_diff_to_value(const FileDiff& diff);
codec::Decoded<std::vector<MergeRequest>> read_merge_requests(const codec::json::Value& value);
codec::Decoded<std::vector<FileDiff>> read_file_diffs(const codec::json::Value& value);

} // namespace tavrel::core

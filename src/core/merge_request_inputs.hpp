// What the merge-request operations of the providers take: the list filter, the write inputs and
// the comment input, and the release record of the release listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/text_list.hpp"
#include "core/comment.hpp"

namespace tavrel::core {

// Every field absent sets no constraint.
struct MergeRequestFilter {
    // "open", "closed", "merged", "all" and the like.
    std::optional<std::string> state;
    std::optional<std::string> source_branch;
    std::optional<std::string> target_branch;
    std::optional<std::string> author;
    std::optional<codec::TextList> labels;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_order;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;

    friend bool operator==(const MergeRequestFilter&, const MergeRequestFilter&) = default;
};

struct CreateMergeRequestInput {
    std::string title;
    std::optional<std::string> description;
    std::string source_branch;
    std::string target_branch;
    bool draft = false;
    codec::TextList labels;
    codec::TextList reviewers;

    friend bool operator==(const CreateMergeRequestInput&,
                           const CreateMergeRequestInput&) = default;
};

// An absent field is left unchanged.
struct UpdateMergeRequestInput {
    std::optional<std::string> title;
    std::optional<std::string> description;
    // Such as "closed" or "open".
    std::optional<std::string> state;
    // Replaces the labels.
    std::optional<codec::TextList> labels;
    std::optional<bool> draft;

    friend bool operator==(const UpdateMergeRequestInput&,
                           const UpdateMergeRequestInput&) = default;
};

struct CreateCommentInput {
    std::string body;
    // Where in the diff an inline comment goes; absent for a general comment.
    std::optional<CodePosition> position;
    // The discussion this comment replies to.
    std::optional<std::string> discussion_id;

    friend bool operator==(const CreateCommentInput&, const CreateCommentInput&) = default;
};

// One release of the repository. No client lists releases yet; the record is what a listing
// would need to name and link each one.
struct RepositoryRelease {
    std::string tag;
    std::string name;
    std::optional<std::string> url;

    friend bool operator==(const RepositoryRelease&, const RepositoryRelease&) = default;
};

} // namespace tavrel::core

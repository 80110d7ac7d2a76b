// Jira's workflow: moving an issue to a wanted status through the transitions Jira offers for it,
// the loose state words ("done", "in progress") as status categories, and the project's statuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "core/async.hpp"
#include "providers/jira/records.hpp"

namespace tavrel::providers::jira {

class JiraClient;

// One status the project uses, as its statuses resource lists it per issue type.
struct JiraProjectStatus {
    std::string name;
    std::optional<std::string> id;
    std::optional<JiraStatusCategory> status_category;
};

constexpr auto record_of(codec::Tag<JiraProjectStatus>) {
    using S = JiraProjectStatus;
    return codec::record<S>("JiraProjectStatus", codec::field("name", &S::name),
                            codec::field("id", &S::id).defaulted().id_text(),
                            codec::field("statusCategory", &S::status_category).defaulted());
}

// The category key of a state word, lower-cased first: "new" (new, open, todo, to do, reopen,
// reopened), "indeterminate" (in_progress, in progress, in-progress) or "done" (done, closed,
// resolved, canceled, cancelled); none for any other text. Nothing is trimmed.
[[nodiscard]] std::optional<std::string> status_category_for(std::string_view word);

// The statuses of the client's project over all its issue types, each name once (compared
// lower-cased; the first occurrence wins), in the order they first appear.
[[nodiscard]] core::AsyncResult<std::vector<JiraProjectStatus>>
project_statuses(const JiraClient& client);

// A transition of an issue chosen for a move: its id, the name of the status it leads to, and
// the word the move was asked by.
struct ChosenTransition {
    std::string id;
    std::string to;
    std::string asked;
};

// The transition of `key` (no "jira#") that leads to `target`, read and chosen without anything
// written: a transition whose target status, else whose own name, equals it in ASCII case; else
// one into the project's first status of the word's category that a transition reaches; else any
// transition into that category. InvalidData "No transition to status '{}' found for issue {}.
// Available: {}" when none fits.
[[nodiscard]] core::AsyncResult<ChosenTransition>
choose_transition_of(const JiraClient& client, std::string key, std::string target);

// Takes the chosen transition of `key`; answers the name of the status it leads to.
[[nodiscard]] core::AsyncResult<std::string>
take_transition(const JiraClient& client, std::string key, ChosenTransition chosen);

// The transition chosen, then taken: the move of `key` to `target` alone.
[[nodiscard]] core::AsyncResult<std::string> transition_issue(const JiraClient& client,
                                                              std::string key, std::string target);

} // namespace tavrel::providers::jira

// Status transitions and the project's statuses.
#include "providers/jira/workflow.hpp"

#include <unordered_set>
#include <utility>

#include "codec/ascii.hpp"
#include "core/issue_inputs.hpp"
#include "log/log.hpp"
#include "platform/unicode.hpp"
#include "providers/jira/client.hpp"
#include "providers/jira/log_target.hpp"

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

// `name` is the transition's own label and `to` the status it leads to. The two may differ, as
// with "Start work" leading to "In Progress", so a wanted word is compared with each separately.
struct JiraTransition {
    std::string id;
    std::string name;
    JiraStatus to;
};

constexpr auto record_of(codec::Tag<JiraTransition>) {
    using T = JiraTransition;
    return codec::record<T>("JiraTransition", codec::field("id", &T::id).id_text(),
                            codec::field("name", &T::name), codec::field("to", &T::to));
}

struct JiraTransitionsResponse {
    std::vector<JiraTransition> transitions;
};

constexpr auto record_of(codec::Tag<JiraTransitionsResponse>) {
    return codec::record<JiraTransitionsResponse>(
        "JiraTransitionsResponse",
        codec::field("transitions", &JiraTransitionsResponse::transitions));
}

// One entry of the statuses reply, which groups statuses by issue type. The same status can
// therefore recur across entries; project_statuses flattens them and drops the repeats.
struct JiraIssueTypeStatuses {
    std::optional<std::string> name;
    std::vector<JiraProjectStatus> statuses;
};

constexpr auto record_of(codec::Tag<JiraIssueTypeStatuses>) {
    using T = JiraIssueTypeStatuses;
    return codec::record<T>("JiraIssueTypeStatuses", codec::field("name", &T::name).defaulted(),
                            codec::field("statuses", &T::statuses).defaulted());
}

// Null when the status carries no category. The pointer looks into `status` and is good just as
// long as that object stays alive and unchanged.
const std::string* category_of(const JiraStatus& status) {
    return status.status_category ? &status.status_category->key : nullptr;
}

// As a debug view lists texts: ["In Review [indeterminate]", "Done [done]"].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        // Anything beyond the opening bracket means an item was already written, so a comma is
        // due; an empty list comes out as "[]".
        if (out.size() > 1)
            out += ", ";
        out += log::debug_quoted(item);
    }
    return out + "]";
}

// Matches the status led to, not the transition's own name, and takes the first match in the order
// given. The result points into `transitions`, which must outlive it; null means no match.
const JiraTransition* first_into(const std::vector<JiraTransition>& transitions,
                                 std::string_view status) {
    for (const auto& t : transitions) {
        if (codec::ascii::iequals(t.to.name, status))
            return &t;
    }
    return nullptr;
}

// The last resort, after both name comparisons in choose_transition_of have failed. If the project
// lists Closed then Resolved, both "done", and Jira offers Resolved before Closed, the word "done"
// picks Closed. Without a category there is nothing to match, so the answer is null.
const JiraTransition* choose_transition(const std::vector<JiraTransition>& transitions,
                                        const std::vector<JiraProjectStatus>& statuses,
                                        const std::string& target,
                                        const std::optional<std::string>& category) {
    if (!category)
        return nullptr;
    if (!statuses.empty()) {
        std::vector<std::string> names;
        for (const auto& s : statuses) {
            if (s.status_category && s.status_category->key == *category)
                names.push_back(s.name);
        }
        log::debug(k_log_target, "Resolved category to project statuses",
                   {{"target", target}, {"category", *category}, {"statuses", quoted_list(names)}});
        // The project's order decides, not the order Jira lists the transitions in.
        for (const auto& name : names) {
            if (const auto* t = first_into(transitions, name))
                return t;
        }
    }
    // Reached when the project's statuses are empty or could not be read, or when no transition
    // leads to a listed one of this category. The category given with each transition's target
    // then decides, in Jira's order.
    for (const auto& t : transitions) {
        const std::string* key = category_of(t.to);
        if (key != nullptr && *key == *category)
            return &t;
    }
    return nullptr;
}

// Serves both the GET that lists the transitions and the POST that takes one. The key is encoded
// as a single path segment, so a slash in it cannot add a level to the path.
std::string transitions_url(const JiraClient& client, std::string_view key) {
    return client.api_base() + "/issue/" + frame::percent_encode_segment(key) + "/transitions";
}

} // namespace

// The answers are compared exactly, case included, with the category keys in Jira's replies, so
// their spelling must stay as Jira has it. A word with no category can still match a status or
// transition by name.
std::optional<std::string> status_category_for(std::string_view word) {
    const std::string w = platform::to_lower(word);
    if (w == "new" || w == "open" || w == "todo" || w == "to do" || w == "reopen" ||
        w == "reopened")
        return "new";
    if (w == "in_progress" || w == "in progress" || w == "in-progress")
        return "indeterminate";
    if (w == "done" || w == "closed" || w == "resolved" || w == "canceled" || w == "cancelled")
        return "done";
    return std::nullopt;
}

core::AsyncResult<std::vector<JiraProjectStatus>> project_statuses(const JiraClient& client) {
    std::string url = client.api_base() + "/project/" +
                      frame::percent_encode_segment(client.project_key()) + "/statuses";
    auto types = co_await client.get<std::vector<JiraIssueTypeStatuses>>(std::move(url));
    if (!types)
        co_return core::fail(std::move(types).error());
    std::vector<JiraProjectStatus> merged;
    std::unordered_set<std::string> names;
    for (auto& type : *types) {
        for (auto& status : type.statuses) {
            // The name is read for the set before the status is moved out. If one type lists "To
            // Do" and "Done" and the next "to do" and "Review", the result is To Do, Done, Review,
            // with the id and category of the first "To Do".
            if (names.insert(platform::to_lower(status.name)).second)
                merged.push_back(std::move(status));
        }
    }
    log::debug(k_log_target, "Fetched project statuses",
               {{"project", client.project_key()}, {"count", std::to_string(merged.size())}});
    co_return merged;
}

// The tests run from most to least specific, and each runs only if those before it found nothing.
// A project status request is thus spent just on words that match no name.
core::AsyncResult<ChosenTransition> choose_transition_of(const JiraClient& client, std::string key,
                                                         std::string target) {
    auto offered = co_await client.get<JiraTransitionsResponse>(transitions_url(client, key));
    if (!offered)
        co_return core::fail(std::move(offered).error());
    // `chosen` will point into this list, which `offered` keeps alive in the coroutine across the
    // later await.
    const auto& transitions = offered->transitions;

    const JiraTransition* chosen = first_into(transitions, target);
    if (chosen == nullptr) {
        // A status match wins over a transition's name: if "Done" is the name of one transition
        // and the status another leads to, the second is taken.
        for (const auto& t : transitions) {
            if (codec::ascii::iequals(t.name, target)) {
                chosen = &t;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        // Without the project's statuses the category alone still finds a transition.
        auto statuses = co_await project_statuses(client);
        // Stands in for the statuses when fetching them failed; that failure is not reported.
        // `chosen` points into `transitions`, so it stays good after both lists are gone.
        const std::vector<JiraProjectStatus> none;
        chosen = choose_transition(transitions, statuses ? *statuses : none, target,
                                   status_category_for(target));
    }
    if (chosen == nullptr) {
        std::vector<std::string> available;
        for (const auto& t : transitions) {
            const std::string* category = category_of(t.to);
            // The message lists the statuses that can be reached, not the names of the
            // transitions, with "?" where a status has no category.
            available.push_back(t.to.name + " [" + (category ? *category : std::string("?")) + "]");
        }
        co_return core::fail(core::CoreError::invalid_data(
            "No transition to status '" + target + "' found for issue " + key +
            ". Available: " + quoted_list(available)));
    }
    co_return ChosenTransition{chosen->id, chosen->to.name, std::move(target)};
}

// Sends the id picked earlier, so the issue must still offer that transition. The answer is the
// status name noted when it was chosen, not one read back; a caller who needs proof of the move
// must fetch the issue, as update_issue does.
core::AsyncResult<std::string> take_transition(const JiraClient& client, std::string key,
                                               ChosenTransition chosen) {
    log::debug(k_log_target, "Transitioning issue",
               {{"issue", key}, {"transition_id", chosen.id}, {"target", chosen.asked}});
    http::Request request = client.json_request("POST", transitions_url(client, key));
    request.body = json::write(json::Object{{"transition", json::Object{{"id", chosen.id}}}});
    auto response = co_await client.send_quietly(std::move(request));
    if (!response)
        co_return core::fail(std::move(response).error());
    // An HTTP refusal arrives here as a reply, not as an error of the send, so the status has to
    // be checked. The body of a success is ignored.
    if (response->status < 200 || response->status > 299)
        co_return core::fail(status_error(*response));
    co_return std::move(chosen.to);
}

core::AsyncResult<std::string> transition_issue(const JiraClient& client, std::string key,
                                                std::string target) {
    // The key is copied here because the second step needs it again. If choosing fails, nothing
    // has been sent that changes the issue.
    auto chosen = co_await choose_transition_of(client, key, std::move(target));
    if (!chosen)
        co_return core::fail(std::move(chosen).error());
    co_return co_await take_transition(client, std::move(key), std::move(*chosen));
}

core::AsyncResult<core::ProviderResult<core::IssueStatus>> JiraClient::get_statuses() const {
    auto statuses = co_await project_statuses(*this);
    if (!statuses)
        co_return core::fail(std::move(statuses).error());
    core::ProviderResult<core::IssueStatus> out;
    std::uint32_t order = 0;
    for (auto& status : *statuses) {
        core::IssueStatus mapped;
        // A status without an id is identified by its name, which project_statuses has already
        // made unique apart from case.
        mapped.id = status.id.value_or(status.name);
        mapped.name = status.name;
        if (!status.status_category) {
            mapped.category = "custom";
        } else {
            const std::string& key = status.status_category->key;
            // Turns Jira's keys into the shared words: "new" becomes "open" and "indeterminate"
            // becomes "in_progress", while other keys, "done" among them, pass unchanged. A status
            // with no category was given "custom" above.
            mapped.category = key == "new" ? "open" : key == "indeterminate" ? "in_progress" : key;
        }
        // Numbers from 0 in the order of first appearance across the issue types, as the merged
        // list has it.
        mapped.order = order++;
        out.items.push_back(std::move(mapped));
    }
    co_return out;
}

} // namespace tavrel::providers::jira

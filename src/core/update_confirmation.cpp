// The comparison of an update's asked changes with the record read back, and its words.
#include "core/update_confirmation.hpp"

#include <algorithm>
#include <set>

#include "codec/ascii.hpp"
#include "log/log.hpp"

namespace tavrel::core {

namespace {

// Compares what an update asked for with the issue read back, and puts each difference into a
// phrase of the form "title is A, not B". Both checks end in missed_changes, which judges title,
// labels and assignees itself but takes the state's phrase ready made. unapplied_issue_changes
// supplies that phrase only when both states are open or closed words, while unapplied_status_move
// supplies it whenever the status shown differs from the one moved to. A field the update leaves
// unset is not compared.
template <class Names> std::set<std::string> folded(const Names& names) {
    std::set<std::string> out;
    for (const auto& name : names)
        out.insert(codec::ascii::to_lower(name));
    return out;
}

std::string quoted(std::string_view text) {
    return log::debug_quoted(text);
}

bool names(const User& user, std::string_view name) {
    const auto same = [name](std::string_view text) { return codec::ascii::iequals(text, name); };
    return same(user.id) || same(user.username) || (user.name && same(*user.name)) ||
           (user.email && same(*user.email));
}

// Checks both directions: an assignee nobody asked for fails `named`, an asked name without an
// assignee fails `found`. Sizes are not compared, because one user may be asked for twice, say by
// id and by e-mail. An empty `asked` matches only an empty result.
bool same_assignees(const codec::TextList& asked, const std::vector<User>& result) {
    const auto named = [&asked](const User& user) {
        return std::ranges::any_of(asked, [&](std::string_view name) { return names(user, name); });
    };
    const auto found = [&result](std::string_view name) {
        return std::ranges::any_of(result, [&](const User& user) { return names(user, name); });
    };
    return std::ranges::all_of(result, named) && std::ranges::all_of(asked, found);
}

// The id stands in for an empty username, so that every assignee can be recognised in the message.
std::vector<std::string> usernames(const std::vector<User>& users) {
    std::vector<std::string> out;
    out.reserve(users.size());
    for (const auto& user : users)
        out.push_back(user.username.empty() ? user.id : user.username);
    return out;
}

std::string state_missed(std::string_view shown, std::string_view wanted) {
    return "state is " + quoted(shown) + ", not " + quoted(wanted);
}

// The changes missed in the order the tools list them, the state's judged by the caller.
std::vector<std::string> missed_changes(const UpdateIssueInput& asked, const Issue& result,
                                        std::optional<std::string> state) {
    std::vector<std::string> out;
    // Trimming serves the comparison only; the message quotes both titles as they are.
    if (asked.title && trimmed_text(*asked.title) != trimmed_text(result.title))
        out.push_back("title is " + quoted(result.title) + ", not " + quoted(*asked.title));
    if (state)
        out.push_back(std::move(*state));
    if (asked.labels && !same_labels(*asked.labels, result.labels))
        out.push_back("labels are " + quoted_list(result.labels) + ", not " +
                      quoted_list(*asked.labels));
    if (asked.assignees && !same_assignees(*asked.assignees, result.assignees))
        out.push_back("assignees are " + quoted_list(usernames(result.assignees)) + ", not " +
                      quoted_list(*asked.assignees));
    return out;
}

} // namespace

// Only the view shrinks until the final copy. The empty test must come first in each loop, since a
// text of blanks alone runs out and front() or back() of an empty view is undefined.
std::string trimmed_text(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::string comparable_text(const std::optional<std::string>& text) {
    std::string out;
    // Dropping each CR turns "a\r\nb" into "a\nb".
    for (char c : text.value_or(std::string())) {
        if (c != '\r')
            out += c;
    }
    return trimmed_text(out);
}

// Comparing sets is what ignores order and repetition: ["Bug", "bug"] and ["BUG"] both fold to
// {"bug"}.
bool same_labels(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return folded(a) == folded(b);
}

bool same_labels(const codec::TextList& a, const std::vector<std::string>& b) {
    return folded(a) == folded(b);
}

namespace {

template <class Names> std::string quoted_names(const Names& names) {
    std::string out = "[";
    for (std::string_view name : names) {
        // The opening bracket alone makes the size 1, so the first name gets no comma before it.
        if (out.size() > 1)
            out += ", ";
        out += quoted(name);
    }
    return out + "]";
}

} // namespace

std::string quoted_list(const std::vector<std::string>& names) {
    return quoted_names(names);
}

std::string quoted_list(const codec::TextList& names) {
    return quoted_names(names);
}

std::optional<OpenState> open_state_of(std::string_view word) {
    for (std::string_view open : {"open", "opened", "reopen"}) {
        if (codec::ascii::iequals(word, open))
            return OpenState::Open;
    }
    for (std::string_view closed : {"close", "closed"}) {
        if (codec::ascii::iequals(word, closed))
            return OpenState::Closed;
    }
    return std::nullopt;
}

std::vector<std::string> unapplied_issue_changes(const UpdateIssueInput& asked,
                                                 const Issue& result) {
    std::optional<std::string> state;
    if (asked.state) {
        const auto wanted = open_state_of(*asked.state);
        const auto now = open_state_of(result.state);
        // Asked "closed" and shown "open" is a miss; "opened" against "open" is none, as both map
        // to Open. Asked "In Review" maps to nothing, so the state goes unjudged here.
        if (wanted && now && *wanted != *now)
            state = state_missed(result.state, *asked.state);
    }
    return missed_changes(asked, result, std::move(state));
}

std::optional<CoreError> unapplied_status_move(std::string_view key, const UpdateIssueInput& asked,
                                               const Issue& result, std::string_view moved_to,
                                               std::string_view shown) {
    // A matching status ends the check at once: title, labels and assignees are looked at only
    // when the status was missed.
    if (codec::ascii::iequals(shown, moved_to))
        return std::nullopt;
    // The state phrase is always given here, so the list of missed changes is never empty.
    return unapplied_changes_error(key, "",
                                   missed_changes(asked, result, state_missed(shown, moved_to)));
}

// Expects at least one missed change; with none the text would stop after the colon.
std::string unapplied_changes_text(std::string_view key, std::string_view where,
                                   const std::vector<std::string>& missed) {
    std::string text = "Not every change to " + std::string(key) + " took effect";
    if (!where.empty())
        text += " on " + std::string(where);
    text += ": ";
    for (std::size_t i = 0; i < missed.size(); ++i)
        text += (i == 0 ? "" : "; ") + missed[i];
    return text;
}

CoreError unapplied_changes_error(std::string_view key, std::string_view where,
                                  const std::vector<std::string>& missed) {
    return CoreError::other(unapplied_changes_text(key, where, missed));
}

} // namespace tavrel::core

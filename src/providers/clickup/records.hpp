// ClickUp's wire records (tasks and what hangs from them, list statuses, comments) and their
// mapping onto the shared issue, user and comment records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/record.hpp"
#include "core/issue.hpp"

namespace tavrel::providers::clickup {

// Read by exact member names: unknown members are skipped, a repeated known member, a missing
// required one or one of the wrong type fails the whole answer.

struct ClickUpStatus {
    std::string status;
    std::optional<std::string> type;
};

constexpr auto record_of(codec::Tag<ClickUpStatus>) {
    using S = ClickUpStatus;
    return codec::record<S>("ClickUpStatus", codec::field("status", &S::status),
                            codec::field("type", &S::type));
}

struct ClickUpPriority {
    std::string id;
    std::string priority;
    std::optional<std::string> color;
};

constexpr auto record_of(codec::Tag<ClickUpPriority>) {
    using P = ClickUpPriority;
    return codec::record<P>("ClickUpPriority", codec::field("id", &P::id).id_text(),
                            codec::field("priority", &P::priority),
                            codec::field("color", &P::color));
}

struct ClickUpTag {
    std::string name;
};

constexpr auto record_of(codec::Tag<ClickUpTag>) {
    return codec::record<ClickUpTag>("ClickUpTag", codec::field("name", &ClickUpTag::name));
}

struct ClickUpUser {
    std::uint64_t id = 0;
    std::string username;
    std::optional<std::string> email;
    std::optional<std::string> profile_picture;
};

constexpr auto record_of(codec::Tag<ClickUpUser>) {
    using U = ClickUpUser;
    return codec::record<U>(
        "ClickUpUser", codec::field("id", &U::id), codec::field("username", &U::username),
        codec::field("email", &U::email), codec::field("profilePicture", &U::profile_picture));
}

struct ClickUpLinkedTask {
    std::string task_id;
    std::string link_id;
    std::optional<std::string> link_type;
};

constexpr auto record_of(codec::Tag<ClickUpLinkedTask>) {
    using L = ClickUpLinkedTask;
    return codec::record<L>("ClickUpLinkedTask", codec::field("task_id", &L::task_id).id_text(),
                            codec::field("link_id", &L::link_id).id_text(),
                            codec::field("link_type", &L::link_type));
}

struct ClickUpAttachment {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> url;
    // A number or a text of digits, as ClickUp happens to send it.
    std::optional<codec::json::Value> size;
    std::optional<std::string> extension;
    std::optional<std::string> mimetype;
    std::optional<std::string> date;
    std::optional<ClickUpUser> user;
};

constexpr auto record_of(codec::Tag<ClickUpAttachment>) {
    using A = ClickUpAttachment;
    return codec::record<A>(
        "ClickUpAttachment", codec::field("id", &A::id).id_text(), codec::field("title", &A::title),
        codec::field("url", &A::url), codec::field("size", &A::size),
        codec::field("extension", &A::extension), codec::field("mimetype", &A::mimetype),
        codec::field("date", &A::date), codec::field("user", &A::user));
}

// `subtasks`, `dependencies` and `linked_tasks` absent (or null) differ from present and empty;
// `tags`, `assignees` and `attachments` may be missing but not null.
struct ClickUpTask {
    std::string id;
    std::optional<std::string> custom_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> text_content;
    ClickUpStatus status;
    std::optional<ClickUpPriority> priority;
    std::vector<ClickUpTag> tags;
    std::vector<ClickUpUser> assignees;
    std::optional<ClickUpUser> creator;
    std::string url;
    // Epoch milliseconds in decimal digits.
    std::optional<std::string> date_created;
    std::optional<std::string> date_updated;
    // The parent's native id, for a subtask.
    std::optional<std::string> parent;
    std::optional<std::vector<ClickUpTask>> subtasks;
    // Kept untyped: readers pick `task_id`, `depends_on`, `dependency_of` and `type` by name.
    std::optional<std::vector<codec::json::Value>> dependencies;
    std::optional<std::vector<ClickUpLinkedTask>> linked_tasks;
    std::vector<ClickUpAttachment> attachments;
};

constexpr auto record_of(codec::Tag<ClickUpTask>) {
    using T = ClickUpTask;
    return codec::record<T>(
        "ClickUpTask", codec::field("id", &T::id).id_text(),
        codec::field("custom_id", &T::custom_id).id_text(), codec::field("name", &T::name),
        codec::field("description", &T::description),
        codec::field("text_content", &T::text_content), codec::field("status", &T::status),
        codec::field("priority", &T::priority), codec::field("tags", &T::tags).defaulted(),
        codec::field("assignees", &T::assignees).defaulted(), codec::field("creator", &T::creator),
        codec::field("url", &T::url), codec::field("date_created", &T::date_created),
        codec::field("date_updated", &T::date_updated),
        codec::field("parent", &T::parent).id_text(), codec::field("subtasks", &T::subtasks),
        codec::field("dependencies", &T::dependencies),
        codec::field("linked_tasks", &T::linked_tasks),
        codec::field("attachments", &T::attachments).defaulted());
}

struct ClickUpTaskList {
    std::vector<ClickUpTask> tasks;
    // Whether this page is the list's last; older replies leave it out.
    std::optional<bool> last_page;
};

constexpr auto record_of(codec::Tag<ClickUpTaskList>) {
    return codec::record<ClickUpTaskList>("ClickUpTaskList",
                                          codec::field("tasks", &ClickUpTaskList::tasks),
                                          codec::field("last_page", &ClickUpTaskList::last_page));
}

// One workflow status of a list.
struct ClickUpListStatus {
    std::string status;
    std::optional<std::string> type;
    std::optional<std::string> color;
    std::optional<std::uint32_t> orderindex;
};

constexpr auto record_of(codec::Tag<ClickUpListStatus>) {
    using S = ClickUpListStatus;
    return codec::record<S>("ClickUpListStatus", codec::field("status", &S::status),
                            codec::field("type", &S::type), codec::field("color", &S::color),
                            codec::field("orderindex", &S::orderindex));
}

// The part of a list record that is read.
struct ClickUpListInfo {
    std::vector<ClickUpListStatus> statuses;
};

constexpr auto record_of(codec::Tag<ClickUpListInfo>) {
    return codec::record<ClickUpListInfo>("ClickUpListInfo",
                                          codec::field("statuses", &ClickUpListInfo::statuses));
}

// Any JSON value as text: a string as it is, anything else (numbers included) as its compact
// JSON text. ClickUp sends ids and times as numbers in some answers and as strings in others, and
// a comment that was posted is not lost over the form of its id.
struct JsonAsText {
    template <class Src> static codec::Decoded<std::string> read(const Src& src) {
        return text_of(src.to_json());
    }
    static codec::json::Value write(const std::string& value) { return value; }
    static std::string text_of(const codec::json::Value& value);
};

// The same for an optional member: null reads as none.
struct OptionalJsonAsText {
    template <class Src> static codec::Decoded<std::optional<std::string>> read(const Src& src) {
        auto value = src.to_json();
        if (value.is_null())
            return std::optional<std::string>();
        return std::optional<std::string>(JsonAsText::text_of(value));
    }
    static codec::json::Value write(const std::optional<std::string>& value) {
        return value ? codec::json::Value(*value) : codec::json::Value();
    }
};

// The answer to a new comment: only its id and creation time are read.
struct CreateCommentResponse {
    std::string id;
    std::optional<std::string> date;
};

constexpr auto record_of(codec::Tag<CreateCommentResponse>) {
    using C = CreateCommentResponse;
    return codec::record<C>("CreateCommentResponse", codec::field("id", &C::id).with<JsonAsText>(),
                            codec::field("date", &C::date).with<OptionalJsonAsText>());
}

struct ClickUpComment {
    std::string id;
    std::string comment_text;
    std::optional<ClickUpUser> user;
    std::optional<std::string> date;
};

constexpr auto record_of(codec::Tag<ClickUpComment>) {
    using C = ClickUpComment;
    return codec::record<C>("ClickUpComment", codec::field("id", &C::id).id_text(),
                            codec::field("comment_text", &C::comment_text),
                            codec::field("user", &C::user), codec::field("date", &C::date));
}

struct ClickUpCommentList {
    std::vector<ClickUpComment> comments;
};

constexpr auto record_of(codec::Tag<ClickUpCommentList>) {
    return codec::record<ClickUpCommentList>(
        "ClickUpCommentList", codec::field("comments", &ClickUpCommentList::comments));
}

// Epoch milliseconds (an optional sign, then decimal digits, within 64 bits) as
// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the milliseconds dropped; none for any other text.
[[nodiscard]] std::optional<std::string> clickup_millis_to_timestamp(std::string_view millis);

[[nodiscard]] std::optional<core::User> clickup_map_user(const std::optional<ClickUpUser>& user);
[[nodiscard]] core::User clickup_map_user(const ClickUpUser& user);

// The task as an Issue: keyed by its custom id when it has one, else "CU-" and its id.
[[nodiscard]] core::Issue clickup_map_task(const ClickUpTask& task);

// An issue that stands for a task that was not read: only its key, "CU-" and the id.
[[nodiscard]] core::Issue clickup_placeholder_issue(std::string_view task_id);

// "backlog", "todo", "in_progress", "done" or "cancelled": the status type first ("done" and
// "closed"), then words in the lower-cased name, then the type again ("open" is todo).
[[nodiscard]] std::string_view clickup_status_category(const ClickUpListStatus& status);

// The priority ClickUp numbers: "urgent" 1, "high" 2, "normal" 3, "low" 4 (exact texts).
[[nodiscard]] std::optional<std::uint32_t> clickup_priority_number(std::string_view priority);

} // namespace tavrel::providers::clickup

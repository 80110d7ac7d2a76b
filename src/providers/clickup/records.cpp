// The mapping of ClickUp's tasks, users and times onto the shared records, and the categories of
// a list's statuses.
#include "providers/clickup/records.hpp"

#include <array>
#include <charconv>
#include <cstdio>

#include "platform/unicode.hpp"

namespace tavrel::providers::clickup {

namespace json = codec::json;

// Converts ClickUp's wire records into the shared issue and user records, and sorts list statuses
// and priorities into fixed words and numbers. A task is mapped in one pass that draws on the
// helpers for priority, users and times, and calls itself for nested subtasks. The functions keep
// no state and make no requests. Times or priority words that cannot be read become an empty
// optional, not an error, so one odd value does not cost the whole task.
std::string JsonAsText::text_of(const json::Value& value) {
    if (value.is_string())
        return value.as_string();
    return json::write(value);
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (eras of 400 years from 0000-03-01).
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Years are counted from 1 March, which puts the leap day at the year's end. Day 0 becomes 719468:
// era 4, day 135080 of the era, year 369 of it, day 306 of that year, which comes out as 1 January
// 1970.
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down: day -1
    // belongs to era -1, not era 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(days - era * 146097);
    // The corrections take out the leap days before dividing by 365, which gives a year of the era
    // from 0 to 399.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so January is 10 and February 11.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they get one year added.
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// The whole text must be a number: empty text, a lone sign, spaces or a value outside 64 bits give
// none.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars takes no leading plus, so the sign is cut off here and only a minus is put
    // back.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Read with the sign so that the most negative value still fits.
    std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    auto [end, error] =
        std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (error != std::errc() || end != signed_text.data() + signed_text.size())
        return std::nullopt;
    return value;
}

// The id decides when it is "1" to "4", with "1" giving "urgent"; otherwise the label is used,
// lower-cased.
std::optional<std::string> priority_name(const std::optional<ClickUpPriority>& priority) {
    if (!priority)
        return std::nullopt;
    static constexpr std::array<std::string_view, 4> k_names{"urgent", "high", "normal", "low"};
    const std::string& id = priority->id;
    if (id.size() == 1 && id[0] >= '1' && id[0] <= '4')
        return std::string(k_names[static_cast<std::size_t>(id[0] - '1')]);
    return platform::to_lower(priority->priority);
}

// Matches anywhere inside the text, not whole words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto word : words) {
        if (text.find(word) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string> clickup_millis_to_timestamp(std::string_view millis) {
    auto value = signed_decimal(millis);
    if (!value)
        return std::nullopt;
    constexpr std::int64_t k_millis_per_day = 86'400'000;
    // Both divisions truncate toward zero, so times before 1970 can leave a negative second. For
    // "-1000", day 0 and second -1 become day -1 and second 86399, which prints as 23:59:59 on 31
    // December 1969.
    std::int64_t days = *value / k_millis_per_day;
    std::int64_t second_of_day = *value / 1000 - days * 86'400;
    if (second_of_day < 0) {
        second_of_day += 86'400;
        days -= 1;
    }
    const CivilDate date = civil_from_days(days);
    std::array<char, 64> buffer{};
    const auto hours = static_cast<int>(second_of_day / 3600);
    const auto minutes = static_cast<int>(second_of_day % 3600 / 60);
    const auto seconds = static_cast<int>(second_of_day % 60);
    // The sign is printed apart from the digits, so that a negative year still gets four of them.
    const char* sign = date.year < 0 ? "-" : "";
    const long long year = date.year < 0 ? -date.year : date.year;
    std::snprintf(buffer.data(), buffer.size(), "%s%04lld-%02u-%02uT%02d:%02d:%02dZ", sign, year,
                  date.month, date.day, hours, minutes, seconds);
    return std::string(buffer.data());
}

core::User clickup_map_user(const ClickUpUser& user) {
    core::User out;
    out.id = std::to_string(user.id);
    out.username = user.username;
    out.name = user.username;
    out.email = user.email;
    out.avatar_url = user.profile_picture;
    return out;
}

std::optional<core::User> clickup_map_user(const std::optional<ClickUpUser>& user) {
    if (!user)
        return std::nullopt;
    return clickup_map_user(*user);
}

// Subtasks are mapped by the same rules at every depth.
core::Issue clickup_map_task(const ClickUpTask& task) {
    core::Issue out;
    out.key = task.custom_id ? *task.custom_id : "CU-" + task.id;
    out.title = task.name;
    // The plain text wins whenever it is present, even if empty.
    out.description = task.text_content ? task.text_content : task.description;
    // Only the type "closed" closes an issue; a status of type "done" stays "open" here, although
    // clickup_status_category files it under "done".
    out.state = task.status.type == "closed" ? "closed" : "open";
    out.source = "clickup";
    out.priority = priority_name(task.priority);
    out.labels.reserve(task.tags.size());
    for (const auto& tag : task.tags)
        out.labels.push_back(tag.name);
    out.author = clickup_map_user(task.creator);
    out.assignees.reserve(task.assignees.size());
    for (const auto& assignee : task.assignees)
        out.assignees.push_back(clickup_map_user(assignee));
    out.url = task.url;
    if (task.date_created)
        out.created_at = clickup_millis_to_timestamp(*task.date_created);
    if (task.date_updated)
        out.updated_at = clickup_millis_to_timestamp(*task.date_updated);
    // Without attachments the count stays unset and is not reported as 0.
    if (!task.attachments.empty())
        out.attachments_count = static_cast<std::uint32_t>(task.attachments.size());
    // The task carries only its parent's native id, so this key has the "CU-" form even if the
    // parent has a custom id.
    if (task.parent)
        out.parent = "CU-" + *task.parent;
    if (task.subtasks) {
        out.subtasks.reserve(task.subtasks->size());
        for (const auto& subtask : *task.subtasks)
            out.subtasks.push_back(clickup_map_task(subtask));
    }
    return out;
}

// Title and state keep their defaults, so callers should rely on the key alone.
core::Issue clickup_placeholder_issue(std::string_view task_id) {
    core::Issue out;
    out.key = "CU-" + std::string(task_id);
    out.source = "clickup";
    return out;
}

// The order of the word checks settles names that match several: "Closed - rejected" is
// "cancelled" because that check runs before the one for "closed".
std::string_view clickup_status_category(const ClickUpListStatus& status) {
    if (status.type == "done" || status.type == "closed")
        return "done";
    const std::string name = platform::to_lower(status.status);
    if (contains_any(name, {"backlog"}))
        return "backlog";
    if (contains_any(name, {"cancel", "archived", "rejected"}))
        return "cancelled";
    if (contains_any(name, {"done", "complete", "closed", "resolved"}))
        return "done";
    if (contains_any(name, {"progress", "doing", "active", "review"}))
        return "in_progress";
    if (contains_any(name, {"todo", "to do", "open", "new"}))
        return "todo";
    // A name without a known word counts as work under way unless its type is "open".
    return status.type == "open" ? "todo" : "in_progress";
}

// The reverse of the numbering in priority_name; another text, including one in capitals, gives
// none.
std::optional<std::uint32_t> clickup_priority_number(std::string_view priority) {
    if (priority == "urgent")
        return 1;
    if (priority == "high")
        return 2;
    if (priority == "normal")
        return 3;
    if (priority == "low")
        return 4;
    return std::nullopt;
}

} // namespace tavrel::providers::clickup

// ClickUp's answers read into records, and tasks, users, times and statuses mapped onto ours.
#include <gtest/gtest.h>

#include "clickup_stub.hpp"
#include "providers/clickup/records.hpp"

namespace tavrel::providers::clickup::test {
namespace records_test {
namespace {

// Feeds hand-written JSON through clickup_decode and checks which bodies are refused, with what
// message, and what the accepted ones hold. The mapping tests then pass decoded records, or values
// built in place, to the mapping functions and compare the results. Most task bodies come from
// task_json, which supplies the required members and puts its second argument inside the object,
// so that argument has to open with a comma. The tests share no state, and their tables run row by
// row.
core::Result<ClickUpTask> read_task(const std::string& body) {
    return clickup_decode<ClickUpTask>(body);
}

TEST(ClickUpRecords, TaskReadingFailsOrSucceedsAsAWhole) {
    struct Case {
        const char* name;
        std::string body;
        const char* error; // empty: reads
    };
    // The rows that drop `name` or `url` are written out by hand around this piece, because
    // task_json supplies both members and could not show their absence.
    const std::string status = R"("status":{"status":"open"})";
    // Null is not treated alike everywhere: for `priority`, `creator`, `parent` and `subtasks` it
    // reads as absent, while for `tags`, `url` and `username` it fails the whole task. When both
    // `name` and `url` are missing, `name` is the one reported.
    const Case cases[] = {
        {"no url", R"({"id":"a","name":"n",)" + status + "}", "missing field `url`"},
        {"url null", R"({"id":"a","name":"n",)" + status + R"(,"url":null})", "invalid type"},
        {"name reported before url", R"({"id":"a",)" + status + "}", "missing field `name`"},
        {"tags null", task_json("a", R"(,"tags":null)"), "invalid type"},
        {"tag as a bare text", task_json("a", R"(,"tags":["x"])"), "invalid type"},
        // An optional member of an unexpected type is left out, not the task.
        {"date_created as a number", task_json("a", R"(,"date_created":1)"), ""},
        {"an id as a number", R"({"id":7,"name":"n",)" + status + R"(,"url":"u"})", ""},
        {"user id as text", task_json("a", R"(,"creator":{"id":"1","username":"u"})"),
         "invalid type"},
        {"negative user id", task_json("a", R"(,"creator":{"id":-1,"username":"u"})"),
         "invalid value"},
        {"username null", task_json("a", R"(,"assignees":[{"id":1,"username":null}])"),
         "invalid type"},
        {"a key twice", task_json("a", R"(,"parent":null,"parent":"p")"),
         "duplicate field `parent`"},
        {"trailing text", task_json("a") + "x", "Failed to parse response"},
        {"status without its name", R"({"id":"a","name":"n","status":{},"url":"u"})",
         "missing field `status`"},
        {"nulls read as absent",
         task_json("a", R"(,"priority":null,"creator":null,"parent":null,"subtasks":null)"), ""},
        {"unknown members at every level",
         task_json("a", R"(,"x":{"y":[1,{"z":null}]},"creator":{"id":1,"username":"u","q":[]})"),
         ""},
        {"trailing white space", task_json("a") + "\n \t", ""},
    };
    for (const auto& c : cases) {
        auto task = read_task(c.body);
        // The message after << is built only when the check fails, so error() is not called on a
        // task that was read.
        if (*c.error == '\0') {
            EXPECT_TRUE(task) << c.name << ": " << task.error().to_string();
            continue;
        }
        // ASSERT leaves the test at once; going on would ask a successful result for its error.
        ASSERT_FALSE(task) << c.name;
        EXPECT_EQ(task.error().kind(), core::CoreError::Kind::InvalidData) << c.name;
        // A substring is enough, so the rows do not depend on the text around it, such as a
        // position in the body.
        EXPECT_NE(task.error().to_string().find(c.error), std::string::npos)
            << c.name << ": " << task.error().to_string();
    }
}

// The nesting limit counts what is read: an unknown member nested 200,000 levels deep is read over
// (and still checked as JSON), while a read member that nests too deep still fails the page.
TEST(ClickUpRecords, MembersReadOverDoNotCountTowardTheNestingLimit) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    auto page = clickup_decode<ClickUpTaskList>(
        R"({"tasks":[)" + task_json("a", R"(,"custom_fields":)" + deep) + "]}");
    ASSERT_TRUE(page) << page.error().to_string();
    ASSERT_EQ(page->tasks.size(), 1u);
    EXPECT_EQ(page->tasks[0].id, "a");

    // Dropping one opening bracket leaves 199,999 against 200,000 closing ones. The last `]` then
    // stands where the task object needs a comma or its end, which proves that the skipped value
    // is still parsed.
    auto broken = clickup_decode<ClickUpTaskList>(
        R"({"tasks":[)" + task_json("a", R"(,"custom_fields":)" + deep.substr(1)) + "]}");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().to_string().find("expected `,` or `}`"), std::string::npos)
        << broken.error().to_string();

    // 200 levels are far fewer than the 200,000 passed over above, yet they fail, because
    // `dependencies` is a member that is kept.
    const std::string kept = std::string(200, '[') + std::string(200, ']');
    auto too_deep = clickup_decode<ClickUpTaskList>(
        R"({"tasks":[)" + task_json("a", R"(,"dependencies":)" + kept) + "]}");
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().to_string().find("recursion limit exceeded"), std::string::npos)
        << too_deep.error().to_string();
}

TEST(ClickUpRecords, AbsentListsDifferFromEmptyOnes) {
    auto absent = read_task(task_json("a"));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->subtasks);
    EXPECT_FALSE(absent->dependencies);
    EXPECT_FALSE(absent->linked_tasks);
    // Tags are a plain list, so a missing member and an empty array look the same here, unlike the
    // three optional lists above.
    EXPECT_TRUE(absent->tags.empty());
    // The dependency entries are a number, a text and an object. All three are kept as they come,
    // so their shape is not judged while reading.
    auto empty = read_task(task_json("a", R"(,"subtasks":[],"dependencies":[1,"x",{}])"));
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->subtasks);
    EXPECT_TRUE(empty->subtasks->empty());
    ASSERT_TRUE(empty->dependencies);
    EXPECT_EQ(empty->dependencies->size(), 3U);
}

TEST(ClickUpRecords, APageNeedsItsTasks) {
    // An empty array is a valid page; a missing list, a null one and an empty body are errors, so
    // a broken answer cannot pass for a page without tasks.
    EXPECT_TRUE(clickup_decode<ClickUpTaskList>(R"({"tasks":[]})"));
    EXPECT_FALSE(clickup_decode<ClickUpTaskList>("{}"));
    EXPECT_FALSE(clickup_decode<ClickUpTaskList>(R"({"tasks":null})"));
    EXPECT_FALSE(clickup_decode<ClickUpTaskList>(""));
}

TEST(ClickUpMapping, TaskFields) {
    auto task = read_task(task_json(
        "86abc",
        R"(,"text_content":"","description":"ignored","priority":{"id":"7","priority":"Blocker"},)"
        R"("tags":[{"name":"b"},{"name":"a"}],"assignees":[{"id":5,"username":"ann"}],)"
        R"("date_created":"86400000","date_updated":"12.5","parent":"p1",)"
        R"("attachments":[{"id":"f"}],"subtasks":[)" +
            task_json("s1", R"(,"parent":"86abc","custom_id":"DEV-2")") + "]"));
    ASSERT_TRUE(task) << task.error().to_string();
    core::Issue issue = clickup_map_task(*task);
    EXPECT_EQ(issue.key, "CU-86abc");
    // `text_content` is present but empty and still wins over `description`; the choice goes by
    // presence, not by content.
    EXPECT_EQ(issue.description, "");
    EXPECT_EQ(issue.state, "open");
    EXPECT_EQ(issue.source, "clickup");
    // Priority id 7 has no name of ours, so ClickUp's own word is used in lower case: "Blocker"
    // becomes "blocker".
    EXPECT_EQ(issue.priority, "blocker");
    EXPECT_EQ(issue.labels, (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(issue.author);
    ASSERT_EQ(issue.assignees.size(), 1U);
    EXPECT_EQ(issue.assignees[0], (core::User{"5", "ann", "ann", std::nullopt, std::nullopt}));
    // 86,400,000 ms is 86,400 s, exactly one day after the epoch. The update time "12.5" is not a
    // whole number and gives no timestamp, without failing the task.
    EXPECT_EQ(issue.created_at, "1970-01-02T00:00:00Z");
    EXPECT_EQ(issue.updated_at, std::nullopt);
    EXPECT_EQ(issue.attachments_count, 1U);
    EXPECT_EQ(issue.parent, "CU-p1");
    ASSERT_EQ(issue.subtasks.size(), 1U);
    // A custom id is used as the key unchanged, while a task without one gets "CU-" before its
    // native id. Parents are given by native id, so they take the prefix too.
    EXPECT_EQ(issue.subtasks[0].key, "DEV-2");
    EXPECT_EQ(issue.subtasks[0].parent, "CU-86abc");
}

TEST(ClickUpMapping, StateAndPriorityAndDescription) {
    struct Case {
        std::string extra;
        const char* state;
        std::optional<std::string> priority;
        std::optional<std::string> description;
    };
    // A state is closed for the exact type "closed" only; "Closed" and "done" stay open. Priority
    // ids 1 and 4 decide over the text beside them, and id 12 falls back to the lower-cased text,
    // beyond ASCII as well.
    const Case cases[] = {
        {"", "open", std::nullopt, std::nullopt},
        {R"(,"status":{"status":"x","type":"closed"})", "closed", std::nullopt, std::nullopt},
        {R"(,"status":{"status":"x","type":"Closed"})", "open", std::nullopt, std::nullopt},
        {R"(,"status":{"status":"x","type":"done"})", "open", std::nullopt, std::nullopt},
        {R"(,"priority":{"id":"1","priority":"whatever"})", "open", "urgent", std::nullopt},
        {R"(,"priority":{"id":"4","priority":"x"})", "open", "low", std::nullopt},
        {R"(,"priority":{"id":"12","priority":"ÄRGER"})", "open", "ärger", std::nullopt},
        {R"(,"description":"plain")", "open", std::nullopt, "plain"},
    };
    for (const auto& c : cases) {
        // The status member of task_json comes first; a second one would be refused, so the
        // case's status replaces it.
        std::string body = task_json("a", c.extra);
        // The text searched for must match what task_json writes, character for character: if it
        // were not found, replace would throw for a position out of range.
        if (c.extra.find("\"status\":{") != std::string::npos)
            body.replace(body.find(R"("status":{"status":"to do","type":"open"},)"),
                         std::string(R"("status":{"status":"to do","type":"open"},)").size(), "");
        auto task = read_task(body);
        ASSERT_TRUE(task) << body << ": " << task.error().to_string();
        auto issue = clickup_map_task(*task);
        EXPECT_EQ(issue.state, c.state) << body;
        EXPECT_EQ(issue.priority, c.priority) << body;
        EXPECT_EQ(issue.description, c.description) << body;
    }
}

TEST(ClickUpMapping, MillisecondsToTimestamps) {
    // Parts of a second are dropped toward zero: 1700000000123 becomes 1700000000 s, and -1
    // becomes 0, not the second before the epoch. A value too large for 64 bits gives nothing
    // instead of a clamped date.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"0", "1970-01-01T00:00:00Z"},
        {"86400000", "1970-01-02T00:00:00Z"},
        {"1000", "1970-01-01T00:00:01Z"},
        {"-1000", "1969-12-31T23:59:59Z"},
        {"-1", "1970-01-01T00:00:00Z"},
        {"+5", "1970-01-01T00:00:00Z"},
        {"1700000000123", "2023-11-14T22:13:20Z"},
        {"951782400000", "2000-02-29T00:00:00Z"},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12.5", std::nullopt},
        {" 1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [millis, expected] : cases)
        EXPECT_EQ(clickup_millis_to_timestamp(millis), expected) << millis;
}

TEST(ClickUpStatuses, Categories) {
    struct Case {
        const char* name;
        std::optional<std::string> type;
        const char* category;
    };
    // Where a type is given it outweighs the name: "Cancelled" with "closed" is done. Without one
    // the name is searched, whatever its case, and cancellation comes before completion, so
    // "Cancelled - done" is cancelled. A match may sit inside a longer word, as in "Renewal".
    const Case cases[] = {
        {"Shipped", "closed", "done"},
        {"Shipped", "custom", "in_progress"},
        {"Cancelled", "closed", "done"},
        {"Shipped", "Done", "in_progress"},
        {"Cancelled - done", {}, "cancelled"},
        {"Reviewed and done", {}, "done"},
        {"Inactive", {}, "in_progress"},
        {"Reopened", {}, "todo"},
        {"Renewal", {}, "todo"},
        {"Planning", "open", "todo"},
        {"Planning", "custom", "in_progress"},
        {"Planning", {}, "in_progress"},
        {"BACKLOG", {}, "backlog"},
        {"ARCHIVED", {}, "cancelled"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clickup_status_category(ClickUpListStatus{c.name, c.type, {}, {}}), c.category)
            << c.name << " / " << c.type.value_or("(none)");
}

TEST(ClickUpStatuses, ListStatusReading) {
    EXPECT_TRUE(
        clickup_decode<ClickUpListInfo>(R"({"statuses":[{"status":"a","orderindex":null}]})"));
    // An order index of an unexpected type is left out, not the status.
    for (const char* status :
         {R"({"status":"a","orderindex":"1"})", R"({"status":"a","orderindex":4294967296})"}) {
        // 4294967296 is 2^32, one more than an unsigned 32-bit number holds; it has to come out as
        // no index, not wrapped to 0.
        auto info =
            clickup_decode<ClickUpListInfo>(std::string(R"({"statuses":[)") + status + "]}");
        ASSERT_TRUE(info) << status;
        ASSERT_EQ(info->statuses.size(), 1u);
        EXPECT_EQ(info->statuses[0].orderindex, std::nullopt);
    }
    // The name is the one member a status cannot lack, and the list itself has to be an array.
    EXPECT_FALSE(clickup_decode<ClickUpListInfo>(R"({"statuses":[{"orderindex":1}]})"));
    EXPECT_FALSE(clickup_decode<ClickUpListInfo>(R"({"statuses":null})"));
}

} // namespace
} // namespace records_test
} // namespace tavrel::providers::clickup::test

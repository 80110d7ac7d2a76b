// One task's operations: lookup, creation, update, comments, links and relations, as requests
// sent and answers mapped.
#include <gtest/gtest.h>

#include "clickup_stub.hpp"
#include "codec/json.hpp"
#include "log/log.hpp"
#include "support/files.hpp"

namespace tavrel::providers::clickup::test {
namespace task_operations_test {
namespace {

using core::CoreError;

// Runs client calls against a ClickUpStub, which answers each request with the canned reply whose
// key its line begins with, and checks both the requests sent and the value returned. The recorded
// requests are read through lines(), last() and server.seen(), in the order they were sent, so the
// expectations also fix which step comes first. Passing false as the stub's second argument gives
// a client that cannot resolve custom ids. The query below marks a request that names its task by
// custom id; native ids go without it.
const std::string k_custom_query = "?custom_task_ids=true&team_id=9";

TEST(ClickUpLookup, AsksForSubtasksBehindAnyQuery) {
    ClickUpStub stub(
        {{"GET /api/v2/task/",
          json_reply(task_json("86abc", R"(,"custom_id":"DEV-42","subtasks":[)" + task_json("s1") +
                                            "," + task_json("s2") + "]"))}});
    // "CU-" marks a native id and is cut off before the request, yet the returned key is the
    // custom id found in the answer.
    auto native = stub.run(stub.client.get_issue("CU-86abc"));
    ASSERT_TRUE(native) << native.error().to_string();
    EXPECT_EQ(native->key, "DEV-42");
    ASSERT_EQ(native->subtasks.size(), 2U);
    EXPECT_EQ(native->subtasks[1].key, "CU-s2");
    auto custom = stub.run(stub.client.get_issue("DEV-42"));
    ASSERT_TRUE(custom);
    // The subtask parameter opens the query with `?` for a native id and joins the custom-id query
    // with `&` for the other.
    EXPECT_EQ(stub.lines(),
              (std::vector<std::string>{"GET /api/v2/task/86abc?include_subtasks=true",
                                        "GET /api/v2/task/DEV-42" + k_custom_query +
                                            "&include_subtasks=true"}));
}

TEST(ClickUpLookup, ANotFoundCarriesTheBody) {
    ClickUpStub stub({{"GET", CannedReply{404, {}, R"({"err":"Task not found"})"}}}, false);
    auto issue = stub.run(stub.client.get_issue("CU-x"));
    ASSERT_FALSE(issue);
    EXPECT_EQ(issue.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(issue.error().message(), R"({"err":"Task not found"})");
    // The prefix is matched by case, so "cu-x" counts as a custom id. That needs the team, which
    // this stub lacks, and the call fails before sending; the one recorded request is the earlier
    // lookup.
    auto custom = stub.run(stub.client.get_issue("cu-x"));
    ASSERT_FALSE(custom);
    EXPECT_EQ(custom.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(stub.lines().size(), 1U);
}

TEST(ClickUpCreate, TheBodyHoldsWhatTheInputGives) {
    // The creation answer already carries a custom id, so no further read follows and the two
    // requests counted below are the parent lookup and the POST.
    ClickUpStub stub(
        {{"POST /api/v2/list/901/task", json_reply(task_json("n1", R"(,"custom_id":"DEV-1")"))},
         {"GET /api/v2/task/PAR-1", json_reply(task_json("parent1"))}});
    core::CreateIssueInput input;
    input.title = "Fix it";
    input.description = "**now**";
    input.labels = {"a", "b", "c"};
    input.assignees = {"ann"};
    input.priority = "high";
    input.parent_id = "PAR-1";
    input.custom_fields = codec::json::parse(R"([{"id":"f","value":1}])").value();
    auto issue = stub.run(stub.client.create_issue(input));
    ASSERT_TRUE(issue) << issue.error().to_string();
    EXPECT_EQ(issue->key, "DEV-1");
    // The parent has to be looked up first, because the body needs its native id: PAR-1 is sent as
    // "parent1". The POST is therefore the last request.
    EXPECT_EQ(stub.lines().size(), 2U);
    // No custom fields and no assignees: the fields are set once, afterwards.
    EXPECT_EQ(stub.last().body,
              R"({"name":"Fix it","markdown_content":"**now**","parent":"parent1",)"
              R"("priority":2,"tags":["a","b","c"]})");

    // Turning markdown off moves the text from `markdown_content` to `description`. "High" is not
    // a known priority because case counts, so the member is left out, as are the empty labels.
    // "CU-" without an id needs no lookup and is sent as an empty parent.
    input = core::CreateIssueInput{};
    input.title = "t";
    input.description = "plain";
    input.markdown = false;
    input.priority = "High";
    input.parent_id = "CU-";
    ASSERT_TRUE(stub.run(stub.client.create_issue(input)));
    EXPECT_EQ(stub.last().body, R"({"name":"t","description":"plain","parent":""})");
}

TEST(ClickUpCreate, ACustomParentWithoutTheTeamCreatesNothing) {
    ClickUpStub stub({}, false);
    core::CreateIssueInput input;
    input.title = "t";
    input.parent_id = "PAR-1";
    auto issue = stub.run(stub.client.create_issue(input));
    // The parent is resolved before the POST, so the failure leaves no task behind without its
    // parent; the stub has no replies because no request is expected.
    ASSERT_FALSE(issue);
    EXPECT_EQ(issue.error().kind(), CoreError::Kind::Config);
    EXPECT_TRUE(stub.lines().empty());
}

TEST(ClickUpCreate, ReadsAgainUntilTheCustomIdAppears) {
    // The creation answer lacks a custom id, which sends the client back to read the task by its
    // native id. The first read already has DEV-9, so one GET is enough.
    ClickUpStub stub(
        {{"POST /api/v2/list/901/task", json_reply(task_json("n1"))},
         {"GET /api/v2/task/n1", json_reply(task_json("n1", R"(,"custom_id":"DEV-9")"))}});
    // The capture has to exist before the call, since it is asked afterwards for what was logged
    // meanwhile.
    log::Capture capture;
    auto issue = stub.run(stub.client.create_issue(core::CreateIssueInput{"t"}));
    ASSERT_TRUE(issue) << issue.error().to_string();
    EXPECT_EQ(issue->key, "DEV-9");
    EXPECT_EQ(stub.lines(),
              (std::vector<std::string>{"POST /api/v2/list/901/task", "GET /api/v2/task/n1"}));
    EXPECT_TRUE(capture.has(log::Level::Debug, "Got custom_id after retry"));
}

TEST(ClickUpCreate, SettlesForTheCreationAnswerAfterThreeReads) {
    // Every read fails, giving one POST and three GETs, four lines in all. The task exists by
    // then, so the failed reads end in a warning and the native key instead of an error that would
    // hide it.
    ClickUpStub stub({{"POST /api/v2/list/901/task", json_reply(task_json("n1"))},
                      {"GET /api/v2/task/n1", CannedReply{500, {}, "busy"}}});
    log::Capture capture;
    auto issue = stub.run(stub.client.create_issue(core::CreateIssueInput{"t"}));
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->key, "CU-n1");
    EXPECT_EQ(stub.lines().size(), 4U);
    EXPECT_TRUE(capture.has(log::Level::Warn,
                            "custom_id not available after 3 retries, using POST response"));
}

TEST(ClickUpUpdate, StateTagsAndParent) {
    // "closed" is looked up by type in this list, and the name of the matching status, "Shipped",
    // is what the PUT carries.
    const std::string list =
        R"({"statuses":[{"status":"Todo","type":"open"},{"status":"Doing","type":"custom"},)"
        R"({"status":"Shipped","type":"closed"}]})";
    ClickUpStub stub(
        {{"GET /api/v2/list/901", json_reply(list)},
         {"PUT /api/v2/task/DEV-3",
          json_reply(task_json("n3", R"(,"tags":[{"name":"Keep"},{"name":"a/b c"}])"))},
         {"DELETE /api/v2/task/n3/tag/", CannedReply{500, {}, "no"}},
         {"POST /api/v2/task/n3/tag/", CannedReply{400, {}, "bad"}},
         {"GET /api/v2/task/DEV-3", json_reply(task_json("n3", {}, "shipped", "closed"))}});
    core::UpdateIssueInput input;
    input.state = "closed";
    // The labels are compared with the tags in the PUT answer, ignoring case: "keep" matches
    // "Keep" and causes no request, "a/b c" is surplus and removed, and "Ärger" is missing and
    // added in lower case.
    input.labels = std::vector<std::string>{"keep", "Ärger"};
    input.parent_id = "none";
    input.priority = "urgent";
    log::Capture capture;
    auto issue = stub.run(stub.client.update_issue("DEV-3", input));
    ASSERT_TRUE(issue) << issue.error().to_string();
    // The list comes before the PUT, which needs the status name; the tag requests come after it,
    // since its answer gives both the present tags and the native id n3. Tag names are
    // percent-encoded so that the slash in "a/b c" does not split the path, and ä goes out as its
    // two UTF-8 bytes, C3 A4.
    EXPECT_EQ(stub.lines(), (std::vector<std::string>{"GET /api/v2/list/901",
                                                      "PUT /api/v2/task/DEV-3" + k_custom_query,
                                                      "DELETE /api/v2/task/n3/tag/a%2Fb%20c",
                                                      "POST /api/v2/task/n3/tag/%C3%A4rger",
                                                      "GET /api/v2/task/DEV-3" + k_custom_query}));
    // Entry 1 is the PUT, after the list read. "none" goes out as it is, without being looked up
    // as a custom id, and the labels are absent because tags have requests of their own.
    EXPECT_EQ(stub.server.seen()[1].body, R"({"status":"Shipped","priority":1,"parent":"none"})");
    // Both tag requests are answered with errors, yet the update succeeds; a caller learns of them
    // from the log alone.
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to remove tag"));
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to add tag"));
}

TEST(ClickUpUpdate, AStateWithoutItsStatusChangesNothing) {
    // The one status has no type, so "opened", which is searched for as type 'open', finds
    // nothing. The error comes before the PUT, and the list read stays the only request.
    ClickUpStub stub({{"GET /api/v2/list/901", json_reply(R"({"statuses":[{"status":"x"}]})")}});
    core::UpdateIssueInput input;
    input.state = "opened";
    auto issue = stub.run(stub.client.update_issue("CU-a", input));
    ASSERT_FALSE(issue);
    EXPECT_EQ(issue.error().message(), "No status with type 'open' found in list 901");
    EXPECT_EQ(stub.lines().size(), 1U);
}

TEST(ClickUpUpdate, FallsBackToThePutAnswer) {
    ClickUpStub stub({{"PUT /api/v2/task/a", json_reply(task_json("a", {}, "closed", "closed"))},
                      {"GET /api/v2/task/a", CannedReply{503, {}, "down"}}});
    core::UpdateIssueInput input;
    // With a capital letter this is a status name, not the state "closed", so no list is read and
    // the PUT is the first request. The read afterwards fails with 503, and the PUT answer stands
    // in for it; its "closed" matches the name sent when case is ignored.
    input.state = "Closed";
    auto issue = stub.run(stub.client.update_issue("CU-a", input));
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->key, "CU-a");
    EXPECT_EQ(stub.server.seen()[0].body, R"({"status":"Closed"})");
}

// A status named is sent as named; the task read back must be in it (ClickUp spells its statuses
// in lower case), or the update fails naming every change the task does not show.
TEST(ClickUpUpdate, AStatusTheTaskIsNotInFailsTheUpdate) {
    struct Case {
        std::string state;
        std::string shown;
        std::string missed; // empty: the update stands
    };
    // Only the comparison ignores case, Ä and ä included; the request keeps the caller's spelling.
    // The last row shows a task that stayed in "to do" although the PUT was accepted.
    const Case cases[] = {
        {"in review", "in review", ""},
        {"In Review", "in review", ""},
        {"Ärger", "ärger", ""},
        {"in review", "to do",
         "Not every change to CU-a took effect: state is \"to do\", not \"in review\""},
    };
    for (const auto& c : cases) {
        // Adds the row's state to any failure message, which the checks below would not name by
        // themselves.
        SCOPED_TRACE(c.state);
        // The PUT and the later read give the same task, so in the failing row neither answer
        // shows the status asked for.
        const std::string task = task_json("a", {}, c.shown, "custom");
        ClickUpStub stub(
            {{"PUT /api/v2/task/a", json_reply(task)}, {"GET /api/v2/task/a", json_reply(task)}});
        core::UpdateIssueInput input;
        input.state = c.state;
        auto issue = stub.run(stub.client.update_issue("CU-a", input));
        EXPECT_EQ(stub.server.seen()[0].body, R"({"status":")" + c.state + R"("})");
        if (c.missed.empty()) {
            ASSERT_TRUE(issue) << issue.error().to_string();
            // The status type is "custom", and anything but "closed" maps to open, so "in review"
            // does not appear as the issue's state.
            EXPECT_EQ(issue->state, "open");
            continue;
        }
        ASSERT_FALSE(issue);
        EXPECT_EQ(issue.error().to_string(), c.missed);
    }
}

TEST(ClickUpComments, AddAndRead) {
    // ClickUp's types vary between answers: a new comment has a numeric id and date, while a
    // listed one has both as text. The second POST answer checks that a null id and an unusable
    // date do not fail the call.
    ClickUpStub stub(
        {{"POST /api/v2/task/abc/comment", json_reply(R"({"id":42,"hist_id":"h","date":1000})")},
         {"POST /api/v2/task/PROJ-7/comment", json_reply(R"({"id":null,"date":"soon"})")},
         {"GET /api/v2/task/abc/comment",
          json_reply(
              R"({"comments":[{"id":"2","comment_text":"b","date":"1000",)"
              R"("user":{"id":3,"username":"ann"}},{"id":"1","comment_text":"a","user":null}]})")}});
    auto added = stub.run(stub.client.add_comment("CU-abc", " body *as is* "));
    ASSERT_TRUE(added) << added.error().to_string();
    // The answer has no text, so the returned body is the one passed in, with its outer spaces and
    // asterisks untouched. The date 1000 is in milliseconds, hence one second after the epoch.
    EXPECT_EQ(*added, (core::Comment{"42", " body *as is* ", std::nullopt, "1970-01-01T00:00:01Z",
                                     std::nullopt, std::nullopt}));
    EXPECT_EQ(stub.last().body, R"({"comment_text":" body *as is* ","notify_all":false})");
    auto custom = stub.run(stub.client.add_comment("PROJ-7", ""));
    ASSERT_TRUE(custom);
    // A null id becomes the text "null", and the date "soon" gives no timestamp; an empty comment
    // text is sent, not refused.
    EXPECT_EQ(custom->id, "null");
    EXPECT_EQ(custom->created_at, std::nullopt);
    EXPECT_EQ(stub.last().target, "/api/v2/task/PROJ-7/comment" + k_custom_query);
    auto read = stub.run(stub.client.get_comments("CU-abc"));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->items.size(), 2U);
    EXPECT_EQ(read->items[0].author->username, "ann");
    EXPECT_EQ(read->items[0].created_at, "1970-01-01T00:00:01Z");
    // A null user leaves the comment without an author and does not fail the list.
    EXPECT_FALSE(read->items[1].author);
}

// ClickUp answers a task's 25 most recent comments; the older ones are read page by page from the
// oldest comment read, and a walk that cannot move on says it stopped early.
TEST(ClickUpComments, EveryPageOfCommentsFromTheOldestRead) {
    // Comment i was written at (1000 + i) ms; the newest comes first, as ClickUp gives them.
    const auto comments = [](int newest, int count) {
        std::string out = R"({"comments":[)";
        // Counts down from the newest: comments(60, 25) writes c60 to c36, so the oldest on that
        // page is c36, dated 1036.
        for (int i = newest; i > newest - count; --i) {
            if (i != newest)
                out += ',';
            out += R"({"id":"c)" + std::to_string(i) + R"(","comment_text":"t","date":")" +
                   std::to_string(1000 + i) + R"("})";
        }
        return json_reply(out + "]}");
    };
    // Each cursor is the date and id of the oldest comment read so far: c36 at 1036, then c11 at
    // 1011. The pages hold 25, 25 and 11 comments, 61 in all, and no request follows the last one.
    ClickUpStub pages({{"GET /api/v2/task/abc/comment?start=1036&start_id=c36", comments(35, 25)},
                       {"GET /api/v2/task/abc/comment?start=1011&start_id=c11", comments(10, 11)},
                       {"GET /api/v2/task/abc/comment", comments(60, 25)}});
    auto read = pages.run(pages.client.get_comments("CU-abc"));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(pages.lines(),
              (std::vector<std::string>{"GET /api/v2/task/abc/comment",
                                        "GET /api/v2/task/abc/comment?start=1036&start_id=c36",
                                        "GET /api/v2/task/abc/comment?start=1011&start_id=c11"}));
    ASSERT_EQ(read->items.size(), 61U);
    EXPECT_EQ(read->items.front().id, "c60");
    EXPECT_EQ(read->items.back().id, "c0");
    // No pagination is reported when the walk reached the end, so a value here tells the caller
    // that comments may be left.
    EXPECT_EQ(read->pagination, std::nullopt);

    // A service that answers the same page whatever it is asked for.
    ClickUpStub stuck({{"GET /api/v2/task/abc/comment", comments(60, 25)}});
    auto stopped = stuck.run(stuck.client.get_comments("CU-abc"));
    ASSERT_TRUE(stopped) << stopped.error().to_string();
    EXPECT_EQ(stuck.lines().size(), 2U);
    ASSERT_TRUE(stopped->pagination);
    EXPECT_TRUE(stopped->pagination->has_more);
    EXPECT_EQ(stopped->pagination->stopped_early, core::PagingStop::RepeatedPage);
}

TEST(ClickUpComments, AnEmptyAnswerIsUnreadable) {
    // Both bodies are valid JSON but lack what is needed: the first has no comment id, the second
    // no `comments`. The list must not pass for an empty one.
    ClickUpStub stub({{"POST", json_reply("{}")}, {"GET", json_reply(R"({"x":[]})")}});
    auto added = stub.run(stub.client.add_comment("CU-a", "b"));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), CoreError::Kind::InvalidData);
    auto read = stub.run(stub.client.get_comments("CU-a"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), CoreError::Kind::InvalidData);
}

// Custom task ids resolve in every branch, dependencies included, so each request names tasks by
// their native ids.
TEST(ClickUpLinks, LinkAndUnlinkRequests) {
    struct Case {
        const char* source;
        const char* target;
        const char* type;
        bool unlink;
        std::vector<std::string> lines;
        const char* body;
    };
    // The lookup that turns PROJ-7 into n7. It stands first in the rows that use it, as the change
    // needs the native id.
    const std::string a = "GET /api/v2/task/PROJ-7" + k_custom_query;
    // A dependency is stored on the task that waits: "a blocks b" is posted to b with a as
    // `depends_on`, and "a blocked_by b" to a with b. Unlinking a subtask clears the parent of the
    // source and leaves the target NOPE-1 unresolved. "Blocks" with a capital is not the known
    // type and becomes a plain link.
    const Case cases[] = {
        {"CU-a",
         "CU-b",
         "blocks",
         false,
         {"POST /api/v2/task/b/dependency"},
         R"({"depends_on":"a"})"},
        {"CU-a",
         "CU-b",
         "blocked_by",
         false,
         {"POST /api/v2/task/a/dependency"},
         R"({"depends_on":"b"})"},
        {"PROJ-7",
         "CU-b",
         "blocks",
         false,
         {a, "POST /api/v2/task/b/dependency"},
         R"({"depends_on":"n7"})"},
        {"CU-b",
         "PROJ-7",
         "blocked_by",
         false,
         {a, "POST /api/v2/task/b/dependency"},
         R"({"depends_on":"n7"})"},
        {"CU-a", "CU-b", "subtask", false, {"PUT /api/v2/task/a"}, R"({"parent":"b"})"},
        {"PROJ-7", "CU-b", "relates_to", false, {a, "POST /api/v2/task/n7/link/b"}, ""},
        {"CU-a", "CU-b", "Blocks", false, {"POST /api/v2/task/a/link/b"}, ""},
        {"CU-a/x",
         "CU-b",
         "blocks",
         false,
         {"POST /api/v2/task/b/dependency"},
         R"({"depends_on":"a/x"})"},
        {"CU-a", "CU-b", "blocked_by", true, {"DELETE /api/v2/task/a/dependency?depends_on=b"}, ""},
        {"CU-a", "CU-b", "blocks", true, {"DELETE /api/v2/task/b/dependency?depends_on=a"}, ""},
        {"CU-a", "NOPE-1", "subtask", true, {"PUT /api/v2/task/a"}, R"({"parent":"none"})"},
        {"CU-a", "CU-b?c", "duplicates", true, {"DELETE /api/v2/task/a/link/b%3Fc"}, ""},
    };
    for (const auto& c : cases) {
        // DELETE answers 404 for every row, so the unlink rows also show that removing a link that
        // is not there counts as done.
        ClickUpStub stub({{"GET /api/v2/task/PROJ-7", json_reply(task_json("n7"))},
                          {"POST", json_reply("{}")},
                          {"PUT", json_reply(task_json("a"))},
                          {"DELETE", CannedReply{404, {}, ""}}});
        auto done = c.unlink ? stub.run(stub.client.unlink_issues(c.source, c.target, c.type))
                             : stub.run(stub.client.link_issues(c.source, c.target, c.type));
        ASSERT_TRUE(done) << c.type << ": " << done.error().to_string();
        EXPECT_EQ(stub.lines(), c.lines) << c.source << " " << c.type << " " << c.target;
        // Ids are encoded in a path, where "b?c" becomes b%3Fc, but stand unchanged in a JSON
        // body, as "a/x" does.
        EXPECT_EQ(stub.last().body, c.body) << c.type;
    }
}

TEST(ClickUpLinks, FailuresStopBeforeTheChange) {
    ClickUpStub stub({{"POST", json_reply("not json")}, {"DELETE", CannedReply{403, {}, "no"}}},
                     false);
    // Without the team PROJ-7 cannot be resolved, so the call ends before any request, even though
    // the target has a native id.
    auto custom = stub.run(stub.client.link_issues("PROJ-7", "CU-b", "subtask"));
    ASSERT_FALSE(custom);
    EXPECT_EQ(custom.error().kind(), CoreError::Kind::Config);
    EXPECT_TRUE(stub.lines().empty());
    // The POST is accepted, but its answer is not JSON, and that alone makes the link call fail.
    auto unreadable = stub.run(stub.client.link_issues("CU-a", "CU-b", "blocks"));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), CoreError::Kind::InvalidData);
    // Unlike the 404 above, a 403 is passed on as an error, with the answer's body as its message.
    auto refused = stub.run(stub.client.unlink_issues("CU-a", "CU-b", "x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Forbidden);
    EXPECT_EQ(refused.error().message(), "no");
}

TEST(ClickUpRelations, DependenciesLinksParentAndSubtasks) {
    // Each dependency tests one way to find the direction. w1 depends on this task, so it is
    // blocked by it; w2 is the reverse. Type 0 means blocks and type 1 blocked_by, and w5, with no
    // hint, counts as blocked_by. The last entry names this task itself, so the other side is
    // taken from `depends_on`. The bare text and the empty id are passed over.
    const std::string task = task_json(
        "me",
        R"(,"parent":"p","subtasks":[)" + task_json("s1") +
            R"(],"dependencies":["x",{"task_id":""},{"task_id":"w1","depends_on":"me"},)"
            R"({"task_id":"w2","dependency_of":"me"},{"task_id":"w3","type":0},)"
            R"({"task_id":"w4","type":1},{"task_id":"w5"},{"task_id":"me","depends_on":"up"}],)"
            R"("linked_tasks":[{"task_id":"l1","link_id":"k","link_type":"blocking"},)"
            R"({"task_id":"l2","link_id":"k"}])");
    ClickUpStub stub({{"GET /api/v2/task/me", json_reply(task)},
                      {"GET /api/v2/task/p", CannedReply{404, {}, "gone"}}});
    log::Capture capture;
    auto relations = stub.run(stub.client.get_issue_relations("CU-me"));
    ASSERT_TRUE(relations) << relations.error().to_string();
    EXPECT_EQ(stub.lines(), (std::vector<std::string>{
                                "GET /api/v2/task/me?include_subtasks=true&include_closed=true",
                                "GET /api/v2/task/p"}));
    ASSERT_TRUE(relations->parent);
    // The parent is fetched on its own and answers 404. The relation is kept with a key made from
    // the id and an empty title, and the failure is logged, so one unreadable parent does not cost
    // the caller the other relations.
    EXPECT_EQ(relations->parent->key, "CU-p");
    EXPECT_TRUE(relations->parent->title.empty());
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to fetch parent task p: Not found: gone"));
    ASSERT_EQ(relations->subtasks.size(), 1U);
    EXPECT_EQ(relations->subtasks[0].title, "Task s1");
    // Joins key and link type, so each check below covers the entries, their types and their order
    // at once.
    auto keys = [](const std::vector<core::IssueRelation>& list) {
        std::vector<std::string> out;
        for (const auto& entry : list)
            out.push_back(entry.issue.key + ":" + entry.link_type);
        return out;
    };
    EXPECT_EQ(keys(relations->blocks), (std::vector<std::string>{"CU-w1:blocks", "CU-w3:blocks"}));
    EXPECT_EQ(keys(relations->blocked_by),
              (std::vector<std::string>{"CU-w2:blocked_by", "CU-w4:blocked_by", "CU-w5:blocked_by",
                                        "CU-up:blocked_by"}));
    // Linked tasks stay in this list whatever their type: "blocking" changes l1's link type to
    // blocks but does not move it to the blocks list, and l2, without a type, becomes relates_to.
    EXPECT_EQ(keys(relations->related_to),
              (std::vector<std::string>{"CU-l1:blocks", "CU-l2:relates_to"}));
    EXPECT_TRUE(relations->duplicates.empty());
}

} // namespace
} // namespace task_operations_test
} // namespace tavrel::providers::clickup::test

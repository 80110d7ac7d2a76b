// A board's sprints page by page, moving issues into a sprint, and the user searches.
#include <gtest/gtest.h>

#include <memory>

#include "core/call_scope.hpp"
#include "core/issue_inputs.hpp"
#include "core/sprint.hpp"
#include "jira_stub.hpp"
#include "log/log.hpp"
#include "providers/jira/log_target.hpp"

namespace tavrel::providers::jira::test {
namespace agile_users_test {
namespace {

using core::CoreError;

// Checks the sprint walk, the assignment of issues and the user searches against a stubbed Jira
// server. For the walk, sprints_page builds a reply and start_of reads the offset out of the
// request, so what the stub hands out depends on what the client asked for. The walk goes on until
// a page is marked last or comes back empty, or until a limit or a failure stops it. Reaching the
// end or the sprint cap leaves the result without pagination; the page cap, the reply total and a
// failed later page fill it in with the reason and the next offset.
std::string sprints_page(int from, int count, std::optional<bool> is_last) {
    std::string values;
    for (int i = from; i < from + count; ++i)
        values += std::string(values.empty() ? "" : ",") + R"({"id":)" + std::to_string(i) +
                  R"(,"name":"Sprint )" + std::to_string(i) + R"(","state":"closed"})";
    std::string out = "{";
    // Without a value the key is left out entirely, which the client treats differently from false
    // or null.
    if (is_last)
        out += std::string(R"("isLast":)") + (*is_last ? "true" : "false") + ",";
    return out + R"("values":[)" + values + "]}";
}

int start_of(const std::string& target) {
    // 8 is the length of "startAt=", and stoi stops at the first character that is not a digit, so
    // "50&maxResults=50" gives 50. The target has to contain the parameter.
    return std::stoi(target.substr(target.find("startAt=") + 8));
}

TEST(JiraSprints, TheWalkFollowsThePagesUntilTheLastOne) {
    struct Case {
        std::string name;
        std::function<std::string(int start)> page;
        std::size_t requests;
        std::size_t sprints;
    };
    // The 120 sprints come as 50, 50 and 20, and the third page is marked last because 100 + 50
    // reaches 120. Pages of 30 need a third, empty one to end at 60. Full pages stop at 100 × 50 =
    // 5000. With 49 a page, 102 pages give 4998, still under the cap, so one more is fetched and
    // kept whole: 5047.
    const Case cases[] = {
        {"120 in pages of 50",
         [](int start) {
             return sprints_page(start, std::min(50, 120 - start), start + 50 >= 120);
         },
         3, 120},
        {"an empty page ends it",
         [](int start) { return sprints_page(start, start == 0 ? 50 : 0, false); }, 2, 50},
        // Without isLast the next start counts what came, whatever page size Jira used.
        {"pages of 30 without isLast",
         [](int start) { return sprints_page(start, start < 60 ? 30 : 0, std::nullopt); }, 3, 60},
        {"never last, full pages", [](int start) { return sprints_page(start, 50, false); }, 100,
         5000},
        {"pages of 49", [](int start) { return sprints_page(start, 49, std::nullopt); }, 103, 5047},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedJira jira(
            [&](const SeenRequest& request) {
                // The page is made from the offset in the request, so a wrong offset would show up
                // as wrong ids below.
                return json_reply(c.page(start_of(request.target)));
            },
            Site::Cloud);
        auto sprints = jira.run(jira.client.get_board_sprints(7, std::nullopt));
        ASSERT_TRUE(sprints) << sprints.error().to_string();
        EXPECT_EQ(jira.server.seen().size(), c.requests);
        ASSERT_EQ(sprints->items.size(), c.sprints);
        // Ids were numbered from 0, so an id equal to its index proves that no sprint was skipped,
        // repeated or reordered.
        for (std::size_t i = 0; i < sprints->items.size(); ++i)
            ASSERT_EQ(sprints->items[i].id, i);
        // This holds for the two rows that end at the sprint cap as well.
        EXPECT_EQ(sprints->pagination, std::nullopt);
    }
}

// A server that hands out one sprint a page would take 5000 requests to reach the sprint cap:
// the page cap ends the walk first. Pages that spend the call's reply total end it there. Either
// way the result says where it stopped.
TEST(JiraSprints, AWalkEndsAtThePageCapOrTheCallsReplyTotal) {
    struct Case {
        std::string name;
        int per_page;
        std::uint64_t reply_total;
        std::size_t requests;
        core::PagingStop stop;
    };
    // The first row stops after 200 requests with 200 sprints. In the second the total is a single
    // byte, yet the page that overruns it is kept, so 50 sprints come back and the walk stops
    // before a second request.
    const Case cases[] = {
        {"one sprint a page", 1, core::k_call_reply_bytes, 200, core::PagingStop::PageCap},
        // The first page spends the whole total.
        {"the call's reply total", 50, 1, 1, core::PagingStop::ByteTotal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubbedJira jira(
            [&](const SeenRequest& request) {
                return json_reply(sprints_page(start_of(request.target), c.per_page, false));
            },
            Site::Cloud);
        core::CallLimits limits;
        // Just the reply total is changed; the other limits keep their defaults.
        limits.reply_bytes = c.reply_total;
        // The bounds are attached around the call by run_within, not passed to the client, so the
        // walk has to pick them up from the call it runs in.
        auto sprints = jira.run(core::run_within(std::make_shared<core::CallBounds>(limits),
                                                 jira.client.get_board_sprints(7, std::nullopt)));
        ASSERT_TRUE(sprints) << sprints.error().to_string();
        // The walk starts at offset 0, so this one number is both the count of sprints read and
        // the offset to continue from.
        const std::size_t read = c.requests * static_cast<std::size_t>(c.per_page);
        EXPECT_EQ(jira.server.seen().size(), c.requests);
        EXPECT_EQ(sprints->items.size(), read);
        ASSERT_TRUE(sprints->pagination);
        EXPECT_EQ(sprints->pagination->stopped_early, c.stop);
        EXPECT_EQ(sprints->pagination->next_offset, read);
    }
}

TEST(JiraSprints, TheRequestsNameTheBoardThePageAndTheState) {
    // The page is marked last, so each call makes one request and the two targets can be told
    // apart by index.
    StubbedJira jira([](const SeenRequest&) { return json_reply(sprints_page(0, 1, true)); },
                     Site::Cloud);
    log::Capture capture;
    ASSERT_TRUE(jira.run(jira.client.get_board_sprints(7, core::SprintState::Closed)));
    ASSERT_TRUE(jira.run(jira.client.get_board_sprints(7, std::nullopt)));
    const auto seen = jira.server.seen();
    // The state filter follows the paging parameters and is left out when no state is given.
    EXPECT_EQ(seen[0].target, "/acme.atlassian.net/rest/agile/1.0/board/7/sprint?startAt=0&"
                              "maxResults=50&state=closed");
    EXPECT_EQ(seen[1].target, "/acme.atlassian.net/rest/agile/1.0/board/7/sprint?startAt=0&"
                              "maxResults=50");
    const auto events = capture.events(k_log_target);
    // The size is checked before indexing. A call logs twice, first as an agile request and then
    // as a general GET.
    ASSERT_GE(events.size(), 2U);
    EXPECT_EQ(events[0].message, "Jira Agile GET");
    EXPECT_EQ(events[1].message, "Jira GET request");
}

TEST(JiraSprints, SprintsAreReadWithJirasNames) {
    // The first sprint has a null endDate, and the second has a null goal and no originBoardId:
    // null and absent both have to read as nullopt. The start date is kept as the text Jira sent,
    // with its offset.
    StubbedJira jira([](const SeenRequest&) {
        return json_reply(R"({"isLast":true,"values":[{"id":37,"self":"x","state":"active",)"
                          R"("name":"S 1","startDate":"2015-04-11T15:22:00.000+10:00",)"
                          R"("endDate":null,"originBoardId":5,"goal":"g"},)"
                          R"({"id":38,"name":"S 2","state":"future","goal":null}]})");
    });
    auto sprints = jira.run(jira.client.get_board_sprints(1, std::nullopt));
    ASSERT_TRUE(sprints) << sprints.error().to_string();
    ASSERT_EQ(sprints->items.size(), 2U);
    const core::Sprint& first = sprints->items[0];
    EXPECT_EQ(first.id, 37U);
    EXPECT_EQ(first.state, "active");
    EXPECT_EQ(first.start_date, "2015-04-11T15:22:00.000+10:00");
    EXPECT_EQ(first.end_date, std::nullopt);
    EXPECT_EQ(first.origin_board_id, 5U);
    EXPECT_EQ(first.goal, "g");
    EXPECT_EQ(sprints->items[1].origin_board_id, std::nullopt);
    EXPECT_EQ(sprints->items[1].goal, std::nullopt);

    // A negative id, a null isLast, values that are not a list and a sprint without a name each
    // spoil the whole reply. A missing isLast is accepted, as the walk above shows, but a null one
    // is not.
    const std::string bad[] = {
        R"({"isLast":true,"values":[{"id":-1,"name":"x","state":"closed"}]})",
        R"({"isLast":null,"values":[]})",
        R"({"values":{}})",
        R"({"values":[{"id":1,"state":"closed"}]})",
    };
    for (const auto& answer : bad) {
        StubbedJira failing([&](const SeenRequest&) { return json_reply(answer); });
        auto failed = failing.run(failing.client.get_board_sprints(1, std::nullopt));
        ASSERT_FALSE(failed) << answer;
        EXPECT_TRUE(
            failed.error().to_string().starts_with("Invalid data: Failed to parse response: "))
            << failed.error().to_string();
    }
}

// The sprints read before a page failed are the answer, with the failure and where to read on.
TEST(JiraSprints, AFailedSecondPageKeepsTheFirst) {
    // The first page is not marked last, so the walk has to ask for offset 50, and that request
    // fails.
    StubbedJira jira([](const SeenRequest& request) {
        return start_of(request.target) == 0 ? json_reply(sprints_page(0, 50, false))
                                             : json_reply("boom", 500);
    });
    auto sprints = jira.run(jira.client.get_board_sprints(1, std::nullopt));
    ASSERT_TRUE(sprints) << sprints.error().to_string();
    EXPECT_EQ(sprints->items.size(), 50u);
    ASSERT_TRUE(sprints->pagination);
    EXPECT_TRUE(sprints->pagination->has_more);
    EXPECT_EQ(sprints->pagination->stopped_early, core::PagingStop::Failed);
    // The text equals what the failure would read as an error of its own, as the second half of
    // this test shows.
    EXPECT_EQ(sprints->pagination->stop_failure, "Server error (500): boom");
    EXPECT_EQ(sprints->pagination->next_offset, 50u);

    // With no sprints read there is nothing to keep, so a failure on the first page is the result
    // of the call.
    StubbedJira first([](const SeenRequest&) { return json_reply("boom", 500); });
    auto failed = first.run(first.client.get_board_sprints(1, std::nullopt));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Server error (500): boom");
}

TEST(JiraSprints, AssigningPostsTheKeysWithoutThePrefix) {
    // A 204 has no body, so success here must not depend on decoding one.
    StubbedJira jira([](const SeenRequest&) { return CannedReply{204, {}, ""}; });
    log::Capture capture;
    // The prefix is matched in lower case: "jira#PROJ-1" becomes "PROJ-1", "JIRA#PROJ-3" is left
    // alone, and a bare "jira#" becomes an empty key that is still sent. The order of the keys is
    // kept.
    core::AssignToSprintInput input{42, {"jira#PROJ-1", "PROJ-2", "jira#", "JIRA#PROJ-3"}};
    ASSERT_TRUE(jira.run(jira.client.assign_to_sprint(input)));
    const SeenRequest seen = jira.only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/rest/agile/1.0/sprint/42/issue");
    EXPECT_EQ(seen.body, R"({"issues":["PROJ-1","PROJ-2","","JIRA#PROJ-3"]})");
    EXPECT_TRUE(capture.has(log::Level::Debug, "Jira Agile POST"));
    EXPECT_TRUE(capture.has(log::Level::Debug, "Jira POST (no content) request"));

    StubbedJira refused([](const SeenRequest&) { return CannedReply{400, {}, "bad"}; });
    // An empty list of issues is not short-cut: the request goes out with an empty array and the
    // server decides.
    auto failed = refused.run(refused.client.assign_to_sprint({1, {}}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "API error (400): bad");
    EXPECT_EQ(refused.only_request().body, R"({"issues":[]})");
}

TEST(JiraUsers, TheSearchDependsOnTheProjectAndTheSiteKind) {
    using O = core::GetUsersOptions;
    struct Case {
        Site site;
        O options;
        std::string target;
    };
    // Starts from default options, so each row states just the fields that matter to it.
    auto with = [](std::function<void(O&)> fill) {
        O o;
        fill(o);
        return o;
    };
    // A project key, even an empty one, selects the assignable search, and "ann" then has no place
    // in the URL. Without a project, a self-hosted site is asked for "." when the search is
    // missing or empty, whereas Cloud gets an empty query. The search text is percent-encoded,
    // since a bare "&" would start another parameter and "#" a fragment. A limit of 0 is sent as
    // 0, not replaced by 50, and user_id has no effect.
    const Case cases[] = {
        {Site::SelfHosted, with([](O& o) {
             o.project_key = "PROJ";
             o.search = "ann";
         }),
         "/rest/api/2/user/assignable/search?project=PROJ&startAt=0&maxResults=50"},
        {Site::SelfHosted, with([](O& o) { o.project_key = ""; }),
         "/rest/api/2/user/assignable/search?project=&startAt=0&maxResults=50"},
        {Site::SelfHosted, O{}, "/rest/api/2/user/search?username=.&startAt=0&maxResults=50"},
        {Site::SelfHosted, with([](O& o) { o.search = ""; }),
         "/rest/api/2/user/search?username=.&startAt=0&maxResults=50"},
        {Site::Cloud, O{},
         "/acme.atlassian.net/rest/api/3/user/search?query=&startAt=0&maxResults=50"},
        {Site::Cloud, with([](O& o) {
             o.search = "a b&c#d";
             o.start_at = 100;
             o.max_results = 10;
             o.user_id = "ignored";
         }),
         "/acme.atlassian.net/rest/api/3/user/"
         "search?query=a%20b%26c%23d&startAt=100&maxResults=10"},
        {Site::Cloud, with([](O& o) { o.max_results = 0; }),
         "/acme.atlassian.net/rest/api/3/user/search?query=&startAt=0&maxResults=0"},
    };
    for (const auto& c : cases) {
        // An empty list is a valid answer for both kinds of site, so the rows differ in nothing
        // but the request.
        StubbedJira jira([](const SeenRequest&) { return json_reply("[]"); }, c.site);
        auto users = jira.run(jira.client.get_users(c.options));
        ASSERT_TRUE(users) << users.error().to_string();
        EXPECT_TRUE(users->items.empty());
        EXPECT_EQ(jira.only_request().target, c.target);
    }
}

TEST(JiraUsers, TheAnswerIsAListOfPeople) {
    StubbedJira jira(
        [](const SeenRequest&) {
            // The account id serves as both id and username, and the second person shows that a
            // missing displayName does not spoil the list.
            return json_reply(R"([{"accountId":"acc1","displayName":"Ann"},{"accountId":"acc2"}])");
        },
        Site::Cloud);
    auto users = jira.run(jira.client.get_users({}));
    ASSERT_TRUE(users);
    ASSERT_EQ(users->items.size(), 2U);
    EXPECT_EQ(users->items[0].id, "acc1");
    EXPECT_EQ(users->items[0].username, "acc1");
    EXPECT_EQ(users->items[0].name, "Ann");

    // An object where a list is expected is a decoding failure, not an empty result.
    StubbedJira envelope([](const SeenRequest&) { return json_reply(R"({"errorMessages":[]})"); });
    auto failed = envelope.run(envelope.client.get_users({}));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(CoreError::Kind::InvalidData));
}

} // namespace
} // namespace agile_users_test
} // namespace tavrel::providers::jira::test

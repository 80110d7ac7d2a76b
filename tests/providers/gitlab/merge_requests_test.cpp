// GitLab merge requests: the list query, lookup, discussions, changes, the three ways of
// commenting, creation and update.
#include <gtest/gtest.h>

#include "log/log.hpp"
#include "providers/gitlab/log_target.hpp"
#include "providers/gitlab/merge_requests.hpp"
#include "stubbed_client.hpp"

namespace tavrel::providers::gitlab::test {
namespace merge_requests_test {
namespace {

using core::CoreError;

// Builds a filter with only the given fields set. It stands outside the tests because both list
// tests use it.
core::MergeRequestFilter filter_with(auto set) {
    core::MergeRequestFilter filter;
    set(filter);
    return filter;
}

// Unlike the issue list, an unset state is not sent, while order_by and sort go out even when
// unset. The page comes last, after the sorting. `locked` and `Closed` are both sent as `opened`:
// the match is by exact spelling.
TEST(GitLabMergeRequestList, TheQueryFollowsTheFilter) {
    const std::pair<core::MergeRequestFilter, std::string> cases[] = {
        {{}, "?order_by=updated_at&sort=desc"},
        {filter_with([](auto& f) {
             // An offset of 20 with 10 to a page gives page 20 / 10 + 1 = 3.
             f.state = "opened";
             f.labels = std::vector<std::string>{"backend", "ui"};
             f.limit = 10;
             f.offset = 20;
         }),
         "?state=opened&labels=backend%2Cui&per_page=10&order_by=updated_at&sort=desc&page=3"},
        {filter_with([](auto& f) { f.state = "all"; }), "?state=all&order_by=updated_at&sort=desc"},
        {filter_with([](auto& f) { f.state = "merged"; }),
         "?state=merged&order_by=updated_at&sort=desc"},
        {filter_with([](auto& f) { f.state = "locked"; }),
         "?state=opened&order_by=updated_at&sort=desc"},
        {filter_with([](auto& f) { f.state = "Closed"; }),
         "?state=opened&order_by=updated_at&sort=desc"},
        {filter_with([](auto& f) {
             // As with issues, the size is capped at 100 and the page is counted with the limit as
             // given: 500 / 250 + 1 = 3.
             f.limit = 250;
             f.offset = 500;
         }),
         "?per_page=100&order_by=updated_at&sort=desc&page=3"},
        {filter_with([](auto& f) { f.offset = 45; }), "?order_by=updated_at&sort=desc&page=3"},
        {filter_with([](auto& f) { f.offset = 0; }), "?order_by=updated_at&sort=desc&page=1"},
        {filter_with([](auto& f) {
             // The default size of 20 counts the page, rounding down: 45 / 20 is 2, and 2 + 1 = 3.
             // The limit of 0 is still sent.
             f.limit = 0;
             f.offset = 45;
         }),
         "?per_page=0&order_by=updated_at&sort=desc&page=3"},
        {filter_with([](auto& f) { f.labels = std::vector<std::string>{}; }),
         "?order_by=updated_at&sort=desc"},
        {filter_with([](auto& f) {
             // Branch names and authors may hold characters with a meaning in a query. Unescaped,
             // the `&` would start a new parameter and the `#` would cut the query off.
             f.source_branch = "feature/login";
             f.target_branch = "a&b#c";
             f.author = "j doe";
         }),
         "?source_branch=feature%2Flogin&target_branch=a%26b%23c&author_username=j%20doe&order_by="
         "updated_at&sort=desc"},
        {filter_with([](auto& f) {
             // The order is sent as the caller spelled it.
             f.sort_by = "created_at";
             f.sort_order = "ASC";
         }),
         "?order_by=created_at&sort=ASC"},
    };
    for (const auto& [filter, query] : cases)
        EXPECT_EQ(merge_request_list_query(filter), query);
}

// One test for the ways a list comes back: with an item, empty, and as an error from the server.
TEST(GitLabMergeRequestList, ItemsPagingAndSortComeBack) {
    StubbedGitLab gitlab;
    auto requests = gitlab.run(
        gitlab.client.get_merge_requests(filter_with([](auto& f) { f.sort_order = "asc"; })));
    ASSERT_TRUE(requests) << requests.error().to_string();
    EXPECT_EQ(gitlab.only_request().target,
              project_path("/merge_requests?order_by=updated_at&sort=asc"));
    ASSERT_EQ(requests->items.size(), 1u);
    EXPECT_EQ(requests->items[0].key, "mr#13");
    EXPECT_EQ(requests->items[0].state, "merged");
    EXPECT_TRUE(requests->items[0].reviewers.empty());
    // Neither offset nor limit was set or sent; the answer reports the 0 and 20 that stand for
    // them.
    EXPECT_EQ(requests->pagination, (core::Pagination{0, 20, 1u, false, std::nullopt}));
    EXPECT_EQ(requests->sort_info,
              (core::SortInfo{"updated_at", core::SortOrder::Asc, {"created_at", "updated_at"}}));
    // sort_info goes by the exact spelling: `asc` above reads as ascending, while `ASC` reads as
    // descending.
    auto upper = gitlab.run(
        gitlab.client.get_merge_requests(filter_with([](auto& f) { f.sort_order = "ASC"; })));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->sort_info->sort_order, core::SortOrder::Desc);

    // An empty array is a success with no items.
    StubbedGitLab empty(always(gitlab_json("[]")));
    auto none = empty.run(empty.client.get_merge_requests({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->items.empty());
    // A 502 is a ServerError, where the 4xx replies further down are of kind Api. The status and
    // the text of the reply are both kept.
    StubbedGitLab broken(always(CannedReply{502, {}, "bad gateway"}));
    auto failed = broken.run(broken.client.get_merge_requests({}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CoreError::Kind::ServerError);
    EXPECT_EQ(failed.error().status(), 502);
    EXPECT_EQ(failed.error().message(), "bad gateway");
}

// The keys lack the prefix, lack a number, have the prefix in the wrong case, or belong to an
// issue. The prefix is therefore matched with its case.
TEST(GitLabMergeRequests, KeysThatDoNotReadSendNothing) {
    StubbedGitLab gitlab;
    for (const std::string key : {"7", "mr#abc", "MR#7", "gitlab#7"}) {
        auto request = gitlab.run(gitlab.client.get_merge_request(key));
        ASSERT_FALSE(request);
        // The words are checked for the lookup alone; the other operations only have to fail.
        EXPECT_EQ(request.error().message(), "Invalid MR key: " + key + ". Expected the form mr#N");
        EXPECT_FALSE(gitlab.run(gitlab.client.get_discussions(key)));
        EXPECT_FALSE(gitlab.run(gitlab.client.get_diffs(key)));
        EXPECT_FALSE(gitlab.run(gitlab.client.add_merge_request_comment(key, {})));
        EXPECT_FALSE(gitlab.run(gitlab.client.update_merge_request(key, {})));
    }
    // Covers all five operations for all four keys: none gets as far as a request.
    EXPECT_TRUE(gitlab.stub.seen().empty());
}

// Three operations share one stub, and the list of targets at the end checks their requests
// together, in order.
TEST(GitLabMergeRequests, LookupDiscussionsAndChanges) {
    StubbedGitLab gitlab;
    auto request = gitlab.run(gitlab.client.get_merge_request("mr#12"));
    ASSERT_TRUE(request) << request.error().to_string();
    EXPECT_EQ(request->key, "mr#12");
    auto discussions = gitlab.run(gitlab.client.get_discussions("mr#12"));
    ASSERT_TRUE(discussions) << discussions.error().to_string();
    // The all-system discussion is left out; the thread keeps its notes' order.
    ASSERT_EQ(discussions->items.size(), 2u);
    // A discussion that hangs on no line of code has no position, which is not the same as an
    // empty one.
    EXPECT_EQ(discussions->items[0].position, std::nullopt);
    const auto& thread = discussions->items[1];
    EXPECT_EQ(thread.id, "87805b7c09016a7058e91bdbe7b29d1f284a39e6");
    EXPECT_TRUE(thread.resolved);
    EXPECT_EQ(thread.resolved_by->username, "root");
    ASSERT_EQ(thread.comments.size(), 2u);
    EXPECT_EQ(thread.position, (core::CodePosition{"package.json", 27, "new", std::nullopt}));
    auto diffs = gitlab.run(gitlab.client.get_diffs("mr#12"));
    ASSERT_TRUE(diffs) << diffs.error().to_string();
    ASSERT_EQ(diffs->items.size(), 3u);
    // For a file that was moved, file_path is the new path and old_path the one before.
    EXPECT_EQ(diffs->items[1].file_path, "docs/cache.md");
    EXPECT_EQ(diffs->items[1].old_path, "docs/old.md");
    EXPECT_TRUE(diffs->items[2].deleted_file);
    for (const auto& diff : diffs->items)
        EXPECT_TRUE(!diff.additions && !diff.deletions);
    // The discussions are asked for page by page, as the size and page in the query show. The
    // changes come from one request without paging.
    EXPECT_EQ(gitlab.targets(),
              (std::vector<std::string>{
                  "GET " + project_path("/merge_requests/12"),
                  "GET " + project_path("/merge_requests/12/discussions?per_page=100&page=1"),
                  "GET " + project_path("/merge_requests/12/changes")}));
}

// Every page of a merge request's discussions is read in order, each the one the server names;
// a server that always names a new page ends the walk at the page cap, and the answer keeps what
// was read and says that more exist.
TEST(GitLabMergeRequests, EveryPageOfTheDiscussionsAndAWalkThatStopsSays) {
    for (const bool endless : {false, true}) {
        SCOPED_TRACE(endless ? "endless" : "three pages");
        // Counted in the handler, so that a walk without bounds gets an error after a thousand
        // requests and fails the test instead of hanging it.
        std::size_t requests = 0;
        StubbedGitLab gitlab([&](const SeenRequest& seen) -> std::optional<CannedReply> {
            if (++requests > 1000)
                return gitlab_json("walked too far", 500);
            const int page = std::stoi(seen.query("page").value_or("1"));
            // Each page holds one discussion named after its page, `d1`, `d2` and so on, so the
            // ids show the order in which the pages were read.
            CannedReply reply =
                gitlab_json(R"([{"id":"d)" + std::to_string(page) +
                            R"(","notes":[{"id":1,"body":"b","created_at":"c","system":false}]}])");
            // The condition reads as (endless || page < 3). In the finite run page 3 answers with
            // an empty header, which ends the walk.
            reply.headers.emplace_back("x-next-page",
                                       endless || page < 3 ? std::to_string(page + 1) : "");
            return reply;
        });
        auto discussions = gitlab.run(gitlab.client.get_discussions("mr#12"));
        ASSERT_TRUE(discussions) << discussions.error().to_string();
        if (!endless) {
            ASSERT_EQ(discussions->items.size(), 3u);
            for (std::size_t page = 1; page <= 3; ++page) {
                EXPECT_EQ(discussions->items[page - 1].id, "d" + std::to_string(page));
                EXPECT_EQ(gitlab.stub.seen()[page - 1].target,
                          project_path("/merge_requests/12/discussions?per_page=100&page=" +
                                       std::to_string(page)));
            }
            // All pages were read, so there is nothing to say about more.
            EXPECT_EQ(discussions->pagination, std::nullopt);
            // The checks below are for the endless run only.
            continue;
        }
        // The cap is a hundred pages, and with one discussion on each, a hundred items are kept.
        EXPECT_EQ(requests, 100u);
        EXPECT_EQ(discussions->items.size(), 100u);
        ASSERT_TRUE(discussions->pagination);
        EXPECT_TRUE(discussions->pagination->has_more);
        EXPECT_EQ(discussions->pagination->stopped_early, core::PagingStop::PageCap);
    }
}

// The input names both a discussion and a position, and the discussion wins: the position is not
// in the body, and the merge request is not fetched for its revisions.
TEST(GitLabMergeRequestComments, AReplyGoesToItsDiscussionWhateverItsId) {
    // Each id stands beside the path segment it has to become. The id is escaped so that it stays
    // one segment. The dots of `..` need escaping of their own: ordinary percent-encoding leaves
    // dots alone, and the segment would then mean one step up the path.
    const std::pair<std::string, std::string> ids[] = {
        {"6a9c1750b37d513a43987b574953fceb50b03ce7", "6a9c1750b37d513a43987b574953fceb50b03ce7"},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"..", "%2E%2E"},
    };
    for (const auto& [id, segment] : ids) {
        StubbedGitLab gitlab;
        core::CreateCommentInput input;
        // An empty body is sent as it is here as well.
        input.body = "";
        input.discussion_id = id;
        input.position = core::CodePosition{"a.rs", 1, "new", std::nullopt};
        auto comment = gitlab.run(gitlab.client.add_merge_request_comment("mr#12", input));
        ASSERT_TRUE(comment) << comment.error().to_string();
        auto seen = gitlab.only_request();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target,
                  project_path("/merge_requests/12/discussions/" + segment + "/notes"));
        EXPECT_EQ(seen.body, R"({"body":""})");
    }
}

// With neither a discussion nor a position the comment goes to the notes, in a single request.
TEST(GitLabMergeRequestComments, AGeneralCommentIsANote) {
    StubbedGitLab gitlab;
    core::CreateCommentInput input;
    input.body = "LGTM";
    auto comment = gitlab.run(gitlab.client.add_merge_request_comment("mr#12", input));
    ASSERT_TRUE(comment) << comment.error().to_string();
    EXPECT_EQ(gitlab.only_request().target, project_path("/merge_requests/12/notes"));
    EXPECT_EQ(gitlab.only_request().body, R"({"body":"LGTM"})");
    EXPECT_EQ(comment->id, "303");
}

// An inline comment takes two requests. The merge request is read first, as the position has to
// name its base, start and head revisions, and then a new discussion is opened with them.
TEST(GitLabMergeRequestComments, AnInlineCommentNamesTheMergeRequestsRevisions) {
    // These are the revisions of the merge request in the stub's default reply; they have to
    // change with it.
    const std::string refs = R"("base_sha":"c380d3acebd181f13629a25d2e2acca46ffe1e00",)"
                             R"("start_sha":"c380d3acebd181f13629a25d2e2acca46ffe1e00",)"
                             R"("head_sha":"aa5ad8d75d8a2b9d4d6f3a1bc2f1b6d0a0a3f4e1")";
    struct Case {
        core::CodePosition position;
        std::string side;
    };
    // Only the exact word `old` picks the old side. `Old` and the empty string both give the new
    // one. The last field of the position is not sent, as `ignored` shows, and an empty path or a
    // line of 0 goes out unchecked.
    const Case cases[] = {
        {{"a.rs", 7, "old", "ignored"}, R"("old_path":"a.rs","old_line":7)"},
        {{"a.rs", 7, "new", std::nullopt}, R"("new_path":"a.rs","new_line":7)"},
        {{"a.rs", 7, "Old", std::nullopt}, R"("new_path":"a.rs","new_line":7)"},
        {{"", 0, "", std::nullopt}, R"("new_path":"","new_line":0)"},
    };
    for (const auto& c : cases) {
        StubbedGitLab gitlab;
        core::CreateCommentInput input;
        input.body = "inline";
        input.position = c.position;
        auto comment = gitlab.run(gitlab.client.add_merge_request_comment("mr#12", input));
        ASSERT_TRUE(comment) << comment.error().to_string();
        // GitLab answers with a discussion; the comment given back is a note inside it.
        EXPECT_EQ(comment->id, "1140");
        auto seen = gitlab.stub.seen();
        // Has to hold before the two requests are indexed.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].method + " " + seen[0].target,
                  "GET " + project_path("/merge_requests/12"));
        EXPECT_EQ(seen[1].method + " " + seen[1].target,
                  "POST " + project_path("/merge_requests/12/discussions"));
        EXPECT_EQ(seen[1].body, R"({"body":"inline","position":{"position_type":"text",)" + refs +
                                    "," + c.side + "}}");
    }
}

// Two things end in an error: a merge request without revisions, found before anything is posted,
// and a created discussion that comes back without notes.
TEST(GitLabMergeRequestComments, WhatStopsAnInlineComment) {
    core::CreateCommentInput input;
    input.body = "inline";
    input.position = core::CodePosition{"a.rs", 1, "new", std::nullopt};
    // Complete but for diff_refs, which is null, so the merge request itself reads well and only
    // the missing revisions can be the cause.
    const std::string without_refs =
        R"({"id":1,"iid":12,"title":"t","state":"opened","source_branch":"s",)"
        R"("target_branch":"m","web_url":"w","created_at":"c","updated_at":"u","diff_refs":null})";
    // Only the GET is replaced. A POST would get the stub's default reply, so the count below is
    // what shows that none was sent.
    StubbedGitLab no_refs([&](const SeenRequest& r) -> std::optional<CannedReply> {
        if (r.method == "GET")
            return gitlab_json(without_refs);
        return std::nullopt;
    });
    auto refused = no_refs.run(no_refs.client.add_merge_request_comment("mr#12", input));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "MR has no diff_refs, cannot create inline comment");
    EXPECT_EQ(no_refs.stub.seen().size(), 1u);

    // Replaces only the reply to the POST. The GET keeps its default reply, which has the
    // revisions, so the call gets as far as the notes under test.
    auto answered_with = [&](std::string notes) {
        StubbedGitLab gitlab([notes](const SeenRequest& r) -> std::optional<CannedReply> {
            if (r.method == "POST")
                return gitlab_json(R"({"id":"d","notes":)" + notes + "}", 201);
            return std::nullopt;
        });
        return gitlab.run(gitlab.client.add_merge_request_comment("mr#12", input));
    };
    // The server took the comment, but with no note in its answer there is none to give back.
    auto empty = answered_with("[]");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "Discussion created with no notes");
    // The first note is the comment, even though it is marked as a system note here; the marks
    // that get_discussions goes by are not looked at.
    auto two = answered_with(R"([{"id":5,"body":"first","created_at":"c","system":true},)"
                             R"({"id":6,"body":"second","created_at":"c"}])");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->id, "5");
}

// Checks when a title gets the draft prefix, then the body with its optional fields.
TEST(GitLabMergeRequestCreation, TheDraftRuleAndTheBody) {
    struct Case {
        std::string title;
        bool draft;
        std::string sent;
    };
    // The prefix is added unless the title starts with exactly `Draft:`, with or without a space
    // after it. `draft:` in lower case and `Draft` without its colon both get another. Without the
    // flag the title stays as it is: creation does not take a prefix off.
    const Case cases[] = {
        {"Fix login", true, "Draft: Fix login"},
        {"Draft: Fix login", true, "Draft: Fix login"},
        {"Draft:Fix login", true, "Draft:Fix login"},
        {"draft: Fix login", true, "Draft: draft: Fix login"},
        {"Draft", true, "Draft: Draft"},
        {"", true, "Draft: "},
        {"Draft: Fix login", false, "Draft: Fix login"},
    };
    for (const auto& c : cases) {
        StubbedGitLab gitlab;
        core::CreateMergeRequestInput input;
        input.title = c.title;
        input.draft = c.draft;
        input.source_branch = "feature/x";
        input.target_branch = "main";
        auto created = gitlab.run(gitlab.client.create_merge_request(input));
        ASSERT_TRUE(created) << created.error().to_string();
        EXPECT_EQ(gitlab.only_request().target, project_path("/merge_requests"));
        EXPECT_EQ(gitlab.only_request().body,
                  R"({"source_branch":"feature/x","target_branch":"main","title":)" +
                      codec::json::write(codec::json::Value(c.sent)) + "}");
    }
    // The optional fields follow the title: a set but empty description is sent, and the labels
    // are joined with a comma. Not being a draft is not mentioned.
    StubbedGitLab gitlab;
    core::CreateMergeRequestInput input;
    input.title = "T";
    input.source_branch = "s";
    input.target_branch = "m";
    input.description = "";
    input.labels = {"a", "b"};
    ASSERT_TRUE(gitlab.run(gitlab.client.create_merge_request(input)));
    EXPECT_EQ(gitlab.only_request().body, R"({"source_branch":"s","target_branch":"m",)"
                                          R"("title":"T","description":"","labels":"a,b"})");
}

TEST(GitLabMergeRequestCreation, ReviewersAreToldAboutAndLeftOut) {
    core::CreateMergeRequestInput input;
    input.title = "T";
    input.source_branch = "s";
    input.target_branch = "m";
    // The second name holds a quote, which shows that the names are escaped in the log line.
    input.reviewers = {"alice", "4\"2"};
    // The creation is refused on purpose: the warning has to be there even when no merge request
    // comes of it.
    StubbedGitLab gitlab(always(CannedReply{409, {}, "conflict"}));
    // Set up before the call, so that what the call logs is caught.
    log::Capture capture;
    auto created = gitlab.run(gitlab.client.create_merge_request(input));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), CoreError::Kind::Api);
    EXPECT_EQ(created.error().status(), 409);
    EXPECT_TRUE(capture.has(log::Level::Warn, "GitLab reviewers require user IDs, not usernames; "
                                              "ignoring reviewers: [\"alice\", \"4\\\"2\"]"));
    EXPECT_EQ(gitlab.only_request().body.find("reviewer"), std::string::npos);

    // The other side: without reviewers there must be no warning. Only events under the provider's
    // own log target are looked at.
    input.reviewers.clear();
    StubbedGitLab quiet;
    log::Capture none;
    ASSERT_TRUE(quiet.run(quiet.client.create_merge_request(input)));
    for (const auto& event : none.events(k_log_target))
        EXPECT_NE(event.level, log::Level::Warn) << event.message;
}

TEST(GitLabMergeRequestUpdate, Bodies) {
    struct Case {
        core::UpdateMergeRequestInput input;
        std::string body;
    };
    auto with = [](auto set) {
        core::UpdateMergeRequestInput input;
        set(input);
        return input;
    };
    // `closed` becomes `close`, and `opened`, `open` and `reopen` become `reopen`. Other words go
    // through as they are, as `merged` and `Closed` do, so that GitLab can judge them.
    const Case cases[] = {
        {{}, "{}"},
        {with([](auto& i) { i.state = "closed"; }), R"({"state_event":"close"})"},
        {with([](auto& i) { i.state = "opened"; }), R"({"state_event":"reopen"})"},
        {with([](auto& i) { i.state = "open"; }), R"({"state_event":"reopen"})"},
        {with([](auto& i) { i.state = "reopen"; }), R"({"state_event":"reopen"})"},
        {with([](auto& i) { i.state = "merged"; }), R"({"state_event":"merged"})"},
        {with([](auto& i) { i.state = "Closed"; }), R"({"state_event":"Closed"})"},
        {with([](auto& i) { i.labels = std::vector<std::string>{}; }), R"({"labels":""})"},
        {with([](auto& i) {
             // Without the draft flag the title is sent untouched, prefix and all.
             i.title = "Draft: T";
             i.description = "d";
         }),
         R"({"title":"Draft: T","description":"d"})"},
        {with([](auto& i) {
             // With a new title given the prefix goes onto that one, so the current title need not
             // be fetched and the PUT stays the only request.
             i.title = "T";
             i.draft = true;
         }),
         R"({"title":"Draft: T"})"},
        {with([](auto& i) {
             // Clearing the flag takes off more than one marker, in any of these forms: `[Draft]
             // (draft) T` becomes `T`.
             i.title = "[Draft] (draft) T";
             i.draft = false;
         }),
         R"({"title":"T"})"},
    };
    for (const auto& c : cases) {
        StubbedGitLab gitlab;
        ASSERT_TRUE(gitlab.run(gitlab.client.update_merge_request("mr#12", c.input))) << c.body;
        auto seen = gitlab.only_request();
        EXPECT_EQ(seen.method, "PUT");
        EXPECT_EQ(seen.target, project_path("/merge_requests/12"));
        EXPECT_EQ(seen.body, c.body);
    }
}

// A merge request GitLab gives back without a change asked for fails the update, each change
// missed named in GitLab's own words, as GitLab answers a change it ignored with a success.
TEST(GitLabMergeRequestUpdate, AChangeTheMergeRequestDoesNotShowFailsTheUpdate) {
    auto with = [](auto set) {
        core::UpdateMergeRequestInput input;
        set(input);
        return input;
    };
    // Each input stands beside the changes that must be named as missed; an empty text means that
    // the update succeeds. A space at the end of the title does not count as a difference, nor
    // does reopening what is open already. Clearing the draft flag misses two things at once,
    // joined by a semicolon: the title it rewrote and the flag itself.
    const std::pair<core::UpdateMergeRequestInput, std::string> cases[] = {
        {with([](auto& i) { i.title = "Draft: Add the cache layer "; }), ""},
        {with([](auto& i) { i.title = "T"; }),
         "title is \"Draft: Add the cache layer\", not \"T\""},
        {with([](auto& i) { i.description = "d"; }), "description was not changed"},
        {with([](auto& i) { i.state = "closed"; }), "state is \"opened\", not \"closed\""},
        {with([](auto& i) { i.state = "reopen"; }), ""},
        {with([](auto& i) {
             // The merge request has `backend` and `perf`, so labels are compared without regard
             // to case or order.
             i.labels = std::vector<std::string>{"PERF", "backend"};
         }),
         ""},
        {with([](auto& i) { i.labels = std::vector<std::string>{"a"}; }),
         "labels are [\"backend\", \"perf\"], not [\"a\"]"},
        {with([](auto& i) { i.draft = false; }),
         "title is \"Draft: Add the cache layer\", not \"Add the cache layer\"; draft is "
         "still true"},
    };
    for (const auto& [input, missed] : cases) {
        // GitLab answers with the merge request as it was.
        StubbedGitLab gitlab([](const SeenRequest& seen) -> std::optional<CannedReply> {
            // A GET is left to the default replies; the draft case needs one to learn the current
            // title.
            if (seen.method == "PUT")
                return gitlab_json(gitlab_fixture("merge_request.json"));
            return std::nullopt;
        });
        auto updated = gitlab.run(gitlab.client.update_merge_request("mr#12", input));
        // A success needs no further check, as there is no message to compare.
        if (missed.empty()) {
            EXPECT_TRUE(updated) << updated.error().to_string();
            continue;
        }
        ASSERT_FALSE(updated) << missed;
        EXPECT_EQ(updated.error().to_string(),
                  "Not every change to mr#12 took effect on GitLab: " + missed);
    }
}

// GitLab holds the draft state in the title: without a new title the current one changes.
TEST(GitLabMergeRequestUpdate, TheDraftFlagRewritesTheCurrentTitle) {
    // The current title already has the prefix. Setting the flag sends it unchanged, without a
    // second prefix, and clearing the flag sends it without one.
    for (bool draft : {false, true}) {
        StubbedGitLab gitlab;
        core::UpdateMergeRequestInput input;
        input.draft = draft;
        ASSERT_TRUE(gitlab.run(gitlab.client.update_merge_request("mr#12", input)));
        auto seen = gitlab.stub.seen();
        // A GET for the current title comes before the PUT, unlike the case above that gives a
        // title of its own.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[1].body, draft ? R"({"title":"Draft: Add the cache layer"})"
                                      : R"({"title":"Add the cache layer"})");
    }
    // Adding looks for the exact `Draft:`, while taking off ignores case, so `DRAFT: x` becomes
    // `x`. `Drafting` only begins like the marker: it loses nothing, and gets a prefix when the
    // flag is set.
    EXPECT_EQ(title_with_draft("Draft:x", true), "Draft:x");
    EXPECT_EQ(title_with_draft("DRAFT: x", false), "x");
    EXPECT_EQ(title_with_draft("Drafting", false), "Drafting");
    EXPECT_EQ(title_with_draft("Drafting", true), "Draft: Drafting");
}

} // namespace
} // namespace merge_requests_test
} // namespace tavrel::providers::gitlab::test

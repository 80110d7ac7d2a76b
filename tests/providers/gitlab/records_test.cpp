// GitLab's wire records and keys: what decodes, what fails, and how each maps onto the shared
// records.
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "providers/gitlab/records.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

namespace tavrel::providers::gitlab {
namespace records_test {
namespace {

using core::CoreError;

// Runs the text through both steps, JSON parsing and then the typed decode, so a test can state a
// record as text. The result tests false when the record does not fit T, and its error then
// carries a message.
template <class T> codec::Decoded<T> decode(std::string_view text) {
    return codec::from_json<T>(testing::parse_json(text));
}

const std::string k_user = R"({"id":42,"username":"root"})";

// The members are spliced in just before the closing brace, so a non-empty argument has to begin
// with a comma. Naming a member the base already has produces a duplicate, which some tests do on
// purpose.
std::string issue_with(std::string_view members) {
    return R"({"id":1,"iid":7,"title":"t","state":"opened","web_url":"https://g/i/7",)"
           R"("created_at":"c","updated_at":"u")" +
           std::string(members) + "}";
}

// Takes members in the same way, with a leading comma. Tests further down cut pieces out of this
// text by exact match and fixed length, so a change to the state, id or web_url member here must
// be carried over to those replacements.
std::string merge_request_with(std::string_view members) {
    return R"({"id":1,"iid":12,"title":"t","state":"opened","source_branch":"s",)"
           R"("target_branch":"m","web_url":"https://g/mr/12","created_at":"c","updated_at":"u")" +
           std::string(members) + "}";
}

TEST(GitLabKeys, IssueKeysReadAsTheirIid) {
    // Leading zeros and a plus sign are accepted and lost in the number, so "gitlab#007" and
    // "gitlab#7" name the same issue. The last entry is the largest value 64 bits can hold.
    const std::pair<std::string, std::uint64_t> good[] = {
        {"gitlab#42", 42},
        {"gitlab#007", 7},
        {"gitlab#+5", 5},
        {"gitlab#18446744073709551615", UINT64_MAX}};
    for (const auto& [key, iid] : good) {
        auto read = parse_gitlab_issue_key(key);
        ASSERT_TRUE(read) << key;
        EXPECT_EQ(*read, iid) << key;
    }
    // The first key is one past the 64-bit maximum and must fail instead of wrapping to 0. The
    // others cover a sign without digits, a minus sign, spaces in each position, a prefix in the
    // wrong case, another prefix and no prefix.
    const std::string bad[] = {"gitlab#18446744073709551616",
                               "gitlab#",
                               "gitlab#+",
                               "gitlab#-",
                               "gitlab#-5",
                               " gitlab#5",
                               "gitlab# 5",
                               "gitlab#5 ",
                               "GitLab#5",
                               "gitlab5",
                               "gh#5",
                               "mr#5",
                               "gitlab#x",
                               "42",
                               ""};
    for (const auto& key : bad) {
        auto read = parse_gitlab_issue_key(key);
        // Stops the test here if a key is accepted by mistake, since the lines below read the
        // error of a failed parse.
        ASSERT_FALSE(read) << key;
        EXPECT_EQ(read.error().kind(), CoreError::Kind::InvalidData);
        // The message repeats the key exactly as given, without trimming or quoting. An empty key
        // therefore yields "Invalid issue key: . Expected the form gitlab#N".
        EXPECT_EQ(read.error().message(),
                  "Invalid issue key: " + key + ". Expected the form gitlab#N");
    }
}

TEST(GitLabKeys, MergeRequestKeysReadAsTheirIid) {
    // Zero is accepted, so a successful parse speaks for the form of the key and not for the
    // existence of such a merge request.
    const std::pair<std::string, std::uint64_t> good[] = {{"mr#42", 42},
                                                          {"mr#+42", 42},
                                                          {"mr#007", 7},
                                                          {"mr#0", 0},
                                                          {"mr#18446744073709551615", UINT64_MAX}};
    for (const auto& [key, iid] : good) {
        auto read = parse_mr_key(key);
        ASSERT_TRUE(read) << key;
        EXPECT_EQ(*read, iid) << key;
    }
    // "mr#4a" and "mr#1.0" show that everything after the prefix has to be part of the number;
    // parsing does not stop at the first odd character and return 4 or 1. An issue key is refused
    // too, so the two kinds cannot be mixed up.
    const std::string bad[] = {
        "mr#",   "mr#+",   "mr#-",   "mr#-1", "mr#4a", "mr#1.0", "mr#18446744073709551616",
        "MR#42", " mr#42", "mr#42 ", "pr#42", "42",    "",       "gitlab#42"};
    for (const auto& key : bad) {
        auto read = parse_mr_key(key);
        ASSERT_FALSE(read) << key;
        EXPECT_EQ(read.error().message(), "Invalid MR key: " + key + ". Expected the form mr#N");
    }
}

TEST(GitLabUsers, MapWithoutEmailAndWithAPlaceholderForNoOne) {
    // Here name is null and an email is present. The null name decodes as no value, the email is
    // dropped by the mapping, and the numeric id 42 becomes the text "42".
    auto user = decode<GitLabUser>(R"({"id":42,"username":"root","name":null,"email":"x@y",)"
                                   R"("state":"active","web_url":"w","created_at":"c"})");
    ASSERT_TRUE(user) << user.error().message;
    EXPECT_EQ(gitlab_map_user(*user),
              (core::User{"42", "root", std::nullopt, std::nullopt, std::nullopt}));
    // An absent user has two mappings. This one fills in the "unknown" placeholder for places that
    // need a user, while gitlab_map_optional_user keeps the absence visible.
    EXPECT_EQ(gitlab_map_user(std::nullopt),
              (core::User{"unknown", "unknown", "Unknown", std::nullopt, std::nullopt}));
    EXPECT_EQ(gitlab_map_optional_user(std::nullopt), std::nullopt);
    // An id of 0 is a real id and must not be taken for an absent user, so it maps to "0" and not
    // to the placeholder.
    auto zero = decode<GitLabUser>(R"({"id":0,"username":"z","avatar_url":"a"})");
    ASSERT_TRUE(zero);
    EXPECT_EQ(gitlab_map_user(*zero),
              (core::User{"0", "z", std::nullopt, std::nullopt, std::string("a")}));
}

TEST(GitLabUsers, UndecodableUsers) {
    // Numbers are not coerced: the text "42" and the fraction form 1.0 both fail as ids, as does a
    // negative one. A repeated username is an error instead of the last one winning, and a null
    // username fails although a null name is fine.
    const std::string bodies[] = {R"({"id":"42","username":"root"})",
                                  R"({"id":-1,"username":"root"})",
                                  R"({"id":1.0,"username":"root"})",
                                  R"({"username":"root"})",
                                  R"({"id":1})",
                                  R"({"id":1,"username":"a","username":"b"})",
                                  R"({"id":1,"username":null})"};
    for (const auto& body : bodies)
        EXPECT_FALSE(decode<GitLabUser>(body)) << body;
}

TEST(GitLabIssues, TheDocumentedIssueMapsWithItsUploadsCounted) {
    auto issue =
        decode<GitLabIssue>(testing::read_file(testing::fixtures_dir() / "gitlab" / "issue.json"));
    ASSERT_TRUE(issue) << issue.error().message;
    // The second argument is the server's base address, against which links in the description are
    // judged when uploads are counted.
    auto mapped = gitlab_map_issue(*issue, "https://gitlab.example.com");
    EXPECT_EQ(mapped.key, "gitlab#7");
    EXPECT_EQ(mapped.source, "gitlab");
    EXPECT_EQ(mapped.state, "opened");
    EXPECT_EQ(mapped.labels, (std::vector<std::string>{"bug", "backend"}));
    ASSERT_TRUE(mapped.author);
    EXPECT_EQ(mapped.author->username, "eileen.lowe");
    // The size check has to be fatal, because the next line indexes the first element.
    ASSERT_EQ(mapped.assignees.size(), 1u);
    EXPECT_EQ(mapped.assignees[0].id, "5");
    EXPECT_EQ(mapped.url, "https://gitlab.example.com/my-group/my-project/-/issues/7");
    EXPECT_EQ(mapped.created_at, "2016-01-04T15:31:51.081Z");
    // Two upload paths; the upload-like link on another host does not count.
    EXPECT_EQ(mapped.attachments_count, 2u);
    EXPECT_EQ(mapped.priority, std::nullopt);
    EXPECT_TRUE(mapped.subtasks.empty());
}

TEST(GitLabIssues, MissingListsAreEmptyButNullListsFail) {
    // The base has no labels, assignees or author, and the description is given as null. All of
    // these still decode, the lists as empty ones and the rest as no value.
    auto bare = decode<GitLabIssue>(issue_with(R"(,"description":null)"));
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_TRUE(bare->labels.empty());
    EXPECT_TRUE(bare->assignees.empty());
    auto mapped = gitlab_map_issue(*bare, "https://g");
    EXPECT_EQ(mapped.description, std::nullopt);
    // No uploads is reported as no value, not as a count of 0, so callers have to handle the empty
    // case.
    EXPECT_EQ(mapped.attachments_count, std::nullopt);
    EXPECT_EQ(mapped.author, std::nullopt);
    // A null list is refused even though leaving the member out is accepted; the two must not be
    // treated alike for issues.
    EXPECT_FALSE(decode<GitLabIssue>(issue_with(R"(,"labels":null)")));
    EXPECT_FALSE(decode<GitLabIssue>(issue_with(R"(,"assignees":null)")));
    EXPECT_FALSE(decode<GitLabIssue>(R"({"id":1,"title":"t"})"));
    // The base already carries iid 7, so this record has two iid members and fails on the
    // duplicate, whatever the values.
    EXPECT_FALSE(decode<GitLabIssue>(issue_with(R"(,"iid":8)")));
    EXPECT_FALSE(decode<GitLabIssue>("\"an issue\""));
}

// Which links of a description are the issue's uploads, counted once each.
TEST(GitLabIssues, AttachmentsCountLinksToTheServersUploads) {
    struct Case {
        std::string base;
        std::string description;
        std::optional<std::uint32_t> count;
    };
    // An image and a link to the same path count once. A path has to start with a slash, while a
    // full link may have a group path before /uploads/. The scheme may differ between link and
    // base, but the rest of the authority must match exactly: another port, other letter case or a
    // user name before the host rules a link out. A base without a scheme matches no full link, so
    // in that row the relative path alone counts. The last row finds one upload in an HTML
    // attribute and one in Markdown, giving 2.
    const Case cases[] = {
        {"https://g.example", "no links at all", std::nullopt},
        {"https://g.example", "[site](https://example.com)", std::nullopt},
        {"https://g.example", "![a](/uploads/x/a.png) and [a](/uploads/x/a.png)", 1u},
        {"https://g.example", "[a](uploads/x/a.png)", std::nullopt},
        {"https://g.example", "[a](/files/a.png)", std::nullopt},
        {"https://g.example", "[a](http://g.example/group/p/uploads/x/a.png)", 1u},
        {"http://g.example", "[a](https://g.example/uploads/x/a.png)", 1u},
        {"https://g.example", "[a](https://g.example:8443/uploads/x/a.png)", std::nullopt},
        {"https://g.example", "[a](https://G.example/uploads/x/a.png)", std::nullopt},
        {"https://g.example", "[a](https://u@g.example/uploads/x/a.png)", std::nullopt},
        {"g.example", "[a](/uploads/x/a.png) [b](https://g.example/uploads/y/b.png)", 1u},
        {"https://g.example", "<img src=\"/uploads/z/c.png\" alt=\"c\"> [d](/uploads/z/d.png)", 2u},
    };
    for (const auto& c : cases) {
        // The description goes through the JSON writer so that its quotes are escaped. Pasted in
        // raw, the quotes of the img row would end the JSON string early.
        auto issue = decode<GitLabIssue>(issue_with(
            ",\"description\":" + codec::json::write(codec::json::Value(c.description))));
        ASSERT_TRUE(issue);
        EXPECT_EQ(gitlab_map_issue(*issue, c.base).attachments_count, c.count)
            << c.base << " " << c.description;
    }
}

TEST(GitLabIssues, UrlAuthority) {
    // The authority is the text between the two slashes and the next slash or the end, kept with
    // its port, user part and letter case. An http address with nothing there gives an empty
    // authority, which differs from no authority at all. The scheme is matched in lower case, and
    // "http:/" fails for want of its second slash.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://g.example:8443/path/x", "g.example:8443"},
        {"http://host", "host"},
        {"http://", ""},
        {"https:///x", ""},
        {"https://u:p@Host/x", "u:p@Host"},
        {"ftp://host/x", std::nullopt},
        {"HTTPS://host/x", std::nullopt},
        {"/uploads/x", std::nullopt},
        {"http:/", std::nullopt},
    };
    for (const auto& [url, authority] : cases) {
        auto read = http_url_authority(url);
        // The value is copied into a string so that both sides of the comparison are optionals of
        // the same type.
        EXPECT_EQ(read ? std::optional<std::string>(*read) : std::nullopt, authority) << url;
    }
}

TEST(GitLabNotes, NotesMapWithTheirPositions) {
    struct Case {
        std::string position;
        std::optional<core::CodePosition> mapped;
    };
    const Case cases[] = {
        {R"(null)", std::nullopt},
        {R"({"position_type":"text","new_path":"b.rs","old_path":"a.rs","new_line":12,"old_line":10})",
         core::CodePosition{"b.rs", 12, "new", std::nullopt}},
        {R"({"position_type":"text","new_path":"a.txt","old_line":7})",
         core::CodePosition{"a.txt", 7, "old", std::nullopt}},
        {R"({"position_type":"text","new_line":3})",
         core::CodePosition{"", 3, "new", std::nullopt}},
        {R"({"position_type":"text","new_path":"a","old_path":"b"})", std::nullopt},
        {R"({"position_type":"text","new_path":"a","new_line":0})",
         core::CodePosition{"a", 0, "new", std::nullopt}},
        {R"({"position_type":"text","old_path":"a","new_line":null,"old_line":5})",
         core::CodePosition{"a", 5, "old", std::nullopt}},
    };
    for (const auto& c : cases) {
        auto note = decode<GitLabNote>(R"({"id":9,"body":"b","author":null,"created_at":"c",)"
                                       R"("position":)" +
                                       c.position + "}");
        ASSERT_TRUE(note) << c.position << note.error().message;
        auto mapped = gitlab_map_note(*note);
        EXPECT_EQ(mapped.position, c.mapped) << c.position;
        EXPECT_EQ(mapped.id, "9");
        // A null author stays empty here and does not become the "unknown" placeholder that
        // gitlab_map_user gives.
        EXPECT_EQ(mapped.author, std::nullopt);
        EXPECT_EQ(mapped.updated_at, std::nullopt);
    }
}

TEST(GitLabNotes, UndecodableNotes) {
    const std::string bodies[] = {
        R"({"body":"b","created_at":"c"})",
        R"({"id":1,"body":"b","created_at":"c","system":null})",
        R"({"id":1,"body":"b","created_at":"c","position":{"new_line":1}})",
        R"({"id":1,"body":"b","created_at":"c","position":{"position_type":"text","new_line":-1}})",
        R"({"id":1,"body":"b","created_at":"c","position":{"position_type":"text","new_line":4294967296}})",
        R"({"id":1,"body":"b"})",
    };
    for (const auto& body : bodies)
        EXPECT_FALSE(decode<GitLabNote>(body)) << body;
}

// Builds one note whose body is "n" followed by its id, so note(2, false) has the body "n2". Extra
// members need a leading comma, as they follow the system flag directly.
std::string note(std::uint64_t id, bool system, std::string_view more = {}) {
    return R"({"id":)" + std::to_string(id) + R"(,"body":"n)" + std::to_string(id) +
           R"(","created_at":"c","system":)" + (system ? "true" : "false") + std::string(more) +
           "}";
}

TEST(GitLabDiscussions, SystemNotesTakeNoPart) {
    const std::string resolver = R"(,"resolved_by":{"id":5,"username":"res"})";
    const std::string positioned =
        R"(,"position":{"position_type":"text","new_path":"a.rs","new_line":4})";
    // When dropped is set, the mapping has to return nothing and the remaining fields are not
    // looked at.
    struct Case {
        std::string notes;
        bool dropped;
        std::vector<std::string> comments;
        bool resolved;
        std::optional<std::string> resolved_by;
        bool has_position;
    };
    // A thread with no notes, or with system notes alone, is dropped. In the third row the
    // resolved flag sits on a system note, so the thread counts as unresolved. The position comes
    // from the first note that is left after system notes are removed: note 2 supplies it when
    // note 1 is a system note, but not when note 1 is a user's. One resolved note is enough beside
    // a note that is not resolvable, and a thread can be resolved with no resolver known.
    const Case cases[] = {
        {"[]", true, {}, false, std::nullopt, false},
        {"[" + note(1, true) + "]", true, {}, false, std::nullopt, false},
        {"[" + note(1, true, R"(,"resolvable":true,"resolved":true)") + "," + note(2, false) + "]",
         false,
         {"2"},
         false,
         std::nullopt,
         false},
        {"[" + note(1, true) + "," + note(2, false, positioned) + "," + note(3, false) + "]",
         false,
         {"2", "3"},
         false,
         std::nullopt,
         true},
        {"[" + note(1, false) + "," + note(2, false, positioned) + "]",
         false,
         {"1", "2"},
         false,
         std::nullopt,
         false},
        {"[" + note(1, false) + "," +
             note(2, false, R"(,"resolvable":true,"resolved":true)" + resolver) + "]",
         false,
         {"1", "2"},
         true,
         "5",
         false},
        {"[" + note(1, false, R"(,"resolvable":true,"resolved":true,"resolved_by":null)") + "]",
         false,
         {"1"},
         true,
         std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        auto discussion = decode<GitLabDiscussion>(R"({"id":"abc.1","notes":)" + c.notes + "}");
        ASSERT_TRUE(discussion) << c.notes << discussion.error().message;
        auto mapped = gitlab_map_discussion(*discussion);
        if (c.dropped) {
            EXPECT_EQ(mapped, std::nullopt) << c.notes;
            continue;
        }
        ASSERT_TRUE(mapped) << c.notes;
        EXPECT_EQ(mapped->id, "abc.1");
        // Collecting the ids checks in one comparison which notes were kept and that their order
        // is unchanged.
        std::vector<std::string> ids;
        for (const auto& comment : mapped->comments)
            ids.push_back(comment.id);
        EXPECT_EQ(ids, c.comments) << c.notes;
        EXPECT_EQ(mapped->resolved, c.resolved) << c.notes;
        EXPECT_EQ(mapped->resolved_by ? std::optional<std::string>(mapped->resolved_by->id)
                                      : std::nullopt,
                  c.resolved_by)
            << c.notes;
        EXPECT_EQ(mapped->position.has_value(), c.has_position) << c.notes;
    }
    // A discussion without a notes member decodes like one with an empty list and is then dropped
    // by the mapping, while a null list fails to decode.
    auto missing = decode<GitLabDiscussion>(R"({"id":"x"})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(gitlab_map_discussion(*missing), std::nullopt);
    EXPECT_FALSE(decode<GitLabDiscussion>(R"({"id":"x","notes":null})"));
    EXPECT_FALSE(decode<GitLabDiscussion>(R"({"notes":[]})"));
}

TEST(GitLabDiffs, OldPathOnlyForARenameAndNoCounts) {
    struct Case {
        std::string entry;
        core::FileDiff mapped;
    };
    // The old path is kept on the strength of the renamed_file flag, not by comparing paths: the
    // second row has two different paths and still maps without one. An absent diff becomes an
    // empty string. The counts stay empty even for "+x\n", where one added line could be seen in
    // the text.
    const Case cases[] = {
        {R"({"old_path":"a.txt","new_path":"b.txt","renamed_file":true,"diff":"d"})",
         {"b.txt", "a.txt", false, false, true, "d", std::nullopt, std::nullopt}},
        {R"({"old_path":"a.txt","new_path":"b.txt","renamed_file":false,"diff":"d"})",
         {"b.txt", std::nullopt, false, false, false, "d", std::nullopt, std::nullopt}},
        {R"({"old_path":"n","new_path":"n","new_file":true,"diff":"+x\n"})",
         {"n", std::nullopt, true, false, false, "+x\n", std::nullopt, std::nullopt}},
        {R"({"old_path":"g","new_path":"g","deleted_file":true})",
         {"g", std::nullopt, false, true, false, "", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto diff = decode<GitLabDiff>(c.entry);
        ASSERT_TRUE(diff) << c.entry;
        EXPECT_EQ(gitlab_map_diff(*diff), c.mapped) << c.entry;
    }
    // The diff text and the flags may be left out but not given as null, and new_path is required.
    for (const char* bad :
         {R"({"old_path":"a","new_path":"a","diff":null})",
          R"({"old_path":"a","new_path":"a","new_file":null})", R"({"old_path":"a"})"})
        EXPECT_FALSE(decode<GitLabDiff>(bad)) << bad;
    auto none = decode<GitLabMergeRequestChanges>(R"({"id":1,"overflow":false})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->changes.empty());
    EXPECT_FALSE(decode<GitLabMergeRequestChanges>(R"({"changes":null})"));
}

TEST(GitLabMergeRequests, TheStateRule) {
    struct Case {
        std::string members;
        std::string state;
        bool draft;
    };
    // The presence of merged_at decides first: it beats "closed", a draft flag, and even holds
    // when the text is empty. Draft replaces the state just for an opened request, so a closed
    // draft stays "closed" with its flag still set. Either work_in_progress or draft being true
    // makes a draft. Other states, including an empty one, pass through unchanged.
    const Case cases[] = {
        {R"(,"merged_at":"2024","state":"closed")", "merged", false},
        {R"(,"merged_at":"","draft":true)", "merged", true},
        {R"(,"state":"closed","draft":true)", "closed", true},
        {R"(,"work_in_progress":true,"draft":false)", "draft", true},
        {R"(,"state":"locked")", "locked", false},
        {R"(,"state":"")", "", false},
        {"", "opened", false},
    };
    for (const auto& c : cases) {
        // The later "state" member stands in for the base's: only one may be given.
        std::string body = merge_request_with(c.members);
        // 17 is the length of the base's state member with its trailing comma, so removing it
        // leaves valid JSON. Rows without a state keep "opened". If the base text no longer
        // matched, find would return npos and replace would throw.
        if (c.members.find("\"state\"") != std::string::npos)
            body.replace(body.find(R"("state":"opened",)"), 17, "");
        auto request = decode<GitLabMergeRequest>(body);
        ASSERT_TRUE(request) << body << request.error().message;
        auto mapped = gitlab_map_merge_request(*request);
        EXPECT_EQ(mapped.state, c.state) << c.members;
        EXPECT_EQ(mapped.draft, c.draft) << c.members;
        EXPECT_EQ(mapped.key, "mr#12");
        // Reading the key back must give the iid, 12, and not the id, which is 1 in the base.
        EXPECT_EQ(*parse_mr_key(mapped.key), 12u);
    }
}

TEST(GitLabMergeRequests, TheDocumentedMergeRequestMaps) {
    auto request = decode<GitLabMergeRequest>(
        testing::read_file(testing::fixtures_dir() / "gitlab" / "merge_request.json"));
    ASSERT_TRUE(request) << request.error().message;
    auto mapped = gitlab_map_merge_request(*request);
    // The "Draft: " prefix stays in the title even though the state already says so.
    EXPECT_EQ(mapped.title, "Draft: Add the cache layer");
    EXPECT_EQ(mapped.state, "draft");
    EXPECT_TRUE(mapped.draft);
    EXPECT_EQ(mapped.source, "gitlab");
    EXPECT_EQ(mapped.source_branch, "feature/cache");
    EXPECT_EQ(mapped.target_branch, "main");
    ASSERT_EQ(mapped.reviewers.size(), 1u);
    EXPECT_EQ(mapped.reviewers[0].username, "rev");
    EXPECT_EQ(mapped.labels, (std::vector<std::string>{"backend", "perf"}));
    EXPECT_EQ(mapped.url, "https://gitlab.example.com/my-group/my-project/-/merge_requests/12");
    // These refs are checked on the decoded record, not on the mapped one.
    ASSERT_TRUE(request->diff_refs);
    EXPECT_EQ(request->diff_refs->start_sha, "c380d3acebd181f13629a25d2e2acca46ffe1e00");
}

TEST(GitLabMergeRequests, WhatDecodesAndWhatFails) {
    auto bare = decode<GitLabMergeRequest>(merge_request_with(R"(,"description":null)"));
    ASSERT_TRUE(bare);
    auto mapped = gitlab_map_merge_request(*bare);
    EXPECT_TRUE(mapped.labels.empty() && mapped.assignees.empty() && mapped.reviewers.empty());
    EXPECT_FALSE(mapped.draft);
    EXPECT_EQ(mapped.description, std::nullopt);
    EXPECT_EQ(mapped.author, std::nullopt);
    // GitLab's client types allow null people lists; a null one is no one, not a broken list.
    auto nobody =
        decode<GitLabMergeRequest>(merge_request_with(R"(,"reviewers":null,"assignees":null)"));
    ASSERT_TRUE(nobody) << nobody.error().message;
    EXPECT_TRUE(nobody->reviewers.empty() && nobody->assignees.empty());
    EXPECT_TRUE(decode<GitLabMergeRequest>(merge_request_with(R"(,"diff_refs":null)")));
    // Null labels fail, unlike null reviewers or assignees. The diff_refs entry lacks start_sha,
    // so refs have to be complete when they are given at all. The iid entry fails as a duplicate
    // of the base's 12.
    const std::string failing[] = {
        R"(,"labels":null)", R"(,"draft":null)", R"(,"diff_refs":{"base_sha":"a","head_sha":"b"})",
        R"(,"iid":13)",      R"(,"id":-1)",
    };
    for (const auto& members : failing) {
        std::string body = merge_request_with(members);
        // The base's id is taken out first, so that the negative value is what fails and not a
        // duplicate member. The quotes in the search keep it from matching "iid".
        if (members.find("\"id\"") != std::string::npos)
            body.replace(body.find(R"("id":1,)"), 7, "");
        EXPECT_FALSE(decode<GitLabMergeRequest>(body)) << members;
    }
    std::string without_url = merge_request_with("");
    // 28 covers the whole web_url member and its comma, leaving a record that is valid JSON but
    // lacks a required member.
    without_url.replace(without_url.find(R"("web_url":"https://g/mr/12",)"), 28, "");
    EXPECT_FALSE(decode<GitLabMergeRequest>(without_url)) << without_url;
}

TEST(GitLabLabels, JoinedWithCommasAsGiven) {
    EXPECT_EQ(join_labels({}), "");
    EXPECT_EQ(join_labels({"a"}), "a");
    // A comma goes between neighbouring entries whatever they hold, so an empty label is not
    // skipped and shows up as a trailing comma here and a leading one below. Spaces inside a label
    // are kept.
    EXPECT_EQ(join_labels({"a", "b c", ""}), "a,b c,");
    EXPECT_EQ(join_labels({"", "x"}), ",x");
}

} // namespace
} // namespace records_test
} // namespace tavrel::providers::gitlab

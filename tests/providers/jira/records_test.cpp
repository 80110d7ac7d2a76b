// Jira's wire records as they are read, and their mapping onto the shared user and issue records.
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "providers/jira/records.hpp"

namespace tavrel::providers::jira {
namespace records_test {
namespace {

namespace json = codec::json;

// Parsing and decoding are separate steps, and the cases are meant to fail only in the second.
// Text that isn't JSON therefore fails the test here; the function then still returns an error, so
// that the empty parse result is not dereferenced.
template <class T> codec::Decoded<T> read_text(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    if (!value)
        return tl::unexpected(codec::DecodeError{"unparsable"});
    return codec::from_json<T>(*value);
}

// What a read gives: "ok", or the failure's text.
template <class T> std::string outcome(std::string_view text) {
    // Reduces a read to one string, so that a table can hold successes and failures in the same
    // column. The decoded value itself is dropped.
    auto read = read_text<T>(text);
    return read ? "ok" : read.error().message;
}

// The messages are compared in full, so a change of wording, of the type named or of the order in
// which faults are found shows up here. `{"fields":{}}` lacks both id and key, for example, and is
// reported for `id`.
TEST(JiraRecords, ReadingFailsWithTheFirstFaultAndNamesIt) {
    struct Case {
        std::string text;
        std::string issue;
    };
    // A record may also come as an array, its members taken by position. Trailing members with
    // defaults may be missing: `["Open"]` is a status and `[]` is a set of fields, but
    // `["1","P-1"]` stops before the required `fields` and fails with its length. Null is accepted
    // for priority and resolution but not for labels or `fields`. Unknown members such as
    // customfield_1 are passed over whatever they contain. An attachment's size must fit an
    // unsigned 64-bit integer: 18446744073709551615 is the largest that does, while -1, 1.5 and
    // "12" are refused.
    const Case cases[] = {
        {R"({"id":"1","key":"P-1","fields":{}})", "ok"},
        {R"({"id":"1","key":"P-1","fields":null})",
         "invalid type: null, expected struct JiraIssueFields"},
        {R"({"id":"1","key":"P-1"})", "missing field `fields`"},
        // Ids are text whether they come as strings or as numbers.
        {R"({"id":1,"key":"P-1","fields":{}})", "ok"},
        {R"({"id":1.5,"key":"P-1","fields":{}})",
         "invalid type: floating point `1.5`, expected a string or an integer"},
        {R"({"fields":{}})", "missing field `id`"},
        {R"({"id":"1","key":"P-1","fields":{"summary":null,"summary":"x"}})",
         "duplicate field `summary`"},
        {R"({"id":"1","key":"P-1","fields":{"issuetype":{"name":"Bug"},"project":{"key":"P"},)"
         R"("customfield_1":[{"a":[1,2,{"b":null}]}],"resolution":null}})",
         "ok"},
        {R"({"id":"1","key":"P-1","fields":{"labels":null}})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"1","key":"P-1","fields":{"labels":["a",null]}})",
         "invalid type: null, expected a string"},
        {R"({"id":"1","key":"P-1","fields":{"status":{"name":"Open","statusCategory":null}}})",
         "ok"},
        {R"({"id":"1","key":"P-1","fields":{"status":{}}})", "missing field `name`"},
        {R"({"id":"1","key":"P-1","fields":{"priority":null}})", "ok"},
        {R"({"id":"1","key":"P-1","fields":{"priority":{}}})", "missing field `name`"},
        {R"({"id":"1","key":"P-1","fields":{"parent":{"key":"P-0"}}})", "missing field `id`"},
        {R"({"id":"1","key":"P-1","fields":{"issuelinks":[{"id":"9"}]}})", "missing field `type`"},
        {R"({"id":"1","key":"P-1","fields":{"issuelinks":[{"type":null}]}})",
         "invalid type: null, expected struct JiraIssueLinkType"},
        {R"({"id":"1","key":"P-1","fields":{"issuelinks":[{"type":{"name":"Blocks"}}]}})", "ok"},
        {R"({"id":"1","key":"P-1","fields":{"issuelinks":[{"type":{"name":"Blocks"},)"
         R"("inwardIssue":{"id":"2","key":"P-2"}}]}})",
         "missing field `fields`"},
        {R"(["1","P-1",{}])", "ok"},
        {R"(["1","P-1"])", "invalid length 2, expected struct JiraIssue with 3 elements"},
        {R"({"id":"1","key":"P-1","fields":[]})", "ok"},
        {R"({"id":"1","key":"P-1","fields":{"status":["Open"]}})", "ok"},
        {R"({"id":"1","key":"P-1","fields":{"status":[]}})",
         "invalid length 0, expected struct JiraStatus with 2 elements"},
        {R"({"id":"1","key":"P-1","fields":{"issuelinks":[["9"]]}})",
         "invalid length 1, expected struct JiraIssueLink with 4 elements"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[{"id":"7"}]}})", "ok"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[{"filename":"a"}]}})",
         "missing field `id`"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[{"id":7}]}})", "ok"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[{"id":[7]}]}})",
         "invalid type: sequence, expected a string or an integer"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[{"id":"7","size":0}]}})", "ok"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[{"id":"7","size":18446744073709551615}]}})",
         "ok"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[{"id":"7","size":1.5}]}})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[{"id":"7","size":-1}]}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[{"id":"7","size":"12"}]}})",
         "invalid type: string \"12\", expected u64"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[[]]}})",
         "invalid length 0, expected struct JiraAttachment with 7 elements"},
        {R"({"id":"1","key":"P-1","fields":{"attachment":[["7","a.txt"]]}})", "ok"},
        {R"({"id":"1","key":"P-1","fields":{"subtasks":[{"id":"2","key":"P-2","fields":)"
         R"({"labels":3}}]}})",
         "invalid type: integer `3`, expected a sequence"},
    };
    // The input is streamed with the comparison because the expected text alone doesn't identify a
    // case: "ok" and "missing field `id`" occur more than once.
    for (const auto& c : cases)
        EXPECT_EQ(outcome<JiraIssue>(c.text), c.issue) << c.text;
}

// Covers both ways a member can have no value: left out of the JSON, like summary and labels, or
// given as null, like the attachment's filename and author.
TEST(JiraRecords, AbsentAndNullMembersTakeTheirDefaults) {
    auto issue = read_text<JiraIssue>(
        R"({"id":"1","key":"P-1","fields":{"description":{"type":"doc","version":1},)"
        R"("attachment":[{"id":"7","filename":null,"author":null}]}})");
    ASSERT_TRUE(issue) << issue.error().message;
    const JiraIssueFields& f = issue->fields;
    EXPECT_EQ(f.summary, std::nullopt);
    // The description is held as a JSON value, not as text, because it may be a document object as
    // well as a string. It has to be present before it is dereferenced below.
    ASSERT_TRUE(f.description);
    // An object keeps its members in the order they came.
    EXPECT_EQ(json::write(*f.description), R"({"type":"doc","version":1})");
    EXPECT_TRUE(f.labels.empty());
    // The parent is held through a pointer, so its absence is a null pointer and not an empty
    // optional as for the summary.
    EXPECT_EQ(f.parent, nullptr);
    // The size is asserted, not merely expected, because the next checks index the first
    // attachment.
    ASSERT_EQ(f.attachment.size(), 1U);
    EXPECT_EQ(f.attachment[0].filename, std::nullopt);
    EXPECT_EQ(f.attachment[0].author, std::nullopt);

    auto null_description =
        read_text<JiraIssue>(R"({"id":"1","key":"P","fields":{"description":null}})");
    ASSERT_TRUE(null_description);
    // A null description reads as no description, not as a present value that holds a JSON null,
    // so code that tests for presence needs no second test for null.
    EXPECT_EQ(null_description->fields.description, std::nullopt);
}

// The expected users are written in the member order of core::User, the identifier and the user
// name first.
TEST(JiraUsers, PeopleMapOntoTheSharedUser) {
    struct Case {
        std::string text;
        core::User user;
    };
    // The first two values stand in for each other: with only an accountId both are "acc", with
    // only a name both are "ann", and with the two given each keeps its own. With neither, both
    // are empty strings, while a missing display name or email stays nullopt. The avatarUrls and
    // key members are accepted but leave no trace in the mapped user.
    const Case cases[] = {
        {R"({"accountId":"acc","displayName":"Ann","emailAddress":"a@x"})",
         {"acc", "acc", "Ann", "a@x", std::nullopt}},
        {R"({"name":"ann","displayName":"Ann","key":"JIRAUSER1"})",
         {"ann", "ann", "Ann", std::nullopt, std::nullopt}},
        {R"({"accountId":"acc","name":"ann"})",
         {"acc", "ann", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"displayName":"Ann","emailAddress":null,"avatarUrls":{"48x48":"u"}})",
         {"", "", "Ann", std::nullopt, std::nullopt}},
        {R"({"accountId":""})", {"", "", std::nullopt, std::nullopt, std::nullopt}},
        {R"(["acc","ann","Ann"])", {"acc", "ann", "Ann", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto user = read_text<JiraUser>(c.text);
        // A failed read ends the test here, since the mapping on the next line dereferences the
        // result.
        ASSERT_TRUE(user) << c.text << ": " << user.error().message;
        EXPECT_EQ(map_jira_user(*user), c.user) << c.text;
    }
    // The overload for an optional user passes absence on, so an unassigned issue doesn't turn
    // into a user with empty names.
    EXPECT_EQ(map_jira_user(std::optional<JiraUser>()), std::nullopt);
    EXPECT_EQ(outcome<JiraUser>(R"({"displayName":"a","displayName":"b"})"),
              "duplicate field `displayName`");
    // An account id follows the same rule as an issue id: the number 7 becomes the text "7", and a
    // boolean is refused.
    EXPECT_EQ(read_text<JiraUser>(R"({"accountId":7})")->account_id, "7");
    EXPECT_EQ(outcome<JiraUser>(R"({"accountId":true})"),
              "invalid type: boolean `true`, expected a string or an integer");
}

TEST(JiraIssueMapping, PrioritiesBecomeTheSharedWords) {
    struct Case {
        std::string jira;
        std::string shared;
    };
    // The lookup ignores case, as "BLOCKER" shows, and several Jira names share one word: Highest,
    // Blocker and Critical all become "urgent". A name outside the table is kept in lower case, so
    // "P1" gives "p1". That lowering covers letters beyond ASCII ("ÜBER" becomes "über"), and an
    // empty name stays empty.
    const Case cases[] = {
        {"Highest", "urgent"}, {"BLOCKER", "urgent"}, {"Critical", "urgent"}, {"High", "high"},
        {"Medium", "normal"},  {"Low", "low"},        {"Lowest", "low"},      {"Trivial", "low"},
        {"Major", "major"},    {"P1", "p1"},          {"ÜBER", "über"},       {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shared_priority_of(c.jira), c.shared) << c.jira;
}

// Reads an issue and maps it in one step, with a fixed site address. The function returns a value,
// so it can't use ASSERT; after a failed read it reports the failure and hands back a default
// issue, and the caller's checks still run.
core::Issue mapped(std::string_view text, bool self_hosted) {
    auto issue = read_text<JiraIssue>(text);
    EXPECT_TRUE(issue) << text;
    return issue ? map_jira_issue(*issue, self_hosted, "https://jira.example.com") : core::Issue{};
}

TEST(JiraIssueMapping, AFullIssueFillsTheSharedRecord) {
    // The JSON fills parent and subtasks on purpose: the last two checks would prove nothing if
    // the input had none.
    const core::Issue issue = mapped(
        R"({"id":"10001","key":"PROJ-7","fields":{"summary":"Crash on start",)"
        R"("description":"Steps","status":{"name":"In Progress","statusCategory":{"key":)"
        R"("indeterminate"}},"priority":{"name":"Medium"},"assignee":{"name":"bob"},)"
        R"("reporter":{"name":"ann","displayName":"Ann"},"labels":["crash","ui"],)"
        R"("created":"2024-01-02T03:04:05.000+0000","updated":"2024-01-03T00:00:00.000+0000",)"
        R"("attachment":[{"id":"1"},{"id":"2"},{"id":"3"}],"parent":{"id":"9","key":"PROJ-1",)"
        R"("fields":{}},"subtasks":[{"id":"8","key":"PROJ-8","fields":{}}]}})",
        true);
    // The shared key gets the "jira#" prefix, whereas the browse URL further down is built from
    // the bare key.
    EXPECT_EQ(issue.key, "jira#PROJ-7");
    EXPECT_EQ(issue.title, "Crash on start");
    EXPECT_EQ(issue.description, "Steps");
    // The state is the name of the status, not the key of its category, which is "indeterminate"
    // here.
    EXPECT_EQ(issue.state, "In Progress");
    EXPECT_EQ(issue.source, "jira");
    EXPECT_EQ(issue.priority, "normal");
    EXPECT_EQ(issue.labels, (std::vector<std::string>{"crash", "ui"}));
    ASSERT_TRUE(issue.author);
    EXPECT_EQ(issue.author->username, "ann");
    // Jira's single assignee becomes a list of one. The size is asserted before the element is
    // read.
    ASSERT_EQ(issue.assignees.size(), 1U);
    EXPECT_EQ(issue.assignees[0].id, "bob");
    EXPECT_EQ(issue.url, "https://jira.example.com/browse/PROJ-7");
    // Timestamps are passed on as the text Jira sent, with the milliseconds and the +0000 offset
    // unchanged.
    EXPECT_EQ(issue.created_at, "2024-01-02T03:04:05.000+0000");
    EXPECT_EQ(issue.updated_at, "2024-01-03T00:00:00.000+0000");
    // Only the number of attachments is carried over: three entries in the array give 3.
    EXPECT_EQ(issue.attachments_count, 3U);
    // Parents and subtasks are the relations tool's.
    EXPECT_EQ(issue.parent, std::nullopt);
    EXPECT_TRUE(issue.subtasks.empty());
}

// Defaults differ by member: a missing title is an empty string and a missing status the word
// "unknown", while priority, description and author stay nullopt.
TEST(JiraIssueMapping, MissingFieldsTakeTheirDefaults) {
    const core::Issue issue =
        mapped(R"({"id":"1","key":"P-1","fields":{"assignee":{"name":"b"}}})", false);
    EXPECT_EQ(issue.title, "");
    EXPECT_EQ(issue.state, "unknown");
    EXPECT_EQ(issue.priority, std::nullopt);
    EXPECT_EQ(issue.description, std::nullopt);
    EXPECT_EQ(issue.author, std::nullopt);
    EXPECT_EQ(issue.assignees.size(), 1U);
    // With no attachment member in the reply the count is unknown, so it is nullopt and not zero.
    EXPECT_EQ(issue.attachments_count, std::nullopt);
    // Without an assignee the list is empty; it does not hold a blank user.
    EXPECT_TRUE(mapped(R"({"id":"1","key":"P-1","fields":{}})", false).assignees.empty());
}

TEST(JiraIssueMapping, DescriptionsByTheirFormAndTheSiteKind) {
    struct Case {
        std::string description;
        bool self_hosted;
        std::optional<std::string> text;
    };
    // This text is compact and in the order the writer gives back, because the self-hosted case
    // below compares the description with it character by character.
    const std::string doc =
        R"({"type":"doc","version":1,"content":[{"type":"paragraph","content":[{"type":"text","text":"Hi"}]}]})";
    // A document whose only paragraph has no content converts to no text at all, which counts as
    // having no description.
    const std::string empty_doc =
        R"({"type":"doc","version":1,"content":[{"type":"paragraph","content":[]}]})";
    // Cloud documents are turned into their text, so doc gives "Hi" there and its raw JSON on a
    // self-hosted server. An empty string or a null means no description, and a plain string is
    // taken as it is on both kinds of site. A value that is neither string nor document, such as
    // 7, is shown as its JSON on Cloud too.
    const Case cases[] = {
        {R"("")", false, std::nullopt},
        {R"("")", true, std::nullopt},
        {R"("plain")", false, "plain"},
        {R"("plain")", true, "plain"},
        {doc, false, "Hi"},
        {empty_doc, false, std::nullopt},
        // A self-hosted server writes text; anything else is shown as the JSON it was.
        {doc, true, doc},
        {"[1,true]", true, "[1,true]"},
        {"7", false, "7"},
        {"null", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The description is spliced in as raw JSON, which is why the plain strings in the table
        // carry their own quotes.
        const core::Issue issue =
            mapped(R"({"id":"1","key":"P-1","fields":{"description":)" + c.description + "}}",
                   c.self_hosted);
        // The site kind is part of the failure text because the same description appears in the
        // table once for each kind.
        EXPECT_EQ(issue.description, c.text) << c.description << (c.self_hosted ? " (server)" : "");
    }
}

} // namespace
} // namespace records_test
} // namespace tavrel::providers::jira

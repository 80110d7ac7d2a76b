// The issue arms: get_issue and its comments and relations, statuses and users, creation, an
// issue comment with its uploads and their summary, and links: the provider calls they make, the
// records they hand over, and the answers they build.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/comment.hpp"
#include "core/issue_inputs.hpp"
#include "executor/dispatch_support.hpp"
#include "executor/format_output.hpp"
#include "log/log.hpp"
#include "support/fake_providers.hpp"

namespace issue_arms_test {
namespace {

using tavrel::core::Bytes;
using tavrel::core::Comment;
using tavrel::core::CoreError;
using tavrel::core::CreateIssueInput;
using tavrel::core::GetUsersOptions;
using tavrel::core::Issue;
using tavrel::core::IssueFilter;
using tavrel::core::IssueRelation;
using tavrel::core::IssueRelations;
using tavrel::core::ProviderResult;
using tavrel::executor::ToolOutput;
using tavrel::testing::created_input;
using tavrel::testing::dispatch;
using tavrel::testing::error_text;
using tavrel::testing::FakeProvider;
using tavrel::testing::json_of;
using tavrel::testing::list_of;
using tavrel::testing::make_issue;
using tavrel::testing::text_of;
namespace json = tavrel::codec::json;
namespace log = tavrel::log;

using Labels = std::vector<std::string>;

// Only the id and the body are set. The other fields keep their defaults, so what the tests
// compare depends on these two.
Comment comment(std::string id, std::string body = "") {
    Comment c;
    c.id = std::move(id);
    c.body = std::move(body);
    return c;
}

// The member names of a JSON object text, in order.
std::vector<std::string> keys_of(const std::string& text) {
    // Text that isn't a JSON object gives an empty list and no failure here, so the fault shows in
    // the caller's comparison of keys, next to the names it expected.
    std::vector<std::string> keys;
    const auto value = json_of(text);
    if (!value.is_object())
        return keys;
    for (const auto& m : value.as_object())
        keys.push_back(m.key);
    return keys;
}

// The members a plain issue from make_issue is written with, in output order. The tests compare
// whole vectors, so adding, dropping or moving a member of the issue document means changing this
// list. "subtasks" isn't in it, because that member appears only when an issue has some.
const std::vector<std::string> k_issue_keys = {
    "key",    "title",  "description", "state", "source",     "priority",
    "labels", "author", "assignees",   "url",   "created_at", "updated_at"};

// Works on a copy, so the shared list stays as it is. The extra names go after the twelve plain
// ones, which makes the tests also check that members from the follow-up calls come after the
// issue's own.
std::vector<std::string> issue_keys_and(std::vector<std::string> more) {
    auto keys = k_issue_keys;
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// --- get_issue ---------------------------------------------------------------------------------

TEST(GetIssue, BothFlagsFalseIsOneCallAndThePlainIssue) {
    // Only get_issue is scripted here. A follow-up call made in spite of the flags would show up
    // in the recorded operations.
    FakeProvider provider;
    provider.script.answer("get_issue", make_issue("A-1"));
    for (const char* args : {R"({"key":"A-1","includeComments":false,"includeRelations":false})",
                             R"(["A-1",false,false])"}) {
        // The provider and its scripted answer serve both rounds. Without clearing, the second
        // round would see the first round's call as well and ops() would hold two entries.
        provider.script.clear_calls();
        auto result = dispatch("get_issue", args, provider);
        ASSERT_TRUE(result) << error_text(result);
        ASSERT_TRUE(result->holds<ToolOutput::IssueDocument>());
        EXPECT_EQ(result->get_if<ToolOutput::IssueDocument>()->issue.key, "A-1");
        EXPECT_EQ(provider.script.ops(), (std::vector<std::string>{"get_issue"}));
        EXPECT_EQ(provider.script.arg<std::string>("get_issue"), "A-1");
    }
}

TEST(GetIssue, CommentsWithoutARelationsOperation) {
    FakeProvider provider;
    provider.script.answer("get_issue", make_issue("A-1"));
    // get_issue_relations is left unscripted on purpose: the fake then answers it as an operation
    // the provider doesn't offer.
    provider.script.answer("get_comments",
                           list_of<Comment>({comment("c1", "one"), comment("c2", "two")}));
    // A key alone in the array form: both flags true.
    auto result = dispatch("get_issue", R"(["A-1"])", provider);
    // The relations are asked for even though the provider doesn't offer them, so the call is
    // recorded. The answer is what tells the tool that there is nothing to show.
    EXPECT_EQ(provider.script.ops(),
              (std::vector<std::string>{"get_issue", "get_comments", "get_issue_relations"}));
    const std::string text = text_of(result);
    // Neither "relations" nor "relations_error" appears: an operation that isn't offered leaves no
    // trace in the document, unlike one that failed.
    EXPECT_EQ(keys_of(text), issue_keys_and({"comments", "comments_count"}));
    const auto doc = json_of(text);
    EXPECT_EQ(doc.find("comments_count")->as_uint(), 2u);
    // Index 1 is the second comment scripted, so the provider's order is kept.
    EXPECT_EQ(doc.find("comments")->as_array()[1].find("id")->as_string(), "c2");
    // Pretty JSON, two spaces.
    EXPECT_EQ(text.substr(0, 19), "{\n  \"key\": \"A-1\",\n ");
}

// A follow-up that fails leaves the issue's document standing, and says in place of its members
// that they could not be read and why; a provider without the operation says nothing, as it has
// nothing to give.
TEST(GetIssue, AFailedFollowUpIsSaidInTheDocument) {
    using Failure = CoreError (*)();
    // The errors are held as functions so that one case can make the same error twice: once to
    // script the provider and once to build the expected text. Lambdas that capture nothing
    // convert to this pointer type.
    struct Case {
        const char* what;
        Failure comments;  // null: two comments
        Failure relations; // null: answered, or unsupported when not scripted
        bool relations_scripted;
        std::vector<std::string> keys;
    };
    // The four cases cross the two follow-ups. Where relations are answered but empty, "relations"
    // and "subtasks_count" still appear, while "subtasks" doesn't. Where one follow-up fails, its
    // single error member takes the place of all the members it would have given.
    const Case cases[] = {
        {"comments down, relations not offered",
         [] { return CoreError::server_error(500, "down"); }, nullptr, false,
         issue_keys_and({"comments_error"})},
        {"comments over the cap", [] { return CoreError::invalid_data("reply over 8 MiB"); },
         nullptr, true, issue_keys_and({"comments_error", "relations", "subtasks_count"})},
        {"relations down", nullptr, [] { return CoreError::timeout(); }, true,
         issue_keys_and({"comments", "comments_count", "relations_error"})},
        {"both down", [] { return CoreError::unauthorized("no"); },
         [] { return CoreError::server_error(502, "gateway"); }, true,
         issue_keys_and({"comments_error", "relations_error"})},
    };
    // A new provider for every case keeps one case's scripted failure from reaching the next.
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("get_issue", make_issue("A-1"));
        // A null pointer means that the comments succeed, so the expected keys then hold
        // "comments" and "comments_count".
        if (c.comments)
            provider.script.fail("get_comments", c.comments());
        else
            provider.script.answer("get_comments",
                                   list_of<Comment>({comment("c1", "one"), comment("c2", "two")}));
        // Three outcomes are possible here. With neither condition true nothing is scripted, and
        // that is how the first case gets its unsupported operation.
        if (c.relations)
            provider.script.fail("get_issue_relations", c.relations());
        else if (c.relations_scripted)
            provider.script.answer("get_issue_relations", IssueRelations{});
        auto result = dispatch("get_issue", R"({"key":"A-1"})", provider);
        // Even with both follow-ups failing the dispatch is a success, because the issue itself
        // was read.
        ASSERT_TRUE(result) << c.what;
        const std::string text = text_of(result);
        // The comparison is ordered, so it also checks that what concerns the comments stands
        // before what concerns the relations, whether it is data or an error.
        EXPECT_EQ(keys_of(text), c.keys) << c.what << "\n" << text;
        const auto doc = json_of(text);
        if (c.comments) {
            // The member holds a fixed sentence followed by the error's own to_string() text, so
            // the reader learns the cause and not just that something is absent.
            EXPECT_EQ(doc.find("comments_error")->as_string(),
                      "The comments could not be read: " + c.comments().to_string())
                << c.what;
        }
        // The relations use the same pattern with their own sentence. In the last case both
        // members stand in one document, so the first failure doesn't stop the second call.
        if (c.relations) {
            EXPECT_EQ(doc.find("relations_error")->as_string(),
                      "The relations could not be read: " + c.relations().to_string())
                << c.what;
        }
    }
}

// Comments whose walk ended early are as many as it read, and the answer says so as the comment
// tool's own does.
TEST(GetIssue, CommentsReadOnlyInPartSaySo) {
    FakeProvider provider;
    provider.script.answer("get_issue", make_issue("A-1"));
    // One comment is listed, and that number is what the closing sentence must give.
    ProviderResult<Comment> comments = list_of<Comment>({comment("c1", "one")});
    tavrel::core::Pagination page;
    page.has_more = true;
    // The reason for stopping chooses the words in brackets: PageCap becomes "the page limit of
    // one call was reached".
    page.stopped_early = tavrel::core::PagingStop::PageCap;
    comments.pagination = page;
    provider.script.answer("get_comments", comments);
    // Leaving out the relations means that the comments alone can be the cause of the notice at
    // the end.
    auto result = dispatch("get_issue", R"({"key":"A-1","includeRelations":false})", provider);
    ASSERT_TRUE(result) << error_text(result);
    // The notice is checked on the finished text, so the output is formatted here. The move
    // empties the result, which must not be read after this line.
    const auto answer = tavrel::executor::format_tool_output(std::move(*result));
    ASSERT_TRUE(answer);
    const std::string& text = *answer;
    // The notice follows the JSON after a blank line and isn't a member of it. The text as a whole
    // is therefore not one JSON document, and the test looks at its end and doesn't parse it.
    EXPECT_TRUE(text.ends_with("\n\nListing stopped early (the page limit of one call was "
                               "reached) with 1 comments listed. The rest was not read."))
        << text;
}

TEST(GetIssue, SubtasksAndRelations) {
    // Here own is the number of subtasks the issue itself carries, related is the number in the
    // relations answer, and count is the expected "subtasks_count".
    struct Case {
        const char* what;
        std::size_t own;
        std::size_t related;
        bool comments_fail;
        std::vector<std::string> keys;
        std::uint64_t count;
    };
    // Position tells where the subtasks came from: the issue's own stand before the comments,
    // those taken from the relations stand after "relations". The count follows the relations
    // answer, so with 2 own and 3 related the list has 2 entries and the count is 3. With 0 own
    // and 2 related, the list is filled from the relations and the count is 2.
    const Case cases[] = {
        {"own two, relations three", 2, 3, false,
         issue_keys_and({"subtasks", "comments", "comments_count", "relations", "subtasks_count"}),
         3},
        {"none anywhere", 0, 0, false,
         issue_keys_and({"comments", "comments_count", "relations", "subtasks_count"}), 0},
        {"only the relations have some", 0, 2, false,
         issue_keys_and({"comments", "comments_count", "relations", "subtasks", "subtasks_count"}),
         2},
        {"empty relations after failed comments", 0, 0, true,
         issue_keys_and({"comments_error", "relations", "subtasks_count"}), 0},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        Issue issue = make_issue("A-1");
        // Own and related subtasks get different keys and, in the first case, different numbers.
        // The size check below can therefore tell 2 own ones from the 3 that the relations hold.
        for (std::size_t i = 0; i < c.own; ++i)
            issue.subtasks.push_back(make_issue("OWN-" + std::to_string(i)));
        IssueRelations relations;
        for (std::size_t i = 0; i < c.related; ++i)
            relations.subtasks.push_back(make_issue("REL-" + std::to_string(i)));
        provider.script.answer("get_issue", issue);
        // The failing case shows that the relations are still read, and the zero count still
        // written, after the comments could not be had.
        if (c.comments_fail)
            provider.script.fail("get_comments", CoreError::unauthorized("no"));
        else
            provider.script.answer("get_comments", ProviderResult<Comment>{});
        provider.script.answer("get_issue_relations", relations);
        const std::string text = text_of(dispatch("get_issue", R"({"key":"A-1"})", provider));
        EXPECT_EQ(keys_of(text), c.keys) << c.what;
        const auto doc = json_of(text);
        // An ASSERT is needed because the next line follows the pointer that find returns, which
        // is null when the member is absent.
        ASSERT_TRUE(doc.find("subtasks_count")) << c.what;
        EXPECT_EQ(doc.find("subtasks_count")->as_uint(), c.count) << c.what;
        if (c.own > 0) {
            // The issue's own subtasks are kept, not replaced by the relations'.
            EXPECT_EQ(doc.find("subtasks")->as_array().size(), c.own) << c.what;
        }
        // Having no comments is an answer of its own: an empty array and a count of 0. A failed
        // read leaves out both members, so the two can't be confused.
        if (!c.comments_fail) {
            EXPECT_EQ(doc.find("comments_count")->as_uint(), 0u);
            EXPECT_TRUE(doc.find("comments")->as_array().empty());
        }
    }
}

TEST(GetIssue, RelationsJsonHoldsOnlyWhatIsThere) {
    FakeProvider provider;
    provider.script.answer("get_issue", make_issue("A-1"));
    // Three groups are filled and the others, such as subtasks and duplicates, stay empty. An
    // empty group must not appear in the JSON as an empty array or null.
    IssueRelations relations;
    relations.parent = make_issue("P-1");
    relations.blocks.push_back(IssueRelation{make_issue("B-1"), "blocks"});
    relations.related_to.push_back(IssueRelation{make_issue("R-1"), "relates"});
    provider.script.answer("get_issue_relations", relations);
    const std::string text =
        text_of(dispatch("get_issue", R"({"key":"A-1","includeComments":false})", provider));
    const auto doc = json_of(text);
    const auto* rel = doc.find("relations");
    ASSERT_TRUE(rel);
    // The keys are collected by hand because keys_of takes text, and this object is already parsed
    // inside the document.
    std::vector<std::string> keys;
    for (const auto& m : rel->as_object())
        keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"parent", "blocks", "related_to"}));
    // A link wraps the other issue under "issue" and has its type beside it, so the issue's key is
    // found one level down.
    const auto& link = rel->find("blocks")->as_array()[0];
    EXPECT_EQ(link.find("issue")->find("key")->as_string(), "B-1");
    EXPECT_EQ(link.find("link_type")->as_string(), "blocks");
    // Turning off the comments removes just that call; the relations are still asked for.
    EXPECT_EQ(provider.script.ops(),
              (std::vector<std::string>{"get_issue", "get_issue_relations"}));
}

TEST(GetIssue, ComentsAndRelationsToolsMoveTheAnswerWhole) {
    FakeProvider provider;
    ProviderResult<Comment> comments = list_of<Comment>({comment("1", "x")});
    // The pagination is set so that the test can see it arrive in the output's meta along with the
    // items.
    comments.pagination = tavrel::core::Pagination{0, 20, 1, false, std::nullopt};
    provider.script.answer("get_comments", comments);
    // All three forms must give the same output. A budget of 5 is accepted and leaves the items in
    // this result whole.
    for (const char* args : {R"({"key":"A-1"})", R"({"key":"A-1","budget":5})", R"(["A-1"])"}) {
        auto result = dispatch("get_issue_comments", args, provider);
        ASSERT_TRUE(result) << error_text(result);
        ASSERT_TRUE(result->holds<ToolOutput::Comments>());
        EXPECT_EQ(result->get_if<ToolOutput::Comments>()->items, comments.items);
        // The items and the pagination are compared apart because the output keeps the pagination
        // under meta, while the provider's result has it at the top.
        EXPECT_EQ(result->get_if<ToolOutput::Comments>()->meta.pagination, comments.pagination);
    }
    IssueRelations relations;
    relations.duplicates.push_back(IssueRelation{make_issue("D-1"), "duplicates"});
    provider.script.answer("get_issue_relations", relations);
    auto result = dispatch("get_issue_relations", R"({"key":"A-1"})", provider);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->holds<ToolOutput::Relations>());
    // The whole structure is compared, so a group of relations lost on the way would show even
    // though only duplicates is filled.
    EXPECT_EQ(result->get_if<ToolOutput::Relations>()->relations, relations);
}

// --- statuses and users ------------------------------------------------------------------------

TEST(Statuses, AnyArgumentsAreIgnored) {
    // One argument of each kind: null, text, an array and an object. None of them may cause a
    // refusal, since this tool reads no arguments.
    for (const char* args : {"null", R"("text")", "[1,2]", R"({"a":1})"}) {
        FakeProvider provider;
        provider.script.answer("get_statuses", ProviderResult<tavrel::core::IssueStatus>{});
        auto result = dispatch("get_available_statuses", args, provider);
        ASSERT_TRUE(result) << args;
        EXPECT_TRUE(result->holds<ToolOutput::Statuses>());
        EXPECT_EQ(provider.script.ops(), (std::vector<std::string>{"get_statuses"}));
    }
}

TEST(Users, OptionsReachTheProviderUnchanged) {
    // This stays as constructed and is what must arrive when no usable option is given.
    GetUsersOptions none;
    GetUsersOptions full;
    full.user_id = "u1";
    // The empty text is set on purpose. It must reach the provider as a given but empty value, not
    // as an option left out.
    full.project_key = "";
    full.search = "ann";
    full.include_inactive = true;
    // Zero, like the empty text above, is a value that was given and must not be taken for a
    // missing one.
    full.start_at = 0;
    full.max_results = 1000u;
    struct Case {
        const char* args;
        GetUsersOptions expected;
    };
    // The first five rows must all give the untouched options: nulls count as absent, and "userID"
    // with a capital D is an unknown name, not a spelling of "userId". The array form takes six
    // values in the order user id, project key, search, include inactive, start, maximum.
    const Case cases[] = {
        {"null", none},
        {"{}", none},
        {R"({"other":1,"userID":"x"})", none},
        {"[null,null,null,null,null,null]", none},
        {R"({"include_inactive":null})", none},
        {R"({"user_id":"u1","project_key":"","search":"ann","include_inactive":true,"start_at":0,"max_results":1000})",
         full},
        // The spellings the tool's schema advertises.
        {R"({"userId":"u1","projectKey":"","search":"ann","includeInactive":true,"startAt":0,"maxResults":1000})",
         full},
        {R"(["u1","","ann",true,0,1000])", full},
    };
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("get_users", ProviderResult<tavrel::core::User>{});
        auto result = dispatch("get_users", c.args, provider);
        ASSERT_TRUE(result) << c.args << " " << error_text(result);
        EXPECT_TRUE(result->holds<ToolOutput::Users>());
        // The options are compared as one structure, so a value put in the wrong field fails even
        // if it is read correctly.
        EXPECT_EQ(provider.script.arg<GetUsersOptions>("get_users"), c.expected) << c.args;
    }
}

// --- create_issue ------------------------------------------------------------------------------

TEST(CreateIssue, TitleAloneGivesTheDefaults) {
    FakeProvider provider;
    provider.script.answer("create_issue", make_issue("NEW-1"));
    auto result = dispatch("create_issue", R"({"title":"T"})", provider);
    ASSERT_TRUE(result) << error_text(result);
    ASSERT_TRUE(result->holds<ToolOutput::IssueDocument>());
    EXPECT_EQ(result->get_if<ToolOutput::IssueDocument>()->issue.key, "NEW-1");
    // The expected input is a default one with just the title set. The test therefore holds the
    // tool to the structure's own defaults and needs no list of them.
    CreateIssueInput expected;
    expected.title = "T";
    EXPECT_EQ(created_input(provider), expected);
    EXPECT_EQ(provider.script.ops(), (std::vector<std::string>{"create_issue"}));
}

TEST(CreateIssue, FieldsReachTheInput) {
    struct Case {
        const char* args;
        // Each row brings its own check, since most rows look at one or two fields. The checks use
        // EXPECT, so one failing doesn't end the loop over the rest.
        void (*expect)(const CreateIssueInput&);
    };
    // The priority is kept as text, so the number 2 becomes "2" and true becomes "true", while
    // null leaves it unset. A null markdown keeps the default, which is true. "parent" and
    // "parentId" fill the same field.
    const Case cases[] = {
        {R"({"title":"T","markdown":false})",
         [](const CreateIssueInput& in) { EXPECT_FALSE(in.markdown); }},
        {R"({"title":"T","markdown":null})",
         [](const CreateIssueInput& in) { EXPECT_TRUE(in.markdown); }},
        {R"({"title":"T","priority":2})",
         [](const CreateIssueInput& in) { EXPECT_EQ(in.priority, "2"); }},
        {R"({"title":"T","priority":"High"})",
         [](const CreateIssueInput& in) { EXPECT_EQ(in.priority, "High"); }},
        {R"({"title":"T","priority":true})",
         [](const CreateIssueInput& in) { EXPECT_EQ(in.priority, "true"); }},
        {R"({"title":"T","priority":null})",
         [](const CreateIssueInput& in) { EXPECT_EQ(in.priority, std::nullopt); }},
        {R"({"title":"T","parentId":"DEV-7"})",
         [](const CreateIssueInput& in) { EXPECT_EQ(in.parent_id, "DEV-7"); }},
        {R"({"title":"T","parent":"DEV-7"})",
         [](const CreateIssueInput& in) { EXPECT_EQ(in.parent_id, "DEV-7"); }},
        {R"({"title":"T","description":null,"projectId":"PROJ","issueType":"Bug","labels":["a"],"assignees":["u"],"components":["c"]})",
         [](const CreateIssueInput& in) {
             // A null description reads as not given, which differs from an empty text.
             EXPECT_EQ(in.description, std::nullopt);
             EXPECT_EQ(in.project_id, "PROJ");
             EXPECT_EQ(in.issue_type, "Bug");
             EXPECT_EQ(in.labels, Labels{"a"});
             EXPECT_EQ(in.assignees, Labels{"u"});
             EXPECT_EQ(in.components, Labels{"c"});
         }},
        // Nine values: no components.
        {R"(["T","d",["l"],[],null,null,false,null,null])",
         [](const CreateIssueInput& in) {
             // In the array form the title is first, the description second, the labels third and
             // markdown seventh; the false in that place is what the check below sees.
             EXPECT_EQ(in.description, "d");
             EXPECT_EQ(in.labels, Labels{"l"});
             EXPECT_FALSE(in.markdown);
             EXPECT_TRUE(in.components.empty());
         }},
        {R"({"title":"T","customFields":{"a":1}})",
         [](const CreateIssueInput& in) { EXPECT_EQ(in.custom_fields, json_of(R"({"a":1})")); }},
    };
    // set_custom_fields isn't scripted for any row. The last row passes custom fields as an
    // object: they stay in the input for create_issue and cause no second call.
    for (const auto& c : cases) {
        FakeProvider provider;
        provider.script.answer("create_issue", make_issue("NEW-1"));
        auto result = dispatch("create_issue", c.args, provider);
        ASSERT_TRUE(result) << c.args << " " << error_text(result);
        c.expect(created_input(provider));
        // Only a non-empty array goes on to set_custom_fields.
        EXPECT_EQ(provider.script.count("set_custom_fields"), 0u) << c.args;
    }
}

TEST(CreateIssue, CustomFieldsAreSetOnTheNewIssue) {
    const char* args = R"({"title":"T","customFields":[{"id":"f1","value":3}]})";
    FakeProvider provider;
    // The key NEW-9 occurs only in this answer and not in the arguments, so finding it in the
    // second call proves where that call took it from.
    provider.script.answer("create_issue", make_issue("NEW-9"));
    provider.script.answer_ok("set_custom_fields");
    auto result = dispatch("create_issue", args, provider);
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_TRUE(result->holds<ToolOutput::IssueDocument>());
    // The issue has to be created first, because setting the fields needs the key that the
    // creation returns.
    EXPECT_EQ(provider.script.ops(),
              (std::vector<std::string>{"create_issue", "set_custom_fields"}));
    // The fields are also left in the creation input, so the provider sees them in both calls.
    EXPECT_EQ(created_input(provider).custom_fields, json_of(R"([{"id":"f1","value":3}])"));
    const auto& [key, fields] =
        provider.script.args<std::string, std::vector<json::Value>>("set_custom_fields");
    EXPECT_EQ(key, "NEW-9");
    // The array is handed over as its separate elements, in this case one object, and not as a
    // single JSON array.
    EXPECT_EQ(fields, (std::vector<json::Value>{json_of(R"({"id":"f1","value":3})")}));

    // With an empty array there is nothing to set, so the second call is left out and the creation
    // alone is the answer.
    FakeProvider empty;
    empty.script.answer("create_issue", make_issue("NEW-1"));
    EXPECT_TRUE(dispatch("create_issue", R"({"title":"T","customFields":[]})", empty));
    EXPECT_EQ(empty.script.count("set_custom_fields"), 0u);
}

TEST(CreateIssue, AFailedCustomFieldsStepIsStatedInTheAnswer) {
    // The capture has to exist before the dispatch, or the warning checked at the end would not be
    // collected.
    log::Capture capture;
    FakeProvider provider;
    provider.script.answer("create_issue", make_issue("NEW-9"));
    provider.script.fail("set_custom_fields", CoreError::api(400, "no such field"));
    auto result =
        dispatch("create_issue", R"({"title":"T","customFields":[{"id":"x"}]})", provider);
    // The result is still a success, since the issue exists by now. The key must be in the text so
    // that the caller can find the issue and doesn't create it again.
    const std::string text = text_of(result);
    EXPECT_NE(text.find("NEW-9"), std::string::npos) << text;
    const std::string tail =
        "\n\nFailed to set custom fields on created issue: API error (400): no such field";
    // Without this check a text shorter than the tail would make the unsigned subtraction below
    // wrap round, and substr would throw instead of the test failing with a message.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The failure is told twice, to the caller in the answer and to the log as a warning.
    EXPECT_TRUE(capture.has(log::Level::Warn, "Failed to set custom fields on created issue"));
}

TEST(CreateIssue, AFailedCreateSetsNoCustomFields) {
    FakeProvider provider;
    // With no issue there is no key to set fields on, so the second step must not be tried. The
    // provider's error comes back as the result, with its text unchanged.
    provider.script.fail("create_issue", CoreError::forbidden("read only"));
    auto result =
        dispatch("create_issue", R"({"title":"T","customFields":[{"id":"x"}]})", provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), CoreError::forbidden("read only").to_string());
    EXPECT_EQ(provider.script.count("set_custom_fields"), 0u);
}

// --- add_issue_comment ---------------------------------------------------------------------

std::string attachment(const std::string& data, const std::string& name) {
    // The texts are put between the quotes without escaping, so they must already be valid inside
    // a JSON string. The test with "break.txt" relies on this to pass in an escaped line break.
    return R"({"fileData":")" + data + R"(","filename":")" + name + R"("})";
}

// The elements are raw JSON and not just objects from attachment(). That lets a test pass an array
// or a string as an attachment too.
std::string comment_args(const std::vector<std::string>& attachments) {
    std::string list;
    // The comma is added before every element but the first, so an empty list gives "[]".
    for (const auto& a : attachments)
        list += (list.empty() ? "" : ",") + a;
    return R"({"key":"CU-1","body":"B","attachments":[)" + list + "]}";
}

// The provider's upload answers the URL "u/{filename}", except for names in `refused`.
FakeProvider uploading(std::vector<std::string> refused = {}, std::string url_prefix = "u/") {
    FakeProvider provider("clickup");
    // The id c9 is the source of the "(id: c9)" in the expected answers below.
    provider.script.answer<Comment>("add_comment", comment("c9"));
    // The answer is worked out from the arguments of each upload. The lambda captures by value
    // because it runs after this function has returned, when its parameters are gone.
    provider.script.answer_with<std::string>(
        "upload_attachment", [refused, url_prefix](const std::any& args) {
            // The cast gives a null pointer if the stored arguments aren't exactly this tuple, and
            // the result is dereferenced at once. The types here must therefore match those of the
            // upload operation.
            const auto& [key, name, data] =
                *std::any_cast<std::tuple<std::string, std::string, Bytes>>(&args);
            for (const auto& r : refused) {
                if (r == name)
                    return tavrel::core::Result<std::string>(
                        tavrel::core::fail(CoreError::api(413, "too big for us")));
            }
            // An empty prefix gives an empty URL and not the bare name. This stands for a provider
            // that takes the file but reports no address for it.
            return tavrel::core::Result<std::string>(url_prefix.empty() ? "" : url_prefix + name);
        });
    return provider;
}

// The recorded arguments are two texts, the issue key and then the comment's text, so index 1 is
// what was posted.
const std::string& posted_body(const FakeProvider& provider) {
    return std::get<1>(provider.script.args<std::string, std::string>("add_comment"));
}

TEST(AddIssueComment, WithoutAttachmentsTheBodyIsPostedAsItIs) {
    // A missing list, an empty list and an array form that ends after the body all mean no
    // attachments. The answer then has no part about uploads at all.
    for (const char* args : {R"({"key":"CU-1","body":"B"})",
                             R"({"key":"CU-1","body":"B","attachments":[]})", R"(["CU-1","B"])"}) {
        FakeProvider provider = uploading();
        EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
                  "Comment added to CU-1 (id: c9)")
            << args;
        EXPECT_EQ(provider.script.ops(), (std::vector<std::string>{"add_comment"}));
        EXPECT_EQ(posted_body(provider), "B");
    }
}

TEST(AddIssueComment, UploadsAreLinkedInOrder) {
    FakeProvider provider = uploading();
    // The first data text is "hello" in Base64. The second has no data, and its name has brackets
    // in it.
    const auto args = comment_args({attachment("aGVsbG8=", "a.png"), attachment("", "b[1].png")});
    EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
              "Comment added to CU-1 (id: c9), 2 attachment(s) uploaded");
    // The uploads come first because the comment's text needs the URLs they return.
    EXPECT_EQ(provider.script.ops(),
              (std::vector<std::string>{"upload_attachment", "upload_attachment", "add_comment"}));
    // Every link is a paragraph of its own after the body, in the order of the arguments, with the
    // file's name as it was given.
    EXPECT_EQ(posted_body(provider), "B\n\n[a.png](u/a.png)\n\n[b[1].png](u/b[1].png)");
    // Without an index the arguments are those of the first upload; the index 1 used further down
    // picks the second.
    const auto& [key, name, data] =
        provider.script.args<std::string, std::string, Bytes>("upload_attachment");
    EXPECT_EQ(key, "CU-1");
    EXPECT_EQ(name, "a.png");
    EXPECT_EQ(data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // An empty fileData is an empty file.
    EXPECT_TRUE(
        std::get<2>(provider.script.args<std::string, std::string, Bytes>("upload_attachment", 1))
            .empty());
}

TEST(AddIssueComment, AnEmptyUrlCountsButLinksNothing) {
    // The upload succeeds with an empty URL. It is counted as one attachment, yet the body gets
    // neither a link nor the blank line that would go before it.
    FakeProvider provider = uploading({}, "");
    EXPECT_EQ(
        text_of(dispatch("add_issue_comment", comment_args({attachment("QQ==", "a")}), provider)),
        "Comment added to CU-1 (id: c9), 1 attachment(s) uploaded");
    EXPECT_EQ(posted_body(provider), "B");
}

TEST(AddIssueComment, AttachmentErrorsAreSummedUpAndTheCommentStillPosted) {
    FakeProvider provider = uploading({"bad.bin"});
    // Four texts fail to decode: seven symbols lack their padding; a line break (byte 10) stands
    // at offset 4; the R in "QR==" (byte 82, offset 1) leaves bits set that one byte doesn't use;
    // and "_" (byte 95, offset 7) isn't in the standard alphabet. One file is refused by the
    // provider, and "ok.txt" goes through.
    const auto args =
        comment_args({attachment("aGVsbG8", "nopad.txt"), attachment("aGVs\\nbG8=", "break.txt"),
                      attachment("QQ==", "bad.bin"), attachment("QQ==", "ok.txt"),
                      attachment("QR==", "bits.txt"), attachment("aGVsbG8_", "urlsafe.txt")});
    // The errors keep the order of the attachments and name the file before the cause. Of six
    // attachments 1 is uploaded and 5 are errors, and the comment is still a success.
    EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
              "Comment added to CU-1 (id: c9), 1 attachment(s) uploaded, 5 attachment error(s): "
              "nopad.txt: decode error: Invalid padding; "
              "break.txt: decode error: Invalid symbol 10, offset 4.; "
              "bad.bin: API error (413): too big for us; "
              "bits.txt: decode error: Invalid last symbol 82, offset 1.; "
              "urlsafe.txt: decode error: Invalid symbol 95, offset 7.");
    EXPECT_EQ(posted_body(provider), "B\n\n[ok.txt](u/ok.txt)");
    // Just "bad.bin" and "ok.txt" reach the provider; a text that doesn't decode is dropped before
    // the call.
    EXPECT_EQ(provider.script.count("upload_attachment"), 2u);
}

TEST(AddIssueComment, TheSizeLimitIsOnTheDecodedBytes) {
    // 10485760 bytes are 3495254 groups of four symbols less the padding of the last one.
    const std::size_t limit = 10485760;
    // The symbol A stands for six zero bits, so "AAAA" is three zero bytes. A remainder of one
    // byte needs two symbols and two padding signs, a remainder of two needs three and one. For n
    // = 4 the text is "AAAAAA==".
    auto base64_of_zeros = [](std::size_t n) {
        std::string text((n / 3) * 4, 'A');
        if (n % 3 == 1)
            text += "AA==";
        else if (n % 3 == 2)
            text += "AAA=";
        return text;
    };
    FakeProvider provider = uploading();
    // The limit leaves a remainder of 1 when divided by 3, and one byte more leaves 2. Both texts
    // are therefore 13981016 characters long, so a check on the length of the text could not tell
    // them apart.
    const auto args = comment_args({attachment(base64_of_zeros(limit), "max.bin"),
                                    attachment(base64_of_zeros(limit + 1), "over.bin")});
    // A file of exactly the limit is taken, and one byte more is refused with its decoded size in
    // the message. The refusal concerns that file alone, and the other is still uploaded.
    EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
              "Comment added to CU-1 (id: c9), 1 attachment(s) uploaded, 1 attachment error(s): "
              "over.bin: file too large (10485761 bytes, max 10485760)");
    // The size seen by the provider shows that the largest allowed file arrives whole.
    EXPECT_EQ(
        std::get<2>(provider.script.args<std::string, std::string, Bytes>("upload_attachment"))
            .size(),
        limit);
}

TEST(AddIssueComment, TenAttachmentsAtMost) {
    // The ten attachments are identical, and ten uploads are still expected: equal names or
    // contents aren't merged.
    std::vector<std::string> ten(10, attachment("QQ==", "a"));
    FakeProvider provider = uploading();
    EXPECT_TRUE(dispatch("add_issue_comment", comment_args(ten), provider));
    EXPECT_EQ(provider.script.count("upload_attachment"), 10u);

    // The eleventh makes the whole request fail. This differs from a bad single attachment, which
    // is just listed in the summary.
    ten.push_back(attachment("QQ==", "a"));
    FakeProvider refused = uploading();
    auto result = dispatch("add_issue_comment", comment_args(ten), refused);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Invalid data: Too many attachments: 11 (max 10)");
    // The number is checked before any work is done, so neither an upload nor the comment has been
    // sent when the refusal comes back.
    EXPECT_TRUE(refused.script.calls().empty());
}

// In the array form the data comes first and the name second. Read the other way round, "pair.txt"
// would be taken as Base64 and its dot would be an error. The summary with 2 uploads and no errors
// thus shows that both forms were read correctly.
TEST(AddIssueComment, AttachmentFormsTheSchemaAndTheReaderKnow) {
    // An array of two texts, and a string holding the object's JSON text (the schema's form).
    const auto args = comment_args(
        {R"(["QQ==","pair.txt"])", R"("{\"fileData\":\"QQ==\",\"filename\":\"text.txt\"}")"});
    FakeProvider provider = uploading();
    EXPECT_EQ(text_of(dispatch("add_issue_comment", args, provider)),
              "Comment added to CU-1 (id: c9), 2 attachment(s) uploaded");
}

TEST(AddIssueComment, AFailedCommentLosesTheSummary) {
    FakeProvider provider = uploading();
    // uploading() has already scripted a good answer for add_comment. It is dropped first so that
    // the failure below is the one answer left.
    provider.script.forget("add_comment");
    provider.script.fail("add_comment", CoreError::server_error(503, "later"));
    auto result = dispatch("add_issue_comment", comment_args({attachment("QQ==", "a")}), provider);
    // The result is the comment's error alone. The upload had already been made by then, as the
    // count below shows, but the error says nothing of it.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), CoreError::server_error(503, "later").to_string());
    EXPECT_EQ(provider.script.count("upload_attachment"), 1u);
}

// --- links -------------------------------------------------------------------------------------

TEST(Links, EverySpellingOfTheKeysLinks) {
    // The object forms name the two issues in three ways, and the unknown member "extra" is passed
    // over. In the array form the source comes first, then the target, then the type.
    for (const char* args :
         {R"({"sourceIssueKey":"DEV-1","targetIssueKey":"DEV-2","linkType":"blocks"})",
          R"({"source_key":"DEV-1","target_key":"DEV-2","link_type":"blocks","extra":1})",
          R"({"issueKey1":"DEV-1","issueKey2":"DEV-2","linkType":"blocks"})",
          R"(["DEV-1","DEV-2","blocks"])"}) {
        FakeProvider provider;
        provider.script.answer_ok("link_issues");
        EXPECT_EQ(text_of(dispatch("link_issues", args, provider)),
                  "Linked DEV-1 -> DEV-2 (type: blocks)")
            << args;
        // The argument order matters because a link has a direction: swapping the keys would make
        // DEV-2 the one that blocks.
        const auto& [source, target, type] =
            provider.script.args<std::string, std::string, std::string>("link_issues");
        EXPECT_EQ(source, "DEV-1");
        EXPECT_EQ(target, "DEV-2");
        EXPECT_EQ(type, "blocks");
    }
}

TEST(Links, UnlinkRepeatsTheArgumentsEvenEmpty) {
    FakeProvider provider;
    provider.script.answer_ok("unlink_issues");
    // The two spaces after "Unlinked" are the empty source between its separators. Neither an
    // empty key nor an unfamiliar link type is refused by the tool; both go into the answer as
    // given.
    EXPECT_EQ(text_of(dispatch("unlink_issues", R"(["","B","odd type"])", provider)),
              "Unlinked  -> B (type: odd type)");
}

} // namespace
} // namespace issue_arms_test

// Offering a call to the providers in turn: who is asked, when the loop moves on, and the text of
// each way it can end.
#include "executor/try_providers.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/dispatch_support.hpp"
#include "support/fake_providers.hpp"

namespace try_providers_test {
namespace {

using tavrel::core::CoreError;
using tavrel::core::Provider;
using tavrel::executor::ProvidersEnd;
using tavrel::executor::ToolOutput;
using tavrel::testing::FakeProvider;
using tavrel::testing::json_of;
using tavrel::testing::make_issue;
using tavrel::testing::run_sync;
namespace executor = tavrel::executor;

// The two vectors run in step: fakes[i] points at the object that providers[i] owns. The loop is
// given providers, while the tests reach scripts and call counts through fakes, whose pointers
// hold as long as the context does.
struct Context {
    std::vector<std::shared_ptr<Provider>> providers;
    std::vector<FakeProvider*> fakes;

    // The order of the calls to add is the order in which the loop asks. The reference returned
    // stays good while later calls grow the vectors, since the fake sits on the heap and only
    // pointers to it are moved.
    FakeProvider& add(std::string name) {
        auto fake = std::make_shared<FakeProvider>(std::move(name));
        fakes.push_back(fake.get());
        providers.push_back(fake);
        return *fake;
    }
};

// Runs one tool call over the context's providers to its end. A provider's failure is not an error
// of the outer Result: it is part of the outcome, where the tests read it from end and
// failure_text.
executor::ProvidersOutcome<ToolOutput> offer(const Context& context, std::string tool,
                                             const char* args) {
    const auto value = json_of(args);
    // The coroutine reaches tool, value and context through the closure's references, so the
    // closure must outlive it. It has a name here and stays alive until run_sync has finished the
    // coroutine.
    auto call = [&]()
        -> boost::asio::awaitable<tavrel::core::Result<executor::ProvidersOutcome<ToolOutput>>> {
        co_return co_await executor::execute_on_providers(tool, value, context.providers);
    };
    return std::move(*run_sync(call()));
}

TEST(TryProviders, NoProviderIsNoProvidersConfigured) {
    Context context;
    auto outcome = offer(context, "get_issue", R"({"key":"A"})");
    // The arguments are good, so the empty list alone decides the end, and it has an end of its
    // own, apart from AllDeclined.
    EXPECT_EQ(outcome.end, ProvidersEnd::NoProviders);
    EXPECT_EQ(outcome.failure_text(), "No providers configured");
}

TEST(TryProviders, DeclinesMoveOnAndTheFirstAnswerWins) {
    Context context;
    auto& github = context.add("github");
    auto& jira = context.add("jira");
    auto& third = context.add("clickup");
    // The code host refuses a key of another form; the tracker takes it.
    github.script.fail("get_issue", CoreError::invalid_data("Invalid issue key: jira#PROJ-1"));
    jira.script.answer("get_issue", make_issue("jira#PROJ-1"));
    // Only get_issue is scripted on the fakes, so comments and relations are switched off to keep
    // the answer to that one operation.
    auto outcome =
        offer(context, "get_issue",
              R"({"key":"jira#PROJ-1","includeComments":false,"includeRelations":false})");
    ASSERT_EQ(outcome.end, ProvidersEnd::Answered);
    ASSERT_TRUE(outcome.value);
    ASSERT_TRUE(outcome.value->holds<ToolOutput::IssueDocument>());
    EXPECT_EQ(outcome.value->get_if<ToolOutput::IssueDocument>()->issue.key, "jira#PROJ-1");
    EXPECT_EQ(github.script.count("get_issue"), 1u);
    EXPECT_EQ(jira.script.count("get_issue"), 1u);
    EXPECT_TRUE(third.script.calls().empty());
}

TEST(TryProviders, OtherErrorsEndTheCallAtOnce) {
    struct Case {
        const char* what;
        CoreError (*error)();
        const char* text;
    };
    // The kind of error does not settle it: "invalid state" ends the call here, while "Invalid
    // issue key: jira#PROJ-1" in the test above, invalid data as well, moves the loop on.
    const Case cases[] = {
        {"not found", [] { return CoreError::not_found("issue A"); }, "Not found: issue A"},
        {"invalid without key", [] { return CoreError::invalid_data("invalid state"); },
         "Invalid data: invalid state"},
        {"api", [] { return CoreError::api(418, "teapot"); }, "API error (418): teapot"},
        // Worded like our own refusal of the arguments, but the provider's: it ran.
        {"provider's words", [] { return CoreError::invalid_data("missing 'key' parameter: x"); },
         "Invalid data: missing 'key' parameter: x"},
    };
    for (const auto& c : cases) {
        Context context;
        auto& first = context.add("first");
        auto& second = context.add("second");
        first.script.fail("get_comments", c.error());
        // The second provider could answer, so a loop that moved on after the error would end as
        // Answered and be caught.
        second.script.answer("get_comments", tavrel::core::ProviderResult<tavrel::core::Comment>{});
        auto outcome = offer(context, "get_issue_comments", R"({"key":"A"})");
        EXPECT_EQ(outcome.end, ProvidersEnd::Failed) << c.what;
        EXPECT_EQ(outcome.failure_text(), c.text) << c.what;
        // The flag follows where the error arose, not its wording: the last case reads like the
        // tool's own refusal, but it came from a provider that was asked.
        EXPECT_FALSE(outcome.arguments_refused) << c.what;
        EXPECT_TRUE(second.script.calls().empty()) << c.what;
    }
}

TEST(TryProviders, EveryProviderUnsupportedIsNoProviderSupports) {
    Context context;
    context.add("github");
    context.add("gitlab");
    auto outcome = offer(context, "get_users", "null");
    EXPECT_EQ(outcome.end, ProvidersEnd::AllDeclined);
    // No error is kept from an unsupported operation, so the failure text has no reason to quote
    // and names the tool instead.
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.failure_text(), "No provider supports 'get_users'");
    EXPECT_EQ(context.fakes[0]->script.count("get_users"), 1u);
    EXPECT_EQ(context.fakes[1]->script.count("get_users"), 1u);
}

// When every provider refused the arguments (ours did not read, or no provider took the key's
// form), the answer says the arguments are invalid and why, and blames no provider.
TEST(TryProviders, AllDeclinedOverTheArgumentsSaysTheyAreInvalid) {
    struct Case {
        const char* what;
        const char* tool;
        const char* args;
        // Each provider's refusal of the key; none: the arguments did not read.
        const char* refusals[2];
        bool ours;
        const char* text;
    };
    // In the second case the two refusals differ and the text quotes the first, so the order of
    // the providers decides which reason is told. The first case counts as declined though no
    // provider saw it: its message says invalid and names a key field.
    const Case cases[] = {
        {"a missing key field",
         "link_issues",
         R"({"targetIssueKey":"B","linkType":"blocks"})",
         {nullptr, nullptr},
         true,
         "Invalid arguments for 'link_issues': invalid link_issues params: missing field "
         "`sourceIssueKey` (a string)"},
        {"a key of no provider's form",
         "get_issue_comments",
         R"({"key":"CU-1"})",
         {"Invalid issue key: CU-1", "Unsupported key prefix in CU-1"},
         false,
         "Invalid arguments for 'get_issue_comments': Invalid issue key: CU-1"},
        {"a number for a key",
         "get_issue",
         R"({"key":"1347"})",
         {"Invalid issue key: 1347", "Invalid issue key: 1347"},
         false,
         "Invalid arguments for 'get_issue': Invalid issue key: 1347"},
    };
    for (const auto& c : cases) {
        Context context;
        context.add("github");
        context.add("gitlab");
        for (std::size_t i = 0; i < 2; ++i) {
            if (c.refusals[i] == nullptr)
                continue;
            // Both operations are scripted because the cases use two tools: get_issue asks for
            // get_issue, get_issue_comments for get_comments.
            for (const char* op : {"get_issue", "get_comments"})
                context.fakes[i]->script.fail(op, CoreError::invalid_data(c.refusals[i]));
        }
        auto outcome = offer(context, c.tool, c.args);
        EXPECT_EQ(outcome.end, ProvidersEnd::AllDeclined) << c.what;
        EXPECT_EQ(outcome.arguments_refused, c.ours) << c.what;
        EXPECT_EQ(outcome.failure_text(), c.text) << c.what;
        // AllDeclined does not by itself mean that a provider was asked: arguments that do not
        // read are refused before the call reaches one.
        if (c.ours) {
            for (auto* fake : context.fakes)
                EXPECT_TRUE(fake->script.calls().empty()) << c.what;
        }
    }
}

// A chunk out of its bound is the arguments' fault, told as such at once: no provider is asked.
TEST(TryProviders, AChunkOutOfItsBoundIsNoProvidersFault) {
    Context context;
    context.add("github");
    context.add("jira");
    auto outcome = offer(context, "get_issue_comments", R"({"key":"A-1","chunk":0})");
    EXPECT_EQ(outcome.end, ProvidersEnd::Failed);
    EXPECT_TRUE(outcome.arguments_refused);
    // A Failed end gives the error's full text with its "Invalid data:" lead, where AllDeclined
    // over the arguments opens with "Invalid arguments for" and the tool's name.
    EXPECT_EQ(outcome.failure_text(),
              "Invalid data: invalid get_issue_comments params: 'chunk': invalid value: integer "
              "`0`, expected a whole number of at least 1");
    for (auto* fake : context.fakes)
        EXPECT_TRUE(fake->script.calls().empty());
}

// "missing 'key' parameter: missing field `key`" lacks the word invalid: it ends the call.
TEST(TryProviders, AnArgumentErrorThatIsNotDeclinedEndsTheCall) {
    Context context;
    context.add("github");
    auto& second = context.add("jira");
    auto outcome = offer(context, "get_issue", "{}");
    EXPECT_EQ(outcome.end, ProvidersEnd::Failed);
    EXPECT_TRUE(outcome.arguments_refused);
    EXPECT_EQ(outcome.failure_text(),
              "Invalid data: missing 'key' parameter: missing field `key` (a string)");
    EXPECT_TRUE(second.script.calls().empty());
}

// The loop serves any provider kind and any answer type.
TEST(TryProviders, TheLoopTakesAnyCall) {
    std::vector<int> providers = {1, 2, 3};
    std::vector<int> asked;
    auto call = [&](const int& p) -> tavrel::core::AsyncResult<std::string> {
        asked.push_back(p);
        // A provider_not_found error is a decline as well, so 1 and 2 pass the call on and 3
        // answers.
        if (p < 3)
            co_return tavrel::core::fail(CoreError::provider_not_found("not mine"));
        co_return std::string("three");
    };
    auto run = [&]() -> tavrel::core::AsyncResult<executor::ProvidersOutcome<std::string>> {
        co_return co_await executor::try_providers("tool", providers, call);
    };
    auto outcome = std::move(*run_sync(run()));
    EXPECT_EQ(outcome.end, ProvidersEnd::Answered);
    EXPECT_EQ(outcome.value, "three");
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace try_providers_test

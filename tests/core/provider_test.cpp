// The provider interfaces: what the operations a client leaves out answer, and when the dispatcher
// moves a call on to the next provider.
#include "core/provider.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "core/asset.hpp"
#include "core/chat.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "core/meeting.hpp"
#include "core/merge_request.hpp"
#include "core/merge_request_inputs.hpp"
#include "core/pipeline.hpp"
#include "core/sprint.hpp"
#include "core/structure.hpp"
#include "core/structure_provider.hpp"

namespace tavrel::core {
namespace provider_test {
namespace {

// Runs one call on a fresh runtime without ever blocking: poll() only runs what is ready, so a
// call that waited on anything would come back unfinished.
template <class T> std::optional<Result<T>> run_ready(AsyncResult<T> call) {
    // An empty result means that the call either was still waiting when poll() ran out of ready
    // work or ended with an exception. Callers see the two alike, so an empty result is a failure
    // in each test here.
    boost::asio::io_context runtime;
    std::optional<Result<T>> out;
    boost::asio::co_spawn(runtime, std::move(call), [&](std::exception_ptr e, Result<T> result) {
        // The exception is not passed on; `out` simply stays empty.
        if (!e)
            out.emplace(std::move(result));
    });
    // With run() in its place, a call that waited on a timer or a socket would hold the test up
    // instead of being reported as unfinished.
    runtime.poll();
    return out;
}

// Only what every client must supply; everything else is left to the defaults.
class MinimalProvider final : public Provider {
  public:
    explicit MinimalProvider(std::string name) : m_name(std::move(name)) {}

    // Returns a view into m_name, so it is good only while the provider lives.
    std::string_view provider_name() const override { return m_name; }

    AsyncResult<ProviderResult<Issue>> get_issues(IssueFilter) const override {
        co_return ProviderResult<Issue>{};
    }
    // Takes the key by value, so the coroutine keeps its own copy, and sends it back in the issue.
    // The test on argument lifetime reads it from there.
    AsyncResult<Issue> get_issue(std::string key) const override {
        Issue issue;
        issue.key = std::move(key);
        co_return issue;
    }
    AsyncResult<Issue> create_issue(CreateIssueInput) const override { co_return Issue{}; }
    AsyncResult<Issue> update_issue(std::string, UpdateIssueInput) const override {
        co_return Issue{};
    }
    AsyncResult<ProviderResult<Comment>> get_comments(std::string) const override {
        co_return ProviderResult<Comment>{};
    }
    AsyncResult<Comment> add_comment(std::string, std::string) const override {
        co_return Comment{};
    }
    AsyncResult<std::vector<AssetMeta>> get_issue_attachments(std::string) const override {
        co_return std::vector<AssetMeta>{};
    }
    AsyncResult<Bytes> download_attachment(std::string, std::string) const override {
        co_return Bytes{};
    }
    AssetCapabilities asset_capabilities() const override { return {}; }
    AsyncResult<User> get_current_user() const override { co_return User{}; }

  private:
    std::string m_name;
};

// What a defaulted call answered: the error's fields and display text, or a note that it did not
// finish or did not fail.
struct Answer {
    // Holds the provider's name only for an unsupported error. Otherwise it holds a marker in
    // angle brackets, so that a mismatch in a test prints what happened instead.
    std::string provider;
    std::string operation;
    std::string display;
};

// Runs the call to its end and sorts the outcome into the markers or the error's own fields. The
// order of the checks matters: the optional must be known to hold a result before the result is
// asked for its error.
template <class T> Answer answer_of(AsyncResult<T> call) {
    auto result = run_ready(std::move(call));
    if (!result)
        return {"<not finished>", "", ""};
    if (*result)
        return {"<succeeded>", "", ""};
    const CoreError& error = result->error();
    // Another kind of error puts its debug text in `display`, so the failed comparison shows which
    // error it was.
    if (!error.is(CoreError::Kind::ProviderUnsupported))
        return {"<other error>", "", error.debug()};
    // Filled into strings that Answer owns, because `error` refers into `result`, which ends with
    // this function.
    return {error.provider(), error.operation(), error.to_string()};
}

struct DefaultCase {
    // Serves as the label and also as the operation name expected in the error, so it has to match
    // the method's name exactly.
    std::string_view operation;
    std::function<Answer(const std::shared_ptr<Provider>&)> call;
};

// Merge-request and pipeline calls go through their own side of the object, as the dispatcher
// holds them.
const DefaultCase k_default_cases[] = {
    {"get_statuses", [](auto p) { return answer_of(p->get_statuses()); }},
    {"link_issues", [](auto p) { return answer_of(p->link_issues("A-1", "A-2", "blocks")); }},
    {"unlink_issues", [](auto p) { return answer_of(p->unlink_issues("A-1", "A-2", "blocks")); }},
    {"get_users", [](auto p) { return answer_of(p->get_users({})); }},
    {"upload_attachment",
     [](auto p) {
         return answer_of(p->upload_attachment("A-1", "a.png", Bytes{1, 2, 3}));
     }},
    {"delete_attachment", [](auto p) { return answer_of(p->delete_attachment("A-1", "10")); }},
    {"get_issue_relations", [](auto p) { return answer_of(p->get_issue_relations("A-1")); }},

    {"get_merge_requests",
     [](auto p) {
         // The converted pointer shares ownership with `p` and lives until answer_of() has
         // finished the call, so the object stays alive throughout. The same holds for the entries
         // that follow.
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->get_merge_requests({}));
     }},
    {"get_merge_request",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->get_merge_request("!1"));
     }},
    {"get_discussions",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->get_discussions("!1"));
     }},
    {"get_diffs",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->get_diffs("!1"));
     }},
    {"add_merge_request_comment",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->add_merge_request_comment("!1", {}));
     }},
    {"create_merge_request",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->create_merge_request({}));
     }},
    {"update_merge_request",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->update_merge_request("!1", {}));
     }},
    {"get_releases",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->get_releases());
     }},
    {"get_mr_attachments",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->get_mr_attachments("!1"));
     }},
    {"download_mr_attachment",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->download_mr_attachment("!1", "5"));
     }},
    {"delete_mr_attachment",
     [](auto p) {
         std::shared_ptr<MergeRequestProvider> mr = p;
         return answer_of(mr->delete_mr_attachment("!1", "5"));
     }},

    {"get_pipeline",
     [](auto p) {
         // Goes through the pipeline interface in the same way, so the default is reached as a
         // caller holding just that side would reach it.
         std::shared_ptr<PipelineProvider> pipelines = p;
         return answer_of(pipelines->get_pipeline({}));
     }},
    {"get_job_logs",
     [](auto p) {
         std::shared_ptr<PipelineProvider> pipelines = p;
         return answer_of(pipelines->get_job_logs("42", {}));
     }},
};

TEST(ProviderDefaults, EveryLeftOutOperationAnswersUnsupportedAtOnce) {
    // Several names show that the error takes its provider from provider_name() and not from a
    // fixed text.
    for (const char* name : {"github", "gitlab", "jira", "clickup"}) {
        const auto provider = std::make_shared<MinimalProvider>(name);
        for (const auto& c : k_default_cases) {
            SCOPED_TRACE(std::string(name) + " " + std::string(c.operation));
            // A marker from answer_of() would fail the next check, so this also proves that the
            // call finished without waiting and did not succeed.
            const Answer answer = c.call(provider);
            EXPECT_EQ(answer.provider, name);
            EXPECT_EQ(answer.operation, c.operation);
            EXPECT_EQ(answer.display, "Provider '" + std::string(name) +
                                          "' does not support: " + std::string(c.operation));
        }
    }
}

// Structure and sprints are Jira's alone: a provider without those sides answers any of their
// operations as it answers one it leaves out.
TEST(ProviderSides, WithoutTheSideAnOperationIsUnsupported) {
    struct SideCase {
        std::string_view operation;
        // The two lookups yield pointers to different types. Mapping each to a bool lets one table
        // hold both, while an error passes through map() untouched.
        std::function<Result<bool>(const Provider&, std::string_view)> side;
    };
    const SideCase cases[] = {
        {"get_structure_forest",
         [](const Provider& p, std::string_view op) {
             return structure_side(p, op).map([](const auto* side) { return side != nullptr; });
         }},
        {"assign_to_sprint",
         [](const Provider& p, std::string_view op) {
             return sprint_side(p, op).map([](const auto* side) { return side != nullptr; });
         }},
    };
    for (const char* name : {"github", "gitlab", "clickup"}) {
        // A plain local is enough here, since the lookups take a reference and no shared pointer.
        const MinimalProvider provider(name);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + std::string(c.operation));
            const auto found = c.side(provider, c.operation);
            // Must stop on a found side, because the lines after it read the error.
            ASSERT_FALSE(found);
            EXPECT_TRUE(found.error().is(CoreError::Kind::ProviderUnsupported));
            EXPECT_EQ(found.error().provider(), name);
            EXPECT_EQ(found.error().operation(), c.operation);
            EXPECT_EQ(found.error().to_string(),
                      "Provider '" + std::string(name) +
                          "' does not support: " + std::string(c.operation));
        }
    }
}

TEST(ProviderDefaults, DisplayNamesProviderThenOperation) {
    const auto provider = std::make_shared<MinimalProvider>("gitlab");
    // Spells the message out in full, where the table test puts it together from parts.
    EXPECT_EQ(answer_of(provider->get_statuses()).display,
              "Provider 'gitlab' does not support: get_statuses");
}

// The exception among the defaults: this one reports success rather than unsupported, so a caller
// cannot tell from the answer whether the fields were stored.
TEST(ProviderDefaults, SetCustomFieldsSucceedsWithoutDoingAnything) {
    const MinimalProvider provider("github");
    codec::json::Object field{{"id", "cf_1"}, {"value", 3}};
    auto result = run_ready(provider.set_custom_fields("gh#1", {codec::json::Value(field)}));
    // Two layers are checked in turn: the optional says that the call finished, and the result
    // inside it says that it succeeded.
    ASSERT_TRUE(result.has_value()) << "did not finish without waiting";
    EXPECT_TRUE(result->has_value());
}

TEST(ProviderDefaults, OneNameServesAllThreeSides) {
    const auto provider = std::make_shared<MinimalProvider>("jira");
    // One override in the class must answer for all three interfaces. If a side had its own
    // separate provider_name(), the error from that side could carry another name.
    const std::shared_ptr<IssueProvider> issues = provider;
    const std::shared_ptr<MergeRequestProvider> merge_requests = provider;
    const std::shared_ptr<PipelineProvider> pipelines = provider;
    EXPECT_EQ(issues->provider_name(), "jira");
    EXPECT_EQ(merge_requests->provider_name(), "jira");
    EXPECT_EQ(pipelines->provider_name(), "jira");
}

TEST(ProviderCalls, KeepTheirArgumentsUntilTheyComplete) {
    const MinimalProvider provider("github");
    // The lambda runs at once and returns a call that has not started, so `key` is destroyed
    // before any of get_issue() has run. The provider is declared outside because the call still
    // needs it later.
    AsyncResult<Issue> call = [&] {
        // 43 characters, too long for the small-string buffer of the common standard libraries.
        // The text therefore lives on the heap, and a call that kept a reference would be left
        // with freed memory.
        std::string key = "gh#" + std::string(40, '7');
        return provider.get_issue(key);
    }();
    // The caller's text is gone before the call first runs.
    auto result = run_ready(std::move(call));
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->key, "gh#" + std::string(40, '7'));
}

struct SkipCase {
    std::string_view name;
    // A function rather than an error, so each error is made only when its case runs.
    std::function<CoreError()> error;
    // The expected answer: true when the dispatcher should go on to the next provider.
    bool next;
};

// The kind of error is looked at before its words: unsupported and provider-not-found errors move
// on, while not-found, http and api errors stay put even when they say "invalid key". For invalid
// data the text decides, in any letter case and with the words apart: "key" is needed, together
// with "invalid" or with wording such as "Unsupported key prefix". "bad key: CU-1" has only the
// one word and stops.
const SkipCase k_skip_cases[] = {
    {"unsupported", [] { return CoreError::provider_unsupported("jira", "get_diffs"); }, true},
    {"provider not found", [] { return CoreError::provider_not_found("PROJ-1"); }, true},
    {"invalid key", [] { return CoreError::invalid_data("Invalid issue key: gh#12"); }, true},
    {"upper case", [] { return CoreError::invalid_data("INVALID KEY FORMAT"); }, true},
    {"words apart", [] { return CoreError::invalid_data("key 'x' is invalid here"); }, true},
    {"key prefix", [] { return CoreError::invalid_data("Unsupported key prefix in 'gh#1'"); },
     true},
    {"key without invalid", [] { return CoreError::invalid_data("bad key: CU-1"); }, false},
    {"invalid without key", [] { return CoreError::invalid_data("invalid response body"); }, false},
    {"prefix without key", [] { return CoreError::invalid_data("unsupported prefix in 'gh#1'"); },
     false},
    {"plain not found", [] { return CoreError::not_found("invalid key"); }, false},
    {"http", [] { return CoreError::http("invalid key"); }, false},
    {"api", [] { return CoreError::api(400, "Invalid key"); }, false},
    {"unauthorized", [] { return CoreError::unauthorized("bad token"); }, false},
    // Our own refusals of arguments fall under the same words.
    {"refused arguments naming a key",
     [] {
         // Matches through "invalid" at the start and the "key" inside `source_key`, so a part of
         // a longer name is enough. The next case has "invalid" but no "key" and stops. Rewording
         // such a message can therefore change which provider is asked.
         return CoreError::invalid_arguments(
             "invalid link_issues params: missing field `source_key`");
     },
     true},
    {"refused arguments naming no key",
     [] { return CoreError::invalid_arguments("invalid get_users params: expected u64"); }, false},
};

TEST(ShouldTryNextProvider, FollowsTheSkipRule) {
    for (const auto& c : k_skip_cases) {
        // Adds the case name to a failure, which would otherwise show only two booleans.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(should_try_next_provider(c.error()), c.next);
    }
}

} // namespace
} // namespace provider_test
} // namespace tavrel::core

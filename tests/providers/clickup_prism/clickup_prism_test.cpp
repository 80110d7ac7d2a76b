// Every request the ClickUp client sends, checked by Prism against ClickUp's own API description.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "core/asset.hpp"
#include "core/comment.hpp"
#include "core/issue.hpp"
#include "core/issue_inputs.hpp"
#include "providers/clickup/client.hpp"
#include "support/prism.hpp"
#include "support/prism_calls.hpp"

namespace tavrel::providers::clickup {
namespace clickup_prism_test {
namespace {

namespace asio = boost::asio;

// ClickUp's description gives a task's assignees and tags as texts, where ClickUp sends user and
// tag objects, so the task Prism makes up from it is not one the client reads.
constexpr const char* k_task_example = "Failed to parse response";

// One operation of the client, through the provider interface.
struct Call {
    const char* name;
    std::function<core::Result<void>(const core::Provider&)> run;
    // The requests Prism must have seen ("METHOD /path", query left out), in their order.
    std::vector<std::string> requests;
    // Empty: the call must succeed. Otherwise a text of the error it may end with, because the
    // answer Prism makes up from ClickUp's examples is not what the client reads (the comment
    // beside each says why); a request that breaks the description fails whatever this says.
    const char* allowed_error = "";
};

class ClickUpPrism : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The mocked answers name ClickUp's file hosts: any request beyond the mock goes to a
        // closed port here rather than out of the machine.
        ::setenv("all_proxy", "http://127.0.0.1:1", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
    }

    void SetUp() override {
        auto description = testing::clickup_description();
        if (!description)
            GTEST_SKIP() << "ClickUp's API description (shared/apis/clickup) is not beside the "
                            "tree; the requests were not checked";
        testing::PrismServer& server = testing::clickup_prism(*description);
        if (server.node_missing())
            GTEST_SKIP() << server.failure();
        ASSERT_TRUE(server.ready()) << server.failure();
        server.forget();
        m_prism = &server;
        m_client.emplace("901", "pk_prism", server.base_url() + "/v2");
        m_client->with_team_id("9");
    }

    template <class T> core::Result<void> run(core::AsyncResult<T> task) {
        return testing::run_to_outcome(m_io, std::move(task));
    }

    void check(const std::vector<Call>& calls) { testing::check_calls(*m_prism, *m_client, calls); }

    testing::PrismServer* m_prism = nullptr;
    // Declared before the client, so it outlives the client's transfer thread.
    asio::io_context m_io;
    std::optional<ClickUpClient> m_client;
};

TEST_F(ClickUpPrism, TasksAndTheirParts) {
    using Labels = std::vector<std::string>;
    auto list = [this](core::IssueFilter filter) {
        return [this, filter](const core::Provider& c) { return run(c.get_issues(filter)); };
    };
    core::IssueFilter every;
    every.state = "all";
    every.labels = Labels{"backend", "ui"};
    every.assignee = "183";
    every.sort_by = "updated_at";
    every.sort_order = "asc";
    every.limit = 150;
    core::IssueFilter searched;
    searched.search = "login";
    searched.sort_by = "title";

    core::CreateIssueInput create;
    create.title = "Login fails with SSO";
    create.description = "Steps";
    create.labels = {"bug"};
    create.priority = "high";
    create.parent_id = "CU-abc";
    core::UpdateIssueInput update;
    update.title = "Login fails";
    update.description = "Only Safari";
    update.priority = "low";
    update.state = "in review";
    update.parent_id = "none";

    check({
        {"current user",
         [this](const core::Provider& c) { return run(c.get_current_user()); },
         {"GET /v2/list/901/task"}},
        {"list, every filter", list(every), {"GET /v2/list/901/task"}},
        {"list, searched and sorted here", list(searched), {"GET /v2/list/901/task"}},
        {"statuses",
         [this](const core::Provider& c) { return run(c.get_statuses()); },
         {"GET /v2/list/901"}},
        {"get by id",
         [this](const core::Provider& c) { return run(c.get_issue("CU-abc")); },
         {"GET /v2/task/abc"},
         k_task_example},
        {"get by custom id",
         [this](const core::Provider& c) { return run(c.get_issue("DEV-42")); },
         {"GET /v2/task/DEV-42"},
         k_task_example},
        {"create",
         [this, create](const core::Provider& c) { return run(c.create_issue(create)); },
         {"POST /v2/list/901/task"}},
        // The task read back is the example whatever was set, in the example's own status, so
        // the status set does not pass for done.
        {"update",
         [this, update](const core::Provider& c) { return run(c.update_issue("CU-abc", update)); },
         {"PUT /v2/task/abc", "GET /v2/task/abc"},
         "state is \"in progress\", not \"in review\""},
        {"add comment",
         [this](const core::Provider& c) { return run(c.add_comment("CU-abc", "Looks good")); },
         {"POST /v2/task/abc/comment"}},
        {"comments",
         [this](const core::Provider& c) { return run(c.get_comments("DEV-42")); },
         {"GET /v2/task/DEV-42/comment"}},
        {"relations",
         [this](const core::Provider& c) { return run(c.get_issue_relations("CU-abc")); },
         {"GET /v2/task/abc"},
         k_task_example},
        {"custom fields",
         [this](const core::Provider& c) {
             auto fields = codec::json::parse(R"([{"id":"0a52c486","value":80}])").value();
             return run(c.set_custom_fields("CU-abc", fields.as_array()));
         },
         {"POST /v2/task/abc/field/0a52c486"}},
        {"upload",
         [this](const core::Provider& c) {
             return run(c.upload_attachment("CU-abc", "notes.txt", core::Bytes{'h', 'i'}));
         },
         {"POST /v2/task/abc/attachment"}},
        {"attachments",
         [this](const core::Provider& c) { return run(c.get_issue_attachments("CU-abc")); },
         {"GET /v2/task/abc"},
         k_task_example},
    });
}

TEST_F(ClickUpPrism, Links) {
    auto link = [this](const char* type) {
        return [this, type](const core::Provider& c) {
            return run(c.link_issues("CU-abc", "CU-def", type));
        };
    };
    auto unlink = [this](const char* type) {
        return [this, type](const core::Provider& c) {
            return run(c.unlink_issues("CU-abc", "CU-def", type));
        };
    };
    check({
        {"blocks", link("blocks"), {"POST /v2/task/def/dependency"}},
        {"blocked_by", link("blocked_by"), {"POST /v2/task/abc/dependency"}},
        {"subtask", link("subtask"), {"PUT /v2/task/abc"}},
        {"relates_to", link("relates_to"), {"POST /v2/task/abc/link/def"}},
        {"unlink blocks", unlink("blocks"), {"DELETE /v2/task/def/dependency"}},
        {"unlink blocked_by", unlink("blocked_by"), {"DELETE /v2/task/abc/dependency"}},
        {"unlink subtask", unlink("subtask"), {"PUT /v2/task/abc"}},
        {"unlink relates_to", unlink("relates_to"), {"DELETE /v2/task/abc/link/def"}},
    });
}

} // namespace
} // namespace clickup_prism_test
} // namespace tavrel::providers::clickup

// The Prism harness itself: requests shaped as a GitHub client sends them pass unremarked, and
// requests that break GitHub's description are answered as broken and named in Prism's record.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client.hpp"
#include "support/prism.hpp"

namespace tavrel::testing {
namespace prism_smoke_test {
namespace {

namespace asio = boost::asio;

struct Case {
    const char* method;
    const char* target;
    const char* body;
    std::uint16_t status;
    // What Prism records against the request; none for a request that keeps the rules.
    std::vector<std::string> violations;
};

class PrismSmoke : public PrismTest {
  protected:
    http::Response send(const Case& c) {
        http::Request request;
        request.method = c.method;
        request.url = prism().base_url() + c.target;
        request.headers = {{"Accept", "application/vnd.github+json"},
                           {"Authorization", "Bearer x"},
                           {"X-GitHub-Api-Version", "2022-11-28"},
                           {"User-Agent", "tavrel-tests"}};
        if (*c.body) {
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = c.body;
        }
        std::optional<core::Result<http::Response>> result;
        asio::co_spawn(
            m_io,
            [&]() -> asio::awaitable<void> {
                result.emplace(co_await m_client.send(std::move(request)));
            },
            asio::detached);
        m_io.restart();
        m_io.run();
        EXPECT_TRUE(result && result->has_value()) << c.method << " " << c.target;
        return result && result->has_value() ? **result : http::Response{};
    }

    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.method) + " " + c.target);
            prism().forget();
            const http::Response response = send(c);
            EXPECT_EQ(response.status, c.status) << response.body;
            EXPECT_EQ(prism().violations(), c.violations) << prism().output();
        }
    }

    // The client joins its transfer thread before the context goes.
    asio::io_context m_io;
    http::HttpClient m_client;
};

TEST_F(PrismSmoke, RequestsAsAGithubClientSendsThemPass) {
    check({
        {"GET", "/repos/octo/one/issues?state=open&per_page=30", "", 200, {}},
        {"POST",
         "/repos/octo/one/issues",
         R"({"title":"Found a bug","body":"It breaks.","labels":["bug"]})",
         201,
         {}},
        // A nullable field without a type of its own, which Prism would otherwise refuse to
        // check and so let anything through.
        {"PATCH", "/repos/octo/one/issues/7", R"({"state":"closed","milestone":null})", 200, {}},
    });
}

TEST_F(PrismSmoke, AnswersAreGithubsExamplesInGithubsMediaType) {
    // The issue's example is one the description names by reference from another example: the
    // answer is the issue itself, not the example object around it.
    const http::Response response = send({"GET", "/repos/octo/one/issues/7", "", 200, {}});
    EXPECT_EQ(response.header("Content-Type").value_or(""), "application/vnd.github+json");
    EXPECT_TRUE(response.body.starts_with(R"({"id":1,"node_id":"MDU6SXNzdWUx",)"))
        << response.body.substr(0, 200);
}

TEST_F(PrismSmoke, BrokenRequestsAreAnsweredAsBrokenAndRecorded) {
    check({
        {"POST",
         "/repos/octo/one/issues",
         R"({"body":"No title."})",
         422,
         {"violation: POST /repos/octo/one/issues: Request body must have required property "
          "'title'"}},
        {"PATCH",
         "/repos/octo/one/issues/7",
         R"({"milestone":[1]})",
         422,
         {"violation: PATCH /repos/octo/one/issues/7: Request body property milestone must be "
          "string",
          "violation: PATCH /repos/octo/one/issues/7: Request body property milestone must be "
          "integer",
          "violation: PATCH /repos/octo/one/issues/7: Request body property milestone must match "
          "exactly one schema in oneOf",
          "violation: PATCH /repos/octo/one/issues/7: Request body property milestone must be null",
          "violation: PATCH /repos/octo/one/issues/7: Request body property milestone must match a "
          "schema in anyOf"}},
        {"GET",
         "/repos/octo/one/issues?state=bogus",
         "",
         422,
         {"violation: GET /repos/octo/one/issues: Request query parameter state must "
          "be equal to one of the allowed values: open, closed, all"}},
        {"GET",
         "/repos/octo/one/no-such-thing",
         "",
         404,
         {"violation: GET /repos/octo/one/no-such-thing: Request terminated with error: "
          "https://stoplight.io/prism/errors#NO_PATH_MATCHED_ERROR: Route not resolved, no path "
          "matched"}},
    });
}

// The harness waits for a mock as long as it works, however long that is on a busy machine, and
// gives up only on one that stopped or has not moved for the stall window; the failure says how
// long it waited.
TEST(PrismStart, WaitsAsLongAsTheMockMoves) {
    struct Case {
        std::vector<std::string> arguments;
        bool ready;
        // How the failure begins and ends (what the mock printed).
        const char* failure;
        const char* output;
    };
    const Case cases[] = {
        // Longer than the window, the processor busy throughout: a large description read.
        {{"busy", "5"}, true, "", ""},
        {{"exit"},
         false,
         "Prism stopped before it listened, ",
         ":\nprism-standin: cannot read the description\n"},
        {{"idle"}, false, "Prism made no progress for 2 s and did not listen, ", ":\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        PrismServer server("prism-standin", c.arguments, std::chrono::seconds(2));
        if (server.node_missing())
            GTEST_SKIP() << server.failure();
        EXPECT_EQ(server.ready(), c.ready) << server.failure();
        if (c.ready) {
            EXPECT_EQ(server.failure(), "");
            EXPECT_TRUE(server.settle());
            continue;
        }
        EXPECT_THAT(server.failure(), ::testing::StartsWith(c.failure));
        EXPECT_THAT(server.failure(), ::testing::EndsWith(c.output));
        EXPECT_THAT(server.failure(), ::testing::ContainsRegex(", [0-9]+\\.[0-9] s after its start "
                                                               "\\([0-9]+\\.[0-9] s of processor "
                                                               "time\\):\n"));
    }
}

} // namespace
} // namespace prism_smoke_test
} // namespace tavrel::testing

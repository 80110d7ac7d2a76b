// Calls the agent gives up on, end to end: the real program, a GitHub stand-in that never answers
// or serves a log costly to search, and the official MCP client cancelling its calls
// (cancellation.mjs).
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/program_home.hpp"

namespace cancellation_test {
namespace {

namespace json = tavrel::codec::json;
using tavrel::testing::member;

TEST(Cancellation, AGivenUpCallStopsAndHoldsNothingElseUp) {
    if (!tavrel::testing::node_available() || tavrel::testing::mcp_sdk_missing())
        GTEST_SKIP() << "node and the MCP SDK under tests/peers are needed (npm ci there)";
    tavrel::testing::ProgramHome home("cancellation");
    const auto run = home.script("cancellation.mjs", {});
    ASSERT_TRUE(run.report) << run.failure;
    const json::Value& report = *run.report;
    if (std::getenv("TAVREL_E2E_PRINT"))
        std::cerr << json::write(report) << "\n";

    EXPECT_TRUE(member(report, "standInHeldIt").as_bool());
    EXPECT_TRUE(member(report, "call").as_string().starts_with("aborted: "))
        << member(report, "call").as_string();
    // The server let go of the stand-in's connection: the transfer itself was stopped.
    ASSERT_TRUE(member(report, "closedAfterAbortMs").is_number())
        << "the stand-in's connection was never closed";
    EXPECT_LT(member(report, "closedAfterAbortMs").as_double(), 1000);
    // The tools the server answers itself are not held up by the call it gave up.
    EXPECT_LT(member(report, "pingMs").as_double(), 1000);
    EXPECT_LT(member(report, "listContextsMs").as_double(), 1000);
    EXPECT_EQ(member(report, "contexts").as_string(), "* work (active)");
    // The call was sent once and never answered: no response for an id the client let go of.
    EXPECT_EQ(member(report, "requests").as_double(), 1);
    EXPECT_EQ(json::write(member(report, "errors")), "[]");

    // The search runs beside the loop: the cancel and the ping after it are read while it runs,
    // the search stops, and the call gets no answer (none is among the errors). Were it run on
    // the loop's thread, both would be read only once the search had spent its budget, after
    // its answer had gone out.
    EXPECT_TRUE(member(report, "logServed").as_bool());
    EXPECT_TRUE(member(report, "search").as_string().starts_with("aborted: "))
        << member(report, "search").as_string();
    EXPECT_TRUE(member(report, "pingedAfterSearch").as_bool());
    EXPECT_EQ(member(report, "afterSearch").as_string(), "* work (active)");
}

} // namespace
} // namespace cancellation_test

// A costly job-log search the agent gives up on, end to end: the real program, a GitHub stand-in
// that serves a log every line of which the pattern takes long to refuse, and the official MCP
// client cancelling its call (costly_search.mjs).
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/program_home.hpp"

namespace costly_search_test {
namespace {

namespace json = tavrel::codec::json;
using tavrel::testing::member;

// The search runs beside the loop: the cancel and the ping after it are read while it runs, the
// search stops, and the call gets no answer. Were it run on the loop's thread, both would be read
// only once the search had spent its budget, after its answer had gone out.
TEST(CostlySearch, AGivenUpSearchIsNeverAnsweredAndHoldsNothingUp) {
    if (!tavrel::testing::node_available() || tavrel::testing::mcp_sdk_missing())
        GTEST_SKIP() << "node and the MCP SDK under tests/peers are needed (npm ci there)";
    tavrel::testing::ProgramHome home("costly-search");
    const auto run = home.script("costly_search.mjs", {});
    ASSERT_TRUE(run.report) << run.failure;
    const json::Value& report = *run.report;
    if (std::getenv("TAVREL_E2E_PRINT"))
        std::cerr << json::write(report) << "\n";

    EXPECT_TRUE(member(report, "logServed").as_bool());
    EXPECT_TRUE(member(report, "call").as_string().starts_with("aborted: "))
        << member(report, "call").as_string();
    EXPECT_TRUE(member(report, "pinged").as_bool());
    EXPECT_EQ(member(report, "after").as_string(), "answered");
    // No response for an id the client let go of.
    EXPECT_EQ(json::write(member(report, "errors")), "[]");
}

} // namespace
} // namespace costly_search_test

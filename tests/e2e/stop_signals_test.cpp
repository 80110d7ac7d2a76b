// How the server ends: a stop signal keeps what the session recorded, as the end of input does
// (stop_signals.mjs drives the test build and reports each way).
#include <string>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/script_report.hpp"

namespace stop_signals_test {
namespace {

namespace json = tavrel::codec::json;

class StopSignals : public tavrel::testing::ScriptReportTest {
  protected:
    StopSignals() : ScriptReportTest("stop_signals.mjs", "node") {}
};

// The pipeline's telemetry file holds the session's three events, the endpoint got its three,
// and the server left by itself with status 0, whichever way it was told to stop.
TEST_F(StopSignals, EveryWayOfStoppingKeepsTheSessionsTelemetry) {
    for (const char* how : {"SIGTERM", "SIGINT", "SIGHUP", "end of input"}) {
        const json::Value* run = m_report->find(how);
        ASSERT_NE(run, nullptr) << how;
        const std::string log = run->find("log")->as_string();
        EXPECT_EQ(json::write(*run->find("exit")), R"({"code":0,"signal":null})") << how;
        EXPECT_EQ(run->find("answered")->as_double(), 3) << how;
        EXPECT_EQ(run->find("telemetryEvents")->as_double(), 3) << how << "\n" << log;
        EXPECT_EQ(run->find("uploadedEvents")->as_double(), 3) << how << "\n" << log;
        if (std::string(how) != "end of input") {
            EXPECT_NE(log.find("Received " + std::string(how) + ", shutting down"),
                      std::string::npos)
                << log;
        }
    }
}

} // namespace
} // namespace stop_signals_test

// A fixture over the one JSON report a script under tests/e2e prints after driving the test
// build: the script runs once for the whole suite, and every test reads the same report.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/child.hpp"
#include "support/paths.hpp"

namespace tavrel::testing {

class ScriptReportTest : public ::testing::Test {
  protected:
    // tests/e2e/{script}, given the test server; `peers` names what it needs installed, for the
    // failure message.
    ScriptReportTest(std::string_view script, std::string_view peers)
        : m_script(script), m_peers(peers) {}

    // Skipped without node; a script that printed no report fails every test.
    void SetUp() override {
        if (!node_available())
            GTEST_SKIP() << "node is not installed";
        const ScriptRun& run = suite_run(m_script, m_peers);
        ASSERT_TRUE(run.report) << run.failure;
        m_report = &*run.report;
    }

    const codec::json::Value* m_report = nullptr;

  private:
    // One run a script, kept for the rest of the process.
    static const ScriptRun& suite_run(const std::string& script, const std::string& peers) {
        static std::map<std::string, ScriptRun, std::less<>> runs;
        auto found = runs.find(script);
        if (found == runs.end())
            found = runs.emplace(script, run_json_script(source_dir() / "tests" / "e2e" / script,
                                                         {test_server_path()}, peers))
                        .first;
        return found->second;
    }

    std::string m_script;
    std::string m_peers;
};

} // namespace tavrel::testing

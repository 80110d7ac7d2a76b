// The layered pipeline end to end: one session of the test build driven by the official MCP
// client (pipeline_session.mjs), with near references and telemetry on. Repeated answers come
// back as references, the compaction notification and tool clear them, a changed answer is sent
// whole, and every pass leaves its telemetry line.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/script_report.hpp"

namespace pipeline_session_test {
namespace {

namespace json = tavrel::codec::json;

// The first upload as references name it: the tool and its arguments in the order sent.
const std::string k_first_call =
    R"(upload_asset {"context_type":"issue","key":"gh#1","filename":"notes.txt","fileData":"YWJj"})";

class PipelineSession : public tavrel::testing::ScriptReportTest {
  protected:
    PipelineSession() : ScriptReportTest("pipeline_session.mjs", "the MCP SDK") {}

    std::string text(const char* step) const {
        const json::Value* s = m_report->find("steps")->find(step);
        EXPECT_NE(s, nullptr) << step;
        return s ? s->find("text")->as_string() : std::string();
    }
    bool failed(const char* step) const {
        return m_report->find("steps")->find(step)->find("isError")->as_bool();
    }
    // The reference id a reference names.
    static std::string ref_id(const std::string& reply) {
        std::smatch m;
        static const std::regex id(R"(^> \[(?:near-)?ref: ([0-9a-f]{8})[,\]])");
        return std::regex_search(reply, m, id) ? m[1].str() : std::string("(none)");
    }
};

TEST_F(PipelineSession, TheSameAnswerTwiceIsAReference) {
    const std::string first = text("first");
    ASSERT_TRUE(first.starts_with("{")) << first;
    EXPECT_NE(first.find("notes.txt"), std::string::npos);
    // The reference names the call whose answer it repeats and how to get the text again.
    EXPECT_EQ(text("repeat"),
              "> [ref: " + ref_id(text("repeat")) + ", byte-identical to " + k_first_call +
                  "; to get it in full, call compact_pipeline_cache and repeat this call]");
    EXPECT_EQ(text("issuesAgain").substr(0, 8), "> [ref: ");
    EXPECT_FALSE(text("issues").starts_with("> ["));
}

TEST_F(PipelineSession, OneScalarChangedIsANearReferenceToTheAnswerShown) {
    EXPECT_EQ(text("sizeChanged"), "> [near-ref: " + ref_id(text("repeat")) + ", like " +
                                       k_first_call +
                                       ", size: 3\xE2\x86\x92"
                                       "4; to get it in full, call compact_pipeline_cache and "
                                       "repeat this call]");
    EXPECT_FALSE(failed("sizeChanged"));
}

TEST_F(PipelineSession, CompactionByNotificationAndByToolSendsTheWholeAnswerAgain) {
    const std::string whole = text("afterNotification");
    ASSERT_TRUE(whole.starts_with("{")) << whole;
    EXPECT_NE(whole.find("\"size\": 4"), std::string::npos) << whole;
    EXPECT_EQ(text("repeatAfterNotification").substr(0, 8), "> [ref: ");
    EXPECT_EQ(text("compactTool"), "pipeline cache partition advanced");
    EXPECT_EQ(text("afterTool"), whole);
}

TEST_F(PipelineSession, AChangedAnswerIsNeverAReferenceToTheOldOne) {
    const std::string other = text("otherFile");
    ASSERT_TRUE(other.starts_with("{")) << other;
    EXPECT_NE(other.find("other.txt"), std::string::npos);
    EXPECT_EQ(other.find("notes.txt"), std::string::npos);
}

TEST_F(PipelineSession, EveryPipelinePassLeavesATelemetryLine) {
    const json::Array& lines = m_report->find("telemetry")->as_array();
    // Every tool answer but the compaction tool's passes the pipeline once.
    ASSERT_EQ(lines.size(), 9u);
    const std::string file = lines.front().find("file")->as_string();
    EXPECT_TRUE(std::regex_match(file, std::regex(R"(mcp_[0-9]+\.jsonl)"))) << file;
    std::string layers;
    for (const auto& line : lines) {
        const json::Value& event = *line.find("event");
        EXPECT_EQ(line.find("file")->as_string(), file);
        EXPECT_EQ(event.find("session_hash")->as_string() + ".jsonl", file);
        layers += event.find("layer_used")->as_string() + " ";
    }
    // first, repeat, sizeChanged | afterNotification, repeat | afterTool, otherFile, issues x2.
    // Upload answers are small JSON objects the encoders compact (L2); the issue list is TOON.
    EXPECT_EQ(layers, "L2 L0 L0 L2 L0 L2 L2 L3 L0 ");
    EXPECT_EQ(lines[3].find("event")->find("context_partition")->as_uint(), 1u);
    EXPECT_EQ(lines[5].find("event")->find("context_partition")->as_uint(), 2u);
}

} // namespace
} // namespace pipeline_session_test

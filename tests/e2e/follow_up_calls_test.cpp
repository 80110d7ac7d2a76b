// Follow-up calls end to end: the test build of tavrel in front of an SDK server offering Glob
// and Read, driven by the official MCP client (follow_up_calls.mjs). Whether the pipeline
// configuration switches `enrichment` on or off, every answer is the upstream's own and nothing
// runs unasked.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/script_report.hpp"

namespace follow_up_calls_test {
namespace {

namespace json = tavrel::codec::json;

class FollowUpCalls : public tavrel::testing::ScriptReportTest {
  protected:
    FollowUpCalls() : ScriptReportTest("follow_up_calls.mjs", "the MCP SDK") {}

    const json::Value& session(const char* name) const {
        const json::Value& found = *m_report->find(name);
        if (const json::Value* failure = found.find("failure"))
            ADD_FAILURE() << name << ": " << failure->as_string();
        return found;
    }

    // The call's text, and how many times the upstream Read had run when it was answered.
    std::pair<std::string, long long> call(const char* name, const char* label) const {
        const json::Value* one = session(name).find("calls")->find(label);
        if (one == nullptr)
            return {"<no call " + std::string(label) + ">", -1};
        EXPECT_FALSE(one->find("isError")->as_bool()) << label;
        return {one->find("text")->as_string(),
                static_cast<long long>(one->find("readsSoFar")->as_double())};
    }

    std::vector<std::string> reads(const char* name) const {
        std::vector<std::string> out;
        for (const auto& r : session(name).find("reads")->as_array())
            out.push_back(r.as_string());
        return out;
    }
};

std::string read_answer(const std::string& file, const std::string& content, int number) {
    return file + ": " + content + " (read #" + std::to_string(number) + ")\n" +
           std::string(300, '.');
}

// Nothing answers a call but the upstream itself: whether `enrichment` is on or off, the Glob
// answer carries no note, nothing is read that the agent did not ask for, and a file changed
// upstream after Glob listed it is read as it is now.
TEST_F(FollowUpCalls, EveryCallIsAnsweredByTheUpstreamWhateverTheEnrichmentSetting) {
    for (const char* name : {"on", "off"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(name, "glob"), std::make_pair(std::string("docs/a.md\ndocs/b.md"), 0LL));
        EXPECT_EQ(call(name, "readA"),
                  std::make_pair(read_answer("docs/a.md", "alpha v2", 1), 1LL));
        EXPECT_EQ(call(name, "readAAgain"),
                  std::make_pair(read_answer("docs/a.md", "alpha v2", 2), 2LL));
        EXPECT_EQ(reads(name), (std::vector<std::string>{"docs/a.md", "docs/a.md"}));
    }
}

} // namespace
} // namespace follow_up_calls_test

// Speculative prefetch end to end: the test build of tavrel in front of an SDK server offering
// Glob and Read, driven by the official MCP client (speculation.mjs). With `enrichment` on, the
// Glob answer names the reads it prefetched and the next Read is answered from its prefetch;
// with it off, every answer is the upstream's own and nothing runs unasked.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codec/json.hpp"
#include "support/script_report.hpp"

namespace speculation_test {
namespace {

namespace json = tavrel::codec::json;

class Speculation : public tavrel::testing::ScriptReportTest {
  protected:
    Speculation() : ScriptReportTest("speculation.mjs", "the MCP SDK") {}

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

TEST_F(Speculation, AFollowUpIsAnsweredFromItsPrefetchWhenSwitchedOn) {
    // Both listed files were read in the background before Glob answered.
    EXPECT_EQ(call("on", "glob"),
              std::make_pair(std::string("docs/a.md\ndocs/b.md\n\n> [enrichment: pre-fetched "
                                         "Read(docs/a.md), Read(docs/b.md) in background "
                                         "\xE2\x80\x94 call as usual, results served from "
                                         "cache]"),
                             2LL));
    // The agent's Read gets the prefetched answer, and the upstream is not asked again.
    EXPECT_EQ(call("on", "readA"), std::make_pair(read_answer("docs/a.md", "alpha", 1), 2LL));
    // A prefetch answers once: the same call again goes upstream.
    EXPECT_EQ(call("on", "readAAgain"), std::make_pair(read_answer("docs/a.md", "alpha", 3), 3LL));
    EXPECT_EQ(reads("on"), (std::vector<std::string>{"docs/a.md", "docs/b.md", "docs/a.md"}));
}

TEST_F(Speculation, AnswersAreTheUpstreamsOwnWhenSwitchedOff) {
    EXPECT_EQ(call("off", "glob"), std::make_pair(std::string("docs/a.md\ndocs/b.md"), 0LL));
    EXPECT_EQ(call("off", "readA"), std::make_pair(read_answer("docs/a.md", "alpha", 1), 1LL));
    EXPECT_EQ(call("off", "readAAgain"), std::make_pair(read_answer("docs/a.md", "alpha", 2), 2LL));
    EXPECT_EQ(reads("off"), (std::vector<std::string>{"docs/a.md", "docs/a.md"}));
}

} // namespace
} // namespace speculation_test

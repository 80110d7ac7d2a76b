// The two GraphQL documents, byte for byte as sent, parsed and validated by the reference GraphQL
// implementation against the schema of the fields they use, with the variables the client builds.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/json.hpp"
#include "core/meeting.hpp"
#include "providers/fireflies/documents.hpp"
#include "support/paths.hpp"

namespace tavrel::providers::fireflies {
namespace graphql_check_test {
namespace {

namespace fs = std::filesystem;
namespace json = codec::json;

// Sends the client's GraphQL documents through a Node script and compares its verdict with the one
// each case expects. The cases are written as one JSON array to a temporary file, the script reads
// that file, and its output is read back as one JSON object per line holding a case name and its
// errors. The name alone joins a result to its case, so names must differ. The test is skipped
// when node or the graphql package is not installed.
struct Case {
    std::string name;
    std::string query;
    json::Value variables;
    // Whether the schema takes it: the broken cases show the check finds what it should.
    bool valid;
};

TEST(FirefliesGraphQL, TheDocumentsAndTheirVariablesAreValidAgainstTheSchema) {
    // The shell's status is also nonzero when it cannot find node, so a missing program and one
    // that fails both lead to the skip.
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    if (!fs::exists(testing::source_dir() / "tests" / "peers" / "node_modules" / "graphql"))
        GTEST_SKIP() << "the graphql package is not installed under tests/peers (npm ci there)";

    core::MeetingNotesFilter full;
    full.keyword = "roadmap";
    full.from_date = "2024-01-01T00:00:00Z";
    full.to_date = "2024-02-01T00:00:00Z";
    full.participants = std::vector<std::string>{"a@x.io"};
    full.host_email = "h@x.io";
    full.limit = 10;
    full.offset = 5;
    json::Object transcript_id;
    transcript_id.append("transcriptId", std::string("m1"));
    json::Object numeric_id;
    // A number where the id is expected, for the case that must be rejected by type.
    numeric_id.append("transcriptId", json::Value(std::int64_t{7}));
    std::string misspelled(k_get_transcript_query);
    // Both names are ten characters long. If the document no longer had "start_time", replace
    // would throw on the failed find, so the case cannot run with an unchanged query.
    misspelled.replace(misspelled.find("start_time"), 10, "started_at");

    std::vector<Case> cases = {
        {"list, empty filter", std::string(k_get_transcripts_query), build_transcript_variables({}),
         true},
        {"list, full filter", std::string(k_get_transcripts_query),
         build_transcript_variables(full), true},
        {"one", std::string(k_get_transcript_query), json::Value(transcript_id), true},
        {"one, id of the wrong type", std::string(k_get_transcript_query), json::Value(numeric_id),
         false},
        {"one, unknown field", misspelled, json::Value(transcript_id), false},
        {"list, cut short", std::string(k_get_transcripts_query.substr(0, 100)),
         json::Value(json::Object()), false},
    };

    json::Array document;
    for (const auto& c : cases) {
        json::Object item;
        item.append("name", c.name);
        item.append("query", c.query);
        item.append("variables", c.variables);
        document.push_back(json::Value(std::move(item)));
    }
    // The process id keeps test runs going on at the same time from writing the same file.
    const fs::path file = fs::temp_directory_path() /
                          ("tavrel-graphql-cases-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the script opens it.
    std::ofstream(file, std::ios::binary) << json::write(json::Value(std::move(document)));
    const fs::path script =
        testing::source_dir() / "tests" / "providers" / "fireflies" / "graphql-check.mjs";
    std::FILE* pipe =
        ::popen(("node '" + script.string() + "' '" + file.string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // The output is read to its end before pclose, so the script is not cut off while still
    // writing. The count n matters because the buffer has no terminating zero.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    // Removed before the status is asserted, so a failing script does not leave the file behind.
    fs::remove(file);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;

    std::map<std::string, std::vector<std::string>> errors;
    // Without a final line feed, end is npos; substr then stops at the end of the text, and the
    // step below ends the loop.
    for (std::size_t at = 0; at < out.size();) {
        const auto end = out.find('\n', at);
        auto line = json::parse(std::string_view(out).substr(at, end - at));
        ASSERT_TRUE(line) << out;
        // The lookup creates the entry even when the error list is empty. That lets the check
        // below tell a case reported as valid from one not reported at all.
        auto& found = errors[std::string(line->find("name")->as_string())];
        for (const auto& error : line->find("errors")->as_array())
            found.push_back(std::string(error.as_string()));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(errors.contains(c.name)) << out;
        if (c.valid) {
            EXPECT_EQ(errors[c.name], std::vector<std::string>{});
        } else {
            EXPECT_FALSE(errors[c.name].empty());
        }
    }
}

} // namespace
} // namespace graphql_check_test
} // namespace tavrel::providers::fireflies

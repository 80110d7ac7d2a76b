// The routing status report: the record an engine's table gives, its JSON object and its text,
// column padding included.
#include "mcp/routing_report.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/routing.hpp"

namespace routing_report_test {

using namespace tavrel::mcp;
using tavrel::config::ProxyToolRule;
using tavrel::config::RoutingStrategy;
namespace json = tavrel::codec::json;

namespace {

// Shared by the text and JSON tests, so both renderings are checked against the same record. Each
// of the four tool lists holds one entry, and total_tools is set by hand to match their sum, 1 + 1
// + 1 + 1 = 4.
RoutingStatus example_status() {
    RoutingStatus s;
    s.strategy = RoutingStrategy::LocalFirst;
    s.fallback_on_error = true;
    s.total_tools = 4;
    s.routable_locally = {"get_issues"};
    s.remote_only = {"web_search"};
    s.local_only = {"get_epics"};
    // The missing reason shows how each rendering treats an absent value: the text prints "(no
    // detail)" while the JSON keeps the member and writes null.
    s.incompatible = {{"create_issue", "gh", std::nullopt}};
    s.override_rules = {{"get_*", RoutingStrategy::Local}};
    return s;
}

TEST(RoutingReportTest, TextOfTheWorkedExample) {
    // The whole report is compared, so blank lines and column padding count. A tool name fills 32
    // columns, a prefix 10 and a rule's pattern 24, each followed by one space: "gh" gets 8 spaces
    // of padding plus that one, and "get_*" gets 19 plus one.
    EXPECT_EQ(print_routing_status(example_status()),
              "Proxy routing status\n"
              "====================\n"
              "strategy           : local-first\n"
              "fallback_on_error  : true\n"
              "total_tools        : 4\n"
              "\n"
              "Routable locally (1):\n"
              "  \u2022 get_issues\n"
              "\n"
              "Remote-only (1):\n"
              "  \u2022 web_search\n"
              "\n"
              "Local-only (1):\n"
              "  \u2022 get_epics\n"
              "\n"
              "Schema incompatible (1):\n"
              "  \u2022 create_issue                     via gh         \u2014 (no detail)\n"
              "\n"
              "Override rules:\n"
              "  \u2022 get_*                    \u2192 local\n");
}

// The written text is compared as one string, the adjacent raw literals joining into a single
// line. The order of the members is therefore checked along with their values.
TEST(RoutingReportTest, JsonOfTheWorkedExample) {
    EXPECT_EQ(
        json::write(routing_status_json(example_status())),
        R"({"strategy":"local-first","fallback_on_error":true,"total_tools":4,)"
        R"("routable_locally":["get_issues"],"remote_only":["web_search"],"local_only":["get_epics"],)"
        R"("incompatible":[{"tool":"create_issue","upstream_prefix":"gh","reason":null}],)"
        R"("override_rules":[{"pattern":"get_*","strategy":"local"}]})");
}

// The four counted headings stay with a count of 0, but the override section, with its heading and
// the blank line before it, is left out of the text when there are no rules. The JSON still
// carries override_rules as an empty array. total_tools is not set here, so the expected 0 is the
// default of the record.
TEST(RoutingReportTest, EmptyStatusKeepsEveryHeadingAndMember) {
    RoutingStatus s;
    s.strategy = RoutingStrategy::Remote;
    s.fallback_on_error = false;
    EXPECT_EQ(print_routing_status(s), "Proxy routing status\n"
                                       "====================\n"
                                       "strategy           : remote\n"
                                       "fallback_on_error  : false\n"
                                       "total_tools        : 0\n"
                                       "\n"
                                       "Routable locally (0):\n"
                                       "\n"
                                       "Remote-only (0):\n"
                                       "\n"
                                       "Local-only (0):\n"
                                       "\n"
                                       "Schema incompatible (0):\n");
    EXPECT_EQ(
        json::write(routing_status_json(s)),
        R"({"strategy":"remote","fallback_on_error":false,"total_tools":0,"routable_locally":[],)"
        R"("remote_only":[],"local_only":[],"incompatible":[],"override_rules":[]})");
}

// Names are padded to 32 characters and prefixes to 10, and longer ones push the rest of the line
// to the right instead of being shortened. Width is counted in characters, not bytes: the accented
// name has 11 characters but 13 bytes in UTF-8, so it needs 32 - 11 = 21 spaces, where a byte
// count would give 19.
TEST(RoutingReportTest, IncompatibleLinesPadByCharactersAndNeverCut) {
    struct Case {
        IncompatibleTool tool;
        std::string line;
    };
    // The lengths sit around the column width: 31 leaves one space of padding before the
    // separating space, 32 leaves none, and 40 runs over by 8.
    const std::string n31(31, 'a');
    const std::string n32(32, 'b');
    const std::string n40(40, 'c');
    const std::vector<Case> cases = {
        {{"x", std::nullopt, std::nullopt},
         "  \u2022 x" + std::string(31, ' ') + " via (unknown)  \u2014 (no detail)\n"},
        {{n31, "gh", "upstream requires `q` which local schema does not declare"},
         "  \u2022 " + n31 +
             "  via gh         \u2014 upstream requires `q` which local schema does not declare\n"},
        {{n32, "gh", "r"}, "  \u2022 " + n32 + " via gh         \u2014 r\n"},
        {{n40, "prefix_longer", "r"}, "  \u2022 " + n40 + " via prefix_longer \u2014 r\n"},
        {{"cr\u00e9er_t\u00e2che", "\u00e9", "r"},
         "  \u2022 cr\u00e9er_t\u00e2che" + std::string(21, ' ') + " via \u00e9" +
             std::string(9, ' ') + " \u2014 r\n"},
    };
    for (const auto& c : cases) {
        // With no override rules the incompatible section is the last one, so everything after its
        // heading must be exactly the one expected line.
        RoutingStatus s;
        s.incompatible = {c.tool};
        std::string text = print_routing_status(s);
        const std::string heading = "Schema incompatible (1):\n";
        auto at = text.find(heading);
        // This has to stop the test before the substr below. Adding the heading's 25 characters to
        // npos would wrap round to 24, and the comparison would run on an unrelated piece of the
        // text.
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at + heading.size()), c.line) << c.tool.tool;
    }
}

// Covers the hyphenated strategy names and a pattern wider than its 24 columns. The 30-character
// pattern is printed whole and followed by just the separating space.
TEST(RoutingReportTest, StrategyTextsInBothRenderings) {
    RoutingStatus s;
    s.strategy = RoutingStrategy::RemoteFirst;
    s.override_rules = {{"a*", RoutingStrategy::RemoteFirst},
                        {std::string(30, 'p'), RoutingStrategy::Remote}};
    std::string text = print_routing_status(s);
    EXPECT_NE(text.find("strategy           : remote-first\n"), std::string::npos);
    // Matching the end of the text also checks that the rules come last and keep the order in
    // which they were given.
    EXPECT_TRUE(text.ends_with("\nOverride rules:\n"
                               "  \u2022 a*                       \u2192 remote-first\n"
                               "  \u2022 " +
                               std::string(30, 'p') + " \u2192 remote\n"));
    json::Value j = routing_status_json(s);
    EXPECT_EQ(json::write(*j.find("strategy")), R"("remote-first")");
    EXPECT_EQ(json::write(*j.find("override_rules")),
              R"([{"pattern":"a*","strategy":"remote-first"},{"pattern":")" + std::string(30, 'p') +
                  R"(","strategy":"remote"}])");
}

// The lists depend on which sides offer a tool and on the schema outcome, not on the strategy or
// the rules: get_issues is routable locally, while create_issue, also offered by both sides,
// appears only as incompatible. The lists add up to the table, 1 + 1 + 3 + 1 = 6.
TEST(RoutingReportTest, StatusFromAnEnginesTable) {
    RoutingEngine engine;
    engine.strategy = RoutingStrategy::Local;
    engine.fallback_on_error = false;
    engine.tool_overrides = {{"x_*", RoutingStrategy::Remote}};
    auto add = [&](std::string name, bool local, bool remote, SchemaCompatibility c,
                   std::optional<std::string> prefix, std::optional<std::string> note) {
        ToolRoute r;
        // Copied rather than moved, because name is still needed as the table key at the end of
        // the lambda.
        r.name = name;
        r.local = local;
        r.remote = remote;
        r.schema_compatibility = c;
        r.upstream_prefix = std::move(prefix);
        r.schema_note = std::move(note);
        engine.tools.emplace(std::move(name), std::move(r));
    };
    add("get_issues", true, true, SchemaCompatibility::Compatible, "gh", std::nullopt);
    add("create_issue", true, true, SchemaCompatibility::Incompatible, "gh", "note");
    add("web_search", false, true, SchemaCompatibility::NotCompared, "web", std::nullopt);
    // The local-only tools are added in an order other than the expected one, so a report that
    // followed insertion order would fail.
    add("get_epics", true, false, SchemaCompatibility::NotCompared, std::nullopt, std::nullopt);
    add("get_issue", true, false, SchemaCompatibility::NotCompared, std::nullopt, std::nullopt);
    add("Zeta", true, false, SchemaCompatibility::NotCompared, std::nullopt, std::nullopt);

    RoutingStatus s = routing_status(engine);
    EXPECT_EQ(s.strategy, RoutingStrategy::Local);
    EXPECT_FALSE(s.fallback_on_error);
    EXPECT_EQ(s.total_tools, 6u);
    EXPECT_EQ(s.routable_locally, (std::vector<std::string>{"get_issues"}));
    EXPECT_EQ(s.remote_only, (std::vector<std::string>{"web_search"}));
    // Bytewise: upper case first, a prefix before its extensions.
    EXPECT_EQ(s.local_only, (std::vector<std::string>{"Zeta", "get_epics", "get_issue"}));
    // The prefix and the note come straight from the tool's route, the note becoming the reason.
    EXPECT_EQ(s.incompatible, (std::vector<IncompatibleTool>{{"create_issue", "gh", "note"}}));
    EXPECT_EQ(s.override_rules, engine.tool_overrides);
}

} // namespace
} // namespace routing_report_test

// The routing table from local and upstream tool lists, the route of each call, and when a
// failed call may be tried on the other side.
#include "mcp/routing.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "codec/json.hpp"
#include "log/log.hpp"
#include "mcp/protocol.hpp"
#include "mcp/upstream.hpp"

namespace routing_test {

using namespace tavrel;
using namespace tavrel::mcp;
using codec::json::Value;
using config::RoutingStrategy;

namespace {

// Bad JSON in a test case is recorded as a failure together with its text. The default Value is
// then returned so that the test can go on without reading an empty result.
Value json(std::string_view text) {
    auto parsed = codec::json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : Value();
}

// The default schema declares no properties and requires nothing, so two tools built with it
// compare as compatible.
ToolDefinition tool(std::string name, std::string_view schema = R"({"type":"object"})") {
    return ToolDefinition{std::move(name), "d", json(schema), std::nullopt};
}

// A route offered by both sides, the only kind for which rules and strategies come into play. An
// incompatible one also gets a note, as the entries made by compare_tool_schemas do.
ToolRoute both(std::string name, std::string prefix = "srv",
               SchemaCompatibility compatibility = SchemaCompatibility::Compatible) {
    ToolRoute route{name, std::move(prefix), std::nullopt, true, true, compatibility};
    if (compatibility == SchemaCompatibility::Incompatible)
        route.schema_note = "n";
    return route;
}

// Keys each route by its own name, so that the key and the name inside the entry agree.
ToolRoutes table(std::vector<ToolRoute> routes) {
    ToolRoutes tools;
    for (auto& route : routes)
        tools.emplace(route.name, std::move(route));
    return tools;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Schema comparison

TEST(SchemaComparison, OnlyNamesCount) {
    // Each case is a pair of schemas with the verdict and note expected from comparing them. The
    // name is printed on failure to tell which pair went wrong.
    struct Case {
        std::string_view name;
        std::string_view local;
        std::string_view upstream;
        SchemaCompatibility expected;
        std::optional<std::string> note;
    };
    // The rule behind these rows: every string in the upstream required list must be a key of the
    // local properties object. Types are ignored, and so is what the local schema itself requires.
    // The first missing name in upstream order makes the note, so ["first","second"] reports
    // first. Parts of the wrong shape count as empty: properties given as an array declares
    // nothing, required given as a string demands nothing, and the 1 and null in a required list
    // are skipped.
    const Case cases[] = {
        {"same names, other types",
         R"({"properties":{"key":{"type":"string"}},"required":["key"]})",
         R"({"properties":{"key":{"type":"integer"}},"required":["key"]})",
         SchemaCompatibility::Compatible, std::nullopt},
        {"required only under local required", R"({"properties":{},"required":["key"]})",
         R"({"required":["key"]})", SchemaCompatibility::Incompatible,
         "upstream requires `key` which local schema does not declare"},
        {"no local properties, two required upstream", R"({"type":"object"})",
         R"({"required":["first","second"]})", SchemaCompatibility::Incompatible,
         "upstream requires `first` which local schema does not declare"},
        {"local requires what upstream never mentions",
         R"({"properties":{"a":{}},"required":["a"]})", R"({"properties":{}})",
         SchemaCompatibility::Compatible, std::nullopt},
        {"upstream schema null", R"({"properties":{}})", "null", SchemaCompatibility::Compatible,
         std::nullopt},
        {"local schema null", "null", R"({"required":["q"]})", SchemaCompatibility::Incompatible,
         "upstream requires `q` which local schema does not declare"},
        {"number among required names passed over", R"({"properties":{"a":{}}})",
         R"({"required":[1,"a",null]})", SchemaCompatibility::Compatible, std::nullopt},
        {"properties not an object", R"({"properties":["a"]})", R"({"required":["a"]})",
         SchemaCompatibility::Incompatible,
         "upstream requires `a` which local schema does not declare"},
        {"required not an array", R"({"properties":{}})", R"({"required":"a"})",
         SchemaCompatibility::Compatible, std::nullopt},
    };
    for (const auto& c : cases) {
        auto outcome = compare_schemas(json(c.local), json(c.upstream));
        EXPECT_EQ(outcome.compatibility, c.expected) << c.name;
        EXPECT_EQ(outcome.note, c.note) << c.name;
    }
}

// With no server there is nothing to compare, so the outcome is NotCompared rather than
// Compatible, and the entry has neither prefix nor note.
TEST(SchemaComparison, NoUpstreamServersGivesTheLocalToolsOnly) {
    auto tools = compare_tool_schemas({}, {tool("get_issues"), tool("use_context")});
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools.at("get_issues"), (ToolRoute{"get_issues", std::nullopt, std::nullopt, true,
                                                 false, SchemaCompatibility::NotCompared}));
}

TEST(SchemaComparison, TableFromSeveralServers) {
    // The two local definitions of get_issues differ on purpose. The servers require "other",
    // which only the second one declares, so the Incompatible outcome below shows that the first
    // one was used.
    std::vector<ToolDefinition> local = {
        tool("get_issues", R"({"properties":{"limit":{}}})"),
        tool("get_issues", R"({"properties":{"other":{}}})"),
        tool("only_local"),
    };
    std::vector<ToolDefinition> alpha = {tool("get_issues", R"({"required":["other"]})"),
                                         tool("search")};
    std::vector<ToolDefinition> beta = {tool("get_issues", R"({"required":["other"]})"),
                                        tool("search")};
    // The lists are passed as pointers to the vectors, which must therefore stay alive through the
    // call. Three entries result from seven definitions because equal names are merged.
    auto tools = compare_tool_schemas({{"alpha", &alpha}, {"beta", &beta}}, local);
    ASSERT_EQ(tools.size(), 3u);
    // Prefix of the first server, outcome of the last; the first local definition compared.
    EXPECT_EQ(tools.at("get_issues"),
              (ToolRoute{"get_issues", "alpha",
                         "upstream requires `other` which local schema does not declare", true,
                         true, SchemaCompatibility::Incompatible}));
    EXPECT_EQ(tools.at("search"), (ToolRoute{"search", "alpha", std::nullopt, false, true,
                                             SchemaCompatibility::NotCompared}));
    EXPECT_EQ(tools.at("only_local").schema_compatibility, SchemaCompatibility::NotCompared);
}

// The two servers disagree here: alpha requires id, which the local schema lacks, while beta
// requires key, which it declares. The result is Compatible with no note, so the later outcome
// also clears the note left by the earlier one, while the prefix remains alpha's.
TEST(SchemaComparison, LastServerDecidesCompatibility) {
    std::vector<ToolDefinition> local = {tool("get_issue", R"({"properties":{"key":{}}})")};
    std::vector<ToolDefinition> alpha = {tool("get_issue", R"({"required":["id"]})")};
    std::vector<ToolDefinition> beta = {tool("get_issue", R"({"required":["key"]})")};
    auto tools = compare_tool_schemas({{"alpha", &alpha}, {"beta", &beta}}, local);
    EXPECT_EQ(tools.at("get_issue"), (ToolRoute{"get_issue", "alpha", std::nullopt, true, true,
                                                SchemaCompatibility::Compatible}));
}

// The names only servers offer are held apart from the whole entries: each still found by its
// exact bytes (not by a name it begins, or that begins it), the first server that offers it
// giving the prefix, a name given twice by one server counted once, and an entry set by hand
// over such a name taking its place.
TEST(SchemaComparison, NamesOnlyServersOfferAreFoundExactly) {
    // The only local tool, so get_issue is the one name held as a whole entry with a compared
    // schema. The other names come from the servers alone.
    const std::vector<ToolDefinition> local = {tool("get_issue", R"({"properties":{"key":{}}})")};
    // The names nest inside one another: se begins search, which begins search_all, which begins
    // beta's search_all2. A lookup that compared only the shorter length would confuse them. The
    // repeated search must not add to the count.
    const std::vector<ToolDefinition> alpha = {tool("search"), tool("search_all"),
                                               tool("se"),     tool("get_issue"),
                                               tool("zz"),     tool("search")};
    const std::vector<ToolDefinition> beta = {tool("search"), tool("a"), tool("search_all2"),
                                              tool("get_issue", R"({"required":["id"]})")};
    ToolRoutes tools = compare_tool_schemas({{"alpha", &alpha}, {"beta", &beta}}, local);
    // Builds the full entry expected for a name that only servers offer: remote, not local, never
    // compared and without a note.
    const auto remote = [](std::string name, std::string prefix) {
        return ToolRoute{std::move(name),
                         std::move(prefix),
                         std::nullopt,
                         false,
                         true,
                         SchemaCompatibility::NotCompared};
    };
    struct Case {
        std::string name;
        std::optional<ToolRoute> route;
    };
    // After the names that exist come near misses. "sea", "searc" and "search_al" are cut short or
    // fall between stored names, "search_all3" differs in its last byte and "Search" in case. "0"
    // sorts before the first stored name and "zzz" after the last, which tries both ends of the
    // search, and the empty name must find nothing.
    const std::vector<Case> cases = {
        {"search", remote("search", "alpha")},
        {"search_all", remote("search_all", "alpha")},
        {"se", remote("se", "alpha")},
        {"zz", remote("zz", "alpha")},
        {"a", remote("a", "beta")},
        {"search_all2", remote("search_all2", "beta")},
        {"get_issue", ToolRoute{"get_issue", "alpha",
                                "upstream requires `id` which local schema does not declare", true,
                                true, SchemaCompatibility::Incompatible}},
        {"sea", std::nullopt},
        {"searc", std::nullopt},
        {"search_al", std::nullopt},
        {"search_all3", std::nullopt},
        {"Search", std::nullopt},
        {"zzz", std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tools.find(c.name), c.route) << c.name;
    // find answers a missing name with an empty optional, whereas at throws, so callers of at must
    // know that the name is there.
    EXPECT_THROW((void)tools.at("sea"), std::out_of_range);

    // Collects the names in the order of the walk and checks that each entry carries the name it
    // is listed under. It is a lambda so that the same walk can be repeated after the table is
    // changed.
    const auto listed = [&tools] {
        std::vector<std::string> names;
        tools.for_each([&names](std::string_view name, const ToolRoute& route) {
            EXPECT_EQ(route.name, name);
            names.emplace_back(name);
        });
        return names;
    };
    // Bytewise order over both kinds of entry, with the local get_issue falling between the server
    // names a and se. The count is alpha's five distinct names plus beta's two new ones, 7 in all.
    const std::vector<std::string> all = {"a",          "get_issue",   "se", "search",
                                          "search_all", "search_all2", "zz"};
    EXPECT_EQ(tools.size(), all.size());
    EXPECT_EQ(listed(), all);

    // Writing to a name that only servers offered must replace that entry, not stand beside it. If
    // the old one stayed, the size would become 8 and the walk would give search twice.
    tools["search"] = both("search", "beta");
    EXPECT_EQ(tools.find("search"), both("search", "beta"));
    EXPECT_EQ(tools.size(), all.size());
    EXPECT_EQ(listed(), all);
}

// The order of the steps matters: the lists are collected while the client has no tools, the tools
// are set afterwards, and the comparison still sees them. What is collected thus follows the
// client's present list instead of copying it at that moment.
TEST(SchemaComparison, EngineReadsTheClientsCurrentLists) {
    auto client = std::make_shared<UpstreamClient>("code-search", "cs");
    UpstreamClients clients = {client};
    auto lists = collect_upstream_tool_names(clients);
    client->set_tools({tool("search")});
    auto tools = compare_tool_schemas(std::move(lists), {});
    // The prefix is the client's second constructor argument, not its first.
    EXPECT_EQ(tools.at("search").upstream_prefix, "cs");

    // Here search is offered locally as well, with the same default schema, so the entry is
    // compared and comes out Compatible. The strategy and the fallback flag must pass from the
    // configuration to the engine unchanged.
    auto engine =
        build_routing_engine(clients, {tool("search")}, {RoutingStrategy::LocalFirst, false, {}});
    EXPECT_EQ(engine->strategy, RoutingStrategy::LocalFirst);
    EXPECT_FALSE(engine->fallback_on_error);
    EXPECT_EQ(engine->tools.at("search").schema_compatibility, SchemaCompatibility::Compatible);
}

// ---------------------------------------------------------------------------------------------
// Patterns

TEST(ToolPattern, Matches) {
    // A star stands for any run of characters, including none. The pattern must cover the whole
    // name, and case counts.
    struct Case {
        std::string_view pattern;
        std::string_view name;
        bool matches;
    };
    // The harder rows are those where the fixed pieces might overlap. "a*a" needs two separate
    // letters, so "a" fails and "aa" passes. "get_*_comments" needs at least 4 + 9 = 13
    // characters, and "get_comments" has 12, because one underscore cannot serve both pieces.
    // "a*b*c" rejects "acb" since nothing with a c follows the b.
    const Case cases[] = {
        {"*", "anything", true},
        {"*", "", true},
        {"get_issues", "get_issues", true},
        {"get_issues", "get_issue", false},
        {"Get_issues", "get_issues", false},
        {"get_*", "get_issues", true},
        {"get_*", "get_", true},
        {"get_*", "create_issue", false},
        {"*_issue", "create_issue", true},
        {"*_issue", "create_issues", false},
        {"*_issue*", "get_issue_comments", true},
        {"a*a", "a", false},
        {"a*a", "aa", true},
        {"get_*_comments", "get_comments", false},
        {"get_*_comments", "get_issue_comments", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "acb", false},
        {"a**c", "ac", true},
        {"*b*", "abc", true},
        {"*b*", "ac", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_pattern_matches(c.pattern, c.name), c.matches)
            << c.pattern << " / " << c.name;
}

// ---------------------------------------------------------------------------------------------
// Decisions

TEST(RoutingDecision, Table) {
    // One tool for each situation: local only, remote only, shared and compatible under two names,
    // and shared but incompatible. The two compatible names let one match the first rule below and
    // the other only the second.
    const ToolRoutes tools = table({
        ToolRoute{"local_tool", std::nullopt, std::nullopt, true, false,
                  SchemaCompatibility::NotCompared},
        ToolRoute{"remote_tool", "gh", std::nullopt, false, true, SchemaCompatibility::NotCompared},
        both("get_issues"),
        both("update_issue"),
        both("create_issue", "gh", SchemaCompatibility::Incompatible),
    });
    // The first matching rule wins, so the order matters. get_issues matches both patterns and
    // takes Local from the first, while update_issue matches only the star and takes Remote.
    const std::vector<config::ProxyToolRule> rules = {{"get_*", RoutingStrategy::Local},
                                                      {"*", RoutingStrategy::Remote}};
    const auto R = [](std::string prefix, std::string name) {
        return RoutingDecision::remote(std::move(prefix), std::move(name));
    };
    const auto L = RoutingDecision::local();
    // resolved is the tool name once an explicit prefix has been removed. detail is the pattern of
    // the rule that matched, and is empty for every other reason.
    struct Case {
        std::string_view tool;
        config::ProxyRoutingConfig routing;
        std::string resolved;
        RoutingDecision primary;
        std::optional<RoutingDecision> fallback;
        std::string_view reason;
        std::string_view detail;
    };
    using S = RoutingStrategy;
    // The rows fix an order of precedence: explicit prefix, unknown name, tool on one side only,
    // incompatible schemas, override rules, then the configured strategy. So local_tool stays
    // local under a star rule asking for Remote, and create_issue goes remote under one asking for
    // Local. A prefix ends at the first double underscore: a__b__c gives a and b__c. Only
    // LocalFirst and RemoteFirst yield a fallback, and only with the flag on; plain Local has none
    // even then.
    const Case cases[] = {
        // An explicit prefix wins over the table, connected or not.
        {"srv__get_issues",
         {S::Local, true, {}},
         "get_issues",
         R("srv", "get_issues"),
         std::nullopt,
         "explicit_prefix",
         ""},
        {"a__b__c", {}, "b__c", R("a", "b__c"), std::nullopt, "explicit_prefix", ""},
        {"__x", {}, "x", R("", "x"), std::nullopt, "explicit_prefix", ""},
        {"nosuch", {}, "nosuch", RoutingDecision::reject(), std::nullopt, "unknown", ""},
        {"local_tool", {S::Remote, true, rules}, "local_tool", L, std::nullopt, "local_only", ""},
        {"local_tool", {S::RemoteFirst, true, {}}, "local_tool", L, std::nullopt, "local_only", ""},
        {"remote_tool",
         {S::Local, true, rules},
         "remote_tool",
         R("gh", "remote_tool"),
         std::nullopt,
         "remote_only",
         ""},
        {"create_issue",
         {S::Local, true, {{"*", S::Local}}},
         "create_issue",
         R("gh", "create_issue"),
         std::nullopt,
         "schema_incompatible",
         ""},
        {"get_issues",
         {S::Remote, true, rules},
         "get_issues",
         L,
         std::nullopt,
         "override_rule",
         "get_*"},
        {"update_issue",
         {S::Local, true, rules},
         "update_issue",
         R("srv", "update_issue"),
         std::nullopt,
         "override_rule",
         "*"},
        // A rule's strategy takes the engine's fallback setting.
        {"get_issues",
         {S::Remote, true, {{"get_*", S::LocalFirst}}},
         "get_issues",
         L,
         R("srv", "get_issues"),
         "override_rule",
         "get_*"},
        {"get_issues",
         {S::Remote, true, {}},
         "get_issues",
         R("srv", "get_issues"),
         std::nullopt,
         "strategy_remote",
         ""},
        {"get_issues", {S::Local, true, {}}, "get_issues", L, std::nullopt, "strategy_local", ""},
        {"get_issues",
         {S::LocalFirst, false, {}},
         "get_issues",
         L,
         std::nullopt,
         "strategy_local_first",
         ""},
        {"get_issues",
         {S::LocalFirst, true, {}},
         "get_issues",
         L,
         R("srv", "get_issues"),
         "strategy_local_first",
         ""},
        {"get_issues",
         {S::RemoteFirst, false, {}},
         "get_issues",
         R("srv", "get_issues"),
         std::nullopt,
         "strategy_remote_first",
         ""},
        {"get_issues",
         {S::RemoteFirst, true, {}},
         "get_issues",
         R("srv", "get_issues"),
         L,
         "strategy_remote_first",
         ""},
    };
    for (const auto& c : cases) {
        RoutedCall call = decide_route(tools, c.routing, c.tool);
        // Several rows share a tool name, so the expected reason is added to tell them apart in a
        // failure message.
        std::string label = std::string(c.tool) + " " + std::string(c.reason);
        EXPECT_EQ(call.tool, c.resolved) << label;
        EXPECT_EQ(call.primary, c.primary) << label << ": " << call.primary.debug();
        EXPECT_EQ(call.fallback, c.fallback) << label;
        EXPECT_EQ(call.reason.text(), c.reason) << label;
        EXPECT_EQ(call.reason.detail, c.detail) << label;
    }
}

// debug quotes both strings and escapes quotes, backslashes and newlines, so the record stays on
// one line. The expected texts are raw literals: the \n in them is a backslash and a letter, not a
// line break.
TEST(RoutingDecision, Texts) {
    EXPECT_EQ(RoutingDecision::local().debug(), "Local");
    EXPECT_EQ(RoutingDecision::reject().debug(), "Reject");
    EXPECT_EQ(RoutingDecision::remote("gh", "a\"b").debug(),
              R"(Remote { prefix: "gh", original_name: "a\"b" })");
    EXPECT_EQ(RoutingDecision::remote("g\\h", "x\n").debug(),
              R"(Remote { prefix: "g\\h", original_name: "x\n" })");
    // target is the short form and leaves out the tool name. An empty prefix still keeps the
    // colon, which sets it apart from a plain word such as local.
    EXPECT_EQ(RoutingDecision::local().target(), "local");
    EXPECT_EQ(RoutingDecision::reject().target(), "reject");
    EXPECT_EQ(RoutingDecision::remote("gh", "x").target(), "remote:gh");
    EXPECT_EQ(RoutingDecision::remote("", "x").target(), "remote:");
}

// RoutedCall::remote fills in a call whose destination is already known: the name serves both as
// the call's tool and as the name sent upstream, and there is no fallback.
TEST(RoutingDecision, RemoteCallRecord) {
    auto before = std::chrono::steady_clock::now();
    RoutedCall call = RoutedCall::remote("gh", "create_issue",
                                         RoutingReason::of(RoutingReason::Kind::RemoteOnly));
    EXPECT_EQ(call.tool, "create_issue");
    EXPECT_EQ(call.primary, RoutingDecision::remote("gh", "create_issue"));
    EXPECT_FALSE(call.fallback);
    EXPECT_EQ(call.reason.text(), "remote_only");
    // Equality is allowed because two readings of the steady clock may fall on the same tick,
    // though a later one is never smaller.
    EXPECT_GE(call.started, before);
}

TEST(RoutingDecision, EngineLogsOneEvent) {
    RoutingEngine engine;
    engine.tools = table({both("get_issues")});
    // The strategy and the rule disagree, so the local outcome below can only come from the rule.
    engine.strategy = RoutingStrategy::Remote;
    engine.tool_overrides = {{"get_*", RoutingStrategy::LocalFirst}};
    // The capture has to exist before route is called, or the event would not be in it.
    log::Capture capture;
    RoutedCall call = engine.route("get_issues");
    EXPECT_TRUE(call.primary.is_local());
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Info);
    EXPECT_EQ(events[0].target, "tavrel_mcp::routing");
    EXPECT_EQ(events[0].message, "routing decision");
    // The fields are compared in order, with the flag written as text. has_fallback is "true"
    // because the rule's LocalFirst is combined with the engine's fallback_on_error, which is left
    // at its default here; a change of that default would show up in this test.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"tool", "get_issues"},      {"resolved", "get_issues"}, {"target", "local"},
        {"reason", "override_rule"}, {"reason_detail", "get_*"}, {"has_fallback", "true"},
    };
    EXPECT_EQ(events[0].fields, fields);
}

// ---------------------------------------------------------------------------------------------
// Falling back

TEST(Fallback, OnlyWhenNothingRanOrTheToolOnlyReads) {
    // Every call made here has a fallback, so the answer depends only on the tool and the kind of
    // failure. The fallback carries the unrelated name "x", which means the read-only check has to
    // go by the call's own tool name.
    const auto with_fallback = [](std::string tool) {
        return RoutedCall{std::move(tool), RoutingDecision::local(),
                          RoutingDecision::remote("srv", "x"),
                          RoutingReason::of(RoutingReason::Kind::StrategyLocalFirst),
                          std::chrono::steady_clock::now()};
    };
    struct Case {
        std::string_view tool;
        FailureKind failure;
        bool may;
    };
    using F = FailureKind;
    // ToolFailed and TransportFailed leave open whether the tool already took effect, so a second
    // try could create the issue or send the message twice; only tools known to read may be tried
    // again. The other five kinds mean that nothing ran, and there even create_issue may go to the
    // other side.
    const Case cases[] = {
        {"create_issue", F::ToolFailed, false},
        {"send_message", F::TransportFailed, false},
        {"add_issue_comment", F::ToolFailed, false},
        {"create_issue", F::NoProvider, true},
        {"create_issue", F::Unsupported, true},
        {"create_issue", F::NotConnected, true},
        {"create_issue", F::Rejected, true},
        {"create_issue", F::InvalidArguments, true},
        {"get_issues", F::ToolFailed, true},
        {"search_chat_messages", F::TransportFailed, true},
        {"download_asset", F::ToolFailed, true},
        // A name the catalogue does not know is not taken to only read.
        {"get_issues_and_close_them", F::ToolFailed, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(may_fall_back(with_fallback(std::string(c.tool)), c.failure), c.may)
            << c.tool << " " << static_cast<int>(c.failure);

    // Without a fallback the answer is no, although both the read-only tool and the NotConnected
    // failure would otherwise permit one.
    RoutedCall alone =
        RoutedCall::remote("srv", "get_issues", RoutingReason::of(RoutingReason::Kind::RemoteOnly));
    EXPECT_FALSE(may_fall_back(alone, FailureKind::NotConnected));
}

// This list decides what may be repeated after a failure that might have had an effect. Marking a
// tool that changes something as read-only would let may_fall_back run it a second time on the
// other side.
TEST(Fallback, ReadOnlyTable) {
    for (std::string_view name : {"get_issues",
                                  "get_issue",
                                  "get_issue_comments",
                                  "get_issue_relations",
                                  "get_available_statuses",
                                  "get_users",
                                  "get_assets",
                                  "get_merge_requests",
                                  "get_merge_request",
                                  "get_merge_request_discussions",
                                  "get_merge_request_diffs",
                                  "get_pipeline",
                                  "get_job_logs",
                                  "get_epics",
                                  "get_meeting_notes",
                                  "get_meeting_transcript",
                                  "search_meeting_notes",
                                  "get_messenger_chats",
                                  "get_chat_messages",
                                  "search_chat_messages",
                                  "get_structures",
                                  "get_structure_forest",
                                  "get_structure_values",
                                  "get_structure_views",
                                  "list_contexts",
                                  "get_current_context"})
        EXPECT_TRUE(is_read_only_tool(name)) << name;
    // Not every name here speaks of writing: use_context and compact_pipeline_cache also count as
    // changing state, so a call to them is not repeated after ToolFailed or TransportFailed. A new
    // tool that alters anything belongs in this group.
    for (std::string_view name :
         {"create_issue",         "update_issue",          "add_issue_comment",
          "link_issues",          "unlink_issues",         "upload_asset",
          "delete_asset",         "create_merge_request",  "create_merge_request_comment",
          "update_merge_request", "create_epic",           "update_epic",
          "send_message",         "add_structure_rows",    "move_structure_rows",
          "remove_structure_row", "save_structure_view",   "create_structure",
          "use_context",          "compact_pipeline_cache"})
        EXPECT_FALSE(is_read_only_tool(name)) << name;
}

} // namespace routing_test

// The proxy records: strict reading with its exact errors, the write rules, the default test and
// the lenient strategy parser of `config set`.
#include "config/proxy.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/record_toml.hpp"
#include "codec/toml.hpp"
#include "support/golden.hpp"

namespace tavrel::config {
namespace proxy_test {
namespace {

namespace toml = codec::toml;

// The two root members these records hang from, read as the root reads them (unknown root keys
// skipped), so errors carry the same places and paths as in a whole configuration file.
struct Doc {
    // Both members carry the names of their TOML keys, so error paths start as they would in a
    // full file.
    std::vector<ProxyMcpServerConfig> proxy_mcp_servers;
    ProxyConfig proxy;
};

// The codec finds this function by argument-dependent lookup through Tag<Doc>, so it has to stay
// in the namespace of Doc. Both fields are defaulted, which lets a document leave out either one;
// the empty document used below depends on that.
constexpr auto record_of(codec::Tag<Doc>) {
    return codec::record<Doc>(
        "Doc", codec::field("proxy_mcp_servers", &Doc::proxy_mcp_servers).defaulted(),
        codec::field("proxy", &Doc::proxy).defaulted());
}

// Returns the error untouched, for tests that expect one; read_ok is for documents that must read.
tl::expected<Doc, toml::Error> read_doc(std::string_view text) {
    return codec::read_toml_document<Doc>(text);
}

// Records a failure without stopping, since a fatal ASSERT cannot be used in a function that
// returns a value. The caller then gets an empty Doc and its own comparison goes on.
Doc read_ok(std::string_view text) {
    auto doc = read_doc(text);
    EXPECT_TRUE(doc) << text << "\n" << (doc ? "" : doc.error().display);
    return doc ? *doc : Doc{};
}

// ---------------------------------------------------------------------------------------------
// Reader errors, one table for the family; messages byte for byte.

struct ErrorCase {
    // The message alone is compared here; the place and the source excerpt belong to display and
    // have their own test.
    const char* doc;
    const char* message;
};

// The proxy sections refuse unknown keys, while a server entry skips them. A bare date shows the
// difference: it reads as a table with the one key `$__tavrel_datetime`, so `proxy.routing` names
// that key, but a server entry passes over it and reports a missing `name`. An unknown key also
// wins over a missing field: a rule with `note` and `pattern` but no strategy reports `note`. A
// strategy given as a table must have exactly one key, the variant, holding an empty table or an
// empty array.
const ErrorCase k_error_cases[] = {
    // The routing section.
    {"[proxy.routing]\nfallback = true",
     "unknown field `fallback`, expected one of `strategy`, `fallback_on_error`, `tool_overrides`"},
    {"[proxy.routing]\nstrategy = \"local\"\nfallback_on_error = true\nStrategy = \"local\"",
     "unknown field `Strategy`, expected one of `strategy`, `fallback_on_error`, `tool_overrides`"},
    {"proxy.routing = \"local\"",
     "invalid type: string \"local\", expected struct ProxyRoutingConfig"},
    {"proxy.routing = 5", "invalid type: integer `5`, expected struct ProxyRoutingConfig"},
    {"proxy.routing = true", "invalid type: boolean `true`, expected struct ProxyRoutingConfig"},
    {"proxy.routing = 1.5",
     "invalid type: floating point `1.5`, expected struct ProxyRoutingConfig"},
    {"proxy.routing = 1979-05-27",
     "unknown field `$__tavrel_datetime`, expected one of `strategy`, `fallback_on_error`, "
     "`tool_overrides`"},
    {"proxy.routing = [\"local\", \"false\"]",
     "invalid type: string \"false\", expected a boolean"},
    {"[proxy.routing]\nfallback_on_error = \"true\"",
     "invalid type: string \"true\", expected a boolean"},
    {"[proxy.routing]\nfallback_on_error = 1", "invalid type: integer `1`, expected a boolean"},

    // A strategy value, wherever it stands.
    {"[proxy.routing]\nstrategy = \"Local\"",
     "unknown variant `Local`, expected one of `remote`, `local`, `local-first`, `remote-first`"},
    {"[proxy.routing]\nstrategy = \"local_first\"",
     "unknown variant `local_first`, expected one of `remote`, `local`, `local-first`, "
     "`remote-first`"},
    {"[proxy.routing]\nstrategy = \"localfirst\"",
     "unknown variant `localfirst`, expected one of `remote`, `local`, `local-first`, "
     "`remote-first`"},
    {"[proxy.routing]\nstrategy = \"LOCAL-FIRST\"",
     "unknown variant `LOCAL-FIRST`, expected one of `remote`, `local`, `local-first`, "
     "`remote-first`"},
    {"[proxy.routing]\nstrategy = \" local\"",
     "unknown variant ` local`, expected one of `remote`, `local`, `local-first`, "
     "`remote-first`"},
    {"[proxy.routing]\nstrategy = \"\"",
     "unknown variant ``, expected one of `remote`, `local`, `local-first`, `remote-first`"},
    {"[proxy.routing]\nstrategy = {}", "wanted exactly 1 element, found 0 elements"},
    {"[proxy.routing.strategy]", "wanted exactly 1 element, found 0 elements"},
    {"[proxy.routing]\nstrategy = { local = {}, remote = {} }",
     "wanted exactly 1 element, more than 1 element"},
    {"[proxy.routing]\nstrategy = { Local = {} }",
     "unknown variant `Local`, expected one of `remote`, `local`, `local-first`, `remote-first`"},
    {"[proxy.routing]\nstrategy = { local = true }", "expected table, found boolean"},
    {"[proxy.routing]\nstrategy = { local = \"x\" }", "expected table, found string"},
    {"[proxy.routing]\nstrategy = { local = 0 }", "expected table, found integer"},
    {"[proxy.routing]\nstrategy = { local = 0.5 }", "expected table, found float"},
    {"[proxy.routing]\nstrategy = { local = 1979-05-27T07:32:00Z }",
     "expected table, found datetime"},
    {"[proxy.routing]\nstrategy = { local = { a = 1 } }", "expected empty table"},
    {"[proxy.routing.strategy.local]\na = 1", "expected empty table"},
    {"[proxy.routing]\nstrategy = { local = [1] }", "expected empty array"},
    {"[[proxy.routing.strategy.local]]", "expected empty array"},
    {"[proxy.routing]\nstrategy = 2", "wanted string or table"},
    {"[proxy.routing]\nstrategy = 2.5", "wanted string or table"},
    {"[proxy.routing]\nstrategy = false", "wanted string or table"},
    {"[proxy.routing]\nstrategy = 07:32:00", "wanted string or table"},
    {"[proxy.routing]\nstrategy = [\"local\"]", "wanted string or table"},
    {"[proxy.routing]\nstrategy = []", "wanted string or table"},

    // Rule lists and rules.
    {"[proxy.routing]\ntool_overrides = { pattern = \"a\" }",
     "invalid type: map, expected a sequence"},
    {"[proxy.routing.tool_overrides]\npattern = \"a\"", "invalid type: map, expected a sequence"},
    {"[proxy.routing]\ntool_overrides = \"a\"", "invalid type: string \"a\", expected a sequence"},
    {"[[proxy.routing.tool_overrides]]\nstrategy = \"local\"", "missing field `pattern`"},
    {"[[proxy.routing.tool_overrides]]", "missing field `pattern`"},
    {"[[proxy.routing.tool_overrides]]\npattern = \"a\"", "missing field `strategy`"},
    {"[[proxy.routing.tool_overrides]]\npattern = \"a\"\nstrategy = \"local\"\nnote = \"n\"",
     "unknown field `note`, expected `pattern` or `strategy`"},
    {"[[proxy.routing.tool_overrides]]\nnote = \"n\"\npattern = \"a\"",
     "unknown field `note`, expected `pattern` or `strategy`"},
    {"[[proxy.routing.tool_overrides]]\npattern = 5\nstrategy = \"local\"",
     "invalid type: integer `5`, expected a string"},
    {"[[proxy.routing.tool_overrides]]\npattern = \"a\"\nstrategy = \"nearest\"",
     "unknown variant `nearest`, expected one of `remote`, `local`, `local-first`, "
     "`remote-first`"},
    {"[proxy.routing]\ntool_overrides = [[\"a\"]]",
     "invalid length 1, expected struct ProxyToolRule with 2 elements"},
    {"[proxy.routing]\ntool_overrides = [[]]",
     "invalid length 0, expected struct ProxyToolRule with 2 elements"},
    {"[proxy.routing]\ntool_overrides = [\"a\"]",
     "invalid type: string \"a\", expected struct ProxyToolRule"},
    {"[proxy.routing]\ntool_overrides = [7]",
     "invalid type: integer `7`, expected struct ProxyToolRule"},
    {"[proxy.routing]\ntool_overrides = [1979-05-27]",
     "unknown field `$__tavrel_datetime`, expected `pattern` or `strategy`"},
    // The first failing rule ends the list.
    {"[proxy.routing]\ntool_overrides = [[\"a\", \"local\"], [\"b\"], \"c\"]",
     "invalid length 1, expected struct ProxyToolRule with 2 elements"},

    // A server's override: the same keys and texts under its own record name.
    {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"u\"\n[proxy_mcp_servers.routing]\n"
     "fallback = true",
     "unknown field `fallback`, expected one of `strategy`, `fallback_on_error`, `tool_overrides`"},
    {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"u\"\nrouting = \"local\"",
     "invalid type: string \"local\", expected struct ProxyRoutingOverride"},
    {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"u\"\nrouting = { strategy = \"Remote\" }",
     "unknown variant `Remote`, expected one of `remote`, `local`, `local-first`, "
     "`remote-first`"},
    {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"u\"\nrouting = { tool_overrides = [{}] }",
     "missing field `pattern`"},
    {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"u\"\nrouting = 1979-05-27",
     "unknown field `$__tavrel_datetime`, expected one of `strategy`, `fallback_on_error`, "
     "`tool_overrides`"},

    // Secrets.
    {"[proxy.secrets]\nttl = 5", "unknown field `ttl`, expected `cache_ttl_secs`"},
    {"[proxy.secrets]\ncache_ttl_secs = -1", "invalid value: integer `-1`, expected u64"},
    {"[proxy.secrets]\ncache_ttl_secs = 300.0",
     "invalid type: floating point `300.0`, expected u64"},
    {"[proxy.secrets]\ncache_ttl_secs = \"300\"", "invalid type: string \"300\", expected u64"},
    {"proxy.secrets = \"x\"", "invalid type: string \"x\", expected struct ProxySecretsConfig"},
    {"proxy.secrets = 1979-05-27", "unknown field `$__tavrel_datetime`, expected `cache_ttl_secs`"},

    // Telemetry.
    {"[proxy.telemetry]\nenable = true",
     "unknown field `enable`, expected one of `enabled`, `batch_size`, `batch_interval_secs`, "
     "`endpoint`, `token_key`, `offline_queue_max`"},
    {"[proxy.telemetry]\nEnabled = true",
     "unknown field `Enabled`, expected one of `enabled`, `batch_size`, `batch_interval_secs`, "
     "`endpoint`, `token_key`, `offline_queue_max`"},
    {"[proxy.telemetry]\nbatch_size = -1", "invalid value: integer `-1`, expected usize"},
    {"[proxy.telemetry]\noffline_queue_max = -5", "invalid value: integer `-5`, expected usize"},
    {"[proxy.telemetry]\nbatch_interval_secs = -1", "invalid value: integer `-1`, expected u64"},
    {"[proxy.telemetry]\nbatch_size = 1.5", "invalid type: floating point `1.5`, expected usize"},
    {"[proxy.telemetry]\nenabled = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
    {"[proxy.telemetry]\nendpoint = 5", "invalid type: integer `5`, expected a string"},
    {"[proxy.telemetry]\ntoken_key = [\"a\"]", "invalid type: sequence, expected a string"},
    {"proxy.telemetry = true",
     "invalid type: boolean `true`, expected struct ProxyTelemetryConfig"},
    {"proxy.telemetry = [1]", "invalid type: integer `1`, expected a boolean"},
    {"proxy.telemetry = 1979-05-27",
     "unknown field `$__tavrel_datetime`, expected one of `enabled`, `batch_size`, "
     "`batch_interval_secs`, `endpoint`, `token_key`, `offline_queue_max`"},

    // The section itself.
    {"[proxy]\nfoo = 1", "unknown field `foo`, expected one of `routing`, `secrets`, `telemetry`"},
    {"[proxy.Routing]",
     "unknown field `Routing`, expected one of `routing`, `secrets`, `telemetry`"},
    {"proxy = \"x\"", "invalid type: string \"x\", expected struct ProxyConfig"},
    {"proxy = 1979-05-27",
     "unknown field `$__tavrel_datetime`, expected one of `routing`, `secrets`, `telemetry`"},
    {"proxy = [\"local\"]", "invalid type: string \"local\", expected struct ProxyRoutingConfig"},

    // Upstream servers.
    {"[[proxy_mcp_servers]]\nname = \"a\"", "missing field `url`"},
    {"[[proxy_mcp_servers]]\nurl = \"u\"", "missing field `name`"},
    {"[[proxy_mcp_servers]]", "missing field `name`"},
    {"[[proxy_mcp_servers]]\nname = 5\nurl = \"u\"",
     "invalid type: integer `5`, expected a string"},
    {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"u\"\nauth_type = true",
     "invalid type: boolean `true`, expected a string"},
    {"proxy_mcp_servers = [[\"a\"]]",
     "invalid length 1, expected struct ProxyMcpServerConfig with 7 elements"},
    {"proxy_mcp_servers = [[]]",
     "invalid length 0, expected struct ProxyMcpServerConfig with 7 elements"},
    {"proxy_mcp_servers = [\"a\"]",
     "invalid type: string \"a\", expected struct ProxyMcpServerConfig"},
    {"proxy_mcp_servers = [1979-05-27]", "missing field `name`"},
    {"[proxy_mcp_servers]\nname = \"a\"\nurl = \"u\"", "invalid type: map, expected a sequence"},
    {"proxy_mcp_servers = \"a\"", "invalid type: string \"a\", expected a sequence"},
    // The first failing entry ends the list; the ones before it are dropped with it.
    {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"u\"\n[[proxy_mcp_servers]]\nname = \"b\"",
     "missing field `url`"},
};

TEST(ProxyReadErrors, MessagesAreExact) {
    for (const ErrorCase& c : k_error_cases) {
        auto doc = read_doc(c.doc);
        // Reading error() is only valid on a failed result, so a document that unexpectedly reads
        // ends the test.
        ASSERT_FALSE(doc) << c.doc;
        EXPECT_EQ(doc.error().message, c.message) << c.doc;
    }
}

// Users see the message under the place of the failing value.
TEST(ProxyReadErrors, DisplayPointsAtTheFailingValue) {
    // Covers the three kinds of place: a value deep in an inline table, a plain value, and a
    // missing field, which has no value of its own to point at.
    struct Case {
        const char* doc;
        const char* display;
    };
    // Columns count from 1 and the carets span the value. In `strategy = { local = true }` the
    // word true begins at column 22 and gets four carets; -1 begins at column 14 and gets two. A
    // missing field is marked at the header of its table, here all 21 characters of
    // [[proxy_mcp_servers]].
    const Case cases[] = {
        {"[proxy.routing]\nstrategy = { local = true }\n", "TOML parse error at line 2, column 22\n"
                                                           "  |\n"
                                                           "2 | strategy = { local = true }\n"
                                                           "  |                      ^^^^\n"
                                                           "expected table, found boolean\n"},
        {"[proxy.telemetry]\nenabled = true\nbatch_size = -1\n",
         "TOML parse error at line 3, column 14\n"
         "  |\n"
         "3 | batch_size = -1\n"
         "  |              ^^\n"
         "invalid value: integer `-1`, expected usize\n"},
        {"[[proxy_mcp_servers]]\nname = \"a\"\n", "TOML parse error at line 1, column 1\n"
                                                  "  |\n"
                                                  "1 | [[proxy_mcp_servers]]\n"
                                                  "  | ^^^^^^^^^^^^^^^^^^^^^\n"
                                                  "missing field `url`\n"},
    };
    for (const Case& c : cases) {
        auto doc = read_doc(c.doc);
        ASSERT_FALSE(doc) << c.doc;
        EXPECT_EQ(doc.error().display, c.display) << c.doc;
    }
}

// A section read from a tree made in code has no place; the key path stands in for it.
TEST(ProxyReadErrors, DisplayWithoutPlaceNamesThePath) {
    // The tree is built by hand and never parsed, so there is no line or column that an error
    // could quote.
    toml::Table telemetry;
    telemetry.set("batch_size", toml::Item(-1));
    // The caller passes the path of the section, and the reader adds the failing key: proxy,
    // telemetry and batch_size give `proxy.telemetry.batch_size`.
    auto r = read_proxy_telemetry_config_toml(toml::Item(std::move(telemetry)), {},
                                              {"proxy", "telemetry"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display,
              "invalid value: integer `-1`, expected usize in `proxy.telemetry.batch_size`");
}

// ---------------------------------------------------------------------------------------------
// Reading values.

ProxyToolRule rule(std::string pattern, RoutingStrategy strategy) {
    // Keeps the expected rules in the tables below to one short call each.
    return ProxyToolRule{std::move(pattern), strategy};
}

TEST(ProxyRead, AbsentOrEmptySectionsAreTheDefaults) {
    // The last text gives an empty array to each of the three sections and a fourth, surplus
    // element, which is dropped even though these sections refuse unknown keys.
    for (const char* text :
         {"", "[proxy]", "proxy = {}", "proxy = []", "[proxy.routing]", "proxy.routing = []",
          "[proxy.secrets]", "[proxy.telemetry]", "proxy = [[], [], [], \"ignored\"]"}) {
        Doc doc = read_ok(text);
        EXPECT_EQ(doc.proxy, ProxyConfig{}) << text;
        // Equality with a fresh ProxyConfig and is_default() are separate checks and have to agree
        // on each text.
        EXPECT_TRUE(doc.proxy.is_default()) << text;
    }
}

// Each form of a strategy and of a rule must give the same record: plain text, a table with one
// key, or array elements taken by position.
TEST(ProxyRead, RoutingForms) {
    struct Case {
        const char* doc;
        // Compared as a whole, so a row also checks the fields its document leaves out.
        ProxyRoutingConfig routing;
    };
    // Left out, strategy is Remote, fallback_on_error is true and the rules are empty. Array
    // elements go by position, so `["local", false]` sets the first two fields and leaves the
    // rules at their default. Forms can be nested: in `proxy = [{ strategy = "local" }]` the one
    // element is the routing section, written as a table. Elements past the last field are
    // ignored, in a rule as well as in the section.
    const Case cases[] = {
        {"[proxy.routing]\nstrategy = \"local-first\"", {RoutingStrategy::LocalFirst, true, {}}},
        {"[proxy.routing]\nstrategy = { remote-first = [] }",
         {RoutingStrategy::RemoteFirst, true, {}}},
        {"[proxy.routing]\nstrategy = { local = {} }", {RoutingStrategy::Local, true, {}}},
        {"[proxy.routing.strategy]\nlocal = {}", {RoutingStrategy::Local, true, {}}},
        {"[proxy.routing.strategy.remote]", {RoutingStrategy::Remote, true, {}}},
        {"proxy.routing = [\"local\", false]", {RoutingStrategy::Local, false, {}}},
        {"proxy.routing = [\"local-first\"]", {RoutingStrategy::LocalFirst, true, {}}},
        {"proxy = [{ strategy = \"local\" }]", {RoutingStrategy::Local, true, {}}},
        {"proxy.routing = [\"local\", true, [[\"a\", \"remote\"]], \"ignored\"]",
         {RoutingStrategy::Local, true, {rule("a", RoutingStrategy::Remote)}}},
        // Rules keep file order and duplicates; any form of a rule reads the same.
        {"[proxy.routing]\nfallback_on_error = false\n"
         "[[proxy.routing.tool_overrides]]\npattern = \"gh_*\"\nstrategy = \"local\"\n"
         "[[proxy.routing.tool_overrides]]\nstrategy = { remote-first = {} }\npattern = \"\"\n"
         "[[proxy.routing.tool_overrides]]\npattern = \"gh_*\"\nstrategy = \"local\"\n",
         {RoutingStrategy::Remote,
          false,
          {rule("gh_*", RoutingStrategy::Local), rule("", RoutingStrategy::RemoteFirst),
           rule("gh_*", RoutingStrategy::Local)}}},
        {"[proxy.routing]\ntool_overrides = [[\"b\", \"local\", \"ignored\"], "
         "{ pattern = \"a\", strategy = \"remote\" }]",
         {RoutingStrategy::Remote,
          true,
          {rule("b", RoutingStrategy::Local), rule("a", RoutingStrategy::Remote)}}},
    };
    for (const Case& c : cases) {
        // Comparing vectors of rules checks their order and repeats too.
        EXPECT_EQ(read_ok(c.doc).proxy.routing, c.routing) << c.doc;
    }
}

// Each row touches a single section, so the other two must come out at their defaults.
TEST(ProxyRead, SecretsAndTelemetryKeepValuesAsRead) {
    struct Case {
        const char* doc;
        ProxySecretsConfig secrets;
        ProxyTelemetryConfig telemetry;
    };
    // Telemetry values stand in the order enabled, batch_size, batch_interval_secs, endpoint,
    // token_key, offline_queue_max. `[false, 5]` therefore sets the first two and leaves 30
    // seconds, no endpoint, no token key and 10000. An endpoint written as "" is a set, empty
    // text, unlike the {} of the rows that leave it out. 9223372036854775807 is the largest signed
    // 64-bit integer and must arrive unchanged.
    const Case cases[] = {
        {"[proxy.secrets]\ncache_ttl_secs = 0", {0}, {}},
        {"proxy.secrets = [7]", {7}, {}},
        {"[proxy.secrets]\ncache_ttl_secs = 9223372036854775807",
         {std::numeric_limits<std::int64_t>::max()},
         {}},
        {"[proxy.telemetry]\nbatch_size = 50", {}, {true, 50, 30, {}, {}, 10000}},
        // Zero counts and periods are passed on; the uploader deals with them.
        {"[proxy.telemetry]\nbatch_size = 0\nbatch_interval_secs = 0\noffline_queue_max = 0",
         {},
         {true, 0, 0, {}, {}, 0}},
        {"proxy.telemetry = [false, 5]", {}, {false, 5, 30, {}, {}, 10000}},
        {"proxy.telemetry = [false]", {}, {false, 100, 30, {}, {}, 10000}},
        {"[proxy.telemetry]\nendpoint = \"\"\ntoken_key = \"\"",
         {},
         {true, 100, 30, "", "", 10000}},
        {"[proxy.telemetry]\noffline_queue_max = 1\ntoken_key = \"t\"\nendpoint = \"http://x\"\n"
         "enabled = false\nbatch_interval_secs = 2\nbatch_size = 3",
         {},
         {false, 3, 2, "http://x", "t", 1}},
    };
    for (const Case& c : cases) {
        Doc doc = read_ok(c.doc);
        EXPECT_EQ(doc.proxy.secrets, c.secrets) << c.doc;
        EXPECT_EQ(doc.proxy.telemetry, c.telemetry) << c.doc;
        // No row mentions routing, so a value put in the wrong section would show up here.
        EXPECT_EQ(doc.proxy.routing, ProxyRoutingConfig{}) << c.doc;
    }
}

TEST(ProxyRead, ServerEntries) {
    // Only name and url come from the document; "none" and "sse" are the defaults for
    // authentication and transport, and the {} members are unset.
    ProxyMcpServerConfig minimal{"a", "http://a", "none", {}, {}, "sse", {}};
    struct Case {
        const char* doc;
        std::vector<ProxyMcpServerConfig> servers;
    };
    // The array form takes its elements in the order name, url, auth_type, token_key, tool_prefix,
    // transport, routing. Two equal entries both stay: nothing at this level compares names.
    // Authentication and transport are plain texts, so "Bearer" and "websocket" come through as
    // they are, without folding or an error.
    const Case cases[] = {
        {"", {}},
        {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"http://a\"", {minimal}},
        // Unknown keys are skipped, whatever their value.
        {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"http://a\"\ndescription = \"d\"\n"
         "extra = { deep = [1, 2] }",
         {minimal}},
        {"proxy_mcp_servers = [[\"a\", \"http://a\"]]", {minimal}},
        {"proxy_mcp_servers = [{ name = \"a\", url = \"http://a\" }, { name = \"a\", url = "
         "\"http://a\" }]",
         {minimal, minimal}},
        // Texts are stored as written, unchecked.
        {"[[proxy_mcp_servers]]\nname = \"\"\nurl = \"\"\nauth_type = \"Bearer\"\n"
         "transport = \"websocket\"\ntoken_key = \"\"\ntool_prefix = \"gh_\"",
         {{"", "", "Bearer", "", "gh_", "websocket", {}}}},
        {"proxy_mcp_servers = [[\"a\", \"u\", \"bearer\", \"k\", \"p\", \"streamable-http\", "
         "[\"local\"], \"ignored\"]]",
         {{"a", "u", "bearer", "k", "p", "streamable-http",
           ProxyRoutingOverride{RoutingStrategy::Local, {}, {}}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_ok(c.doc).proxy_mcp_servers, c.servers) << c.doc;
    }
}

// An override must tell "not given" from "given with the default value". All three of its fields
// are therefore optional, while the fields of ProxyRoutingConfig take their defaults when absent.
TEST(ProxyRead, OverrideLeavesAbsentFieldsUnset) {
    struct Case {
        const char* routing;
        ProxyRoutingOverride expected;
    };
    // `{ tool_overrides = [] }` gives a set but empty list, which is not the same as no list. `{}`
    // and `[]` both give an override with nothing set.
    const Case cases[] = {
        {"{}", {}},
        {"[]", {}},
        {"[\"local\"]", {RoutingStrategy::Local, {}, {}}},
        {"{ fallback_on_error = false }", {{}, false, {}}},
        {"{ tool_overrides = [] }", {{}, {}, std::vector<ProxyToolRule>{}}},
        {"{ strategy = { local-first = [] }, tool_overrides = [[\"x\", \"remote\"]] }",
         {RoutingStrategy::LocalFirst, {}, std::vector{rule("x", RoutingStrategy::Remote)}}},
    };
    for (const Case& c : cases) {
        // Each routing value is put into the same smallest valid server entry, so a failure can
        // only come from the routing value.
        std::string text =
            std::string("[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"u\"\nrouting = ") + c.routing;
        Doc doc = read_ok(text);
        // Indexing the first entry is only valid if there is one, so a failed read stops the test
        // here.
        ASSERT_EQ(doc.proxy_mcp_servers.size(), 1u) << text;
        EXPECT_EQ(doc.proxy_mcp_servers[0].routing, c.expected) << text;
    }
    // With no routing key the override itself is unset. That differs from `routing = {}`, which
    // gives an override that is present but empty.
    EXPECT_EQ(
        read_ok("[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"u\"").proxy_mcp_servers.at(0).routing,
        std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Writing. Golden files under tests/fixtures/config/proxy/; TAVREL_UPDATE_GOLDEN=1 rewrites them.

std::string write_doc(const Doc& doc) {
    // The servers are written before the proxy section, and the golden files hold the text that
    // results from this order of calls.
    toml::Table root;
    auto servers = write_proxy_mcp_servers_toml(root, doc.proxy_mcp_servers);
    EXPECT_TRUE(servers) << (servers ? "" : servers.error().display);
    auto proxy = write_proxy_config_toml(root, doc.proxy);
    EXPECT_TRUE(proxy) << (proxy ? "" : proxy.error().display);
    auto text = toml::write(root);
    // An empty text can be a correct result, as DefaultsWriteNothing expects one. This check is
    // what separates it from a failed write, for which the function also returns an empty string.
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

// The name is also the stem of the golden file, so it must be unique and usable as a file name.
struct WriteCase {
    const char* name;
    Doc doc;
};

std::vector<WriteCase> write_cases() {
    std::vector<WriteCase> cases;
    // Each case starts from a default Doc and changes only what its edit says, so its golden file
    // shows the text caused by that change alone.
    auto proxy_case = [&](const char* name, auto edit) {
        Doc d;
        edit(d.proxy);
        cases.push_back({name, std::move(d)});
    };
    proxy_case("routing_strategy_only",
               [](ProxyConfig& p) { p.routing.strategy = RoutingStrategy::Local; });
    // The value has to differ from the default true, because a default proxy section writes
    // nothing.
    proxy_case("routing_fallback_only",
               [](ProxyConfig& p) { p.routing.fallback_on_error = false; });
    proxy_case("routing_rules", [](ProxyConfig& p) {
        // Includes an empty pattern and a repeated rule, which must both survive, in order, in the
        // file and in the read-back.
        p.routing.tool_overrides = {rule("gh_*", RoutingStrategy::Local),
                                    rule("", RoutingStrategy::RemoteFirst),
                                    rule("gh_*", RoutingStrategy::Local)};
    });
    // Zero is a real setting, apart from the default of 300, so it has to reach the file.
    proxy_case("secrets_zero", [](ProxyConfig& p) { p.secrets.cache_ttl_secs = 0; });
    proxy_case("telemetry_disabled", [](ProxyConfig& p) { p.telemetry.enabled = false; });
    // An empty key name is still a set value and must not be written as if it were absent.
    proxy_case("telemetry_empty_token_key", [](ProxyConfig& p) { p.telemetry.token_key = ""; });
    proxy_case("telemetry_full", [](ProxyConfig& p) {
        // Combines zero counts with the largest integer that TOML can carry;
        // CountsAboveTheLargestTomlIntegerFail covers the next number up.
        p.telemetry = {true,
                       0,
                       0,
                       "https://t.example/ingest",
                       "telemetry.token",
                       std::numeric_limits<std::int64_t>::max()};
    });
    // Changes something in all three sections, so the golden file also fixes their order and the
    // spacing between them.
    proxy_case("all_sub_tables", [](ProxyConfig& p) {
        p.routing.strategy = RoutingStrategy::RemoteFirst;
        p.routing.tool_overrides = {rule("slack_*", RoutingStrategy::Remote)};
        p.secrets.cache_ttl_secs = 60;
        p.telemetry.batch_interval_secs = 5;
        p.telemetry.endpoint = "";
    });

    Doc servers;
    // The minimal entry has default values past its url, and "full" sets every member. The last
    // two differ only slightly: "empty_override" has an override with nothing set, while
    // "empty_rules" has one with a set but empty rule list. The read-back fails if the writer
    // turns one into the other.
    servers.proxy_mcp_servers = {
        {"minimal", "http://localhost:8080/mcp", "none", {}, {}, "sse", {}},
        {"full", "https://up.example/mcp", "bearer", "upstream.token", "up_", "streamable-http",
         ProxyRoutingOverride{RoutingStrategy::Local, false,
                              std::vector{rule("up_*", RoutingStrategy::LocalFirst),
                                          rule("x", RoutingStrategy::Remote)}}},
        {"empty_override", "u", "api_key", {}, {}, "sse", ProxyRoutingOverride{}},
        {"empty_rules",
         "u",
         "Bearer",
         {},
         {},
         "sse",
         ProxyRoutingOverride{{}, {}, std::vector<ProxyToolRule>{}}},
    };
    // A changed proxy section next to the servers shows how the two root members follow one
    // another in one file.
    servers.proxy.routing.strategy = RoutingStrategy::Local;
    cases.push_back({"servers", std::move(servers)});
    return cases;
}

TEST(ProxyWrite, SectionsFollowTheirGoldenLayout) {
    for (const WriteCase& c : write_cases()) {
        std::string text = write_doc(c.doc);
        // Compares the exact text with the stored file, so a change in key order, spacing or
        // quoting counts as a failure.
        testing::expect_golden(
            std::filesystem::path("config") / "proxy" / (std::string(c.name) + ".toml"), text);
        // What is written reads back to the same records.
        Doc back = read_ok(text);
        // Does not depend on the golden file: after the files are rewritten, the comparison above
        // passes with whatever was written, and this one still catches a lost or altered value.
        EXPECT_EQ(back.proxy, c.doc.proxy) << c.name;
        EXPECT_EQ(back.proxy_mcp_servers, c.doc.proxy_mcp_servers) << c.name;
    }
}

TEST(ProxyWrite, DefaultsWriteNothing) {
    // No empty [proxy] header either: the text must have no characters at all.
    EXPECT_EQ(write_doc(Doc{}), "");
    // Values count, not how the file spelled them.
    Doc spelled = read_ok("[proxy.secrets]\ncache_ttl_secs = 300\n[proxy.routing]\n"
                          "strategy = \"remote\"\nfallback_on_error = true\ntool_overrides = []");
    // Each key in the document repeats its default: 300 seconds, "remote", true and an empty rule
    // list. The records do not remember that the keys were written, so nothing comes out.
    EXPECT_EQ(write_doc(spelled), "");
}

// The fields are unsigned and hold twice the range of a TOML integer, which is signed 64-bit. The
// writer has to refuse such a count, as wrapping it would store a negative number that the reader
// rejects.
TEST(ProxyWrite, CountsAboveTheLargestTomlIntegerFail) {
    // The cast comes before the addition: adding 1 to the signed maximum would overflow, which is
    // undefined behaviour. The result is 9223372036854775808.
    const std::uint64_t too_big =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    struct Case {
        const char* path;
        // A plain function pointer is enough here because the lambdas capture nothing.
        void (*edit)(ProxyConfig&, std::uint64_t);
    };
    const Case cases[] = {
        {"proxy.secrets.cache_ttl_secs",
         [](ProxyConfig& p, std::uint64_t v) { p.secrets.cache_ttl_secs = v; }},
        {"proxy.telemetry.batch_size",
         [](ProxyConfig& p, std::uint64_t v) { p.telemetry.batch_size = v; }},
        {"proxy.telemetry.batch_interval_secs",
         [](ProxyConfig& p, std::uint64_t v) { p.telemetry.batch_interval_secs = v; }},
        {"proxy.telemetry.offline_queue_max",
         [](ProxyConfig& p, std::uint64_t v) { p.telemetry.offline_queue_max = v; }},
    };
    for (const Case& c : cases) {
        // Tries the first value past the limit and the largest possible one, so a check that only
        // looks near the boundary would not pass.
        for (std::uint64_t v : {too_big, std::numeric_limits<std::uint64_t>::max()}) {
            // A fresh config for each value keeps a single field out of range, so the path in the
            // error can only mean that field.
            ProxyConfig p;
            c.edit(p, v);
            toml::Table root;
            auto w = write_proxy_config_toml(root, p);
            ASSERT_FALSE(w) << c.path;
            // The error names the full path from the root, although the writer was given only a
            // table and a ProxyConfig.
            EXPECT_EQ(w.error().display, std::string("value has no TOML form in `") + c.path + "`");
        }
    }
}

// Calls the rule writer on its own, to pin the order of the two keys and of the rules.
TEST(ProxyWrite, ToolRuleWriterAppendsPatternThenStrategy) {
    // The array kind decides the layout: OfTables gives one [[tool_overrides]] header per rule.
    toml::Array rules(toml::ArrayKind::OfTables);
    ASSERT_TRUE(write_tool_rule_toml(rules, rule("a", RoutingStrategy::LocalFirst)));
    ASSERT_TRUE(write_tool_rule_toml(rules, rule("b", RoutingStrategy::Remote)));
    toml::Table root;
    root.set("tool_overrides", toml::Item(std::move(rules)));
    EXPECT_EQ(*toml::write(root), "[[tool_overrides]]\npattern = \"a\"\nstrategy = "
                                  "\"local-first\"\n\n[[tool_overrides]]\npattern = \"b\"\n"
                                  "strategy = \"remote\"\n");
}

// ---------------------------------------------------------------------------------------------
// The default test, the strategy texts and the authentication kinds.

TEST(ProxyConfigIsDefault, EachOfTheTenValuesCounts) {
    // The starting point must count as default, otherwise the edits below would prove nothing.
    EXPECT_TRUE(ProxyConfig{}.is_default());
    using Edit = void (*)(ProxyConfig&);
    // One edit for each value, and most use a near neighbour of the default, such as 301 for 300
    // or 99 for 100. The two text members are set to "", since an empty text must count as a
    // change from unset. A new field in these records needs an edit of its own here, or
    // is_default() could overlook it and the writer would then drop the setting.
    const Edit edits[] = {
        [](ProxyConfig& p) { p.routing.strategy = RoutingStrategy::RemoteFirst; },
        [](ProxyConfig& p) { p.routing.fallback_on_error = false; },
        [](ProxyConfig& p) { p.routing.tool_overrides.push_back({}); },
        [](ProxyConfig& p) { p.secrets.cache_ttl_secs = 301; },
        [](ProxyConfig& p) { p.telemetry.enabled = false; },
        [](ProxyConfig& p) { p.telemetry.batch_size = 99; },
        [](ProxyConfig& p) { p.telemetry.batch_interval_secs = 0; },
        [](ProxyConfig& p) { p.telemetry.endpoint = ""; },
        [](ProxyConfig& p) { p.telemetry.token_key = ""; },
        [](ProxyConfig& p) { p.telemetry.offline_queue_max = 10001; },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        ProxyConfig p;
        edits[i](p);
        // The edits have no names, so the failure gives the position in the list, counted from 1.
        EXPECT_FALSE(p.is_default()) << "value " << i + 1;
    }
}

// This parser takes what a person types, while the file reader accepts only the four exact
// spellings. "LOCAL-FIRST" and "local_first" pass here and are unknown variants in the error table
// above.
TEST(RoutingStrategyText, ParseIsLenient) {
    struct Case {
        const char* text;
        std::optional<RoutingStrategy> expected;
    };
    // White space is trimmed at both ends, A to Z are folded, and between the two words one
    // hyphen, one underscore or nothing may stand. "  Local_First \t" is thus trimmed and folded
    // to local_first, which is LocalFirst. A space inside, a doubled separator or one at either
    // end gives no value. In the escaped rows a hex escape runs on as long as hex digits follow,
    // so the letter after it must not be one, as with the l in "\x1clocal".
    const Case cases[] = {
        {"remote", RoutingStrategy::Remote},
        {"LOCAL", RoutingStrategy::Local},
        {"  Local_First \t", RoutingStrategy::LocalFirst},
        {"LOCAL-FIRST", RoutingStrategy::LocalFirst},
        {"localfirst", RoutingStrategy::LocalFirst},
        {"remote-first", RoutingStrategy::RemoteFirst},
        {"Remote_First", RoutingStrategy::RemoteFirst},
        {"REMOTEFIRST", RoutingStrategy::RemoteFirst},
        // Unicode white space is trimmed too.
        {"\xe3\x80\x80local\xc2\xa0", RoutingStrategy::Local},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"local first", std::nullopt},
        {"local-", std::nullopt},
        {"-local", std::nullopt},
        {"local--first", std::nullopt},
        {"local__first", std::nullopt},
        {"local-_first", std::nullopt},
        {"remotes", std::nullopt},
        // Only A to Z fold: the dotless-i capital stays what it is.
        {"LOCAL-F\xc4\xb0RST", std::nullopt},
        // U+001C is no white space.
        {"\x1clocal", std::nullopt},
    };
    for (const Case& c : cases) {
        // The quotes make leading and trailing white space visible in a failure.
        EXPECT_EQ(parse_routing_strategy(c.text), c.expected) << '"' << c.text << '"';
    }
}

// Whatever enum_text writes must be accepted by both readers; if one spelling changed in one place
// only, a written file would no longer read back.
TEST(RoutingStrategyText, TheTextRoundTripsThroughTheStrictReader) {
    const std::pair<RoutingStrategy, const char*> cases[] = {
        {RoutingStrategy::Remote, "remote"},
        {RoutingStrategy::Local, "local"},
        {RoutingStrategy::LocalFirst, "local-first"},
        {RoutingStrategy::RemoteFirst, "remote-first"},
    };
    for (const auto& [strategy, text] : cases) {
        EXPECT_EQ(codec::enum_text(strategy), text);
        EXPECT_EQ(read_routing_strategy(text), strategy);
        EXPECT_EQ(parse_routing_strategy(text), strategy);
    }
}

// Pins the order of k_proxy_auth_types as well as the texts, since the values are collected by
// walking that list.
TEST(ProxyAuthTypeValues, NamesAndHelpInOrder) {
    std::vector<PossibleValue> values;
    for (ProxyAuthType kind : k_proxy_auth_types)
        values.push_back(to_possible_value(kind));
    EXPECT_EQ(values, (std::vector<PossibleValue>{
                          {"bearer", "Bearer token authentication", {}, false},
                          {"api_key", "API key authentication", {}, false},
                          {"none", "No authentication", {}, false},
                      }));
    // The defaults are texts, not enum values, and the first must match the name that the list
    // gives to "No authentication". They are the same two texts that ServerEntries expects in its
    // minimal entry.
    EXPECT_EQ(default_auth_type(), "none");
    EXPECT_EQ(default_transport(), "sse");
}

} // namespace
} // namespace proxy_test
} // namespace tavrel::config

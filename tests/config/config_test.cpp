// The configuration document as a whole: the root's reading, the displayed errors, the file layout
// (golden files) and a second, independent reader of everything the writer produces.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "codec/json.hpp"
#include "codec/record_toml.hpp"
#include "config/config.hpp"
#include "config_cases.hpp"
#include "core/provider_descriptors.hpp"

namespace tavrel::config {
namespace config_test {
namespace {

// Every section present, with values that exercise the writer: quoted keys, multi-line arrays,
// widened rates, nested tables and arrays of tables.
Config full_config() {
    Config c;
    c.github = GitHubConfig{"acme", "tools", "https://ghe.example/api/v3"};
    // The url keeps its default while project_id is set, so the golden file also covers a default
    // that the writer spells out.
    c.gitlab = GitLabConfig{};
    c.gitlab->project_id = "acme/tools";
    c.clickup = ClickUpConfig{"901", "42"};
    c.jira = JiraConfig{"https://acme.atlassian.net", "TOOL", "dev@acme.example"};
    // The section has no fields: its presence is all there is to keep, and the reader must get it
    // back from an empty table.
    c.fireflies = FirefliesConfig{};
    c.slack = SlackConfig{};
    c.slack->workspace = "acme";
    c.slack->required_scopes = {"chat:write", "users:read"};

    ContextConfig work;
    work.gitlab = GitLabConfig{"https://gitlab.acme.example", "7"};
    work.jira = JiraConfig{"https://jira.acme.example", "W", "w@acme.example"};
    work.fireflies = FirefliesConfig{};
    c.contexts["work"] = work;
    // The dot has to be quoted in the table header, or the name would read as two nested keys. The
    // context is empty as well, so its header alone must keep it.
    c.contexts["client.one"] = ContextConfig{};
    ContextConfig oss;
    oss.github = GitHubConfig{"oss", "lib", std::nullopt};
    oss.slack = SlackConfig{};
    // An explicitly empty list has to read back as empty, not as what a slack section without the
    // key gets.
    oss.slack->required_scopes = {};
    c.contexts["Oss"] = oss;
    c.active_context = "work";

    ProxyMcpServerConfig plain;
    plain.name = "docs";
    plain.url = "https://docs.example/mcp";
    c.proxy_mcp_servers.push_back(plain);
    ProxyMcpServerConfig routed;
    routed.name = "search";
    routed.url = "http://127.0.0.1:9000/sse";
    routed.auth_type = "bearer";
    routed.token_key = "search.token";
    routed.tool_prefix = "s_";
    routed.transport = "streamable-http";
    // The last value is a list that is present but has no rules, which must not come back as an
    // absent list.
    routed.routing =
        ProxyRoutingOverride{RoutingStrategy::LocalFirst, false, std::vector<ProxyToolRule>{}};
    c.proxy_mcp_servers.push_back(routed);

    c.builtin_tools.disabled = {"create_issue", "update_issue"};
    c.format_pipeline = FormatPipelineConfig{};
    c.format_pipeline->strategies = {{"issues", "head_tail"}};
    c.proxy.routing.strategy = RoutingStrategy::RemoteFirst;
    // The second rule's name holds double quotes, so the writer has to escape them or choose
    // another form of string for the text to parse.
    c.proxy.routing.tool_overrides = {ProxyToolRule{"get_*", RoutingStrategy::Local},
                                      ProxyToolRule{"search \"x\"", RoutingStrategy::Remote}};
    c.proxy.secrets.cache_ttl_secs = 0;
    c.proxy.telemetry.endpoint = "https://telemetry.example/v1";
    c.proxy.telemetry.batch_size = 50;
    // 0.1f has no exact binary form: widened to double it is about 0.10000000149, and the text
    // written must narrow back to the same float for the round trip to compare equal.
    c.sentry = SentryConfig{"https://key@sentry.example/1", "dev", 0.1f, 1.0f};
    c.remote_config = RemoteConfigSettings{"https://cfg.example/tavrel.toml", "remote.token"};
    return c;
}

TEST(ConfigRead, EmptyAndUnknownOnlyDocumentsAreTheDefault) {
    for (const char* text : {"", "\n# nothing\n", "theme = \"dark\"\n[ui]\nx = [1, 2]\n"}) {
        auto r = read_config_document(text);
        ASSERT_TRUE(r) << r.error().display;
        EXPECT_EQ(*r, Config{}) << text;
    }
    // A default configuration has every optional section absent and every list empty. The
    // comparison with Config{} above would hold even if both sides gained a section, so the
    // absence is checked field by field.
    const Config d = default_config();
    EXPECT_FALSE(d.github || d.gitlab || d.clickup || d.jira || d.fireflies || d.slack);
    EXPECT_TRUE(d.contexts.empty() && d.proxy_mcp_servers.empty() && d.builtin_tools.is_empty());
    EXPECT_FALSE(d.active_context || d.format_pipeline || d.sentry || d.remote_config);
    EXPECT_TRUE(d.proxy.is_default());
}

// A key that no section reads leaves the document as it would be without it, and is named with
// where it stands, the keys its section does read and the one it was likely meant to be.
TEST(ConfigRead, KeysNoSectionReadsAreNamedWithTheSectionsOwnKeys) {
    // `ignored` holds the full text expected for each skipped key, in document order; an empty
    // list means that the reader accepts every key.
    struct Case {
        std::string text;
        std::string without; // the same document without the key
        std::vector<std::string> ignored;
    };
    // The provider words as the table lists them: a new provider changes no case.
    std::string providers;
    // The joined list keeps a trailing ", ". Where more names follow, as in the top-level message,
    // it is used whole; where the providers end the list, the last two characters are cut off.
    for (const auto& provider : core::k_described_providers)
        providers += std::string(provider.word) + ", ";
    const Case cases[] = {
        {"[github]\nowner = \"o\"\nrepo = \"r\"\napi_url = \"https://ghe\"\n",
         "[github]\nowner = \"o\"\nrepo = \"r\"\n",
         {"line 4, [github]: Unknown GitHub config field: api_url. Allowed: owner, repo, "
          "base_url. Did you mean base_url?"}},
        // `config set` takes an alias (github.url), which the file does not: the field it stands
        // for is named, however unlike the two spellings are.
        {"[github]\nowner = \"o\"\nrepo = \"r\"\nurl = \"https://ghe\"\n",
         "[github]\nowner = \"o\"\nrepo = \"r\"\n",
         {"line 4, [github]: Unknown GitHub config field: url. Allowed: owner, repo, base_url. "
          "Did you mean base_url?"}},
        {"[contexts.w.slack]\nurl = \"https://s\"\n",
         "[contexts.w.slack]\n",
         {"line 2, [contexts.w.slack]: Unknown Slack config field: url. Allowed: team_id, "
          "workspace, base_url, client_id, redirect_uri, required_scopes. Did you mean "
          "base_url?"}},
        {"[contexts.\"a.b\".gitlab]\nproject_id = \"1\"\nproject_name = \"g\"\n",
         "[contexts.\"a.b\".gitlab]\nproject_id = \"1\"\n",
         {"line 3, [contexts.\"a.b\".gitlab]: Unknown GitLab config field: project_name. Allowed: "
          "url, project_id. Did you mean project_id?"}},
        {"[contexts.work]\ngithb = { owner = \"o\" }\n",
         "[contexts.work]\n",
         {"line 2, [contexts.work]: Unknown provider: githb. Allowed: " +
          providers.substr(0, providers.size() - 2) + ". Did you mean github?"}},
        {"activ_context = \"w\"\n",
         "",
         {"line 1, top level: Unknown top-level key: activ_context. Allowed: " + providers +
          "contexts, active_context, proxy_mcp_servers, builtin_tools, format_pipeline, proxy, "
          "sentry, remote_config, trusted_hosts, trusted_origins. Did you mean active_context?"}},
        {"[fireflies]\napi_key = \"k\"\n",
         "[fireflies]\n",
         {"line 2, [fireflies]: Unknown Fireflies config field: api_key. The section has no "
          "fields"}},
        {"[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"https://a\"\nprefix = \"p\"\n"
         "[remote_config]\ntimeout = 5\n",
         "[[proxy_mcp_servers]]\nname = \"a\"\nurl = \"https://a\"\n[remote_config]\n",
         {"line 4, [proxy_mcp_servers]: Unknown proxy_mcp_servers field: prefix. Allowed: name, "
          "url, auth_type, token_key, tool_prefix, transport, routing",
          "line 6, [remote_config]: Unknown remote_config field: timeout. Allowed: url, "
          "token_key"}},
        // The values of a map are read, its keys are names of the user's own.
        {"[format_pipeline.strategies]\nmy_tool = \"head_tail\"\n",
         "[format_pipeline.strategies]\nmy_tool = \"head_tail\"\n",
         {}},
    };
    // Each text is read through the overload that collects ignored keys, then compared with the
    // reading of the same document without the key. The unknown key must therefore add a report
    // and leave the values alone.
    for (const auto& c : cases) {
        std::vector<IgnoredKey> ignored;
        auto read = read_config_document(c.text, ignored);
        ASSERT_TRUE(read) << read.error().display;
        EXPECT_EQ(*read, *read_config_document(c.without)) << c.text;
        std::vector<std::string> shown;
        for (const auto& key : ignored)
            shown.push_back(key.to_string());
        EXPECT_EQ(shown, c.ignored) << c.text;
    }
}

TEST(ConfigRead, RootErrorsAreWordForWord) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The 7 in the sequence case counts the struct's fields: name, url, auth_type, token_key,
    // tool_prefix, transport and routing. The last two cases are duplicate keys, which fail even
    // when, like `a`, the key is one no section reads.
    const Case cases[] = {
        {"contexts = 5", "invalid type: integer `5`, expected a map"},
        {"builtin_tools = \"x\"", "invalid type: string \"x\", expected struct BuiltinToolsConfig"},
        {"active_context = [\"a\"]", "invalid type: sequence, expected a string"},
        {"proxy_mcp_servers = { name = \"a\" }", "invalid type: map, expected a sequence"},
        {"[[proxy_mcp_servers]]\nurl = \"u\"", "missing field `name`"},
        {"proxy_mcp_servers = [[\"a\"]]",
         "invalid length 1, expected struct ProxyMcpServerConfig with 7 elements"},
        {"a = 1\na = 2", "duplicate key `a` in document root"},
        {"[github]\nowner = \"o\"\nowner = \"p\"", "duplicate key `owner` in table `github`"},
    };
    for (const Case& c : cases) {
        // The bare message is compared here; the display form puts the position and the source
        // line around it.
        auto r = read_config_document(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

TEST(ConfigRead, ErrorsAreShownAtTheirPlace) {
    auto r = read_config_document("active_context = \"work\"\n\n[contexts.work.gitlab]\n"
                                  "url = \"https://gitlab.example\"\nproject_id = 42\n");
    ASSERT_FALSE(r);
    // The value stands on the fifth line after the 13 characters of "project_id = ", so its column
    // is 14, and two carets cover the two digits of 42.
    EXPECT_EQ(r.error().display, "TOML parse error at line 5, column 14\n"
                                 "  |\n"
                                 "5 | project_id = 42\n"
                                 "  |              ^^\n"
                                 "invalid type: integer `42`, expected a string\n");
    auto missing = read_config_document("[contexts.work]\ngithub = { owner = \"o\" }\n");
    ASSERT_FALSE(missing);
    // A missing field has no place of its own, so the table that lacks it is marked: it begins
    // after the 9 characters of "github = ", at column 10, and the carets span all 15 characters
    // of the inline table.
    EXPECT_EQ(missing.error().display, "TOML parse error at line 2, column 10\n"
                                       "  |\n"
                                       "2 | github = { owner = \"o\" }\n"
                                       "  |          ^^^^^^^^^^^^^^^\n"
                                       "missing field `repo`\n");
}

// A table built in code has no source text and so no line to show; the error names the dotted path
// from the root instead. The tables are made innermost first because each is moved into its
// parent.
TEST(ConfigRead, ARootTableMadeInCodeNamesThePath) {
    codec::toml::Table gitlab;
    gitlab.set("project_id", codec::toml::Item(42));
    codec::toml::Table work;
    work.set("gitlab", codec::toml::Item(std::move(gitlab)));
    codec::toml::Table contexts;
    contexts.set("work", codec::toml::Item(std::move(work)));
    codec::toml::Table root;
    root.set("contexts", codec::toml::Item(std::move(contexts)));
    auto r = read_config_table(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display,
              "invalid type: integer `42`, expected a string in `contexts.work.gitlab.project_id`");
}

TEST(ConfigWrite, Layouts) {
    struct Case {
        const char* golden;
        Config config;
    };
    std::vector<Case> cases;
    // The fullest configuration goes first; the later cases each isolate a layout that its many
    // sections would hide.
    cases.push_back({"full.toml", full_config()});
    {
        Config c;
        c.fireflies = FirefliesConfig{};
        cases.push_back({"lone_fireflies.toml", c});
    }
    {
        Config c;
        // A zero and, below, an empty string are values someone set, so both must survive the
        // round trip instead of being taken for unset.
        c.proxy.secrets.cache_ttl_secs = 0;
        c.active_context = "";
        cases.push_back({"proxy_secrets_only.toml", c});
    }
    {
        Config c;
        // "b" is inserted before "a", so a writer that followed insertion order would not give the
        // name order the golden file is called after.
        c.contexts["b"].jira = JiraConfig{"u", "k", "e"};
        c.contexts["a"] = ContextConfig{};
        c.builtin_tools.disabled = {};
        cases.push_back({"contexts_in_name_order.toml", c});
    }
    for (const Case& c : cases)
        test_support::expect_written_as_golden(c.golden, c.config);
}

TEST(ConfigWrite, TheDefaultIsTheEmptyText) {
    EXPECT_EQ(*write_config_document(Config{}), "");
    // What reading settles (defaults written out, default scopes left out) comes back the same.
    auto r = read_config_document("theme = 1\n[gitlab]\nproject_id = \"1\"\n[slack]\n"
                                  "[[proxy_mcp_servers]]\nname = \"n\"\nurl = \"u\"\nextra = 1\n"
                                  "[builtin_tools]\ndisabled = []\n");
    ASSERT_TRUE(r) << r.error().display;
    // The unknown `theme` and `extra` are gone, as is the empty builtin_tools list, while the
    // gitlab url, auth_type and transport appear although the input had none of them.
    EXPECT_EQ(*write_config_document(*r), "[gitlab]\n"
                                          "url = \"https://gitlab.com\"\n"
                                          "project_id = \"1\"\n"
                                          "\n"
                                          "[slack]\n"
                                          "\n"
                                          "[[proxy_mcp_servers]]\n"
                                          "name = \"n\"\n"
                                          "url = \"u\"\n"
                                          "auth_type = \"none\"\n"
                                          "transport = \"sse\"\n");
}

TEST(ConfigWrite, CountsBeyondTheTomlRangeFail) {
    Config c = full_config();
    // This is 2^64 - 1, and a TOML integer is a signed 64-bit number ending at
    // 9223372036854775807. The writer must fail instead of wrapping to -1, and the display must
    // pick this field out of a full configuration.
    c.proxy.telemetry.offline_queue_max = 18446744073709551615ull;
    auto text = write_config_document(c);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "value has no TOML form");
    EXPECT_EQ(text.error().display,
              "value has no TOML form in `proxy.telemetry.offline_queue_max`");
}

// Keys sorted at every level, so that two readers' tables compare whatever their order.
codec::json::Value sorted(const codec::json::Value& v) {
    // Arrays are rebuilt in their own order, since order is part of an array's value; the
    // recursion only reaches the objects inside them.
    if (v.is_array()) {
        codec::json::Array a;
        for (const auto& e : v.as_array())
            a.push_back(sorted(e));
        return codec::json::Value(std::move(a));
    }
    if (!v.is_object())
        return v;
    // Pointers are sorted so that whole member values need not be moved about. They point into
    // `v`, which stays unchanged until the sorted copy is complete.
    std::vector<const codec::json::Member*> members;
    for (const auto& m : v.as_object())
        members.push_back(&m);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->key < b->key; });
    codec::json::Object o;
    for (const auto* m : members)
        o.append(m->key, sorted(m->value));
    return codec::json::Value(std::move(o));
}

// Returns what the command printed, or an empty string when it could not be started or did not end
// with status 0. Callers therefore take empty output as failure and give no reason of their own
// for it.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buf[4096];
    std::size_t n;
    // fread reports how many bytes it got, and just that many are appended: the buffer is not
    // zero-terminated, and the last block is usually shorter than 4096.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    // Closing the pipe waits for the command and gives its status. Output from a command that
    // failed half way is dropped, so a partial document is never compared.
    if (pclose(pipe) != 0)
        return {};
    return out;
}

TEST(ConfigWrite, PythonTomllibReadsTheSameValues) {
    // "yes" is printed only when the import succeeds, which tells a Python without tomllib, or no
    // Python at all, from a usable one.
    if (run("python3 -c 'import tomllib' && echo yes") != "yes\n")
        GTEST_SKIP() << "python3 with tomllib is not installed";
    const Config config = full_config();
    auto text = write_config_document(config);
    ASSERT_TRUE(text) << text.error().display;
    // This table comes straight from the configuration without passing through text, so it gives
    // the values that the other reader should find in the document.
    auto tree = config_to_toml(config);
    ASSERT_TRUE(tree);

    // The process id keeps test processes running at the same time from overwriting each other's
    // file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("tavrel-config-" + std::to_string(getpid()) + ".toml");
    // The stream is a temporary that closes at the end of the statement, so the whole text is on
    // disk before Python opens it.
    std::ofstream(path, std::ios::binary) << *text;
    const std::string json_text =
        run("python3 -c 'import json, sys, tomllib; "
            "print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\"))))' '" +
            path.string() + "'");
    // Removed before the assertion, which returns from the test on failure and would leave the
    // file behind.
    std::filesystem::remove(path);
    ASSERT_FALSE(json_text.empty()) << "tomllib refused the document:\n" << *text;

    auto theirs = codec::json::parse(json_text);
    ASSERT_TRUE(theirs) << json_text;
    const codec::json::Value ours = codec::TomlSource(*tree).to_json();
    // Both sides are sorted and printed before comparing, so member order cannot matter and a
    // mismatch shows up as differing lines of text.
    EXPECT_EQ(codec::json::write_pretty(sorted(*theirs)), codec::json::write_pretty(sorted(ours)));

    auto back = read_config_document(*text);
    ASSERT_TRUE(back) << back.error().display;
    EXPECT_EQ(*back, config);
}

} // namespace
} // namespace config_test
} // namespace tavrel::config

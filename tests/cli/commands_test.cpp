// The command records extracted from real command lines, the defaults they carry, and the
// extraction's own failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_tree.hpp"
#include "cli/commands.hpp"
#include "config/proxy.hpp"

namespace tavrel::cli {
namespace commands_test {
namespace {

using config::ProxyAuthType;

// Puts the program's name in front of the words, parses them with the tree from build_cli, and
// turns the resulting matches into a Cli record. The tables below go through here, so a case
// covers grammar and extraction together; the error tests further down build their matches by hand
// instead and call the extraction directly.
Extracted<Cli> extract(const std::vector<std::string>& words) {
    std::vector<std::string> argv{"tavrel"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto parsed = parse(build_cli(), std::span<const std::string>(argv));
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        // A refusal by the grammar is a fault of the test's own line. ADD_FAILURE records it
        // without leaving the function, so an error value is still returned, and the ASSERT in
        // expect_cases then stops on it.
        ADD_FAILURE() << "the parser refused the command line:\n" << exit->text;
        return tl::unexpected(ExtractError{});
    }
    return Cli::from_arg_matches(std::get<Matches>(parsed));
}

// Wraps one command record in the Cli expected for it; verbose is false unless the case passes
// true.
Cli with(Commands::Variant command, bool verbose = false) {
    return Cli{verbose, Commands{std::move(command)}};
}

// One command line without the program's name, and the whole record it must give. Empty words
// stand for the program run alone.
struct Case {
    std::vector<std::string> words;
    Cli expected;
};

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    // The separator depends on what is already in the result, so none leads: "issues", "--limit",
    // "100" gives "issues --limit 100".
    for (const auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        auto cli = extract(c.words);
        // A failed ASSERT returns from this function only: the rest of the table is skipped, but
        // the calling test goes on with what follows its table.
        ASSERT_TRUE(cli) << cli.error().message;
        // Compares whole records, so a wrong field that the case is not about fails too. A
        // mismatch prints no field values; the trace above names the command line.
        EXPECT_TRUE(*cli == c.expected);
    }
}

TEST(CommandRecords, TopLevel) {
    // The verbose flag lands in the same Cli field whether it stands before or after the command.
    // A line without a command is a success with an empty command, not an error.
    expect_cases({
        {{}, Cli{false, std::nullopt}},
        {{"-v"}, Cli{true, std::nullopt}},
        {{"-v", "mcp"}, with(Commands::Mcp{false}, true)},
        {{"mcp", "--verbose"}, with(Commands::Mcp{false}, true)},
        {{"mcp", "--no-config"}, with(Commands::Mcp{true})},
        {{"upgrade"}, with(Commands::Upgrade{false})},
        {{"upgrade", "--check"}, with(Commands::Upgrade{true})},
        {{"test", "github"}, with(Commands::Test{"github"})},
    });
}

TEST(CommandRecords, DefaultsOfTheGrammarReachTheRecords) {
    // Defaults such as "open" and 20 have to arrive in the matches: the extraction reports an
    // absent state as an error, as the Texts test shows. Numbers may carry a plus sign, so "+7"
    // gives 7, and 0 is accepted. The same short option can differ by command: -l takes a number
    // for mrs and a text for format-pipeline. Doctor's format has no default and stays empty. Its
    // checks are split at commas and gathered over repeats, so "env,config" and then "keychain"
    // give three entries in the order typed.
    expect_cases({
        {{"issues"}, with(Commands::Issues{"open", 20})},
        {{"issues", "--state", "closed", "--limit", "100"}, with(Commands::Issues{"closed", 100})},
        {{"mrs", "-l", "5"}, with(Commands::Mrs{"open", 5})},
        {{"mrs", "-s", "merged", "-l", "+7"}, with(Commands::Mrs{"merged", 7})},
        {{"benchmark"}, with(Commands::Benchmark{"facebook", "react", 8000, 30, std::nullopt})},
        {{"benchmark", "-o", "kubernetes", "-r", "kubectl", "-b", "+8", "-n", "0", "--token", "t"},
         with(Commands::Benchmark{"kubernetes", "kubectl", 8, 0, "t"})},
        {{"format-pipeline"},
         with(Commands::FormatPipeline{std::nullopt, 8000, std::nullopt, "full", "toon", false})},
        {{"format-pipeline", "-t", "issues", "-b", "0", "-s", "head_tail", "-l", "minimal", "-f",
          "json", "--stats"},
         with(Commands::FormatPipeline{"issues", 0, "head_tail", "minimal", "json", true})},
        {{"doctor"}, with(Commands::Doctor{std::nullopt, false, {}})},
        {{"doctor", "--format", "json", "--list-checks"},
         with(Commands::Doctor{DoctorFormat::Json, true, {}})},
        {{"doctor", "--checks", "env,config", "--checks", "keychain"},
         with(Commands::Doctor{std::nullopt, false, {"env", "config", "keychain"}})},
        {{"onboard"}, with(Commands::Onboard{OnboardArgs{std::nullopt, "dev", false, false}})},
        {{"onboard", "--agent", "claude", "--profile", "full", "-y", "--dry-run"},
         with(Commands::Onboard{OnboardArgs{"claude", "full", true, true}})},
    });
}

TEST(CommandRecords, Init) {
    // Filled by field name because the record has many neighbouring fields of the same type, where
    // a positional list could put a value in the wrong one unnoticed.
    Commands::Init all_given;
    all_given.yes = all_given.dry_run = all_given.force = true;
    all_given.claude = all_given.kimi = all_given.codex_cli = all_given.copilot = true;
    all_given.gemini = all_given.opencode = all_given.forge = true;
    all_given.context = "work";
    all_given.proxy = "https://mcp.example.com";
    all_given.proxy_only = true;
    all_given.proxy_name = "gw";
    all_given.proxy_transport = ProxyTransport::Sse;
    all_given.proxy_token_key = "gw.token";
    // Spelled api_key on the command line, with an underscore, unlike the hyphen in
    // streamable-http.
    all_given.proxy_auth_type = ProxyAuthType::ApiKey;
    all_given.remote_config_url = "https://cfg.example.com";
    all_given.detect_git = true;
    // The bare command is compared with Init{}, so the record's own member defaults must agree
    // with what a line without options yields. Changing a default on one side alone breaks the
    // first case.
    expect_cases({
        {{"init"}, with(Commands::Init{})},
        {{"init",
          "--yes",
          "--dry-run",
          "--force",
          "--claude",
          "--kimi",
          "--codex-cli",
          "--copilot",
          "--gemini",
          "--opencode",
          "--forge",
          "--context",
          "work",
          "--proxy",
          "https://mcp.example.com",
          "--proxy-only",
          "--proxy-name",
          "gw",
          "--proxy-transport",
          "sse",
          "--proxy-token-key",
          "gw.token",
          "--proxy-auth-type",
          "api_key",
          "--remote-config-url",
          "https://cfg.example.com",
          "--detect-git"},
         with(all_given)},
    });
}

TEST(CommandRecords, ConfigAndContext) {
    using C = ConfigCommand;
    // Set and SetSecret both hold a key and a value but are separate alternatives, so taking one
    // for the other fails the comparison. The "-1" case shows that a value beginning with a hyphen
    // is read as the value, not as an option, and is kept as text.
    expect_cases({
        {{"config", "set", "github.owner", "acme"},
         with(Commands::Config{C{C::Set{"github.owner", "acme"}}})},
        {{"config", "set", "proxy.timeout", "-1"},
         with(Commands::Config{C{C::Set{"proxy.timeout", "-1"}}})},
        {{"config", "set-secret", "github.token", "s3cret"},
         with(Commands::Config{C{C::SetSecret{"github.token", "s3cret"}}})},
        {{"config", "get", "github.owner"}, with(Commands::Config{C{C::Get{"github.owner"}}})},
        {{"config", "list"}, with(Commands::Config{C{C::List{}}})},
        {{"config", "path"}, with(Commands::Config{C{C::Path{}}})},
        {{"context", "list"}, with(Commands::Context{ContextCommand{ContextCommand::List{}}})},
        {{"context", "use", "work"},
         with(Commands::Context{ContextCommand{ContextCommand::Use{"work"}}})},
    });
}

TEST(CommandRecords, Proxy) {
    using P = ProxyCommand;
    // An omitted transport becomes StreamableHttp, while an omitted auth type stays empty; that
    // differs from "--auth-type none", which gives ProxyAuthType::None. Arguments of a call are
    // carried as the text typed, and "{}" stands in when there are none.
    expect_cases({
        {{"proxy", "add", "gw", "--url", "https://x"},
         with(Commands::Proxy{P{P::Add{"gw", "https://x", ProxyTransport::StreamableHttp,
                                       std::nullopt, std::nullopt, std::nullopt, false}}})},
        {{"proxy", "add", "gw", "--url", "https://x", "--transport", "sse", "--token-key", "k",
          "--token", "t", "--auth-type", "none", "-f"},
         with(Commands::Proxy{P{P::Add{"gw", "https://x", ProxyTransport::Sse, "k", "t",
                                       ProxyAuthType::None, true}}})},
        {{"proxy", "remove", "gw"}, with(Commands::Proxy{P{P::Remove{"gw"}}})},
        {{"proxy", "tools"}, with(Commands::Proxy{P{P::Tools{false}}})},
        {{"proxy", "tools", "--descriptions"}, with(Commands::Proxy{P{P::Tools{true}}})},
        {{"proxy", "call", "gw__search"}, with(Commands::Proxy{P{P::Call{"gw__search", "{}"}}})},
        {{"proxy", "call", "gw__search", R"({"q":1})"},
         with(Commands::Proxy{P{P::Call{"gw__search", R"({"q":1})"}}})},
        {{"proxy", "status"}, with(Commands::Proxy{P{P::Status{false}}})},
        {{"proxy", "status", "--json"}, with(Commands::Proxy{P{P::Status{true}}})},
    });
}

TEST(CommandRecords, ToolsCarriesARecordOnlyForItsSixSubcommands) {
    using T = ToolsCommand;
    // Unlike config, tools may stand without a sub-command, and its record is then empty. Enable
    // and disable take several names and keep their order. The inner braces around those names
    // build the list that is the record's single field.
    expect_cases({
        {{"tools"}, with(Commands::Tools{std::nullopt})},
        {{"tools", "list"}, with(Commands::Tools{T{T::List{}}})},
        {{"tools", "disable", "get_issues", "add_comment"},
         with(Commands::Tools{T{T::Disable{{"get_issues", "add_comment"}}}})},
        {{"tools", "enable", "get_issues"}, with(Commands::Tools{T{T::Enable{{"get_issues"}}}})},
        {{"tools", "reset"}, with(Commands::Tools{T{T::Reset{}}})},
        {{"tools", "call", "list_contexts"},
         with(Commands::Tools{T{T::Call{"list_contexts", "{}"}}})},
        {{"tools", "docs"},
         with(Commands::Tools{T{T::Docs{ToolsDocsFormat::Markdown, std::nullopt, false}}})},
        {{"tools", "docs", "--format", "json", "--output", "docs/tools.md", "--check"},
         with(Commands::Tools{T{T::Docs{ToolsDocsFormat::Json, "docs/tools.md", true}}})},
    });
    // The names are matched exactly: "List" fails on its capital, and the empty text and "help"
    // are no sub-commands with a record.
    for (const char* name : {"list", "call", "docs", "enable", "disable", "reset"})
        EXPECT_TRUE(ToolsCommand::has_subcommand(name)) << name;
    for (const char* name : {"help", "", "List", "interactive"})
        EXPECT_FALSE(ToolsCommand::has_subcommand(name)) << name;
}

TEST(CommandRecords, DocsAgentsSkillsTrace) {
    using S = SkillsCommand;
    using Tr = TraceCommand;
    // Install is filled by position: after the skill names and a flag come the category, global,
    // local, the agents, and last the two flags for --force and --dry-run. "claude,kimi" followed
    // by "codex" gives three agents. In Remove the fifth field is strict. A trace event without a
    // payload carries "{}", whereas an end without its last text carries an empty one, so the two
    // defaults must not be merged.
    expect_cases({
        {{"docs", "cli"},
         with(Commands::Docs{
             DocsCommand{DocsCommand::Cli{DocsFormat::Markdown, std::nullopt, false}}})},
        {{"docs", "cli", "--output", "docs/cli.md", "--check"},
         with(Commands::Docs{
             DocsCommand{DocsCommand::Cli{DocsFormat::Markdown, "docs/cli.md", true}}})},
        {{"agents", "list"},
         with(Commands::Agents{AgentsCommand{AgentsCommand::List{AgentsListFormat::Table}}})},
        {{"agents", "list", "--format", "json"},
         with(Commands::Agents{AgentsCommand{AgentsCommand::List{AgentsListFormat::Json}}})},
        {{"skills", "list"}, with(Commands::Skills{S{S::List{std::nullopt}}})},
        {{"skills", "show", "triage"}, with(Commands::Skills{S{S::Show{"triage"}}})},
        {{"skills", "install"}, with(Commands::Skills{S{S::Install{}}})},
        {{"skills", "install", "a", "b", "--agent", "claude,kimi", "--agent", "codex", "--local",
          "--force", "--dry-run"},
         with(Commands::Skills{S{S::Install{{"a", "b"},
                                            false,
                                            std::nullopt,
                                            false,
                                            true,
                                            {"claude", "kimi", "codex"},
                                            true,
                                            true}}})},
        {{"skills", "install", "--category", "issue-tracking", "--global"},
         with(Commands::Skills{
             S{S::Install{{}, false, "issue-tracking", true, false, {}, false, false}}})},
        {{"skills", "upgrade"}, with(Commands::Skills{S{S::Upgrade{}}})},
        {{"skills", "remove", "a", "--strict"},
         with(Commands::Skills{S{S::Remove{{"a"}, false, false, {}, true, false}}})},
        {{"trace", "begin", "--skill", "triage"},
         with(Commands::Trace{Tr{Tr::Begin{"triage", false, std::nullopt}}})},
        {{"trace", "begin", "--skill", "triage", "--dir", "/tmp/s"},
         with(Commands::Trace{Tr{Tr::Begin{"triage", false, "/tmp/s"}}})},
        {{"trace", "event", "--session-dir", "d", "--session-id", "i", "--skill", "s", "--phase",
          "note"},
         with(Commands::Trace{Tr{Tr::Event{"d", "i", "s", "note", "{}"}}})},
        {{"trace", "end", "--session-dir", "d", "--session-id", "i", "--skill", "s", "--outcome",
          "success"},
         with(Commands::Trace{Tr{Tr::End{"d", "i", "s", "success", ""}}})},
    });
}

TEST(CommandRecords, NameOfEveryCommandInListingOrder) {
    // The order counts: entry i is compared with sub-command i of the tree, so moving a command in
    // the grammar means moving it here.
    const std::vector<std::string> expected{
        "init",    "mcp",   "config", "context", "issues",    "mrs",
        "test",    "proxy", "tools",  "docs",    "skills",    "agents",
        "onboard", "trace", "doctor", "upgrade", "benchmark", "format-pipeline"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(Commands::is_command_name(expected[i]));
        // The bounds-checked at() throws if the tree has fewer commands than the list, which fails
        // the test instead of reading past the end.
        EXPECT_EQ(build_cli().get_subcommands().at(i).get_name(), expected[i]);
    }
    // The name follows from which alternative is held, so default-built records are enough.
    EXPECT_EQ((Commands{Commands::FormatPipeline{}}.name()), "format-pipeline");
    EXPECT_EQ((Commands{Commands::Init{}}.name()), "init");
    // The parser answers "help" itself, so it is no command name here; case matters too.
    EXPECT_FALSE(Commands::is_command_name("help"));
    EXPECT_FALSE(Commands::is_command_name("Init"));
}

// ---------------------------------------------------------------------------------------------
// Matches the grammar itself would refuse: the extraction's guards.

Matches::Value absent(std::string id, ArgKind kind = ArgKind::Option) {
    // An argument that is present by its id but has no value: only id and kind are set, and the
    // other members keep their defaults.
    Matches::Value v;
    v.id = std::move(id);
    v.kind = kind;
    return v;
}

// Calls nest to form deeper lines: with_sub("config", with_sub("set", m)) has the shape of `config
// set` with m as the arguments of set.
Matches with_sub(std::string name, Matches sub) {
    Matches m;
    // The global flag is entered as not given: no source, no texts and a count of 0.
    m.add(Matches::Value{"verbose", ArgKind::Flag, ValueType::Text, std::nullopt, {}, 0});
    m.set_subcommand(std::move(name), std::move(sub));
    return m;
}

TEST(CommandExtractionErrors, Texts) {
    struct ErrorCase {
        const char* what;
        Matches matches;
        ExtractError expected;
    };
    // Limit is left out as well, yet the expected error names state alone: the extraction ends at
    // the first field it cannot fill. The same holds for config_set, which lacks its value but is
    // reported for its key.
    Matches issues;
    issues.add(absent("state"));
    Matches config_set;
    config_set.add(absent("key", ArgKind::Positional));

    // Added one at a time, since an initializer list holds constant elements and would copy the
    // matches instead of moving them.
    std::vector<ErrorCase> cases;
    cases.push_back({"config without sub-command",
                     with_sub("config", Matches{}),
                     {ExtractError::Kind::MissingSubcommand,
                      "a subcommand is required but one was not provided"}});
    cases.push_back({"proxy without sub-command",
                     with_sub("proxy", Matches{}),
                     {ExtractError::Kind::MissingSubcommand,
                      "a subcommand is required but one was not provided"}});
    // The outer name is valid and the inner one is not, so the error comes from the config level
    // and must reach the caller of Commands with its text unchanged.
    cases.push_back(
        {"unknown config sub-command",
         with_sub("config", with_sub("unset", Matches{})),
         {ExtractError::Kind::InvalidSubcommand, "the subcommand 'unset' wasn't recognized"}});
    // A default in the grammar does not help here: without a value in the matches, the extraction
    // reports the field as missing instead of filling in "open".
    cases.push_back({"absent defaulted field",
                     with_sub("issues", std::move(issues)),
                     {ExtractError::Kind::MissingRequiredArgument,
                      "the following required argument was not provided: state"}});
    cases.push_back({"absent required field",
                     with_sub("config", with_sub("set", std::move(config_set))),
                     {ExtractError::Kind::MissingRequiredArgument,
                      "the following required argument was not provided: key"}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto commands = Commands::from_arg_matches(c.matches);
        // Must stop the test on a success, because error() may only be read when the result holds
        // an error.
        ASSERT_FALSE(commands);
        EXPECT_EQ(commands.error(), c.expected);
    }
    // Commands by itself needs a sub-command. It is Cli that accepts a line without one, as the
    // first case of TopLevel shows.
    auto none = Commands::from_arg_matches(Matches{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ExtractError::Kind::MissingSubcommand);
    auto unknown = Commands::from_arg_matches(with_sub("frobnicate", Matches{}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "the subcommand 'frobnicate' wasn't recognized");
}

TEST(CommandExtractionErrors, CliLeavesNamesOutsideTheEighteenWithoutACommand) {
    // Where Commands refuses an unknown name, as with "frobnicate" above, Cli succeeds and leaves
    // its command empty. A caller therefore has to test the command before using it.
    auto cli = Cli::from_arg_matches(with_sub("help", Matches{}));
    ASSERT_TRUE(cli);
    EXPECT_FALSE(cli->command);
}

// The suffix DeathTest makes googletest run this suite ahead of the ordinary ones.
TEST(CommandExtractionErrorsDeathTest, EnumTextTheRecordsDoNotKnowIsAProgramFault) {
    Matches agents_list;
    // A value marked as typed by the user, which the grammar would have refused: AgentsListFormat
    // knows only "table" and "json".
    agents_list.add(Matches::Value{
        "format", ArgKind::Option, ValueType::Text, ValueSource::CommandLine, {"yaml"}, 1});
    Matches agents = with_sub("list", std::move(agents_list));
    // The call runs in a child process, so its exit does not end the test program. It must exit
    // with status 101 and write the message to standard error; returning an ExtractError would
    // fail the test.
    EXPECT_EXIT((void)AgentsCommand::from_arg_matches(agents), ::testing::ExitedWithCode(101),
                "Mismatch between definition and access of `format`");
}

// ---------------------------------------------------------------------------------------------
// Value enums

TEST(ValueEnums, TextsAndPossibleValuesInVariantOrder) {
    // Joins name and help into one text so a single comparison covers both: "none" with its help
    // gives "none | No authentication", and a value without help gives its bare name.
    auto names = [](const std::vector<PossibleValue>& values) {
        std::vector<std::string> out;
        for (const auto& v : values)
            out.push_back(v.name + (v.help.empty() ? "" : " | " + v.help));
        return out;
    };
    EXPECT_EQ(names(possible_values<DocsFormat>()), std::vector<std::string>{"markdown"});
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
    // separator between macro arguments.
    EXPECT_EQ(names(possible_values<ToolsDocsFormat>()),
              (std::vector<std::string>{"markdown", "json"}));
    EXPECT_EQ(names(possible_values<AgentsListFormat>()),
              (std::vector<std::string>{"table", "json"}));
    EXPECT_EQ(names(possible_values<DoctorFormat>()),
              (std::vector<std::string>{"console", "json"}));
    EXPECT_EQ(names(possible_values<ProxyTransport>()),
              (std::vector<std::string>{
                  "streamable-http | Modern HTTP POST-based transport with mcp-session-id header",
                  "sse | Legacy MCP transport using GET for SSE stream, POST for requests"}));
    EXPECT_EQ(
        names(possible_values<ProxyAuthType>()),
        (std::vector<std::string>{"bearer | Bearer token authentication",
                                  "api_key | API key authentication", "none | No authentication"}));

    // Both directions use the command line's spelling, and reading is exact: "SSE" and "api-key"
    // give no value. The lookup belongs to one enum, so "json" is unknown to DocsFormat though
    // ToolsDocsFormat has it.
    EXPECT_EQ(value_text(ProxyTransport::StreamableHttp), "streamable-http");
    EXPECT_EQ(value_text(ProxyAuthType::ApiKey), "api_key");
    EXPECT_EQ(from_value_text<ProxyTransport>("sse"), ProxyTransport::Sse);
    EXPECT_EQ(from_value_text<ProxyTransport>("SSE"), std::nullopt);
    EXPECT_EQ(from_value_text<ProxyAuthType>("api-key"), std::nullopt);
    EXPECT_EQ(from_value_text<DocsFormat>("json"), std::nullopt);
    EXPECT_EQ(from_value_text<ToolsDocsFormat>("json"), ToolsDocsFormat::Json);
}

} // namespace
} // namespace commands_test
} // namespace tavrel::cli

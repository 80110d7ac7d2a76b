// Command lines of init to tools: what they parse to, which are usage errors, the help texts.
#include "cli/commands.hpp"
#include "cli/grammar.hpp"
#include "cli/grammar_commands.hpp"
#include "cli/grammar_subcommands.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace grammar_init_to_tools_test {

using namespace tavrel::cli;

namespace {

// The commands under test below a root with the global `-v`/`--verbose` of the real one, so that
// these tables do not depend on the rest of the tree.
Command table_root() {
    // Each call builds a fresh tree and returns it by value. The references and pointers that
    // command_at and find_arg hand out lead into that tree, so a test keeps its root in a local
    // for as long as it uses them. The identifier `verbose` matters beyond this function: dump
    // looks it up on the root by that name and dereferences what it gets.
    return Command("tavrel")
        .about("Tavrel - AI-powered development tools")
        .version("0.0.0 (test)")
        .arg(Arg::flag("verbose").short_name('v').global().help("Enable verbose output"))
        .subcommand(build_init_command())
        .subcommand(build_mcp_command())
        .subcommand(build_config_command())
        .subcommand(build_context_command())
        .subcommand(build_issues_command())
        .subcommand(build_mrs_command())
        .subcommand(build_test_command())
        .subcommand(build_proxy_command())
        .subcommand(build_tools_command());
}

// Split at spaces; no case here needs a word with a space in it.
std::vector<std::string> argv_of(const std::string& line) {
    // The program name goes first, as in a real argument vector. help_at uses this function too
    // and drops that first word again, so both depend on it being there.
    std::vector<std::string> out{"tavrel"};
    std::istringstream in(line);
    // Extraction with >> skips runs of white space and gives quotes no meaning. The row `proxy
    // call cloud__get_issues {"state":"open"` therefore becomes four words, the last with its
    // quote marks intact. An empty argument cannot be written this way, and an empty line yields
    // just the program name.
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The result is a variant that holds either Matches or a ParseExit, and callers must find out
// which before they take one out. The word list dies when this returns, so the tests rely on the
// result not needing it any more.
ParseResult parse_line(const Command& root, const std::string& line) {
    const auto argv = argv_of(line);
    return parse(root, argv);
}

// One value read the way the extraction reads it, by the type its definition declares.
std::string read_value(const Matches& m, const Arg& arg) {
    // The caller must have checked that the argument has a value, because the typed getters below
    // are dereferenced without a test. dump does so with contains().
    const std::string& id = arg.get_id();
    if (arg.is_repeatable()) {
        std::string out = "[";
        // The text starts as "[", so a length above one means a value has already been written and
        // a comma is due. For get_issues and get_issue it grows from "[" to "[get_issues" to
        // "[get_issues,get_issue", and the bracket is closed on return.
        for (const std::string& v : m.get_many(id))
            out += (out.size() > 1 ? "," : "") + v;
        return out + "]";
    }
    // The declared type picks both the getter and the way the value is quoted, so a table row also
    // pins the type: a number is bare, a path stands in angle brackets, text in single quotes.
    // There is no default label, which lets a compiler warn when a new ValueType is not handled
    // here.
    switch (arg.get_value_type()) {
    case ValueType::U32:
        // The number is printed from its parsed form, not from the word that was typed. This is
        // why the row `issues -l +007` expects limit=7.
        return std::to_string(*m.get_u32(id));
    case ValueType::U64:
        return std::to_string(*m.get_u64(id));
    case ValueType::Path:
        // Angle brackets keep a path apart from text, so output=<tools.json> would turn into
        // output='tools.json' and fail its row if the argument were declared as text.
        return "<" + *m.get_path(id) + ">";
    case ValueType::Text:
        break;
    }
    // Text arrives here by leaving the switch. The quotes make leading hyphens and odd characters
    // visible, as in value='--5'.
    return "'" + *m.get_string(id) + "'";
}

// The chosen command path, then every argument of the leaf that has a value, in definition order:
// "proxy add: name='srv' transport='streamable-http'(default)". Flags show only when given.
std::string dump(const Command& root, const Matches& top) {
    // These two pointers must move together: one walks the definitions, the other the parsed
    // values of the same command. The matches have to come from a parse of this very root, or the
    // names found in one would not exist in the other.
    const Command* command = &root;
    const Matches* matches = &top;
    std::string path;
    while (auto sub = matches->subcommand()) {
        path += (path.empty() ? "" : " ") + std::string(sub->first);
        // The lookup is not tested for null because the name comes from a successful parse against
        // the same tree.
        command = command->find_subcommand(sub->first);
        matches = sub->second;
    }
    // An empty path means no subcommand was chosen, and the program name then stands in for it.
    // The colon is written even when no argument follows, so `mcp` gives "mcp:".
    std::string out = (path.empty() ? "tavrel" : path) + ":";
    // The leaf's own arguments come first and the global flag last, which fixes the expected text:
    // `init -v --detect-git` gives "init: detect_git verbose" although -v was typed first. On the
    // root itself the flag is already among its own arguments and adding it again would print it
    // twice.
    std::vector<const Arg*> args;
    for (const Arg& arg : command->get_args())
        args.push_back(&arg);
    // The global flag is defined on the root but read at every depth.
    if (command != &root)
        args.push_back(root.find_arg("verbose"));
    for (const Arg* arg : args) {
        // Flags are dealt with before the value check because they have no value to read; the
        // identifier alone says that one was given. Identifiers use underscores where the long
        // option has hyphens, so --dry-run shows as dry_run.
        if (arg->is_flag()) {
            if (matches->get_flag(arg->get_id()))
                out += " " + arg->get_id();
            continue;
        }
        if (!matches->contains(arg->get_id()))
            continue;
        out += " " + arg->get_id() + "=" + read_value(*matches, *arg);
        // The mark separates a value filled in by the definition from the same value typed by the
        // user. `issues -l100` expects state='open'(default), while a typed `-s open` would carry
        // no mark.
        if (matches->value_source(arg->get_id()) == ValueSource::DefaultValue)
            out += "(default)";
    }
    return out;
}

// Walks down one name at a time, so "config set" goes from the root to config and then to set. An
// empty path returns the root. The result refers into the tree that was passed in.
const Command& command_at(const Command& root, const std::string& path) {
    const Command* command = &root;
    std::istringstream in(path);
    for (std::string name; in >> name;) {
        command = command->find_subcommand(name);
        // A reference cannot be null, so an unknown name needs some other answer. ADD_FAILURE
        // records the failure without ending the test, and the root is returned to let the caller
        // go on; its own checks may then fail as well, and the message with the path is the one to
        // read first.
        if (command == nullptr) {
            ADD_FAILURE() << "no command " << path;
            return root;
        }
    }
    return *command;
}

// One row of the tables that must parse. The fixture below runs two tests on it, so a new row
// checks both the parsed values and the extraction into records.
struct ParseCase {
    // Written without the program name, which argv_of adds. Words are separated by spaces and
    // there is no quoting.
    std::string line;
    // Compared with the whole output of dump, so an unexpected extra value or a lost "(default)"
    // fails the row just as a wrong value does.
    std::string expected;
};

// A case is named by its command line, which is what a failure report needs to show.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.line;
}

// Holds no state of its own. It ties each TEST_P written for it to each INSTANTIATE_TEST_SUITE_P
// that names it, so the rows can be split into groups by command.
class GrammarInitToToolsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(GrammarInitToToolsParse, ReadsTheValues) {
    // The tree is built anew for each row, so no row can be affected by what an earlier one did.
    // It is kept in a local because dump needs it again after the parse.
    const Command root = table_root();
    ParseResult result = parse_line(root, GetParam().line);
    // FAIL returns from the test body. Without that early exit the std::get below would throw on a
    // result that holds a ParseExit, and the parser's own message would be lost from the report.
    if (const auto* exit = std::get_if<ParseExit>(&result))
        FAIL() << GetParam().line << " did not parse:\n" << exit->text;
    EXPECT_EQ(dump(root, std::get<Matches>(result)), GetParam().expected) << GetParam().line;
}

// The extraction reads every value by the identifier and type given here; a disagreement would
// abort it or leave an always-present field without a value.
TEST_P(GrammarInitToToolsParse, ExtractsIntoTheCommandRecords) {
    const Command root = table_root();
    ParseResult result = parse_line(root, GetParam().line);
    // This has to be an ASSERT: the next statement takes the Matches out with std::get, which
    // throws when the variant holds something else.
    ASSERT_TRUE(std::holds_alternative<Matches>(result)) << GetParam().line;
    const auto extracted = Commands::from_arg_matches(std::get<Matches>(result));
    // The error in the message is read only when the check fails, since gtest evaluates the
    // streamed operands on failure alone. A successful extraction is therefore never asked for an
    // error it does not hold. The values themselves are not compared here; the dump in the test
    // above does that.
    EXPECT_TRUE(extracted.has_value()) << GetParam().line << ": " << extracted.error().message;
}

// The second to fourth rows spell the same request with short options, long options, and a bundled
// -yf after --context=work, and expect one identical text. The token row for the remote
// configuration puts the dependent option ahead of the one it needs, which shows that the relation
// is judged over the whole line and not in typing order.
INSTANTIATE_TEST_SUITE_P(
    Init, GrammarInitToToolsParse,
    testing::Values(
        ParseCase{"init", "init:"},
        ParseCase{"init -y -f -c work", "init: yes force context='work'"},
        ParseCase{"init --yes --force --context work", "init: yes force context='work'"},
        ParseCase{"init --context=work -yf", "init: yes force context='work'"},
        ParseCase{"init --dry-run --force --claude --kimi --codex-cli --copilot --gemini "
                  "--opencode --forge",
                  "init: dry_run force claude kimi codex_cli copilot gemini opencode forge"},
        ParseCase{"init --proxy http://p --proxy-only", "init: proxy='http://p' proxy_only"},
        // Name, transport and auth type stay absent: init decides their defaults itself.
        ParseCase{"init --proxy http://p", "init: proxy='http://p'"},
        ParseCase{"init --proxy http://p --proxy-name up --proxy-transport sse "
                  "--proxy-token-key proxy.token --proxy-token t0k --proxy-auth-type api_key",
                  "init: proxy='http://p' proxy_name='up' proxy_transport='sse' "
                  "proxy_token_key='proxy.token' proxy_token='t0k' proxy_auth_type='api_key'"},
        ParseCase{"init --proxy http://p --proxy-transport streamable-http --proxy-auth-type none",
                  "init: proxy='http://p' proxy_transport='streamable-http' "
                  "proxy_auth_type='none'"},
        ParseCase{"init --remote-config-url http://r", "init: remote_config_url='http://r'"},
        ParseCase{"init --remote-config-token s --remote-config-url http://r",
                  "init: remote_config_url='http://r' remote_config_token='s'"},
        ParseCase{"init --detect-git", "init: detect_git"},
        ParseCase{"init -v --detect-git", "init: detect_git verbose"}));

// The global flag gives the same dump before and after the subcommand. The two set commands differ
// on purpose: `config set` takes -1 and --5 as plain values, whereas `config set-secret` needs a
// bare `--` before a secret with a leading hyphen, and that `--` does not become part of the
// value.
INSTANTIATE_TEST_SUITE_P(
    Server, GrammarInitToToolsParse,
    testing::Values(
        ParseCase{"mcp", "mcp:"}, ParseCase{"mcp --no-config", "mcp: no_config"},
        ParseCase{"-v mcp", "mcp: verbose"}, ParseCase{"mcp -v", "mcp: verbose"},
        ParseCase{"config set github.owner acme", "config set: key='github.owner' value='acme'"},
        // The configuration's validation, not the grammar, answers a value like -1.
        ParseCase{"config set github.owner -1", "config set: key='github.owner' value='-1'"},
        ParseCase{"config set proxy.secrets.cache_ttl_secs --5",
                  "config set: key='proxy.secrets.cache_ttl_secs' value='--5'"},
        ParseCase{"config set-secret github.token s3cret",
                  "config set-secret: key='github.token' value='s3cret'"},
        ParseCase{"config set-secret github.token -- -s3cret",
                  "config set-secret: key='github.token' value='-s3cret'"},
        ParseCase{"config get gitlab.url", "config get: key='gitlab.url'"},
        ParseCase{"config list", "config list:"},
        ParseCase{"config path -v", "config path: verbose"},
        ParseCase{"context list", "context list:"},
        ParseCase{"context use work", "context use: name='work'"}));

// A limit may be joined to its option, as in -l100 and --limit=1, or stand apart. Those two rows
// are also the ends of the accepted range; the usage-error rows for 0 and 101 cover the first
// value beyond each end.
INSTANTIATE_TEST_SUITE_P(
    Items, GrammarInitToToolsParse,
    testing::Values(ParseCase{"issues", "issues: state='open'(default) limit=20(default)"},
                    ParseCase{"mrs", "mrs: state='open'(default) limit=20(default)"},
                    ParseCase{"issues -s closed -l 5", "issues: state='closed' limit=5"},
                    ParseCase{"issues --state closed --limit 5", "issues: state='closed' limit=5"},
                    ParseCase{"issues --state=all --limit=1", "issues: state='all' limit=1"},
                    ParseCase{"issues -l100", "issues: state='open'(default) limit=100"},
                    ParseCase{"issues -l +007", "issues: state='open'(default) limit=7"},
                    ParseCase{"mrs -s merged", "mrs: state='merged' limit=20(default)"},
                    ParseCase{"mrs --state all -l 1", "mrs: state='all' limit=1"},
                    ParseCase{"test github", "test: provider='github'"},
                    ParseCase{"test slack", "test: provider='slack'"}));

// The positional name may stand before or after the options. Here the transport carries a default
// from the definition, unlike the matching option of init, so the rows for `proxy add` show it
// with "(default)". The broken JSON row lacks its closing brace and still parses, as the argument
// is plain text to the grammar.
INSTANTIATE_TEST_SUITE_P(
    Proxy, GrammarInitToToolsParse,
    testing::Values(
        ParseCase{"proxy add srv --url http://u",
                  "proxy add: name='srv' url='http://u' transport='streamable-http'(default)"},
        ParseCase{"proxy add --url http://u srv",
                  "proxy add: name='srv' url='http://u' transport='streamable-http'(default)"},
        ParseCase{"proxy add srv --url http://u --transport sse --token-key proxy.token "
                  "--token t0k --auth-type api_key -f",
                  "proxy add: name='srv' url='http://u' transport='sse' "
                  "token_key='proxy.token' token='t0k' auth_type='api_key' force"},
        // The auth type stays absent: `add` picks bearer or none from the token it was given.
        ParseCase{"proxy add srv --url http://u --token t0k",
                  "proxy add: name='srv' url='http://u' transport='streamable-http'(default) "
                  "token='t0k'"},
        ParseCase{"proxy add srv --url http://u --force --auth-type none",
                  "proxy add: name='srv' url='http://u' transport='streamable-http'(default) "
                  "auth_type='none' force"},
        ParseCase{"proxy remove srv", "proxy remove: name='srv'"},
        ParseCase{"proxy tools", "proxy tools:"},
        ParseCase{"proxy tools --descriptions", "proxy tools: descriptions"},
        ParseCase{"proxy call cloud__get_issues", "proxy call: tool='cloud__get_issues' "
                                                  "args='{}'(default)"},
        // Not checked as JSON here.
        ParseCase{"proxy call cloud__get_issues {\"state\":\"open\"",
                  "proxy call: tool='cloud__get_issues' args='{\"state\":\"open\"'"},
        ParseCase{"proxy status", "proxy status:"},
        ParseCase{"proxy status --json -v", "proxy status: json verbose"}));

// `tools` on its own is a complete command, unlike config, context and proxy, and so gives
// "tools:" here. Tool names are not checked against a list at this stage, nor are the call
// arguments checked as JSON: no_such_tool and not-json both pass. The last two rows show that
// --check may come before or after the --output it needs.
INSTANTIATE_TEST_SUITE_P(
    Tools, GrammarInitToToolsParse,
    testing::Values(ParseCase{"tools", "tools:"}, ParseCase{"tools -v", "tools: verbose"},
                    ParseCase{"tools list", "tools list:"},
                    ParseCase{"tools reset", "tools reset:"},
                    ParseCase{"tools disable get_issues get_issue",
                              "tools disable: names=[get_issues,get_issue]"},
                    ParseCase{"tools enable no_such_tool", "tools enable: names=[no_such_tool]"},
                    ParseCase{"tools call list_contexts", "tools call: name='list_contexts' "
                                                          "args='{}'(default)"},
                    ParseCase{"tools call get_issues {\"limit\":5}",
                              "tools call: name='get_issues' args='{\"limit\":5}'"},
                    ParseCase{"tools call get_issues not-json", "tools call: name='get_issues' "
                                                                "args='not-json'"},
                    ParseCase{"tools docs", "tools docs: format='markdown'(default)"},
                    ParseCase{"tools docs --format json --output tools.json",
                              "tools docs: format='json' output=<tools.json>"},
                    ParseCase{"tools docs --check --output tools.md",
                              "tools docs: format='markdown'(default) output=<tools.md> check"},
                    ParseCase{"tools docs --output tools.md --check",
                              "tools docs: format='markdown'(default) output=<tools.md> check"}));

// One row of the tables that must be refused. It checks fragments and not the full message, so the
// wording around them can change without touching the tables.
struct ErrorCase {
    std::string line;
    // Each fragment must occur somewhere in the text, in no particular order. Values include the
    // quote marks, as in 'SSE', so that they match the quoted word and not the same letters
    // elsewhere.
    std::vector<std::string> says; // fragments the error text must hold
    // For a secret typed with a leading hyphen the rows give the part after the hyphen, such as
    // t0k for -t0k. The check then catches the secret whether or not the hyphen would be repeated
    // with it.
    std::string never_says = "";   // a fragment it must not hold (a secret)
};

// gtest finds this through the namespace of ErrorCase, so the two must stay together. Without it a
// failing row would be shown as raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.line;
}

// A separate fixture from the one for good lines, because the row type differs. The same group
// names can be used again, as gtest joins them to the fixture's name.
class GrammarInitToToolsUsageError : public testing::TestWithParam<ErrorCase> {};

TEST_P(GrammarInitToToolsUsageError, EndsWithStatusTwoOnStandardError) {
    const Command root = table_root();
    ParseResult result = parse_line(root, GetParam().line);
    const auto* exit = std::get_if<ParseExit>(&result);
    // When this fails the variant holds Matches, so the std::get in the message cannot throw; on
    // success the message is not evaluated. Showing the dump tells how the line was understood
    // when it should have been refused.
    ASSERT_NE(exit, nullptr) << GetParam().line << " parsed as "
                             << dump(root, std::get<Matches>(result));
    // The status alone would not be enough: a bare group command such as `config` also ends with 2
    // on standard error, but with the kind Help.
    EXPECT_EQ(exit->kind, ParseExit::Kind::UsageError) << exit->text;
    EXPECT_EQ(exit->status, 2);
    EXPECT_TRUE(exit->to_stderr);
    for (const std::string& fragment : GetParam().says) {
        EXPECT_NE(exit->text.find(fragment), std::string::npos)
            << GetParam().line << ": no \"" << fragment << "\" in\n"
            << exit->text;
    }
    // The guard is needed because searching for an empty string succeeds at position 0 of whatever
    // text there is. Without it the check below would fail on rows that name no secret.
    if (!GetParam().never_says.empty()) {
        EXPECT_EQ(exit->text.find(GetParam().never_says), std::string::npos)
            << GetParam().line << ": the secret shows in\n"
            << exit->text;
    }
}

// The first rows give an option without the one it depends on, and the message must name the
// missing option with its value name. Possible values are matched exactly, so SSE and api-key are
// refused. `-y --yes` counts as one flag given twice although the forms differ. A token with a
// leading hyphen is not taken as the option's value, and the message must leave it out.
INSTANTIATE_TEST_SUITE_P(
    Init, GrammarInitToToolsUsageError,
    testing::Values(
        ErrorCase{"init --proxy-only", {"--proxy <PROXY>"}},
        ErrorCase{"init --proxy-name up", {"--proxy <PROXY>"}},
        ErrorCase{"init --proxy-transport sse", {"--proxy <PROXY>"}},
        ErrorCase{"init --proxy-token-key proxy.token", {"--proxy <PROXY>"}},
        ErrorCase{"init --proxy-token t0k", {"--proxy <PROXY>"}},
        ErrorCase{"init --proxy-auth-type none", {"--proxy <PROXY>"}},
        ErrorCase{"init --remote-config-token s", {"--remote-config-url <REMOTE_CONFIG_URL>"}},
        ErrorCase{"init --proxy http://p --proxy-transport SSE",
                  {"'SSE'", "[possible values: streamable-http, sse]"}},
        ErrorCase{"init --proxy http://p --proxy-auth-type api-key",
                  {"'api-key'", "[possible values: bearer, api_key, none]"}},
        ErrorCase{"init --proxy", {"--proxy <PROXY>"}},
        ErrorCase{"init --yes=true", {"'true'", "--yes"}}, ErrorCase{"init -y --yes", {"--yes"}},
        ErrorCase{"init --context a -c b", {"--context <CONTEXT>"}},
        ErrorCase{"init --claude-code", {"'--claude-code'"}}, ErrorCase{"init extra", {"'extra'"}},
        ErrorCase{"init --proxy http://p --proxy-token -t0k", {"--proxy-token"}, "t0k"},
        ErrorCase{"init --remote-config-url http://r --remote-config-token -s3cret",
                  {"--remote-config-token"},
                  "s3cret"}));

// `-v mcp -v` is a repetition even though the flag stands at two depths. `config -v` and `context
// -v` are usage errors because something was typed, while the bare words are answered with help in
// a test further down. The subcommand list given for config is only the start of the real one,
// which is enough for a fragment search.
INSTANTIATE_TEST_SUITE_P(
    Server, GrammarInitToToolsUsageError,
    testing::Values(
        ErrorCase{"mcp x", {"'x'"}}, ErrorCase{"mcp --no-config --no-config", {"--no-config"}},
        ErrorCase{"-v mcp -v", {"--verbose"}}, ErrorCase{"mcp --version", {"--version"}},
        ErrorCase{"config -v", {"requires a subcommand", "set, set-secret, get, list, path"}},
        ErrorCase{"config nosuch", {"'nosuch'"}}, ErrorCase{"config set github.owner", {"<VALUE>"}},
        ErrorCase{"config set", {"<KEY>", "<VALUE>"}},
        ErrorCase{"config set-secret github.token", {"<VALUE>"}},
        // A secret that looks like an option is refused, and the refusal does not repeat it.
        ErrorCase{"config set-secret github.token -s3cret", {"<VALUE>"}, "s3cret"},
        ErrorCase{"config set-secret github.token s3cret extra", {"'extra'"}},
        ErrorCase{"config get", {"<KEY>"}}, ErrorCase{"config get a b", {"'b'"}},
        ErrorCase{"config list x", {"'x'"}}, ErrorCase{"config path x", {"'x'"}},
        ErrorCase{"context -v", {"requires a subcommand", "list, use"}},
        ErrorCase{"context use", {"<NAME>"}}, ErrorCase{"context use a b", {"'b'"}},
        ErrorCase{"context switch work", {"'switch'"}}));

// 4294967296 is 2 to the power of 32, one more than a U32 can hold, and must be refused rather
// than wrapped to 0. `--limit -1` and `--limit=-1` fail differently: in the first the message is
// only expected to name the option, in the second the joined -1 is quoted as the bad value.
// Numbers are plain decimal, so 0x10 and 1e3 are refused.
INSTANTIATE_TEST_SUITE_P(
    Items, GrammarInitToToolsUsageError,
    testing::Values(
        ErrorCase{"issues -s merged", {"'merged'", "[possible values: open, closed, all]"}},
        // The bounds the listing tools' schemas state.
        ErrorCase{"issues --limit 0",
                  {"invalid value '0' for '--limit <LIMIT>': 0 is not in 1..=100"}},
        ErrorCase{"issues -l 101", {"101 is not in 1..=100"}},
        ErrorCase{"mrs --limit=0", {"0 is not in 1..=100"}},
        ErrorCase{"mrs -s draft", {"'draft'", "[possible values: open, merged, closed, all]"}},
        ErrorCase{"issues -s OPEN", {"'OPEN'"}}, ErrorCase{"mrs --state Merged", {"'Merged'"}},
        ErrorCase{"issues -l 4294967296", {"4294967296", "--limit <LIMIT>"}},
        ErrorCase{"mrs --limit -1", {"--limit <LIMIT>"}}, ErrorCase{"issues --limit=-1", {"'-1'"}},
        ErrorCase{"issues -l 1.5", {"'1.5'"}}, ErrorCase{"issues -l ten", {"'ten'"}},
        ErrorCase{"issues -l 0x10", {"'0x10'"}}, ErrorCase{"issues -l 1e3", {"'1e3'"}},
        ErrorCase{"issues --limit=", {"--limit"}},
        ErrorCase{"issues -s open -s all", {"--state <STATE>"}},
        ErrorCase{"mrs -l 1 --limit 2", {"--limit <LIMIT>"}},
        ErrorCase{"issues --state", {"--state <STATE>"}}, ErrorCase{"issues open", {"'open'"}},
        ErrorCase{"test", {"<PROVIDER>"}}, ErrorCase{"test github gitlab", {"'gitlab'"}},
        // A word that names no provider it tests, letter case counting, is refused with the
        // list and the nearest one.
        ErrorCase{"test bitbucket",
                  {"'bitbucket'", "[possible values: github, gitlab, clickup, jira, slack]"}},
        ErrorCase{"test gihub", {"'gihub'", "tip: a similar value exists: 'github'"}},
        ErrorCase{"test GitHub", {"'GitHub'", "tip: a similar value exists: 'github'"}},
        ErrorCase{"test fireflies", {"'fireflies'"}},
        ErrorCase{"test --provider github", {"'--provider'"}}));

// `proxy add` needs both its name and --url, and each is reported by its own form when absent. A
// single-value option given twice is an error and the later value does not win, as the row with
// two --url shows. `proxy call` takes one word of arguments after the tool, so a third word is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Proxy, GrammarInitToToolsUsageError,
    testing::Values(
        ErrorCase{"proxy -v", {"requires a subcommand", "add, remove, tools, call, status"}},
        ErrorCase{"proxy list", {"'list'"}}, ErrorCase{"proxy add srv", {"--url <URL>"}},
        ErrorCase{"proxy add --url http://u", {"<NAME>"}},
        ErrorCase{"proxy add a b --url http://u", {"'b'"}},
        ErrorCase{"proxy add srv --url http://u --transport SSE",
                  {"'SSE'", "[possible values: streamable-http, sse]"}},
        ErrorCase{"proxy add srv --url http://u --transport http", {"'http'"}},
        ErrorCase{"proxy add srv --url http://u --auth-type api-key",
                  {"'api-key'", "[possible values: bearer, api_key, none]"}},
        ErrorCase{"proxy add srv --url http://u --force --force", {"--force"}},
        ErrorCase{"proxy add srv --url http://u -f -f", {"--force"}},
        ErrorCase{"proxy add srv --url a --url b", {"--url <URL>"}},
        ErrorCase{"proxy add srv --url", {"--url <URL>"}},
        ErrorCase{"proxy add srv --url http://u --force=yes", {"'yes'"}},
        ErrorCase{"proxy add srv --url http://u --token -t0k", {"--token"}, "t0k"},
        ErrorCase{"proxy remove", {"<NAME>"}}, ErrorCase{"proxy remove a b", {"'b'"}},
        ErrorCase{"proxy tools x", {"'x'"}}, ErrorCase{"proxy status x", {"'x'"}},
        ErrorCase{"proxy status --json --json", {"--json"}}, ErrorCase{"proxy call", {"<TOOL>"}},
        ErrorCase{"proxy call t {} extra", {"'extra'"}}));

// --check without --output is refused, because there would be no file to compare with. `tools
// disable` and `tools enable` need at least one name, and the message shows that argument with the
// dots of a repeatable one. Format names are matched with their letter case, so JSON is refused
// where json passes.
INSTANTIATE_TEST_SUITE_P(
    Tools, GrammarInitToToolsUsageError,
    testing::Values(
        ErrorCase{"tools nosuch", {"'nosuch'"}}, ErrorCase{"tools disable", {"<NAMES>..."}},
        ErrorCase{"tools enable", {"<NAMES>..."}}, ErrorCase{"tools call", {"<NAME>"}},
        ErrorCase{"tools call a {} c", {"'c'"}},
        ErrorCase{"tools docs --format JSON", {"'JSON'", "[possible values: markdown, json]"}},
        ErrorCase{"tools docs --format yaml", {"'yaml'", "[possible values: markdown, json]"}},
        ErrorCase{"tools docs --check", {"--output <OUTPUT>"}},
        ErrorCase{"tools docs --check=yes --output t.md", {"'yes'"}},
        ErrorCase{"tools docs --output", {"--output <OUTPUT>"}},
        ErrorCase{"tools docs --format json --format json", {"--format <FORMAT>"}},
        ErrorCase{"tools docs --output a --output b", {"--output <OUTPUT>"}},
        ErrorCase{"tools docs --check --check --output a", {"--check"}},
        ErrorCase{"tools docs extra", {"'extra'"}}, ErrorCase{"tools list extra", {"'extra'"}},
        ErrorCase{"tools reset extra", {"'extra'"}}));

// A command that needs a subcommand and got nothing at all shows its help instead, as an error.
TEST(GrammarInitToTools, BareGroupCommandsShowTheirHelpOnStandardError) {
    const Command root = table_root();
    // Each command is paired with the opening of its help. `tools` does not belong here: it does
    // not require a subcommand and parses when bare.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"config", "Configuration management\n"},
        {"context", "Context (profile) management\n"},
        {"proxy", "Interact with upstream MCP proxy servers\n"},
    };
    for (const auto& [line, about] : cases) {
        ParseResult result = parse_line(root, line);
        const auto* exit = std::get_if<ParseExit>(&result);
        // Stops the test before the pointer is dereferenced below. A null here means the command
        // parsed as if it needed no subcommand.
        ASSERT_NE(exit, nullptr) << line;
        // This mix is what sets the case apart: the kind says help, but the status and the stream
        // are those of an error, so a script that forgot the subcommand does not see success.
        EXPECT_EQ(exit->kind, ParseExit::Kind::Help) << line;
        EXPECT_EQ(exit->status, 2) << line;
        EXPECT_TRUE(exit->to_stderr) << line;
        // rfind with position 0 can match at the very start only, which makes it a starts-with
        // test. The line break at the end of each text also proves that the first line holds the
        // description and nothing more.
        EXPECT_EQ(exit->text.rfind(about, 0), 0U) << exit->text;
    }
}

// ---------------------------------------------------------------------------------------------
// The definitions themselves: order, forms, value names, relations and texts.

// Arguments of one command in definition order, each as its forms: "-y --yes", "--context
// <CONTEXT>", "<KEY>"; "!" marks a required option, "..." a repeatable argument.
std::string forms_of(const Command& command) {
    // Each argument is written as a short line of its forms, and the lines are joined with ", ".
    // The table further down compares the whole text, so order, spelling and markers are all
    // pinned at once.
    std::string out;
    for (const Arg& arg : command.get_args()) {
        std::string form;
        // A null character means that there is no short form. Every part added from here on ends
        // with a space, which is why exactly one character is cut off afterwards.
        if (arg.get_short() != '\0')
            form += std::string("-") + arg.get_short() + " ";
        if (!arg.get_long().empty())
            form += "--" + arg.get_long() + " ";
        if (arg.takes_value())
            form += "<" + arg.get_value_name() + "> ";
        // Removes the space left by the last part. It needs at least one part to have been
        // written, since pop_back on an empty string is undefined; an argument must therefore have
        // a short form, a long form or a value.
        form.pop_back();
        // The markers note the unusual case of each sort: an option is normally optional, so a
        // required one gets "!", and a positional is normally required, so an optional one gets
        // brackets. `--url` of `proxy add` becomes "--url <URL>!" and the arguments of `proxy
        // call` become "[<ARGS>]".
        if (!arg.is_positional() && arg.is_required())
            form += "!";
        if (arg.is_positional() && !arg.is_required())
            form = "[" + form + "]";
        // Added last so that the dots would stand outside the brackets of an optional positional.
        if (arg.is_repeatable())
            form += "...";
        out += (out.empty() ? "" : ", ") + form;
    }
    return out;
}

TEST(GrammarInitToTools, ArgumentsInDefinitionOrderWithTheirForms) {
    const Command root = table_root();
    // The order in each text is the order of definition, and a moved argument fails its row even
    // if nothing else changed. An empty text states that the command has no arguments of its own;
    // the global flag belongs to the root and is not listed.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"init",
         "-y --yes, --dry-run, -f --force, --claude, --kimi, --codex-cli, --copilot, --gemini, "
         "--opencode, --forge, -c --context <CONTEXT>, --proxy <PROXY>, --proxy-only, "
         "--proxy-name <PROXY_NAME>, --proxy-transport <PROXY_TRANSPORT>, "
         "--proxy-token-key <PROXY_TOKEN_KEY>, --proxy-token <PROXY_TOKEN>, "
         "--proxy-auth-type <PROXY_AUTH_TYPE>, --remote-config-url <REMOTE_CONFIG_URL>, "
         "--remote-config-token <REMOTE_CONFIG_TOKEN>, --detect-git"},
        {"mcp", "--no-config"},
        {"config", ""},
        {"config set", "<KEY>, <VALUE>"},
        {"config set-secret", "<KEY>, <VALUE>"},
        {"config get", "<KEY>"},
        {"config list", ""},
        {"config path", ""},
        {"context", ""},
        {"context list", ""},
        {"context use", "<NAME>"},
        {"issues", "-s --state <STATE>, -l --limit <LIMIT>"},
        {"mrs", "-s --state <STATE>, -l --limit <LIMIT>"},
        {"test", "<PROVIDER>"},
        {"proxy", ""},
        {"proxy add", "<NAME>, --url <URL>!, --transport <TRANSPORT>, --token-key <TOKEN_KEY>, "
                      "--token <TOKEN>, --auth-type <AUTH_TYPE>, -f --force"},
        {"proxy remove", "<NAME>"},
        {"proxy tools", "--descriptions"},
        {"proxy call", "<TOOL>, [<ARGS>]"},
        {"proxy status", "--json"},
        {"tools", ""},
        {"tools list", ""},
        {"tools disable", "<NAMES>..."},
        {"tools enable", "<NAMES>..."},
        {"tools reset", ""},
        {"tools call", "<NAME>, [<ARGS>]"},
        {"tools docs", "--format <FORMAT>, --output <OUTPUT>, --check"},
    };
    // EXPECT lets the loop go on, so one run reports all the commands whose forms differ.
    for (const auto& [path, forms] : cases)
        EXPECT_EQ(forms_of(command_at(root, path)), forms) << path;
}

TEST(GrammarInitToTools, SubcommandsInOrderAndWhichAreRequired) {
    const Command root = table_root();
    // Local to this test. The subcommand names are joined with single spaces in definition order.
    struct Case {
        std::string path;
        std::string subcommands;
        bool required;
    };
    // The last column is what makes a bare command an error. It is false for tools alone, in line
    // with the row `tools` that parses and with the bare-group test that leaves it out.
    const std::vector<Case> cases{
        {"config", "set set-secret get list path trust-host", true},
        {"context", "list use", true},
        {"proxy", "add remove tools call status", true},
        {"tools", "list disable enable reset call docs", false},
    };
    for (const Case& c : cases) {
        const Command& command = command_at(root, c.path);
        std::string names;
        // Names are gathered in the order the command stores them, so moving a subcommand fails
        // the comparison just as adding or dropping one does.
        for (const Command& sub : command.get_subcommands())
            names += (names.empty() ? "" : " ") + sub.get_name();
        EXPECT_EQ(names, c.subcommands) << c.path;
        EXPECT_EQ(command.is_subcommand_required(), c.required) << c.path;
    }
    // The builders that the subtrees come from give the same lists onto any command.
    EXPECT_EQ(build_proxy_subcommands(Command("proxy")).get_subcommands().size(), 5U);
    // The counts must agree with the lists in the table above: five names for proxy and six for
    // tools. A new subcommand in either tree needs a change in both places.
    EXPECT_EQ(build_tools_subcommands(Command("tools")).get_subcommands().size(), 6U);
    // The loop variable is a std::string so that each literal is converted once and can be passed
    // to command_at.
    for (const std::string path : {"init", "mcp", "issues", "mrs", "test"})
        EXPECT_TRUE(command_at(root, path).get_subcommands().empty()) << path;
}

TEST(GrammarInitToTools, AboutTexts) {
    const Command root = table_root();
    // Compared in full, including those long enough to be split over two literals here. The texts
    // have no closing full stop, and a change to one has to be made in this table as well.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"init", "Initialize a new .tavrel.toml configuration file"},
        {"mcp", "Start the MCP server (stdio mode for AI assistants)"},
        {"config", "Configuration management"},
        {"config set", "Set a configuration value"},
        {"config set-secret", "Set a secret value (stored in OS keychain)"},
        {"config get", "Get a configuration value"},
        {"config list", "List all configuration"},
        {"config path", "Show configuration file path"},
        {"config trust-host", "Let a project's .tavrel.toml send your credentials to a host (saved "
                              "in the per-user configuration)"},
        {"context", "Context (profile) management"},
        {"context list", "List available contexts and show active one"},
        {"context use", "Switch active context"},
        {"issues", "Get information about issues"},
        {"mrs", "Get information about merge requests / pull requests"},
        {"test", "Test provider connection"},
        {"proxy", "Interact with upstream MCP proxy servers"},
        {"proxy add", "Add a new proxy server configuration"},
        {"proxy remove", "Remove a proxy server configuration"},
        {"proxy tools", "List available tools from all upstream proxy servers"},
        {"proxy call", "Call a tool on an upstream proxy server"},
        {"proxy status",
         "Inspect transparent-routing status: matched tools, overrides, schema issues"},
        {"tools",
         "Manage built-in tools (enable/disable). Interactive mode when run without subcommand"},
        {"tools list", "List all built-in tools and their status (enabled/disabled)"},
        {"tools disable", "Disable specific built-in tools"},
        {"tools enable", "Enable specific built-in tools (remove from disabled list)"},
        {"tools reset", "Reset all built-in tools filtering (re-enable everything)"},
        {"tools call", "Call a built-in tool directly"},
        {"tools docs", "Generate auto-built reference docs for built-in tools"},
    };
    for (const auto& [path, about] : cases) {
        const Command& command = command_at(root, path);
        EXPECT_EQ(command.get_about(), about) << path;
        // The two commands that take a setting's key list the keys in their long help.
        const bool lists_keys = path == "config set" || path == "config get";
        // Comparing the outcome of the search with the flag checks both directions: the two
        // commands must contain the line and the others must not. The fragment starts and ends
        // with a line break, so the entry has to stand on a line of its own.
        EXPECT_EQ(command.get_long_about().find(
                      "\n- github: owner, repo, base_url (alias url)\n") != std::string::npos,
                  lists_keys)
            << path;
        // Stricter than the search above: the remaining commands must have no long description at
        // all, not merely one without the key list.
        if (!lists_keys) {
            EXPECT_EQ(command.get_long_about(), "") << path;
        }
    }
}

// One argument's help, found by command path and identifier. The identifier is the underscore form
// that the extraction uses, such as dry_run, and not the option as typed.
struct HelpCase {
    std::string path;
    std::string id;
    std::string help;
};

TEST(GrammarInitToTools, HelpTexts) {
    const Command root = table_root();
    // Defaults named in these texts are only words. For init's proxy options the definition holds
    // no default, so "default: streamable-http" here has to be kept true by hand. The empty text
    // for `context use` is deliberate and is checked again in the rendered help at the end.
    const std::vector<HelpCase> cases{
        {"init", "yes", "Skip prompts and use defaults (required in non-TTY environments)"},
        {"init", "dry_run", "Show what would be done without making changes"},
        {"init", "force", "Overwrite existing config (creates timestamped backup)"},
        {"init", "claude", "Register tavrel as MCP server in Claude Code"},
        {"init", "kimi", "Register tavrel as MCP server in Kimi CLI"},
        {"init", "codex_cli", "Register tavrel as MCP server in Codex CLI"},
        {"init", "copilot", "Register tavrel as MCP server in Copilot CLI"},
        {"init", "gemini", "Register tavrel as MCP server in Gemini CLI"},
        {"init", "opencode", "Register tavrel as MCP server in OpenCode"},
        {"init", "forge", "Register tavrel as MCP server in ForgeCode"},
        {"init", "context", "Context name for the configuration"},
        {"init", "proxy", "Add MCP proxy server URL"},
        {"init", "proxy_only", "Only configure proxy, skip git remote auto-detection"},
        {"init", "proxy_name", "Proxy server name (default: \"proxy\")"},
        {"init", "proxy_transport", "Proxy transport type (default: streamable-http)"},
        {"init", "proxy_token_key", "Keychain key for proxy token (e.g., \"proxy.token\")"},
        {"init", "proxy_token", "Proxy token value (will be stored in keychain automatically)"},
        {"init", "proxy_auth_type",
         "Proxy auth type (default: bearer if token provided, else none)"},
        {"init", "remote_config_url",
         "Remote config URL (fetched on startup, TOML response merged with local config)"},
        {"init", "remote_config_token", "Bearer token for remote config endpoint"},
        {"init", "detect_git",
         "Force git remote auto-detection even when `--remote-config-url` is set"},
        {"mcp", "no_config", "Skip loading config file, use only environment variables"},
        {"config set", "key",
         "Config key (e.g., github.owner, github.base_url, gitlab.url, "
         "contexts.work.github.owner)"},
        {"config set-secret", "key", "Secret key (e.g., github.token, gitlab.token)"},
        {"config set-secret", "value", "Secret value (will be stored securely)"},
        {"config get", "key",
         "Config key (e.g., github.owner, github.base_url, gitlab.url, "
         "contexts.work.github.owner)"},
        {"config trust-host", "host",
         "An origin: a URL, or a host name or address with or without a port, read as https "
         "(e.g., https://ghe.example.com:8443)"},
        {"config trust-host", "for",
         "Whose credential goes there: a provider (github), one context's provider "
         "(contexts.work.github), proxy_mcp_servers.NAME, remote_config or proxy.telemetry; by "
         "default the one the configuration in effect sends there"},
        {"context use", "name", ""},
        {"issues", "state", "Filter by state"},
        {"issues", "limit", "Maximum number of issues to display"},
        {"mrs", "state", "Filter by state"},
        {"mrs", "limit", "Maximum number of MRs to display"},
        {"test", "provider", "Provider to test"},
        {"proxy add", "name", "Proxy server name"},
        {"proxy add", "url", "Proxy server URL"},
        {"proxy add", "transport", "Transport type (default: streamable-http)"},
        {"proxy add", "token_key", "Keychain key for proxy token (e.g., \"proxy.token\")"},
        {"proxy add", "token", "Token value (will be stored in keychain automatically)"},
        {"proxy add", "auth_type", "Auth type (default: bearer if token provided, else none)"},
        {"proxy add", "force", "Overwrite existing proxy with same name"},
        {"proxy remove", "name", "Proxy server name to remove"},
        {"proxy tools", "descriptions", "Show tool descriptions"},
        {"proxy call", "tool", "Tool name (e.g., tavrel-cloud__get_issues)"},
        {"proxy call", "args", "JSON arguments (optional)"},
        {"proxy status", "json", "Output as JSON instead of a human-readable report"},
        {"tools disable", "names", "Tool names to disable"},
        {"tools enable", "names", "Tool names to enable"},
        {"tools call", "name", "Tool name (e.g., get_issues, list_contexts)"},
        {"tools call", "args", "JSON arguments (optional)"},
        {"tools docs", "format", "Output format"},
        {"tools docs", "output", "Write to a file instead of stdout"},
        {"tools docs", "check",
         "Compare the rendered docs to an existing file and exit non-zero if they differ. "
         "Useful in CI: `--check --output docs/guide/reference/tools.md`"},
    };
    for (const HelpCase& c : cases) {
        const Arg* arg = command_at(root, c.path).find_arg(c.id);
        // Ends the test at the first unknown identifier, because the pointer is used right after.
        // Later rows are then not checked, so fix this one before trusting the rest.
        ASSERT_NE(arg, nullptr) << c.path << " " << c.id;
        EXPECT_EQ(arg->get_help(), c.help) << c.path << " " << c.id;
        // Only `--detect-git` has a description of more than one paragraph.
        if (c.id != "detect_git") {
            // Holds the long help to empty for the others, so the short text is all that either
            // help screen can take from them.
            EXPECT_EQ(arg->get_long_help(), "") << c.path << " " << c.id;
        }
    }
}

TEST(GrammarInitToTools, DetectGitLongHelpKeepsBothParagraphs) {
    const Command root = table_root();
    // The blank line between the two literals separates the paragraphs. The first one ends with a
    // full stop here, while the short help of the same option, checked in the table above, has
    // none.
    EXPECT_EQ(
        command_at(root, "init").find_arg("detect_git")->get_long_help(),
        "Force git remote auto-detection even when `--remote-config-url` is set.\n\n"
        "By default, passing `--remote-config-url` suppresses local git auto-detection (remote "
        "config is treated as the source of truth for integrations). Use `--detect-git` to "
        "restore the pre-existing behaviour and auto-add a local GitHub/GitLab context alongside "
        "the remote config.");
}

// The text after the opening sentence is ours; it must stay one paragraph that says a value
// beginning with '-' is passed on to validation.
TEST(GrammarInitToTools, ConfigSetValueHelpIsOneParagraph) {
    const Command root = table_root();
    // The checks below look at properties of the text and not at its full wording, so it can be
    // reworded as long as these still hold.
    const Arg* value = command_at(root, "config set").find_arg("value");
    const std::string& help = value->get_help();
    EXPECT_EQ(help.rfind("Config value. ", 0), 0U) << help;
    // No line break at all means one paragraph. Together with the empty long help checked below,
    // it makes the short text complete.
    EXPECT_EQ(help.find('\n'), std::string::npos);
    EXPECT_NE(help.back(), '.');
    EXPECT_NE(help.find("`-1`"), std::string::npos);
    EXPECT_EQ(value->get_long_help(), "");
    // This setting is what lets `config set github.owner -1` parse with value='-1'. Without it the
    // word would be taken for an option.
    EXPECT_TRUE(value->allows_hyphen_values());
    // The secret's value must stay without that setting. It is why `config set-secret github.token
    // -s3cret` is refused and the same secret after `--` is accepted.
    EXPECT_FALSE(command_at(root, "config set-secret").find_arg("value")->allows_hyphen_values());
}

// Writes the allowed values in their order, with " | " between them and ": " before a value's help
// if it has one. The states of issues give "open | closed | all", and an argument without a fixed
// set gives an empty text.
std::string values_of(const Arg& arg) {
    std::string out;
    for (const PossibleValue& value : arg.get_possible_values()) {
        out += (out.empty() ? "" : " | ") + value.name;
        if (!value.help.empty())
            out += ": " + value.help;
    }
    return out;
}

TEST(GrammarInitToTools, PossibleValuesAndDefaults) {
    const Command root = table_root();
    struct Case {
        std::string path;
        std::string id;
        std::string values;
        // No value means that the definition declares no default, and the argument then stays
        // absent from the matches when it is not given. That is a different thing from a default
        // of empty text, and the comparison below keeps them apart.
        std::optional<std::string> default_text;
    };
    // Shared by the rows for init and `proxy add`, so the two commands must offer the same
    // transports with the same help. The authentication types below are shared in the same way.
    const std::string transports =
        "streamable-http: Modern HTTP POST-based transport with mcp-session-id header | "
        "sse: Legacy MCP transport using GET for SSE stream, POST for requests";
    const std::string auth_types = "bearer: Bearer token authentication | "
                                   "api_key: API key authentication | none: No authentication";
    // The transport has a default under `proxy add` but none under init, and neither command has
    // one for the authentication type. Adding a default here would make the value present in each
    // parse and change the dumps expected in the parse tables. Numeric defaults are kept as text,
    // so the limit is compared with "20".
    const std::vector<Case> cases{
        {"init", "proxy_name", "", std::nullopt},
        {"init", "proxy_transport", transports, std::nullopt},
        {"init", "proxy_auth_type", auth_types, std::nullopt},
        {"issues", "state", "open | closed | all", "open"},
        {"issues", "limit", "", "20"},
        {"mrs", "state", "open | merged | closed | all", "open"},
        {"mrs", "limit", "", "20"},
        {"test", "provider", "github | gitlab | clickup | jira | slack", std::nullopt},
        {"proxy add", "transport", transports, "streamable-http"},
        {"proxy add", "auth_type", auth_types, std::nullopt},
        {"proxy call", "args", "", "{}"},
        {"tools call", "args", "", "{}"},
        {"tools docs", "format", "markdown | json", "markdown"},
        {"tools docs", "output", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const Arg* arg = command_at(root, c.path).find_arg(c.id);
        // An unknown identifier must stop the test here, since both checks below go through the
        // pointer.
        ASSERT_NE(arg, nullptr) << c.path << " " << c.id;
        EXPECT_EQ(values_of(*arg), c.values) << c.path << " " << c.id;
        EXPECT_EQ(arg->get_default(), c.default_text) << c.path << " " << c.id;
    }
}

// The extraction reads each of these with a typed accessor, so the declared types are part of
// the contract; everything else in these commands is text.
TEST(GrammarInitToTools, ValueTypes) {
    const Command root = table_root();
    // Reading a limit through another accessor than the 32-bit one would not agree with this
    // declaration. read_value in this test also chooses its getter by it.
    EXPECT_EQ(command_at(root, "issues").find_arg("limit")->get_value_type(), ValueType::U32);
    EXPECT_EQ(command_at(root, "mrs").find_arg("limit")->get_value_type(), ValueType::U32);
    EXPECT_EQ(command_at(root, "tools docs").find_arg("output")->get_value_type(), ValueType::Path);
}

// Secrets typed on the command line are never quoted back in usage errors.
TEST(GrammarInitToTools, SecretBearingArguments) {
    const Command root = table_root();
    // A new argument that carries a secret belongs in this list. The usage-error rows that name a
    // forbidden fragment show the effect of the mark for these same four arguments, each with a
    // secret that starts with a hyphen.
    const std::vector<std::pair<std::string, std::string>> secrets{
        {"init", "proxy_token"},
        {"init", "remote_config_token"},
        {"config set-secret", "value"},
        {"proxy add", "token"},
    };
    for (const auto& [path, id] : secrets)
        EXPECT_TRUE(command_at(root, path).find_arg(id)->is_sensitive()) << path << " " << id;
}

// ---------------------------------------------------------------------------------------------
// Help screens: that the long texts reach them, not their layout.

std::string help_at(const Command& root, const std::string& path, bool long_help) {
    // argv_of is used for splitting only. The program name it puts first is skipped, because the
    // renderer is given the names below the root; an empty path would give an empty list.
    const auto words = argv_of(path);
    const std::vector<std::string> names(words.begin() + 1, words.end());
    return render_help(root, names, long_help);
}

TEST(GrammarInitToTools, LongHelpShowsDescriptionsValueHelpAndDefaults) {
    const Command root = table_root();
    // Each fragment comes from a different source in the definition: a second paragraph of help,
    // the help of a single possible value, or a default. Finding them shows that all three reach
    // the long screen, wherever they are placed on it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"init",
         {"By default, passing `--remote-config-url` suppresses",
          "Modern HTTP POST-based transport with mcp-session-id header", "No authentication"}},
        {"proxy add",
         {"[default: streamable-http]", "Legacy MCP transport using GET for SSE stream",
          "API key authentication"}},
        {"tools docs", {"[default: markdown]", "[possible values: markdown, json]"}},
        {"issues", {"[default: open]", "[possible values: open, closed, all]", "[default: 20]"}},
    };
    for (const auto& [path, fragments] : cases) {
        // Rendered once for each command and then searched for each fragment, so a failure can
        // print the whole screen next to the text that was not found.
        const std::string text = help_at(root, path, true);
        for (const std::string& fragment : fragments) {
            EXPECT_NE(text.find(fragment), std::string::npos)
                << path << ": no \"" << fragment << "\" in\n"
                << text;
        }
    }
    // The short help gives the first paragraph only.
    EXPECT_EQ(help_at(root, "init", false).find("By default, passing"), std::string::npos);
}

TEST(GrammarInitToTools, HelpListsOptionsInDefinitionOrder) {
    const Command root = table_root();
    const std::string text = help_at(root, "init", false);
    // The position found for one option is where the search for the next begins. An option that is
    // present but stands earlier is not found from there, so the same check catches both a missing
    // option and a wrong order.
    std::size_t at = 0;
    // Two entries end with a space because other options begin with the same letters. Without it
    // "--proxy" could be satisfied by --proxy-only, and "--proxy-token" by --proxy-token-key, so a
    // missing option would go unnoticed. The list ends with the global flag and the help option,
    // which follow the command's own options.
    for (const std::string option : {"--yes",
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
                                     "--proxy ",
                                     "--proxy-only",
                                     "--proxy-name",
                                     "--proxy-transport",
                                     "--proxy-token-key",
                                     "--proxy-token ",
                                     "--proxy-auth-type",
                                     "--remote-config-url",
                                     "--remote-config-token",
                                     "--detect-git",
                                     "--verbose",
                                     "--help"}) {
        const std::size_t next = text.find(option, at);
        ASSERT_NE(next, std::string::npos) << option << " missing or out of order in\n" << text;
        // Stays at the start of the match and does not step past it. That is enough as long as no
        // entry is a prefix of the one after it, which the spaces in the list see to.
        at = next;
    }
}

TEST(GrammarInitToTools, ContextUseListsItsPositionalByNameAlone) {
    const Command root = table_root();
    // The line break straight after the name is the point of the check: there is no help text and
    // no padding behind it. This agrees with the empty help for that argument in the table of help
    // texts.
    EXPECT_NE(help_at(root, "context use", false).find("Arguments:\n  <NAME>\n"), std::string::npos)
        << help_at(root, "context use", false);
}

} // namespace
} // namespace grammar_init_to_tools_test

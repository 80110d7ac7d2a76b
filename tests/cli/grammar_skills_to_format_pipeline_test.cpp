// The grammar of skills, agents, onboard, trace, doctor, upgrade, benchmark and format-pipeline:
// what each command line parses to, what is a usage error, and the texts the help shows.
#include "cli/grammar.hpp"
#include "cli/grammar_commands.hpp"
#include "cli/grammar_subcommands.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace grammar_skills_to_format_pipeline_test {

using namespace tavrel::cli;

namespace {

// The commands under test below a root that carries the global `-v`/`--verbose` as the real one
// does, so that these tables do not depend on the rest of the tree.
Command test_root() {
    // Each call builds a whole new tree and returns it by value, so a caller that keeps a Command
    // pointer from find_subcommand must first bind the tree to a named local. The flag sits on the
    // root and not on the commands below, which is why no expected value string in these tables
    // has a `verbose=` entry.
    return Command("tavrel")
        .about("Tavrel - AI-powered development tools")
        .version("0.0.0 (test)")
        .arg(Arg::flag("verbose").short_name('v').global().help("Enable verbose output"))
        .subcommand(build_skills_command())
        .subcommand(build_agents_command())
        .subcommand(build_onboard_command())
        .subcommand(build_trace_command())
        .subcommand(build_doctor_command())
        .subcommand(build_upgrade_command())
        .subcommand(build_benchmark_command())
        .subcommand(build_format_pipeline_command());
}

// Splits on runs of whitespace and puts the program name first, in the place of argv[0]: "skills
// list" becomes {"tavrel", "skills", "list"}. There is no quoting, so a table line can't express
// an argument that holds a space or a separate empty argument; an empty value can only be written
// attached, as in `--budget=`.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out{"tavrel"};
    std::istringstream in(line);
    // The extraction is the loop condition, so an empty or all-blank line adds nothing and the
    // program name stands alone.
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The tree passed to parse is a temporary and argv is a local; both are gone when this returns.
// Callers read the result afterwards, so a ParseResult must not hold references or views into
// either of them.
ParseResult parse_line(const std::string& line) {
    const auto argv = words(line);
    return parse(test_root(), argv);
}

// A value as the extraction reads it, by the type the definition gives: "true"/"false" for
// flags, "[a,b]" for repeatable arguments, "-" when there is no value.
std::string read_value(const Matches& m, const Arg& arg) {
    // The id is the key of every lookup below and also the left side of the printed "id=value". It
    // can differ from the spelling on the command line: `--dry-run` has the id dry_run, and skills
    // install's `--agent` has the id agents.
    const auto& id = arg.get_id();
    // Flags are sorted out before the value type is looked at, since they print as a word and have
    // no "no value" form: an absent flag reads "false", not "-".
    if (arg.is_flag())
        return m.get_flag(id) ? "true" : "false";
    // Lists come before the switch because they are read as a whole through get_many, whatever
    // their value type. A list that was not given prints "[]", not "-".
    if (arg.is_repeatable()) {
        std::string out = "[";
        const auto all = m.get_many(id);
        // The comma goes before each element but the first, and empty elements are kept: `--checks
        // a,,b` gives "a", "" and "b" and prints "[a,,b]".
        for (std::size_t i = 0; i < all.size(); ++i)
            out += (i ? "," : "") + all[i];
        return out + "]";
    }
    // Numbers print bare, while texts and paths are quoted. The quotes separate an empty value
    // from a missing one: trace end without `--summary` shows summary='' from its empty default,
    // while skills list without `--category` shows category=-.
    switch (arg.get_value_type()) {
    // The number is printed from its parsed form, so the output shows what was understood and not
    // what was typed. The upper end of this width is covered by `--limit 4294967295`, which is
    // 2^32 - 1.
    case ValueType::U32: {
        const auto v = m.get_u32(id);
        return v ? std::to_string(*v) : "-";
    }
    // As the value goes through a real integer, `--budget +500` prints 500 and `--budget 010`
    // prints 10, which shows that a leading zero does not mean octal. The row with
    // 18446744073709551615, 2^64 - 1, would not survive a narrower getter.
    case ValueType::U64: {
        const auto v = m.get_u64(id);
        return v ? std::to_string(*v) : "-";
    }
    case ValueType::Path: {
        const auto v = m.get_path(id);
        return v ? "'" + *v + "'" : "-";
    }
    // Text leaves the switch to reach the shared return at the end, so the function returns on
    // every path without a default label. Leaving the default out lets a compiler that warns about
    // unhandled enumerators point here when a ValueType is added.
    case ValueType::Text:
        break;
    }
    const auto v = m.get_string(id);
    return v ? "'" + *v + "'" : "-";
}

// Every argument of the chosen leaf command as "id=value", in definition order, joined by
// spaces: one line to compare shows every value and default at once.
std::string leaf_values(const Matches& matches) {
    // Two pointers go down side by side: `command` through the definitions, which know the ids,
    // types and order, and `m` through the parsed values. They have to move together, or the ids
    // would be looked up in the matches of another level.
    const Command* command = nullptr;
    const Matches* m = &matches;
    // Must stay a named local for the whole function, because `command` points into this tree
    // until the last argument has been printed. It is a second tree, equal to the one parse_line
    // used since both come from test_root().
    const auto root = test_root();
    command = &root;
    // Goes down one level per turn until the matches hold no further subcommand. For "trace begin
    // --skill s" the first turn selects trace and the second begin, and the loop then stops. The
    // lookup needs no null check: the names in the matches come from a tree with the same
    // definitions.
    while (auto sub = m->subcommand()) {
        command = command->find_subcommand(sub->first);
        m = sub->second;
    }
    std::string out;
    // Lists the arguments of the leaf alone, given or not, so a new argument, a changed default or
    // a new definition order in a command changes the expected strings of all its rows.
    for (const auto& arg : command->get_args()) {
        // The separator depends on what is already in the string, so the first entry has no
        // leading space; "skills list" gives exactly "category=-".
        if (!out.empty())
            out += ' ';
        out += arg.get_id() + "=" + read_value(*m, arg);
    }
    return out;
}

} // namespace

// Each row goes through parse_line and then leaf_values, and one string comparison covers the
// whole leaf command. Rows such as `--category nope`, `--agent vim` and `--profile nosuch` fix
// that the grammar accepts any text there, unlike `--format` or `--strategy`, whose values are
// checked against a set while parsing.
TEST(GrammarSkillsToFormatPipeline, CommandLinesParseToTheseValues) {
    struct Case {
        std::string line;
        std::string values;
    };
    // The strings must match to the character, including the order of the arguments and the
    // brackets. Boundary rows belong in pairs with UsageErrors: `--limit 4294967295` parses here
    // and 4294967296 fails there. Zero is accepted for both budget and limit, so the grammar sets
    // no minimum.
    const Case cases[] = {
        // skills
        {"skills list", "category=-"},
        {"skills list --category self-bootstrap", "category='self-bootstrap'"},
        {"skills list --category nope", "category='nope'"},
        {"skills show a", "name='a'"},
        {"skills install",
         "names=[] all=false category=- global=false local=false agents=[] force=false "
         "dry_run=false"},
        {"skills install --all a b",
         "names=[a,b] all=true category=- global=false local=false agents=[] force=false "
         "dry_run=false"},
        {"skills install --category code-review x",
         "names=[x] all=false category='code-review' global=false local=false agents=[] "
         "force=false dry_run=false"},
        {"skills install --agent claude,codex --agent kimi",
         "names=[] all=false category=- global=false local=false agents=[claude,codex,kimi] "
         "force=false dry_run=false"},
        {"skills install --agent=cursor",
         "names=[] all=false category=- global=false local=false agents=[cursor] force=false "
         "dry_run=false"},
        {"skills install --agent vim",
         "names=[] all=false category=- global=false local=false agents=[vim] force=false "
         "dry_run=false"},
        {"skills install --local a",
         "names=[a] all=false category=- global=false local=true agents=[] force=false "
         "dry_run=false"},
        {"skills install --global --agent claude --force --dry-run",
         "names=[] all=false category=- global=true local=false agents=[claude] force=true "
         "dry_run=true"},
        {"skills upgrade", "names=[] global=false local=false agents=[] force=false dry_run=false"},
        {"skills upgrade b a --local --agent all",
         "names=[b,a] global=false local=true agents=[all] force=false dry_run=false"},
        {"skills remove a b",
         "names=[a,b] global=false local=false agents=[] strict=false dry_run=false"},
        {"skills remove a --global --agent kimi,codex --strict",
         "names=[a] global=true local=false agents=[kimi,codex] strict=true dry_run=false"},
        // agents and onboard
        {"agents list", "format='table'"},
        {"agents list --format json", "format='json'"},
        {"agents list --format=table", "format='table'"},
        {"onboard", "agent=- profile='dev' yes=false dry_run=false"},
        {"onboard -y", "agent=- profile='dev' yes=true dry_run=false"},
        {"onboard --yes --dry-run", "agent=- profile='dev' yes=true dry_run=true"},
        {"onboard --agent vim --profile nosuch",
         "agent='vim' profile='nosuch' yes=false dry_run=false"},
        // trace
        {"trace begin --skill s", "skill='s' global=false dir=-"},
        {"trace begin --skill s --global", "skill='s' global=true dir=-"},
        {"trace begin --dir /tmp/t --skill s", "skill='s' global=false dir='/tmp/t'"},
        {"trace event --session-dir d --session-id i --skill s --phase start",
         "session_dir='d' session_id='i' skill='s' phase='start' payload='{}'"},
        // The run, not the grammar, compares the phase and the outcome.
        {"trace event --session-dir d --session-id i --skill s --phase Start --payload=-5",
         "session_dir='d' session_id='i' skill='s' phase='Start' payload='-5'"},
        {"trace end --session-dir d --session-id i --skill s --outcome success",
         "session_dir='d' session_id='i' skill='s' outcome='success' summary=''"},
        {"trace end --outcome Aborted --summary done --skill s --session-id i --session-dir d",
         "session_dir='d' session_id='i' skill='s' outcome='Aborted' summary='done'"},
        // doctor and upgrade
        {"doctor", "format=- list_checks=false checks=[]"},
        {"doctor --format json", "format='json' list_checks=false checks=[]"},
        {"doctor --format console", "format='console' list_checks=false checks=[]"},
        {"doctor --checks config.exists,config.valid_toml --checks mcp.tools",
         "format=- list_checks=false checks=[config.exists,config.valid_toml,mcp.tools]"},
        {"doctor --checks no.such.check", "format=- list_checks=false checks=[no.such.check]"},
        {"doctor --checks a,,b", "format=- list_checks=false checks=[a,,b]"},
        {"doctor --list-checks --checks mcp.tools --format json",
         "format='json' list_checks=true checks=[mcp.tools]"},
        {"upgrade", "check=false"},
        {"upgrade --check", "check=true"},
        // benchmark
        {"benchmark", "owner='facebook' repo='react' budget=8000 limit=30 token=-"},
        {"benchmark -o kubernetes -r kubernetes -b 4000 -n 10",
         "owner='kubernetes' repo='kubernetes' budget=4000 limit=10 token=-"},
        {"benchmark --owner kubernetes --repo kubernetes --budget 4000 --limit 10",
         "owner='kubernetes' repo='kubernetes' budget=4000 limit=10 token=-"},
        {"benchmark --limit 4294967295", "owner='facebook' repo='react' budget=8000 "
                                         "limit=4294967295 token=-"},
        {"benchmark --limit 0", "owner='facebook' repo='react' budget=8000 limit=0 token=-"},
        {"benchmark --budget +500", "owner='facebook' repo='react' budget=500 limit=30 token=-"},
        {"benchmark --budget 0", "owner='facebook' repo='react' budget=0 limit=30 token=-"},
        {"benchmark --budget 18446744073709551615 --token t",
         "owner='facebook' repo='react' budget=18446744073709551615 limit=30 token='t'"},
        {"benchmark --budget 010", "owner='facebook' repo='react' budget=10 limit=30 token=-"},
        // format-pipeline
        {"format-pipeline",
         "data_type=- budget=8000 strategy=- level='full' format='toon' stats=false"},
        {"format-pipeline --budget 0",
         "data_type=- budget=0 strategy=- level='full' format='toon' stats=false"},
        {"format-pipeline --budget +500",
         "data_type=- budget=500 strategy=- level='full' format='toon' stats=false"},
        {"format-pipeline -s head_tail -l minimal -f json --stats",
         "data_type=- budget=8000 strategy='head_tail' level='minimal' format='json' stats=true"},
        {"format-pipeline --strategy default --level standard --format toon",
         "data_type=- budget=8000 strategy='default' level='standard' format='toon' stats=false"},
        {"format-pipeline --data-type widgets",
         "data_type='widgets' budget=8000 strategy=- level='full' format='toon' stats=false"},
        {"format-pipeline -t issues -b 100",
         "data_type='issues' budget=100 strategy=- level='full' format='toon' stats=false"},
    };
    for (const auto& c : cases) {
        // Kept in a local because get_if returns a pointer into it, and leaf_values follows
        // pointers to the nested matches from there.
        auto result = parse_line(c.line);
        auto* matches = std::get_if<Matches>(&result);
        // A line that does not parse ends the test, as there would be no matches to dereference
        // below. The std::get in the message is evaluated only when the assertion fails; on
        // success the variant holds Matches and that call would throw.
        ASSERT_NE(matches, nullptr) << c.line << "\n" << std::get<ParseExit>(result).text;
        // An EXPECT, so one wrong value string is reported with its command line and the remaining
        // rows still run.
        EXPECT_EQ(leaf_values(*matches), c.values) << c.line;
    }
}

// The flag is tried before the first command name, between a group and its subcommand, and after
// the leaf, in both the short and the long spelling.
TEST(GrammarSkillsToFormatPipeline, GlobalVerboseIsAcceptedAtAnyDepth) {
    // The list holds string literals, and each is turned into a std::string as the loop variable
    // is made, which is the type parse_line takes.
    for (const std::string line : {"-v skills list", "skills -v list", "skills list -v",
                                   "trace begin --skill s -v", "format-pipeline --verbose"}) {
        auto result = parse_line(line);
        auto* matches = std::get_if<Matches>(&result);
        ASSERT_NE(matches, nullptr) << line << "\n" << std::get<ParseExit>(result).text;
        // The flag is read from the outermost matches, wherever it was typed. For "skills list -v"
        // it is given at the second level down, so the parser has to make the value of a global
        // argument visible at the root for this to hold.
        EXPECT_TRUE(matches->get_flag("verbose")) << line;
    }
}

// The counterpart of the value table: these lines must fail while parsing, before any command
// could run. Conflicting options are tried in both orders, as with `--all` and `--category`, so a
// check that only looks back from one of the two would be noticed.
TEST(GrammarSkillsToFormatPipeline, UsageErrors) {
    struct Case {
        std::string line;
        // Words the error must name (the wording around them is the parser's).
        std::vector<std::string> mentions;
    };
    // Some rows guard against options leaking between commands: `--all` belongs to skills install
    // but not to upgrade, `-t` to format-pipeline but not to benchmark, and `--format` must come
    // after `agents list`, not before `list`. An empty word list checks only the kind, status and
    // stream. `skills --verbose` shows that a global flag does not stand in for the required
    // subcommand.
    const Case cases[] = {
        // skills
        {"skills --verbose", {}},
        {"skills nosuch", {"nosuch"}},
        {"skills show", {"NAME"}},
        {"skills show a b", {"b"}},
        {"skills remove", {"NAMES"}},
        {"skills install --all --category code-review", {"--all", "--category"}},
        {"skills install --category code-review --all", {"--all", "--category"}},
        {"skills install --global --local", {"--global", "--local"}},
        {"skills upgrade --local --global", {"--global", "--local"}},
        {"skills remove a --global --local", {"--global", "--local"}},
        {"skills list --category", {"--category"}},
        {"skills install --agent", {"--agent"}},
        {"skills install --force=yes", {"--force"}},
        {"skills install --force --force", {"--force"}},
        {"skills install --all --all", {"--all"}},
        {"skills list --category a --category b", {"--category"}},
        {"skills upgrade --all", {"--all"}},
        {"skills remove a --force", {"--force"}},
        {"skills install --strict", {"--strict"}},
        {"skills install -f", {"-f"}},
        {"skills install --agents claude", {"--agents"}},
        // agents and onboard
        {"agents --verbose", {}},
        {"agents nosuch", {"nosuch"}},
        {"agents --format json list", {"--format"}},
        {"agents list --format JSON", {"JSON", "table", "json"}},
        {"agents list --format", {"--format"}},
        {"agents list --format json --format table", {"--format"}},
        {"agents list extra", {"extra"}},
        {"onboard --agent", {"--agent"}},
        {"onboard --profile", {"--profile"}},
        {"onboard --yes=no", {"--yes"}},
        {"onboard --dry-run=1", {"--dry-run"}},
        {"onboard -y --yes", {"--yes"}},
        {"onboard claude", {"claude"}},
        // trace
        {"trace --verbose", {}},
        {"trace start", {"start"}},
        {"trace begin", {"--skill"}},
        {"trace begin --skill s --global --dir d", {"--global", "--dir"}},
        {"trace begin --skill s --dir d --global", {"--global", "--dir"}},
        {"trace begin --skill a --skill b", {"--skill"}},
        {"trace begin --skill", {"--skill"}},
        {"trace begin -s x", {"-s"}},
        {"trace event --session-id i --skill s --phase start", {"--session-dir"}},
        {"trace event --session-dir d --skill s --phase start", {"--session-id"}},
        {"trace event --session-dir d --session-id i --phase start", {"--skill"}},
        {"trace event --session-dir d --session-id i --skill s", {"--phase"}},
        // A value that begins with '-' has to be attached with '='.
        {"trace event --session-dir d --session-id i --skill s --phase note --payload -5", {}},
        {"trace event --session-dir d --session-id i --skill s --phase note --global",
         {"--global"}},
        {"trace end --session-dir d --session-id i --skill s", {"--outcome"}},
        {"trace end --session-dir d --session-id i --outcome success", {"--skill"}},
        {"trace end --session-dir d --session-id i --skill s --outcome success --payload {}",
         {"--payload"}},
        // doctor and upgrade
        {"doctor --format JSON", {"JSON", "console", "json"}},
        {"doctor --format xml", {"xml", "console", "json"}},
        {"doctor --format json --format console", {"--format"}},
        {"doctor --format", {"--format"}},
        {"doctor --checks", {"--checks"}},
        {"doctor --list-checks=yes", {"--list-checks"}},
        {"doctor --list-checks --list-checks", {"--list-checks"}},
        {"doctor extra", {"extra"}},
        {"upgrade --check --check", {"--check"}},
        {"upgrade --check=true", {"--check"}},
        {"upgrade now", {"now"}},
        // benchmark
        {"benchmark --limit 4294967296", {"4294967296"}},
        {"benchmark --limit -1", {}},
        {"benchmark --limit 1.5", {"1.5"}},
        {"benchmark --budget -1", {}},
        {"benchmark --budget 1e3", {"1e3"}},
        {"benchmark --budget 0x10", {"0x10"}},
        {"benchmark --budget ++5", {"++5"}},
        {"benchmark --budget=", {}},
        {"benchmark --budget 18446744073709551616", {"18446744073709551616"}},
        {"benchmark --token", {"--token"}},
        {"benchmark --format json", {"--format"}},
        {"benchmark -t issues", {"-t"}},
        {"benchmark --stats", {"--stats"}},
        {"benchmark -o a -o b", {"-o"}},
        {"benchmark --repo a --repo b", {"--repo"}},
        {"benchmark facebook", {"facebook"}},
        // format-pipeline
        {"format-pipeline --strategy random", {"random", "element_count", "default"}},
        {"format-pipeline --strategy reversed", {"reversed"}},
        {"format-pipeline --strategy priority", {"priority"}},
        {"format-pipeline --strategy Cascading", {"Cascading", "cascading"}},
        {"format-pipeline --level FULL", {"FULL", "full", "standard", "minimal"}},
        {"format-pipeline --format JSON", {"JSON", "toon", "json"}},
        {"format-pipeline --stats --stats", {"--stats"}},
        {"format-pipeline --stats=true", {"--stats"}},
        {"format-pipeline --budget", {"--budget"}},
        {"format-pipeline --budget abc", {"abc"}},
        {"format-pipeline --level", {"--level"}},
        {"format-pipeline -l full -l minimal", {"-l"}},
        {"format-pipeline --data-type a --data-type b", {"--data-type"}},
        {"format-pipeline --owner x", {"--owner"}},
    };
    // Every row has to yield a ParseExit. The text is compared by the words it contains and not as
    // a whole, so the parser's phrasing can change without touching this table.
    for (const auto& c : cases) {
        auto result = parse_line(c.line);
        auto* exit = std::get_if<ParseExit>(&result);
        // Stops the test if the line was accepted, because `exit` is then null and the checks
        // below read through it. The message names the line that parsed against expectation.
        ASSERT_NE(exit, nullptr) << c.line << " parsed";
        // The kind is compared on its own, since a ParseExit can also carry help, and help must
        // not pass for an error here. Status and stream are what a calling script sees: 2, and
        // text on stderr, so that stdout stays free for real output.
        EXPECT_EQ(exit->kind, ParseExit::Kind::UsageError) << c.line << "\n" << exit->text;
        EXPECT_EQ(exit->status, 2) << c.line;
        EXPECT_TRUE(exit->to_stderr) << c.line;
        // The search is case-sensitive, and some rows rely on that. For `--strategy Cascading`
        // both "Cascading" and "cascading" are required: the first is the rejected input and the
        // second the accepted value that the message has to offer.
        for (const auto& word : c.mentions) {
            EXPECT_NE(exit->text.find(word), std::string::npos)
                << c.line << ": no mention of " << word << " in\n"
                << exit->text;
        }
    }
}

// A token typed where it does not belong must not be echoed to the terminal or to a log.
TEST(GrammarSkillsToFormatPipeline, UsageErrorsNeverQuoteTheToken) {
    // There are two lines here, not three: the last two literals are adjacent and join into one
    // line that gives the option twice. The first line has a value that begins with '-', so it is
    // not taken as the option's value. The two reach the error in different ways, once as an
    // unexpected argument and once as a repeated option.
    for (const std::string line :
         {"benchmark --token -ghp_secret1", "benchmark --token=ghp_secret1 "
                                            "--token=ghp_secret1"}) {
        auto result = parse_line(line);
        auto* exit = std::get_if<ParseExit>(&result);
        // The line has to fail for the check to mean anything; if it parsed, there would be no
        // message to search.
        ASSERT_NE(exit, nullptr) << line << " parsed";
        EXPECT_EQ(exit->status, 2) << line;
        // The search leaves out the leading dash of the first line, so it finds the token's text
        // with or without the dash. This limits what any new wording of the unexpected-argument
        // and repeated-option errors may quote.
        EXPECT_EQ(exit->text.find("ghp_secret1"), std::string::npos) << line << "\n" << exit->text;
    }
}

// A command that requires a subcommand and is given nothing shows its help in place of running,
// as a usage error.
TEST(GrammarSkillsToFormatPipeline, BareGroupedCommandsPrintTheirHelp) {
    // The texts are looked for one after the other, so their order in the row is part of the
    // expectation. A name followed by its description, as in "show" and then its about text, ties
    // the two together in the listing.
    struct Case {
        std::string line;
        std::vector<std::string> in_order;
    };
    // These are the three groups of the test tree, the commands that have subcommands. Each row
    // ends with "help", an entry that the listing has to show after the subcommands defined for
    // the group.
    const Case cases[] = {
        {"skills",
         {"Manage skills — procedural recipes installed alongside the tool bundle", "list",
          "List every skill the embedded source knows about", "show",
          "Print a skill's full `SKILL.md` contents", "install",
          "Install one or more skills to the resolved target(s)", "upgrade",
          "Upgrade previously installed skills (shortcut for `install` on what the manifest "
          "already knows)",
          "remove", "Remove installed skills from the resolved target(s)", "help"}},
        {"trace", {"begin", "event", "end", "help"}},
        {"agents",
         {"Inspect AI coding agents installed on this machine", "list",
          "List detected AI coding agents with status, session count, and last-used time", "help"}},
    };
    for (const auto& c : cases) {
        auto result = parse_line(c.line);
        auto* exit = std::get_if<ParseExit>(&result);
        ASSERT_NE(exit, nullptr) << c.line << " parsed";
        // Nothing was run, so the exit must look like a failure to a script even though the text
        // is a help screen. It goes to stderr, and a pipe that reads stdout receives nothing.
        EXPECT_EQ(exit->status, 2) << c.line;
        EXPECT_TRUE(exit->to_stderr) << c.line;
        // `at` is the position just after the last match. Starting each search there is what turns
        // a set of contains-checks into an order check: a text that occurs only earlier on the
        // screen counts as missing.
        std::size_t at = 0;
        for (const auto& text : c.in_order) {
            const auto found = exit->text.find(text, at);
            // Ends the test on a miss, because npos plus the text's size would wrap around to a
            // small position and the later searches would start from a meaningless place.
            ASSERT_NE(found, std::string::npos)
                << c.line << ": `" << text << "` missing or out of order in\n"
                << exit->text;
            // Skips the whole match and not just its first character, so two expected texts can't
            // be satisfied by overlapping parts of the screen.
            at = found + text.size();
        }
    }
}

// Reads the help straight from render_help instead of going through a command line. The rows mix
// option names, value names, allowed values and defaults, so they also fix that an option's values
// and default appear after its name and before the next option.
TEST(GrammarSkillsToFormatPipeline, HelpScreensListArgumentsInDefinitionOrder) {
    struct Case {
        std::vector<std::string> path;
        std::vector<std::string> in_order;
    };
    // `--help` closes every row although no command defines it in these tables, so the renderer
    // has to put it after the defined arguments. Repeated words need separate places on the
    // screen: in the format-pipeline row "json" is looked for only after "toon", which itself
    // comes after `--format`.
    const Case cases[] = {
        {{"doctor"}, {"--format", "console", "json", "--list-checks", "--checks", "--help"}},
        {{"skills", "install"},
         {"NAMES", "--all", "--category", "--global", "--local", "--agent", "--force", "--dry-run",
          "--help"}},
        {{"trace", "event"},
         {"--session-dir", "SESSION_DIR", "--session-id", "--skill", "--phase", "--payload", "{}",
          "--help"}},
        {{"format-pipeline"},
         {"Format JSON from stdin through the TOON pipeline (pipe mode)\n\n"
          "Usage: cat issues.json | tavrel format-pipeline",
          "--data-type",
          "TYPE",
          "--budget",
          "8000",
          "--strategy",
          "element_count",
          "cascading",
          "size_proportional",
          "thread_level",
          "head_tail",
          "default",
          "--level",
          "full",
          "standard",
          "minimal",
          "--format",
          "toon",
          "json",
          "--stats",
          "--help"}},
        {{"benchmark"},
         {"-o", "--owner", "facebook", "-r", "--repo", "react", "-b", "--budget", "8000", "-n",
          "--limit", "30", "--token", "--help"}},
    };
    // One tree serves every row, as rendering takes it as an input and the rows differ only in the
    // path.
    const auto root = test_root();
    for (const auto& c : cases) {
        // The path leaves out the program name and starts at the first command. With true the long
        // description is used: the format-pipeline row expects the "Usage: cat issues.json" line,
        // which AboutTexts finds in that command's long about and not in its short one.
        const auto text = render_help(root, c.path, true);
        // The position starts again at 0 for each screen, so a row begins matching at the top of
        // its own text.
        std::size_t at = 0;
        for (const auto& word : c.in_order) {
            const auto found = text.find(word, at);
            ASSERT_NE(found, std::string::npos)
                << c.path.back() << ": `" << word << "` missing or out of order in\n"
                << text;
            // Moving past the match makes a second mention of the same word count only if it
            // really occurs again further down.
            at = found + word.size();
        }
    }
}

// Both flags of skills remove carry the same sentence, and a renderer that merged or dropped equal
// texts would show it once. Looking for two separate occurrences catches that.
TEST(GrammarSkillsToFormatPipeline, RemoveShowsOneTextForGlobalAndLocal) {
    const auto root = test_root();
    const std::vector<std::string> path{"skills", "remove"};
    const auto text = render_help(root, path, false);
    const std::string help = "Counterpart to `--agent` (see `install`)";
    const auto first = text.find(help);
    ASSERT_NE(first, std::string::npos) << text;
    // The second search starts after the end of the first match, so the same occurrence can't be
    // counted twice.
    EXPECT_NE(text.find(help, first + help.size()), std::string::npos) << text;
}

// Compares the descriptions in full, for groups and leaves alike. The last check works on bytes:
// "Manage skills" takes 13, so substr(13, 5) cuts out a space, the three UTF-8 bytes of the dash
// and another space.
TEST(GrammarSkillsToFormatPipeline, AboutTexts) {
    struct Case {
        std::vector<std::string> path;
        std::string about;
        std::string long_about;
    };
    // An empty third field means that the command has no long description of its own. Only
    // format-pipeline has one, and it repeats the short text before the usage line, so a change to
    // the short text has to be made in both fields.
    const Case cases[] = {
        {{"skills"}, "Manage skills — procedural recipes installed alongside the tool bundle", ""},
        {{"skills", "list"}, "List every skill the embedded source knows about", ""},
        {{"skills", "show"}, "Print a skill's full `SKILL.md` contents", ""},
        {{"skills", "install"}, "Install one or more skills to the resolved target(s)", ""},
        {{"skills", "upgrade"},
         "Upgrade previously installed skills (shortcut for `install` on what the manifest "
         "already knows)",
         ""},
        {{"skills", "remove"}, "Remove installed skills from the resolved target(s)", ""},
        {{"agents"}, "Inspect AI coding agents installed on this machine", ""},
        {{"agents", "list"},
         "List detected AI coding agents with status, session count, and last-used time",
         ""},
        {{"onboard"},
         "First-run setup: detect your AI agent and install the right skills bundle",
         ""},
        {{"trace"}, "Write to a skill's self-feedback session trace (ADR-015)", ""},
        {{"trace", "begin"},
         "Start a new session trace. Prints a single JSON line with `session_id`, `session_dir`, "
         "`trace_path` — skills capture that and pass the values to subsequent `event` / `end` "
         "invocations",
         ""},
        {{"trace", "event"}, "Append one event to an existing session", ""},
        {{"trace", "end"},
         "Finalise a session — writes the closing event and updates `meta.json` with the outcome "
         "+ aggregated counts",
         ""},
        {{"doctor"}, "Run diagnostic checks for the local Tavrel setup", ""},
        {{"upgrade"}, "Upgrade tavrel to the latest version", ""},
        {{"benchmark"},
         "Benchmark format pipeline on real open-source project data (JSON vs TOON)",
         ""},
        {{"format-pipeline"},
         "Format JSON from stdin through the TOON pipeline (pipe mode)",
         "Format JSON from stdin through the TOON pipeline (pipe mode)\n\n"
         "Usage: cat issues.json | tavrel format-pipeline"},
    };
    const auto root = test_root();
    // Walks from the root by name, one level per path entry; {"skills", "list"} takes two steps.
    // The pointer is checked after each step, since the next one is called through it.
    for (const auto& c : cases) {
        const Command* command = &root;
        for (const auto& name : c.path) {
            command = command->find_subcommand(name);
            ASSERT_NE(command, nullptr) << name;
        }
        EXPECT_EQ(command->get_about(), c.about) << c.path.back();
        EXPECT_EQ(command->get_long_about(), c.long_about) << c.path.back();
        // Ties two properties together: a command demands a subcommand exactly when it has any. So
        // skills, agents and trace must require one, and leaves such as doctor must not, or they
        // could never run alone.
        EXPECT_EQ(command->is_subcommand_required(), !command->get_subcommands().empty())
            << c.path.back();
    }
    // The dash of these texts is U+2014, not a hyphen or an en dash.
    EXPECT_EQ(root.find_subcommand("skills")->get_about().substr(13, 5), " \xE2\x80\x94 ");
}

// Looks arguments up by id and not by their spelling on the command line, so renaming an id breaks
// a row here even if the option itself stays the same. The end of the test compares the number of
// rows with the number of defined arguments.
TEST(GrammarSkillsToFormatPipeline, ArgumentTexts) {
    struct Case {
        std::string path; // command path below the root, words separated by spaces
        std::string id;
        std::string value_name; // empty for flags
        std::string help;
    };
    // One row per argument of each command, 55 in all. Arguments that share an id under different
    // commands have their own rows, because their texts differ: `global` reads differently for
    // install, upgrade and remove.
    const Case cases[] = {
        {"skills list", "category", "CATEGORY",
         "Filter by category id (e.g. `self-bootstrap`, `issue-tracking`)"},
        {"skills show", "name", "NAME", "Skill name"},
        {"skills install", "names", "NAMES",
         "Skill names. Ignored when `--all` or `--category` is used"},
        {"skills install", "all", "", "Install every skill the embedded source knows about"},
        {"skills install", "category", "CATEGORY", "Install every skill in the given category"},
        {"skills install", "global", "",
         "Install globally at `~/.agents/skills/` instead of repo-local"},
        {"skills install", "local", "",
         "When combined with `--agent`, install under the repo instead of the user home"},
        {"skills install", "agents", "AGENTS",
         "Install for one or more agents (claude, codex, cursor, kimi, all). Accepts the value "
         "repeatedly or comma-delimited"},
        {"skills install", "force", "", "Overwrite user-modified files"},
        {"skills install", "dry_run", "", "Show what would happen without touching the filesystem"},
        {"skills upgrade", "names", "NAMES",
         "Upgrade only these skills (default: every skill in the manifest)"},
        {"skills upgrade", "global", "", "Upgrade the global target at `~/.agents/skills/`"},
        {"skills upgrade", "local", "",
         "When combined with `--agent`, upgrade under the repo instead of the user home"},
        {"skills upgrade", "agents", "AGENTS", "Apply to these agents' install paths"},
        {"skills upgrade", "force", "", "Overwrite user-modified files"},
        {"skills upgrade", "dry_run", "", "Show what would happen without touching the filesystem"},
        {"skills remove", "names", "NAMES", "Skill names to remove"},
        {"skills remove", "global", "", "Counterpart to `--agent` (see `install`)"},
        {"skills remove", "local", "", "Counterpart to `--agent` (see `install`)"},
        {"skills remove", "agents", "AGENTS", "Apply to these agents' install paths"},
        {"skills remove", "strict", "", "Fail if a requested skill is not present at the target"},
        {"skills remove", "dry_run", "", "Show what would happen without touching the filesystem"},
        {"agents list", "format", "FORMAT", "Output format"},
        {"onboard", "agent", "AGENT",
         "Override the auto-detected primary agent (e.g. `--agent claude`)"},
        {"onboard", "profile", "PROFILE", "Skill bundle profile to install (default: dev)"},
        {"onboard", "yes", "", "Skip confirmation — install without asking. Required in non-TTY"},
        {"onboard", "dry_run", "", "Show the plan without writing anything"},
        {"trace begin", "skill", "SKILL",
         "Skill name. Shown as the directory under the date, also recorded in every event"},
        {"trace begin", "global", "",
         "Write under `~/.tavrel/sessions/` instead of the repo-local `<repo>/.tavrel/sessions/`"},
        {"trace begin", "dir", "DIR", "Write under an explicit directory (mostly for testing)"},
        {"trace event", "session_dir", "SESSION_DIR", "Session directory printed by `trace begin`"},
        {"trace event", "session_id", "SESSION_ID", "Session id printed by `trace begin`"},
        {"trace event", "skill", "SKILL", "Skill name"},
        {"trace event", "phase", "PHASE",
         "Event phase. Supported values: `start`, `decision`, `tool_call`, `tool_result`, "
         "`verify`, `artifact`, `note`, `end`"},
        {"trace event", "payload", "PAYLOAD", "JSON payload. Defaults to `{}` if omitted"},
        {"trace end", "session_dir", "SESSION_DIR", "Session directory printed by `trace begin`"},
        {"trace end", "session_id", "SESSION_ID", "Session id printed by `trace begin`"},
        {"trace end", "skill", "SKILL", "Skill name"},
        {"trace end", "outcome", "OUTCOME", "Session outcome: `success`, `failure`, `aborted`"},
        {"trace end", "summary", "SUMMARY", "Human-readable summary"},
        {"doctor", "format", "FORMAT", "Output machine-readable JSON"},
        {"doctor", "list_checks", "", "List available check IDs and exit"},
        {"doctor", "checks", "CHECKS",
         "Run only the specified check IDs (comma-delimited or repeated)"},
        {"upgrade", "check", "", "Only check for updates, don't install"},
        {"benchmark", "owner", "OWNER", "GitHub owner (e.g., \"kubernetes\")"},
        {"benchmark", "repo", "REPO", "GitHub repo (e.g., \"kubernetes\")"},
        {"benchmark", "budget", "BUDGET", "Token budget (default: 8000)"},
        {"benchmark", "limit", "LIMIT", "Maximum issues to fetch (default: 30)"},
        {"benchmark", "token", "TOKEN",
         "GitHub token (optional, for higher rate limits). Set GITHUB_TOKEN env var"},
        {"format-pipeline", "data_type", "TYPE",
         "Data type: issues, merge_requests, diffs, comments, discussions (auto-detected if "
         "omitted)"},
        {"format-pipeline", "budget", "BUDGET", "Token budget (default: 8000, minimum: 1)"},
        {"format-pipeline", "strategy", "STRATEGY", "Trimming strategy"},
        {"format-pipeline", "level", "LEVEL", "Trim level"},
        {"format-pipeline", "format", "FORMAT",
         "Output format (JSON mode still applies budget trimming)"},
        {"format-pipeline", "stats", "", "Print token savings stats to stderr"},
    };
    const auto root = test_root();
    // Counts the rows that found their argument, for the comparison at the end.
    std::size_t checked = 0;
    for (const auto& c : cases) {
        const Command* command = &root;
        // Reuses the splitter of the command lines, which puts the program name in front. That
        // name is the root itself and not a subcommand of it, so it is skipped; looking it up
        // would give null and end the test.
        for (const auto& name : words(c.path)) {
            if (name == "tavrel")
                continue;
            command = command->find_subcommand(name);
            ASSERT_NE(command, nullptr) << c.path;
        }
        const Arg* arg = command->find_arg(c.id);
        // A row whose argument was removed or got another id stops the test here, before anything
        // is read through the pointer.
        ASSERT_NE(arg, nullptr) << c.path << " " << c.id;
        EXPECT_EQ(arg->get_help(), c.help) << c.path << " " << c.id;
        // No argument of these commands has a long help of its own.
        EXPECT_EQ(arg->get_long_help(), "") << c.path << " " << c.id;
        // A flag takes no value, so its value name is not compared and the empty field in its row
        // is only a filler.
        if (!arg->is_flag()) {
            EXPECT_EQ(arg->get_value_name(), c.value_name) << c.path << " " << c.id;
        }
        ++checked;
    }
    // Every argument of these commands has its row above.
    std::size_t defined = 0;
    // A lambda can't name itself, so it receives itself as `self` and passes that on at each
    // level. The written `-> void` is needed: with a deduced return type the recursive call would
    // use the type before it is known. The total is captured by reference, so all levels add to
    // the same counter.
    auto count = [&](auto& self, const Command& command) -> void {
        defined += command.get_args().size();
        for (const auto& sub : command.get_subcommands())
            self(self, sub);
    };
    // Starts at the root's children and not at the root, whose `verbose` flag has no row and would
    // make the total one too high.
    for (const auto& command : root.get_subcommands())
        count(count, command);
    // Adding an argument to one of these commands without a row raises `defined` above `checked`
    // and fails here. A new command below the test root is counted as well, so its arguments need
    // rows too.
    EXPECT_EQ(checked, defined);
}

} // namespace grammar_skills_to_format_pipeline_test

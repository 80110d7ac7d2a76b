// The grammar engine: what command lines parse to, which are usage errors (text, stream, status),
// help and version exits, typed reads, and the help screens of the real tree.
#include "cli/grammar.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_tree.hpp"

namespace grammar_test {

using namespace tavrel::cli;

namespace {

// Every rule of the engine on a small tree of its own, so that a change in the real tables does
// not move these cases.
Command engine_root() {
    // The order of the arg() calls matters to the tests, because describe() prints values in that
    // order and puts the global `verbose` after a command's own arguments. So `run -f --limit 5 x
    // y` must read force, limit, payload, name, args. Moving an argument here changes the expected
    // strings below, as does changing the defaults `20` and `{}`.
    return Command("app")
        .about("An app")
        .version("1.2.3")
        .arg(Arg::flag("verbose").short_name('v').global().help("Enable verbose output"))
        .subcommand(
            Command("run")
                .about("Run it")
                .arg(Arg::flag("force").short_name('f').help("Force it"))
                .arg(Arg::option("limit").short_name('l').value_u32().default_value("20").help(
                    "Maximum"))
                .arg(Arg::option("budget").short_name('b').value_u64().help("Budget"))
                .arg(Arg::option("state")
                         .short_name('s')
                         .possible_values({"open", "closed", "all"})
                         .help("State"))
                .arg(
                    Arg::option("agents").long_name("agent").repeatable().value_delimiter(',').help(
                        "Agents"))
                .arg(Arg::option("payload").default_value("{}").help("Payload"))
                .arg(Arg::positional("name").help("Name"))
                .arg(Arg::positional("args").required(false).default_value("{}")))
        .subcommand(Command("set")
                        .about("Set a value")
                        .arg(Arg::positional("key"))
                        .arg(Arg::positional("value").allow_hyphen_values().help("Value")))
        .subcommand(Command("secret")
                        .about("Store a secret")
                        .arg(Arg::positional("key"))
                        .arg(Arg::positional("value").sensitive())
                        .arg(Arg::option("token").sensitive()))
        .subcommand(Command("pick")
                        .about("Pick things")
                        .arg(Arg::positional("names").required(false).repeatable())
                        .arg(Arg::flag("all").conflicts_with("category"))
                        .arg(Arg::option("category"))
                        .arg(Arg::option("output").value_path())
                        .arg(Arg::flag("check").requires_arg("output")))
        .subcommand(Command("group")
                        .about("A group")
                        .subcommand_required()
                        .subcommand(Command("inner").about("Inner one"))
                        .subcommand(Command("other")))
        .subcommand(Command("tools").about("Optional subcommand").subcommand(Command("list")));
}

// Stands in for the shell: it breaks a line at spaces and puts the program name first, so "run x"
// becomes {"app", "run", "x"}. There is no quoting, which means a case can't hold a word with a
// space in it or an empty word. An empty value is written with an equals sign instead, as in
// `--payload=`.
std::vector<std::string> split(const std::string& line) {
    // The first word is the program's own name. An empty line therefore still gives a vector of
    // one word, which is how the cases with the line "" test a run without arguments.
    std::vector<std::string> out{"app"};
    std::string word;
    bool in_word = false;
    // Goes byte by byte and treats nothing but the space specially, so bytes that aren't valid
    // UTF-8 reach the parser unchanged. The encoding cases rely on this.
    for (char c : line) {
        // A space closes a word only when one is open. Two spaces in a row, or a space at the
        // start, add no empty word.
        if (c == ' ') {
            if (in_word)
                out.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // The last word has no space after it to close it, so it is added here. Without this step "run
    // x" would lose its `x`.
    if (in_word)
        out.push_back(word);
    return out;
}

// The matches in one line: the command path, then every argument with a value, `*` marking a
// default. Flags that were not given are left out.
std::string describe(const Matches& matches) {
    // Each level adds its text with a leading space, so the caller can put "ok" directly in front.
    // A parse that found nothing gives an empty string and the whole result is just "ok".
    std::string out;
    for (const Matches::Value& value : matches.values()) {
        // No source means that the argument was neither typed nor filled from a default. `state`
        // is left out of `run x` for this reason, while `limit` appears with its default.
        if (!value.source)
            continue;
        out += " " + value.id;
        // A flag has no value to print, so its name alone shows that it was given.
        if (value.kind == ArgKind::Flag)
            continue;
        out += "=";
        // Several values are joined with commas: `--agent a,b --agent c` prints as agents=a,b,c.
        // The join alone doesn't show where one value ends, since a single value "a,b" would print
        // the same as two. The typed read of `agents` in TypedReadsFollowTheDefinition checks the
        // separate values.
        for (std::size_t i = 0; i < value.values.size(); ++i)
            out += (i ? "," : "") + value.values[i];
        // The star tells a default from the same text typed by the user: `limit=20*` was filled
        // in, while `limit=20` would have come from the command line.
        if (*value.source == ValueSource::DefaultValue)
            out += "*";
    }
    // Recurses into the chosen subcommand, so the nesting reads from left to right. `-v group
    // inner` gives " verbose | group verbose | inner verbose", which also shows that a global flag
    // is visible at each level of the path.
    if (auto sub = matches.subcommand())
        out += " | " + std::string(sub->first) + describe(*sub->second);
    return out;
}

// Reduces either outcome of a parse to one line that can be compared. Success starts with "ok",
// followed by the text from describe(); an exit gives the first line of its text. The kind, stream
// and status of an exit are lost here, so tests that care about them look at the ParseExit itself.
std::string parse_to_text(const Command& root, const std::string& line) {
    const auto argv = split(line);
    ParseResult result = parse(root, argv);
    if (auto* matches = std::get_if<Matches>(&result))
        return "ok" + describe(*matches);
    // The result is a variant, and the Matches case has returned by now. std::get would throw if
    // some other alternative were held.
    const auto& exit = std::get<ParseExit>(result);
    // Keeps the text up to the first line break. If there is none, find() returns npos and
    // substr() takes the whole text.
    return exit.text.substr(0, exit.text.find('\n'));
}

// One row of a table: the command line without the program name, and the text it must produce.
// What `expected` holds depends on the test: a description of the matches, the first line of an
// error, or a tip, where an empty string means that no tip may appear.
struct Case {
    std::string line;
    std::string expected;
};

TEST(GrammarParse, CommandLinesGiveTheirMatches) {
    const Command root = engine_root();
    // Numbers are shown as typed, so `007`, `+7` and `-0` must keep their spelling even though
    // they pass the numeric check. A global flag must show at both levels whichever side of the
    // subcommand it stands on. For `set`, whose last positional allows hyphens, `-1` and `--odd`
    // become the value, but a known option still wins: `set k -v -1` sets verbose and takes `-1`.
    // A lone `-` is an ordinary value, and after `--` words with hyphens are values too.
    const std::vector<Case> cases = {
        {"", "ok"},
        {"-v", "ok verbose"},
        {"run x", "ok | run limit=20* payload={}* name=x args={}*"},
        {"-v run x", "ok verbose | run limit=20* payload={}* name=x args={}* verbose"},
        {"run x -v", "ok verbose | run limit=20* payload={}* name=x args={}* verbose"},
        {"run -f --limit 5 x y", "ok | run force limit=5 payload={}* name=x args=y"},
        {"run --limit=5 x", "ok | run limit=5 payload={}* name=x args={}*"},
        {"run -l5 x", "ok | run limit=5 payload={}* name=x args={}*"},
        {"run -l=5 x", "ok | run limit=5 payload={}* name=x args={}*"},
        {"run -fv x", "ok verbose | run force limit=20* payload={}* name=x args={}* verbose"},
        {"run -l 4294967295 x", "ok | run limit=4294967295 payload={}* name=x args={}*"},
        {"run -l 0 x", "ok | run limit=0 payload={}* name=x args={}*"},
        {"run -l 007 x", "ok | run limit=007 payload={}* name=x args={}*"},
        {"run -l=-0 x", "ok | run limit=-0 payload={}* name=x args={}*"},
        {"run -l +7 x", "ok | run limit=+7 payload={}* name=x args={}*"},
        {"run -b +500 x", "ok | run limit=20* budget=+500 payload={}* name=x args={}*"},
        {"run -b 18446744073709551615 x",
         "ok | run limit=20* budget=18446744073709551615 payload={}* name=x args={}*"},
        {"run --state closed x", "ok | run limit=20* state=closed payload={}* name=x args={}*"},
        {"run --agent a,b --agent c x",
         "ok | run limit=20* agents=a,b,c payload={}* name=x args={}*"},
        {"run --agent=a,,b x", "ok | run limit=20* agents=a,,b payload={}* name=x args={}*"},
        {"run --payload=-1 x", "ok | run limit=20* payload=-1 name=x args={}*"},
        {"run --payload= x", "ok | run limit=20* payload= name=x args={}*"},
        {"run - x", "ok | run limit=20* payload={}* name=- args=x"},
        {"run -- -x -y", "ok | run limit=20* payload={}* name=-x args=-y"},
        {"set k -1", "ok | set key=k value=-1"},
        {"set k --odd", "ok | set key=k value=--odd"},
        {"set k -v -1", "ok verbose | set key=k value=-1 verbose"},
        {"secret k -- -abc", "ok | secret key=k value=-abc"},
        {"pick a --all b", "ok | pick names=a,b all"},
        {"pick --output o --check", "ok | pick output=o check"},
        {"pick --output o", "ok | pick output=o"},
        // A path is the system's bytes, UTF-8 or not.
        {"pick --output o\xff", "ok | pick output=o\xff"},
        {"set k caf\xc3\xa9", "ok | set key=k value=caf\xc3\xa9"},
        {"tools", "ok | tools"},
        {"tools list", "ok | tools | list"},
        {"group inner", "ok | group | inner"},
        {"-v group inner", "ok verbose | group verbose | inner verbose"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports each row that fails. The
    // streamed line says which one it was.
    for (const Case& c : cases)
        EXPECT_EQ(parse_to_text(root, c.line), c.expected) << "app " << c.line;
}

TEST(GrammarParse, UsageErrorsNameWhatIsWrong) {
    const Command root = engine_root();
    // A hyphen word after an option isn't taken as its value: `--limit -1` lacks a value, while
    // `--limit=-1` reaches the range check. The quoted value is the typed text but the range part
    // shows the number without leading zeros or plus sign, so `-0042` is reported as -42. The
    // limits are tested one past the end: 4294967296 for 32 bits, 18446744073709551616 for 64
    // bits. In the first UTF-8 row the literal is split after \xff, because `c` and `d` are hex
    // digits and would otherwise join the escape. The bytes ed a0 80 would encode a surrogate,
    // which UTF-8 forbids.
    const std::vector<Case> cases = {
        {"-v -v", "error: the argument '--verbose' cannot be used multiple times"},
        {"-v run x -v", "error: the argument '--verbose' cannot be used multiple times"},
        {"run x -f -f", "error: the argument '--force' cannot be used multiple times"},
        {"run x -ff", "error: the argument '--force' cannot be used multiple times"},
        {"run x -l 1 --limit 2",
         "error: the argument '--limit <LIMIT>' cannot be used multiple times"},
        {"run x --force=yes",
         "error: unexpected value 'yes' for '--force' found; no more were expected"},
        {"run x -f=yes", "error: unexpected value 'yes' for '-f' found; no more were expected"},
        {"run x --limit", "error: a value is required for '--limit <LIMIT>' but none was supplied"},
        {"run x --payload -1",
         "error: a value is required for '--payload <PAYLOAD>' but none was supplied"},
        {"run x --limit 4294967296", "error: invalid value '4294967296' for '--limit <LIMIT>': "
                                     "4294967296 is not in 0..=4294967295"},
        {"run x --limit -1",
         "error: a value is required for '--limit <LIMIT>' but none was supplied"},
        {"run x --limit=-1",
         "error: invalid value '-1' for '--limit <LIMIT>': -1 is not in 0..=4294967295"},
        {"run x --limit=+4294967296", "error: invalid value '+4294967296' for '--limit <LIMIT>': "
                                      "4294967296 is not in 0..=4294967295"},
        {"run x --limit=-0042",
         "error: invalid value '-0042' for '--limit <LIMIT>': -42 is not in 0..=4294967295"},
        // Past any integer type, either way: still a number out of range.
        {"run x --limit 99999999999999999999999",
         "error: invalid value '99999999999999999999999' for '--limit <LIMIT>': "
         "99999999999999999999999 is not in 0..=4294967295"},
        {"run x --limit=-99999999999999999999999",
         "error: invalid value '-99999999999999999999999' for '--limit <LIMIT>': "
         "-99999999999999999999999 is not in 0..=4294967295"},
        {"run x --limit=-",
         "error: invalid value '-' for '--limit <LIMIT>': invalid digit found in string"},
        {"run x --limit=-+1",
         "error: invalid value '-+1' for '--limit <LIMIT>': invalid digit found in string"},
        {"run x --limit=-x",
         "error: invalid value '-x' for '--limit <LIMIT>': invalid digit found in string"},
        {"run x --limit=",
         "error: invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string"},
        {"run x --limit 1.5",
         "error: invalid value '1.5' for '--limit <LIMIT>': invalid digit found in string"},
        {"run x --budget 1e3",
         "error: invalid value '1e3' for '--budget <BUDGET>': invalid digit found in string"},
        {"run x --budget ++1",
         "error: invalid value '++1' for '--budget <BUDGET>': invalid digit found in string"},
        {"run x --budget +",
         "error: invalid value '+' for '--budget <BUDGET>': invalid digit found in string"},
        {"run x --budget=",
         "error: invalid value '' for '--budget <BUDGET>': cannot parse integer from empty string"},
        {"run x --budget 18446744073709551616",
         "error: invalid value '18446744073709551616' for '--budget <BUDGET>': "
         "18446744073709551616 is not in 0..=18446744073709551615"},
        {"run x --state OPEN", "error: invalid value 'OPEN' for '--state <STATE>'"},
        // Text that is not UTF-8, wherever it stands; the value is never echoed.
        {"set k ab\xff"
         "cd",
         "error: invalid UTF-8 was detected in one or more arguments"},
        {"secret k \xc3", "error: invalid UTF-8 was detected in one or more arguments"},
        {"secret k v --token=\xed\xa0\x80",
         "error: invalid UTF-8 was detected in one or more arguments"},
        {"run \xfe x", "error: invalid UTF-8 was detected in one or more arguments"},
        {"run x --agent a,\xff", "error: invalid UTF-8 was detected in one or more arguments"},
        {"run x --nope", "error: unexpected argument '--nope' found"},
        {"run x --nope=secret", "error: unexpected argument '--nope' found"},
        {"run x -z", "error: unexpected argument '-z' found"},
        {"run x y z", "error: unexpected argument 'z' found"},
        {"run", "error: the following required arguments were not provided:"},
        {"set k", "error: the following required arguments were not provided:"},
        {"set k -v", "error: the following required arguments were not provided:"},
        {"secret k -abc", "error: unexpected argument found where '<VALUE>' was expected"},
        {"secret k v --token -abc",
         "error: a value is required for '--token <TOKEN>' but none was supplied"},
        {"pick --all --category c",
         "error: the argument '--category <CATEGORY>' cannot be used with '--all'"},
        {"pick --category c --all",
         "error: the argument '--all' cannot be used with '--category <CATEGORY>'"},
        {"pick --check", "error: the following required arguments were not provided:"},
        {"nope", "error: unrecognized subcommand 'nope'"},
        {"group nope", "error: unrecognized subcommand 'nope'"},
        {"group -v", "error: 'app group' requires a subcommand but one was not provided"},
        {"run --version", "error: unexpected argument '--version' found"},
        {"run -V", "error: unexpected argument '-V' found"},
        {"help nope", "error: unrecognized subcommand 'nope'"},
        {"help group nope", "error: unrecognized subcommand 'nope'"},
        {"help -x", "error: unexpected argument '-x' found"},
    };
    for (const Case& c : cases) {
        // Parses here instead of through parse_to_text(), because the kind, stream and status are
        // checked along with the first line.
        const auto argv = split(c.line);
        ParseResult result = parse(root, argv);
        const auto* exit = std::get_if<ParseExit>(&result);
        // This must be an ASSERT: the checks below dereference `exit`, which is null when the line
        // parsed without an error. A row that wrongly succeeds therefore ends the test, and the
        // rows after it aren't run.
        ASSERT_NE(exit, nullptr) << "app " << c.line;
        // Only the first line is compared in this table. The detail, usage and hint that follow it
        // are pinned in ErrorTextsCarryTheDetailTheUsageAndAHint.
        EXPECT_EQ(exit->text.substr(0, exit->text.find('\n')), c.expected) << "app " << c.line;
        // Together with the two checks after it, this separates a usage error from a help screen
        // that also goes to standard error with status 2, as `group` without a subcommand does.
        EXPECT_EQ(exit->kind, ParseExit::Kind::UsageError) << "app " << c.line;
        EXPECT_TRUE(exit->to_stderr) << "app " << c.line;
        EXPECT_EQ(exit->status, 2) << "app " << c.line;
    }
}

// Parses a line that is meant to end in an exit and hands that exit back by value, so it stays
// usable after the local result is gone. A line that parses as matches records a test failure.
ParseExit exit_of(const Command& root, const std::string& line) {
    const auto argv = split(line);
    ParseResult result = parse(root, argv);
    // The ASSERT macros return without a value, so they can't be used in a function that returns a
    // ParseExit. EXPECT records the failure and lets the next line decide what to return.
    EXPECT_TRUE(std::holds_alternative<ParseExit>(result)) << line;
    // After a failure the caller gets a default ParseExit, so its own checks still run instead of
    // std::get throwing.
    return std::holds_alternative<ParseExit>(result) ? std::get<ParseExit>(result) : ParseExit{};
}

TEST(GrammarParse, ErrorTextsCarryTheDetailTheUsageAndAHint) {
    const Command root = engine_root();
    // Shows the full layout: the error line, indented detail directly under it, a blank line, the
    // usage of the command that was reached, a blank line, and the closing hint. The usage names
    // `app run`, not `app`, because parsing had already entered `run`.
    EXPECT_EQ(exit_of(root, "run x --state OPEN").text,
              "error: invalid value 'OPEN' for '--state <STATE>'\n"
              "  [possible values: open, closed, all]\n"
              "\n"
              "Usage: app run [OPTIONS] <NAME> [ARGS]\n"
              "\n"
              "For more information, try '--help'.\n");
    // With no detail to give, the usage follows after a single blank line. The word is unlike any
    // command in this tree, so there is no tip either.
    EXPECT_EQ(exit_of(root, "proxy").text, "error: unrecognized subcommand 'proxy'\n"
                                           "\n"
                                           "Usage: app [OPTIONS] [COMMAND]\n"
                                           "\n"
                                           "For more information, try '--help'.\n");
    // The missing argument is `--output`, which `--check` requires. It is optional by its own
    // definition, so the usage line leaves it under [OPTIONS].
    EXPECT_EQ(exit_of(root, "pick --check").text,
              "error: the following required arguments were not provided:\n"
              "  --output <OUTPUT>\n"
              "\n"
              "Usage: app pick [OPTIONS] [NAMES]...\n"
              "\n"
              "For more information, try '--help'.\n");
    // `args` has a default and isn't required, so `<NAME>` is the one argument listed as missing.
    // The usage shows the same difference: angle brackets for the required one, square brackets
    // for the optional one.
    EXPECT_EQ(exit_of(root, "run").text,
              "error: the following required arguments were not provided:\n"
              "  <NAME>\n"
              "\n"
              "Usage: app run [OPTIONS] <NAME> [ARGS]\n"
              "\n"
              "For more information, try '--help'.\n");
    // The `-v` after `group` matters: with it the command gets this error, while a bare `group`
    // gets its help screen, as RequiredSubcommandGivenNothingShowsHelpOnStandardError checks. The
    // list ends with `help`, which the tree doesn't declare and the engine adds.
    EXPECT_EQ(exit_of(root, "group -v").text,
              "error: 'app group' requires a subcommand but one was not provided\n"
              "  [subcommands: inner, other, help]\n"
              "\n"
              "Usage: app group [OPTIONS] <COMMAND>\n"
              "\n"
              "For more information, try '--help'.\n");
    // Both positionals are filled, so there is no place left where `-z` could go as a value, and
    // no tip suggests it. Compare the next case.
    EXPECT_EQ(exit_of(root, "run x y -z").text, "error: unexpected argument '-z' found\n"
                                                "\n"
                                                "Usage: app run [OPTIONS] <NAME> [ARGS]\n"
                                                "\n"
                                                "For more information, try '--help'.\n");
    // Here `name` is still open, so `-z` could have been meant as its value and the text explains
    // how to pass it after `--`.
    EXPECT_EQ(exit_of(root, "run -z").text, "error: unexpected argument '-z' found\n"
                                            "\n"
                                            "  tip: to pass '-z' as a value, use '-- -z'\n"
                                            "\n"
                                            "Usage: app run [OPTIONS] <NAME> [ARGS]\n"
                                            "\n"
                                            "For more information, try '--help'.\n");
    // An option's value that starts with a hyphen needs the equals form, and the error spells it
    // out with the user's own words.
    EXPECT_NE(exit_of(root, "run x --payload -1").text.find("use '--payload=-1'"),
              std::string::npos);
}

// A typo of a subcommand, an option or a listed value names the one it was most likely meant to
// be, at every depth and whatever else the error says; a word like nothing known gets no guess.
TEST(GrammarParse, TyposNameTheNearestSubcommandOrOption) {
    const Command root = engine_root();
    // Covers missing letters (`iner`), swapped letters (`opne`, `hlep`) and a wrong letter
    // (`forse`). Names that the engine adds itself, `help` and `--version`, are candidates too.
    // With `--budgte=5` the part after the equals sign must not spoil the comparison. The last
    // three rows expect an empty string, so a guess for `zzz` would fail them.
    const std::vector<Case> cases = {
        {"rum x", "  tip: a similar subcommand exists: 'run'"},
        {"group iner", "  tip: a similar subcommand exists: 'inner'"},
        {"hlep", "  tip: a similar subcommand exists: 'help'"},
        {"help group iner", "  tip: a similar subcommand exists: 'inner'"},
        {"run x --limt 5", "  tip: a similar argument exists: '--limit'"},
        {"run x --forse", "  tip: a similar argument exists: '--force'"},
        {"run x --budgte=5", "  tip: a similar argument exists: '--budget'"},
        // A global option is one of the command's own.
        {"run x --verbos", "  tip: a similar argument exists: '--verbose'"},
        {"--verison", "  tip: a similar argument exists: '--version'"},
        {"run x --hepl", "  tip: a similar argument exists: '--help'"},
        {"run x --state opne", "  tip: a similar value exists: 'open'"},
        {"run x --state=clsed", "  tip: a similar value exists: 'closed'"},
        {"zzz", ""},
        {"run x --zzz", ""},
        {"run x --state zzz", ""},
    };
    for (const Case& c : cases) {
        const std::string text = exit_of(root, c.line).text;
        // Looks for the start shared by the three "similar" tips. Other tips, such as the one
        // about passing a word after `--`, don't match and can't be mistaken for a guess.
        const auto tip = text.find("  tip: a similar");
        // Cuts out the one line that holds the tip, from its indent up to the line break. The npos
        // test must come first, because substr() throws when its start lies past the end of the
        // text.
        const std::string shown =
            tip == std::string::npos ? "" : text.substr(tip, text.find('\n', tip) - tip);
        // The whole error is streamed as well, since an empty `shown` alone would not tell what
        // was printed instead.
        EXPECT_EQ(shown, c.expected) << "app " << c.line << "\n" << text;
    }
    // Beside the tip that says how to pass the word on as a value.
    EXPECT_EQ(exit_of(root, "run --limt").text,
              "error: unexpected argument '--limt' found\n"
              "\n"
              "  tip: a similar argument exists: '--limit'\n"
              "  tip: to pass '--limt' as a value, use '-- --limt'\n"
              "\n"
              "Usage: app run [OPTIONS] <NAME> [ARGS]\n"
              "\n"
              "For more information, try '--help'.\n");
    // Under the values it lists.
    EXPECT_EQ(exit_of(root, "run x --state opne").text,
              "error: invalid value 'opne' for '--state <STATE>'\n"
              "  [possible values: open, closed, all]\n"
              "\n"
              "  tip: a similar value exists: 'open'\n"
              "\n"
              "Usage: app run [OPTIONS] <NAME> [ARGS]\n"
              "\n"
              "For more information, try '--help'.\n");
    // In a usage error without detail lines, the tip forms a block of its own between the error
    // and the usage.
    EXPECT_EQ(exit_of(root, "grup").text, "error: unrecognized subcommand 'grup'\n"
                                          "\n"
                                          "  tip: a similar subcommand exists: 'group'\n"
                                          "\n"
                                          "Usage: app [OPTIONS] [COMMAND]\n"
                                          "\n"
                                          "For more information, try '--help'.\n");
}

// A word that may have been meant as a secret never appears in the error that rejects it.
TEST(GrammarParse, SecretsAreNotEchoedInErrors) {
    const Command root = engine_root();
    // The three lines put the secret where a positional is expected, in the short and in the long
    // option form, and where the value of `--token` is expected. The search leaves out the hyphens
    // and the final `x`, so an error that echoed just part of the word would be caught as well.
    for (const std::string line :
         {"secret k -hunter2x", "secret k --hunter2x", "secret k v --token -hunter2x"})
        EXPECT_EQ(exit_of(root, line).text.find("hunter2"), std::string::npos) << line;
}

TEST(GrammarParse, HelpAndVersionEndOnStandardOutput) {
    const Command root = engine_root();
    // Has its own row type because the kind differs from row to row, which Case has no field for.
    struct Exit {
        std::string line;
        ParseExit::Kind kind;
        std::string first_line;
    };
    // `-h`, `--help` and `help` must lead to the same screen, and the help subcommand works from
    // the root (`help group inner`) and from inside a group (`group help inner`). `run x --help`
    // shows that arguments before the option don't stop it. `help help` describes the subcommand
    // that the engine adds.
    const std::vector<Exit> cases = {
        {"--version", ParseExit::Kind::Version, "app 1.2.3"},
        {"-V", ParseExit::Kind::Version, "app 1.2.3"},
        {"-v -V", ParseExit::Kind::Version, "app 1.2.3"},
        {"-h", ParseExit::Kind::Help, "An app"},
        {"--help", ParseExit::Kind::Help, "An app"},
        {"help", ParseExit::Kind::Help, "An app"},
        {"run -h", ParseExit::Kind::Help, "Run it"},
        {"run x --help", ParseExit::Kind::Help, "Run it"},
        {"help run", ParseExit::Kind::Help, "Run it"},
        {"help group inner", ParseExit::Kind::Help, "Inner one"},
        {"group help inner", ParseExit::Kind::Help, "Inner one"},
        {"help help", ParseExit::Kind::Help,
         "Print this message or the help of the given subcommand(s)"},
    };
    for (const Exit& c : cases) {
        const ParseExit exit = exit_of(root, c.line);
        EXPECT_EQ(exit.kind, c.kind) << c.line;
        // Help that was asked for is a normal result: standard output and status 0. The next test
        // covers the help that wasn't asked for.
        EXPECT_FALSE(exit.to_stderr) << c.line;
        EXPECT_EQ(exit.status, 0) << c.line;
        EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.first_line) << c.line;
    }
    // Without a version the root has no version option either.
    const Command bare = Command("bare").subcommand(Command("x"));
    // `--version` is then an unknown option like any other. The tree needs no `version()` call to
    // be valid.
    EXPECT_EQ(exit_of(bare, "--version").kind, ParseExit::Kind::UsageError);
}

TEST(GrammarParse, RequiredSubcommandGivenNothingShowsHelpOnStandardError) {
    const Command root = engine_root();
    // In both lines nothing follows `group`, and a global flag before it makes no difference. The
    // same flag after it does: `group -v` is a usage error in the tests above.
    for (const std::string line : {"group", "-v group"}) {
        const ParseExit exit = exit_of(root, line);
        // The kind is Help although the stream and status are those of a usage error. The kind
        // alone therefore doesn't tell where the text goes or what the process returns;
        // `to_stderr` and `status` do.
        EXPECT_EQ(exit.kind, ParseExit::Kind::Help) << line;
        EXPECT_TRUE(exit.to_stderr) << line;
        EXPECT_EQ(exit.status, 2) << line;
        EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), "A group") << line;
    }
}

TEST(GrammarMatches, TypedReadsFollowTheDefinition) {
    const Command root = engine_root();
    const auto argv = split("run -l 7 -b +9 --agent a,b x");
    ParseResult result = parse(root, argv);
    // Must hold before the std::get below, which would throw on a ParseExit.
    ASSERT_TRUE(std::holds_alternative<Matches>(result));
    // Refers into `result`, as does what is read through it below, so `result` has to stay alive
    // and unchanged until the end of the test.
    const Matches& top = std::get<Matches>(result);
    // A flag that wasn't given reads as false, not as an error.
    EXPECT_FALSE(top.get_flag("verbose"));
    ASSERT_EQ(top.subcommand_name(), "run");
    // Dereferenced without a check of its own; the ASSERT on the name just before makes sure that
    // a subcommand was matched.
    const Matches& run = *top.subcommand_matches();
    EXPECT_FALSE(run.get_flag("force"));
    EXPECT_EQ(run.get_u32("limit"), 7u);
    // The plus sign belongs to the typed text, not to the number: `+9` reads as 9. describe()
    // would print it as `+9`.
    EXPECT_EQ(run.get_one<std::uint64_t>("budget"), 9u);
    // Checks that the delimiter really made two values out of `a,b`, which the joined text of
    // describe() can't show.
    EXPECT_EQ(run.get_many("agents"), (std::vector<std::string>{"a", "b"}));
    // `state` was not typed and has no default, so the read gives an empty optional. Reading a
    // defined argument that is absent is allowed; the death test below covers the reads that are
    // not.
    EXPECT_EQ(run.get_string("state"), std::nullopt);
    EXPECT_FALSE(run.contains("state"));
    EXPECT_EQ(run.get_one<std::string>("name"), "x");
    // A default is read in the same way as a typed value. value_source() is what tells them apart,
    // as the two checks after this one show.
    EXPECT_EQ(run.get_string("args"), "{}");
    EXPECT_EQ(run.value_source("args"), ValueSource::DefaultValue);
    EXPECT_EQ(run.value_source("name"), ValueSource::CommandLine);
    // A negative zero is in range for an unsigned number. The matches keep the text `-0`, but the
    // typed read must give 0.
    const auto zero = split("run -l=-0 x");
    ParseResult signed_zero = parse(root, zero);
    ASSERT_TRUE(std::holds_alternative<Matches>(signed_zero));
    EXPECT_EQ(std::get<Matches>(signed_zero).subcommand_matches()->get_u32("limit"), 0u);
    // An absent argument gives an empty list here, where get_string() gives an empty optional.
    EXPECT_TRUE(run.get_many("state").empty());
    EXPECT_EQ(run.subcommand(), std::nullopt);
}

// GoogleTest runs suites whose name ends in DeathTest before the others, because their child
// processes are best started before other tests have created threads. Keep the suffix when
// renaming.
TEST(GrammarMatchesDeathTest, ReadingAgainstTheDefinitionAborts) {
    const Command root = engine_root();
    const auto argv = split("pick --output o");
    const ParseResult result = parse(root, argv);
    // Points into `result`, which must outlive the reads below.
    const Matches& pick = *std::get<Matches>(result).subcommand_matches();
    // The matching read comes first, to show that the value is there and that the abort after it
    // comes from the type asked for.
    EXPECT_EQ(pick.get_path("output"), "o");
    // The statement runs in a child process, so the abort doesn't end the test program. The second
    // argument is a regular expression that is searched for in what the child writes to standard
    // error. `output` was defined with value_path(), so it can't be read as text.
    EXPECT_DEATH((void)pick.get_string("output"),
                 "Mismatch between definition and access of `output`. Read as text, defined as "
                 "a path.");
    // `category` is defined, but as an option that takes a value, not as a flag. It wasn't given
    // on this line either, so the mismatch is found from the definition without any value present.
    EXPECT_DEATH((void)pick.get_flag("category"), "Mismatch between definition and access of "
                                                  "`category`");
    // An identifier that no argument of `pick` has is treated like a wrong type. A misspelt name
    // in a read thus aborts instead of looking like an argument that was left out.
    EXPECT_DEATH((void)pick.get_string("nope"), "Mismatch between definition and access of `nope`");
}

TEST(GrammarDefinitions, NamesDeriveFromTheIdentifier) {
    // One identifier gives two names by different rules: the long option turns the underscore into
    // a hyphen, `dry-run`, while the placeholder keeps it and goes to upper case, `DRY_RUN`.
    const Arg option = Arg::option("dry_run");
    EXPECT_EQ(option.get_long(), "dry-run");
    EXPECT_EQ(option.get_value_name(), "DRY_RUN");
    EXPECT_FALSE(option.is_required());
    const Arg positional = Arg::positional("key");
    // Positionals are matched by place, so they have no long name, and the empty string stands for
    // that.
    EXPECT_EQ(positional.get_long(), "");
    EXPECT_EQ(positional.get_value_name(), "KEY");
    // Positionals are required unless told otherwise, the opposite of options. That is why `args`
    // and `names` in engine_root() call required(false).
    EXPECT_TRUE(positional.is_required());
    // value_name() replaces just the placeholder; the long name still comes from the identifier.
    const Arg renamed = Arg::option("data_type").short_name('t').value_name("TYPE");
    EXPECT_EQ(renamed.get_long(), "data-type");
    EXPECT_EQ(renamed.get_value_name(), "TYPE");
}

TEST(GrammarHelp, ShortAndLongScreens) {
    // A separate tree, because these screens need things that engine_root() doesn't have: a long
    // description, a required option, and listed values with descriptions of their own.
    const Command root =
        Command("app")
            .about("An app")
            .version("1.2.3")
            .arg(Arg::flag("verbose").short_name('v').global().help("Enable verbose output"))
            .subcommand(
                Command("add")
                    .about("Add one")
                    .long_about("Add one.\n\nWith more words.")
                    .arg(Arg::positional("name").help("Name"))
                    .arg(Arg::option("url").required().help("URL"))
                    .arg(Arg::option("transport")
                             .possible_values({{"streamable-http", "Modern"}, {"sse", "Legacy"}})
                             .default_value("streamable-http")
                             .help("Transport"))
                    .arg(Arg::option("limit").short_name('l').default_value("20").help("Limit"))
                    .arg(Arg::flag("force").short_name('f').help("Force")));
    // The path to the command holds the names below the root and not the root's own. An `app` in
    // front would be one name too many.
    const std::vector<std::string> add{"add"};
    // The short screen keeps each argument on one line. The help texts start two spaces after the
    // widest entry, here `--transport <TRANSPORT>`, and an option without a short name is indented
    // to line up with those that have one. A required option is written out in the usage line,
    // while the others are covered by [OPTIONS]. The descriptions of the listed values are left
    // out, and the help line points to the long screen because there is more to see.
    EXPECT_EQ(render_help(root, add, false),
              "Add one\n"
              "\n"
              "Usage: app add [OPTIONS] --url <URL> <NAME>\n"
              "\n"
              "Arguments:\n"
              "  <NAME>  Name\n"
              "\n"
              "Options:\n"
              "      --url <URL>              URL\n"
              "      --transport <TRANSPORT>  Transport [default: streamable-http] [possible "
              "values: streamable-http, sse]\n"
              "  -l, --limit <LIMIT>          Limit [default: 20]\n"
              "  -f, --force                  Force\n"
              "  -v, --verbose                Enable verbose output\n"
              "  -h, --help                   Print help (see more with '--help')\n");
    // The long screen uses long_about() in place of about() and puts each help text on a line of
    // its own. The default and the listed values become separate paragraphs, and the values now
    // carry their descriptions, padded to start in the same column. The order of the options is
    // the same as on the short screen: the command's own, then the global one, then help.
    EXPECT_EQ(render_help(root, add, true), "Add one.\n"
                                            "\n"
                                            "With more words.\n"
                                            "\n"
                                            "Usage: app add [OPTIONS] --url <URL> <NAME>\n"
                                            "\n"
                                            "Arguments:\n"
                                            "  <NAME>\n"
                                            "          Name\n"
                                            "\n"
                                            "Options:\n"
                                            "      --url <URL>\n"
                                            "          URL\n"
                                            "\n"
                                            "      --transport <TRANSPORT>\n"
                                            "          Transport\n"
                                            "\n"
                                            "          [default: streamable-http]\n"
                                            "\n"
                                            "          Possible values:\n"
                                            "          - streamable-http: Modern\n"
                                            "          - sse:             Legacy\n"
                                            "\n"
                                            "  -l, --limit <LIMIT>\n"
                                            "          Limit\n"
                                            "\n"
                                            "          [default: 20]\n"
                                            "\n"
                                            "  -f, --force\n"
                                            "          Force\n"
                                            "\n"
                                            "  -v, --verbose\n"
                                            "          Enable verbose output\n"
                                            "\n"
                                            "  -h, --help\n"
                                            "          Print help (see a summary with '-h')\n");
}

// Like exit_of(), but on the tree that build_cli() returns, so the tests below check the program's
// real tables.
ParseExit real_exit(const std::string& line) {
    // split() puts "app" first here too, yet the screens below say `tavrel`. The name in the
    // output comes from the definition of the root command, not from the first word of the command
    // line.
    const auto argv = split(line);
    ParseResult result = parse(build_cli(), argv);
    EXPECT_TRUE(std::holds_alternative<ParseExit>(result)) << line;
    return std::holds_alternative<ParseExit>(result) ? std::get<ParseExit>(result) : ParseExit{};
}

TEST(GrammarTree, TopLevelHelpListsTheCommandsInOrder) {
    const ParseExit exit = real_exit("-h");
    // Pins the whole screen, so adding, moving or rewording a top-level command means changing
    // this text as well. A new name longer than `format-pipeline`, the widest one, would also
    // shift the column of each description.
    EXPECT_EQ(exit.text,
              "Tavrel - AI-powered development tools\n"
              "\n"
              "Usage: tavrel [OPTIONS] [COMMAND]\n"
              "\n"
              "Commands:\n"
              "  init             Initialize a new .tavrel.toml configuration file\n"
              "  mcp              Start the MCP server (stdio mode for AI assistants)\n"
              "  config           Configuration management\n"
              "  context          Context (profile) management\n"
              "  issues           Get information about issues\n"
              "  mrs              Get information about merge requests / pull requests\n"
              "  test             Test provider connection\n"
              "  proxy            Interact with upstream MCP proxy servers\n"
              "  tools            Manage built-in tools (enable/disable). Interactive mode when "
              "run without subcommand\n"
              "  docs             Generate reference documentation from the live binary (the CLI "
              "surface; the tools reference is `tavrel tools docs`)\n"
              "  skills           Manage skills — procedural recipes installed alongside the tool "
              "bundle\n"
              "  agents           Inspect AI coding agents installed on this machine\n"
              "  onboard          First-run setup: detect your AI agent and install the right "
              "skills bundle\n"
              "  trace            Write to a skill's self-feedback session trace (ADR-015)\n"
              "  doctor           Run diagnostic checks for the local Tavrel setup\n"
              "  upgrade          Upgrade tavrel to the latest version\n"
              "  benchmark        Benchmark format pipeline on real open-source project data (JSON "
              "vs TOON)\n"
              "  format-pipeline  Format JSON from stdin through the TOON pipeline (pipe mode)\n"
              "  help             Print this message or the help of the given subcommand(s)\n"
              "\n"
              "Options:\n"
              "  -v, --verbose  Enable verbose output\n"
              "  -h, --help     Print help\n"
              "  -V, --version  Print version\n");
    // The root has nothing more to say in its long form, so the three ways of asking give one
    // screen. This is also why its help line reads just "Print help", without pointing to more.
    EXPECT_EQ(real_exit("--help").text, exit.text);
    EXPECT_EQ(real_exit("help").text, exit.text);
}

// The short screen names an address key; the long one (`help`, `--help`) every key, with each
// provider's address setting.
TEST(GrammarTree, HelpOfANestedCommand) {
    // Nested commands also list the root's global `--verbose`, but not `--version`, which belongs
    // to the root alone. The help line mentions `--help` because this command has a longer
    // description.
    EXPECT_EQ(real_exit("config set -h").text,
              "Set a configuration value\n"
              "\n"
              "Usage: tavrel config set [OPTIONS] <KEY> <VALUE>\n"
              "\n"
              "Arguments:\n"
              "  <KEY>    Config key (e.g., github.owner, github.base_url, gitlab.url, "
              "contexts.work.github.owner)\n"
              "  <VALUE>  Config value. Values beginning with '-' (such as negative numbers like "
              "`-1`) are not treated as options but passed on to the value's validation, which "
              "answers with a clear validation error\n"
              "\n"
              "Options:\n"
              "  -v, --verbose  Enable verbose output\n"
              "  -h, --help     Print help (see more with '--help')\n");
    // Asks through the help subcommand first, then compares the option form with it, so the two
    // routes can't drift apart.
    const std::string long_screen = real_exit("help config set").text;
    EXPECT_EQ(real_exit("config set --help").text, long_screen);
    // Compares the screen up to and including the usage line; the argument and option paragraphs
    // after it aren't pinned here. starts_with() yields a bare true or false, so the screen is
    // streamed to make a failure readable.
    EXPECT_TRUE(long_screen.starts_with(
        "Set a configuration value\n"
        "\n"
        "KEY is provider.field (in the active context's section), contexts.NAME.provider.field or "
        "proxy.section.field:\n"
        "\n"
        "- github: owner, repo, base_url (alias url)\n"
        "- gitlab: url, project_id (alias project)\n"
        "- clickup: list_id (alias list), team_id (alias team)\n"
        "- jira: url, project_key (alias project), email\n"
        "- slack: team_id (alias team), workspace, base_url (alias url), client_id, redirect_uri\n"
        "- proxy.routing: strategy, fallback_on_error\n"
        "- proxy.secrets: cache_ttl_secs\n"
        "- proxy.telemetry: enabled, endpoint, token_key, batch_size, batch_interval_secs, "
        "offline_queue_max\n"
        "\n"
        "Each provider's address, for a self-hosted or enterprise server: github.base_url, "
        "gitlab.url, jira.url, slack.base_url (GitHub's is its API root, such as "
        "https://ghe.example.com/api/v3; Slack's is its Web API root, ending in /api). ClickUp "
        "and Fireflies have no address setting: they are reached at their public services, "
        "ClickUp's elsewhere only when the environment variable TAVREL_CLICKUP_API_ROOT names its "
        "API root (a local stand-in, a gateway).\n"
        "\n"
        "Usage: tavrel config set [OPTIONS] <KEY> <VALUE>\n"))
        << long_screen;
}

TEST(GrammarTree, TopLevelEdgeCases) {
    const Command root = build_cli();
    EXPECT_EQ(parse_to_text(root, ""), "ok");
    EXPECT_EQ(parse_to_text(root, "-v"), "ok verbose");
    // `tools` may stand alone, because it has an interactive mode without a subcommand. `config`,
    // further down, may not.
    EXPECT_EQ(parse_to_text(root, "tools"), "ok | tools");
    // Compares two parses with each other instead of with fixed text. The check that the global
    // flag works on either side therefore still holds when `mcp` gains arguments or its defaults
    // change.
    EXPECT_EQ(parse_to_text(root, "mcp -v"), parse_to_text(root, "-v mcp"));
    EXPECT_EQ(parse_to_text(root, "-v -v"),
              "error: the argument '--verbose' cannot be used multiple times");
    EXPECT_EQ(parse_to_text(root, "mcp --version"), "error: unexpected argument '--version' found");
    EXPECT_EQ(parse_to_text(root, "nosuch"), "error: unrecognized subcommand 'nosuch'");
    const ParseExit version = real_exit("--version");
    // Takes the version from the build instead of writing it out, so a release doesn't break the
    // test. The conversion to std::string makes the concatenation work for whatever text type the
    // function returns.
    EXPECT_EQ(version.text, "tavrel " + std::string(build_version_text()) + "\n");
    EXPECT_EQ(version.status, 0);
    // In the real tree too, a command that needs a subcommand and gets nothing shows its help, on
    // standard error and with status 2.
    const ParseExit config = real_exit("config");
    EXPECT_EQ(config.kind, ParseExit::Kind::Help);
    EXPECT_TRUE(config.to_stderr);
    EXPECT_EQ(config.status, 2);
    EXPECT_EQ(config.text.substr(0, config.text.find('\n')), "Configuration management");
}

} // namespace
} // namespace grammar_test

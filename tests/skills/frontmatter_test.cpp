// Skill files: splitting off the frontmatter, the checks in their order, categories, and the
// YAML written back.
#include "skills/frontmatter.hpp"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace tavrel::skills {
namespace frontmatter_test {
namespace {

constexpr std::string_view k_minimal = "name: demo\n"
                                       "description: A demo\n"
                                       "category: code-review\n"
                                       "version: 3\n";

// The yaml must end in a newline or be empty; otherwise the closing delimiter would be glued to
// its last line and not be found.
std::string file_of(std::string_view yaml, std::string_view body = "# demo\n") {
    return "---\n" + std::string(yaml) + "---\n" + std::string(body);
}

// The error's debug form, or "<parsed>".
std::string outcome(std::string_view content, std::string_view dir = "demo") {
    // The directory is named in the errors and must equal the name key, so content tested with the
    // default has to say `name: demo`.
    auto r = parse_skill_md(dir, content);
    return r ? "<parsed>" : r.error().debug();
}

TEST(ParseSkillMd, SplitsFrontmatterAndBody) {
    // The first line that is exactly "---" closes the frontmatter, so the second one here belongs
    // to the body.
    auto plain = parse_skill_md("demo", file_of(k_minimal, "# demo\nbody\n---\nstill body\n"));
    ASSERT_TRUE(plain.has_value()) << plain.error().debug();
    EXPECT_EQ(plain->frontmatter.name, "demo");
    EXPECT_EQ(plain->frontmatter.category, Category::CodeReview);
    EXPECT_EQ(plain->frontmatter.version, 3u);
    EXPECT_EQ(plain->body, "# demo\nbody\n---\nstill body\n");

    auto bom = parse_skill_md("demo", "\xEF\xBB\xBF" + file_of(k_minimal));
    ASSERT_TRUE(bom.has_value());
    // The whole record is compared, so a leading byte order mark leaves no trace in the
    // frontmatter or in the body.
    EXPECT_EQ(*bom, *parse_skill_md("demo", file_of(k_minimal)));

    // Delimiter lines may end in CR LF. The carriage returns are dropped from the values, or the
    // name would not match "demo", but the body keeps its own.
    std::string crlf = "---\r\nname: demo\r\ndescription: A demo\r\ncategory: code-review\r\n"
                       "version: 3\r\n---\r\n# demo\r\nline\r\n";
    auto windows = parse_skill_md("demo", crlf);
    ASSERT_TRUE(windows.has_value()) << windows.error().debug();
    EXPECT_EQ(windows->body, "# demo\r\nline\r\n");

    // The closing delimiter may be the last thing in the file, with or without a newline; both
    // give an empty body rather than an error.
    for (const std::string& ending : {std::string("---"), std::string("---\n")}) {
        auto empty_body = parse_skill_md("demo", "---\n" + std::string(k_minimal) + ending);
        ASSERT_TRUE(empty_body.has_value());
        EXPECT_EQ(empty_body->body, "");
    }
}

TEST(ParseSkillMd, MissingFrontmatter) {
    const std::string missing = "MissingFrontmatter { skill: \"demo\" }";
    // A delimiter has to be a whole line of exactly three dashes, and the opening one must come
    // first, with at most a byte order mark before it. A leading blank line or space, a trailing
    // space, a fourth dash and YAML's own "..." all break that. A missing closing line gives the
    // same error as a missing opening one.
    for (const std::string& content :
         {std::string("\n") + file_of(k_minimal), " " + file_of(k_minimal),
          std::string("\xEF\xBB\xBF"), std::string("--"), std::string(""),
          "---\n" + std::string(k_minimal) + "--- \n", "---\n" + std::string(k_minimal) + " ---\n",
          "---\n" + std::string(k_minimal) + "----\n",
          "---\n" + std::string(k_minimal) + "...\n"}) {
        EXPECT_EQ(outcome(content), missing) << content;
    }
}

// With several faults in one file the order of the checks decides which is reported: a missing
// name comes before a version of the wrong type. The expected strings are full debug forms, so a
// change to the wording or to a field name shows up here as well.
TEST(ParseSkillMd, ChecksInOrder) {
    struct Case {
        const char* what;
        std::string yaml;
        std::string error;
    };
    // An empty frontmatter is a null document and so no mapping. A key whose value is null,
    // whether "~" or nothing at all, counts as missing rather than as wrongly typed. The version
    // must be a plain integer from 0 to 4294967295: 4294967296 is one too many, 1.0 is a float and
    // "1" in quotes is a string.
    const Case cases[] = {
        {"empty frontmatter", "",
         R"(InvalidFieldType { skill: "demo", field: "<root>", reason: "frontmatter must be a YAML mapping" })"},
        {"a sequence", "- a\n",
         R"(InvalidFieldType { skill: "demo", field: "<root>", reason: "frontmatter must be a YAML mapping" })"},
        {"name as a number", "name: 123\ndescription: d\ncategory: code-review\nversion: 1\n",
         R"(InvalidFieldType { skill: "demo", field: "name", reason: "expected a string" })"},
        {"name missing, version of the wrong type",
         "description: d\ncategory: code-review\nversion: x\n",
         R"(MissingRequiredField { skill: "demo", field: "name" })"},
        {"keys are case-sensitive",
         "Name: demo\ndescription: d\ncategory: code-review\nversion: 1\n",
         R"(MissingRequiredField { skill: "demo", field: "name" })"},
        {"null description", "name: demo\ndescription: ~\ncategory: code-review\nversion: 1\n",
         R"(MissingRequiredField { skill: "demo", field: "description" })"},
        {"version without a value", "name: demo\ndescription: d\ncategory: code-review\nversion:\n",
         R"(MissingRequiredField { skill: "demo", field: "version" })"},
        {"quoted version", "name: demo\ndescription: d\ncategory: code-review\nversion: \"1\"\n",
         R"(InvalidFieldType { skill: "demo", field: "version", reason: "expected a non-negative integer that fits in u32" })"},
        {"float version", "name: demo\ndescription: d\ncategory: code-review\nversion: 1.0\n",
         R"(InvalidFieldType { skill: "demo", field: "version", reason: "expected a non-negative integer that fits in u32" })"},
        {"negative version", "name: demo\ndescription: d\ncategory: code-review\nversion: -1\n",
         R"(InvalidFieldType { skill: "demo", field: "version", reason: "expected a non-negative integer that fits in u32" })"},
        {"version too large",
         "name: demo\ndescription: d\ncategory: code-review\nversion: 4294967296\n",
         R"(InvalidFieldType { skill: "demo", field: "version", reason: "expected a non-negative integer that fits in u32" })"},
        {"capitalised category", "name: demo\ndescription: d\ncategory: Code-Review\nversion: 1\n",
         R"(UnknownCategory { skill: "demo", category: "Code-Review" })"},
        {"name of another folder",
         "name: Demo\ndescription: d\ncategory: code-review\nversion: 1\n",
         R"(InvalidFieldType { skill: "demo", field: "name", reason: "must match the containing directory `demo`, got `Demo`" })"},
        // Keys are compared by the names they are kept under: a null key is "null", and an
        // escape's character is that character however it was written.
        {"two null keys", std::string(k_minimal) + "x: {~: 1, null: 2}\n",
         R"(InvalidYaml { skill: "demo", source: "duplicate entry with key \"null\" at line 5 column 11" })"},
        {"a null key and the text null", std::string(k_minimal) + "x: {null: 1, \"null\": 2}\n",
         R"(InvalidYaml { skill: "demo", source: "duplicate entry with key \"null\" at line 5 column 14" })"},
        {"a next line by two escapes",
         std::string(k_minimal) + "x:\n  \"\\N\": 1\n  \"\\u0085\": 2\n",
         "InvalidYaml { skill: \"demo\", source: \"duplicate entry with key \\\"\xC2\x85\\\" at "
         "line 7 column 3\" }"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(file_of(c.yaml)), c.error) << c.what;
}

TEST(ParseSkillMd, InvalidYaml) {
    // The "--- " line has a trailing space, so it does not close the frontmatter and YAML takes it
    // for a second document. "02-code-review" is refused here although parse_category accepts it:
    // a file must hold the bare id, and the 11 is that id's length. The last rows need a list of
    // strings for activation and tools, a string for compatibility and strings as keys.
    for (const std::string& yaml : {
             std::string(
                 "name: demo\nname: demo\ndescription: d\ncategory: code-review\nversion: 1\n"),
             std::string("a: b\n  c: d\n"),
             std::string("name: demo\n--- \nother: 1\n"),
             std::string(k_minimal).replace(std::string(k_minimal).find("code-review"), 11,
                                            "02-code-review"),
             std::string(k_minimal) + "activation: just one phrase\n",
             std::string(k_minimal) + "tools: [1, 2]\n",
             std::string(k_minimal) + "compatibility: [x]\n",
             std::string(k_minimal) + "12: twelve\n",
         }) {
        const std::string result = outcome(file_of(yaml));
        // Only the variant and the skill are compared; the reason is left open.
        EXPECT_TRUE(result.starts_with("InvalidYaml { skill: \"demo\""))
            << yaml << " -> " << result;
    }
}

TEST(ParseSkillMd, OptionalAndExtraKeys) {
    auto full = parse_skill_md(
        "demo", file_of(std::string(k_minimal) +
                        "zeta: [1, two, {k: v}]\ncompatibility: tavrel-tools >= 0.18\n"
                        "activation:\n  - do it\ntools:\nalpha: \"123\"\n"));
    ASSERT_TRUE(full.has_value()) << full.error().debug();
    EXPECT_EQ(full->frontmatter.compatibility, "tavrel-tools >= 0.18");
    EXPECT_EQ(full->frontmatter.activation, std::vector<std::string>{"do it"});
    EXPECT_TRUE(full->frontmatter.tools.empty()) << "a key without a value is an empty list";
    // Keys the record has no field for land in extra as JSON values, here zeta and alpha.
    ASSERT_EQ(full->frontmatter.extra.size(), 2u);
    // The quotes in the file keep 123 a string; without them it would be a number.
    EXPECT_EQ(full->frontmatter.extra.at("alpha"), codec::json::Value("123"));
    const std::string yaml = frontmatter_to_yaml(full->frontmatter);
    // Extra keys come after tools, in byte order, whatever their order in the file.
    EXPECT_LT(yaml.find("activation:"), yaml.find("alpha:"));
    EXPECT_LT(yaml.find("alpha:"), yaml.find("zeta:"));
    auto back = parse_skill_md("demo", file_of(yaml));
    ASSERT_TRUE(back.has_value()) << yaml << back.error().debug();
    // The record compares equal although its keys now stand in another order, so the order in the
    // file is not part of it.
    EXPECT_EQ(back->frontmatter, full->frontmatter);
}

// A YAML file is text: a frontmatter holding a byte that starts no UTF-8 sequence is no YAML,
// and would be written back as a file no reader takes.
TEST(ParseSkillMd, BytesThatAreNotUtf8AreInvalidYaml) {
    // Columns count characters, not bytes: in the second row the quote is at 14, "caf" at 15 to
    // 17, the two-byte character at 18 and the space at 19, so the bad byte is at 20. Overlong
    // forms, surrogates and values past U+10FFFF are reported at their first byte. The check
    // covers comments and keys as well as values.
    const std::pair<std::string, std::string> cases[] = {
        {"description: \xB1\n", "line 2 column 14"},
        {"description: \"caf\xC3\xA9 \x8A\"\n", "line 2 column 20"},
        {"description: cut \xC3\n", "line 2 column 18"},
        {"description: overlong \xC0\xAF\n", "line 2 column 23"},
        {"description: surrogate \xED\xA0\x80\n", "line 2 column 24"},
        {"description: beyond \xF4\x90\x80\x80\n", "line 2 column 21"},
        {"description: a demo # \xFF\n", "line 2 column 23"},
        {"k\xE9y: x\ndescription: a demo\n", "line 2 column 2"},
    };
    for (const auto& [line, where] : cases) {
        const std::string yaml = "name: demo\n" + line + "category: code-review\nversion: 3\n";
        EXPECT_EQ(outcome(file_of(yaml)),
                  "InvalidYaml { skill: \"demo\", source: \"invalid UTF-8 at " + where + "\" }")
            << ::testing::PrintToString(line);
    }
}

// What the file said comes back as it said it: an integer past 64 bits with its digits, a float
// with more digits than a double holds or beyond its range, a tag that says more than the type.
// What a tag of YAML's own says is the value's type, which is written as such.
TEST(FrontmatterToYaml, EveryValueComesBackAsItWasRead) {
    struct Case {
        const char* read;
        const char* written;
    };
    // Integers past 64 bits are written in decimal, without a plus sign or leading zeros: 0x
    // followed by twenty F digits is 2^80 - 1, or 1208925819614629174706175. The row "within" is
    // 2^64 - 1, the largest unsigned 64-bit value. Floats such as 1e400 and 1.50 keep their text,
    // while "+.5" is written as 0.5.
    const Case cases[] = {
        {"big: 123456789012345678901234567890", "big: 123456789012345678901234567890"},
        {"negative: -123456789012345678901234567890", "negative: -123456789012345678901234567890"},
        {"signed: +000123456789012345678901234567890", "signed: 123456789012345678901234567890"},
        {"hexadecimal: 0xFFFFFFFFFFFFFFFFFFFF", "hexadecimal: 1208925819614629174706175"},
        {"octal: 0o7777777777777777777777777", "octal: 37778931862957161709567"},
        {"within: 18446744073709551615", "within: 18446744073709551615"},
        {"pi: 3.14159265358979323846264338327950288", "pi: 3.14159265358979323846264338327950288"},
        {"huge: 1e400", "huge: 1e400"},
        {"tiny: -1.5E-400", "tiny: -1.5E-400"},
        {"written: 1.50", "written: 1.50"},
        {"half: +.5", "half: 0.5"},
        {"whole: !!float 5", "whole: 5.0"},
        {"binary: !!binary aGVsbG8=", "binary: !!binary aGVsbG8="},
        {"lines: !!binary |\n  aGVs\n  bG8=", "lines: !!binary \"aGVs\\nbG8=\\n\""},
        {"stamp: !!timestamp 2001-12-14", "stamp: !!timestamp \"2001-12-14\""},
        {"set: !!set {a, b}", "set: !!set\n  a: null\n  b: null"},
        {"own: !secret x", "own: !secret x"},
        {"number: !count 5", "number: !count 5"},
        {"verbatim: !<tag:example.com,2000:app/x> y",
         "verbatim: !<tag:example.com,2000:app/x> \"y\""},
        {"items: [!!binary aGk=, plain, !t []]", "items:\n  - !!binary aGk=\n  - plain\n  - !t []"},
        {"deep: {a: [!t {x: 1}]}", "deep:\n  a:\n    - !t\n      x: 1"},
        {"text: !!str 12", "text: \"12\""},
        {"map: !!map {x: 1}", "map:\n  x: 1"},
    };
    for (const Case& c : cases) {
        auto read = parse_skill_md("demo", file_of(std::string(k_minimal) + c.read + "\n"));
        ASSERT_TRUE(read.has_value()) << c.read << ": " << read.error().debug();
        const std::string yaml = frontmatter_to_yaml(read->frontmatter);
        // A tag that only states the type is replaced by a form that shows it: `!!str 12` becomes
        // "12" in quotes, `!!float 5` becomes 5.0 and `!!map` disappears. Tags such as !!binary,
        // !!timestamp and !!set stay, because the bare value would read back as plain text or as
        // an ordinary mapping. The expected text is the whole frontmatter, so a stray extra key
        // would fail too.
        EXPECT_EQ(yaml, std::string(k_minimal) + c.written + "\n") << c.read;
        auto back = parse_skill_md("demo", file_of(yaml));
        ASSERT_TRUE(back.has_value()) << yaml << back.error().debug();
        EXPECT_EQ(back->frontmatter, read->frontmatter) << yaml;
        EXPECT_EQ(frontmatter_to_yaml(back->frontmatter), yaml) << "the same text every time";
        // Another reader sees the tag the file gave.
        const YAML::Node was = YAML::Load(std::string(c.read)).begin()->second;
        // Looks only at cases where a tag directly follows a key in the expected text. Dropped
        // tags have nothing to compare, and tags on list items are not looked up here.
        if (std::string_view(c.written).find(": !") != std::string_view::npos) {
            // The key is taken from the case's own line, then looked up in the written file.
            EXPECT_EQ(YAML::Load(yaml)[YAML::Load(c.read).begin()->first.Scalar()].Tag(), was.Tag())
                << yaml;
        }
    }

    // Tags on the record's own values, and on the mapping itself.
    auto tagged = parse_skill_md(
        "demo", file_of("!skill\nname: demo\ndescription: !!binary QSBkZW1v\n"
                        "category: !c code-review\nversion: !v 3\nactivation: [!p go]\n"));
    ASSERT_TRUE(tagged.has_value()) << tagged.error().debug();
    // Tags on the known keys and on the root mapping are kept beside the values: the category is
    // still recognised and the version still read as a number, and each tag is written back in its
    // place.
    EXPECT_EQ(frontmatter_to_yaml(tagged->frontmatter),
              "!skill\nname: demo\ndescription: !!binary QSBkZW1v\ncategory: !c code-review\n"
              "version: !v 3\nactivation:\n  - !p go\n");
}

// What would be read as some other value, or lose its tag on the way back, is refused.
TEST(ParseSkillMd, WhatCannotComeBackAsItWasReadIsRefused) {
    // A type tag must fit its text under YAML's core rules, by which `yes` is no boolean. The
    // position is that of the tagged node, so after "n: " it is column 4. The last two rows hold
    // an empty list and a null, which the writer leaves out, so their tags would have nowhere to
    // go.
    const std::pair<const char*, const char*> cases[] = {
        {"n: !!int abc", "`abc` is not a !!int at line 5 column 4"},
        {"n: !!int 1.5", "`1.5` is not a !!int at line 5 column 4"},
        {"n: !!float abc", "`abc` is not a !!float at line 5 column 4"},
        {"n: !!bool yes", "`yes` is not a !!bool at line 5 column 4"},
        {"n: !!null x", "`x` is not a !!null at line 5 column 4"},
        {"? !!binary aGk=\n: x",
         "invalid type: a key tagged tag:yaml.org,2002:binary, expected a string key at line 5 "
         "column 3"},
        {"activation: !t []", "the tag !t at /activation is on a value left out"},
        {"compatibility: !t ~", "the tag !t at /compatibility is on a value left out"},
    };
    for (const auto& [line, refusal] : cases) {
        EXPECT_EQ(outcome(file_of(std::string(k_minimal) + line + "\n")),
                  "InvalidYaml { skill: \"demo\", source: \"" + std::string(refusal) + "\" }")
            << line;
    }
}

TEST(ParseCategory, PrefixesAndCase) {
    // Leading digits and hyphens are stripped in any mix, so "2code-review" and "-code-review"
    // pass as well as "02-code-review". What remains must equal an id exactly: case is not folded
    // and spaces are not trimmed at either end.
    EXPECT_EQ(parse_category("code-review"), Category::CodeReview);
    EXPECT_EQ(parse_category("02-code-review"), Category::CodeReview);
    EXPECT_EQ(parse_category("2code-review"), Category::CodeReview);
    EXPECT_EQ(parse_category("-code-review"), Category::CodeReview);
    EXPECT_EQ(parse_category("00-self-bootstrap"), Category::SelfBootstrap);
    EXPECT_EQ(parse_category("Code-Review"), std::nullopt);
    EXPECT_EQ(parse_category(" code-review"), std::nullopt);
    EXPECT_EQ(parse_category("02-code-review "), std::nullopt);
    // Ties the two directions together: an id must not itself start with a digit or hyphen, or it
    // could not be parsed back.
    for (Category c : k_categories)
        EXPECT_EQ(parse_category(category_id(c)), c);
}

TEST(FrontmatterToYaml, MinimalIsFourKeys) {
    Frontmatter f;
    f.name = "demo";
    f.description = "A demo";
    f.category = Category::Messenger;
    f.version = 7;
    // Compatibility, activation, tools and extra were left empty, and none of them gets a line;
    // the four required keys come in a fixed order.
    EXPECT_EQ(frontmatter_to_yaml(f), "name: demo\ndescription: A demo\ncategory: messenger\n"
                                      "version: 7\n");
}

TEST(FrontmatterToYaml, TextsThatLookLikeOtherTypesReadBackAsTexts) {
    Frontmatter f;
    f.name = "demo";
    f.category = Category::CodeReview;
    f.version = 1;
    // Written without quotes, many of these would come back as something else: 123 as a number,
    // "~" as null, "- item" as a list, "a: b" as a mapping, "#x" as a comment, and " lead" without
    // its space.
    const std::string tricky[] = {"123",
                                  "true",
                                  "null",
                                  "~",
                                  "",
                                  "1.5e3",
                                  "- item",
                                  "a: b",
                                  "#x",
                                  " lead",
                                  "trail ",
                                  "it's",
                                  "\"q\"",
                                  "line\nnext",
                                  "tab\tx",
                                  ".inf",
                                  "0x1F",
                                  "yes",
                                  "\xE2\x80\x94 dash",
                                  "back\\slash",
                                  "{a}",
                                  "[b]",
                                  "@at"};
    for (const auto& text : tricky) {
        f.description = text;
        f.compatibility = text;
        // The text also goes into a list, followed by an ordinary item, so quoting is tried in a
        // sequence too and a badly ended text would swallow its neighbour.
        f.activation = {text, "plain"};
        const std::string yaml = frontmatter_to_yaml(f);
        auto back = parse_skill_md("demo", file_of(yaml));
        ASSERT_TRUE(back.has_value()) << text << "\n" << yaml << back.error().debug();
        EXPECT_EQ(back->frontmatter, f) << yaml;
        EXPECT_EQ(frontmatter_to_yaml(back->frontmatter), yaml) << "the same text every time";
        // Another YAML reader sees the same strings.
        const YAML::Node node = YAML::Load(yaml);
        // Writer and parser could agree on a wrong form and still pass the checks above; yaml-cpp
        // reads the value independently.
        EXPECT_EQ(node["description"].as<std::string>(), text);
    }
}

// The written form of a text, and that another YAML reader (one of YAML 1.1, which types more
// plain scalars than the core schema) reads it back as the same string.
struct WrittenForm {
    std::string text;
    // The exact text expected after "description: ", with any quotes and escapes included.
    std::string written;
};

// Quotes go on whatever YAML 1.1 would type: 1:20 is a base-60 number there, worth 80, 017 is
// octal, and yes, on and y are booleans in its type rules. The shape is enough, so 2001-13-99 is
// quoted although there is no such day. Texts that merely start like a number or date, such as
// "12:30 meeting" and 2001-12, stay plain. The control characters U+0081 and U+009F and the
// noncharacters U+FFFE and U+FFFF are escaped, but a no-break space is written as it is.
const WrittenForm k_written_forms[] = {
    {"plain words", "plain words"},
    {"2001-12-14", "\"2001-12-14\""},
    {"2001-12-14t21:59:43.10-05:00", "\"2001-12-14t21:59:43.10-05:00\""},
    {"2001-12-14 21:59:43.10 -5", "\"2001-12-14 21:59:43.10 -5\""},
    {"1:20", "\"1:20\""},
    {"60:00", "\"60:00\""},
    {"190:20:30.15", "\"190:20:30.15\""},
    {"1_000", "\"1_000\""},
    {"0b101", "\"0b101\""},
    {"0o17", "\"0o17\""},
    {"017", "\"017\""},
    {"+12", "\"+12\""},
    {"1.2.3", "\"1.2.3\""},
    {"yes", "\"yes\""},
    {"No", "\"No\""},
    {"on", "\"on\""},
    {"OFF", "\"OFF\""},
    {"y", "\"y\""},
    {"=", "\"=\""},
    {"<<", "\"<<\""},
    {"Null", "\"Null\""},
    {"-.INF", "\"-.INF\""},
    {"2001-13-99", "\"2001-13-99\""},
    {"v1.2", "v1.2"},
    {"12:30 meeting", "12:30 meeting"},
    {"2001-12", "2001-12"},
    {"a\xC2\x81"
     "b",
     "\"a\\x81b\""},
    {"c\xC2\x9F", "\"c\\x9F\""},
    {"d\xEF\xBF\xBE", "\"d\\uFFFE\""},
    {"e\xEF\xBF\xBF", "\"e\\uFFFF\""},
    {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
};

std::string description_line(std::string_view yaml) {
    const std::size_t start = yaml.find("description: ");
    if (start == std::string_view::npos)
        return "<none>";
    // 13 is the length of "description: ". The result stops at the first newline, so it suits only
    // values written on one line; with no newline left, substr takes the rest.
    const std::size_t from = start + 13;
    return std::string(yaml.substr(from, yaml.find('\n', from) - from));
}

TEST(FrontmatterToYaml, TextsAreWrittenSoThatEveryYamlReaderReadsTexts) {
    Frontmatter f;
    f.name = "demo";
    f.category = Category::CodeReview;
    f.version = 1;
    for (const auto& [text, written] : k_written_forms) {
        f.description = text;
        const std::string yaml = frontmatter_to_yaml(f);
        // Checks the chosen form itself and not just the round trip: needless quotes would read
        // back just as well, but fail here.
        EXPECT_EQ(description_line(yaml), written) << text;
        auto back = parse_skill_md("demo", file_of(yaml));
        ASSERT_TRUE(back.has_value()) << yaml << back.error().debug();
        EXPECT_EQ(back->frontmatter.description, text) << yaml;
    }
}

// A Python reader of YAML 1.1, where one is at hand: each description must come back a string,
// equal to what was written.
TEST(FrontmatterToYaml, AYaml11ReaderReadsTheWrittenTextsBackAsTheSameStrings) {
    std::string python;
    // A candidate counts only if it can import the yaml module, since a bare python3 would fail
    // later in the script. Without one the test is skipped, not failed.
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        const std::string probe = std::string(candidate) + " -c 'import yaml' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            python = candidate;
            break;
        }
    }
    if (python.empty())
        GTEST_SKIP() << "no python3 with its yaml module";
    // mkdtemp fills in the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/frontmatter-yaml11-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    Frontmatter f;
    f.name = "demo";
    f.category = Category::CodeReview;
    f.version = 1;
    std::size_t index = 0;
    for (const auto& [text, written] : k_written_forms) {
        f.description = text;
        // Each text gets a numbered pair of files, 0.yaml and 0.txt, then 1.yaml and 1.txt. After
        // the loop index holds the number of pairs, which the script is given as its range.
        const std::string base = dir + "/" + std::to_string(index++);
        std::FILE* yaml = std::fopen((base + ".yaml").c_str(), "wb");
        // The expected text is stored as raw bytes beside the YAML, so it needs no quoting on a
        // command line or in the script.
        std::FILE* expected = std::fopen((base + ".txt").c_str(), "wb");
        ASSERT_TRUE(yaml && expected);
        const std::string written_yaml = frontmatter_to_yaml(f);
        std::fwrite(written_yaml.data(), 1, written_yaml.size(), yaml);
        std::fwrite(text.data(), 1, text.size(), expected);
        std::fclose(yaml);
        std::fclose(expected);
    }
    // safe_load turns a plain scalar that YAML 1.1 types into a date, number or boolean, so the
    // script tests for str before it compares. An exception is kept as the result and counts as a
    // mismatch. It gathers all mismatches before it exits with 1, so one run shows them all.
    const std::string script = "import sys, yaml\n"
                               "bad = []\n"
                               "for i in range(int(sys.argv[2])):\n"
                               "    base = sys.argv[1] + '/' + str(i)\n"
                               "    want = open(base + '.txt', 'rb').read().decode('utf-8')\n"
                               "    try:\n"
                               "        got = yaml.safe_load(open(base + '.yaml', "
                               "'rb').read().decode('utf-8'))['description']\n"
                               "    except Exception as e:\n"
                               "        got = e\n"
                               "    if not isinstance(got, str) or got != want:\n"
                               "        bad.append('%r -> %r' % (want, got))\n"
                               "print('\\n'.join(bad))\n"
                               "sys.exit(1 if bad else 0)\n";
    {
        std::FILE* file = std::fopen((dir + "/check.py").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(script.data(), 1, script.size(), file);
        std::fclose(file);
    }
    // Standard error goes into the same file, so a Python traceback also ends up in the failure
    // message.
    const std::string command = python + " " + dir + "/check.py " + dir + " " +
                                std::to_string(index) + " > " + dir + "/out.txt 2>&1";
    const int status = std::system(command.c_str());
    std::string out;
    if (std::FILE* file = std::fopen((dir + "/out.txt").c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            out.append(buffer, n);
        std::fclose(file);
    }
    // The output is already held in memory, so the directory can go before the expectation that
    // prints it.
    std::system(("rm -rf " + dir).c_str());
    EXPECT_EQ(status, 0) << out;
}

TEST(ParseSkillMd, HostileFrontmattersAreRefusedPromptly) {
    // Aliases of aliases: nine levels of nine are 387 million nodes to walk, in 390 bytes.
    std::string laughs = std::string(k_minimal) + "l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
    // Each round adds a line such as `l1: &l1 [*l0, *l0, ...]` with nine aliases, so each level
    // stands for nine times the one below. Nine leaves in l0 and eight further levels give 9^9, or
    // 387,420,489, leaves in l8.
    for (int level = 1; level <= 8; ++level) {
        const std::string below = "*l" + std::to_string(level - 1);
        laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
        for (int i = 0; i < 9; ++i)
            laughs += (i == 0 ? "" : ", ") + below;
        laughs += "]\n";
    }
    struct Case {
        const char* what;
        std::string yaml;
        // Part of the error message, which shows that the intended bound stopped the input and not
        // some other fault.
        const char* refusal;
    };
    // Each sized input passes one limit clearly: 100 brackets against 64 levels, and 70,000
    // characters against 65,536 bytes. The self-naming alias needs a check of its own, because
    // expanding `&a [*a, *a]` would have no end however short the text is.
    const Case cases[] = {
        // The library answers an empty document for ever after a stray flow entry.
        {"a flow entry after a sequence", "- a\n,\n", "more than one document"},
        {"a flow entry after a document marker", std::string(k_minimal) + "--- ,\n",
         "more than one document"},
        {"a flow entry alone", ",\n", "more than one document"},
        {"aliases of aliases", laughs, "nodes once aliases are expanded"},
        {"an alias inside what it names", std::string(k_minimal) + "x: &a [*a, *a]\n",
         "an alias inside the node it names"},
        {"deep nesting",
         std::string(k_minimal) + "x: " + std::string(100, '[') + std::string(100, ']') + "\n",
         "nesting deeper than 64 levels"},
        {"a very long frontmatter",
         std::string(k_minimal) + "x: \"" + std::string(70'000, 'a') + "\"\n",
         "frontmatter is larger than 65536 bytes"},
    };
    // The child answers through its exit code: 0 for the expected refusal, 1 for a successful
    // parse or another error. One still running after 20 seconds is ended by the alarm signal,
    // which is not an exit with code 0, so the case fails instead of hanging the whole run.
    for (const auto& c : cases) {
        // In a child of its own, with an alarm: before the bounds these ran (and grew) without end.
        EXPECT_EXIT(
            {
                ::alarm(20);
                auto parsed = parse_skill_md("demo", file_of(c.yaml));
                const bool refused = !parsed && parsed.error().debug().starts_with("InvalidYaml") &&
                                     parsed.error().message().find(c.refusal) != std::string::npos;
                std::_Exit(refused ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.what;
    }
    // Aliases within the bound are read as the copies they stand for.
    auto shared =
        parse_skill_md("demo", file_of(std::string(k_minimal) + "base: &b [x, y]\ncopy: *b\n"));
    ASSERT_TRUE(shared.has_value()) << shared.error().debug();
    EXPECT_EQ(shared->frontmatter.extra.at("copy"), shared->frontmatter.extra.at("base"));
}

TEST(ParseSkillMd, EscapesOfNextLineAndNoBreakSpaceReadAsThoseCharacters) {
    auto parsed =
        parse_skill_md("demo", file_of(std::string(k_minimal) +
                                       "compatibility: \"a\\Nb\\_c \\x85 \\u00A0 \xC3\xA9\\N\"\n"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().debug();
    EXPECT_EQ(parsed->frontmatter.compatibility, "a\xC2\x85"
                                                 "b\xC2\xA0"
                                                 "c \xC2\x85 \xC2\xA0 \xC3\xA9\xC2\x85");
}

// Frontmatters of texts built from the pieces that YAML treats specially, in random order, and
// of values of every kind made of them.
class RandomFrontmatters {
  public:
    // A fixed seed gives the generator the same sequence of numbers on each run.
    explicit RandomFrontmatters(unsigned seed) : m_random(seed) {}

    std::string text() {
        static const std::string pieces[] = {
            "\xC2\x85",
            "\xE2\x80\xA8",
            "\xE2\x80\xA9",
            "\xEF\xBB\xBF",
            "\xC2\xA0",
            "\x01",
            "\x1F",
            "\x7F",
            "\t",
            "\n",
            "\r\n",
            "\r",
            "\0",
            " ",
            "  ",
            ":",
            ": ",
            "#",
            " #",
            "'",
            "\"",
            "\\",
            "-",
            "- ",
            "? ",
            "[",
            "]",
            "{",
            "}",
            ",",
            "&",
            "*",
            "!",
            "|",
            ">",
            "%",
            "@",
            "`",
            "---",
            "...",
            "~",
            "null",
            "true",
            "no",
            "1",
            "-2",
            "0x1F",
            "1e3",
            ".5",
            ".inf",
            "\xC3\xA9",
            "\xF0\x9F\x98\x80",
            "word",
            "<<",
            "=",
        };
        std::string out;
        // Joins up to five pieces with nothing between them, so new combinations arise where they
        // meet: "-" beside "---", a lone carriage return before a newline, or a quote inside a
        // word. Zero pieces give an empty text.
        for (std::size_t n = m_random() % 6; n > 0; --n)
            out += pieces[m_random() % std::size(pieces)];
        return out;
    }

    codec::json::Value value(int depth) {
        // Lists and objects are cases 6 and 7, which can be drawn only below depth 3. From there
        // on just the six scalar cases remain, so the recursion ends. Text has two of these cases
        // and so comes up twice as often as any other scalar.
        switch (m_random() % (depth < 3 ? 8 : 6)) {
        case 0:
            return nullptr;
        case 1:
            return m_random() % 2 == 0;
        case 2:
            // The generator yields 0 to 2^32 - 1, so the shift gives integers from -2^31 to 2^31 -
            // 1, negative about half the time.
            return static_cast<long long>(m_random()) - (1LL << 31);
        case 3:
            // Dividing by 7 mostly gives fractions without a short decimal form, so the writer
            // must put out enough digits to restore the same double.
            return static_cast<double>(m_random()) / 7.0;
        case 4:
        case 5:
            return text();
        case 6: {
            codec::json::Array items;
            for (std::size_t n = m_random() % 4; n > 0; --n)
                items.push_back(value(depth + 1));
            return items;
        }
        default: {
            codec::json::Object members;
            for (std::size_t n = m_random() % 4; n > 0; --n)
                members.set(text(), value(depth + 1));
            return members;
        }
        }
    }

    Frontmatter next() {
        // These are the record's own keys. An extra entry under one of them could stand in the
        // mapping a second time, and a repeated key is refused on reading.
        static const std::set<std::string> known = {
            "name", "description", "category", "version", "compatibility", "activation", "tools"};
        Frontmatter f;
        f.name = text();
        f.description = text();
        f.category = k_categories[m_random() % std::size(k_categories)];
        f.version = static_cast<std::uint32_t>(m_random());
        if (m_random() % 2 == 0)
            f.compatibility = text();
        for (std::size_t n = m_random() % 3; n > 0; --n)
            f.activation.push_back(text());
        for (std::size_t n = m_random() % 3; n > 0; --n)
            f.tools.push_back(text());
        for (std::size_t n = m_random() % 3; n > 0; --n) {
            std::string key = text();
            // A clashing key is dropped, not drawn again, and a repeated one replaces the earlier
            // entry, so a record may have fewer extras than were drawn.
            if (!known.contains(key))
                f.extra.insert_or_assign(std::move(key), value(0));
        }
        return f;
    }

  private:
    std::mt19937 m_random;
};

// Every frontmatter written reads back equal, and writes the same text again.
TEST(FrontmatterToYaml, AnyFrontmatterReadsBackEqual) {
    RandomFrontmatters random(20240607);
    for (int round = 0; round < 2000; ++round) {
        const Frontmatter f = random.next();
        const std::string yaml = frontmatter_to_yaml(f);
        // The random name is passed as the directory too, because the parser refuses a name that
        // differs from it.
        auto back = parse_skill_md(f.name, file_of(yaml));
        ASSERT_TRUE(back.has_value()) << yaml << "\n" << back.error().debug();
        // ASSERT ends the test at the first bad record, so one fault does not print up to 2000
        // frontmatters.
        ASSERT_EQ(back->frontmatter, f) << yaml;
        ASSERT_EQ(frontmatter_to_yaml(back->frontmatter), yaml);
    }
}

// The same in the compact form, which a frontmatter gets when its readable form would be too
// long: here with thousands of copies of one part, which the compact form writes once, beside
// many random values.
TEST(FrontmatterToYaml, AnyFrontmatterReadsBackEqualInItsCompactForm) {
    RandomFrontmatters random(20240608);
    const codec::json::Value copy = codec::json::Array{codec::json::Array{1, 2, 3}};
    for (int round = 0; round < 40; ++round) {
        Frontmatter f = random.next();
        // These come on top of the extras next() drew. The pieces can also form a key such as
        // "~1", and insert_or_assign then replaces that entry.
        for (int i = 0; i < 30; ++i)
            f.extra.insert_or_assign("~" + std::to_string(i), random.value(0));
        f.extra.insert_or_assign("~copies", codec::json::Array(3000, copy));
        const std::string yaml = frontmatter_to_yaml(f);
        // 65,536 bytes is the most the reader takes for a frontmatter, so a longer text could not
        // be read back at all.
        ASSERT_LE(yaml.size(), 65536U);
        auto back = parse_skill_md(f.name, file_of(yaml));
        ASSERT_TRUE(back.has_value()) << yaml.substr(0, 4000) << "\n" << back.error().debug();
        ASSERT_EQ(back->frontmatter, f) << yaml.substr(0, 4000);
        ASSERT_EQ(frontmatter_to_yaml(back->frontmatter), yaml);
    }
}

// Whatever the reader takes, the writer writes so that the reader takes it again and reads it
// equal: aliases that stand for far more than their own text, keys longer than an implicit key
// may be, collections deep in flow style, texts whose escapes or quotes are shorter than the
// writer's first choice. The readable form is kept where it fits, the compact one is used where
// it does not.
TEST(FrontmatterToYaml, WhatTheReaderTakesIsWrittenSoThatItReadsBackEqual) {
    // Joins the given number of copies of piece, with between standing only between two copies, so
    // zero copies give an empty text.
    auto repeat = [](std::string_view piece, std::size_t times, std::string_view between = "") {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) {
            out += i == 0 ? "" : between;
            out += piece;
        }
        return out;
    };
    // Levels of nine aliases of the level below: few bytes, tens of thousands of nodes.
    auto laughs = [&](std::string_view leaves, int levels) {
        // The first level holds the leaves and each further one nine aliases of the level before.
        // Nine leaves and five levels make 9^5, or 59,049, leaves in the last level; a single leaf
        // makes 9^4, or 6,561.
        std::string out = "l0: &l0 [" + std::string(leaves) + "]\n";
        for (int level = 1; level < levels; ++level) {
            const std::string below = "*l" + std::to_string(level - 1);
            out += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [" +
                   repeat(below, 9, ", ") + "]\n";
        }
        return out;
    };
    // YAML limits an implicit key, one written as `key: value`, to 1024 characters. A longer key
    // needs the explicit form with "? " and ": ", in block and in flow style alike. The cases
    // below go around that edge with 1000, 1024 and 1025 characters, and with escapes that make
    // the written key longer than the text it stands for.
    const std::string long_key(2000, 'k');
    struct Case {
        const char* what;
        std::string yaml;
    };
    // The inputs fit the 65,536 bytes only in the form they have. Copied out, 15,000 aliases of an
    // eight-letter text take 120,000 characters. 20,000 `\0` escapes take 40,000 bytes but would
    // take 80,000 as `\x00`, 60,000 raw tabs would double as `\t`, and 40,000 double quotes would
    // double if each were escaped. The 60 brackets stay under the 64-level limit, but indenting
    // 20,000 items that deep would cost far more than the limit.
    const Case cases[] = {
        {"aliases of aliases", laughs(repeat("abcdefgh", 9, ", "), 5)},
        {"a null key beside an empty one", "x: {~: 1, '': 2}\n"},
        {"aliases of every kind of value",
         laughs("1, -2, 1.5, true, null, '', \"s p\", [], {}, \"a,b\", {~: x}", 4)},
        {"keys that start like a document marker", "\"... *\": 1\n\"--- x\": 2\n"},
        {"a long key", "? " + long_key + "\n: v\n"},
        {"a key of 1,025 characters", "? " + std::string(1025, 'k') + "\n: v\n"},
        {"keys about as long as an implicit key may be, some with escapes",
         "? " + std::string(1024, 'k') + "\n: 1\n? " + std::string(1000, 'k') + "\n: 2\n? \"" +
             repeat("\\t", 500) + "\"\n: 3\n? \"" + repeat("\\\"", 400) + "\"\n: 4\n"},
        {"a long key below", "x:\n  ? " + long_key + "\n  : [1, 2]\n"},
        {"a long key in flow style", "x: {? " + long_key + " : v}\n"},
        {"a long key by alias",
         "a: &k " + long_key + "\nm: [" + repeat("{*k : 1}", 40, ", ") + "]\n"},
        {"a long key after aliases", laughs("abcdefgh", 5) + "? " + long_key + "\n: v\n"},
        {"deep flow collections",
         "x: " + std::string(60, '[') + repeat("1", 20000, ",") + std::string(60, ']') + "\n"},
        {"a short alias of a longer text",
         "a: &a abcdefgh\ny: [" + repeat("*a", 15000, ",") + "]\n"},
        {"short escapes", "x: \"" + repeat("\\0", 20000) + "\"\n"},
        {"next-line escapes", "x: \"" + repeat("\\N", 20000) + "\"\n"},
        {"tabs in quotes", "x: \"" + repeat("\t", 60000) + "\"\n"},
        {"double quotes in single quotes", "x: '" + repeat("\"", 40000) + "'\n"},
        {"empty lines of a literal block", "x: |+\n a\n" + repeat("\n", 40000) + " b\n"},
        {"plain texts of a block list that flow style quotes", "x:\n" + repeat("- a,b\n", 10000)},
        {"texts of many lines beside aliases",
         laughs("abcdefgh", 5) + "t: \"  lead\\n\\n\\t tab\\n   \\n end  \\n\\n\\n\"\n" +
             "u: \"no end\\n\\nx\"\nv: \"\\n\\nfirst lines empty\"\n"},
    };
    for (const Case& c : cases) {
        // Adds the label to any failure in this round, which the checks below rely on, as they
        // print no YAML.
        SCOPED_TRACE(c.what);
        auto read = parse_skill_md("demo", file_of(std::string(k_minimal) + c.yaml));
        // A case the reader refuses would prove nothing about the writer, so the input has to pass
        // first.
        ASSERT_TRUE(read.has_value()) << "the reader takes it: " << read.error().message();
        const std::string yaml = frontmatter_to_yaml(read->frontmatter);
        auto back = parse_skill_md("demo", file_of(yaml));
        // Prints the size rather than the text, which may run to tens of thousands of bytes; a
        // size above 65,536 already explains a refusal.
        ASSERT_TRUE(back.has_value()) << yaml.size() << " bytes: " << back.error().message();
        EXPECT_EQ(back->frontmatter, read->frontmatter);
        EXPECT_EQ(frontmatter_to_yaml(back->frontmatter), yaml) << "the same text every time";
    }
}

} // namespace
} // namespace frontmatter_test
} // namespace tavrel::skills

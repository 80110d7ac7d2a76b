// The search view: blocks around matching lines, the match budget, literal fallback, and the
// limits that stop a pathological pattern.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// pcre2.h needs the code unit width before it is included; 8 makes the plain names such as
// pcre2_compile and PCRE2_SPTR work on byte strings, which is what std::string patterns are.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "providers/job_log/job_log.hpp"

namespace tavrel::providers::job_log {
namespace search_test {
namespace {

// Folds both outcomes into one string so that a table row needs a single comparison: a failed
// search shows up in the diff as "error: ..." instead of an empty result being dereferenced.
std::string search_text(const std::string& log, std::string_view pattern, std::uint64_t context,
                        std::uint64_t max_matches) {
    auto out = search_view(log, pattern, context, max_matches);
    return out ? *out : "error: " + out.error().to_string();
}

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto pos = text.find(needle); pos != text.npos; pos = text.find(needle, pos + 1))
        ++count;
    return count;
}

TEST(SearchView, BlocksAroundEachMatchingLine) {
    struct Case {
        const char* name;
        std::string log;
        std::string pattern;
        std::uint64_t context;
        std::uint64_t max_matches;
        // The whole output, compared exactly: blocks are joined by a newline and the last one ends
        // without one.
        std::string expected;
    };
    const Case cases[] = {
        {"context lines carry three blanks and the separating blank", "ok\nfail\nok\n", "fail", 1,
         20, "--- Match at line 2 ---\n    1: ok\n>>> 2: fail\n    3: ok"},
        {"overlapping windows repeat their lines", "a\nerr1\nerr2\nb\n", "err", 1, 20,
         "--- Match at line 2 ---\n    1: a\n>>> 2: err1\n    3: err2\n"
         "--- Match at line 3 ---\n    2: err1\n>>> 3: err2\n    4: b"},
        {"no match", "a\nb\n", "zzz", 5, 20, ""},
        {"an invalid expression is searched as literal text", "f(x\nfx\n", "f(", 0, 20,
         "--- Match at line 1 ---\n>>> 1: f(x"},
        {"a lone bracket is literal too", "[\na\n", "[", 0, 20,
         "--- Match at line 1 ---\n>>> 1: ["},
        {"a doubled quantifier is literal, not possessive", "gcc build\ng++ build\n", "g++", 0, 20,
         "--- Match at line 2 ---\n>>> 2: g++ build"},
        {"look-around is literal text", "error x\n(?<=error) x\n", "(?<=error) x", 0, 20,
         "--- Match at line 2 ---\n>>> 2: (?<=error) x"},
        {"a back-reference is literal text", "aa\n(a)\\1\n", "(a)\\1", 0, 20,
         "--- Match at line 2 ---\n>>> 2: (a)\\1"},
        {"lazy quantifiers and escaped pluses stay expressions", "a+++b\nab\n", "a\\++?b", 0, 20,
         "--- Match at line 1 ---\n>>> 1: a+++b"},
        {"the empty pattern matches every line", "a\nb\n", "", 0, 20,
         "--- Match at line 1 ---\n>>> 1: a\n--- Match at line 2 ---\n>>> 2: b"},
        {"case-sensitive unless the pattern says otherwise", "Timeout\ntimeout\n", "timeout", 0, 20,
         "--- Match at line 2 ---\n>>> 2: timeout"},
        {"an inline flag switches case off", "Timeout\n", "(?i)TIMEOUT", 0, 20,
         "--- Match at line 1 ---\n>>> 1: Timeout"},
        {"classes are Unicode-aware", "\xc3\xa9t\xc3\xa9\n", "^\\w+$", 0, 20,
         "--- Match at line 1 ---\n>>> 1: \xc3\xa9t\xc3\xa9"},
        {"lines are shown unchanged", "  connect timeout  \n", "timeout", 0, 20,
         "--- Match at line 1 ---\n>>> 1:   connect timeout  "},
        {"max_matches 0 still gives the first block", "x1\nx2\n", "x", 0, 0,
         "--- Match at line 1 ---\n>>> 1: x1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search_text(c.log, c.pattern, c.context, c.max_matches), c.expected) << c.name;
}

TEST(SearchView, TheBudgetCountsOutputLinesInWholeBlocks) {
    std::string log;
    for (int i = 1; i <= 40; ++i)
        log += (i % 10 == 0 ? "hit " : "line ") + std::to_string(i) + "\n";
    std::string two = search_text(log, "hit", 0, 2);
    EXPECT_EQ(two,
              "--- Match at line 10 ---\n>>> 10: hit 10\n--- Match at line 20 ---\n>>> 20: hit 20");

    std::string many;
    for (int i = 1; i <= 1000; ++i)
        many += (i > 20 && i % 3 == 0 ? "error " : "ok ") + std::to_string(i) + "\n";
    std::string twenty = search_text(many, "error", 5, 20);
    EXPECT_EQ(count_of(twenty, "--- Match at line"), 20u);
    // A whole block is its heading, five lines before, the match and five after: 12 lines, twenty
    // times over.
    EXPECT_EQ(split_lines(twenty).size(), 20u * 12u);

    // A block cut short by the log's start counts for less than a whole one, so one more gets in.
    std::string near_start = "hit 1\nx\nx\nhit 4\nx\nx\nx\nx\n";
    EXPECT_EQ(count_of(search_text(near_start, "hit", 2, 1), "--- Match at line"), 2u);
}

TEST(SearchView, AHugeContextDoesNotOverflow) {
    // In 64-bit unsigned arithmetic 2 + UINT64_MAX wraps round to 1, so a window end found by
    // plain addition would fall before the match. The block must instead stop at the first and
    // last lines of the log.
    EXPECT_EQ(search_text("a\nhit\nb\n", "hit", UINT64_MAX, 1),
              "--- Match at line 2 ---\n    1: a\n>>> 2: hit\n    3: b");
}

TEST(SearchView, APathologicalPatternEndsWithAClearError) {
    // Nested repetition against a line that almost matches backtracks exponentially.
    std::string line(40, 'a');
    // The forty letters can be cut into runs in 2^39 ways, and the final '!' makes `$` fail after
    // each of them, so without a limit the match would not end in any useful time.
    line += '!';
    auto out = search_view(line, "^(a+)+$", 0, 20);
    ASSERT_FALSE(out);
    // Giving up must be an error: an empty result would tell the caller that the line does not
    // match, which was never established.
    EXPECT_TRUE(out.error().is(core::CoreError::Kind::InvalidData));
    EXPECT_NE(out.error().message().find("Search pattern is too costly to match"),
              std::string::npos)
        << out.error().message();
    EXPECT_NE(out.error().message().find("at line 1"), std::string::npos);
}

TEST(SearchView, TheTimeBudgetStopsASearch) {
    const std::string lines = "a\nb\nc\n";
    SearchLimits limits;
    // A budget of zero is spent at once, so the test needs neither a slow pattern nor a real wait.
    // "zzz" matches nothing here, so without the limit the call would succeed with empty text.
    limits.time_budget = std::chrono::milliseconds(0);
    auto out = search_view(lines, "zzz", 0, 20, limits);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(),
              "Search pattern took too long to match (stopped at line 1); use a simpler pattern");
}

TEST(RenderJobLog, ASearchFailureIsTheCallsError) {
    std::string log(40, 'a');
    log += "!\n";
    // The same costly pattern, this time through the function that renders the whole log: the
    // failure has to come out as the call's own error, not as text inside a successful view.
    auto out = render_job_log("7", log, {core::JobLogOptions::Search{"^(a+)+$", 0, 20}});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(core::CoreError::Kind::InvalidData));
}

// What PCRE2 itself accepts, with the options searches compile with.
bool pcre2_accepts(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The length is passed explicitly, so the pattern is not read as a zero-terminated string. A
    // null result means that PCRE2 refused it; the error code and offset are required by the call
    // but not used here.
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    // Freeing null does nothing, so a refused pattern needs no branch of its own.
    pcre2_code_free(code);
    return code != nullptr;
}

TEST(SearchSyntax, EscapesAreOneItemWhateverFollowsThem) {
    // The flag is true where the pattern goes beyond the search syntax. In "\x{6e}+" the braces
    // belong to the escape, so the plus is a first quantifier; taking them for a quantifier would
    // make it look possessive. Likewise "\c++" is the control escape "\c+" followed by one plus,
    // whereas "\d++" really is possessive.
    const std::pair<std::string, bool> cases[] = {
        {"\\p{Ll}+", false},   {"\\x{6e}+eedle", false},
        {"\\P{Lu}*?", false},  {"[\\p{Ll}\\d]+", false},
        {"\\pL+", false},      {"\\o{101}+", false},
        {"\\N{U+41}+", false}, {"\\c++", false},
        {"\\d++", true},       {"g++", true},
        {"\\p{Ll}++", true},   {"(?=x)", true},
    };
    for (const auto& [pattern, beyond] : cases) {
        // Checks the table itself: a pattern that PCRE2 refuses is searched literally anyway, so
        // it would prove nothing about the scanner.
        EXPECT_TRUE(pcre2_accepts(pattern)) << pattern;
        EXPECT_EQ(beyond_search_syntax(pattern), beyond) << pattern;
    }
}

// Patterns made of what searches accept, and the same with one construct they do not accept
// put in: PCRE2 must take every one of them, and the scanner must tell the two kinds apart.
TEST(SearchSyntax, GeneratedPatternsAreToldApartAsPcre2ParsesThem) {
    // Includes items whose own characters could mislead a scanner: "[^]x]" has a closing bracket
    // as a member, "\+" is an escaped plus, and "(?:ab)" and "(?i:q)" open like look-around but
    // are accepted.
    const std::vector<std::string> items = {
        "a",        "b",         "7",       ".",       "\\d",       "\\w",     "\\s",
        "\\.",      "\\+",       "\\p{Ll}", "\\P{Lu}", "\\pN",      "\\x{6e}", "\\x41",
        "\\o{101}", "\\N{U+42}", "[a-z]",   "[^]x]",   "[\\p{L}_]", "(?:ab)",  "(a|b)",
        "(?i:q)",   "^",         "$",       "\\b",     "\\cA",      "{",
    };
    // The empty entry stands twice, so two picks in eleven leave an item bare. Possessive forms
    // are left out, since they belong to the refused constructs.
    const std::vector<std::string> quantifiers = {"",      "",   "*",  "+",  "?",    "{2}",
                                                  "{1,3}", "*?", "+?", "??", "{2,}?"};
    const std::vector<std::string> beyond = {"(?=a)", "(?!a)",   "(?<=a)",  "(?<!a)",    "(?>a)",
                                             "(?R)",  "(*FAIL)", "\\Qx\\E", "a*+",       "b++",
                                             "c?+",   "\\K",     "(a)\\1",  "(a)\\g{1}", "(?|a)"};
    // The fixed seed gives the same 3000 patterns on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20261215);
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    for (int round = 0; round < 3000; ++round) {
        // Kept as separate parts, each with its quantifier attached, so that the insertion further
        // down falls between whole items and cannot split an escape or a class.
        std::vector<std::string> parts;
        const int length = std::uniform_int_distribution<int>(1, 6)(random);
        for (int i = 0; i < length; ++i) {
            const std::string item = pick(items);
            // A brace that opens no quantifier is a literal and takes none.
            parts.push_back(item == "{" || item == "^" || item == "$" || item == "\\b"
                                ? item
                                : item + pick(quantifiers));
        }
        std::string accepted;
        for (const auto& part : parts)
            accepted += part;
        // This asserts rather than expects because a refusal here means the generator built a bad
        // pattern, and the scanner's answer on it would say nothing.
        ASSERT_TRUE(pcre2_accepts(accepted)) << accepted;
        EXPECT_FALSE(beyond_search_syntax(accepted)) << accepted;

        // The upper bound is inclusive, so the construct can also land after the last part.
        const auto at = std::uniform_int_distribution<std::size_t>(0, parts.size())(random);
        parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), pick(beyond));
        std::string refused;
        for (const auto& part : parts)
            refused += part;
        ASSERT_TRUE(pcre2_accepts(refused)) << refused;
        EXPECT_TRUE(beyond_search_syntax(refused)) << refused;
    }
}

} // namespace
} // namespace search_test
} // namespace tavrel::providers::job_log

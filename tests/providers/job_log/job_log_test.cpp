// Escape removal, line splitting, the error-line scan and the smart, paginated and full views.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/utf8.hpp"
#include "providers/job_log/job_log.hpp"

namespace tavrel::providers::job_log {
namespace job_log_test {
namespace {

using Lines = std::vector<std::string_view>;

// "prefix1\nprefix2\n..." for lines first..last (1-based).
std::string numbered(std::string_view prefix, int first, int last) {
    std::string out;
    for (int i = first; i <= last; ++i)
        out += std::string(prefix) + std::to_string(i) + "\n";
    return out;
}

TEST(StripAnsiCodes, DropsEachEscapeUpToItsFirstLetter) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"\x1b[1;31merror: x\x1b[0m", "error: x"},
        {"ok\x1b[12", "ok"},
        {"a\x1b(Bb", "ab"},
        // An OSC title loses only its first letters: the sequence ends at the first letter.
        {"\x1b]0;title", "itle"},
        {"\x1b[2K\x1b[1Gdone", "done"},
        // An unterminated sequence runs on across line ends.
        {"one\x1b[3\n4\ntwo", "onewo"},
        {"gr\xc3\xbc\xc3\x9f \x1b[32m\xe2\x9c\x93\x1b[0m", "gr\xc3\xbc\xc3\x9f \xe2\x9c\x93"},
        {"\x1b[\xc3\xbc"
         "1mx",
         "x"},
        {"", ""},
        {"\x1b", ""},
        {"plain text", "plain text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_ansi_codes(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(SplitLines, EndsLinesAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
    struct Case {
        std::string input;
        Lines expected;
    };
    const Case cases[] = {
        {"a\r\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"", {}},
        {"\n", {""}},
        {"x", {"x"}},
        {"x\n", {"x"}},
        {"a\r", {"a\r"}},
        {"a\r\r\nb", {"a\r", "b"}},
        {"\r\n\r\n", {"", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_lines(c.input), c.expected) << testing::PrintToString(c.input);
        // The views also walk back from the end, and count without walking: the same lines.
        const LogLines lines(c.input);
        EXPECT_EQ(lines.count(), c.expected.size()) << testing::PrintToString(c.input);
        Lines backward;
        if (!c.input.empty())
            for (std::size_t at = lines.last();; at = lines.before(at)) {
                backward.insert(backward.begin(), lines.at(at).text);
                if (at == 0)
                    break;
            }
        EXPECT_EQ(backward, c.expected) << testing::PrintToString(c.input);
        EXPECT_EQ(lines.after(0, c.expected.size()), c.input.size());
    }
}

// A long log's list of lines is made once at its size: its feeds are counted first, eight bytes
// at a time in tallies of some two thousand bytes, so lines of every length across those edges
// and an end that is no whole word are each counted once.
TEST(SplitLines, ALongLogsListIsMadeAtItsSize) {
    for (const std::size_t every : {1u, 2u, 7u, 8u, 9u, 255u, 2039u, 2040u, 2041u, 5000u}) {
        for (const std::size_t size : {2039u, 2040u, 2047u, 20'000u, 100'003u}) {
            std::string log(size, 'x');
            Lines expected;
            std::size_t start = 0;
            for (std::size_t at = every - 1; at < size; at += every) {
                log[at] = '\n';
                expected.emplace_back(log.data() + start, at - start);
                start = at + 1;
            }
            if (start < size)
                expected.emplace_back(log.data() + start, size - start);
            const auto lines = split_lines(log);
            EXPECT_EQ(lines, expected) << every << " " << size;
            EXPECT_GE(lines.capacity(), lines.size());
            EXPECT_LE(lines.capacity(), lines.size() + 1) << every << " " << size;
        }
    }
}

TEST(FindErrorLines, MarkersAreCaseSensitiveSubstrings) {
    struct Case {
        std::string line;
        bool marker;
    };
    const Case cases[] = {
        {"error[E0308]: mismatched types", true},
        {"error: boom", true},
        {"Build FAILED", true},
        {"Error: nope", true},
        {"thread 'main' panicked at x", true},
        {"FATAL crash", true},
        {"AssertionError: 1 != 2", true},
        {"TypeError: x is undefined", true},
        {"Cannot find module", true},
        {"sh: foo: command not found", true},
        {"Process completed with exit code 1", true},
        {"ERROR: shouting", false},
        {"tests failed", false},
        {"Panic", false},
        {"Not found", false},
        {"an error occurred", false},
    };
    for (const auto& c : cases) {
        // Eleven plain lines below the one tested, so a hit shows its window and a miss the tail.
        std::string log = c.line + "\n" + numbered("plain ", 1, 11);
        auto found = find_error_lines(log, 30);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->starts_with(c.line), c.marker) << c.line;
    }
}

TEST(FindErrorLines, CollectsTrimmedDistinctWindowsAroundMarkers) {
    struct Case {
        const char* name;
        std::string log;
        std::uint64_t limit;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"marker on the first line", "error: x\nb\nc\nd\ne\n", 30, "error: x\nb\nc"},
        {"window of two either side, trimmed, blanks left out",
         "a\nb\n  c  \n\nerror: x\n\t f\ng\nh\n", 30, "c\nerror: x\nf\ng"},
        {"escapes go before the marker test and the trim", "x\n\x1b[31mBuild FAILED\x1b[0m\ny\n",
         30, "x\nBuild FAILED\ny"},
        {"an identical line is collected once",
         "error: same\n" + numbered("l", 1, 10) + "error: same\n", 30,
         "error: same\nl1\nl2\nl9\nl10"},
        {"Unicode white space is trimmed",
         "\xc2\xa0"
         "error: nbsp\xe3\x80\x80\n",
         30, "error: nbsp"},
        {"no marker: the last ten non-blank lines, trimmed", numbered(" line ", 1, 15) + "\n \n",
         30,
         "line 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12\nline 13\nline 14\nline 15"},
        {"every line blank", "\n  \n\t\n", 30, std::nullopt},
        {"empty log", "", 30, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_error_lines(c.log, c.limit), c.expected) << c.name;
}

TEST(FindErrorLines, TheLimitIsCheckedAfterEachWholeWindow) {
    // One marker far from both ends: its whole window comes back although the limit is 3.
    std::string lone = numbered("a", 1, 20) + "error: mid\n" + numbered("b", 1, 20);
    EXPECT_EQ(find_error_lines(lone, 3), "a19\na20\nerror: mid\nb1\nb2");

    // A marker on every line: the first window gives three texts, each later one a new line.
    auto every = find_error_lines(numbered("error: ", 1, 60), 20);
    ASSERT_TRUE(every);
    EXPECT_EQ(*every, find_error_lines(numbered("error: ", 1, 20), 1000));

    // Markers on lines 2, 7, ..., 32: windows of 4, then 5 texts each; 29 before the last window.
    std::string spaced;
    for (int i = 1; i <= 50; ++i)
        spaced += (i % 5 == 2 ? "error: " : "line ") + std::to_string(i) + "\n";
    auto digest = find_error_lines(spaced, 30);
    ASSERT_TRUE(digest);
    EXPECT_EQ(split_lines(*digest).size(), 34u);
    EXPECT_TRUE(digest->ends_with("line 34"));
}

// A fetched log is scanned as it came: each line it shows is cleaned on its own, which gives what
// cleaning the whole log first gave, ill-formed bytes, escapes and carriage returns included.
TEST(FindErrorLines, ALogAsItCameGivesWhatTheLogCleanedWholeGives) {
    const char* const pieces[] = {"error: x", "ok",   "\n",   "\n",       "\r",           " ",
                                  "\x1b[31m", "\x1b", "\xff", "\xe2\x82", "\xe2\x82\xac", "\xc3",
                                  "FAILED",   "m"};
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string log;
        for (int i = static_cast<int>(random() % 40); i > 0; --i)
            log += pieces[random() % std::size(pieces)];
        const std::uint64_t limit = random() % 6;
        EXPECT_EQ(find_error_lines(log, limit), find_error_lines(codec::utf8::lossy(log), limit))
            << testing::PrintToString(log);
    }
}

TEST(FindErrorLines, StripsEachRawLineOnItsOwn) {
    // The sequence opened on the first line never closes there: it takes the rest of that line
    // only, so the marker on the next line is still seen.
    EXPECT_EQ(find_error_lines("start\x1b[31\nerror: next\n", 30), "start\nerror: next");
}

TEST(SmartView, ErrorLinesElseTheLastTwentyLinesAsTheyAre) {
    std::string ten = "1\n2\n 3 \n4\nerror: boom\n\n7\n8\n9\n10\n";
    EXPECT_EQ(smart_view(ten), "3\n4\nerror: boom\n7");

    std::string plain = numbered("line ", 1, 30);
    EXPECT_EQ(smart_view(plain), *find_error_lines(plain, 30));

    std::string blank;
    for (int i = 0; i < 25; ++i)
        blank += i % 2 ? "  \n" : "\n";
    EXPECT_EQ(smart_view(blank), "  \n\n  \n\n  \n\n  \n\n  \n\n  \n\n  \n\n  \n\n  \n\n  \n");
    EXPECT_EQ(smart_view(""), "");
}

TEST(PaginatedView, LinesFromTheOffsetUpToTheLimit) {
    std::string log = numbered("l", 1, 12);
    struct Case {
        std::uint64_t offset;
        std::uint64_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {10, 5, "l11\nl12"}, {12, 5, ""},      {500, 5, ""},
        {0, 0, ""},          {0, 2, "l1\nl2"}, {11, UINT64_MAX, "l12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paginated_view(log, c.offset, c.limit), c.expected) << c.offset << "/" << c.limit;
}

TEST(FullView, TheFirstLinesUpToTheCap) {
    const std::string lines = "a\nb\nc\nd\ne\n";
    EXPECT_EQ(full_view(lines, 1000), "a\nb\nc\nd\ne");
    EXPECT_EQ(full_view(lines, 2), "a\nb");
    EXPECT_EQ(full_view(lines, 0), "");
}

TEST(RenderJobLog, CleansSplitsAndReportsEveryMode) {
    using O = core::JobLogOptions;
    std::string log =
        "\x1b[36mstep 1\x1b[0m\r\nstep 2\r\n\x1b[31merror: broke\x1b[0m\r\nstep 4\r\n";
    // Where the content's lines are the log's in a row, the offset of its first line goes with
    // it, so that an answer cut short can say where to read on.
    struct Case {
        core::JobLogOptions options;
        std::string mode;
        std::string content;
        std::optional<std::uint64_t> first_line;
    };
    const Case cases[] = {
        {{O::Smart{}}, "smart", "step 1\nstep 2\nerror: broke\nstep 4", std::nullopt},
        {{O::Search{"step", 0, 20}},
         "search",
         "--- Match at line 1 ---\n>>> 1: step 1\n--- Match at line 2 ---\n>>> 2: step 2\n"
         "--- Match at line 4 ---\n>>> 4: step 4",
         std::nullopt},
        {{O::Paginated{1, 2}}, "paginated", "step 2\nerror: broke", 1},
        {{O::Full{}}, "full", "step 1\nstep 2\nerror: broke\nstep 4", 0},
    };
    for (const auto& c : cases) {
        auto out = render_job_log("4217", log, c.options);
        ASSERT_TRUE(out) << c.mode;
        EXPECT_EQ(out->job_id, "4217");
        EXPECT_EQ(out->mode, c.mode);
        EXPECT_EQ(out->content, c.content) << c.mode;
        EXPECT_EQ(out->total_lines, 4u);
        EXPECT_EQ(out->first_line, c.first_line) << c.mode;
        EXPECT_EQ(out->note, std::nullopt) << c.mode;
    }
}

// The full view holds the first lines only: when that leaves lines out, the answer says so and
// how to read them, since the end of a failing job's log is where its error is.
TEST(RenderJobLog, AFullViewThatLeavesTheEndOutSaysSo) {
    using O = core::JobLogOptions;
    const std::string log = "a\nb\nc\nerror: at the end\n";
    const std::pair<std::uint64_t, std::optional<std::string>> cases[] = {
        {4, std::nullopt},
        {3, "Lines 1-3 of 4 shown: the full view holds at most 3 lines; use `offset` and `limit` "
            "to read the rest."},
    };
    for (const auto& [cap, note] : cases) {
        auto out = render_job_log("1", log, {O::Full{cap}});
        ASSERT_TRUE(out);
        EXPECT_EQ(out->note, note) << cap;
        EXPECT_FALSE(out->head_dropped);
    }
}

// The log is read as fetched: bytes that are no UTF-8 become U+FFFD in the lines a view returns,
// whichever view it is, and escapes go with them.
TEST(RenderJobLog, LinesAreCleanedAsTheViewsReturnThem) {
    using O = core::JobLogOptions;
    const std::string log = "ok\nbad \xff byte\n\x1b[31merror: \xc3\x28\x1b[0m\n";
    const std::string bad = "bad \xef\xbf\xbd byte";
    const std::string error = "error: \xef\xbf\xbd(";
    struct Case {
        core::JobLogOptions options;
        std::string content;
    };
    const Case cases[] = {
        {{O::Smart{}}, "ok\n" + bad + "\n" + error},
        {{O::Search{"byte|error", 0, 20}},
         "--- Match at line 2 ---\n>>> 2: " + bad + "\n--- Match at line 3 ---\n>>> 3: " + error},
        {{O::Paginated{1, 1}}, bad},
        {{O::Full{}}, "ok\n" + bad + "\n" + error},
    };
    for (const auto& c : cases) {
        auto out = render_job_log("1", log, c.options);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->content, c.content) << out->mode;
        EXPECT_EQ(out->total_lines, 3u);
    }
}

TEST(RenderJobLog, AnEmptyLogIsNoErrorInAnyMode) {
    using O = core::JobLogOptions;
    const core::JobLogOptions modes[] = {
        {O::Smart{}}, {O::Search{"x", 5, 20}}, {O::Paginated{0, 200}}, {O::Full{}}};
    for (const auto& options : modes) {
        auto out = render_job_log("1", "", options);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->content, "");
        EXPECT_EQ(out->total_lines, 0u);
    }
}

} // namespace
} // namespace job_log_test
} // namespace tavrel::providers::job_log

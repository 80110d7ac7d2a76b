// Windows command lines split into arguments: quoting, backslashes and the program's path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/winargs.hpp"

namespace tavrel::cli {
namespace winargs_test {
namespace {

using Args = std::vector<std::string>;

TEST(WindowsCommandLine, Split) {
    struct Case {
        const char* line;
        Args expected;
    };
    // Backslashes are special only in front of a quote: an even run halves and the quote opens or
    // closes, an odd run halves and the quote is literal. So a\\\"b gives a\"b, while a\\\\"b c"
    // gives a\\b c as one argument. A doubled quote inside quotes yields one quote and stays
    // inside, which is why a"b"" c d ends as the single argument ab" c d.
    const std::vector<Case> cases{
        {R"(tavrel)", {"tavrel"}},
        {R"()", {""}},
        {R"(tavrel mcp -v)", {"tavrel", "mcp", "-v"}},
        {"tavrel \t config  list\t", {"tavrel", "config", "list"}},
        {R"(tavrel "abc" d e)", {"tavrel", "abc", "d", "e"}},
        {R"(tavrel a\\\b d"e f"g h)", {"tavrel", R"(a\\\b)", "de fg", "h"}},
        {R"(tavrel a\\\"b c d)", {"tavrel", R"(a\"b)", "c", "d"}},
        {R"(tavrel a\\\\"b c" d e)", {"tavrel", R"(a\\b c)", "d", "e"}},
        {R"(tavrel a"b"" c d)", {"tavrel", R"(ab" c d)"}},
        {R"(tavrel "" x)", {"tavrel", "", "x"}},
        {R"(tavrel "unterminated arg)", {"tavrel", "unterminated arg"}},
        {R"(tavrel C:\path\ "C:\dir\\")", {"tavrel", R"(C:\path\)", R"(C:\dir\)"}},
        {R"(tavrel config set k "{\"a\": 1}")", {"tavrel", "config", "set", "k", R"({"a": 1})"}},
        // The program's path takes no escapes and may hold blanks inside quotes.
        {R"("C:\Program Files\tavrel\tavrel.exe" --version)",
         {R"(C:\Program Files\tavrel\tavrel.exe)", "--version"}},
        {R"(C:\tools\tavrel.exe\" x)", {R"(C:\tools\tavrel.exe\")", "x"}},
        // UTF-8 passes through untouched.
        {"tavrel context use \"caf\xc3\xa9 \xe2\x80\x94 x\"",
         {"tavrel", "context", "use", "caf\xc3\xa9 \xe2\x80\x94 x"}},
    };
    // An empty line still gives one argument, the empty program path, so the result is not an
    // empty list there.
    for (const auto& c : cases)
        EXPECT_EQ(split_windows_command_line(c.line), c.expected) << c.line;
}

} // namespace
} // namespace winargs_test
} // namespace tavrel::cli

// Splitting a Windows command line into arguments by the rules Windows programs use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrel::cli {

// The arguments of a raw command line (UTF-8), the program's path first:
// - blanks and tabs separate arguments; double quotes group, and may sit inside an argument;
// - 2n backslashes before a double quote give n backslashes and the quote groups, 2n+1 give n
//   backslashes and a literal quote; backslashes before anything else are literal;
// - inside a quoted part, two double quotes give one literal quote;
// - the program's path takes no escapes: quoted, it runs to the next quote; else to a blank.
// Only ASCII bytes steer the split, so UTF-8 text passes through unchanged.
[[nodiscard]] std::vector<std::string> split_windows_command_line(std::string_view line);

} // namespace tavrel::cli

// Windows command-line splitting.
#include "cli/winargs.hpp"

namespace tavrel::cli {
namespace {

// Splits a raw command line in one forward pass over a shared index: the program's path is taken
// first under its own rules, then a loop builds the other arguments byte by byte. Blanks divide
// arguments only outside quotes.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();

    // The program's path: a path may hold backslashes and cannot hold quotes, so neither is an
    // escape here.
    std::string program;
    if (i < n && line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"')
            program.push_back(line[i++]);
        // Steps over the closing quote, if there is one; text touching it starts the next
        // argument, so "a"b gives a, then b.
        if (i < n)
            ++i;
    } else {
        while (i < n && !is_blank(line[i]))
            program.push_back(line[i++]);
    }
    // Added even when empty, so the result has at least one element.
    args.push_back(std::move(program));

    for (;;) {
        while (i < n && is_blank(line[i]))
            ++i;
        // Tested after the blanks, so trailing ones add no empty argument.
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = line[i];
            if (is_blank(c) && !quoted)
                break;
            if (c == '\\') {
                std::size_t backslashes = 0;
                while (i < n && line[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                // The whole run is counted first, as its meaning hangs on the next byte: three
                // before a quote give one backslash and a literal quote.
                if (i < n && line[i] == '"') {
                    arg.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                    // An even count leaves the quote for the next turn, where it groups.
                } else {
                    arg.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // The quoted state stays on here, so "a""b" gives a"b.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        // An argument written as "" is kept as an empty string; an unclosed quote runs to the
        // line's end.
        args.push_back(std::move(arg));
    }
    return args;
}

} // namespace tavrel::cli

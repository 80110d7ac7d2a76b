// The tavrel program.
#include "cli/entry.hpp"

#ifndef _WIN32
#include <csignal>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // A closed pipe then fails the write (which the command reports) instead of killing the
    // process without a word.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return tavrel::cli::cli_main(tavrel::cli::process_arguments(argc, argv));
}

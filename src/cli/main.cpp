// The tavrel program.
#include "cli/context_providers.hpp"
#include "cli/entry.hpp"
#include "cli/github_provider.hpp"

#ifndef _WIN32
#include <csignal>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // A closed pipe then fails the write (which the command reports) instead of killing the
    // process without a word.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The provider clients this program is built with; test builds register their own instead.
    tavrel::cli::register_github_factory(tavrel::cli::provider_factories());
    return tavrel::cli::cli_main(tavrel::cli::process_arguments(argc, argv));
}

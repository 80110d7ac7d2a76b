// The tavrel program.
#include "cli/entry.hpp"
#include "contexts/contexts.hpp"
#include "providers/clients.hpp"

#ifndef _WIN32
#include <csignal>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // A closed pipe then fails the write (which the command reports) instead of killing the
    // process without a word.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The provider clients this program is built with, one per row of the provider table; test
    // builds register their own instead.
    auto& factories = tavrel::contexts::provider_factories();
#define TAVREL_PROVIDER(kind, word, Section, factory) factories.add(&tavrel::factory);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    return tavrel::cli::cli_main(tavrel::cli::process_arguments(argc, argv));
}

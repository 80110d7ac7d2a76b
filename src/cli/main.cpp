// The tavrel program.
#include "cli/entry.hpp"
#include "contexts/contexts.hpp"
#include "providers/clickup/client.hpp"
#include "providers/github/client.hpp"
#include "providers/gitlab/client.hpp"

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
    auto& factories = tavrel::contexts::provider_factories();
    factories.add(&tavrel::providers::github::make_provider);
    factories.add(&tavrel::providers::gitlab::make_provider);
    factories.add(&tavrel::providers::clickup::make_provider);
    return tavrel::cli::cli_main(tavrel::cli::process_arguments(argc, argv));
}

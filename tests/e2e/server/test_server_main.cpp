// tavrel-test-server: the tavrel program with scripted GitHub and Slack providers registered, for
// the end-to-end tests that drive it as an agent would.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "cli/entry.hpp"
#include "e2e/server/test_providers.hpp"

#ifndef _WIN32
#include <csignal>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // As the real program: a closed pipe fails the write instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::optional<std::filesystem::path> call_log;
    if (const char* path = std::getenv(tavrel::e2e::k_call_log_variable); path && *path)
        call_log = std::filesystem::path(path);
    tavrel::e2e::register_test_providers(std::move(call_log));
    return tavrel::cli::cli_main(tavrel::cli::process_arguments(argc, argv));
}

// tavrel-test-server: the tavrel program with scripted GitHub and Slack providers registered, for
// the end-to-end tests that drive it as an agent would; the real Fireflies client on a loopback
// endpoint when TAVREL_TEST_FIREFLIES_ENDPOINT names one.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/entry.hpp"
#include "contexts/contexts.hpp"
#include "e2e/server/test_providers.hpp"
#include "providers/fireflies/client.hpp"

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
    // The real Fireflies client on a loopback endpoint: the program's own has the service's
    // public address built in, which no test may reach. (Not a name ending in _URL: the server
    // would take that for an upstream MCP server.)
    if (const char* endpoint = std::getenv("TAVREL_TEST_FIREFLIES_ENDPOINT");
        endpoint && *endpoint) {
        tavrel::contexts::provider_factories().set(
            tavrel::contexts::ProviderKind::Fireflies,
            [url = std::string(endpoint)](const tavrel::contexts::ProviderSetup& setup) {
                tavrel::contexts::BuiltProvider built;
                built.meeting_notes =
                    std::make_shared<tavrel::providers::fireflies::FirefliesClient>(
                        setup.secret, tavrel::providers::fireflies::FirefliesSettings{url});
                return built;
            });
    }
    return tavrel::cli::cli_main(tavrel::cli::process_arguments(argc, argv));
}

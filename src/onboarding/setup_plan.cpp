// From the plan to the configuration record and its document.
#include "onboarding/setup_plan.hpp"

#include "codec/toml.hpp"

#include "onboarding/errors.hpp"
#include "platform/unicode.hpp"

namespace tavrel::onboarding {

// Turns the gathered plan into a configuration record, and that record into the text to write or
// the list of credential keys it refers to. Both outputs start from the same record, so the
// context name chosen here is also the one that appears inside the keys. The plan's tokens are
// never copied into the record, which keeps secrets out of the document.
config::Config config_from_plan(const SetupPlan& plan) {
    config::Config c;
    // With no provider section no context is made, and a context name the plan carries is dropped
    // with it.
    if (plan.has_provider())
        c.contexts.emplace(plan.context_name.value_or("default"), plan.sections);
    if (plan.proxy_server)
        c.proxy_mcp_servers.push_back(*plan.proxy_server);
    c.remote_config = plan.remote_config;
    return c;
}

std::vector<std::string> config_secret_keys(const config::Config& config) {
    std::vector<std::string> keys;
    for (const auto& [name, context] : config.contexts) {
        config::for_each_section(context, [&](std::string_view word, const auto& section) {
            // Sections that are not set give no key; a context "work" with just a GitHub section
            // gives "contexts.work.github.token".
            if (section)
                keys.push_back("contexts." + name + "." + std::string(word) + ".token");
        });
    }
    for (const auto& server : config.proxy_mcp_servers)
        if (server.token_key)
            keys.push_back(*server.token_key);
    if (config.remote_config && config.remote_config->token_key)
        keys.push_back(*config.remote_config->token_key);
    return keys;
}

// Going through the record applies the fallback name too: an unnamed plan with a GitHub section
// yields "contexts.default.github.token".
std::vector<std::string> plan_secret_keys(const SetupPlan& plan) {
    return config_secret_keys(config_from_plan(plan));
}

std::string_view minimal_config_template() {
    return "# Tavrel tools configuration\n"
           "#\n"
           "# No providers were detected from git or passed on the command line.\n"
           "# Add one with:\n"
           "#   tavrel config set github.owner <owner>\n"
           "#   tavrel config set github.repo <repo>\n"
           "#   tavrel config set-secret github.token <token>\n"
           "#\n"
           "# Or, register an agent MCP server via:\n"
           "#   tavrel init --claude | --kimi | --codex-cli | --copilot | --gemini | --opencode | "
           "--forge\n"
           "#\n"
           "# See `tavrel --help` for the full command surface.\n";
}

core::Result<std::string> init_document(const config::Config& config) {
    auto text = config::write_config_document(config);
    if (!text)
        return core::fail(
            step_error("Failed to serialize configuration", text.error().to_string()));
    // A record with nothing to serialize gives blank text, and the template takes its place so
    // that the user finds instructions instead of an empty file.
    if (platform::trim_white_space(*text).empty())
        return std::string(minimal_config_template());
    return std::move(*text);
}

} // namespace tavrel::onboarding

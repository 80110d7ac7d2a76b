// The one account of a run's contexts that the server and every command read: the configuration
// in effect, the contexts it and the environment describe, which of them is active, and the
// building of their providers. A command and the server never disagree on what is configured.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/load.hpp"
#include "contexts/contexts.hpp"
#include "core/result.hpp"
#include "http/credential_gate.hpp"

namespace tavrel::contexts {

// One context as the configuration or the environment describes it, before a secret is read.
struct PlannedContext {
    std::string name;
    config::ContextConfig sections;
    // How a person sets its settings: the context's keys, the top-level keys of "default", or
    // the variables of an env-only context.
    SettingNames names;
    // Described by TAVREL_CONTEXTS_ variables: it is built with the log texts of those.
    bool from_environment = false;
};

struct Assembly {
    // `--no-config` or TAVREL_NO_CONFIG: no file was read and `config` holds the defaults.
    bool env_only = false;
    config::Config config;
    // The file `config` came from; empty in env-only mode.
    std::filesystem::path path;
    // That file when it is the project's, as its refusals name it (made absolute when it can be).
    std::optional<std::filesystem::path> project_file;
    // In the order their providers are built: the configured ones in name order, "default" of
    // the top-level sections, then the environment's in the order their variables first appear
    // (two spellings of one name are two entries, built into the one context).
    std::vector<PlannedContext> contexts;
    // `active_context` when it names a configured context, else "default", else the first name;
    // none only when there is no context at all.
    std::optional<std::string> active;

    // Every context once, in byte order.
    [[nodiscard]] std::vector<std::string> names() const;
    // The sections of `name` as the server's first provider of each kind reads them: the first
    // entry of that name that has the section. None for a name that is not a context.
    [[nodiscard]] std::optional<PlannedContext> find(std::string_view name) const;
};

struct AssemblyOptions {
    // `--no-config`; TAVREL_NO_CONFIG set to 1 or true does the same.
    bool no_config = false;
    // As written for the commands that only show the configuration, so that a value the others
    // refuse is shown, not a refusal.
    config::Reading reading = config::Reading::ForUse;
};

// The configuration in effect (load_config's, whose failure is the answer), or the defaults in
// env-only mode, and the contexts it and the environment describe. Where credentials may go from
// here on is what that configuration (or, in env-only mode, the environment) chose: the process's
// credential gate is told.
[[nodiscard]] core::Result<Assembly> assemble(const AssemblyOptions& options = {},
                                              const EnvEntries& env = platform::env_entries());

// The same from a configuration in hand: `env_only` leaves its contexts out.
[[nodiscard]] Assembly plan_contexts(config::Config config, bool env_only,
                                     const EnvEntries& env = platform::env_entries());

// The settings of `in_effect`'s provider sections from its file (a project's) that stand, by
// name, for a context `own` describes (what the per-user file and the environment make, as the
// user's own run would), each bound to the address that context gives the provider there
// (http::CredentialTrust::settings): such a section takes that context's token, so the token
// goes to the user's address for it and to no other, a project's section without an address
// (its provider's public service) or with another one among them. `user_file` is how the
// bindings name the per-user file.
[[nodiscard]] std::vector<http::CredentialBinding>
own_context_bindings(const Assembly& in_effect, const Assembly& own, std::string_view user_file);

// Makes every planned context in `sink` and builds what the factories can make of its sections
// and secrets, in the assembly's order. True when at least one provider of any kind was added.
bool build_contexts(ContextSink& sink, const Assembly& assembly,
                    const storage::CredentialStore& store,
                    const ProviderFactories& factories = provider_factories());

} // namespace tavrel::contexts

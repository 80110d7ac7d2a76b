// The contexts of a run from the configuration in effect and the environment, and their building.
#include "contexts/assembly.hpp"

#include <algorithm>
#include <utility>

#include "config/active.hpp"
#include "config/load.hpp"
#include "config/trust.hpp"
#include "config/values.hpp"
#include "core/service_hosts.hpp"
#include "http/credential_gate.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tavrel::contexts {
namespace {

// The configured contexts in name order, then "default" of the top-level sections unless a
// configured context has that name: a configured "default" wins over them entirely.
void plan_configured(const config::Config& config, std::vector<PlannedContext>& planned) {
    for (const auto& [name, sections] : config.contexts)
        planned.push_back({name, sections, {SettingNames::Kind::ContextKeys, {}}, false});
    if (config.contexts.contains(std::string(config::k_default_context)))
        return;
    if (auto legacy = config::legacy_default_context(config))
        planned.push_back({std::string(config::k_default_context),
                           std::move(*legacy),
                           {SettingNames::Kind::TopLevelKeys, {}},
                           false});
}

// The configuration's choice when it makes one; otherwise, with contexts of the environment
// alone, "default" when there is one, else the first name, so that a set-up made of variables
// alone answers without a use_context.
std::optional<std::string> choose_active(const Assembly& assembly) {
    if (!assembly.env_only)
        if (auto configured = config::active_context_name(assembly.config))
            return configured;
    const auto names = assembly.names();
    if (names.empty())
        return std::nullopt;
    if (std::find(names.begin(), names.end(), config::k_default_context) != names.end())
        return std::string(config::k_default_context);
    return names.front();
}

void fill_missing(config::ContextConfig& into, const config::ContextConfig& from) {
#define TAVREL_PROVIDER(kind, word, ...)                                                           \
    if (!into.word && from.word)                                                                   \
        into.word = from.word;
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
}

// The address a section sends its token to: its address field as written, else its service's
// own ("https://api.github.com", the first of its hosts); none for a provider at a fixed address.
struct SectionAddress {
    std::string url;
    bool written = false;
};

std::optional<SectionAddress> section_address(const ProviderSection& section, ProviderKind kind) {
    const core::ServiceAddresses& service =
        core::service_addresses()[static_cast<std::size_t>(kind)];
    if (service.url_setting.empty())
        return std::nullopt;
    auto written = std::visit(
        [&](const auto& s) { return config::section_text(s, service.url_setting); }, section);
    if (written)
        return SectionAddress{std::move(*written), true};
    return SectionAddress{"https://" + std::string(service.hosts.front()), false};
}

// Whether the configured context `name` is the context `own` is: by the key their secrets are
// read under, however either is spelled ("work-x", "WORK_X" and "work.x" read one
// TAVREL_CONTEXTS_WORK_X_GITHUB_TOKEN), which is also how a configured context hides one of the
// environment (env_contexts_to_add).
bool stands_for(std::string_view name, const PlannedContext& own) {
    return same_context(name, own.name);
}

} // namespace

std::vector<http::CredentialBinding>
own_context_bindings(const Assembly& in_effect, const Assembly& own, std::string_view user_file) {
    std::vector<http::CredentialBinding> bindings;
    for (const PlannedContext& context : in_effect.contexts) {
        if (context.from_environment)
            continue;
        for (const PlannedContext& mine : own.contexts) {
            if (!stands_for(context.name, mine))
                continue;
            for (const ProviderKind kind : k_provider_kinds) {
                const auto section = section_of(context.sections, kind);
                const auto my_section = section_of(mine.sections, kind);
                if (!section || !my_section)
                    continue;
                const auto address = section_address(*my_section, kind);
                auto origin = address ? http::origin_of(address->url) : std::nullopt;
                // An address of the user's own that cannot be read serves no request of theirs.
                if (!origin)
                    continue;
                std::string written = mine.names.address(mine.name, kind);
                if (!address->written)
                    written += " unset, so " + std::string(provider_label(kind)) + "'s own service";
                if (!mine.from_environment && !user_file.empty())
                    written += " in " + std::string(user_file);
                bindings.push_back({context.names.address(context.name, kind), std::move(*origin),
                                    std::move(written)});
            }
        }
    }
    return bindings;
}

std::vector<std::string> Assembly::names() const {
    std::vector<std::string> out;
    out.reserve(contexts.size());
    for (const auto& context : contexts)
        out.push_back(context.name);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<PlannedContext> Assembly::find(std::string_view name) const {
    std::optional<PlannedContext> found;
    for (const auto& context : contexts) {
        if (context.name != name)
            continue;
        if (!found)
            found = context;
        else
            fill_missing(found->sections, context.sections);
    }
    return found;
}

Assembly plan_contexts(config::Config config, bool env_only, const EnvEntries& env) {
    Assembly assembly;
    assembly.env_only = env_only;
    assembly.config = std::move(config);
    if (!env_only)
        plan_configured(assembly.config, assembly.contexts);
    for (auto& context : env_contexts_to_add(assembly.config, env)) {
        SettingNames names = env_setting_names(context);
        assembly.contexts.push_back(
            {std::move(context.name), std::move(context.config), std::move(names), true});
    }
    assembly.active = choose_active(assembly);
    return assembly;
}

core::Result<Assembly> assemble(const AssemblyOptions& options, const EnvEntries& env) {
    if (options.no_config || config::env_flag("TAVREL_NO_CONFIG")) {
        log::info(log::targets::app, "Running in env-only mode, skipping config file");
        http::process_credential_gate().trust(config::process_environment_trust());
        return plan_contexts(config::Config{}, true, env);
    }
    auto loaded = config::load_config(options.reading);
    if (!loaded)
        return core::fail(std::move(loaded).error());
    log::debug(log::targets::app, "Config loaded from: " + loaded->path.string());
    Assembly assembly = plan_contexts(std::move(loaded->config), false, env);
    if (loaded->project) {
        std::error_code ec;
        std::filesystem::path shown = std::filesystem::absolute(loaded->path, ec);
        assembly.project_file = ec ? loaded->path : std::move(shown);
        // The user's own contexts, from the per-user file (when it could be read) and the
        // environment.
        const Assembly own = plan_contexts(loaded->user.value_or(config::Config{}), false, env);
        loaded->trust.settings = own_context_bindings(assembly, own, loaded->trust.user_file);
    }
    http::process_credential_gate().trust(std::move(loaded->trust));
    assembly.path = std::move(loaded->path);
    return assembly;
}

bool build_contexts(ContextSink& sink, const Assembly& assembly,
                    const storage::CredentialStore& store, const ProviderFactories& factories) {
    bool any = false;
    for (const auto& context : assembly.contexts) {
        sink.ensure_context(context.name);
        const bool added =
            context.from_environment
                ? add_env_context_providers(sink, store, context.name, context.sections, factories,
                                            context.names)
                : add_context_providers(sink, store, context.name, context.sections, factories,
                                        context.names);
        any = any || added;
    }
    return any;
}

} // namespace tavrel::contexts

// The providers of each context: which ones a context of the configuration (or of the
// TAVREL_CONTEXTS_ environment variables) has, their settings and secrets, and their construction
// through a table of factories that each provider's client fills in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "config/provider_sections.hpp"
#include "contexts/sink.hpp"
#include "core/provider_descriptors.hpp"
#include "core/result.hpp"
#include "platform/env.hpp"

namespace tavrel::core {
class Provider;
class MessengerProvider;
class MeetingNotesProvider;
} // namespace tavrel::core

namespace tavrel::storage {
class CredentialStore;
struct SecretRoute;
} // namespace tavrel::storage

namespace tavrel::config {
struct Config;
} // namespace tavrel::config

namespace tavrel::contexts {

// One per row of core/provider_table.inc, in the order a context's providers are built.
enum class ProviderKind : std::uint8_t {
#define TAVREL_PROVIDER(kind, ...) kind,
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
};

inline constexpr std::size_t k_provider_count = 0
#define TAVREL_PROVIDER(...) +1
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    ;

// Every kind, in the table's order.
inline constexpr std::array<ProviderKind, k_provider_count> k_provider_kinds = {
#define TAVREL_PROVIDER(kind, ...) ProviderKind::kind,
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
};

// The word of secret keys and sections: "github", "gitlab", "clickup", "jira", "fireflies",
// "slack".
[[nodiscard]] std::string_view provider_word(ProviderKind kind);
// How people read its name: "GitHub", "ClickUp".
[[nodiscard]] std::string_view provider_label(ProviderKind kind);
// What the provider's folder says of it (providers/{word}/descriptor.hpp).
[[nodiscard]] constexpr const core::ProviderDescriptor& provider_descriptor(ProviderKind kind) {
    return *core::k_described_providers[static_cast<std::size_t>(kind)].descriptor;
}
// The kind whose word is `word`; none for any other text.
[[nodiscard]] std::optional<ProviderKind> provider_kind(std::string_view word);

namespace detail {
// The rows expand to ", Section" each: the variant of all but the leading placeholder.
template <class... Sections> struct DropFirst;
template <class First, class... Sections> struct DropFirst<First, Sections...> {
    using Variant = std::variant<Sections...>;
};
} // namespace detail

// A provider's section of the configuration, one alternative per ProviderKind in its order.
using ProviderSection = detail::DropFirst<void
#define TAVREL_PROVIDER(kind, word, Section, ...) , config::Section
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
                                          >::Variant;

namespace detail {
// The position of `Section` among the variant's alternatives, found from the types alone (a
// section need not be constructible at compile time: Slack's default scopes are not).
template <class Section, class Variant> struct SectionIndex;
template <class Section, class... Sections>
struct SectionIndex<Section, std::variant<Sections...>> {
    static constexpr std::size_t value = [] {
        constexpr bool matches[] = {std::is_same_v<Section, Sections>...};
        std::size_t index = 0;
        while (!matches[index])
            ++index;
        return index;
    }();
};
} // namespace detail

// The kind whose section type is `Section`.
template <class Section> constexpr ProviderKind kind_of() {
    return static_cast<ProviderKind>(detail::SectionIndex<Section, ProviderSection>::value);
}

// One provider of one context, resolved: the section it is built from and its secret.
struct ProviderSetup {
    ProviderKind kind = ProviderKind::GitHub;
    std::string context;
    std::string secret;
    // The section of `kind`. A GitHub section's `base_url` is its client's API root (an
    // Enterprise Server's); without one the client talks to GitHub's public API.
    ProviderSection settings;
    // The setting that holds the provider's address (SettingNames::address), named when that
    // address cannot be read; empty for the services at a fixed address.
    std::string url_key = {};
};

// What a factory built: an issue-tracker or code-host provider (GitHub, GitLab, ClickUp, Jira), a
// messenger (Slack) or a meeting-notes provider (Fireflies). Nothing set means nothing was built.
struct BuiltProvider {
    std::shared_ptr<core::Provider> provider;
    std::shared_ptr<core::MessengerProvider> messenger;
    std::shared_ptr<core::MeetingNotesProvider> meeting_notes;
};

using ProviderFactory = std::function<BuiltProvider(const ProviderSetup&)>;

// One constructor per provider kind; a kind without one builds nothing.
class ProviderFactories {
  public:
    // A provider folder's `make_provider(section, secret)`; its section type says its kind and
    // its result what it is (an issue tracker or code host, a messenger, meeting notes):
    //     factories.add(&providers::github::make_provider);
    template <class Section, class Made>
    void add(std::shared_ptr<Made> (*make)(const Section&, std::string secret)) {
        set(kind_of<Section>(), [make](const ProviderSetup& setup) {
            BuiltProvider built;
            if (const auto* section = std::get_if<Section>(&setup.settings))
                built_slot<Made>(built) = make(*section, setup.secret);
            return built;
        });
    }
    // The same for a provider whose address is configured: its `make_provider(section, secret,
    // url_key)` is also told the setting that holds the address.
    template <class Section, class Made>
    void add(std::shared_ptr<Made> (*make)(const Section&, std::string secret,
                                           std::string url_key)) {
        set(kind_of<Section>(), [make](const ProviderSetup& setup) {
            BuiltProvider built;
            if (const auto* section = std::get_if<Section>(&setup.settings))
                built_slot<Made>(built) = make(*section, setup.secret, setup.url_key);
            return built;
        });
    }
    void set(ProviderKind kind, ProviderFactory factory);
    [[nodiscard]] const ProviderFactory* find(ProviderKind kind) const;
    // What the kind's factory builds for the setup; nothing without one.
    [[nodiscard]] BuiltProvider build(const ProviderSetup& setup) const;

  private:
    template <class Made> static std::shared_ptr<Made>& built_slot(BuiltProvider& built) {
        if constexpr (std::is_same_v<Made, core::MessengerProvider>)
            return built.messenger;
        else if constexpr (std::is_same_v<Made, core::MeetingNotesProvider>)
            return built.meeting_notes;
        else
            return built.provider;
    }

    std::array<ProviderFactory, k_provider_count> m_factories;
};

// The table the program builds contexts with. Each provider's client registers its constructor
// here at start-up; until then a context simply gets no provider objects.
[[nodiscard]] ProviderFactories& provider_factories();

// A provider's token and where it was found.
struct ProviderToken {
    // The key that held it: the context's own or the shared one.
    std::string key;
    std::string value;
    // The store's words for where it was ("keychain", "environment variable ...").
    std::string source;
};

// The token of one provider of one context, in the one order every reader uses:
// "contexts.{context}.{provider}.token", then the shared "{provider}.token". The first value
// wins, the empty text being none. A store error under one key does not stop the other from
// being asked; it is the answer (the first one met) only when neither key has a value. Nothing is
// logged here: the chain logs its own failures.
[[nodiscard]] core::Result<std::optional<ProviderToken>>
find_provider_token(const storage::CredentialStore& store, std::string_view context,
                    std::string_view provider);

// The key a person is told to provide a missing token under, whatever the context: the shared
// "{provider}.token". Every context without a token of its own reads it, `init` stores the token
// it is given there, and its variable (TAVREL_GITHUB_TOKEN) is the one agents' registrations hand
// on to the server.
[[nodiscard]] std::string advised_token_key(std::string_view provider);

// How the settings of a context's providers are named where a person sets them.
struct SettingNames {
    enum class Kind : std::uint8_t {
        // contexts.{scope}.{provider}.{field}; an empty scope stands for the context's own name.
        ContextKeys,
        // {provider}.{field}: the top-level sections that form "default".
        TopLevelKeys,
        // TAVREL_CONTEXTS_{scope}_{PROVIDER}_{FIELD}: an env-only context, scope its part.
        Variables,
    };
    Kind kind = Kind::ContextKeys;
    std::string scope;
    // Variables: by ProviderKind, the variable that set the provider's address as it was written
    // (GitHub's and Slack's take URL or BASE_URL), empty where none did.
    std::array<std::string, k_provider_count> written_addresses = {};

    // The name of `field` of `provider` in context `context`.
    [[nodiscard]] std::string name(std::string_view context, ProviderKind provider,
                                   std::string_view field) const;
    // The setting that holds the provider's address as a person writes it: "github.base_url",
    // "contexts.work.gitlab.url", "TAVREL_CONTEXTS_CI_JIRA_URL" (GitHub's and Slack's
    // `base_url`, GitLab's and Jira's `url`); empty for ClickUp and Fireflies, whose addresses
    // are not configured.
    [[nodiscard]] std::string address(std::string_view context, ProviderKind provider) const;
};

// The context's section of `kind`; none when the context has no such section.
[[nodiscard]] std::optional<ProviderSection> section_of(const config::ContextConfig& config,
                                                        ProviderKind kind);

// The required fields a section leaves empty (config::empty_required_fields).
[[nodiscard]] std::vector<std::string_view> empty_required_fields(const ProviderSection& section);

// What every reader says of a section it cannot use: "GitHub is not configured in context
// 'work': contexts.work.github.repo is empty. Run: tavrel config set contexts.work.github.repo
// <repo>" (for variables: "... Set it in the environment.").
[[nodiscard]] std::string incomplete_section_text(ProviderKind kind, std::string_view context,
                                                  const std::vector<std::string_view>& fields,
                                                  const SettingNames& names);

// The providers of a configured context that have a secret, in build order; a configured provider
// without one is logged (WARN) and left out, and so is one whose section leaves a required field
// empty. `names` names their settings (the top-level keys for the sections that form "default").
[[nodiscard]] std::vector<ProviderSetup>
resolve_context_providers(const storage::CredentialStore& store, std::string_view context,
                          const config::ContextConfig& config, const SettingNames& names = {});

// Resolves the context and builds and registers what the factories can make, and notes to the
// registry each configured provider left out for want of its token or of a required setting
// (named as `names` says). True when at least one provider of any kind was added.
bool add_context_providers(ContextSink& registry, const storage::CredentialStore& store,
                           std::string_view context, const config::ContextConfig& config,
                           const ProviderFactories& factories = provider_factories(),
                           const SettingNames& names = {});

// "GitHub is configured in context 'work' but its token is missing. " and how to provide it here:
// what the server says of a provider it could not build. Of one whose store did not answer: "...
// but its token could not be read: {why}. Restart the server once it answers, or set
// TAVREL_GITHUB_TOKEN=<token> in the environment."
[[nodiscard]] std::string missing_token_text(std::string_view context, const MissingToken& missing,
                                             const storage::SecretRoute& route);

// ---------------------------------------------------------------------------------------------
// Contexts described by environment variables: TAVREL_CONTEXTS_{CONTEXT}_{PROVIDER}_{FIELD}.

// One context part of the variables, with the sections its variables form.
struct EnvContext {
    // As written in the variable names ("MY_PROJ").
    std::string part;
    // What it is registered as: lower-cased, "_" turned into "-" ("my-proj").
    std::string name;
    // Only the sections whose required fields are all set; never Fireflies.
    config::ContextConfig config;
    // By ProviderKind: the variable that set the provider's address
    // ("TAVREL_CONTEXTS_MY_PROJ_GITHUB_BASE_URL"), empty where none did.
    std::array<std::string, k_provider_count> url_variables = {};
};

using EnvEntries = std::vector<std::pair<std::string, platform::EnvRead>>;

// The context groups of the environment, in the order their parts first appear. Unknown fields
// are logged (DEBUG); a group may form no section at all.
[[nodiscard]] std::vector<EnvContext> scan_env_contexts(const EnvEntries& env);

// Whether two context names are one context: their credential keys (platform::env_var_key) are
// one, so they read one context's secrets ("work-x", "WORK_X", "work.x").
[[nodiscard]] bool same_context(std::string_view a, std::string_view b);

// The context groups of the environment that the configuration does not already have (by
// same_context; "default" while the top-level sections form it) and that form a section, logging
// (DEBUG) the ones it passes over.
[[nodiscard]] std::vector<EnvContext> env_contexts_to_add(const config::Config& config,
                                                          const EnvEntries& env);

// How the settings of an env-only context are named: its variables.
[[nodiscard]] SettingNames env_setting_names(const EnvContext& context);

// add_context_providers for an env-only context, with the log texts of the environment's
// contexts ("Created env-only context ..." once something was added).
bool add_env_context_providers(ContextSink& registry, const storage::CredentialStore& store,
                               std::string_view context, const config::ContextConfig& config,
                               const ProviderFactories& factories, const SettingNames& names);

// Registers the env-only contexts that the configuration does not already have, with their
// providers. True when at least one of them received a provider.
bool add_env_contexts(ContextSink& registry, const config::Config& config,
                      const storage::CredentialStore& store,
                      const ProviderFactories& factories = provider_factories(),
                      const EnvEntries& env = platform::env_entries());

} // namespace tavrel::contexts

// Building the providers of each context from its sections and the credential store, for the
// configured contexts and for those of TAVREL_CONTEXTS_ variables.
#include "contexts/contexts.hpp"

#include <map>
#include <set>

#include "codec/record.hpp"
#include "config/active.hpp"
#include "config/config.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/unicode.hpp"
#include "storage/credential_store.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::contexts {
namespace {

// "{}" filled from left to right; placeholders beyond the arguments stay empty, arguments beyond
// the placeholders are dropped.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            if (arg != args.end())
                out += *arg++;
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

// The log texts of one way of building contexts, indexed by ProviderKind.
struct ProviderTexts {
    std::array<std::string_view, k_provider_count> added;
    std::array<std::string_view, k_provider_count> missing;
};

constexpr ProviderTexts k_config_texts = {
    {
        "Added GitHub provider to context '{}': {}/{}",
        "Added GitLab provider to context '{}': {} (project {})",
        "Added ClickUp provider to context '{}': list {}",
        "Added Jira provider to context '{}': {} (project {})",
        "Added Fireflies provider to context '{}'",
        "Added Slack provider to context '{}'",
    },
    {
        "GitHub configured in context '{}' but no token found (tried contexts.{}.github.token "
        "then github.token)",
        "GitLab configured in context '{}' but no token found (tried contexts.{}.gitlab.token "
        "then gitlab.token)",
        "ClickUp configured in context '{}' but no token found (tried contexts.{}.clickup.token "
        "then clickup.token)",
        "Jira configured in context '{}' but no token found (tried contexts.{}.jira.token then "
        "jira.token)",
        "Fireflies configured for context '{}' but no API key found",
        "Slack configured in context '{}' but no token found (tried contexts.{}.slack.token then "
        "slack.token)",
    },
};

constexpr ProviderTexts k_env_texts = {
    {
        "Added GitHub provider to env-only context '{}': {}/{}",
        "Added GitLab provider to env-only context '{}': {} (project {})",
        "Added ClickUp provider to env-only context '{}': list {}",
        "Added Jira provider to env-only context '{}': {} (project {})",
        "Added Fireflies provider to context '{}'",
        "Added Slack provider to context '{}'",
    },
    {
        "GitHub configured via env for context '{}' but no token found",
        "GitLab configured via env for context '{}' but no token found",
        "ClickUp configured via env for context '{}' but no token found",
        "Jira configured via env for context '{}' but no token found",
        "Fireflies configured for context '{}' but no API key found",
        "Slack configured for context '{}' but no bot token found",
    },
};

constexpr std::string_view k_labels[] = {
#define TAVREL_PROVIDER(kind, word, label, ...) label,
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
};

constexpr std::string_view k_address_fields[] = {
#define TAVREL_PROVIDER(kind, word, label, Section, address, ...) address,
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
};

std::size_t index_of(ProviderKind kind) {
    return static_cast<std::size_t>(kind);
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The field that holds a provider's address; none for the services at a fixed one.
std::string_view url_field(ProviderKind kind) {
    return k_address_fields[index_of(kind)];
}

std::vector<ProviderSetup> resolve(const storage::CredentialStore& store, std::string_view context,
                                   const config::ContextConfig& config, const ProviderTexts& texts,
                                   const SettingNames& names, ContextSink* sink = nullptr) {
    std::vector<ProviderSetup> setups;
    auto take = [&](ProviderKind kind, const auto& section) {
        if (!section)
            return;
        // A section that names no repository (or list, or project) is not a provider to ask:
        // asked anyway, it answers for "/repos///issues".
        if (const auto empty = config::empty_required_fields(*section); !empty.empty()) {
            std::string text = incomplete_section_text(kind, context, empty, names);
            log::warn(log::targets::app, text);
            if (sink != nullptr)
                sink->note_incomplete_section(context, std::move(text));
            return;
        }
        auto secret = find_provider_token(store, context, provider_word(kind));
        // A store that fails is the same as an empty one here; the chain logs its own failures.
        if (!secret || !*secret) {
            log::warn(log::targets::app, fill(texts.missing[index_of(kind)], {context, context}));
            if (sink != nullptr)
                sink->note_missing_token(context, {std::string(k_labels[index_of(kind)]),
                                                   advised_token_key(provider_word(kind))});
            return;
        }
        ProviderSetup setup;
        setup.kind = kind;
        setup.context = std::string(context);
        setup.secret = std::move((*secret)->value);
        setup.settings = *section;
        setup.url_key = names.address(context, kind);
        setups.push_back(std::move(setup));
    };
#define TAVREL_PROVIDER(kind, word, ...) take(ProviderKind::kind, config.word);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    return setups;
}

std::string added_text(const ProviderSetup& setup, const ProviderTexts& texts) {
    const std::string_view pattern = texts.added[index_of(setup.kind)];
    const std::string_view name = setup.context;
    return std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, config::GitHubConfig>)
                return fill(pattern, {name, s.owner, s.repo});
            else if constexpr (std::is_same_v<T, config::GitLabConfig>)
                return fill(pattern, {name, s.url, s.project_id});
            else if constexpr (std::is_same_v<T, config::ClickUpConfig>)
                return fill(pattern, {name, s.list_id});
            else if constexpr (std::is_same_v<T, config::JiraConfig>)
                return fill(pattern, {name, s.url, s.project_key});
            else
                return fill(pattern, {name});
        },
        setup.settings);
}

bool build(ContextSink& registry, const ProviderFactories& factories,
           const std::vector<ProviderSetup>& setups, const ProviderTexts& texts) {
    bool added = false;
    for (const auto& setup : setups) {
        const ProviderFactory* factory = factories.find(setup.kind);
        BuiltProvider built;
        if (factory != nullptr && *factory)
            built = (*factory)(setup);
        if (built.provider)
            registry.add_provider(setup.context, std::move(built.provider));
        else if (built.messenger)
            registry.add_messenger(setup.context, std::move(built.messenger));
        else if (built.meeting_notes)
            registry.add_meeting_provider(std::move(built.meeting_notes));
        else {
            log::debug(log::targets::app,
                       fill("No {} client in this build; not added to context '{}'",
                            {k_labels[index_of(setup.kind)], setup.context}));
            continue;
        }
        added = true;
        log::info(log::targets::app, added_text(setup, texts));
    }
    return added;
}

// ---------------------------------------------------------------------------------------------
// The environment scan

constexpr std::string_view k_env_prefix = "TAVREL_CONTEXTS_";

// The providers variables can describe (never Fireflies), by their word in the names.
constexpr std::pair<ProviderKind, std::string_view> k_env_words[] = {
    {ProviderKind::GitHub, "GITHUB"},   {ProviderKind::GitLab, "GITLAB"},
    {ProviderKind::ClickUp, "CLICKUP"}, {ProviderKind::Jira, "JIRA"},
    {ProviderKind::Slack, "SLACK"},
};

// The fifteen members a group of variables can set, empty until a variable does.
struct EnvGroup {
    std::string part;
    // By ProviderKind, the variable that set the address.
    std::array<std::string, k_provider_count> url_variables;
    std::optional<std::string> github_owner, github_repo, github_base_url;
    std::optional<std::string> gitlab_url, gitlab_project;
    std::optional<std::string> clickup_list, clickup_team;
    std::optional<std::string> jira_url, jira_project, jira_email;
    std::optional<std::string> slack_team, slack_workspace, slack_base_url, slack_client_id,
        slack_redirect_uri;
};

// The member a field word sets under its provider; null for a word the provider does not know.
std::optional<std::string>* env_member(EnvGroup& g, ProviderKind kind, std::string_view field) {
    switch (kind) {
    case ProviderKind::GitHub:
        if (field == "OWNER")
            return &g.github_owner;
        if (field == "REPO")
            return &g.github_repo;
        if (field == "URL" || field == "BASE_URL")
            return &g.github_base_url;
        return nullptr;
    case ProviderKind::GitLab:
        if (field == "URL")
            return &g.gitlab_url;
        if (field == "PROJECT" || field == "PROJECT_ID")
            return &g.gitlab_project;
        return nullptr;
    case ProviderKind::ClickUp:
        if (field == "LIST" || field == "LIST_ID")
            return &g.clickup_list;
        if (field == "TEAM" || field == "TEAM_ID")
            return &g.clickup_team;
        return nullptr;
    case ProviderKind::Jira:
        if (field == "URL")
            return &g.jira_url;
        if (field == "PROJECT" || field == "PROJECT_KEY")
            return &g.jira_project;
        if (field == "EMAIL")
            return &g.jira_email;
        return nullptr;
    case ProviderKind::Slack:
        if (field == "TEAM" || field == "TEAM_ID")
            return &g.slack_team;
        if (field == "WORKSPACE")
            return &g.slack_workspace;
        if (field == "URL" || field == "BASE_URL")
            return &g.slack_base_url;
        if (field == "CLIENT_ID")
            return &g.slack_client_id;
        if (field == "REDIRECT_URI")
            return &g.slack_redirect_uri;
        return nullptr;
    case ProviderKind::Fireflies:
        return nullptr;
    }
    return nullptr;
}

config::ContextConfig form_sections(const EnvGroup& g) {
    config::ContextConfig c;
    if (g.github_owner && g.github_repo)
        c.github = config::GitHubConfig{*g.github_owner, *g.github_repo, g.github_base_url};
    if (g.gitlab_project) {
        config::GitLabConfig gitlab;
        if (g.gitlab_url)
            gitlab.url = *g.gitlab_url;
        gitlab.project_id = *g.gitlab_project;
        c.gitlab = std::move(gitlab);
    }
    if (g.clickup_list)
        c.clickup = config::ClickUpConfig{*g.clickup_list, g.clickup_team};
    if (g.jira_url && g.jira_project && g.jira_email)
        c.jira = config::JiraConfig{*g.jira_url, *g.jira_project, *g.jira_email};
    if (g.slack_team || g.slack_workspace || g.slack_base_url || g.slack_client_id ||
        g.slack_redirect_uri) {
        config::SlackConfig slack;
        slack.team_id = g.slack_team;
        slack.workspace = g.slack_workspace;
        slack.base_url = g.slack_base_url;
        slack.client_id = g.slack_client_id;
        slack.redirect_uri = g.slack_redirect_uri;
        c.slack = std::move(slack);
    }
    return c;
}

std::string env_context_name(std::string_view part) {
    std::string name = platform::to_lower(part);
    for (char& c : name)
        if (c == '_')
            c = '-';
    return name;
}

} // namespace

constexpr auto enum_of(codec::Tag<ProviderKind>) {
    return codec::enumeration<ProviderKind>("ProviderKind"
#define TAVREL_PROVIDER(kind, word, ...) , codec::entry(ProviderKind::kind, #word)
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    );
}

std::string_view provider_word(ProviderKind kind) {
    return codec::enum_text(kind);
}

std::string_view provider_label(ProviderKind kind) {
    return k_labels[index_of(kind)];
}

std::optional<ProviderKind> provider_kind(std::string_view word) {
    return codec::enum_from_text<ProviderKind>(word);
}

void ProviderFactories::set(ProviderKind kind, ProviderFactory factory) {
    m_factories.at(index_of(kind)) = std::move(factory);
}

const ProviderFactory* ProviderFactories::find(ProviderKind kind) const {
    const auto& factory = m_factories.at(index_of(kind));
    return factory ? &factory : nullptr;
}

BuiltProvider ProviderFactories::build(const ProviderSetup& setup) const {
    const ProviderFactory* factory = find(setup.kind);
    return factory != nullptr && *factory ? (*factory)(setup) : BuiltProvider{};
}

ProviderFactories& provider_factories() {
    static ProviderFactories factories;
    return factories;
}

core::Result<std::optional<ProviderToken>>
find_provider_token(const storage::CredentialStore& store, std::string_view context,
                    std::string_view provider) {
    // Without a context (no configuration at all) only the shared key can hold it.
    std::vector<std::string> keys;
    if (!context.empty())
        keys.push_back("contexts." + std::string(context) + "." + std::string(provider) + ".token");
    keys.push_back(std::string(provider) + ".token");
    std::optional<core::CoreError> first_error;
    for (const auto& key : keys) {
        auto found = store.locate(key);
        if (!found) {
            if (!first_error)
                first_error = std::move(found).error();
            continue;
        }
        if (*found && !(*found)->value.empty())
            return std::optional<ProviderToken>(
                ProviderToken{key, std::move((*found)->value), std::move((*found)->source)});
    }
    if (first_error)
        return core::fail(std::move(*first_error));
    return std::optional<ProviderToken>();
}

std::string advised_token_key(std::string_view provider) {
    return std::string(provider) + ".token";
}

std::string SettingNames::name(std::string_view context, ProviderKind provider,
                               std::string_view field) const {
    const std::string word(provider_word(provider));
    switch (kind) {
    case Kind::TopLevelKeys:
        return word + "." + std::string(field);
    case Kind::Variables:
        return std::string(k_env_prefix) + scope + "_" + upper_ascii(word) + "_" +
               upper_ascii(field);
    case Kind::ContextKeys:
        break;
    }
    return "contexts." + (scope.empty() ? std::string(context) : scope) + "." + word + "." +
           std::string(field);
}

std::optional<ProviderSection> section_of(const config::ContextConfig& config, ProviderKind kind) {
    const auto present = [](const auto& section) -> std::optional<ProviderSection> {
        if (!section)
            return std::nullopt;
        return ProviderSection(*section);
    };
    switch (kind) {
#define TAVREL_PROVIDER(kind, word, ...)                                                           \
    case ProviderKind::kind:                                                                       \
        return present(config.word);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    }
    return std::nullopt;
}

std::vector<std::string_view> empty_required_fields(const ProviderSection& section) {
    return std::visit([](const auto& s) { return config::empty_required_fields(s); }, section);
}

std::string incomplete_section_text(ProviderKind kind, std::string_view context,
                                    const std::vector<std::string_view>& fields,
                                    const SettingNames& names) {
    std::string settings;
    std::string commands;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string name = names.name(context, kind, fields[i]);
        const std::string_view joint = i == 0 ? "" : " and ";
        settings.append(joint).append(name);
        commands.append(joint).append("tavrel config set " + name + " <" + std::string(fields[i]) +
                                      ">");
    }
    const bool one = fields.size() == 1;
    std::string text = std::string(k_labels[index_of(kind)]) + " is not configured in context '" +
                       std::string(context) + "': " + settings + (one ? " is" : " are") +
                       " empty. ";
    if (names.kind == SettingNames::Kind::Variables)
        return text + (one ? "Set it" : "Set them") + " in the environment.";
    return text + "Run: " + commands;
}

std::string SettingNames::address(std::string_view context, ProviderKind provider) const {
    const std::string_view field = url_field(provider);
    if (field.empty())
        return {};
    if (const std::string& written = written_addresses[index_of(provider)]; !written.empty())
        return written;
    return name(context, provider, field);
}

std::vector<ProviderSetup> resolve_context_providers(const storage::CredentialStore& store,
                                                     std::string_view context,
                                                     const config::ContextConfig& config,
                                                     const SettingNames& names) {
    return resolve(store, context, config, k_config_texts, names);
}

bool add_context_providers(ContextSink& registry, const storage::CredentialStore& store,
                           std::string_view context, const config::ContextConfig& config,
                           const ProviderFactories& factories, const SettingNames& names) {
    return build(registry, factories,
                 resolve(store, context, config, k_config_texts, names, &registry), k_config_texts);
}

std::vector<EnvContext> scan_env_contexts(const EnvEntries& env) {
    std::vector<EnvGroup> groups;
    std::map<std::string, std::size_t, std::less<>> by_part;
    for (const auto& [name, read] : env) {
        if (name.size() < k_env_prefix.size() || !name.starts_with(k_env_prefix))
            continue;
        // A value that is not text cannot be used; the variable is skipped like a foreign one.
        if (!read.has_value())
            continue;
        const std::string_view rest = std::string_view(name).substr(k_env_prefix.size());
        // The first word of the list whose marker sits inside the rest decides the provider,
        // even when a later word occurs further left.
        std::optional<ProviderKind> kind;
        std::string_view part;
        std::string_view field;
        std::string_view word_text;
        for (const auto& [candidate, text] : k_env_words) {
            const std::string marker = "_" + std::string(text) + "_";
            const auto at = rest.find(marker);
            if (at == std::string_view::npos || at == 0 || at + marker.size() == rest.size())
                continue;
            kind = candidate;
            word_text = text;
            part = rest.substr(0, at);
            field = rest.substr(at + marker.size());
            break;
        }
        if (!kind)
            continue;
        auto found = by_part.find(part);
        if (found == by_part.end()) {
            found = by_part.emplace(std::string(part), groups.size()).first;
            groups.push_back(EnvGroup{});
            groups.back().part = std::string(part);
        }
        EnvGroup& group = groups[found->second];
        if (auto* member = env_member(group, *kind, field)) {
            *member = read.value;
            if (field == "URL" || field == "BASE_URL")
                group.url_variables[index_of(*kind)] = name;
        } else {
            log::debug(log::targets::app, fill("Unknown env field for context '{}': {}_{}_{}",
                                               {part, part, word_text, field}));
        }
    }
    std::vector<EnvContext> contexts;
    contexts.reserve(groups.size());
    for (const auto& group : groups)
        contexts.push_back(EnvContext{group.part, env_context_name(group.part),
                                      form_sections(group), group.url_variables});
    return contexts;
}

std::vector<EnvContext> env_contexts_to_add(const config::Config& config, const EnvEntries& env) {
    std::set<std::string, std::less<>> configured;
    for (const auto& [name, context] : config.contexts)
        configured.insert(platform::to_lower(name));
    const bool has_legacy = config::legacy_default_context(config).has_value();

    std::vector<EnvContext> added;
    for (auto& context : scan_env_contexts(env)) {
        if (configured.contains(context.name)) {
            log::debug(log::targets::app,
                       fill("Context '{}' already in config, env vars ignored", {context.part}));
            continue;
        }
        if (platform::to_lower(context.part) == config::k_default_context && has_legacy) {
            log::debug(log::targets::app, "Context 'default' has legacy config, env vars ignored");
            continue;
        }
        if (!config::has_any_section(context.config))
            continue;
        added.push_back(std::move(context));
    }
    return added;
}

SettingNames env_setting_names(const EnvContext& context) {
    return SettingNames{SettingNames::Kind::Variables, context.part, context.url_variables};
}

bool add_env_context_providers(ContextSink& registry, const storage::CredentialStore& store,
                               std::string_view context, const config::ContextConfig& config,
                               const ProviderFactories& factories, const SettingNames& names) {
    const auto setups = resolve(store, context, config, k_env_texts, names, &registry);
    if (!build(registry, factories, setups, k_env_texts))
        return false;
    log::info(log::targets::app, fill("Created env-only context '{}' from environment", {context}));
    return true;
}

bool add_env_contexts(ContextSink& registry, const config::Config& config,
                      const storage::CredentialStore& store, const ProviderFactories& factories,
                      const EnvEntries& env) {
    bool any = false;
    for (const auto& context : env_contexts_to_add(config, env)) {
        registry.ensure_context(context.name);
        if (add_env_context_providers(registry, store, context.name, context.config, factories,
                                      env_setting_names(context)))
            any = true;
    }
    return any;
}

std::string missing_token_text(std::string_view context, const MissingToken& missing,
                               const storage::SecretRoute& route) {
    return missing.provider + " is configured in context '" + std::string(context) +
           "' but its token is missing. " + route.how_to_provide(missing.key);
}

} // namespace tavrel::contexts

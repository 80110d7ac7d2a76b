// `tavrel config set | set-secret | get | list | path | trust-host`.
#include "cli/cmd_config.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <variant>
#include <vector>

#include "cli/cmd_common.hpp"
#include "codec/similar.hpp"
#include "config/active.hpp"
#include "config/keys.hpp"
#include "config/load.hpp"
#include "config/trust.hpp"
#include "config/upstream_variables.hpp"
#include "config/values.hpp"
#include "contexts/contexts.hpp"
#include "http/credential_gate.hpp"
#include "log/secrets.hpp"
#include "mcp/deferred_init.hpp"
#include "platform/env.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::cli {
namespace {

using config::Config;
using core::CoreError;

std::vector<std::string_view> split_key(std::string_view key) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = key.find('.');
        parts.push_back(key.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        key.remove_prefix(dot + 1);
    }
}

CoreError config_error(std::string message) {
    return CoreError::config(std::move(message));
}

using config::FieldSlot;

CoreError unknown_provider(std::string_view provider) {
    std::vector<config::FieldName> words;
    for (const auto& keys : config::provider_keys())
        words.push_back({keys.word});
    return config_error(config::unknown_key_message("Unknown provider", provider, words));
}

// What a key of a provider's section may name besides its settings: the provider's token, which
// `get` reads (and `set` sends to `set-secret`).
enum class TokenField { Refused, Named };

// The field of `provider.field` in `c`, the top-level sections (Config) or a context's
// (ContextConfig). With `create`, an absent section is first made with its defaults (`set`);
// without, an absent section answers an empty slot (`get`). An unknown field is refused with the
// valid ones, the token among them when `token` names it.
template <class Sections>
core::Result<FieldSlot> provider_slot(Sections& c, std::string_view provider,
                                      std::string_view field, bool create,
                                      TokenField token = TokenField::Refused) {
    auto found = config::visit_provider_fields(
        c, provider,
        [&](const config::ProviderKeys& keys, auto& section,
            auto fields) -> core::Result<FieldSlot> {
            const auto* known = config::find_section_field(fields, field);
            if (known == nullptr) {
                std::vector<config::FieldName> allowed = keys.fields;
                if (token == TokenField::Named)
                    allowed.push_back({"token"});
                return core::fail(config_error(config::unknown_key_message(
                    "Unknown " + std::string(keys.label) + " config field", field, allowed)));
            }
            if (!section) {
                if (!create)
                    return FieldSlot{};
                section.emplace();
            }
            return known->slot(*section);
        });
    if (!found)
        return core::fail(unknown_provider(provider));
    return std::move(*found);
}

CoreError unknown_proxy_section(std::string_view section) {
    std::vector<config::FieldName> names;
    for (const auto& keys : config::proxy_section_keys())
        names.push_back({keys.name});
    return config_error(config::unknown_key_message("Unknown proxy section", section, names));
}

CoreError unknown_proxy_field(std::string_view section, std::string_view field) {
    const auto* keys = config::find_proxy_section_keys(section);
    return config_error(
        config::unknown_key_message("Unknown proxy." + std::string(section) + " field", field,
                                    keys ? std::span<const config::FieldName>(keys->fields)
                                         : std::span<const config::FieldName>()));
}

std::string flag_text(bool value) {
    return value ? "true" : "false";
}

core::Result<void> set_count(std::uint64_t& target, std::string_view value,
                             std::string_view field) {
    auto number = config::parse_non_negative_int(value, field);
    if (!number)
        return core::fail(std::move(number).error());
    target = *number;
    return {};
}

core::Result<void> set_flag(bool& target, std::string_view value) {
    auto flag = config::parse_bool(value);
    if (!flag)
        return core::fail(std::move(flag).error());
    target = *flag;
    return {};
}

// How `set` and `get` reach one field of a proxy section named by config::proxy_section_keys.
struct ProxyField {
    std::string_view section;
    std::string_view field;
    core::Result<void> (*set)(config::ProxyConfig& proxy, std::string_view value);
    std::optional<std::string> (*get)(const config::ProxyConfig& proxy);
};

constexpr ProxyField k_proxy_fields[] = {
    {"routing", "strategy",
     [](config::ProxyConfig& proxy, std::string_view value) -> core::Result<void> {
         auto strategy = config::parse_routing_strategy(value);
         if (!strategy)
             return core::fail(config_error(
                 "Invalid routing strategy '" + std::string(value) +
                 "'. Allowed (case-insensitive): remote, local, local-first, remote-first"));
         proxy.routing.strategy = *strategy;
         return {};
     },
     [](const config::ProxyConfig& proxy) -> std::optional<std::string> {
         return std::string(codec::enum_text(proxy.routing.strategy));
     }},
    {"routing", "fallback_on_error",
     [](config::ProxyConfig& proxy, std::string_view value) {
         return set_flag(proxy.routing.fallback_on_error, value);
     },
     [](const config::ProxyConfig& proxy) -> std::optional<std::string> {
         return flag_text(proxy.routing.fallback_on_error);
     }},
    {"secrets", "cache_ttl_secs",
     [](config::ProxyConfig& proxy, std::string_view value) {
         return set_count(proxy.secrets.cache_ttl_secs, value, "cache_ttl_secs");
     },
     [](const config::ProxyConfig& proxy) -> std::optional<std::string> {
         return std::to_string(proxy.secrets.cache_ttl_secs);
     }},
    {"telemetry", "enabled",
     [](config::ProxyConfig& proxy, std::string_view value) {
         return set_flag(proxy.telemetry.enabled, value);
     },
     [](const config::ProxyConfig& proxy) -> std::optional<std::string> {
         return flag_text(proxy.telemetry.enabled);
     }},
    {"telemetry", "endpoint",
     [](config::ProxyConfig& proxy, std::string_view value) -> core::Result<void> {
         // An empty value is the way to remove the endpoint.
         if (value.empty()) {
             proxy.telemetry.endpoint.reset();
             return {};
         }
         if (auto valid = config::validate_url(value); !valid)
             return core::fail(std::move(valid).error());
         proxy.telemetry.endpoint = std::string(value);
         return {};
     },
     [](const config::ProxyConfig& proxy) { return proxy.telemetry.endpoint; }},
    {"telemetry", "token_key",
     [](config::ProxyConfig& proxy, std::string_view value) -> core::Result<void> {
         if (value.empty())
             proxy.telemetry.token_key.reset();
         else
             proxy.telemetry.token_key = std::string(value);
         return {};
     },
     [](const config::ProxyConfig& proxy) { return proxy.telemetry.token_key; }},
    {"telemetry", "batch_size",
     [](config::ProxyConfig& proxy, std::string_view value) {
         return set_count(proxy.telemetry.batch_size, value, "batch_size");
     },
     [](const config::ProxyConfig& proxy) -> std::optional<std::string> {
         return std::to_string(proxy.telemetry.batch_size);
     }},
    {"telemetry", "batch_interval_secs",
     [](config::ProxyConfig& proxy, std::string_view value) {
         return set_count(proxy.telemetry.batch_interval_secs, value, "batch_interval_secs");
     },
     [](const config::ProxyConfig& proxy) -> std::optional<std::string> {
         return std::to_string(proxy.telemetry.batch_interval_secs);
     }},
    {"telemetry", "offline_queue_max",
     [](config::ProxyConfig& proxy, std::string_view value) {
         return set_count(proxy.telemetry.offline_queue_max, value, "offline_queue_max");
     },
     [](const config::ProxyConfig& proxy) -> std::optional<std::string> {
         return std::to_string(proxy.telemetry.offline_queue_max);
     }},
};

// The row of `proxy.section.field`; the section and the field are checked against the keys the
// configuration names, so the refusals list what `set` and `get` take.
core::Result<const ProxyField*> proxy_field(std::string_view section, std::string_view field) {
    const auto* keys = config::find_proxy_section_keys(section);
    if (keys == nullptr)
        return core::fail(unknown_proxy_section(section));
    const bool named = std::any_of(keys->fields.begin(), keys->fields.end(),
                                   [&](const config::FieldName& key) { return key.name == field; });
    const auto row =
        std::find_if(std::begin(k_proxy_fields), std::end(k_proxy_fields),
                     [&](const ProxyField& f) { return f.section == section && f.field == field; });
    if (!named || row == std::end(k_proxy_fields))
        return core::fail(unknown_proxy_field(section, field));
    return &*row;
}

core::Result<void> set_proxy_value(config::ProxyConfig& proxy, std::string_view section,
                                   std::string_view field, std::string_view value) {
    auto row = proxy_field(section, field);
    if (!row)
        return core::fail(std::move(row).error());
    return (*row)->set(proxy, value);
}

core::Result<std::optional<std::string>> get_proxy_value(const config::ProxyConfig& proxy,
                                                         std::string_view section,
                                                         std::string_view field) {
    auto row = proxy_field(section, field);
    if (!row)
        return core::fail(std::move(row).error());
    return (*row)->get(proxy);
}

CoreError invalid_key(std::string_view key) {
    return config_error(
        "Invalid config key '" + std::string(key) +
        "'. Expected formats: provider.field, contexts.NAME.provider.field or proxy.section.field");
}

// A key split into what it names: `proxy.section.field`, `provider.field` (the top-level
// sections) or `contexts.NAME.provider.field`. The provider and the field never hold a dot, so a
// context name may: everything between "contexts." and the last two parts.
struct ParsedKey {
    bool proxy = false;
    std::optional<std::string> context;
    std::string_view first;
    std::string_view second;
};

core::Result<ParsedKey> parse_key(std::string_view key) {
    const auto parts = split_key(key);
    if (parts.size() == 3 && parts[0] == "proxy")
        return ParsedKey{true, std::nullopt, parts[1], parts[2]};
    if (parts.size() == 2)
        return ParsedKey{false, std::nullopt, parts[0], parts[1]};
    if (parts.size() >= 4 && parts[0] == "contexts") {
        const std::string_view provider = parts[parts.size() - 2];
        const std::string_view field = parts.back();
        const std::size_t name_length = key.size() - (std::string_view("contexts.").size() +
                                                      provider.size() + field.size() + 2);
        std::string name(key.substr(std::string_view("contexts.").size(), name_length));
        if (!name.empty())
            return ParsedKey{false, std::move(name), provider, field};
    }
    return core::fail(invalid_key(key));
}

// The provider field a parsed key names, in the top-level sections or in its context. Reading
// refuses what writing refuses: an absent section or context still names a provider and field
// that must exist.
core::Result<FieldSlot> key_slot(Config& c, const ParsedKey& key, bool create) {
    if (!create) {
        config::ContextConfig every;
        if (auto checked = provider_slot(every, key.first, key.second, true, TokenField::Named);
            !checked)
            return core::fail(std::move(checked).error());
    }
    if (!key.context)
        return provider_slot(c, key.first, key.second, create);
    auto found = c.contexts.find(*key.context);
    if (found == c.contexts.end()) {
        if (!create)
            return FieldSlot{};
        found = c.contexts.emplace(*key.context, config::ContextConfig{}).first;
    }
    return provider_slot(found->second, key.first, key.second, create);
}

core::Result<void> apply_key(Config& c, std::string_view key, std::string_view value) {
    auto parsed = parse_key(key);
    if (!parsed)
        return core::fail(std::move(parsed).error());
    if (parsed->proxy)
        return set_proxy_value(c.proxy, parsed->first, parsed->second, value);
    // A key that fails is refused before its context is made.
    Config changed = c;
    auto slot = key_slot(changed, *parsed, true);
    if (!slot)
        return core::fail(std::move(slot).error());
    if (auto valid = config::check_provider_value(parsed->first, parsed->second, value, key);
        !valid)
        return core::fail(std::move(valid).error());
    if (slot->text)
        *slot->text = std::string(value);
    else
        *slot->optional = std::string(value);
    c = std::move(changed);
    return {};
}

core::Result<std::optional<std::string>> lookup_key(Config& c, std::string_view key) {
    auto parsed = parse_key(key);
    if (!parsed)
        return core::fail(std::move(parsed).error());
    if (parsed->proxy)
        return get_proxy_value(c.proxy, parsed->first, parsed->second);
    auto slot = key_slot(c, *parsed, false);
    if (!slot)
        return core::fail(std::move(slot).error());
    if (slot->text)
        return std::optional<std::string>(*slot->text);
    if (slot->optional)
        return *slot->optional;
    return std::optional<std::string>();
}

// The key a short provider key (`github.owner`) stands for in `c`: the active context's own key
// when that context is an entry of `contexts`, since a top-level section would be a context
// "default" of its own that the active one never reads. Any other key is itself.
std::string effective_key(const Config& c, std::string_view key) {
    const auto parts = split_key(key);
    if (parts.size() != 2 || parts[0] == "contexts" || parts[0] == "proxy")
        return std::string(key);
    const auto active = config::active_context_name(c);
    if (!active || !c.contexts.contains(*active))
        return std::string(key);
    return "contexts." + *active + "." + std::string(key);
}

// The keys the program reads a secret under that `c` and the environment name, besides the
// providers' tokens: each `token_key` of the file, and the token of each upstream server the
// environment alone names ("{name}.token").
std::vector<std::string> named_secret_keys(const Config& c) {
    std::vector<std::string> keys;
    const auto add = [&](const std::optional<std::string>& key) {
        if (key && !key->empty() && std::find(keys.begin(), keys.end(), *key) == keys.end())
            keys.push_back(*key);
    };
    add(c.proxy.telemetry.token_key);
    if (c.remote_config)
        add(c.remote_config->token_key);
    for (const auto& server : c.proxy_mcp_servers)
        add(server.token_key);
    for (const auto& server : mcp::find_env_only_servers(c, platform::env_values()))
        add(config::env_only_token_key(server.name));
    return keys;
}

// A key the program reads a secret under: a provider's token, shared or a context's own, or a
// key named_secret_keys finds.
bool is_secret_key(const Config& c, std::string_view key) {
    const auto parts = split_key(key);
    const bool provider_token =
        parts.size() >= 2 && parts.back() == "token" &&
        contexts::provider_kind(parts[parts.size() - 2]).has_value() &&
        (parts.size() == 2 || (parts.size() >= 4 && parts[0] == "contexts"));
    if (provider_token)
        return true;
    const auto named = named_secret_keys(c);
    return std::find(named.begin(), named.end(), key) != named.end();
}

// The refusal of a key no secret is read under, in the words of an unknown setting's: the keys
// that are, and the one most like `key` among those `c` makes concrete (each provider's, each
// context's, the named ones).
CoreError unknown_secret_key(const Config& c, std::string_view key) {
    std::vector<std::string> known;
    std::string allowed;
    const auto list = [&](const std::string& text) {
        allowed += (allowed.empty() ? "" : ", ") + text;
    };
    for (const auto kind : contexts::k_provider_kinds) {
        const std::string token = std::string(contexts::provider_word(kind)) + ".token";
        known.push_back(token);
        list(token);
        for (const auto& [name, context] : c.contexts)
            known.push_back("contexts." + name + "." + token);
    }
    list("contexts.NAME.PROVIDER.token");
    for (const auto& named : named_secret_keys(c)) {
        known.push_back(named);
        list(named);
    }
    return config_error("Unknown secret key: " + std::string(key) + ". Allowed: " + allowed +
                        codec::did_you_mean(key, known));
}

// The file in effect is the one changed: a project's .tavrel.toml shadows the per-user file, so a
// change there would have no effect. The line names the file, and the key as it was applied.
core::Result<void> run_set(const ConfigCommand::Set& set, std::ostream& out) {
    // Its failure already names the file ("Failed to load config", "Failed to load .tavrel.toml").
    // Read as written: a value the program cannot use is what `set` repairs.
    auto loaded = config::load_config_for_update(config::Reading::AsWritten);
    if (!loaded)
        return core::fail(std::move(loaded).error());
    Config& c = loaded->config;
    const std::string key = effective_key(c, set.key);
    const auto active_before = config::active_context_name(c);
    if (auto applied = apply_key(c, key, set.value); !applied) {
        // The likeliest key that is no setting: a secret, which has a command of its own.
        if (is_secret_key(c, set.key))
            return core::fail(with_context(
                "Failed to set config value",
                config_error(applied.error().message() + ". " + std::string(set.key) +
                             " is a secret, not a setting: " +
                             storage::current_secret_route().how_to_provide(set.key))));
        return core::fail(with_context("Failed to set config value", applied.error()));
    }
    // A new section never takes the active context's place (a context "default", or one whose
    // name sorts first, while none is named active): the active one is named in the file.
    const bool kept_active = active_before && config::active_context_name(c) != active_before;
    if (kept_active)
        c.active_context = *active_before;
    if (auto saved = config::save_config(c, loaded->path); !saved)
        return core::fail(with_context("Failed to save config", saved.error()));
    out << "Set " << key << " = " << set.value << " (" << loaded->path.string() << ")\n";
    if (const auto parsed = parse_key(key); parsed && !parsed->proxy) {
        if (auto note = config::api_root_note(parsed->first, parsed->second, set.value))
            out << *note << "\n";
    }
    // Another value the program cannot use stays in the file: said now, with its repair, rather
    // than by the next command that fails on it.
    if (auto unusable = config::find_unusable_value(c))
        out << "Still to repair: " << unusable->error().message() << "\n";
    if (kept_active)
        out << "The active context stays '" << *active_before
            << "' (active_context is now set); switch with: tavrel context use NAME\n";
    // Writing a host into a project's file is no word about credentials: say what is. The hosts
    // the user chose are those the loading read, under the same lock: the per-user file is read
    // once, and what the project's file names bears on no host's trust.
    if (loaded->project) {
        const http::CredentialGate gate(loaded->trust);
        for (const auto& host : config::untrusted_hosts(c, {})) {
            const auto typed = config::host_to_trust(set.value);
            const bool named_here = host.key == key || (typed && typed->host == host.host);
            const std::string origin = http::origin_text(host.origin);
            if (named_here && gate.refusal(origin + "/", host.key))
                out << "Credentials go to " << origin
                    << " only once you trust it: tavrel config trust-host " << origin << " --for "
                    << http::trust_scope_of(host.key) << "\n";
        }
    }
    return {};
}

// Whose credential the origin is trusted for when the command names none: the one credential the
// settings of the file in effect send there ("github", as its github.base_url names it), with
// what names it. Several, or none, are the user's to choose.
core::Result<std::pair<std::string, std::string>> inferred_credential(const http::Origin& origin) {
    const std::string shown = http::origin_text(origin);
    const auto choose = [&](std::string why) {
        return core::fail(with_context("Failed to trust host",
                                       config_error(std::move(why) +
                                                    ": name whose credential goes there with "
                                                    "--for (github, contexts.NAME.github, ...)")));
    };
    auto loaded = config::load_config(config::Reading::AsWritten);
    if (!loaded)
        return choose("which credential " + shown +
                      " is for cannot be told, as the configuration "
                      "cannot be read (" +
                      loaded.error().to_string() + ")");
    const std::string file = loaded->path.string();
    const auto named = config::credentials_named_at(loaded->config, origin);
    if (named.empty())
        return choose(file + " names no setting at " + shown);
    if (named.size() > 1) {
        std::string which;
        for (const auto& n : named)
            which += (which.empty() ? "" : ", ") + n.credential + " (" + n.key + ")";
        return choose(file + " sends several credentials to " + shown + ": " + which);
    }
    return std::pair{named.front().credential, named.front().key + " in " + file};
}

} // namespace

core::Result<void> record_trust(const http::Origin& origin, const std::string& credential,
                                std::string_view why, std::ostream& out) {
    auto lock = config::lock_config();
    if (!lock)
        return core::fail(std::move(lock).error());
    auto path = config::config_path();
    if (!path)
        return core::fail(with_context("Failed to determine config path", path.error()));
    auto loaded = config::load_config_from(*path, config::Reading::AsWritten);
    if (!loaded)
        return core::fail(with_context("Failed to load config", loaded.error()));
    const config::TrustedOriginConfig entry{http::origin_text(origin), credential};
    const std::string said = entry.origin + " for " + credential;
    auto& origins = loaded->trusted_origins;
    if (std::find(origins.begin(), origins.end(), entry) != origins.end()) {
        out << said << " is already trusted (" << path->string() << ")\n";
        return {};
    }
    origins.push_back(entry);
    // The older entry of the host alone trusted nothing: this one takes its place.
    std::erase_if(loaded->trusted_hosts, [&](const std::string& written) {
        return http::canonical_host(written) == origin.host;
    });
    if (auto saved = config::save_config(*loaded, *path); !saved)
        return core::fail(with_context("Failed to save config", saved.error()));
    out << "Trusted " << said << why << " (" << path->string() << ")\n";
    return {};
}

namespace {

// The per-user file holds the list, whichever file is in effect: a project's own list would
// trust itself.
core::Result<void> run_trust_host(const ConfigCommand::TrustHost& trust, std::ostream& out) {
    auto origin = config::host_to_trust(trust.host);
    if (!origin)
        return core::fail(with_context("Failed to trust host", config_error(origin.error())));
    if (trust.credential) {
        if (auto unknown = config::unknown_credential(*trust.credential))
            return core::fail(with_context("Failed to trust host", config_error(*unknown)));
        return record_trust(*origin, *trust.credential, "", out);
    }
    auto inferred = inferred_credential(*origin);
    if (!inferred)
        return core::fail(std::move(inferred).error());
    return record_trust(*origin, inferred->first, ", which " + inferred->second + " sends there",
                        out);
}

core::Result<void> run_set_secret(const ConfigCommand::SetSecret& set, std::ostream& out) {
    // A secret under a key nothing reads would be stored and never used. The file in effect names
    // the keys besides the providers' own; one that cannot be read names none.
    if (!is_secret_key(Config{}, set.key)) {
        auto loaded = config::load_config(config::Reading::AsWritten);
        const Config c = loaded ? std::move(loaded->config) : Config{};
        if (!is_secret_key(c, set.key)) {
            CoreError refused = unknown_secret_key(c, set.key);
            if (!loaded)
                refused = config_error(refused.message() +
                                       " (the keys the configuration names are unknown: " +
                                       loaded.error().to_string() + ")");
            return core::fail(with_context("Failed to store secret", refused));
        }
    }
    if (auto refused = refuse_secret_without_keychain(set.key); !refused)
        return core::fail(with_context("Failed to store secret", refused.error()));
    auto secret = secret_argument(set.value, set.key);
    if (!secret)
        return core::fail(std::move(secret).error());
    // Every reader takes the empty text for no secret: storing it would report a success that
    // changed nothing a reader sees.
    if (secret->empty())
        return core::fail(
            with_context("Failed to store secret",
                         CoreError::storage("the secret '" + set.key +
                                            "' is empty, and an empty value counts as no secret")));
    auto chain = config::select_credential_chain();
    if (auto stored = chain.store(set.key, *secret); !stored)
        return core::fail(with_context("Failed to store secret", stored.error()));
    out << "Secret " << set.key << " stored in keychain\n";
    return {};
}

// `provider.field` or `contexts.NAME.provider.field` of a provider with settable fields.
bool in_provider_section(std::string_view key) {
    auto parsed = parse_key(key);
    return parsed && !parsed->proxy && config::find_provider_keys(parsed->first) != nullptr;
}

// A setting prints its value; a secret its masked value and where it was found. A key that is
// neither is refused as `set` refuses it, unless a secret is stored under it.
core::Result<void> run_get(const ConfigCommand::Get& get, std::ostream& out) {
    // The file `set` changes, the one in effect, as written.
    auto loaded = config::load_config(config::Reading::AsWritten);
    if (!loaded)
        return core::fail(std::move(loaded).error());
    Config& c = loaded->config;
    auto found = lookup_key(c, effective_key(c, get.key));
    // An address shows without the password its user information may hold.
    if (found) {
        out << log::mask_url_passwords(found->value_or("(not set)")) << "\n";
        return {};
    }
    // In a provider's section a key is a setting or the provider's token: any other is a typo,
    // said at once rather than after asking the stores for a secret of that name.
    const bool secret_key = is_secret_key(c, get.key);
    if (!secret_key && in_provider_section(get.key))
        return core::fail(std::move(found).error());
    // Not a setting: it may still name a secret (`github.token`), asked under the key exactly as
    // typed.
    auto chain = config::select_credential_chain();
    auto secret = chain.locate(get.key);
    if (secret && *secret) {
        out << mask_secret((*secret)->value) << " (from " << (*secret)->source << ")\n";
        return {};
    }
    if (!secret_key)
        return core::fail(std::move(found).error());
    // A keychain that does not answer here holds nothing; one that answers and fails says so.
    if (!secret && storage::current_secret_route().home != storage::SecretHome::NoKeychain)
        return core::fail(with_context("Failed to read secret", secret.error()));
    out << "(not set)\n";
    return {};
}

// The provider sections of one context, in the provider table's order, under headers
// "[{prefix}github]" and so on, each with its token line. The secret itself is never printed, not
// even masked.
void list_sections(std::ostream& out, std::string_view prefix, const config::ContextConfig& c,
                   const std::function<void(std::string_view word)>& token_line) {
    for (const auto kind : contexts::k_provider_kinds) {
        const auto section = contexts::section_of(c, kind);
        if (!section)
            continue;
        const std::string_view word = contexts::provider_word(kind);
        out << "[" << prefix << word << "]\n";
        std::visit([&out](const auto& settings) { config::list_lines(settings, out); }, *section);
        token_line(word);
        out << "\n";
    }
}

core::Result<void> run_config_list(std::ostream& out) {
    // Its failure already names the file. It shows settings, so it reads them as written: a value
    // other commands refuse is shown, to be repaired.
    auto loaded = config::load_config(config::Reading::AsWritten);
    if (!loaded)
        return core::fail(std::move(loaded).error());
    const Config& c = loaded->config;
    out << "Configuration (source: " << loaded->path.string() << "):\n\n";

    auto chain = config::select_credential_chain();
    // Where each token was found, so that a token from the environment is not said to be in the
    // keychain.
    if (auto legacy = config::legacy_default_context(c)) {
        list_sections(out, "", *legacy, [&](std::string_view word) {
            auto secret = chain.locate(std::string(word) + ".token");
            if (secret && *secret)
                out << "  token = ******* (in " << (*secret)->source << ")\n";
            else
                out << "  token = (not set)\n";
        });
    }
    // A context's token is found as the server finds it: its own key, then the shared one.
    for (const auto& [name, context] : c.contexts) {
        list_sections(out, "contexts." + name + ".", context, [&](std::string_view word) {
            auto token = contexts::find_provider_token(chain, name, word);
            if (token && *token)
                out << "  token = ******* (" << (*token)->key << ", in " << (*token)->source
                    << ")\n";
            else
                out << "  token = (not set)\n";
        });
    }
    if (!c.contexts.empty()) {
        if (const auto active = config::active_context_name(c))
            out << "Active context: " << *active << "\n\n";
    }
    const auto& routing = c.proxy.routing;
    if (routing.strategy != config::RoutingStrategy::Remote || !routing.fallback_on_error ||
        !routing.tool_overrides.empty()) {
        out << "[proxy.routing]\n";
        out << "  strategy = " << codec::enum_text(routing.strategy) << "\n";
        out << "  fallback_on_error = " << flag_text(routing.fallback_on_error) << "\n";
        for (const auto& rule : routing.tool_overrides)
            out << "  override: " << rule.pattern << " \u2192 " << codec::enum_text(rule.strategy)
                << "\n";
        out << "\n";
    }
    if (!c.proxy.secrets.is_default()) {
        out << "[proxy.secrets]\n";
        out << "  cache_ttl_secs = " << c.proxy.secrets.cache_ttl_secs << "\n";
        out << "\n";
    }
    const auto& t = c.proxy.telemetry;
    if (!t.is_default()) {
        out << "[proxy.telemetry]\n";
        out << "  enabled = " << flag_text(t.enabled) << "\n";
        if (t.endpoint)
            out << "  endpoint = " << log::mask_url_passwords(*t.endpoint) << "\n";
        if (t.token_key)
            out << "  token_key = " << *t.token_key << "\n";
        out << "  batch_size = " << t.batch_size << "\n";
        out << "  batch_interval_secs = " << t.batch_interval_secs << "\n";
        out << "  offline_queue_max = " << t.offline_queue_max << "\n";
        out << "\n";
    }

    bool any_provider = config::has_any_section(c);
    for (const auto& [name, context] : c.contexts)
        any_provider = any_provider || config::has_any_section(context);
    if (!any_provider && c.proxy.is_default()) {
        out << "No providers configured.\n"
               "\n"
               "To configure GitHub:\n"
               "  tavrel config set github.owner <owner>\n"
               "  tavrel config set github.repo <repo>\n"
               "  tavrel config set-secret github.token <token>\n"
               "To configure Slack:\n"
               "  tavrel config set slack.workspace <workspace>\n"
               "  tavrel config set-secret slack.token <slack-bot-token>\n";
    }
    // Shown as written, and what the other commands would refuse said, with its repair, as
    // `config set` says it.
    if (auto unusable = config::find_unusable_value(c))
        out << "Still to repair: " << unusable->error().message() << "\n";
    else if (auto for_use = config::load_config_from(loaded->path); !for_use)
        out << "Still to repair: " << for_use.error().message() << "\n";
    return {};
}

core::Result<void> run_path(std::ostream& out) {
    // A file that cannot be loaded is a failure of the command, not a line of its output; one
    // whose values are wrong is still the file in effect.
    auto loaded = config::load_config(config::Reading::AsWritten);
    if (!loaded)
        return core::fail(std::move(loaded).error());
    out << loaded->path.string() << "\n";
    return {};
}

// The text of a set value; absent for an unset or empty one, or a key that names nothing.
std::optional<std::string> set_text(Config& c, std::string_view key) {
    auto found = lookup_key(c, key);
    if (!found || !*found || (*found)->empty())
        return std::nullopt;
    return std::move(**found);
}

} // namespace

std::vector<Setting> changed_settings(const config::Config& config) {
    std::vector<Setting> out;
    Config c = config;
    // What each field holds in a section made by `set`, and the proxy's defaults.
    Config defaults;
    const auto active = config::active_context_name(c);
    const auto add_context = [&](const std::string& read_prefix, const std::string& name) {
        const std::string shown_prefix = name == active ? "" : "contexts." + name + ".";
        for (const auto& provider : config::provider_keys()) {
            for (const auto& field : provider.fields) {
                const std::string tail = std::string(provider.word) + "." + std::string(field.name);
                const auto value = set_text(c, read_prefix + tail);
                if (!value)
                    continue;
                auto made = key_slot(defaults, *parse_key(tail), true);
                const auto* default_text = made && made->text ? made->text : nullptr;
                if (default_text && *default_text == *value)
                    continue;
                out.push_back({shown_prefix + tail, *value});
            }
        }
    };
    // The top-level sections are the context "default" while no context has that name.
    if (!c.contexts.contains(std::string(config::k_default_context)))
        add_context("", std::string(config::k_default_context));
    for (const auto& [name, context] : config.contexts)
        add_context("contexts." + name + ".", name);
    for (const auto& section : config::proxy_section_keys()) {
        for (const auto& field : section.fields) {
            const std::string key =
                "proxy." + std::string(section.name) + "." + std::string(field.name);
            const auto value = set_text(c, key);
            if (value && value != set_text(defaults, key))
                out.push_back({key, *value});
        }
    }
    return out;
}

std::string mask_secret(std::string_view secret) {
    // Byte offsets of the characters (bytes that do not continue a UTF-8 sequence).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < secret.size(); ++i)
        if ((static_cast<unsigned char>(secret[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    const std::size_t count = starts.size();
    // The ends are shown only while at least half of the secret stays hidden: for a short
    // secret, eight shown characters would all but give it away.
    if (count >= 16)
        return std::string(secret.substr(0, starts[4])) + "..." +
               std::string(secret.substr(starts[count - 4]));
    return std::string(count, '*');
}

core::Result<void> run_config(const ConfigCommand& command) {
    return run_config(command, std::cout);
}

core::Result<void> run_config(const ConfigCommand& command, std::ostream& out) {
    auto result = std::visit(
        [&](const auto& sub) -> core::Result<void> {
            using T = std::decay_t<decltype(sub)>;
            if constexpr (std::is_same_v<T, ConfigCommand::Set>)
                return run_set(sub, out);
            else if constexpr (std::is_same_v<T, ConfigCommand::SetSecret>)
                return run_set_secret(sub, out);
            else if constexpr (std::is_same_v<T, ConfigCommand::Get>)
                return run_get(sub, out);
            else if constexpr (std::is_same_v<T, ConfigCommand::List>)
                return run_config_list(out);
            else if constexpr (std::is_same_v<T, ConfigCommand::TrustHost>)
                return run_trust_host(sub, out);
            else
                return run_path(out);
        },
        command.command);
    out.flush();
    return result;
}

} // namespace tavrel::cli

// Building the providers of each context from its sections and the credential store, for the
// configured contexts and for those of TAVREL_CONTEXTS_ variables.
#include "contexts/contexts.hpp"

#include <map>
#include <set>

#include "codec/record.hpp"
#include "config/active.hpp"
#include "config/config.hpp"
#include "config/keys.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/env.hpp"
#include "platform/unicode.hpp"
#include "storage/credential_store.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::contexts {
namespace {

// "{}" filled from left to right; placeholders beyond the arguments stay empty, arguments beyond
// the placeholders are dropped.
std::string fill(std::string_view pattern, const std::vector<std::string_view>& args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A brace without its partner is copied as text. Inserted arguments are not scanned again,
        // so a context named "{}" stays as it is.
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            if (arg != args.end())
                out += *arg++;
            // Steps over the closing brace; the loop's own increment passes the opening one.
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

// The log texts of one way of building contexts for one provider.
struct ProviderTexts {
    // Filled with the context name, then with the values config::added_fields gives for the
    // section.
    std::string_view added;
    // Filled with the context name twice, for patterns that mention it in two places.
    std::string_view missing;
};

// By ProviderKind.
using BuildTexts = std::array<ProviderTexts, k_provider_count>;

// A descriptor's log texts for a configured context, then for one of variables.
constexpr ProviderTexts configured_texts(const core::ProviderLogTexts& logs) {
    return {logs.added, logs.missing};
}
constexpr ProviderTexts env_texts(const core::ProviderLogTexts& logs) {
    return {logs.env_added, logs.env_missing};
}

// Fills the table by position in k_provider_kinds, while readers look it up by the enumerator's
// value through index_of. The two agree only as long as that list is in enumerator order.
constexpr BuildTexts texts_of(ProviderTexts (*way)(const core::ProviderLogTexts&)) {
    BuildTexts texts{};
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = way(provider_descriptor(k_provider_kinds[i]).logs);
    return texts;
}

constexpr BuildTexts k_config_texts = texts_of(&configured_texts);
constexpr BuildTexts k_env_texts = texts_of(&env_texts);

// The index into each array of k_provider_count entries, which requires the enumerators to count
// up from zero without gaps.
std::size_t index_of(ProviderKind kind) {
    return static_cast<std::size_t>(kind);
}

// Changes a to z alone and leaves other bytes as they are, so the result does not depend on a
// locale. It serves provider words and field names, not context names.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The field that holds a provider's address; none for the services at a fixed one.
std::string_view url_field(ProviderKind kind) {
    return provider_descriptor(kind).address_setting;
}

// Makes one setup for each section that is present, has its required fields filled and has a
// token; a section failing a test is logged or noted and the others go on. Without a sink the gaps
// reach the log at most, which lets resolve_context_providers ask the same question without
// recording anything.
std::vector<ProviderSetup> resolve(const storage::CredentialStore& store, std::string_view context,
                                   const config::ContextConfig& config, const BuildTexts& texts,
                                   const SettingNames& names, ContextSink* sink = nullptr) {
    std::vector<ProviderSetup> setups;
    auto take = [&](ProviderKind kind, const auto& section) {
        if (!section)
            return;
        // A section that names no repository (or list, or project) is not a provider to ask:
        // asked anyway, it answers for "/repos///issues".
        if (const auto empty = config::empty_required_fields(*section); !empty.empty()) {
            // One text serves the log and the sink, so it is logged before it is moved away.
            std::string text = incomplete_section_text(kind, context, empty, names);
            log::warn(log::targets::app, text);
            if (sink != nullptr)
                sink->note_incomplete_section(context, std::move(text));
            // Leaves before the token is looked up, so an incomplete section is reported once, for
            // its fields, and not for a missing token as well.
            return;
        }
        auto secret = find_provider_token(store, context, provider_word(kind));
        // A store that fails is the same as an empty one here; the chain logs its own failures.
        // One that did not answer in time is told apart, and not logged for each token (whoever
        // gave up on it said so once): the token may well be in it.
        if (!secret || !*secret) {
            // The error is read only when there is one: with a result that holds no token, the
            // left side is already false.
            const bool unread = !secret && secret.error().is(core::CoreError::Kind::Timeout);
            if (!unread)
                log::warn(log::targets::app,
                          fill(texts[index_of(kind)].missing, {context, context}));
            if (sink != nullptr) {
                // The key is the shared one, such as "github.token", even though the lookup tried
                // the context's own key first.
                MissingToken missing{std::string(provider_descriptor(kind).label),
                                     advised_token_key(provider_word(kind))};
                // A non-empty text here is what makes missing_token_text say that the token could
                // not be read instead of that it is missing.
                if (unread)
                    missing.unread = secret.error().message();
                sink->note_missing_token(context, std::move(missing));
            }
            return;
        }
        ProviderSetup setup;
        setup.kind = kind;
        setup.context = std::string(context);
        // Two layers are opened, the result and the optional inside it; the test above has ruled
        // out a failure and an absent token.
        setup.secret = std::move((*secret)->value);
        setup.settings = *section;
        // The setting as the user would name it, so that what is said of this address points at
        // the key or variable that set it. It is empty for a provider at a fixed address.
        setup.url_key = names.address(context, kind);
        setups.push_back(std::move(setup));
    };
// Expands to one call per row of the provider table. The row order becomes the order of the
// setups, and so the order in which build adds them to the sink.
#define TAVREL_PROVIDER(kind, word, ...) take(ProviderKind::kind, config.word);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    return setups;
}

std::string added_text(const ProviderSetup& setup, const BuildTexts& texts) {
    // The arguments are views, the first into the setup itself, so they are used up by fill before
    // this function returns.
    std::vector<std::string_view> args = {setup.context};
    for (const std::string_view field :
         std::visit([](const auto& s) { return config::added_fields(s); }, setup.settings))
        args.push_back(field);
    return fill(texts[index_of(setup.kind)].added, args);
}

// Runs each setup's factory and hands the product to the sink. A kind without a factory is skipped
// with a debug line and does not stop the rest; the result is true once one product was added.
bool build(ContextSink& registry, const ProviderFactories& factories,
           const std::vector<ProviderSetup>& setups, const BuildTexts& texts) {
    bool added = false;
    for (const auto& setup : setups) {
        const ProviderFactory* factory = factories.find(setup.kind);
        BuiltProvider built;
        if (factory != nullptr && *factory)
            built = (*factory)(setup);
        // One slot is taken, in this order: a factory that filled two would have just the first
        // added.
        if (built.provider)
            registry.add_provider(setup.context, std::move(built.provider));
        else if (built.messenger)
            registry.add_messenger(setup.context, std::move(built.messenger));
        else if (built.meeting_notes)
            registry.add_meeting_provider(std::move(built.meeting_notes));
        else {
            log::debug(log::targets::app,
                       fill("No {} client in this build; not added to context '{}'",
                            {provider_descriptor(setup.kind).label, setup.context}));
            // Skips the flag and the "added" text below, so a context made of such kinds alone
            // counts as having added nothing.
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

// What a group of variables set: the sections they made, and the fields of each by name.
struct EnvGroup {
    // The context's part of the variable names as written, "WORK_X" for
    // TAVREL_CONTEXTS_WORK_X_GITHUB_BASE_URL. It is kept beside the derived name because messages
    // must show the spelling the user set.
    std::string part;
    // By ProviderKind, the variable that set the address.
    std::array<std::string, k_provider_count> url_variables;
    config::ContextConfig sections;
    // Which fields were set, whatever their value. form_sections needs this because an empty
    // string in the section could mean either "set to nothing" or "not set".
    std::array<std::vector<std::string_view>, k_provider_count> set_fields;
};

// The field of its provider that a variable's FIELD names, as upper-case text: a settable key's
// name or alias ("BASE_URL" or "URL"); null for any other text.
template <class Field>
const Field* env_field(std::span<const Field> fields, std::string_view written) {
    // The lookup works on lower-case text, so it alone would accept "Base_Url". Comparing the
    // upper-cased name or alias with the written text afterwards limits matches to the full
    // upper-case spelling.
    const auto* field = config::find_section_field(fields, platform::to_lower(written));
    if (field == nullptr)
        return nullptr;
    const bool as_written = upper_ascii(field->key.name) == written ||
                            (!field->key.alias.empty() && upper_ascii(field->key.alias) == written);
    return as_written ? field : nullptr;
}

// Sets the field `written` of provider `word` in the group from the variable `name`; false when
// the provider has no such field (or no settable ones: Fireflies is never described).
bool set_env_field(EnvGroup& group, ProviderKind kind, std::string_view written,
                   const std::string& name, const std::string& value) {
    // The visit yields an optional: no value when no provider with settable fields has this word,
    // otherwise the lambda's answer. The end of the function turns the first case into false.
    const auto set = config::visit_provider_fields(
        group.sections, provider_word(kind),
        [&](const config::ProviderKeys&, auto& section, auto fields) {
            const auto* field = env_field(fields, written);
            if (field == nullptr)
                return false;
            // The section is created once the field is known to exist, so a misspelt variable does
            // not leave an empty section behind.
            if (!section)
                section.emplace();
            // A field is stored either as plain text or as an optional; the slot points at
            // whichever the section has, and assigning to the optional marks it as set.
            const config::FieldSlot slot = field->slot(*section);
            if (slot.text != nullptr)
                *slot.text = value;
            else
                *slot.optional = value;
            // Records the field's own name even when the alias was written, since form_sections
            // compares with the record's field names.
            group.set_fields[index_of(kind)].push_back(field->key.name);
            // With both the name and the alias of the address set, the later variable overwrites
            // the value above and this entry too, so the reported variable is the one whose value
            // is in use.
            if (field->key.address)
                group.url_variables[index_of(kind)] = name;
            return true;
        });
    return set.value_or(false);
}

// The sections of a group whose every required field a variable set (an empty value counts);
// one that lacks some is no section.
config::ContextConfig form_sections(EnvGroup group) {
    // The group is taken by value, so dropping sections here leaves the caller's copy intact.
    for (const auto kind : k_provider_kinds) {
        const auto& set = group.set_fields[index_of(kind)];
        config::for_each_section(group.sections, [&](std::string_view word, auto& section) {
            using Section = typename std::decay_t<decltype(section)>::value_type;
            // The visitor is called for sections of different types, so the provider is picked by
            // comparing words. Sections that no variable created are passed over.
            if (word != provider_word(kind) || !section)
                return;
            bool complete = true;
            // Walks the section's codec record at compile time, so a required field added to that
            // record is demanded here without a change to this code.
            std::apply(
                [&](const auto&... fields) {
                    [[maybe_unused]] const auto check = [&](const auto& field) {
                        // Goes by the names set, not the values. With required fields "owner" and
                        // "repo" and a variable for "owner" alone, the search for "repo" reaches
                        // the end and the section is dropped; an empty "repo" variable would keep
                        // it.
                        if (!field.optional_in_object() &&
                            std::find(set.begin(), set.end(), field.name) == set.end())
                            complete = false;
                    };
                    (check(fields), ...);
                },
                record_of(codec::Tag<Section>{}).fields);
            if (!complete)
                section.reset();
        });
    }
    // The move is written out because a member of a parameter is not moved implicitly on return.
    return std::move(group.sections);
}

// "WORK_X" becomes "work-x". Variable names cannot tell "_" from "-", so an underscore never
// survives in a context name made here.
std::string env_context_name(std::string_view part) {
    std::string name = platform::to_lower(part);
    for (char& c : name)
        if (c == '_')
            c = '-';
    return name;
}

} // namespace

// Pairs each enumerator with its word from the same table row. provider_word and provider_kind
// both read this list, in opposite directions, so they stay inverses of each other.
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
    return provider_descriptor(kind).label;
}

std::optional<ProviderKind> provider_kind(std::string_view word) {
    return codec::enum_from_text<ProviderKind>(word);
}

// Replaces an earlier factory of that kind. An empty function unregisters the kind, since find
// treats it as none.
void ProviderFactories::set(ProviderKind kind, ProviderFactory factory) {
    m_factories.at(index_of(kind)) = std::move(factory);
}

// Points at the stored factory, not at a copy, so the pointer must not outlive this object. Null
// means the kind was never set or was set to an empty function.
const ProviderFactory* ProviderFactories::find(ProviderKind kind) const {
    const auto& factory = m_factories.at(index_of(kind));
    return factory ? &factory : nullptr;
}

BuiltProvider ProviderFactories::build(const ProviderSetup& setup) const {
    const ProviderFactory* factory = find(setup.kind);
    return factory != nullptr && *factory ? (*factory)(setup) : BuiltProvider{};
}

// The one table of the process, made on first use and handed out for changing. Factories have to
// be registered before contexts are built from it, because a kind still absent then is skipped.
ProviderFactories& provider_factories() {
    static ProviderFactories factories;
    return factories;
}

// Tries the context's own key, then the shared one: for "work" and "github",
// "contexts.work.github.token" before "github.token". The returned token carries the key and
// source it was found under. Success without a value means that each lookup answered and none had
// a token.
core::Result<std::optional<ProviderToken>>
find_provider_token(const storage::CredentialStore& store, std::string_view context,
                    std::string_view provider) {
    // Without a context (no configuration at all) only the shared key can hold it.
    std::vector<std::string> keys;
    if (!context.empty())
        keys.push_back("contexts." + std::string(context) + "." + std::string(provider) + ".token");
    keys.push_back(std::string(provider) + ".token");
    // A failure does not end the search, as the next key may still answer, and a token found there
    // wins over the error. The first failure is kept because it concerns the more specific key.
    std::optional<core::CoreError> first_error;
    for (const auto& key : keys) {
        auto found = store.locate(key);
        if (!found) {
            if (!first_error)
                first_error = std::move(found).error();
            continue;
        }
        // An empty stored value counts as absent, so it does not hide a token under the shared
        // key.
        if (*found && !(*found)->value.empty())
            return std::optional<ProviderToken>(
                ProviderToken{key, std::move((*found)->value), std::move((*found)->source)});
    }
    // Must come before the empty answer: a failed lookup leaves it unknown whether a token exists,
    // and resolve tells the two apart.
    if (first_error)
        return core::fail(std::move(*first_error));
    return std::optional<ProviderToken>();
}

// The key find_provider_token tries last. A token stored there serves each context that has none
// of its own.
std::string advised_token_key(std::string_view provider) {
    return std::string(provider) + ".token";
}

// Spells one setting the way its source is written. For GitHub's base_url the forms are
// "github.base_url", "TAVREL_CONTEXTS_WORK_X_GITHUB_BASE_URL" with the scope "WORK_X", and
// "contexts.work.github.base_url".
std::string SettingNames::name(std::string_view context, ProviderKind provider,
                               std::string_view field) const {
    const std::string word(provider_word(provider));
    switch (kind) {
    case Kind::TopLevelKeys:
        return word + "." + std::string(field);
    case Kind::Variables:
        // Uses the scope and not the context argument: the name "work-x" is already lower-cased
        // and would give a variable the user never set.
        return std::string(k_env_prefix) + scope + "_" + upper_ascii(word) + "_" +
               upper_ascii(field);
    case Kind::ContextKeys:
        break;
    }
    // A scope, when there is one, stands in for the context name given by the caller.
    return "contexts." + (scope.empty() ? std::string(context) : scope) + "." + word + "." +
           std::string(field);
}

// Returns a copy of the section wrapped in the variant, so the result stays valid after the
// configuration is gone. None means the section is absent.
std::optional<ProviderSection> section_of(const config::ContextConfig& config, ProviderKind kind) {
    const auto present = [](const auto& section) -> std::optional<ProviderSection> {
        if (!section)
            return std::nullopt;
        return ProviderSection(*section);
    };
    switch (kind) {
// Inside the macro, `kind` is the table's column and not this function's argument, so each row
// becomes its own case label.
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

// Says which settings are empty and how to fill them. For "owner" and "repo" in "work", both names
// are joined with " and " before "are empty.", and two "tavrel config set" commands follow.
// Expects at least one field, which resolve checks before calling.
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
    std::string text = std::string(provider_descriptor(kind).label) +
                       " is not configured in context '" + std::string(context) + "': " + settings +
                       (one ? " is" : " are") + " empty. ";
    // `config set` writes keys of a file, so it is no help for settings that come from variables;
    // those get advice about the environment.
    if (names.kind == SettingNames::Kind::Variables)
        return text + (one ? "Set it" : "Set them") + " in the environment.";
    return text + "Run: " + commands;
}

std::string SettingNames::address(std::string_view context, ProviderKind provider) const {
    const std::string_view field = url_field(provider);
    if (field.empty())
        return {};
    // The variable actually used goes first, since the user may have written the alias: with
    // ..._URL set, naming ..._BASE_URL would point at a variable that does not exist.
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
    // resolve finishes for the whole context before the first factory runs, so gaps are noted in
    // the sink ahead of any provider being added.
    return build(registry, factories,
                 resolve(store, context, config, k_config_texts, names, &registry), k_config_texts);
}

// Groups the TAVREL_CONTEXTS_ variables by context part, fills each group field by field, then
// drops incomplete sections. Completeness can be judged only after the whole scan, because the
// variables of one section may be far apart. A context may come back without a section;
// env_contexts_to_add filters those.
std::vector<EnvContext> scan_env_contexts(const EnvEntries& env) {
    std::vector<EnvGroup> groups;
    // Holds positions, not pointers, because groups may move in memory as it grows. The
    // transparent comparison allows a lookup by view without building a string.
    std::map<std::string, std::size_t, std::less<>> by_part;
    for (const auto& [name, read] : env) {
        if (name.size() < k_env_prefix.size() || !name.starts_with(k_env_prefix))
            continue;
        // A value that is not text cannot be used; the variable is skipped like a foreign one.
        if (!read.has_value())
            continue;
        const std::string_view rest = std::string_view(name).substr(k_env_prefix.size());
        // The first provider with settable keys, in the table's order, whose word's marker sits
        // inside the rest decides, even when a later word occurs further left.
        std::optional<ProviderKind> kind;
        // Both views point into the variable's name, so they hold for this round of the loop; what
        // is kept longer is copied.
        std::string_view part;
        std::string_view field;
        std::string word_text;
        for (const auto& keys : config::provider_keys()) {
            const std::string text = upper_ascii(keys.word);
            // The underscores on both sides keep a word from matching inside a longer one. In
            // "WORK_X_GITHUB_BASE_URL" the marker "_GITHUB_" is found at 6, which gives the part
            // "WORK_X" and, from 14 on, the field "BASE_URL".
            const std::string marker = "_" + text + "_";
            const auto at = rest.find(marker);
            // Position 0 would mean an empty context part, and a marker at the very end an empty
            // field. Either way the next word is tried.
            if (at == std::string_view::npos || at == 0 || at + marker.size() == rest.size())
                continue;
            kind = provider_kind(keys.word);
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
            // The group is made before its field is checked, so a variable with an unknown field
            // still fixes the context's place in the order.
            groups.push_back(EnvGroup{});
            groups.back().part = std::string(part);
        }
        EnvGroup& group = groups[found->second];
        if (!set_env_field(group, *kind, field, name, read.value)) {
            // Names the variable's pieces but not its value, which keeps the value out of the log.
            log::debug(log::targets::app, fill("Unknown env field for context '{}': {}_{}_{}",
                                               {part, part, word_text, field}));
        }
    }
    std::vector<EnvContext> contexts;
    contexts.reserve(groups.size());
    // Each group stays constant and is copied into form_sections, so its part and address
    // variables can still be read in the same expression. Two spellings of a part give two entries
    // here, possibly with the same name.
    for (const auto& group : groups)
        contexts.push_back(EnvContext{group.part, env_context_name(group.part),
                                      form_sections(group), group.url_variables});
    return contexts;
}

// Compares the keys that variable names are made from, so "work-x" and "WORK_X" are one context.
bool same_context(std::string_view a, std::string_view b) {
    return platform::env_var_key(a) == platform::env_var_key(b);
}

std::vector<EnvContext> env_contexts_to_add(const config::Config& config, const EnvEntries& env) {
    // Keyed the way variables spell names, so that a configured "work-x" is found from the part
    // "WORK_X".
    std::set<std::string, std::less<>> configured;
    for (const auto& [name, context] : config.contexts)
        configured.insert(platform::env_var_key(name));
    const bool has_legacy = config::legacy_default_context(config).has_value();

    std::vector<EnvContext> added;
    for (auto& context : scan_env_contexts(env)) {
        if (configured.contains(platform::env_var_key(context.part))) {
            log::debug(log::targets::app,
                       fill("Context '{}' already in config, env vars ignored", {context.part}));
            continue;
        }
        // A configured context called "default" was caught by the test above; this one covers a
        // default that exists through the top-level sections alone. The file's sections then win
        // as a whole, without merging.
        if (same_context(context.part, config::k_default_context) && has_legacy) {
            log::debug(log::targets::app, "Context 'default' has legacy config, env vars ignored");
            continue;
        }
        // Reached by contexts whose variables were unknown or left each section incomplete.
        // Without this test they would be added with nothing to build.
        if (!config::has_any_section(context.config))
            continue;
        added.push_back(std::move(context));
    }
    return added;
}

// Passes the part as the scope and not the derived name, so that SettingNames::name gives back
// variables in the user's own spelling.
SettingNames env_setting_names(const EnvContext& context) {
    return SettingNames{SettingNames::Kind::Variables, context.part, context.url_variables};
}

bool add_env_context_providers(ContextSink& registry, const storage::CredentialStore& store,
                               std::string_view context, const config::ContextConfig& config,
                               const ProviderFactories& factories, const SettingNames& names) {
    const auto setups = resolve(store, context, config, k_env_texts, names, &registry);
    // The "Created" line is held back until a provider was added; a context without tokens returns
    // false and has just its warnings in the log.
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
        // Comes before the building, so the context exists in the sink even when none of its
        // providers can be made and its notes have a place to go.
        registry.ensure_context(context.name);
        // The call stands in the condition itself, so each context is built even after an earlier
        // one has succeeded.
        if (add_env_context_providers(registry, store, context.name, context.config, factories,
                                      env_setting_names(context)))
            any = true;
    }
    return any;
}

std::string missing_token_text(std::string_view context, const MissingToken& missing,
                               const storage::SecretRoute& route) {
    // resolve fills this text when the store timed out, and the token may then well exist. The
    // advice is therefore to restart or to use a variable, not to store the token again.
    if (!missing.unread.empty())
        return missing.provider + " is configured in context '" + std::string(context) +
               "' but its token could not be read: " + missing.unread +
               ". Restart the server once it answers, or set " +
               storage::env_var_name("TAVREL", missing.key) + "=<token> in the environment.";
    return missing.provider + " is configured in context '" + std::string(context) +
           "' but its token is missing. " + route.how_to_provide(missing.key);
}

} // namespace tavrel::contexts

// The active context of the quick commands, its secrets and its hints.
#include "cli/command_context.hpp"

#include <utility>

#include "cli/cmd_common.hpp"
#include "storage/credential_store.hpp"
#include "storage/secret_route.hpp"

namespace tavrel::cli {

// With no active context the defaults come back: an empty name, `named` false and top-level key
// names, which makes hint_for_context leave its hints as they are.
CommandContext command_context(const contexts::Assembly& assembly) {
    CommandContext context;
    if (!assembly.active)
        return context;
    // The active name is always one of the assembly's contexts.
    auto found = assembly.find(*assembly.active);
    if (!found)
        return context;
    context.name = std::move(found->name);
    context.sections = std::move(found->sections);
    context.names = std::move(found->names);
    // Derived from how the settings are named, so the two cannot disagree: every kind but the
    // top-level keys counts as a context of its own.
    context.named = context.names.kind != contexts::SettingNames::Kind::TopLevelKeys;
    return context;
}

core::Result<CommandContext> active_command_context() {
    auto assembled = contexts::assemble();
    if (!assembled)
        return core::fail(std::move(assembled).error());
    return command_context(*assembled);
}

const contexts::SettingNames& setting_names(const CommandContext& context) {
    return context.names;
}

core::Result<std::optional<std::string>>
command_context_secret(const storage::CredentialStore& store, const CommandContext& context,
                       std::string_view word) {
    // Two layers are unpacked here: the outer result is a store failure, the inner optional is a
    // token that was not found, which is a success without a value.
    auto found = contexts::find_provider_token(store, context.name, word);
    if (!found)
        return core::fail(std::move(found).error());
    if (!*found)
        return std::optional<std::string>();
    return std::optional<std::string>(std::move((*found)->value));
}

// Nullopt means that no required field is empty, not that the values in them work.
std::optional<std::string> incomplete_section(const CommandContext& context,
                                              contexts::ProviderKind kind,
                                              const contexts::ProviderSection& section) {
    const auto empty = contexts::empty_required_fields(section);
    if (empty.empty())
        return std::nullopt;
    return contexts::incomplete_section_text(kind, context.name, empty, setting_names(context));
}

core::Result<std::string> command_context_token(const storage::CredentialStore& store,
                                                const CommandContext& context,
                                                std::string_view word, std::string_view missing,
                                                std::string_view placeholder) {
    // Three outcomes: a value is returned at once, a success without a value goes on to the
    // advice, and an error is weighed against the route below.
    auto token = command_context_secret(store, context, word);
    if (token && *token)
        return std::move(**token);
    // A store error counts only where a keychain is expected. With the home NoKeychain the same
    // error falls through and reads as "not set" with the advice, since that is what the user can
    // act on.
    const storage::SecretRoute route = storage::current_secret_route();
    if (!token && route.home != storage::SecretHome::NoKeychain)
        return core::fail(with_context("Failed to get token", token.error()));
    // The shared key: every context without a token of its own reads it, the one `init` writes
    // included, and its variable is the short one.
    const std::string key = contexts::advised_token_key(word);
    return core::fail(core::CoreError::other(std::string(missing) + " not set. " +
                                             route.how_to_provide(key, placeholder)));
}

// For a context `work`, "X not configured. Run: tavrel config set a.b <value>" becomes "X not
// configured in context 'work'. Run: tavrel config set contexts.work.a.b <value>".
std::string hint_for_context(std::string_view hint, const CommandContext& context) {
    if (!context.named)
        return std::string(hint);
    constexpr std::string_view k_unset = " configured.";
    constexpr std::string_view k_set_command = "tavrel config set ";
    std::string out;
    std::size_t at = 0;
    // Only the first " configured." is rewritten. The copy stops one character short, before its
    // full stop, and `at` is put after that stop, so the sentence gets its end from the inserted
    // text.
    if (const auto unset = hint.find(k_unset); unset != std::string_view::npos) {
        out.append(hint.substr(0, unset + k_unset.size() - 1));
        out.append(" in context '" + context.name + "'.");
        at = unset + k_unset.size();
    }
    // Every further command in the hint gets the prefix. The search runs over `hint`, not over
    // `out`, and `at` moves past each match, so inserted text is never matched again and the loop
    // ends.
    for (;;) {
        const auto command = hint.find(k_set_command, at);
        if (command == std::string_view::npos)
            break;
        out.append(hint.substr(at, command + k_set_command.size() - at));
        out.append("contexts." + context.name + ".");
        at = command + k_set_command.size();
    }
    out.append(hint.substr(at));
    return out;
}

} // namespace tavrel::cli

// The context the quick commands (issues, mrs, test) read: the active one of the server's
// contexts, with its secrets and the hints that name its settings; and how they call a provider.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "config/config.hpp"
#include "contexts/assembly.hpp"
#include "core/result.hpp"
#include "log/log.hpp"

namespace tavrel::storage {
class CredentialStore;
} // namespace tavrel::storage

namespace tavrel::cli {

struct CommandContext {
    // Empty when there is no context at all.
    std::string name;
    config::ContextConfig sections;
    // An entry of `contexts` or of the environment, whose settings are the context's own; the
    // legacy top-level sections (the context "default" without such an entry) are not one.
    bool named = false;
    // How its settings are named where a person sets them.
    contexts::SettingNames names = {contexts::SettingNames::Kind::TopLevelKeys, {}};
};

// The active context of the assembly, as the server chooses it, with its sections; the sections
// of none when there is no context.
[[nodiscard]] CommandContext command_context(const contexts::Assembly& assembly);

// The active context of the configuration in effect and the environment: the assembly's load
// error, or the context.
[[nodiscard]] core::Result<CommandContext> active_command_context();

// The provider's call, whose failure is the command's error that the entry reports once: a
// warning logged of it (a service's error reply) would only say the same first.
template <class T> boost::asio::awaitable<T> quietly_failing(boost::asio::awaitable<T> call) {
    const log::WarningsReported reported;
    co_return co_await std::move(call);
}

// How the context's settings are named: contexts.NAME.PROVIDER.FIELD for a named context, the
// top-level keys for the sections that form "default", the variables of an env-only context.
[[nodiscard]] const contexts::SettingNames& setting_names(const CommandContext& context);

// The secret of provider `word` in the context, found as the server finds it
// (contexts::find_provider_token): the context's own key, then the shared one; a store failure is
// the answer only when neither has a value.
[[nodiscard]] core::Result<std::optional<std::string>>
command_context_secret(const storage::CredentialStore& store, const CommandContext& context,
                       std::string_view word);

// The token of provider `word` in the context, or its error: "{missing} not set. " and how to
// provide one here when no store has it (a keychain that does not answer here has none), under
// the shared key; "Failed to get token" with the store's error when a store that answers
// fails. `placeholder` stands for the token in the advice.
[[nodiscard]] core::Result<std::string> command_context_token(const storage::CredentialStore& store,
                                                              const CommandContext& context,
                                                              std::string_view word,
                                                              std::string_view missing,
                                                              std::string_view placeholder);

// What the server says of the context's `section` of `kind` (contexts::section_of) when it leaves
// a required setting empty (contexts::incomplete_section_text, naming the keys of this context);
// none for a usable section.
[[nodiscard]] std::optional<std::string>
incomplete_section(const CommandContext& context, contexts::ProviderKind kind,
                   const contexts::ProviderSection& section);

// A "... not configured. Run: tavrel config set KEY <value>" hint as it reads for the context: for
// a named one "... not configured in context 'NAME'. Run: tavrel config set contexts.NAME.KEY
// <value>", since a top-level section would make a context "default" of its own rather than
// complete this one. Unchanged otherwise.
[[nodiscard]] std::string hint_for_context(std::string_view hint, const CommandContext& context);

} // namespace tavrel::cli

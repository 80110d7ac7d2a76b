// The provider check: section, token, and who the service says the token belongs to.
#include "cli/cmd_test.hpp"

#include <algorithm>

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/cmd_common.hpp"
#include "cli/command_context.hpp"
#include "cli/not_available.hpp"
#include "config/keys.hpp"
#include "config/values.hpp"
#include "contexts/contexts.hpp"
#include "core/chat.hpp"
#include "core/issue.hpp"
#include "core/provider.hpp"
#include "storage/credential_chain.hpp"

namespace tavrel::cli {
namespace {

using contexts::ProviderKind;

struct Row {
    ProviderKind kind;
    std::string_view word;
    std::string_view label;
    std::string_view not_configured;
    // "{token_missing} not set. " and how to provide it, `placeholder` standing for the token.
    std::string_view token_missing;
    std::string_view placeholder;
};

// The providers this command tests: those whose descriptor says so.
constexpr auto k_rows = [] {
    constexpr auto tested = [](ProviderKind kind) {
        return contexts::provider_descriptor(kind).tested_by_test_command;
    };
    constexpr std::size_t count = [&] {
        std::size_t n = 0;
        for (const ProviderKind kind : contexts::k_provider_kinds)
            n += tested(kind) ? 1 : 0;
        return n;
    }();
    std::array<Row, count> rows{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < contexts::k_provider_kinds.size(); ++i) {
        const ProviderKind kind = contexts::k_provider_kinds[i];
        if (!tested(kind))
            continue;
        const auto& descriptor = contexts::provider_descriptor(kind);
        rows[next++] = {kind,
                        core::k_described_providers[i].word,
                        descriptor.label,
                        descriptor.not_configured,
                        descriptor.token,
                        descriptor.placeholder};
    }
    return rows;
}();

// A provider left without its text would answer a context without the section with nothing.
static_assert(std::ranges::none_of(k_rows,
                                   [](const Row& row) { return row.not_configured.empty(); }),
              "a provider `tavrel test` checks says what a context without its section is told");

const Row* find_row(std::string_view word) {
    for (const auto& row : k_rows)
        if (row.word == word)
            return &row;
    return nullptr;
}

void print_header(const contexts::ProviderSection& section, const Row& row, std::ostream& out) {
    out << "Testing " << row.label << " connection...\n";
    // What the section's own file says of it (config/{word}_section.cpp).
    std::visit([&out](const auto& settings) { config::test_lines(settings, out); }, section);
}

// The answer to "who is this token?" as the four user-answering services give it. A failure is
// the command's error, which the entry reports once: printed here as well it would read twice.
core::Result<void> report_user(const Row& row, core::Result<core::User> user,
                               std::string_view url_key, std::ostream& out) {
    if (!user) {
        out << "\n" << row.label << " connection failed!\n";
        // The signed-in user is at a fixed path under the API root: not found there, the address
        // is the likelier fault, which the reply ("Not Found") does not say.
        if (user.error().is(core::CoreError::Kind::NotFound) && !url_key.empty())
            return core::fail(
                with_context(std::string(row.label) + " has no signed-in user at the address of " +
                                 std::string(url_key) + ": is that the root of its API?",
                             user.error()));
        return core::fail(std::move(user).error());
    }
    // A user who set no display name has none to show in parentheses.
    out << "  Authenticated as: " << user->username;
    if (user->name && !user->name->empty())
        out << " (" << *user->name << ")";
    out << "\n\n";
    out << row.label << " connection successful!\n";
    return {};
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += (i > 0 ? ", " : "") + texts[i];
    return out;
}

// A messenger is asked what the token is rather than who: the answer also names the scopes, and
// a token without the ones the section requires fails the check.
core::Result<void> report_messenger(const Row& row, core::Result<core::MessengerTokenInfo> answer,
                                    std::ostream& out) {
    if (!answer) {
        out << "\n" << row.label << " connection failed!\n";
        return core::fail(std::move(answer).error());
    }
    out << "  Team: " << answer->team << " (" << answer->team_id << ")\n";
    if (answer->user)
        out << "  Authenticated as: " << answer->user_id << " (" << *answer->user << ")\n";
    else
        out << "  Authenticated as: " << answer->user_id << "\n";
    if (answer->bot_id)
        out << "  Bot ID: " << *answer->bot_id << "\n";
    out << "  Scopes: " << joined(answer->scopes) << "\n";
    if (answer->missing_scopes.empty()) {
        out << "\n" << row.label << " connection successful!\n";
        return {};
    }
    const std::string missing = joined(answer->missing_scopes);
    out << "  Missing scopes: " << missing << "\n\n";
    out << row.label << " connection failed health check!\n";
    return core::fail(core::CoreError::other(std::string(row.label) +
                                             " token is missing required scopes: " + missing));
}

boost::asio::awaitable<core::Result<void>> check(const CommandContext& context, const Row& row,
                                                 contexts::ProviderSection section,
                                                 std::string token, std::ostream& out,
                                                 const contexts::ProviderFactories& factories) {
    print_header(section, row, out);
    contexts::ProviderSetup setup;
    setup.kind = row.kind;
    setup.context = context.name;
    setup.secret = std::move(token);
    setup.settings = std::move(section);
    setup.url_key = setting_names(context).address(context.name, row.kind);
    const std::string url_key = setup.url_key;
    const contexts::BuiltProvider built = factories.build(setup);
    if (const auto& messenger = built.messenger)
        co_return report_messenger(row, co_await quietly_failing(messenger->check_token()), out);
    if (const auto& provider = built.provider) {
        auto user = co_await quietly_failing(provider->get_current_user());
        co_return report_user(row, std::move(user), url_key, out);
    }
    // The section and token are fine as far as this build can tell; saying the check passed
    // would be a lie, so it fails without pretending a connection was tried.
    out << "  Not tested: this build has no " << row.label << " client\n";
    co_return core::fail(not_available("test " + std::string(row.word)));
}

} // namespace

std::vector<std::string_view> test_provider_words() {
    std::vector<std::string_view> words;
    for (const auto& row : k_rows)
        words.push_back(row.word);
    return words;
}

boost::asio::awaitable<core::Result<void>> run_test(Commands::Test command) {
    co_return co_await run_test(std::move(command), std::cout, contexts::provider_factories());
}

boost::asio::awaitable<core::Result<void>> run_test(Commands::Test command, std::ostream& out,
                                                    const contexts::ProviderFactories& factories) {
    // The active context, as the server reads it.
    auto context = active_command_context();
    if (!context)
        co_return core::fail(std::move(context).error());
    const auto chain = config::select_credential_chain();
    const Row* row = find_row(command.provider);
    // The command line refuses any other word; a caller that passes one is told as `config set`
    // tells an unknown provider, and nothing is checked.
    if (row == nullptr) {
        std::vector<config::FieldName> words;
        for (const std::string_view word : test_provider_words())
            words.push_back(config::FieldName{word});
        co_return core::fail(core::CoreError::other(
            config::unknown_key_message("Unknown provider", command.provider, words)));
    }
    auto section = contexts::section_of(context->sections, row->kind);
    if (!section)
        co_return core::fail(
            core::CoreError::other(hint_for_context(row->not_configured, *context)));
    // A section that names no repository would be "tested" against "/repos//" and pass.
    if (auto incomplete = incomplete_section(*context, row->kind, *section))
        co_return core::fail(core::CoreError::other(std::move(*incomplete)));
    auto token =
        command_context_token(chain, *context, row->word, row->token_missing, row->placeholder);
    if (!token)
        co_return core::fail(std::move(token).error());
    auto result =
        co_await check(*context, *row, std::move(*section), std::move(*token), out, factories);
    out.flush();
    co_return result;
}

} // namespace tavrel::cli

// The credential checks: whether each provider's token can be read for the active context, and
// whether it has the shape of that service's tokens.
#include "doctor/credentials.hpp"

#include <array>

#include "config/config.hpp"
#include "contexts/contexts.hpp"
#include "doctor/active.hpp"
#include "doctor/checks.hpp"
#include "http/credential_gate.hpp"
#include "platform/unicode.hpp"
#include "storage/credential_store.hpp"

namespace tavrel::doctor {

namespace json = codec::json;

// Folds the two layers of the store's answer into one variant: an error becomes TokenReadFailed,
// an empty optional TokenMissing, and a value TokenFound. Callers therefore have to treat a failed
// read and an absent token as separate cases.
TokenLookup lookup_provider_token(const storage::CredentialStore& store, std::string_view context,
                                  std::string_view provider) {
    auto found = contexts::find_provider_token(store, context, provider);
    if (!found)
        return TokenReadFailed{found.error().to_string()};
    if (!*found)
        return TokenMissing{};
    // The source is worked out from the key that answered: for "github", the shared key
    // "github.token" gives "global", while "contexts.work.github.token" gives "context". The
    // comparison has to come before the return, which moves the key out.
    const bool shared = (*found)->key == contexts::advised_token_key(provider);
    return TokenFound{std::move((*found)->key), std::move((*found)->value),
                      shared ? "global" : "context"};
}

// Dereferences context.credential_store without a test, so the caller must have a store set.
TokenLookup read_provider_token(const DoctorContext& context, std::string_view context_name,
                                std::string_view provider) {
    auto lookup = lookup_provider_token(*context.credential_store, context_name, provider);
    // Only NoKeychain turns a failure into a missing token. For any other home the failure is
    // kept, so a store that should answer and does not is still reported as an error.
    if (std::holds_alternative<TokenReadFailed>(lookup) &&
        context.secret_route.home == storage::SecretHome::NoKeychain)
        return TokenMissing{};
    return lookup;
}

// Provider keys come first, in the order of k_provider_kinds, then server keys in configuration
// order. Keys are not deduplicated: two servers that share a token_key list it twice.
std::vector<std::string> secrets_without_a_source(const DoctorContext& context) {
    std::vector<std::string> keys;
    if (!context.config || !context.credential_store)
        return keys;
    const auto& config = *context.config;
    const auto assembly = context_assembly(context);
    // Without an active context only the provider half is passed over; the upstream servers below
    // do not depend on a context and are still examined.
    if (const auto active = assembly ? active_context(*assembly) : std::nullopt) {
        for (const auto kind : contexts::k_provider_kinds) {
            if (!contexts::section_of(active->sections, kind))
                continue;
            const auto word = contexts::provider_word(kind);
            // A read failure counts like a missing token here, since either way nothing has
            // supplied the secret. The key listed is the shared one, although a key of the
            // context's own would serve as well.
            if (!std::holds_alternative<TokenFound>(
                    read_provider_token(context, active->name, word)))
                keys.push_back(contexts::advised_token_key(word));
        }
    }
    for (const auto& server : config.proxy_mcp_servers) {
        // Only these two auth types combined with a token_key call for a stored secret; servers
        // with any other setup are passed over.
        if ((server.auth_type != "bearer" && server.auth_type != "api_key") || !server.token_key)
            continue;
        // A key not written beside the server's URL is not read for it: no place should hold it.
        if (unbound_token_key(server))
            continue;
        // An error, no value and an empty string all count as no source. The order of the tests
        // matters, because each one makes the next dereference valid.
        auto read = context.credential_store->get(*server.token_key);
        if (!read || !*read || (*read)->empty())
            keys.push_back(*server.token_key);
    }
    return keys;
}

std::optional<std::string> unbound_token_key(const config::ProxyMcpServerConfig& server) {
    if (!server.token_key)
        return std::nullopt;
    // The last argument names the setting the key comes from: a server called "docs" gives
    // "proxy_mcp_servers.docs.token_key".
    auto unbound = http::process_credential_gate().check_secret(
        *server.token_key, server.url, "proxy_mcp_servers." + server.name + ".token_key");
    // A refusal for any reason other than NotBound is dropped here, so absence does not mean that
    // the gate accepted the key.
    if (!unbound || unbound->reason != http::CredentialRefusal::Reason::NotBound)
        return std::nullopt;
    return std::move(unbound->text);
}

namespace {

constexpr std::string_view k_slack_bot_prefix = "xoxb-";
constexpr std::string_view k_github_classic_prefix = "ghp_";
constexpr std::string_view k_github_fine_grained_prefix = "github_pat_";
constexpr std::string_view k_gitlab_prefix = "glpat-";

// The shape checks measure what is left after trimming, so a newline pasted after a token does not
// count towards its length.
std::string_view trimmed_token(std::string_view token) {
    return platform::trim_white_space(token);
}

} // namespace

// A colon is accepted at any length, as the mark of a credential pair: "a:b" passes, while 15
// bytes without a colon are reported and 16 pass.
std::optional<std::string> jira_token_shape(std::string_view token) {
    const auto t = trimmed_token(token);
    if (t.size() >= 16 || t.find(':') != std::string_view::npos)
        return std::nullopt;
    return "token is shorter than a typical Jira API token or credential pair";
}

std::optional<std::string> clickup_token_shape(std::string_view token) {
    if (trimmed_token(token).size() >= 24)
        return std::nullopt;
    return "token is shorter than a typical ClickUp API token";
}

// The order of the tests picks the message. "xoxb-" and whatever follows it passes; "xoxp-1"
// shares only "xox" and gets the prefix advice despite being short; "abc" is called too short; 20
// bytes or more with another start reach the last message.
std::optional<std::string> slack_token_shape(std::string_view token) {
    const auto t = trimmed_token(token);
    if (t.size() >= 5 && t.starts_with(k_slack_bot_prefix))
        return std::nullopt;
    if (t.size() >= 3 && t.starts_with(k_slack_bot_prefix.substr(0, 3)))
        return "expected a Slack bot token prefix like " + std::string(k_slack_bot_prefix);
    if (t.size() < 20)
        return "token is shorter than a typical Slack bot token";
    return "token does not look like a Slack OAuth token";
}

// A known prefix is enough at any length. The 20-byte limit only chooses between two complaints: a
// 40-byte token without a prefix is told about prefixes, not about length.
std::optional<std::string> github_token_shape(std::string_view token) {
    // Classic and fine-grained personal access tokens, then OAuth, user-to-server,
    // server-to-server and refresh tokens.
    static constexpr std::array<std::string_view, 6> prefixes = {
        k_github_classic_prefix, k_github_fine_grained_prefix, "gho_", "ghu_", "ghs_", "ghr_"};
    const auto t = trimmed_token(token);
    for (const auto prefix : prefixes)
        if (t.starts_with(prefix))
            return std::nullopt;
    if (t.size() < 20)
        return "token is shorter than a typical GitHub PAT";
    return "expected a GitHub PAT prefix like " + std::string(k_github_classic_prefix) + " or " +
           std::string(k_github_fine_grained_prefix);
}

std::optional<std::string> gitlab_token_shape(std::string_view token) {
    const auto t = trimmed_token(token);
    if (t.size() >= 6 && t.starts_with(k_gitlab_prefix))
        return std::nullopt;
    if (t.size() < 20)
        return "token is shorter than a typical GitLab personal access token";
    return "expected a GitLab personal access token prefix like " + std::string(k_gitlab_prefix);
}

namespace {

using TokenShape = std::optional<std::string> (*)(std::string_view);

// The shape check of a section's token, written above; none for a provider whose tokens the
// doctor does not check.
template <class Section> constexpr TokenShape k_token_shape = nullptr;
// Each specialization must stand before the first use of k_token_shape for that section type.
// Adding one here also gives that provider a credential check, because credential_checks drops the
// rules whose shape is null.
template <> constexpr TokenShape k_token_shape<config::GitHubConfig> = &github_token_shape;
template <> constexpr TokenShape k_token_shape<config::GitLabConfig> = &gitlab_token_shape;
template <> constexpr TokenShape k_token_shape<config::ClickUpConfig> = &clickup_token_shape;
template <> constexpr TokenShape k_token_shape<config::JiraConfig> = &jira_token_shape;
template <> constexpr TokenShape k_token_shape<config::SlackConfig> = &slack_token_shape;

// One provider as the credential check reads it.
struct ProviderCredentialRule {
    contexts::ProviderKind kind;
    // This word builds the check's id and the token keys. The views in this struct are copied into
    // the check as views, so their text must outlive it.
    std::string_view provider;
    std::string_view service_name;
    // What people call the token: the check is named "{token} available".
    std::string_view token;
    std::string_view format_hint;
    // Called without a null test, so a rule with no shape must not reach a CredentialCheck.
    TokenShape shape;
};

// The three skips come before any read of the store, so a provider that the active context does
// not configure is never reported as lacking a token.
CheckResult check_provider_credential(const ProviderCredentialRule& rule, const DoctorCheck& check,
                                      const DoctorContext& context) {
    const auto assembly = context_assembly(context);
    if (!assembly)
        return skipped_result(check, "Skipped because config could not be loaded");
    const auto active = active_context(*assembly);
    if (!active)
        return skipped_result(check, "Skipped because no active context could be resolved");
    const std::string* context_name = &active->name;
    if (!contexts::section_of(active->sections, rule.kind))
        return skipped_result(check, "Skipped because " + std::string(rule.service_name) +
                                         " is not configured in context '" + *context_name + "'");

    const std::string service(rule.service_name);
    // A keychain that does not answer here holds no token: the environment is where it goes.
    const auto lookup = read_provider_token(context, *context_name, rule.provider);
    if (std::holds_alternative<TokenMissing>(lookup)) {
        // The advice every reader gives: the shared key, which this context reads too.
        const std::string expected = contexts::advised_token_key(rule.provider);
        auto result = make_result(check, CheckStatus::Error, service + " token missing");
        result.fix_command = set_secret_command(context, expected);
        if (context.verbose)
            result.details = json::Object{{"provider", rule.provider},
                                          {"context", *context_name},
                                          {"expected_secret_key", expected},
                                          {"token_source_order", json::Array{"context", "global"}}};
        return result;
    }
    // No fix command is offered here: the token may well be stored, and the store's own error says
    // what went wrong.
    if (const auto* failed = std::get_if<TokenReadFailed>(&lookup)) {
        auto result = make_result(check, CheckStatus::Error,
                                  "Could not read " + service + " token: " + failed->error);
        if (context.verbose)
            result.details = json::Object{
                {"provider", rule.provider}, {"context", *context_name}, {"error", failed->error}};
        return result;
    }
    const auto& found = std::get<TokenFound>(lookup);
    // An odd shape is only a warning, since the token was found and the service itself is not
    // asked. The token's text goes into neither the message nor the details, which carry just its
    // key, source and format hint.
    auto reason = rule.shape(found.token);
    auto result =
        reason ? make_result(check, CheckStatus::Warning,
                             service + " token found but format looks unusual (" + *reason + ")")
               : make_result(check, CheckStatus::Pass, service + " token found");
    if (context.verbose)
        result.details = json::Object{{"provider", rule.provider},
                                      {"context", *context_name},
                                      {"token_key", found.key},
                                      {"token_source", found.source},
                                      {"format_hint", rule.format_hint}};
    return result;
}

class CredentialCheck final : public DoctorCheck {
  public:
    // The id and name are composed once and kept as members because id() and name() return views
    // into them.
    explicit CredentialCheck(ProviderCredentialRule rule)
        : m_rule(rule), m_id("credentials." + std::string(rule.provider)),
          m_name(std::string(rule.token) + " available") {}
    std::string_view id() const override { return m_id; }
    std::string_view name() const override { return m_name; }
    std::string_view category() const override { return category::credentials; }
    // The body never suspends: once started, it runs through the store read to its result. The
    // context is held by reference and must outlive the awaitable.
    boost::asio::awaitable<CheckResult> run(const DoctorContext& context) const override {
        co_return check_provider_credential(m_rule, *this, context);
    }

  private:
    ProviderCredentialRule m_rule;
    std::string m_id;
    std::string m_name;
};

} // namespace

std::vector<std::unique_ptr<DoctorCheck>> credential_checks() {
    // The providers with a shape check of their token, in the table's order.
    const ProviderCredentialRule rules[] = {
#define TAVREL_PROVIDER(kind, word, Section, factory)                                              \
    {contexts::ProviderKind::kind,                                                                 \
     #word,                                                                                        \
     providers::word::k_descriptor.label,                                                          \
     providers::word::k_descriptor.token,                                                          \
     providers::word::k_descriptor.token_hint,                                                     \
     k_token_shape<config::Section>},
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    };
    std::vector<std::unique_ptr<DoctorCheck>> checks;
    // Each check copies its rule, so the local array may end with this function.
    for (const auto& rule : rules)
        if (rule.shape != nullptr)
            checks.push_back(std::make_unique<CredentialCheck>(rule));
    return checks;
}

} // namespace tavrel::doctor

// The frame of the provider connectivity checks: the skips, the token lookup, the two error
// outcomes, the pass and its details, and the helpers the HTTP probes share.
#include "doctor/providers.hpp"

#include <array>
#include <span>
#include <type_traits>
#include <vector>

#include "contexts/contexts.hpp"
#include "doctor/active.hpp"
#include "doctor/checks.hpp"
#include "doctor/credentials.hpp"
#include "platform/unicode.hpp"
#include "providers/clients.hpp"

namespace tavrel::doctor {

namespace json = codec::json;

// A status outside the named cases, such as 404 or a redirect, keeps the starting label. For
// example, status 404 with body "  no such user\n" gives "request failed: no such user". The label
// comes from the status alone, so a body never changes it.
std::string classify_http_status(std::uint16_t status, std::string_view body) {
    std::string_view label = "request failed";
    if (status == 401)
        label = "authentication failed";
    else if (status == 403)
        label = "authenticated but forbidden";
    else if (status == 429)
        label = "rate limit exceeded";
    else if (status >= 500 && status <= 599)
        label = "server error";
    // The body is trimmed before the emptiness test, so one made only of white space counts as
    // empty and falls back to the reason phrase. A status with no known phrase and an empty body
    // outside the named cases therefore reads "request failed: request failed".
    std::string detail(platform::trim_white_space(body));
    if (detail.empty())
        detail = http::reason_phrase(status).value_or("request failed");
    return std::string(label) + ": " + detail;
}

namespace {

// An empty value passes because the loop finds nothing to reject, so a header sent without text is
// kept as an empty string and not treated as absent.
bool is_readable_header_value(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    return true;
}

// The first value of the first name, in the order given, that counts.
std::optional<std::string> first_header(const http::Headers& headers,
                                        std::span<const std::string_view> names) {
    // The order of the names is a priority order. A name whose value is missing or unreadable does
    // not end the search: the next name is tried, and the result is absent only when none of them
    // gives a readable value.
    for (const auto name : names) {
        // The temporary response exists only to reach the header lookup of http::Response; its
        // status and body play no part.
        const http::Response lookup{0, headers, {}};
        // Only the first field of a name is looked at.
        if (auto value = lookup.header(name); value && is_readable_header_value(*value))
            return std::string(*value);
    }
    return std::nullopt;
}

// The headers the descriptor of the provider with that word names for its rate limit; none for
// one that names none, and for any other word.
const core::RateLimitHeaders* rate_limit_names(std::string_view provider) {
    // A word that names no provider yields null just as a provider without rate-limit headers
    // does, so the caller needs a single test for both.
    const auto kind = contexts::provider_kind(provider);
    if (!kind)
        return nullptr;
    const auto& rate_limit = contexts::provider_descriptor(*kind).rate_limit;
    // The pointer refers into the descriptor and not to a copy, so the descriptor has to stay
    // alive while read_rate_limit_headers uses the names.
    return rate_limit ? &*rate_limit : nullptr;
}

} // namespace

std::optional<RateLimitInfo> read_rate_limit_headers(const http::Headers& headers,
                                                     std::string_view provider) {
    const core::RateLimitHeaders* names = rate_limit_names(provider);
    if (names == nullptr)
        return std::nullopt;
    // Each field is searched on its own, so a reply that carries only some of the headers fills
    // just those fields and leaves the others absent.
    RateLimitInfo info;
    info.limit = first_header(headers, names->limit);
    info.remaining = first_header(headers, names->remaining);
    info.reset = first_header(headers, names->reset);
    info.used = first_header(headers, names->used);
    info.resource = first_header(headers, names->resource);
    // Five absent fields collapse into an absent result. Without this, the details would show a
    // rate_limit object full of nulls instead of a plain null.
    if (!info.limit && !info.remaining && !info.reset && !info.used && !info.resource)
        return std::nullopt;
    return info;
}

// The keys "user" and "rate_limit" are present in every result, as null when there is nothing to
// show, so a reader of the JSON can rely on the same shape for each provider.
json::Value provider_check_details(std::string_view provider, std::string_view context,
                                   std::string_view token_key, std::string_view token_source,
                                   const ProviderCheckSuccess& success) {
    json::Object details{{"provider", provider},
                         {"context", context},
                         {"token_key", token_key},
                         {"token_source", token_source}};
    if (success.user)
        details.append("user", json::Object{{"username", success.user->username},
                                            {"name", json::value_or_null(success.user->name)},
                                            {"email", json::value_or_null(success.user->email)}});
    else
        details.append("user", nullptr);
    if (const auto& rate = success.rate_limit)
        details.append("rate_limit",
                       json::Object{{"limit", json::value_or_null(rate->limit)},
                                    {"remaining", json::value_or_null(rate->remaining)},
                                    {"reset", json::value_or_null(rate->reset)},
                                    {"used", json::value_or_null(rate->used)},
                                    {"resource", json::value_or_null(rate->resource)}});
    else
        details.append("rate_limit", nullptr);
    return details;
}

namespace {

// One provider check: the frame with its key, its section and its probe, which is the provider
// folder's current-user request or, for a provider without one, a probe of the doctor's own.
template <class Section> class ProviderCheck final : public DoctorCheck {
  public:
    using Probe = boost::asio::awaitable<ProbeOutcome> (*)(Section, std::string, DoctorServices,
                                                           std::string);
    using CurrentUser = providers::frame::CurrentUserProbeOf<Section>;

    // The type of the third argument picks the constructor, and each constructor sets just one of
    // the two function pointers. The word and label are also kept as views, so the text behind
    // them must outlive the check.
    ProviderCheck(std::string_view word, std::string_view label, Probe probe)
        : m_id("providers." + std::string(word)), m_name(std::string(label) + " API connectivity"),
          m_provider(word), m_label(label), m_probe(probe) {}
    ProviderCheck(std::string_view word, std::string_view label, CurrentUser current_user)
        : m_id("providers." + std::string(word)), m_name(std::string(label) + " API connectivity"),
          m_provider(word), m_label(label), m_current_user(current_user) {}
    std::string_view id() const override { return m_id; }
    std::string_view name() const override { return m_name; }
    std::string_view category() const override { return category::provider_connectivity; }

    // The steps run from cheap to costly, and each needs the one before: configuration, active
    // context, section, token, then the network. Something not set up ends in a skip, while a
    // failed token read or a failed probe ends in an error. This is a coroutine that takes the
    // context by reference, so both the context and the check must live until it has finished.
    boost::asio::awaitable<CheckResult> run(const DoctorContext& context) const override {
        const std::string provider(m_provider);
        const auto assembly = context_assembly(context);
        if (!assembly)
            co_return skipped_result(*this, "Skipped because config could not be loaded");
        const auto active = active_context(*assembly);
        if (!active)
            co_return skipped_result(*this, "Skipped because no active context could be resolved");
        // The name is pointed at, not copied. It stays valid across the await below because active
        // is a local kept in the coroutine frame.
        const std::string* context_name = &active->name;
        const auto found_section =
            contexts::section_of(active->sections, contexts::kind_of<Section>());
        // The pointer is null both when the context has no such section and when the variant holds
        // another section type, so the one test below covers the two cases.
        const Section* section = found_section ? std::get_if<Section>(&*found_section) : nullptr;
        if (section == nullptr)
            co_return skipped_result(*this, "Skipped because " + provider +
                                                " is not configured in context '" + *context_name +
                                                "'");
        // A keychain that does not answer here is no failure of this provider: its token is
        // missing, which the credential check reports.
        auto lookup = read_provider_token(context, *context_name, provider);
        // A missing token is a skip because the provider has simply not been given one; a token
        // that exists but could not be read falls to the next branch and is an error.
        if (std::holds_alternative<TokenMissing>(lookup))
            co_return skipped_result(*this, "Skipped because " + provider +
                                                " credentials are missing for context '" +
                                                *context_name + "'");
        if (const auto* failed = std::get_if<TokenReadFailed>(&lookup)) {
            auto result =
                make_result(*this, CheckStatus::Error,
                            "Could not read " + provider + " credentials: " + failed->error);
            // The details name neither a token key nor a source, since the lookup ended without a
            // token to describe.
            if (context.verbose)
                result.details = json::Object{{"provider", provider}, {"error", failed->error}};
            co_return result;
        }
        // With the two other outcomes returned above, the token is what remains. The reference is
        // not const so that the token can be moved into the probe; the key and source are not
        // moved, because the details below still need them.
        auto& found = std::get<TokenFound>(lookup);
        auto outcome = co_await probe(*section, std::move(found.token), context.services,
                                      url_key(active->names, *context_name));
        // The probe's failure text is added after a fixed prefix. For the word github, a 401 reply
        // with body "Bad token" becomes "github connectivity failed: authentication failed: Bad
        // token".
        if (!outcome) {
            auto result = make_result(*this, CheckStatus::Error,
                                      provider + " connectivity failed: " + outcome.error());
            if (context.verbose)
                result.details = json::Object{{"provider", provider},
                                              {"context", *context_name},
                                              {"token_key", found.key},
                                              {"token_source", found.source},
                                              {"error", outcome.error()}};
            co_return result;
        }
        auto result = make_result(*this, CheckStatus::Pass, outcome->message);
        if (context.verbose)
            result.details =
                provider_check_details(provider, *context_name, found.key, found.source, *outcome);
        co_return result;
    }

  private:
    // A check without a current-user request calls its own probe directly. Otherwise the request
    // is wrapped in a callable and handed to check_current_user, which sends it and reads the
    // reply. The arguments are taken by value so that they can be moved onwards.
    boost::asio::awaitable<ProbeOutcome> probe(Section section, std::string token,
                                               DoctorServices services, std::string key) const {
        if (!m_current_user)
            co_return co_await m_probe(std::move(section), std::move(token), std::move(services),
                                       std::move(key));
        // Both settings are read here, before services is moved into the call at the end.
        std::string root = services.api_root(m_provider);
        // When the address comes from a setting of its own, that setting replaces the section's
        // key, so that the request carries the name of the setting that really decides where it
        // goes.
        if (std::string moved = services.api_root_setting(m_provider); !moved.empty())
            key = std::move(moved);
        // Building the request is put off until check_current_user calls this, inside its try
        // block, so an exception from making the provider's client becomes a failure text. The
        // lambda is mutable because it moves its captures out, which makes it good for one call
        // only.
        auto make = [current_user = m_current_user, section = std::move(section),
                     token = std::move(token), root = std::move(root),
                     key = std::move(key)]() mutable {
            return current_user(section, std::move(token), std::move(root), std::move(key));
        };
        co_return co_await check_current_user(std::move(make), m_provider, m_label,
                                              std::move(services));
    }

    // The setting that holds the section's address, as the context's section is written. A
    // service at a fixed address has none, and its word tells the credential gate whose token
    // the probe carries.
    static std::string url_key(const contexts::SettingNames& names, const std::string& context) {
        std::string key = names.address(context, contexts::kind_of<Section>());
        return key.empty() ? std::string(contexts::provider_word(contexts::kind_of<Section>()))
                           : key;
    }

    // The id and name are owned strings because they are put together in the constructor, and id()
    // and name() return views into them.
    std::string m_id;
    std::string m_name;
    std::string_view m_provider;
    std::string_view m_label;
    // One of these two is set and the other stays null. probe() tests m_current_user to choose, so
    // a null there means m_probe must be set.
    Probe m_probe = nullptr;
    CurrentUser m_current_user = nullptr;
};

// The probe of a section: its provider folder's current-user request, or a probe of the doctor's
// own; none for a provider the doctor does not check.
template <class Section> constexpr std::nullptr_t k_probe = nullptr;
template <> constexpr auto k_probe<config::GitHubConfig> = &providers::github::current_user_probe;
template <> constexpr auto k_probe<config::GitLabConfig> = &providers::gitlab::current_user_probe;
template <> constexpr auto k_probe<config::ClickUpConfig> = &providers::clickup::current_user_probe;
template <> constexpr auto k_probe<config::JiraConfig> = &providers::jira::current_user_probe;
// This one has the signature of a whole probe, so it selects the other constructor. A call through
// a function pointer uses no default arguments; the url_key is the one run() passes.
template <> constexpr auto k_probe<config::SlackConfig> = &check_slack_api;

// A provider's check, when it has a probe.
template <class Section>
void add_provider_check(std::vector<std::unique_ptr<DoctorCheck>>& checks, std::string_view word,
                        std::string_view label) {
    // For a section whose k_probe is still the null default, the branch is discarded at compile
    // time, so no ProviderCheck is instantiated for it. Giving a provider a check takes a k_probe
    // specialization for its section.
    if constexpr (!std::is_null_pointer_v<std::remove_const_t<decltype(k_probe<Section>)>>)
        checks.push_back(std::make_unique<ProviderCheck<Section>>(word, label, k_probe<Section>));
}

} // namespace

// The checks come out in the order of the rows in the provider table, with rows that have no probe
// left out.
std::vector<std::unique_ptr<DoctorCheck>> provider_checks() {
    std::vector<std::unique_ptr<DoctorCheck>> checks;
// A row with word github and Section GitHubConfig becomes a call for config::GitHubConfig with
// "github" and the label of providers::github. The stringized word is a literal that lives as long
// as the program, which is what lets the check keep a view of it.
#define TAVREL_PROVIDER(kind, word, Section, factory)                                              \
    add_provider_check<config::Section>(checks, #word, providers::word::k_descriptor.label);
#include "core/provider_table.inc"
#undef TAVREL_PROVIDER
    return checks;
}

} // namespace tavrel::doctor

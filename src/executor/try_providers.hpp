// Offering one built-in tool call to a context's providers in turn, until one of them takes it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "codec/json.hpp"
#include "core/provider.hpp"
#include "executor/executor.hpp"
#include "executor/tool_output.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tavrel::executor {

enum class ProvidersEnd : std::uint8_t {
    // A provider answered: `value` holds it.
    Answered,
    // There was no provider to ask.
    NoProviders,
    // Every provider declined the call (unsupported, not its thing, a key of another form).
    AllDeclined,
    // A provider's error ended the call: `error` holds it.
    Failed,
};

template <class T> struct ProvidersOutcome {
    std::string tool;
    ProvidersEnd end = ProvidersEnd::NoProviders;
    std::optional<T> value;
    // Failed: the error that ended the call. AllDeclined: the first InvalidData among the declines
    // (an argument-reading error preferred), so that the answer can say what was wrong with the
    // call; absent when every provider only lacked the operation.
    std::optional<core::CoreError> error;
    // `error` is our own refusal of the arguments (CoreError::Refusal::Arguments): no provider
    // operation ran.
    bool arguments_refused = false;
    // A provider's failure showed that its operation ran (core::should_try_next_provider did not
    // hold for it): a retry elsewhere may repeat what it did.
    bool ran = false;

    [[nodiscard]] bool answered() const { return end == ProvidersEnd::Answered; }

    // The tool result text of a failure: "No providers configured"; "No provider supports
    // '{tool}'" when every provider only lacked the operation; "Invalid arguments for '{tool}': "
    // and the kept error's message when the providers that have it refused the arguments (ours
    // did not read, or no provider took the key's form), since no provider is at fault then; or
    // the ending error's display text.
    [[nodiscard]] std::string failure_text() const {
        switch (end) {
        case ProvidersEnd::Answered:
            return {};
        case ProvidersEnd::NoProviders:
            return "No providers configured";
        case ProvidersEnd::AllDeclined:
            if (error)
                return "Invalid arguments for '" + tool + "': " + error->message();
            return "No provider supports '" + tool + "'";
        case ProvidersEnd::Failed:
            return error ? error->to_string() : std::string();
        }
        return {};
    }
};

namespace detail {
template <class A> struct AwaitedValue;
template <class T> struct AwaitedValue<boost::asio::awaitable<core::Result<T>>> { using type = T; };
} // namespace detail

// The outcome of asking `Providers` with `Call`: of the value type its awaited results hold.
template <class Providers, class Call>
using OutcomeOf = ProvidersOutcome<typename detail::AwaitedValue<
    std::invoke_result_t<Call&, const typename Providers::value_type&>>::type>;

// Calls `call(provider)` (an awaitable of core::Result<T>) for each provider in order. A success
// ends the loop; an error for which core::should_try_next_provider holds moves on to the next
// provider; any other error ends the loop with that error. `tool` names the call in the texts.
template <class Providers, class Call>
auto try_providers(std::string tool, const Providers& providers, Call call)
    -> boost::asio::awaitable<OutcomeOf<Providers, Call>> {
    OutcomeOf<Providers, Call> out;
    out.tool = std::move(tool);
    if (providers.empty())
        co_return out;
    for (const auto& provider : providers) {
        auto answer = co_await call(provider);
        if (answer) {
            out.end = ProvidersEnd::Answered;
            out.value.emplace(std::move(*answer));
            co_return out;
        }
        core::CoreError error = std::move(answer).error();
        const bool refused = error.is_refusal(core::CoreError::Refusal::Arguments) ||
                             error.is_refusal(core::CoreError::Refusal::ProviderArguments);
        if (!core::should_try_next_provider(error)) {
            out.end = ProvidersEnd::Failed;
            out.arguments_refused = refused;
            out.ran = !refused;
            out.error.emplace(std::move(error));
            co_return out;
        }
        // Arguments that do not read fail alike everywhere; keep the first, or a reading error
        // over a key another provider's form refused.
        if (error.is(core::CoreError::Kind::InvalidData) &&
            (!out.error || (refused && !out.arguments_refused))) {
            out.arguments_refused = refused;
            out.error.emplace(std::move(error));
        }
    }
    out.end = ProvidersEnd::AllDeclined;
    co_return out;
}

// The meeting-notes and messenger loop: `call(provider)` for each provider in order until one
// answers, whatever the others answered (a failure of one provider is no answer for the next, so
// every failure moves on). Each failure is logged at DEBUG as `failure_event` followed by the
// error's text. A provider without the operation (ProviderUnsupported) declines; the first other
// error is kept, and when no provider answered the outcome is Failed with it, so that the answer
// names what went wrong (a bad argument, a refused token, an outage) rather than "not supported".
// AllDeclined is left for calls that no provider has an operation for.
template <class Providers, class Call>
auto ask_each_provider(std::string tool, const Providers& providers, std::string_view failure_event,
                       Call call) -> boost::asio::awaitable<OutcomeOf<Providers, Call>> {
    OutcomeOf<Providers, Call> out;
    out.tool = std::move(tool);
    out.end = providers.empty() ? ProvidersEnd::NoProviders : ProvidersEnd::AllDeclined;
    for (const auto& provider : providers) {
        auto answer = co_await call(provider);
        if (answer) {
            out.end = ProvidersEnd::Answered;
            out.value.emplace(std::move(*answer));
            out.error.reset();
            co_return out;
        }
        core::CoreError error = std::move(answer).error();
        log::debug(log::targets::mcp_server, std::string(failure_event) + error.to_string());
        const bool refused = error.is_refusal(core::CoreError::Refusal::Arguments) ||
                             error.is_refusal(core::CoreError::Refusal::ProviderArguments);
        out.arguments_refused = out.arguments_refused || refused;
        out.ran = out.ran || (!refused && !core::should_try_next_provider(error));
        if (error.is(core::CoreError::Kind::ProviderUnsupported) || out.error)
            continue;
        out.end = ProvidersEnd::Failed;
        out.error.emplace(std::move(error));
    }
    co_return out;
}

// execute_tool on each provider in turn, with the same arguments and cache. The providers and
// the arguments must outlive the awaited call.
[[nodiscard]] boost::asio::awaitable<ProvidersOutcome<ToolOutput>>
execute_on_providers(std::string tool, const codec::json::Value& arguments,
                     std::span<const std::shared_ptr<core::Provider>> providers,
                     assets::CallCache* assets = nullptr);

} // namespace tavrel::executor

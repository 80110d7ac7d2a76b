// One call's deadline and reply total, and where a coroutine finds the call it runs for.
#include "core/call_bounds.hpp"

#include "core/call_scope.hpp"

namespace tavrel::core {

CallBounds::CallBounds(CallLimits limits)
    : m_now(std::move(limits.now)), m_reply_byte_total(limits.reply_bytes),
      m_answer_cap(limits.answer) {
    // One clock reading serves both limits below; now() works here because m_now is already
    // initialised.
    const Clock::time_point start = now();
    m_deadline = start + limits.time;
    // A share of the limit, not a fixed span: with 18 s, pages end at 16 s.
    m_pages_until = m_deadline - limits.time / 9;
}

CallBounds::Clock::time_point CallBounds::now() const {
    return m_now ? m_now() : Clock::now();
}

void CallBounds::count_reply_bytes(std::uint64_t bytes) {
    m_reply_bytes.fetch_add(bytes);
}

boost::asio::awaitable<std::shared_ptr<CallBounds>> running_call() {
    const auto executor = co_await boost::asio::this_coro::executor;
    // The target is null unless the executor's exact type is CallExecutor, so one wrapped in
    // another type counts as outside any call.
    if (const auto* call = executor.target<detail::CallExecutor>())
        co_return call->call();
    co_return nullptr;
}

boost::asio::awaitable<std::shared_ptr<CallBounds>> this_call() {
    if (auto call = co_await running_call())
        co_return call;
    // Each such await makes new bounds, so keep the pointer to share one deadline and byte total.
    co_return std::make_shared<CallBounds>();
}

} // namespace tavrel::core

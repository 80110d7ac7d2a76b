// Running a coroutine as one call: its bounds travel with it, and with every coroutine it awaits,
// as the executor they run on, so no operation between the call's start and its walks has to
// pass them on.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/call_bounds.hpp"

namespace tavrel::core {

namespace detail {

// The executor of the call's coroutines: the one they were started on, with the call's bounds.
// Every property goes to that executor, so work runs where it ran before.
class CallExecutor {
  public:
    CallExecutor(boost::asio::any_io_executor inner, std::shared_ptr<CallBounds> call)
        : m_inner(std::move(inner)), m_call(std::move(call)) {}

    [[nodiscard]] const std::shared_ptr<CallBounds>& call() const { return m_call; }

    template <class F> void execute(F&& f) const { m_inner.execute(std::forward<F>(f)); }

    template <class Property>
    requires requires(const boost::asio::any_io_executor& e, Property p) {
        boost::asio::query(e, p);
    }
    [[nodiscard]] decltype(auto) query(Property p) const { return boost::asio::query(m_inner, p); }

    template <class Property>
    requires requires(const boost::asio::any_io_executor& e, Property p) {
        boost::asio::require(e, p);
    }
    [[nodiscard]] CallExecutor require(Property p) const {
        return {boost::asio::require(m_inner, p), m_call};
    }
    template <class Property>
    requires requires(const boost::asio::any_io_executor& e, Property p) {
        boost::asio::prefer(e, p);
    }
    [[nodiscard]] CallExecutor prefer(Property p) const {
        return {boost::asio::prefer(m_inner, p), m_call};
    }

    friend bool operator==(const CallExecutor& a, const CallExecutor& b) noexcept {
        return a.m_inner == b.m_inner && a.m_call == b.m_call;
    }
    friend bool operator!=(const CallExecutor& a, const CallExecutor& b) noexcept {
        return !(a == b);
    }

  private:
    boost::asio::any_io_executor m_inner;
    std::shared_ptr<CallBounds> m_call;
};

} // namespace detail

// Awaits `task` as a call bounded by `call`. Inside a call already, the task runs within that
// call's bounds, which began earlier: a call has one deadline however its parts are nested.
// Cancelling the awaiting coroutine cancels the task.
template <class T>
boost::asio::awaitable<T> run_within(std::shared_ptr<CallBounds> call,
                                     boost::asio::awaitable<T> task) {
    const auto executor = co_await boost::asio::this_coro::executor;
    if (executor.template target<detail::CallExecutor>() != nullptr)
        co_return co_await std::move(task);
    co_return co_await boost::asio::co_spawn(detail::CallExecutor(executor, std::move(call)),
                                             std::move(task), boost::asio::use_awaitable);
}

} // namespace tavrel::core

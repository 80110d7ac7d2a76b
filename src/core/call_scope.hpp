// Running a coroutine as one call: its bounds travel with it, and with every coroutine it awaits,
// as the executor they run on, so no operation between the call's start and its walks has to
// pass them on.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/call_bounds.hpp"
#include "core/call_stop.hpp"
#include "core/off_loop.hpp"

namespace tavrel::core {

namespace detail {

// The executor of the call's coroutines: the one they were started on, with the call's bounds.
// Every property goes to that executor, so work runs where it ran before. Each piece of work it
// runs sees the call's stop (core::call_stopped), so that code far below the coroutines, which
// never sees an executor, reads it too.
class CallExecutor {
  public:
    CallExecutor(boost::asio::any_io_executor inner, std::shared_ptr<CallBounds> call)
        : m_inner(std::move(inner)), m_call(std::move(call)) {}

    [[nodiscard]] const std::shared_ptr<CallBounds>& call() const { return m_call; }

    template <class F> void execute(F&& f) const {
        m_inner.execute([call = m_call, f = std::forward<F>(f)]() mutable {
            const CallStopScope scope(&call->stop_flag());
            std::move(f)();
        });
    }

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

// Awaits `task` on a strand of the blocking pool, within the awaiting coroutine's call (its
// bounds travel with it; outside a call, bounds of its own), so that what the task works out from
// a reply (its decoding, the answer's rendering) holds no thread the loop needs. The caller
// resumes on its own executor once the task has ended, with its value or what it threw: what the
// task refers to of the caller's lives until then. A cancellation of the caller goes on to the
// task, whose waits then end at once, and stops the call's bounds (CallBounds::stop), which its
// long steps read to end early.
template <class T> boost::asio::awaitable<T> run_on_pool(boost::asio::awaitable<T> task) {
    namespace asio = boost::asio;
    std::shared_ptr<CallBounds> call = co_await this_call();
    using Strand = asio::strand<asio::any_io_executor>;
    const Strand strand = asio::make_strand(blocking_pool());
    // Emitted on the strand only, where the task's waits are.
    const auto cancel = std::make_shared<asio::cancellation_signal>();
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                            void(std::exception_ptr, T)>(
        [&](auto handler) {
            if (auto slot = asio::get_associated_cancellation_slot(handler); slot.is_connected())
                slot.assign([call, strand, cancel](asio::cancellation_type type) {
                    call->stop();
                    asio::post(strand, [cancel, type] { cancel->emit(type); });
                });
            // The post counts as the caller's executor's work until it has run, so that the
            // caller's runtime cannot end while the task's value is on its way.
            auto finish = [handler = std::move(handler), cancel](std::exception_ptr failure,
                                                                 T value) mutable {
                const auto to = asio::prefer(asio::get_associated_executor(handler),
                                             asio::execution::outstanding_work.tracked);
                asio::post(to, [handler = std::move(handler), failure,
                                value = std::move(value)]() mutable {
                    asio::get_associated_cancellation_slot(handler).clear();
                    std::move(handler)(failure, std::move(value));
                });
            };
            asio::co_spawn(detail::CallExecutor(strand, call), std::move(task),
                           asio::bind_cancellation_slot(cancel->slot(), std::move(finish)));
        },
        asio::use_awaitable);
}

} // namespace tavrel::core

// Work that holds a thread (a wait for another process's file lock, file calls on a slow disk)
// done on the blocking pool, so that the thread awaiting it goes on answering what else comes.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "stop/thread_stop.hpp"

namespace tavrel::core {

// Where run_off_loop sends its work: the runtime names its pool once it runs (asked for only
// when work first comes, so that a command that never blocks starts no thread). Without a
// runtime (a test driving a component alone) the work goes to a small pool of this component's.
void set_blocking_pool(std::function<boost::asio::any_io_executor()> pool);
[[nodiscard]] boost::asio::any_io_executor blocking_pool();

// Set by the awaiting side once it no longer waits; read by the work on its own thread.
using GivenUp = std::shared_ptr<std::atomic<bool>>;

// Runs `work()` (a value of T) on the blocking pool and resumes the caller on its own executor
// with that value, or what it threw. A caller cancelled meanwhile (notifications/cancelled, a stop
// signal) resumes at once with nothing: `given_up` then holds true, which the work's waits read to
// end early, and whatever the work still makes is dropped. The work may outlive its caller, so it
// must own everything it uses.
template <class T, class Work>
boost::asio::awaitable<std::optional<T>> run_off_loop(GivenUp given_up, Work work) {
    namespace asio = boost::asio;
    const asio::any_io_executor pool = blocking_pool();
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                            void(std::exception_ptr, std::optional<T>)>(
        [&](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resumed = std::make_shared<std::atomic<bool>>(false);
            // Whichever comes first resumes the caller: the work's value (or what it threw),
            // or the cancellation. The post counts as the executor's work until it has
            // returned, so the caller's runtime cannot end while this thread is still inside it.
            auto resume = [shared, resumed](std::exception_ptr failure, std::optional<T> value) {
                if (resumed->exchange(true))
                    return;
                asio::post(asio::prefer(asio::get_associated_executor(*shared),
                                        asio::execution::outstanding_work.tracked),
                           [shared, failure, value = std::move(value)]() mutable {
                               asio::get_associated_cancellation_slot(*shared).clear();
                               (*shared)(failure, std::move(value));
                           });
            };
            if (auto slot = asio::get_associated_cancellation_slot(*shared); slot.is_connected())
                slot.assign([given_up, resume](asio::cancellation_type) {
                    given_up->store(true);
                    resume(nullptr, std::nullopt);
                });
            // What the work throws is the caller's to see, as it would be had it run there; an
            // exception left in the pool would end the process.
            // The work's long loops (a parse, a mask, a count) read `given_up` as the thread's
            // stop: a caller that no longer waits holds no thread of the pool for long.
            asio::post(pool, [resume, given_up, work = std::move(work)]() mutable {
                const stop::StopScope stopped_with(given_up.get());
                std::optional<T> value;
                std::exception_ptr failure;
                try {
                    value.emplace(work());
                } catch (...) {
                    failure = std::current_exception();
                }
                resume(failure, std::move(value));
            });
        },
        asio::use_awaitable);
}

} // namespace tavrel::core

// Waiting for an operation no longer than a time limit, for peers whose own client sets none.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrel::doctor {

// The operation's value, or nothing once `limit` has passed. The operation runs on the caller's
// executor and is left to finish on its own when the limit wins (its client may not stop on
// cancellation), so it must own everything it uses: pass its arguments by value.
template <class T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> operation,
                                                std::chrono::milliseconds limit) {
    auto executor = co_await boost::asio::this_coro::executor;
    struct State {
        explicit State(const boost::asio::any_io_executor& e) : timer(e) {}
        boost::asio::steady_timer timer;
        std::optional<T> value;
        bool done = false;
    };
    auto state = std::make_shared<State>(executor);
    state->timer.expires_after(limit);
    boost::asio::co_spawn(executor, std::move(operation),
                          [state](std::exception_ptr error, T value) {
                              if (!error)
                                  state->value = std::move(value);
                              state->done = true;
                              state->timer.cancel();
                          });
    if (!state->done) {
        boost::system::error_code ignored;
        co_await state->timer.async_wait(
            boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    if (!state->done)
        co_return std::nullopt;
    co_return std::move(state->value);
}

} // namespace tavrel::doctor

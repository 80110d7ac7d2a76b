// Standard input on Windows: its anonymous pipes cannot be waited on through the runtime, so one
// thread, started by the first read, makes the blocking reads and hands each result back.
#ifdef _WIN32

#include <io.h>

#include <algorithm>
#include <cerrno>

#include <array>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/standard_input.hpp"

namespace tavrel::platform {

namespace asio = boost::asio;

namespace {

// The byte count, or -errno.
long long read_once(char* buffer, std::size_t size) {
    const int n = ::_read(0, buffer, static_cast<unsigned>(size));
    return n < 0 ? -static_cast<long long>(errno) : n;
}

} // namespace

// Shared with the reading thread, which outlives a cancelled wait: what it reads then is kept
// for the next read.
struct StandardInput::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false;
    bool wanted = false;
    // What the thread read and nobody took yet: a count, or -errno. The end of input and a
    // failure stay, for every later read: the thread has stopped.
    std::optional<long long> read;
    std::array<char, 8192> buffer{};
    // Resumes the waiting coroutine; empty while nobody waits.
    std::function<void()> done;
};

StandardInput::StandardInput(const asio::any_io_executor&) : m_state(std::make_unique<State>()) {}

// The thread may be inside a read that only the end of input ends: it is left to the process.
StandardInput::~StandardInput() {
    (void)m_state.release();
}

core::Result<std::size_t> StandardInput::read_some_blocking(char* buffer, std::size_t size) {
    const long long n = read_once(buffer, size);
    if (n < 0)
        return core::fail(core::CoreError::io_errno(static_cast<int>(-n)));
    return static_cast<std::size_t>(n);
}

// An anonymous pipe's size is set by whoever made it.
void StandardInput::expect_long_input(std::size_t) {}

asio::awaitable<core::Result<std::size_t>> StandardInput::read_some(char* buffer,
                                                                    std::size_t size) {
    State* state = m_state.get();
    const bool ready = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [state](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [shared](bool ready) {
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, [shared, ready]() mutable {
                    asio::get_associated_cancellation_slot(*shared).clear();
                    (*shared)(ready);
                });
            };
            std::unique_lock lock(state->mutex);
            if (state->read) {
                lock.unlock();
                resume(true);
                return;
            }
            state->done = [resume] { resume(true); };
            if (auto slot = asio::get_associated_cancellation_slot(*shared); slot.is_connected())
                slot.assign([state, resume](asio::cancellation_type) {
                    std::function<void()> done;
                    {
                        std::lock_guard held(state->mutex);
                        done = std::exchange(state->done, nullptr);
                    }
                    if (done)
                        resume(false);
                });
            state->wanted = true;
            if (!state->started) {
                state->started = true;
                std::thread([state] {
                    for (;;) {
                        {
                            std::unique_lock wait(state->mutex);
                            state->wake.wait(wait, [state] { return state->wanted; });
                            state->wanted = false;
                        }
                        const long long got = read_once(state->buffer.data(), state->buffer.size());
                        const bool ended = got <= 0;
                        std::function<void()> done;
                        {
                            std::lock_guard held(state->mutex);
                            state->read = got;
                            done = std::exchange(state->done, nullptr);
                        }
                        if (done)
                            done();
                        if (ended)
                            return;
                    }
                }).detach();
            } else {
                state->wake.notify_one();
            }
        },
        asio::use_awaitable);
    if (!ready)
        co_return core::fail(core::CoreError::io_errno(ECANCELED));
    std::lock_guard lock(state->mutex);
    const long long got = *state->read;
    if (got < 0)
        co_return core::fail(core::CoreError::io_errno(static_cast<int>(-got)));
    if (got == 0)
        co_return std::size_t{0};
    const auto held = static_cast<std::size_t>(got);
    const std::size_t n = std::min(held, size);
    std::memcpy(buffer, state->buffer.data(), n);
    state->read.reset();
    // The rest stays for the next read.
    if (n < held) {
        std::memmove(state->buffer.data(), state->buffer.data() + n, held - n);
        state->read = static_cast<long long>(held - n);
    }
    co_return n;
}

} // namespace tavrel::platform

#endif

// Stop signals on POSIX systems: a handler of this program's own, which notes the first signal
// through a pipe the runtime waits on and ends the process at any later one.
#ifndef _WIN32

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/stop_signals.hpp"

namespace tavrel::platform {

namespace asio = boost::asio;

namespace {

constexpr std::array<int, 3> k_stop_signals = {SIGINT, SIGTERM, SIGHUP};

// Shared with the handler, which may run on any thread at any moment: only atomics and a
// descriptor written once before the handler is installed.
std::atomic<int> g_first{0};
std::atomic<int> g_wake{-1};

extern "C" void on_stop_signal(int number) {
    int none = 0;
    if (g_first.compare_exchange_strong(none, number)) {
        const int saved = errno;
        const char byte = 1;
        (void)!::write(g_wake.load(), &byte, 1);
        errno = saved;
        return;
    }
    // A second one: the default action, once this handler returns and the signal is unblocked.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(number, &plain, nullptr);
    ::raise(number);
}

} // namespace

struct StopSignals::State {
    explicit State(const asio::any_io_executor& executor) : wake(executor) {}
    asio::posix::stream_descriptor wake;
    int wake_in = -1;
    std::array<std::optional<struct sigaction>, k_stop_signals.size()> previous;
};

StopSignals::StopSignals(const asio::any_io_executor& executor)
    : m_state(std::make_unique<State>(executor)) {
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    for (int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    boost::system::error_code failed;
    m_state->wake.assign(ends[0], failed);
    if (failed) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    m_state->wake_in = ends[1];
    g_first = 0;
    g_wake = ends[1];
    for (std::size_t i = 0; i < k_stop_signals.size(); ++i) {
        // A signal the process was started ignoring stays ignored: `nohup` starts a server that
        // a closed terminal's SIGHUP must not end, a shell's background job one that its SIGINT
        // must not.
        struct sigaction earlier {};
        if (::sigaction(k_stop_signals[i], nullptr, &earlier) != 0 || earlier.sa_handler == SIG_IGN)
            continue;
        struct sigaction handled {};
        handled.sa_handler = on_stop_signal;
        handled.sa_flags = SA_RESTART;
        sigemptyset(&handled.sa_mask);
        if (::sigaction(k_stop_signals[i], &handled, &earlier) == 0)
            m_state->previous[i] = earlier;
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < k_stop_signals.size(); ++i)
        if (m_state->previous[i])
            ::sigaction(k_stop_signals[i], &*m_state->previous[i], nullptr);
    if (m_state->wake_in >= 0) {
        g_wake = -1;
        ::close(m_state->wake_in);
    }
}

bool stop_signal_came() {
    return g_first.load() != 0;
}

asio::awaitable<int> StopSignals::wait() {
    if (!m_state->wake.is_open())
        co_return 0;
    for (;;) {
        if (const int first = g_first.load(); first != 0)
            co_return first;
        auto [waited] = co_await m_state->wake.async_wait(asio::posix::descriptor_base::wait_read,
                                                          asio::as_tuple(asio::use_awaitable));
        if (waited)
            co_return 0;
        char byte = 0;
        (void)!::read(m_state->wake.native_handle(), &byte, 1);
    }
}

} // namespace tavrel::platform

#endif

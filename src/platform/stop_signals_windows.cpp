// Stop signals on Windows: the runtime's signal set (SIGINT and SIGTERM), emptied at the first
// signal so that the next one has its default effect.
#ifdef _WIN32

#include <atomic>
#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/stop_signals.hpp"

namespace tavrel::platform {

namespace asio = boost::asio;

namespace {

std::atomic<bool> g_came{false};

} // namespace

bool stop_signal_came() {
    return g_came.load();
}

struct StopSignals::State {
    explicit State(const asio::any_io_executor& executor) : signals(executor, SIGINT, SIGTERM) {}
    asio::signal_set signals;
};

StopSignals::StopSignals(const asio::any_io_executor& executor)
    : m_state(std::make_unique<State>(executor)) {}

StopSignals::~StopSignals() = default;

asio::awaitable<int> StopSignals::wait() {
    auto [failed, number] =
        co_await m_state->signals.async_wait(asio::as_tuple(asio::use_awaitable));
    if (failed)
        co_return 0;
    g_came = true;
    boost::system::error_code ignored;
    m_state->signals.clear(ignored);
    co_return number;
}

} // namespace tavrel::platform

#endif

// The signals that ask a server to stop (SIGINT, SIGTERM and, where there is one, SIGHUP): the
// first is handed to the runtime, a later one ends the process at once.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tavrel::platform {

// While it lives, the first stop signal is kept for `wait`, and any stop signal after it ends
// the process as if nothing had caught it, whatever its threads are doing, should the first one's
// stop not be done by then. A system call that a signal interrupts is restarted. A signal the
// process was started ignoring (SIGHUP under `nohup`) stays ignored. One at a time; the signals'
// earlier handling comes back with its end.
class StopSignals {
  public:
    explicit StopSignals(const boost::asio::any_io_executor& executor);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first stop signal's number once it has come (at once when it came already); 0 when
    // the wait is cancelled.
    [[nodiscard]] boost::asio::awaitable<int> wait();

    struct State;

  private:
    std::unique_ptr<State> m_state;
};

// Whether a stop signal came to a StopSignals of this process: the process was asked to end,
// and what its threads still do for calls it gave up on is not waited for long.
[[nodiscard]] bool stop_signal_came();

} // namespace tavrel::platform

// The stop of the work a thread is doing, found without being handed down: the loops that hold a
// thread for long (a parse, a count, a fitting, a mask) read it between their items, so work that
// nobody waits for any more ends where it is rather than after it. It stands below every other
// component, so that the lowest (the masking in log/) reads it as the highest do; core sets it for
// the pieces of a call's work (core/call_stop.hpp).
#pragma once

#include <atomic>

namespace tavrel::stop {

// Whether the work this thread does has been told to stop; false outside any such work.
[[nodiscard]] bool stopped() noexcept;
// The flag stopped() reads, for code that hands it on (a parse's options); null outside any work.
[[nodiscard]] const std::atomic<bool>* flag() noexcept;

// While it lives, the thread's work is stopped by the flag it names (null: by none); the one
// before comes back at its end. The flag must outlive it.
class StopScope {
  public:
    explicit StopScope(const std::atomic<bool>* flag) noexcept;
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

  private:
    const std::atomic<bool>* m_previous;
};

} // namespace tavrel::stop

// The stop of the call whose work a thread is doing, found without being handed down: the steps
// that hold a thread for long (a parse, a count, a fitting, a mask) read it between items, so a
// cancelled call ends where its work is rather than after it.
#pragma once

#include <atomic>

#include "core/error.hpp"

namespace tavrel::core {

// Whether the call this thread works for has been told to stop (CallBounds::stop); false outside
// any call.
[[nodiscard]] bool call_stopped() noexcept;
// The flag call_stopped reads, for code that hands it on (a parse's options); null outside any
// call.
[[nodiscard]] const std::atomic<bool>* call_stop_flag() noexcept;

// What a step that ended early for its call's stop returns: nobody reads it (a stopped call is
// not answered), but it ends the steps above as any failure does.
[[nodiscard]] CoreError call_stopped_error();

// While it lives, the thread works for the call whose flag it names (null: for none); the one
// before comes back at its end. The flag must outlive it.
class CallStopScope {
  public:
    explicit CallStopScope(const std::atomic<bool>* flag) noexcept;
    ~CallStopScope();
    CallStopScope(const CallStopScope&) = delete;
    CallStopScope& operator=(const CallStopScope&) = delete;

  private:
    const std::atomic<bool>* m_previous;
};

} // namespace tavrel::core

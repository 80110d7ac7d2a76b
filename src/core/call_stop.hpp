// The stop of the call whose work a thread is doing, found without being handed down: the steps
// that hold a thread for long (a parse, a count, a fitting, a mask) read it between items, so a
// cancelled call ends where its work is rather than after it. It is the thread's stop of
// stop/thread_stop.hpp, which the components below this one read as stop::stopped().
#pragma once

#include <atomic>

#include "core/error.hpp"
#include "stop/thread_stop.hpp"

namespace tavrel::core {

// Whether the call this thread works for has been told to stop (CallBounds::stop); false outside
// any call.
[[nodiscard]] inline bool call_stopped() noexcept {
    return stop::stopped();
}
// The flag call_stopped reads, for code that hands it on (a parse's options); null outside any
// call.
[[nodiscard]] inline const std::atomic<bool>* call_stop_flag() noexcept {
    return stop::flag();
}

// What a step that ended early for its call's stop returns: nobody reads it (a stopped call is
// not answered), but it ends the steps above as any failure does.
[[nodiscard]] CoreError call_stopped_error();

// While it lives, the thread works for the call whose flag it names (null: for none); the one
// before comes back at its end. The flag must outlive it.
using CallStopScope = stop::StopScope;

} // namespace tavrel::core

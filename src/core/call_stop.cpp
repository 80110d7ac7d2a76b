// The thread's call stop: one pointer a thread, set by the call's executor around each piece of
// the call's work.
#include "core/call_stop.hpp"

namespace tavrel::core {

namespace {

thread_local const std::atomic<bool>* t_stop = nullptr;

} // namespace

bool call_stopped() noexcept {
    return t_stop != nullptr && t_stop->load(std::memory_order_relaxed);
}

const std::atomic<bool>* call_stop_flag() noexcept {
    return t_stop;
}

CoreError call_stopped_error() {
    return CoreError::other("the call was stopped");
}

CallStopScope::CallStopScope(const std::atomic<bool>* flag) noexcept : m_previous(t_stop) {
    t_stop = flag;
}

CallStopScope::~CallStopScope() {
    t_stop = m_previous;
}

} // namespace tavrel::core

// The thread's stop: one pointer a thread.
#include "stop/thread_stop.hpp"

namespace tavrel::stop {

namespace {

thread_local const std::atomic<bool>* t_stop = nullptr;

} // namespace

bool stopped() noexcept {
    return t_stop != nullptr && t_stop->load(std::memory_order_relaxed);
}

const std::atomic<bool>* flag() noexcept {
    return t_stop;
}

StopScope::StopScope(const std::atomic<bool>* flag) noexcept : m_previous(t_stop) {
    t_stop = flag;
}

StopScope::~StopScope() {
    t_stop = m_previous;
}

} // namespace tavrel::stop

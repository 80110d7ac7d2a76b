// The counting operator new and delete behind heap_count.hpp.
#include "heap_count.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(void* p) {
    if (p == nullptr)
        return;
    // Counts the usable size of the block, not the size asked for, so that delete can get the same
    // number from the pointer alone.
    const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t now = g_live.fetch_add(size) + size;
    std::int64_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
} // namespace

namespace tavrel::bench {

std::int64_t reset_heap_peak() {
    const std::int64_t now = g_live.load();
    g_peak.store(now);
    return now;
}

std::int64_t heap_peak() {
    return g_peak.load();
}

} // namespace tavrel::bench

void* operator new(std::size_t n) {
    // malloc(0) may return null, which the check below would take for exhausted memory.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    if (p == nullptr)
        return;
    // The size has to be read before free, while the block is still valid.
    g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

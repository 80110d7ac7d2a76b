// Large-page advice over madvise where the system has it; nothing elsewhere.
#include "platform/large_buffer.hpp"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tavrel::platform {

void advise_large_buffer(void* data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < k_large_buffer_bytes)
        return;
    // Only whole large pages inside the buffer: the advice never reaches memory beside it.
    constexpr std::uintptr_t k_page = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + k_page - 1) & ~(k_page - 1);
    const std::uintptr_t last = (begin + size) & ~(k_page - 1);
    if (last > first)
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void release_freed_memory() noexcept {
#ifdef __GLIBC__
    (void)malloc_trim(0);
#endif
}

} // namespace tavrel::platform

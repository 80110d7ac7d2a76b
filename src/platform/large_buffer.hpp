// Telling the system about a large buffer that is about to be written from start to end.
#pragma once

#include <cstddef>

namespace tavrel::platform {

// Below this a buffer is not worth the advice.
inline constexpr std::size_t k_large_buffer_bytes = std::size_t{4} << 20;

// Asks for the memory of [data, data + size) to be backed by large pages where the system gives
// them on request (Linux with transparent huge pages in "madvise" mode): a reply of tens of
// megabytes then costs some dozens of page faults instead of thousands. Only advice: nothing else
// changes, and it never fails. Buffers smaller than k_large_buffer_bytes are left alone.
void advise_large_buffer(void* data, std::size_t size) noexcept;

// Gives the memory of freed blocks back to the system, in every arena of the allocator. A long
// text taken over from another thread piece by piece (a reply read by the transfer's thread)
// otherwise stays resident in that thread's arena after its pieces are freed, beside the text
// made of them. A pass over the allocator's free lists, cheap beside the megabytes it returns;
// nothing where the allocator has no such call.
void release_freed_memory() noexcept;

} // namespace tavrel::platform

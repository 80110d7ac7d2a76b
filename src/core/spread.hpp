// One step of a call spread over a few threads: a long step whose items stand apart (counting
// the texts of a long list) runs on the calling thread and on helper threads at once.
#pragma once

#include <cstddef>
#include <functional>

namespace tavrel::core {

// The most threads spread() runs on, the calling one among them: at most 8, and fewer than the
// machine's hardware threads, so that one is always left for the loop's thread; 1 on a machine
// of two.
[[nodiscard]] unsigned spread_threads();

// Runs work(i) once for each i in [0, count), on the calling thread and on up to `threads` - 1
// (and spread_threads() - 1) helper threads kept for it (started on first use; never the loop's
// thread), the items taken in the order of i, and returns once every work(i) begun has ended.
// Each helper works under the calling thread's stop (call_stopped reads the same flag there),
// and no item is begun once it is set. The calling thread takes items too, so that the work
// ends whether or not a helper is free. What a work(i) throws ends that item alone and goes no
// further: spread work only prepares (a count kept ahead), and whoever needs an item's result
// does without it, so that a failed item costs time, never a result.
void spread(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

} // namespace tavrel::core
